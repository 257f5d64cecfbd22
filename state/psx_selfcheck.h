// State self-check: saves and reloads the machine state at safe points to prove it round-trips.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

// Nonzero while the self-check is enabled (idle skipping is off then).
int psx_selfcheck_enabled(void);
// The self-check's safe-point step.
void psx_selfcheck_poll(GuestCpuContext* context, uint32_t check_pc);

// Arms the self-check from its environment switches.
void psx_selfcheck_init(GuestCpuContext* context, uint32_t bios_checksum, uint32_t entry_pc);
// End-of-frame step; multitap_pending: more than two offline pads wait for the multitap.
void psx_selfcheck_finish_frame(int multitap_pending);
// Applies a load the self-check staged during the frame.
void psx_selfcheck_flush_load(void);
// Phases 3 to 5: the self-check replays frames, and the pads take its recorded input.
int psx_selfcheck_resim_active(void);
int psx_selfcheck_input_locked(void);
// Nonzero while the self-check replays its recorded input (the host pads are not sampled then).
int psx_selfcheck_replay_input(void);
// 1 with a button word in *out_word while the button-mash test runs, else 0.
int psx_selfcheck_mash_override(uint16_t* out_word);
// Records one sampled pad (0..7) while the self-check records; nothing otherwise.
void psx_selfcheck_note_pad(int pad, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int analog);

}  // extern "C"
