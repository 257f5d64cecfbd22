// Widescreen view geometry in double precision: whether a point lies inside the camera's view cone
// widened by a margin, and how a Q12 half-angle grows with the view's half-width. Built without
// FMA contraction so every machine computes the same bits.
#include <cmath>

#include "gpu/widescreen.h"

namespace {

constexpr double HALF_SCREEN = 160.0;  // half of the 320-pixel screen the game was written for
constexpr double Q12_TURN = 4096.0;
constexpr double TWO_PI = 6.283185307179586476925286766559;

// How much wider the view is: the tangent of the half-angle grows with the half-width.
double widen_factor(int32_t margin) { return (margin + HALF_SCREEN) / HALF_SCREEN; }

}  // namespace

// The forward vector (fx, fz, fy) is in Q12; the cone's half-angle cosine is in Q10.
int psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t fx, int32_t fz, int32_t fy,
                                int32_t cos_q10, int32_t margin) {
    if (cos_q10 <= 0 || cos_q10 >= 1024 || margin < 0) return 0;
    const double h = std::hypot(double(fx), double(fz));
    if (h < 1.0) return 0;
    const double depth = (double(fx) * x + double(fz) * z + double(fy) * y) / 4096.0;
    if (depth <= 0.0) return 0;
    const double q = cos_q10 / 1024.0;
    const double t = std::sqrt((1.0 - q * q) / (q * q));
    const double vertical = (double(fx) * fy * x - double(y) * h * h + double(fy) * fz * z) / (4096.0 * h);
    if (std::fabs(vertical) > t * depth) return 0;
    const double lateral = std::fabs(double(fz) * x - double(fx) * z) / h;
    return widen_factor(margin) * t * depth >= lateral ? 1 : 0;
}

int32_t psx_ws_widen_angle_q12(int32_t angle, int32_t margin) {
    if (margin <= 0 || angle == 0) return angle;
    if (uint32_t(angle) >= 1024) return 1023;
    const double radians = angle * TWO_PI / Q12_TURN;
    const double r = std::round(std::atan(widen_factor(margin) * std::tan(radians)) * Q12_TURN / TWO_PI);
    if (r <= 0.0) return 1;
    if (r >= 1024.0) return 1023;
    return int32_t(r);
}
