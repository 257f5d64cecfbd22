// Colour LUT. A model table is built in double precision: the tube's RGB-to-XYZ matrix followed
// by the inverse of the output space's, applied to the tube's linear light; both spaces share the
// D65 white, so no chromatic adaptation is needed.
#include "gpu/color_lut.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Builds a table of 32,768 RGB triples once and answers colour lookups from it. Creation fills it
// either with the plain 5-to-8-bit expansion or from a tube model: channel levels are linearised,
// mixed by a 3x3 matrix into the host's primaries, clamped, lifted and sRGB-encoded. Lookups only
// read the table. The caller owns the block and gives it back through color_lut_destroy.
struct Chromaticities {
    double rx, ry, gx, gy, bx, by, wx, wy;
};

// gain scales the linear light and lift raises black. default_gamma applies when the strength is
// negative or the tube ignores strength.
struct TubeModel {
    Chromaticities primaries;
    double default_gamma;
    bool gamma_follows_strength;
    double gain;
    double lift;
};

using Mat3 = double[3][3];

constexpr Chromaticities kSrgb = {0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329};
constexpr Chromaticities kDisplayP3 = {0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329};
constexpr Chromaticities kSmpteC = {0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329};
constexpr Chromaticities kTrinitron = {0.625, 0.34, 0.28, 0.595, 0.155, 0.07, 0.3127, 0.329};

// Indexed by screen kind; kind 0 has no model.
constexpr TubeModel kTubes[4] = {
    {},
    {kSmpteC, 2.4, true, 0.92, 0.004},
    {kSmpteC, 2.5, true, 0.9, 0.012},
    {kTrinitron, 2.35, false, 0.95, 0.002},
};

// Cofactors over the determinant. The determinant must not be zero, which holds while the three
// primaries do not lie on one line. out must not be m, because m is still read after out is partly
// written.
void mat_inverse(const Mat3 m, Mat3 out) {
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    out[0][0] = c00 / det;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    out[1][0] = c01 / det;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    out[2][0] = c02 / det;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
}

// out must be a different matrix from a and b, since they are read while it is written.
void mat_mul(const Mat3 a, const Mat3 b, Mat3 out) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

void rgb_to_xyz(const Chromaticities& c, Mat3 out) {
    const double xs[3] = {c.rx, c.gx, c.bx};
    const double ys[3] = {c.ry, c.gy, c.by};
    Mat3 p;
    for (int j = 0; j < 3; ++j) {
        // Each column is a primary's XYZ at Y = 1, so no y may be zero. sRGB red gives 0.64 / 0.33
        // = 1.939, 1 and 0.03 / 0.33 = 0.091.
        p[0][j] = xs[j] / ys[j];
        p[1][j] = 1.0;
        p[2][j] = (1.0 - xs[j] - ys[j]) / ys[j];
    }
    const double w[3] = {c.wx / c.wy, 1.0, (1.0 - c.wx - c.wy) / c.wy};
    Mat3 inv;
    mat_inverse(p, inv);
    double k[3];
    // k is how much of each primary is needed for equal full RGB to add up to the white point; the
    // columns are then scaled by it.
    for (int i = 0; i < 3; ++i) k[i] = inv[i][0] * w[0] + inv[i][1] * w[1] + inv[i][2] * w[2];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = p[i][j] * k[j];
}

double model_gamma(const TubeModel& tube, double strength) {
    if (!tube.gamma_follows_strength || strength < 0) return tube.default_gamma;
    // Strength 0 gives 2.4, 0.5 gives 2.6, and 1 or more gives 2.8.
    return strength <= 1 ? 2.4 + 0.4 * strength : 2.8;
}

uint8_t encode_srgb_byte(double e) {
    const double d = e <= 0.0031308 ? 12.92 * e : 1.055 * std::pow(e, 1.0 / 2.4) - 0.055;
    if (d < 0) return 0;
    if (d > 1) return 255;
    // Adding 0.5 before truncating rounds to nearest: linear 0.5 encodes to about 0.7354, or 187.5
    // of 255, and becomes 188.
    return uint8_t(std::trunc(d * 255 + 0.5));
}

// 5-bit channel ch of a 15-bit colour expanded to 8 bits.
uint8_t expand_channel(uint32_t colour, uint32_t ch) {
    // Repeating the top three bits at the bottom makes the range reach both ends: 0 gives 0, 16
    // gives 132 and 31 gives 255.
    const uint32_t c = (colour >> (5 * ch)) & 31;
    return uint8_t((c << 3) | (c >> 2));
}

void fill_passthrough(ColorLut* lut) {
    for (uint32_t i = 0; i < COLOR_LUT_ENTRIES; ++i)
        for (uint32_t ch = 0; ch < 3; ++ch) lut->rgb[i * 3 + ch] = expand_channel(i, ch);
    lut->passthrough = 1;
}

void fill_model(ColorLut* lut, const TubeModel& tube, double strength, int32_t gamut) {
    Mat3 source, target, target_inv, m;
    rgb_to_xyz(tube.primaries, source);
    rgb_to_xyz(gamut == COLOR_LUT_GAMUT_DISPLAY_P3 ? kDisplayP3 : kSrgb, target);
    mat_inverse(target, target_inv);
    // The right-hand matrix acts first: tube RGB to XYZ, then XYZ to host RGB.
    mat_mul(target_inv, source, m);
    const double gamma = model_gamma(tube, strength);
    // Only 32 levels per channel exist: linearise them once.
    double linear[32];
    for (int c = 0; c < 32; ++c) linear[c] = std::fmin(1.0, tube.gain * std::pow(c / 31.0, gamma));
    for (uint32_t i = 0; i < COLOR_LUT_ENTRIES; ++i) {
        const double lin[3] = {linear[i & 31], linear[(i >> 5) & 31], linear[(i >> 10) & 31]};
        for (int h = 0; h < 3; ++h) {
            double v = m[h][0] * lin[0] + m[h][1] * lin[1] + m[h][2] * lin[2];
            // A tube colour outside the host's gamut comes out below 0 or above 1, so it is
            // clamped before the lift.
            v = v < 0 ? 0 : v > 1 ? 1 : v;
            // The lift moves 0 up to lift and leaves 1 at 1. For the CRT kind, black becomes 0.004
            // and is stored as 13.
            lut->rgb[i * 3 + h] = encode_srgb_byte(v * (1 - tube.lift) + tube.lift);
        }
    }
    lut->passthrough = 0;
}

}  // namespace

ColorLut* color_lut_create(const ColorLutConfig* config) {
    ColorLut* lut = static_cast<ColorLut*>(std::calloc(1, sizeof(ColorLut)));
    if (lut == nullptr) return nullptr;
    const int32_t kind = config ? config->kind : SCREEN_KIND_RAW;
    // This range check also guards the kTubes index. A null config has already become the raw
    // kind, so config is not null inside the branch.
    if (kind >= SCREEN_KIND_CRT && kind <= SCREEN_KIND_TRINITRON)
        fill_model(lut, kTubes[kind], config->strength, config->gamut);
    else
        fill_passthrough(lut);
    return lut;
}

void color_lut_destroy(ColorLut* lut) { std::free(lut); }

int color_lut_is_passthrough(const ColorLut* lut) { return lut ? lut->passthrough : 0; }

// Without a LUT (its allocation failed) the colour is shown with the plain expansion.
void color_lut_map555(const ColorLut* lut, uint32_t colour, uint8_t* r, uint8_t* g, uint8_t* b) {
    uint8_t* out[3] = {r, g, b};
    for (uint32_t ch = 0; ch < 3; ++ch)
        *out[ch] = lut ? lut->rgb[(colour & 0x7FFF) * 3 + ch] : expand_channel(colour, ch);
}

int screen_kind_from_name(const char* name, int32_t* out_kind) {
    // The position in this list is the kind's number, so the order must match the SCREEN_KIND
    // values.
    static const char* const kNames[4] = {"raw", "crt", "composite", "trinitron"};
    if (name == nullptr || out_kind == nullptr) return 0;
    for (int32_t kind = 0; kind < 4; ++kind) {
        if (std::strcmp(name, kNames[kind]) == 0) {
            *out_kind = kind;
            return 1;
        }
    }
    return 0;
}
