// The post-load probe (PSX_POST_LOAD_PROBE=1): after a savestate load it follows the machine for
// 300 VBlanks and logs, on standard error, what moved since the load: GPU commands, interrupts,
// the CD-ROM, presents, stores, idle skips. A VBlank in which the GPU received no command is a
// stall; the PCs seen while stalled are tallied and printed when the game moves again. It only
// observes (it switches on the cycle clock's catch-up count while armed). Main thread only.
#pragma once

#include <cstdint>

enum : int32_t {
    POST_LOAD_PROBE_VBLANKS = 300,
    POST_LOAD_PROBE_PC_SLOTS = 8,
    POST_LOAD_PROBE_FIRST_LINES = 32,
    POST_LOAD_PROBE_LINE_STRIDE = 15,
};

// After a savestate load: arms the probe when the switch is on, disarms it otherwise.
void post_load_probe_on_savestate_loaded(void);
// At the end of every host frame: turbo when the frame ran fast, reached_present when it presented.
void post_load_probe_on_vblank(int turbo, int reached_present);
// 1 while the probe is following a load.
int post_load_probe_armed(void);
