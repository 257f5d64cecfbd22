// Software rasteriser: its state and setters, the render targets, texturing, and the backend
// table. The drawing operations live by concern in gpu_sw_triangles.cpp, gpu_sw_rects.cpp,
// gpu_sw_vram.cpp and gpu_sw_wide.cpp.
//
// The GPU core sends blending, mask, window and modulation state before the primitives that use
// it; the rasteriser never dithers.
#include <cmath>

#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_raster.h"

// Holds the one state object the software drawing code shares, and derives from it what a
// primitive needs: the surfaces to draw into and the texture to sample. The setters mostly just
// store values, so a change reaches the primitives drawn after it. sw_targets turns the draw area
// into a clip rectangle per surface, and sw_texture captures page, palette and window for one
// primitive. Bilinear sampling also reads the limits that sw_set_uv_limit stored, so these must be
// set before the primitive is sampled. The closing table gathers the operations into one renderer
// backend.
SwState g_sw;

static int32_t clamp_to(int v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : v; }

void sw_renderer_init(uint16_t* vram) {
    SwState& s = g_sw;
    // The pointer is kept, not copied, so the buffer must outlive its use here. While it is null,
    // sw_targets returns no targets.
    s.vram = vram;
    s.clip_x1 = s.clip_y1 = 0;
    s.clip_x2 = SW_VRAM_W - 1;
    s.clip_y2 = SW_VRAM_H - 1;
    s.semi_trans_enabled = s.semi_trans_mode = 0;
    s.mask_set_bit = s.mask_check_bit = 0;
    s.tw_mask_x = s.tw_mask_y = s.tw_off_x = s.tw_off_y = 0;
    // 16 is what sw_set_color_modulation stores for a component of 128 (128 >> 3).
    s.mod_r = s.mod_g = s.mod_b = 16;
    s.raw_texture = 0;
    s.texture_filter = 0;
}

// Stores 0 or 1 whatever non-zero value comes in, and returns the stored value.
int sw_set_texture_filter(int filter) { return g_sw.texture_filter = filter != 0; }
int sw_texture_filter(void) { return g_sw.texture_filter; }

void sw_set_semi_transparency(int on, unsigned mode) {
    g_sw.semi_trans_enabled = on;
    g_sw.semi_trans_mode = int32_t(mode & 3);
}

void sw_set_mask_bits(int set, int check) {
    g_sw.mask_set_bit = set;
    g_sw.mask_check_bit = check;
}

// Four 5-bit fields from bit 0 upwards: mask x, mask y, offset x, offset y. Higher bits are
// ignored. The values count steps of 8 texels; sw_texture does the multiplication.
void sw_set_texture_window(uint32_t value) {
    g_sw.tw_mask_x = uint8_t(value & 31);
    g_sw.tw_mask_y = uint8_t((value >> 5) & 31);
    g_sw.tw_off_x = uint8_t((value >> 10) & 31);
    g_sw.tw_off_y = uint8_t((value >> 15) & 31);
}

void sw_set_color_modulation(int r, int g, int b, int raw) {
    // Cut to 8 bits first, so 256 wraps to 0 instead of saturating. The shift then gives the 5-bit
    // range of a VRAM channel: 255 becomes 31.
    g_sw.mod_r = uint8_t((r & 0xFF) >> 3);
    g_sw.mod_g = uint8_t((g & 0xFF) >> 3);
    g_sw.mod_b = uint8_t((b & 0xFF) >> 3);
    g_sw.raw_texture = raw;
}

// Both corners are inclusive. They are clamped but not swapped, so an area with x1 > x2 stays
// inverted and triangle spans in VRAM come out empty.
void sw_set_draw_area(int x1, int y1, int x2, int y2) {
    g_sw.clip_x1 = clamp_to(x1, SW_VRAM_W - 1);
    g_sw.clip_y1 = clamp_to(y1, SW_VRAM_H - 1);
    g_sw.clip_x2 = clamp_to(x2, SW_VRAM_W - 1);
    g_sw.clip_y2 = clamp_to(y2, SW_VRAM_H - 1);
}

void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    if (x1) *x1 = g_sw.clip_x1;
    if (y1) *y1 = g_sw.clip_y1;
    if (x2) *x2 = g_sw.clip_x2;
    if (y2) *y2 = g_sw.clip_y2;
}

// Positions arrive with the draw offset already added.
void sw_set_draw_offset(int, int) {}

/* Targets */

int sw_targets(SwRasterTarget out[SW_TARGET_CAP]) {
    const SwState& s = g_sw;
    if (!s.vram) return 0;
    int n = 0;
    // VRAM has to stay at index 0: the triangle code gives that entry the plain integer vertices
    // and maps only the later ones.
    out[n++] = SwRasterTarget{s.vram, SW_VRAM_W, SW_VRAM_H, 1, s.clip_x1, s.clip_y1, s.clip_x2, s.clip_y2, 0, 1};
    const int32_t k = s.scale;
    // The inclusive right and bottom edges must cover the whole scaled block of the last pixel:
    // with k = 2, clip_x2 = 319 becomes 2 * 319 + 1 = 639.
    if (s.hr)
        out[n++] = SwRasterTarget{
            s.hr, s.hr_w, s.hr_h, k, k * s.clip_x1, k * s.clip_y1, k * s.clip_x2 + k - 1, k * s.clip_y2 + k - 1, 0, 0};
    // Only the rows follow the draw area; horizontally the whole wide surface is open, so
    // primitives can reach the margins. The shift is in unscaled pixels and puts wide_cur_base at
    // column wide_off: with base 320 and offset 53, x = 320 lands at 53 before scaling.
    if (s.wide_cur)
        out[n++] = SwRasterTarget{s.wide_cur,
                                  k * s.wide_w,
                                  k * SW_VRAM_H,
                                  k,
                                  0,
                                  k * s.clip_y1,
                                  k * s.wide_w - 1,
                                  k * (s.clip_y2 + 1) - 1,
                                  s.wide_off - s.wide_cur_base,
                                  0};
    return n;
}

/* Texturing */

SwTexture sw_texture(uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    const SwState& s = g_sw;
    SwTexture tx;
    // For page 0x115, the low four bits give 5 * 64 = 320, bit 4 gives row 256, and bits 7 and 8
    // give depth 2. Depth 3 is treated as 2.
    tx.page_x = (page & 15) * 64;
    tx.page_y = (page & 0x10) ? 256 : 0;
    const int32_t depth = (page >> 7) & 3;
    tx.depth = depth > 2 ? 2 : depth;
    tx.clut_x = clut_x;
    tx.clut_y = clut_y;
    tx.window = s.tw_mask_x != 0 || s.tw_mask_y != 0;
    // with both masks zero this is the identity
    tx.u_keep = ~(s.tw_mask_x * 8);
    // Only offset bits that are also in the mask count. Mask 3 with offset 1 gives u_keep = ~24
    // and u_set = 8.
    tx.u_set = (s.tw_off_x & s.tw_mask_x) * 8;
    tx.v_keep = ~(s.tw_mask_y * 8);
    tx.v_set = (s.tw_off_y & s.tw_mask_y) * 8;
    return tx;
}

// Distance of a coordinate from its texel centre in 1/256 texel, and the neighbour's direction.
static void bilinear_axis(float f, int32_t* base, int32_t* dist, int32_t* step) {
    // floor rather than a cast keeps the fraction non-negative for negative coordinates. For 10.25
    // the fraction is 64, so the distance is 64 towards texel 9; for 10.75 it is 192, so the
    // distance is 64 towards texel 11.
    const float whole = std::floor(f);
    *base = int32_t(whole);
    const int32_t frac = int32_t((f - whole) * 256.0f);
    *dist = frac - 128;
    *step = 1;
    if (*dist < 0) {
        *dist = 128 - frac;
        *step = -1;
    }
}

static int32_t clamp_between(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

uint16_t sw_texel_bilinear(const SwTexture& tx, float fu, float fv) {
    const SwState& s = g_sw;
    int32_t iu, iv, du, dv, su, sv;
    bilinear_axis(fu, &iu, &du, &su);
    bilinear_axis(fv, &iv, &dv, &sv);
    int32_t ua = iu & 255, va = iv & 255, ub = (iu + su) & 255, vb = (iv + sv) & 255;
    // Keeps the neighbour from being taken outside the primitive's own texture area. With an
    // active window the limits are not applied.
    if (!tx.window) {
        ua = clamp_between(ua, s.uv_lim[0], s.uv_lim[2]);
        ub = clamp_between(ub, s.uv_lim[0], s.uv_lim[2]);
        va = clamp_between(va, s.uv_lim[1], s.uv_lim[3]);
        vb = clamp_between(vb, s.uv_lim[1], s.uv_lim[3]);
    }
    const uint16_t texels[4] = {sw_texel(tx, ua, va), sw_texel(tx, ub, va), sw_texel(tx, ua, vb), sw_texel(tx, ub, vb)};
    // The nearest texel alone decides transparency, so filtering does not widen or shrink the
    // cut-out shape.
    if (texels[0] == 0) return 0;
    const int32_t wu = du < 128 ? du : 128, wv = dv < 128 ? dv : 128;
    // The weights add up to 65536. With du = 64 and dv = 0 they are 49152, 16384, 0 and 0.
    const int32_t weights[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
    int32_t total = 0, masked = 0, r = 0, g = 0, b = 0;
    for (int i = 0; i < 4; ++i) {
        // Transparent neighbours are left out of both sum and divisor, so they don't darken the
        // edge. The nearest texel weighs at least 128 * 128, so total can't be zero.
        if (texels[i] == 0) continue;
        const int32_t w = weights[i];
        total += w;
        if (texels[i] & 0x8000) masked += w;
        r += (texels[i] & 31) * w;
        g += ((texels[i] >> 5) & 31) * w;
        b += ((texels[i] >> 10) & 31) * w;
    }
    // The mask bit is set when texels carrying it hold at least half of the counted weight.
    return uint16_t(r / total | (g / total) << 5 | (b / total) << 10 | (2 * masked >= total ? 0x8000 : 0));
}

void sw_set_uv_limit(int axis, int32_t lo, int32_t hi, int64_t direction) {
    // The end that the coordinate grows towards is never sampled: 0 to 64 with a positive
    // direction becomes 0 to 63. Direction 0 keeps both ends, and so does a range of one value.
    if (lo < hi) {
        if (direction > 0) --hi;
        if (direction < 0) ++lo;
    }
    // A range crossing a multiple of 256 wraps within the page and can't be given as one low and
    // high pair, so it opens to 0..255. A range inside one page is reduced: 256..319 becomes
    // 0..63.
    if ((lo >> 8) != (hi >> 8)) {
        lo = 0;
        hi = 255;
    } else {
        lo &= 255;
        hi &= 255;
    }
    g_sw.uv_lim[axis] = lo;
    g_sw.uv_lim[axis + 2] = hi;
}

/* The backend table */

constinit const RenderBackend SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    [](int filter) { sw_set_texture_filter(filter); },
    sw_texture_filter,
    [](int on, int mode) { sw_set_semi_transparency(on, unsigned(mode)); },
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
};
