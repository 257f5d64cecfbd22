// Software rasteriser: rectangles, sprites and lines. A rectangle lands in the shadow buffer and
// the wide surface with its position and size multiplied by the target's scale, so each VRAM
// pixel (and each texel of an unscaled sprite) becomes a scale x scale block there; a line point
// becomes such a block likewise.
#include <algorithm>

#include "gpu/gpu_sw_raster.h"

namespace {

// A rectangle in target pixels.
struct TargetRect {
    int64_t x, y, w, h;
};

TargetRect map_rect(const SwRasterTarget& t, int x, int y, int w, int h) {
    const int64_t s = t.scale;
    TargetRect r{s * (int64_t(x) + t.x_shift), s * int64_t(y), s * int64_t(w), s * int64_t(h)};
    // A rectangle over the whole 4:3 picture also covers the wide surface's margins.
    const SwState& sw = g_sw;
    const int32_t inner = sw.wide_w - 2 * sw.wide_off;
    if (!t.is_vram && t.buffer == sw.wide_cur && inner > 0 && x - sw.wide_cur_base <= 0 &&
        int64_t(x) + w - sw.wide_cur_base >= inner) {
        r.x = 0;
        r.w = t.width;
    }
    return r;
}

// Visible columns and rows of a target rectangle: [x0, x1) x [y0, y1).
struct Visible {
    int32_t x0, x1, y0, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

Visible clip_rect(const SwRasterTarget& t, const TargetRect& r) {
    return Visible{int32_t(std::max<int64_t>(r.x, t.clip_x1)), int32_t(std::min<int64_t>(r.x + r.w, t.clip_x2 + 1)),
                   int32_t(std::max<int64_t>(r.y, t.clip_y1)), int32_t(std::min<int64_t>(r.y + r.h, t.clip_y2 + 1))};
}

void plot_block(const SwRasterTarget& t, int x, int y, uint16_t colour, bool blend) {
    const int64_t s = t.scale;
    const int64_t bx = s * (int64_t(x) + t.x_shift), by = s * int64_t(y);
    for (int64_t j = by; j < by + s; ++j)
        for (int64_t i = bx; i < bx + s; ++i)
            if (i >= t.clip_x1 && i <= t.clip_x2 && j >= t.clip_y1 && j <= t.clip_y2)
                sw_write(t, int(i), int(j), colour, blend);
}

struct LinePlot {
    SwRasterTarget targets[SW_TARGET_CAP];
    int n;
    bool blend;
};

void plot_line_point(void* user, int x, int y, uint16_t colour) {
    const LinePlot& p = *static_cast<const LinePlot*>(user);
    for (int i = 0; i < p.n; ++i) plot_block(p.targets[i], x, y, colour, p.blend);
}

void draw_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    LinePlot p;
    p.n = sw_targets(p.targets);
    if (p.n == 0) return;
    p.blend = g_sw.semi_trans_enabled != 0;
    sw_line_walk(x0, y0, c0, x1, y1, c1, plot_line_point, &p);
}

// Texel source of a sprite row or column: sample k of n target pixels over the span a..b.
struct SpriteAxis {
    int32_t start, span, pixels;  // scaled: start + span * k / pixels; unscaled: start + k / scale
    bool scaled;
    int32_t scale;
    int32_t at(int64_t k) const {
        return scaled ? int32_t(start + int64_t(span) * k / pixels) : int32_t(start + k / scale);
    }
    float at_filtered(int64_t k, float offset) const {
        return scaled ? float(span) * float(k) / float(pixels) + float(start) + offset
                      : float(k) / float(scale) + float(start) + offset;
    }
};

// Columns whose nearest texel u is worked out once per sprite rather than once per pixel.
constexpr int32_t kSpriteColumnCap = SW_VRAM_W * SW_SCALE_MAX * 2;

void draw_sprite_in(const SwRasterTarget& t, const TargetRect& r, SpriteAxis u, SpriteAxis v, const SwTexture& tx) {
    const Visible vis = clip_rect(t, r);
    if (vis.empty()) return;
    const SwState& s = g_sw;
    const bool raw = s.raw_texture != 0;
    if (s.texture_filter) {
        const float offset = sw_bilinear_offset(t.scale);
        for (int32_t row = vis.y0; row < vis.y1; ++row) {
            const float fv = v.at_filtered(row - r.y, offset);
            for (int32_t col = vis.x0; col < vis.x1; ++col) {
                const uint16_t texel = sw_texel_bilinear(tx, u.at_filtered(col - r.x, offset), fv);
                sw_write_texel(t, col, row, texel, raw, s.mod_r, s.mod_g, s.mod_b);
            }
        }
        return;
    }
    static uint8_t s_columns[kSpriteColumnCap];
    const bool table = vis.x1 - vis.x0 <= kSpriteColumnCap;
    if (table)
        for (int32_t col = vis.x0; col < vis.x1; ++col) s_columns[col - vis.x0] = uint8_t(u.at(col - r.x));
    for (int32_t row = vis.y0; row < vis.y1; ++row) {
        const int32_t tv = v.at(row - r.y) & 255;
        for (int32_t col = vis.x0; col < vis.x1; ++col) {
            const int32_t tu = table ? s_columns[col - vis.x0] : u.at(col - r.x) & 255;
            sw_write_texel(t, col, row, sw_texel(tx, tu, tv), raw, s.mod_r, s.mod_g, s.mod_b);
        }
    }
}

}  // namespace

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    SwRasterTarget targets[SW_TARGET_CAP];
    const int n = sw_targets(targets);
    const bool blend = g_sw.semi_trans_enabled != 0;
    for (int i = 0; i < n; ++i) {
        const SwRasterTarget& t = targets[i];
        const Visible vis = clip_rect(t, map_rect(t, x, y, w, h));
        for (int32_t row = vis.y0; row < vis.y1; ++row)
            for (int32_t col = vis.x0; col < vis.x1; ++col) sw_write(t, col, row, colour, blend);
    }
}

void sw_draw_sprite_target(const SwRasterTarget& t, int x, int y, int w, int h, int u, int v, const SwTexture& tx) {
    const TargetRect r{t.scale * (int64_t(x) + t.x_shift), int64_t(t.scale) * y, int64_t(t.scale) * w,
                       int64_t(t.scale) * h};
    draw_sprite_in(t, r, SpriteAxis{u, 0, 1, false, t.scale}, SpriteAxis{v, 0, 1, false, t.scale}, tx);
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    if (g_sw.texture_filter) {
        sw_set_uv_limit(0, u, u + w, w);
        sw_set_uv_limit(1, v, v + h, h);
    }
    const SwTexture tx = sw_texture(clut_x, clut_y, page);
    SwRasterTarget targets[SW_TARGET_CAP];
    const int n = sw_targets(targets);
    for (int i = 0; i < n; ++i) sw_draw_sprite_target(targets[i], x, y, w, h, u, v, tx);
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t page) {
    if (w <= 0 || h <= 0) return;
    if (g_sw.texture_filter) {
        sw_set_uv_limit(0, std::min(u0, u1), std::max(u0, u1), int64_t(u1) - u0);
        sw_set_uv_limit(1, std::min(v0, v1), std::max(v0, v1), int64_t(v1) - v0);
    }
    const SwTexture tx = sw_texture(clut_x, clut_y, page);
    SwRasterTarget targets[SW_TARGET_CAP];
    const int n = sw_targets(targets);
    for (int i = 0; i < n; ++i) {
        const SwRasterTarget& t = targets[i];
        const TargetRect r{t.scale * (int64_t(x) + t.x_shift), int64_t(t.scale) * y, int64_t(t.scale) * w,
                           int64_t(t.scale) * h};
        draw_sprite_in(t, r, SpriteAxis{u0, u1 - u0, int32_t(r.w), true, t.scale},
                       SpriteAxis{v0, v1 - v0, int32_t(r.h), true, t.scale}, tx);
    }
}

void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) { draw_line(x0, y0, colour, x1, y1, colour); }

void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) { draw_line(x0, y0, c0, x1, y1, c1); }

namespace {

// Point k of a Gouraud line of n steps: c0 + k (c1 - c0) / n per 5-bit channel.
uint16_t line_shade(uint16_t c0, uint16_t c1, int k, int n) {
    uint32_t out = 0;
    for (int shift = 0; shift < 15; shift += 5) {
        const int a = (c0 >> shift) & 31, b = (c1 >> shift) & 31;
        out |= uint32_t(a + int64_t(k) * (b - a) / n) << shift;
    }
    return uint16_t(out);
}

}  // namespace

// Bresenham from (x0, y0) to (x1, y1).
void sw_line_walk(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1,
                  void (*point)(void* user, int x, int y, uint16_t colour), void* user) {
    const int dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    const int n = std::max(std::max(dx, dy), 1);
    int e = dx - dy, x = x0, y = y0;
    for (int k = 0;; ++k) {
        // A flat line keeps its word as given.
        point(user, x, y, c0 == c1 ? c0 : line_shade(c0, c1, k, n));
        if (x == x1 && y == y1) break;
        const int e2 = 2 * e;
        if (e2 >= -dy) {
            e -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            e += dx;
            y += sy;
        }
    }
}
