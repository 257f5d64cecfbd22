// Load transitions: a ring of the host frames at which the disc-load state changed (the drive
// started or stopped reading, the load detection or the turbo state flipped), for the debug
// server. Written by the host frame; nothing here changes the emulation.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t { LOAD_TRANSITION_ENTRIES = 512 };

struct LoadTransitionRecord {
    uint32_t frame;      // host frame
    uint32_t host_ms;    // SDL's millisecond clock
    uint16_t load_run;   // consecutive loading frames, clamped to 65,535
    uint8_t disc_read;   // a data read ran
    uint8_t loading;     // the frame counted as loading
    uint8_t fast;        // turbo (or the BIOS boot turbo) was on
};

// The frame's values; a record is written when any of the three flags differs from the previous
// frame's (the first frame always records).
void load_transition_note(uint32_t load_run, int loading, int disc_read, int fast);
// Records ever written.
uint64_t load_transition_total(void);
// The record of sequence seq while it is among the last 512: 1 and a copy, else 0.
int load_transition_get(uint64_t seq, LoadTransitionRecord* out);
// Every session pass: the previous frame's values forgotten (the ring stays).
void load_transition_session_reset(void);

}  // extern "C"
