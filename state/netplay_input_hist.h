// Pad adapter: converts between the console pad record netplay exchanges (PsxNetPad) and the
// rollback input history's frame (RbeInputFrame). A frame carries buttons and only the left
// stick, re-centred so 0x80 reads 0; pads are normalised on the way in and out, so a right stick
// or a stick inside the dead zone does not survive the round trip.
#pragma once

#include <cstdint>

#include "audio_input/psx_net_pad.h"
#include "state/rbe_input_hist.h"

extern "C" {

// A pad (null: nothing pressed, sticks centred) as tick's frame; nothing when out is null.
void netplay_ih_pad_to_frame(const PsxNetPad* pad, uint32_t tick, int predicted, RbeInputFrame* out);
// A valid frame as a pad; a missing or invalid frame gives the idle pad (not normalised).
void netplay_ih_frame_to_pad(const RbeInputFrame* frame, PsxNetPad* out);

}  // extern "C"
