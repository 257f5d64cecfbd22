// Software rasteriser internals shared by its units: the renderer state, the render targets every
// drawing operation visits, the pixel-write rule and texturing. Only gpu/gpu_sw_*.cpp and their
// tests include this.
//
// Every pixel any primitive writes goes through sw_write: clip, mask test, blending, mask set and
// dirty-row marking happen there and nowhere else. Texels always come from the 1x VRAM.
#pragma once

#include <cstdint>

#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_vram_dirty.h"

enum : int32_t {
    SW_VRAM_W = 1024,
    SW_VRAM_H = 512,
    SW_SCALE_MAX = 4,
    SW_TARGET_CAP = 3,  // VRAM, shadow, wide surface
    SW_WIDE_SLOTS = 4,
};

struct SwState {
    uint16_t* vram = nullptr;
    // drawing area, inclusive, VRAM pixels
    int32_t clip_x1 = 0, clip_y1 = 0, clip_x2 = SW_VRAM_W - 1, clip_y2 = SW_VRAM_H - 1;
    int32_t semi_trans_enabled = 0;
    int32_t semi_trans_mode = 0;
    int32_t mask_set_bit = 0;
    int32_t mask_check_bit = 0;
    // texture window, units of 8 texels
    uint8_t tw_mask_x = 0, tw_mask_y = 0, tw_off_x = 0, tw_off_y = 0;
    // modulation colour in 5-bit units; 16 leaves a texel unchanged
    uint8_t mod_r = 16, mod_g = 16, mod_b = 16;
    int32_t raw_texture = 0;
    int32_t texture_filter = 0;
    // bilinear neighbour limits of the last filtered textured primitive
    int32_t uv_lim[4] = {0, 0, 255, 255};  // u_min, v_min, u_max, v_max
    // one-shot inputs of the next triangle
    int32_t precise_x16[3] = {}, precise_y16[3] = {};
    int32_t precise_valid = 0;
    float perspective_q[3] = {};
    int32_t perspective_valid = 0;
    int32_t perspective_triangles = 0;
    // internal scale and its shadow buffer (null at scale 1)
    int32_t scale = 1;
    uint16_t* hr = nullptr;
    int32_t hr_w = SW_VRAM_W, hr_h = SW_VRAM_H;
    // native-wide surfaces: width and margin per side in VRAM pixels, one surface per base x
    int32_t wide_w = 0, wide_off = 0;
    uint16_t* wide_surf[SW_WIDE_SLOTS] = {};
    int32_t wide_base[SW_WIDE_SLOTS] = {-1, -1, -1, -1};
    uint16_t* wide_cur = nullptr;
    int32_t wide_cur_base = 0;
};

extern SwState g_sw;

// One drawing pass. Positions map into it as scale * (x + x_shift), scale * y; the clip rectangle
// always lies inside the buffer.
struct SwRasterTarget {
    uint16_t* buffer;
    int32_t width;  // also the row stride
    int32_t height;
    int32_t scale;
    int32_t clip_x1, clip_y1, clip_x2, clip_y2;
    int32_t x_shift;  // 0, or margin - base for the wide surface
    int32_t is_vram;
};

// The targets of a drawing operation, in order: VRAM, then the shadow buffer and the current wide
// surface when they exist. Returns how many.
int sw_targets(SwRasterTarget out[SW_TARGET_CAP]);

// 1 while the target holds (x, y) inside its clip rectangle.
static inline bool sw_in_clip(const SwRasterTarget& t, int x, int y) {
    return x >= t.clip_x1 && x <= t.clip_x2 && y >= t.clip_y1 && y <= t.clip_y2;
}

static inline uint16_t sw_blend(uint16_t back, uint16_t front, int32_t mode) {
    uint32_t out = 0;
    for (int shift = 0; shift < 15; shift += 5) {
        const int32_t b = (back >> shift) & 31, f = (front >> shift) & 31;
        int32_t c;
        switch (mode) {
            case 0: c = (b + f) >> 1; break;
            case 1: c = b + f > 31 ? 31 : b + f; break;
            case 2: c = b - f < 0 ? 0 : b - f; break;
            default: c = b + (f >> 2) > 31 ? 31 : b + (f >> 2); break;
        }
        out |= uint32_t(c) << shift;
    }
    return uint16_t(out);
}

// The pixel-write rule for a pixel inside the target's clip rectangle.
static inline void sw_write(const SwRasterTarget& t, int x, int y, uint16_t colour, bool blend) {
    uint16_t* p = &t.buffer[y * t.width + x];
    if (g_sw.mask_check_bit && (*p & 0x8000)) return;
    if (blend) colour = sw_blend(*p, colour, g_sw.semi_trans_mode);
    *p = uint16_t((colour & 0x7FFF) | (g_sw.mask_set_bit ? 0x8000 : 0));
    if (t.is_vram && g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(uint32_t(y));
}

/* Texturing */

struct SwTexture {
    int32_t page_x;  // halfwords
    int32_t page_y;  // 0 or 256
    int32_t depth;   // 0 4-bit, 1 8-bit, 2 15-bit
    int32_t clut_x, clut_y;
    int32_t window;  // a texture window mask is set
    int32_t u_keep, u_set, v_keep, v_set;
};

SwTexture sw_texture(uint16_t clut_x, uint16_t clut_y, uint16_t page);

// Texel (u, v) in 0..255 through the texture window, page and CLUT.
static inline uint16_t sw_texel(const SwTexture& tx, int u, int v) {
    u = (u & tx.u_keep) | tx.u_set;
    v = (v & tx.v_keep) | tx.v_set;
    const uint16_t* vram = g_sw.vram;
    const int row = ((v + tx.page_y) & 511) * SW_VRAM_W;
    int index;
    switch (tx.depth) {
        case 0: index = (vram[row + ((tx.page_x + (u >> 2)) & 1023)] >> (4 * (u & 3))) & 15; break;
        case 1: index = (vram[row + ((tx.page_x + (u >> 1)) & 1023)] >> (8 * (u & 1))) & 255; break;
        default: return vram[row + ((tx.page_x + u) & 1023)];
    }
    return vram[(tx.clut_y & 511) * SW_VRAM_W + ((tx.clut_x + index) & 1023)];
}

// Bilinear texel at float coordinates (offset already added); 0 when the centre texel is
// transparent. Bit 15 is set when texels with bit 15 carry at least half the weight.
uint16_t sw_texel_bilinear(const SwTexture& tx, float fu, float fv);

// Offset of the bilinear sample position in a target of that scale.
static inline float sw_bilinear_offset(int32_t scale) { return 0.5f / float(scale < 1 ? 1 : scale) - 0.015625f; }

// Each channel times the modulation channel / 16, limited to 31.
static inline uint16_t sw_modulate(uint16_t texel, int32_t r, int32_t g, int32_t b) {
    int32_t cr = ((texel & 31) * r) >> 4, cg = (((texel >> 5) & 31) * g) >> 4, cb = (((texel >> 10) & 31) * b) >> 4;
    if (cr > 31) cr = 31;
    if (cg > 31) cg = 31;
    if (cb > 31) cb = 31;
    return uint16_t(cr | cg << 5 | cb << 10);
}

// One textured pixel: a transparent texel is skipped, blending applies only where the texel's
// bit 15 is set, and the texel's bit 15 itself is never written.
static inline void sw_write_texel(const SwRasterTarget& t, int x, int y, uint16_t texel, bool raw, int32_t r, int32_t g,
                                  int32_t b) {
    if (texel == 0) return;
    const uint16_t colour = raw ? uint16_t(texel & 0x7FFF) : sw_modulate(texel, r, g, b);
    sw_write(t, x, y, colour, g_sw.semi_trans_enabled && (texel & 0x8000));
}

// Bilinear neighbour limits from a primitive's coordinate range on one axis (axis 0 u, 1 v):
// lo..hi the smallest and largest coordinate, direction the sign that says which end is exclusive.
void sw_set_uv_limit(int axis, int32_t lo, int32_t hi, int64_t direction);

// x * s / 65536 for a 16.16 value, rounded half away from zero.
static inline int32_t sw_fixed_to_target(int32_t p, int32_t s) {
    const int64_t prod = int64_t(p) * s;
    return prod >= 0 ? int32_t((prod + 32768) >> 16) : -int32_t((-prod + 32768) >> 16);
}

// A 1:1 sprite into one target only (the position and size in VRAM pixels are scaled here).
void sw_draw_sprite_target(const SwRasterTarget& t, int x, int y, int w, int h, int u, int v, const SwTexture& tx);

// 32-bit readout of a VRAM pixel: each 5-bit channel c becomes (c << 3) | (c >> 2); bit 15 is
// ignored.
static inline uint32_t sw_argb(uint16_t p) {
    const uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
    return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 3) | (g >> 2)) << 8 | ((b << 3) | (b >> 2));
}

// The wide surface of a base, created in the lowest free slot; null when there is none to be had.
uint16_t* sw_wide_surf_for(int base_x);
void sw_wide_free_all(void);
