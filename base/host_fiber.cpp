// Host fiber layer.
#include "base/host_fiber.h"

#include <ucontext.h>

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define PSX_FIBER_ASAN 1
#else
#define PSX_FIBER_ASAN 0
#endif

struct PsxFiber {
    ucontext_t context;
    void* stack;  // null for a converted thread
    size_t stack_size;
    PsxFiberEntry entry;
    void* argument;
    // What the address checker knows of this fiber's stack: its bounds (learnt at the first
    // switch away for a converted thread) and the fake stack kept while it is switched out.
    const void* asan_bottom;
    size_t asan_size;
    void* asan_fake_stack;
};

static PsxFiber* s_current;
static PsxFiber* s_switching_from;  // the fiber a switch left, for the side that resumes

// Called right after a switch lands: the checker learns the stack that was left.
static void finish_switch(PsxFiber* self) {
#if PSX_FIBER_ASAN
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(self ? self->asan_fake_stack : nullptr, &bottom, &size);
    if (s_switching_from && s_switching_from->stack == nullptr) {
        s_switching_from->asan_bottom = bottom;
        s_switching_from->asan_size = size;
    }
#else
    (void)self;
#endif
}

static void start_switch(PsxFiber* from, PsxFiber* to) {
#if PSX_FIBER_ASAN
    __sanitizer_start_switch_fiber(&from->asan_fake_stack, to->asan_bottom, to->asan_size);
#else
    (void)from;
    (void)to;
#endif
}

PsxFiber* psx_fiber_convert_thread(void) {
    if (s_current) return s_current;
    PsxFiber* fiber = new (std::nothrow) PsxFiber{};
    if (fiber == nullptr) return nullptr;
    s_current = fiber;
    return fiber;
}

PsxFiber* psx_fiber_current(void) { return s_current; }

static void fiber_trampoline(void) {
    PsxFiber* self = s_current;
    finish_switch(nullptr);
    self->entry(self->argument, self);
    std::abort();  // a fiber's entry must switch away for good, never return
}

PsxFiber* psx_fiber_create(size_t stack_bytes, PsxFiberEntry entry, void* argument) {
    PsxFiber* fiber = new (std::nothrow) PsxFiber{};
    if (fiber == nullptr) return nullptr;
    fiber->stack_size = stack_bytes < PSX_FIBER_MIN_STACK ? size_t(PSX_FIBER_MIN_STACK) : stack_bytes;
    fiber->stack = std::malloc(fiber->stack_size);
    if (fiber->stack == nullptr || getcontext(&fiber->context) != 0) {
        std::free(fiber->stack);
        delete fiber;
        return nullptr;
    }
    fiber->context.uc_stack.ss_sp = fiber->stack;
    fiber->context.uc_stack.ss_size = fiber->stack_size;
    fiber->context.uc_link = nullptr;
    fiber->entry = entry;
    fiber->argument = argument;
    fiber->asan_bottom = fiber->stack;
    fiber->asan_size = fiber->stack_size;
    makecontext(&fiber->context, fiber_trampoline, 0);
    return fiber;
}

void psx_fiber_switch(PsxFiber* target) {
    PsxFiber* from = s_current;
    if (target == nullptr || target == from || from == nullptr) return;
    s_switching_from = from;
    s_current = target;
    start_switch(from, target);
    swapcontext(&from->context, &target->context);
    finish_switch(from);
}

void psx_fiber_destroy(PsxFiber* fiber) {
    if (fiber == nullptr || fiber == s_current) return;
    std::free(fiber->stack);
    delete fiber;
}
