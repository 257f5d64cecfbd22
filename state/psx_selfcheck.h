// Rollback self-check: proves during an ordinary offline run that restoring a machine-state
// snapshot and re-simulating from it is deterministic, which rollback netplay depends on.
//
// Switched on by PSX_RB_SELFCHECK. Every interval it opens a window: at a check point with a
// resumable PC it snapshots the machine (uncompressed state blob), records per-frame part digests
// and the pads for span frames, then loads the snapshot and re-simulates the span with the
// recorded pads: prime warm-up passes, then three counted passes. Pass 1 is the reference (its
// differences from the recording are "restore drift"), pass 2 against pass 1 gives the cold
// mismatches, pass 3 against pass 2 the warm ones, which fail the window. Verdicts are stderr/
// stdout diagnostics only. Optional mashing replaces player 1's pad with pseudo-random presses.
// Netplay switches it off for good.
//
// Driven from three places: the host frame's end (psx_selfcheck_finish_frame), the present path
// (psx_selfcheck_flush_load, a load that waits for the present) and the interrupt check point
// (psx_selfcheck_poll: the snapshot, and loads that do not wait). Main thread only.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t {
    SELFCHECK_SPAN_MAX = 120,
    SELFCHECK_PADS = 8,
    SELFCHECK_DIGESTS = 16,
    SELFCHECK_FIRST_WINDOW = 900,
    SELFCHECK_ARM_FRAMES = 10,
};

// Nonzero while the self-check is enabled (idle skipping is off then).
int psx_selfcheck_enabled(void);
// The self-check's safe-point step: the snapshot in phase 2, a load that does not wait for the
// present in phase 4 (does not return when it loads).
void psx_selfcheck_poll(GuestCpuContext* context, uint32_t check_pc);

// Reads the settings and arms the self-check (first window at boundary 900).
void psx_selfcheck_init(GuestCpuContext* context, uint32_t bios_checksum, uint32_t entry_pc);
// End-of-frame step; multitap_pending: more than two offline pads wait for the multitap, which
// keeps windows from opening.
void psx_selfcheck_finish_frame(int multitap_pending);
// Performs a load that waits for the frame to be presented (does not return when it loads).
void psx_selfcheck_flush_load(void);
// Phases 2..5: the present path may defer.
int psx_selfcheck_defer_present(void);
// Phases 3 to 5: the self-check records or replays frames, and the pads take its input.
int psx_selfcheck_resim_active(void);
int psx_selfcheck_input_locked(void);
// Nonzero while the self-check replays its recorded input (the host pads are not sampled then).
int psx_selfcheck_replay_input(void);
// 1 with a button word in *out_word while the button-mash test runs, else 0.
int psx_selfcheck_mash_override(uint16_t* out_word);
// Records one sampled pad (0..7) while the self-check records; nothing otherwise.
void psx_selfcheck_note_pad(int pad, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int analog);

// The settings as read by init, after their limits.
struct PsxSelfcheckSettings {
    uint32_t interval, span, prime, mash_rate, mash_seed;
    int32_t fault, mash;
};
void psx_selfcheck_get_settings(PsxSelfcheckSettings* out);
// The phase (0 off, 1 waiting, 2 armed, 3 recording, 4 load pending, 5 re-simulating), the
// frames seen, and the run's windows passed and failed.
int psx_selfcheck_phase(void);
uint32_t psx_selfcheck_boundary(void);
void psx_selfcheck_results(uint32_t* passed, uint32_t* failed);
// The part-difference rule of two frame records' digests (16 each, in record order): the number
// of differing parts, their names joined with "," (at most 127 characters) in names.
int psx_selfcheck_part_diff(const uint32_t* a, const uint32_t* b, char* names, uint32_t names_size);
// Test entry: back to off with nothing held.
void psx_selfcheck_reset_for_test(void);

}  // extern "C"
