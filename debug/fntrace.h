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

}  // extern "C"
