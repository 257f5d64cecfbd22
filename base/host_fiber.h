// Host fibers: user-level contexts with stacks of their own, all on the main thread, over
// getcontext/makecontext/swapcontext. Guest BIOS threads run on them when the HLE scheduler is
// off, so that ChangeThread can leave one thread's host call frames standing and return into
// another's. Under AddressSanitizer every switch is announced, so the checker follows the stacks.
#pragma once

#include <cstddef>

extern "C" {

struct PsxFiber;
typedef void (*PsxFiberEntry)(void* argument, PsxFiber* fiber);

enum : size_t { PSX_FIBER_MIN_STACK = 8192 };

// The current fiber; when there is none, makes one for the calling thread (no stack of its own).
// Null when allocation fails.
PsxFiber* psx_fiber_convert_thread(void);
PsxFiber* psx_fiber_current(void);
// A fiber with a stack of max(stack_bytes, 8,192) that starts in entry(argument, fiber); the
// process aborts if entry returns. Null, with everything freed, on failure.
PsxFiber* psx_fiber_create(size_t stack_bytes, PsxFiberEntry entry, void* argument);
// Nothing for null or the current fiber; otherwise runs target until some fiber switches back.
void psx_fiber_switch(PsxFiber* target);
// Frees the fiber and its stack; null is ignored. Never the current fiber.
void psx_fiber_destroy(PsxFiber* fiber);

}  // extern "C"
