// Game-start detection: the console boots through the BIOS before the game's own executable
// runs; the first dispatch of the game's entry PC flips the started flag once and performs the
// one-time game-start actions.
#pragma once

#include <cstdint>

#include "core/guest_cpu_context.h"

extern "C" {

// Clears the started flag and records the entry (physical); 0 disables detection.
void fntrace_set_game_range(uint32_t entry_pc, uint32_t unused_range);
int fntrace_is_game_started(void);
// Called for every dispatched PC: starts the game when pc is the entry (any segment alias).
void fntrace_maybe_mark_game_started(GuestCpuContext* context, uint32_t pc);
void fntrace_mark_game_started(GuestCpuContext* context);

/* The function-entry trace ring, filled by compiled game code's entry hook (the runtime itself
 * never records). 4,194,304 records indexed by sequence AND 0x3FFFFF; the storage is allocated
 * on the first record, so g_fntrace_ring stays null in a run that never records. */
enum : uint32_t { FNTRACE_RING_SIZE = 4194304, FNTRACE_RING_MASK = FNTRACE_RING_SIZE - 1 };
struct PsxFnTraceRecord {
    uint32_t frame, target, ra, a0, a1, a2, a3, s3, sp;
};
extern uint64_t g_fntrace_seq;
extern PsxFnTraceRecord* g_fntrace_ring;

}  // extern "C"
