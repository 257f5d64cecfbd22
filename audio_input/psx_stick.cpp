// Stick conversion (see psx_stick.h). A stick whose four direction rows are input.ini's defaults
// (one source each: its own axes' halves) converts continuously; any other rows make it a
// remapped stick whose bytes are 0x80, 0x00 or 0xFF by the rows' digital state.
#include "audio_input/psx_stick.h"

#include <algorithm>
#include <cmath>

#include "audio_input/input_config.h"
#include "audio_input/sdl_compat.h"

// Turns signed host axes into the console's unsigned stick bytes. pad_sticks_for picks the
// player's map and threshold and runs stick_bytes once per stick, which either sends the real axes
// through psx_stick_to_dualshock or asks controller_row_active about each direction. Both paths
// overwrite both bytes of the stick, so the caller need not prepare the buffer.
static constexpr double kAxisMax = 32767.0;

// 0 gives 32768 >> 8 = 0x80, 32767 gives 0xFF and -32768 gives 0x00. The clamp keeps the sum
// within 0..65535.
static uint8_t axis_byte(double axis, double scale) {
    long v = std::lround(axis * scale);
    v = std::clamp(v, -32768L, 32767L);
    return uint8_t((v + 32768) >> 8);
}

void psx_stick_to_dualshock(int32_t x, int32_t y, int32_t deadzone, int32_t anti_deadzone, uint8_t* x_byte,
                            uint8_t* y_byte) {
    *x_byte = 0x80;
    *y_byte = 0x80;
    // At 32767 the divisor kAxisMax - d below would be zero.
    if (deadzone > 32766) return;
    const double sx = double(int16_t(x)), sy = double(int16_t(y));
    const double d = double(std::clamp(deadzone, 0, 32767));
    const double r = std::sqrt(sx * sx + sy * sy);
    if (r <= d || r <= 0.0) return;
    const double t = std::clamp((std::min(r, kAxisMax) - d) / (kAxisMax - d), 0.0, 1.0);
    const double a = double(std::clamp(anti_deadzone, 0, 32767));
    // One factor for both axes keeps the direction. A corner of (32767, 32767) has r near 46340,
    // so t is 1, the scale about 0.707 and each byte 0xDA.
    const double scale = ((kAxisMax - a) * t + a) / r;
    *x_byte = axis_byte(sx, scale);
    *y_byte = axis_byte(sy, scale);
}

namespace {

struct StickRows {
    int32_t up, down, left, right;  // map rows
    int32_t axis_x, axis_y;
};
const StickRows kLeft = {ROW_LS_UP, ROW_LS_DOWN, ROW_LS_LEFT, ROW_LS_RIGHT, 0, 1};
const StickRows kRight = {ROW_RS_UP, ROW_RS_DOWN, ROW_RS_LEFT, ROW_RS_RIGHT, 2, 3};

// A further source beside the default one already makes the row count as remapped.
bool row_is_single(const PsxButtonMap& row, int32_t kind, int32_t axis) {
    return row.sources.size() == 1 && row.sources[0] == ControllerSource{kind, axis};
}

void stick_bytes(const ControllerMap& m, const StickRows& s, SDL_Gamepad* gamepad, int32_t threshold,
                 uint8_t* bytes) {
    // One remapped direction is enough to turn the whole stick digital.
    const bool real = row_is_single(m[size_t(s.up)], SOURCE_AXIS_NEGATIVE, s.axis_y) &&
                      row_is_single(m[size_t(s.down)], SOURCE_AXIS_POSITIVE, s.axis_y) &&
                      row_is_single(m[size_t(s.left)], SOURCE_AXIS_NEGATIVE, s.axis_x) &&
                      row_is_single(m[size_t(s.right)], SOURCE_AXIS_POSITIVE, s.axis_x);
    if (real) {
        psx_stick_to_dualshock(SDL_GetGamepadAxis(gamepad, s.axis_x), SDL_GetGamepadAxis(gamepad, s.axis_y),
                               threshold, controller_anti_deadzone, &bytes[0], &bytes[1]);
        return;
    }
    bytes[0] = 0x80;
    bytes[1] = 0x80;
    // In this order, so that right beats left and down beats up.
    if (controller_row_active(gamepad, m[size_t(s.left)], threshold)) bytes[0] = 0x00;
    if (controller_row_active(gamepad, m[size_t(s.right)], threshold)) bytes[0] = 0xFF;
    if (controller_row_active(gamepad, m[size_t(s.up)], threshold)) bytes[1] = 0x00;
    if (controller_row_active(gamepad, m[size_t(s.down)], threshold)) bytes[1] = 0xFF;
}

}  // namespace

void pad_sticks_for(const PlayerInput& input, uint8_t* bytes) {
    const ControllerMap& m = controller_map_for(input);
    // A player's dead zone of 0 or less selects the shared one.
    const int32_t threshold = input.deadzone >= 1 ? input.deadzone : controller_deadzone;
    stick_bytes(m, kLeft, input.gamepad, threshold, bytes);
    stick_bytes(m, kRight, input.gamepad, threshold, bytes + 2);
}
