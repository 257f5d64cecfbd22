// Pad adapter between PsxNetPad and RbeInputFrame.
#include "state/netplay_input_hist.h"

#include "audio_input/psx_net_pad.h"

// The bias between a pad's unsigned axis and a frame's signed stick.
enum : uint8_t { AXIS_CENTRE = 0x80 };

void netplay_ih_pad_to_frame(const PsxNetPad* pad, uint32_t tick, int predicted, RbeInputFrame* out) {
    if (!out) return;
    *out = RbeInputFrame{};
    out->tick = tick;
    out->valid = 1;
    // Only the low byte counts: 0x100 reads as not predicted.
    out->predicted = (predicted & 0xFF) != 0;
    if (!pad) {
        // Buttons are active low, so all ones is nothing pressed; the sticks keep their zeroes.
        out->buttons = 0xFFFF;
        return;
    }
    // Normalises a copy, since the caller's pad is const.
    PsxNetPad copy = *pad;
    psx_net_pad_normalize(&copy);
    out->buttons = copy.buttons;
    // The subtraction wraps in 8 bits before the sign is applied: 0x00 becomes -128, 0xFF becomes
    // 127.
    out->stick_x = int8_t(uint8_t(copy.axes[0] - AXIS_CENTRE));
    out->stick_y = int8_t(uint8_t(copy.axes[1] - AXIS_CENTRE));
    out->analog = copy.analog != 0;
}

void netplay_ih_frame_to_pad(const RbeInputFrame* frame, PsxNetPad* out) {
    if (!out) return;
    *out = PsxNetPad{0xFFFF, {AXIS_CENTRE, AXIS_CENTRE, AXIS_CENTRE, AXIS_CENTRE}, 0, 1};
    // out already holds the idle pad here.
    if (!frame || !frame->valid) return;
    out->buttons = frame->buttons;
    // Undoes the bias: -128 gives 0, 127 gives 255.
    out->axes[0] = uint8_t(frame->stick_x + AXIS_CENTRE);
    out->axes[1] = uint8_t(frame->stick_y + AXIS_CENTRE);
    out->analog = frame->analog != 0;
    psx_net_pad_normalize(out);
}
