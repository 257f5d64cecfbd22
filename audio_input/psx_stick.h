// Stick conversion: a host stick (two signed 16-bit axes) to the console's two stick bytes
// (0x80 centre, 0x00 left or up, 0xFF right or down), with a radial dead zone and an
// anti-dead-zone rescale; and a gamepad player's four stick bytes, either from the real sticks or,
// when input.ini remapped a stick's rows, from those rows as full deflections.
#pragma once

#include <cstdint>

#include "audio_input/host_input.h"

extern "C" {

// The stick's direction stays; its length is remapped from deadzone..32767 to
// anti_deadzone..32767, and lengths beyond 32767 (square gates' corners) are pulled onto the
// circle. A length within the dead zone, or a dead zone above 32766, gives the centre.
void psx_stick_to_dualshock(int32_t x, int32_t y, int32_t deadzone, int32_t anti_deadzone, uint8_t* x_byte,
                            uint8_t* y_byte);

}  // extern "C"

// bytes = left X, left Y, right X, right Y of the player's open gamepad.
void pad_sticks_for(const PlayerInput& input, uint8_t* bytes);
