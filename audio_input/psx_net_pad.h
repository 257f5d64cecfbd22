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

}  // extern "C"
