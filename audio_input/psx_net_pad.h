// The pad record netplay exchanges: one controller's state for one tick.
#pragma once

#include <cstdint>

extern "C" {

struct PsxNetPad {
    uint16_t buttons;  // active low; 0xFFFF is nothing pressed
    uint8_t axes[4];   // left X, left Y, right X, right Y; 0x80 is the centre
    uint8_t analog;    // 1 when the pad is in analog mode
    uint8_t valid;     // 1 when the record holds a sample
};
static_assert(sizeof(PsxNetPad) == 8, "PsxNetPad layout");

enum : uint8_t { PAD_AXIS_CENTRE = 0x80, PAD_AXIS_DEAD_LO = 105, PAD_AXIS_DEAD_HI = 151 };

// A pad as the peers exchange it: marked valid, sticks centred in digital mode and inside the
// dead zone, so that noise never makes two peers' inputs differ.
static inline void psx_net_pad_normalize(PsxNetPad* pad) {
    if (!pad) return;
    pad->valid = 1;
    for (uint8_t& axis : pad->axes)
        if (!pad->analog || (axis >= PAD_AXIS_DEAD_LO && axis <= PAD_AXIS_DEAD_HI)) axis = PAD_AXIS_CENTRE;
}

}  // extern "C"
