// 60 FPS smoothing of software frames.
//
// Many games draw at 30 frames per second and show each picture for two VBlanks. On the software
// present path the frame that first shows a new picture after a repeated one is replaced by a
// 50/50 blend of the old and the new picture, so motion advances in half steps at 60 Hz: the
// pictures P, P, Q, Q, R, R are shown as P, P, P/Q, Q, Q/R, R. Guest timing is untouched; only the
// presented pixels change. A new picture that differs too much from the old one (a scene cut) is
// shown as it is.
//
// State: one history picture with its sampled fingerprint and size, whether the last frame
// repeated it, and whether the activation line was printed (once per process). Main thread only.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {

struct Smooth60State {
    std::vector<uint32_t> history;  // the last picture shown unblended or blended into
    uint64_t hash;                  // fingerprint of the history picture
    uint32_t width, height;
    bool valid;
    bool repeat_seen;  // the last frame repeated the history exactly
    bool announced;    // the activation line has been printed
};
extern Smooth60State g_smooth_60_state;

// Filters a frame of 0xAARRGGBB pixels in place before it is shown. Ineligible frames (hardware
// presenters, 24-bit or native 4:3 pictures, blank presents with null pixels) and the switch
// g_smooth_60fps being off drop the history instead.
void smooth_60_present(uint32_t* pixels, unsigned width, unsigned height, bool eligible);
// Drops the history (state loads, blank presents).
void smooth_60_reset(void);
// Sampled fingerprint of a frame: every pixel up to 8,191 pixels, else every (count >> 12)-th.
uint64_t smooth_60_fingerprint(const uint32_t* pixels, uint32_t count);

}  // extern "C"
