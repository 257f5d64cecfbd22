// Fiber-mode thread switching: with the HLE scheduler off, every BIOS thread that has been
// switched to runs on a host fiber of its own, so ChangeThread returns into the other thread
// exactly where it last called ChangeThread, host call frames intact.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t { HOST_THREAD_SLOTS = 32 };
enum : int { FIBER_CHANGE_RETURN_FROM_EXCEPTION = -1 };

// ChangeThread (a0 = 3) outside an exception with the HLE scheduler off. 0: continue after the
// SYSCALL (PC 0 with its reason); 1: control transferred; FIBER_CHANGE_RETURN_FROM_EXCEPTION: the
// caller takes the return-from-exception path.
int psx_fiber_change_thread(GuestCpuContext* context);

// The stack every thread fiber gets: PSX_FIBER_STACK_KB (at least 256 KiB), 1,024 KiB when unset
// or empty; latched at the first fiber created.
size_t psx_fiber_stack_bytes(void);

// Forgets every thread slot at session start, freeing the fibers parked in them (never the current
// or the main one), so that a new run never resumes a thread of the previous run.
void psx_fiber_threads_reset(void);

// Slots in use, and whether the slot of tcb runs on a fiber of its own (tests, diagnostics).
uint32_t psx_fiber_threads_in_use(void);
int psx_fiber_thread_slot_owned(uint32_t tcb);

}  // extern "C"
