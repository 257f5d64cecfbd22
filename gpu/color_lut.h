// Colour LUT: 15-bit VRAM colours as a chosen kind of television shows them.
//
// Each kind is a small colour-science model (tube primaries and white, gamma with a gain, the
// conversion into the host's colour space, a black-level lift and the sRGB transfer curve)
// evaluated once into a table of 32,768 entries, so the display path pays one lookup per pixel.
#pragma once

#include <cstdint>

extern "C" {

enum : int32_t {
    SCREEN_KIND_RAW = 0,
    SCREEN_KIND_CRT = 1,
    SCREEN_KIND_COMPOSITE = 2,
    SCREEN_KIND_TRINITRON = 3,
};

enum : int32_t { COLOR_LUT_GAMUT_SRGB = 0, COLOR_LUT_GAMUT_DISPLAY_P3 = 1 };
enum : uint32_t { COLOR_LUT_ENTRIES = 32768 };

struct ColorLutConfig {
    int32_t kind;     // screen kind 0..3
    double strength;  // curve strength; negative selects the kind's default gamma
    int32_t gamut;    // COLOR_LUT_GAMUT_DISPLAY_P3, anything else sRGB
};

// One block: red, green, blue per 15-bit colour, then the pass-through flag.
struct ColorLut {
    uint8_t rgb[COLOR_LUT_ENTRIES * 3];
    uint8_t passthrough;
};
static_assert(sizeof(ColorLut) == 98305, "the LUT is one block of 98,305 bytes");

// The new LUT, or null when it cannot be allocated. No configuration, or kind 0 (or any kind
// outside 1..3), gives the pass-through table.
ColorLut* color_lut_create(const ColorLutConfig* config);
void color_lut_destroy(ColorLut* lut);
// The pass-through flag; 0 for null.
int color_lut_is_passthrough(const ColorLut* lut);
// The entry of colour & 0x7FFF; without a LUT, the pass-through entry.
void color_lut_map555(const ColorLut* lut, uint32_t colour, uint8_t* r, uint8_t* g, uint8_t* b);
// 1 and *out_kind for "raw", "crt", "composite" or "trinitron" (exact case); otherwise 0 with
// *out_kind untouched.
int screen_kind_from_name(const char* name, int32_t* out_kind);

}  // extern "C"
