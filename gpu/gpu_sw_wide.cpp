// Software rasteriser: the native-wide surfaces. Each framebuffer the game draws into (one per
// VRAM base x, up to four) can have a wider surface beside it, margin pixels wider on each side;
// while one is the current surface every primitive is drawn into it too, and presentation reads
// it out in place of the 4:3 picture. VRAM x maps to surface x = scale * (x + margin - base).
#include <cstdlib>

#include "gpu/gpu_sw_raster.h"

namespace {

// Surfaces are allocated at the size these two give, so neither the scale nor wide_w may change
// while a surface is alive; sw_wide_configure frees them before it stores a new width.
int64_t surface_w(void) { return int64_t(g_sw.scale) * g_sw.wide_w; }
int64_t surface_h(void) { return int64_t(g_sw.scale) * SW_VRAM_H; }

// Lookup only. The readers use it so that asking for a base never drawn to yields null instead of
// taking up a slot with a blank surface.
uint16_t* surface_of(int base_x) {
    for (int i = 0; i < SW_WIDE_SLOTS; ++i)
        if (g_sw.wide_surf[i] && g_sw.wide_base[i] == base_x) return g_sw.wide_surf[i];
    return nullptr;
}

// Rows scale*y .. scale*(y + h) - 1 of a surface, clamped to it: [first, end).
void surface_rows(int y, int h, int64_t* first, int64_t* end) {
    // The products are 64-bit so that a large y cannot overflow. At scale 2, y = -4 and h = 10
    // give rows 0 to 11; a range wholly outside the surface gives first >= end, which the fill
    // loop treats as empty.
    const int64_t k = g_sw.scale;
    *first = k * y < 0 ? 0 : k * y;
    *end = k * (int64_t(y) + h) > surface_h() ? surface_h() : k * (int64_t(y) + h);
}

// The columns are half-open and not clamped here: callers must keep them within 0 and surface_w().
void fill_columns(uint16_t* surf, int64_t first, int64_t end, int64_t col0, int64_t col1, uint16_t value) {
    const int64_t w = surface_w();
    for (int64_t row = first; row < end; ++row)
        for (int64_t col = col0; col < col1; ++col) surf[row * w + col] = value;
}

// Rows first .. first + count - 1 of a surface as 32-bit pixels; a row outside the surface shows
// its nearest edge row.
int convert_rows(uint32_t* dst, int stride_bytes, const uint16_t* surf, int64_t first, int64_t count) {
    const int64_t w = surface_w(), h = surface_h();
    for (int64_t row = 0; row < count; ++row) {
        // The stride counts bytes and may exceed the row's pixels, so the step is taken on a byte
        // pointer.
        uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(row) * stride_bytes);
        const int64_t src = first + row < 0 ? 0 : first + row >= h ? h - 1 : first + row;
        const uint16_t* line = &surf[src * w];
        for (int64_t col = 0; col < w; ++col) out[col] = sw_argb(line[col]);
    }
    // The pixels converted, leaving out any stride padding.
    return int(count * w);
}

}  // namespace

// wide_cur points into one of these buffers, so it is dropped with them. Empty slots are harmless,
// since free accepts null. The configured width and margin stay.
void sw_wide_free_all(void) {
    SwState& s = g_sw;
    for (int i = 0; i < SW_WIDE_SLOTS; ++i) {
        std::free(s.wide_surf[i]);
        s.wide_surf[i] = nullptr;
        s.wide_base[i] = -1;
    }
    s.wide_cur = nullptr;
}

// Finds the surface of a base or allocates one in the first empty slot. Nothing is evicted: once
// the slots are full, a new base gets null until sw_wide_free_all runs. Null also means that wide
// drawing is off or that memory ran out.
uint16_t* sw_wide_surf_for(int base_x) {
    SwState& s = g_sw;
    if (s.wide_w <= 0) return nullptr;
    if (uint16_t* surf = surface_of(base_x)) return surf;
    for (int i = 0; i < SW_WIDE_SLOTS; ++i) {
        if (s.wide_surf[i]) continue;
        s.wide_surf[i] = static_cast<uint16_t*>(std::calloc(size_t(surface_w() * surface_h()), sizeof(uint16_t)));
        // The base is stored only after the allocation succeeds, so a failed slot stays empty and
        // a later call tries again.
        if (!s.wide_surf[i]) return nullptr;
        s.wide_base[i] = base_x;
        return s.wide_surf[i];
    }
    return nullptr;
}

void sw_wide_configure(int wide_width, int margin) {
    SwState& s = g_sw;
    if (wide_width <= 0) {
        sw_wide_free_all();
        s.wide_w = s.wide_off = 0;
        return;
    }
    // The old buffers have the old row length and must go before the new width is stored. A change
    // of margin alone keeps the surfaces and their pixels.
    if (wide_width != s.wide_w) sw_wide_free_all();
    s.wide_w = wide_width;
    s.wide_off = margin;
}

// The current surface may end up null here, and drawing code must test for that; the base is
// recorded either way.
void sw_wide_set_target(int base_x) {
    g_sw.wide_cur = sw_wide_surf_for(base_x);
    g_sw.wide_cur_base = base_x;
}

// Only stops further drawing. The surfaces keep their pixels and can still be presented.
void sw_wide_disable_target(void) { g_sw.wide_cur = nullptr; }

void sw_wide_clear(int base_x, int y, int h, uint16_t value) {
    uint16_t* surf = sw_wide_surf_for(base_x);
    if (!surf) return;
    int64_t first, end;
    surface_rows(y, h, &first, &end);
    fill_columns(surf, first, end, 0, surface_w(), value);
}

void sw_wide_clear_margins(int base_x, int y, int h, uint16_t value, int sides) {
    const SwState& s = g_sw;
    // The two strips must leave a centre between them. With wide_w 400 and a margin of 40 at scale
    // 1 they are columns 0 to 39 and 360 to 399.
    if (s.wide_off <= 0 || 2 * int64_t(s.wide_off) >= s.wide_w) return;
    uint16_t* surf = sw_wide_surf_for(base_x);
    if (!surf) return;
    int64_t first, end;
    surface_rows(y, h, &first, &end);
    const int64_t margin = int64_t(s.scale) * s.wide_off;
    // Bit 0 of sides selects the left strip and bit 1 the right, so 3 clears both.
    if (sides & 1) fill_columns(surf, first, end, 0, margin, value);
    if (sides & 2) fill_columns(surf, first, end, surface_w() - margin, surface_w(), value);
}

int sw_render_wide_display(uint32_t* dst, int stride_bytes, int base_x, int y, int h) {
    const uint16_t* surf = surface_of(base_x);
    if (!surf || !dst || h <= 0) return 0;
    return convert_rows(dst, stride_bytes, surf, int64_t(g_sw.scale) * y, int64_t(g_sw.scale) * h);
}

int sw_wide_dump_full(uint32_t* dst, int capacity_pixels, int* w, int* h, int base_x) {
    const uint16_t* surf = surface_of(base_x);
    // convert_rows does not check the destination, so the whole surface must fit before anything
    // is written. On failure *w and *h are left untouched.
    if (!surf || !dst || capacity_pixels < surface_w() * surface_h()) return 0;
    if (w) *w = int(surface_w());
    if (h) *h = int(surface_h());
    return convert_rows(dst, int(surface_w() * 4), surf, 0, surface_h());
}

int sw_wide_width(void) { return g_sw.wide_w; }

void sw_wide_emit_tile(int first_row, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t page,
                       uint32_t colour, int semi_on, int mode, int raw) {
    SwState& s = g_sw;
    // Keeps the top five bits of each 8-bit channel: 0x80 becomes 16. This and the blend state are
    // stored in g_sw even when no wide surface is current.
    s.mod_r = uint8_t((colour >> 3) & 31);
    s.mod_g = uint8_t((colour >> 11) & 31);
    s.mod_b = uint8_t((colour >> 19) & 31);
    s.raw_texture = raw;
    s.semi_trans_enabled = semi_on;
    s.semi_trans_mode = mode & 3;
    if (!s.wide_cur) return;
    const int32_t k = s.scale;
    // The tile is clipped to the 240 lines starting at first_row, with an inclusive last row:
    // first_row 256 at scale 2 gives rows 512 to 991.
    const int64_t top = int64_t(k) * first_row, bottom = int64_t(k) * (int64_t(first_row) + 240) - 1;
    const SwRasterTarget t{s.wide_cur,
                           int32_t(surface_w()),
                           int32_t(surface_h()),
                           k,
                           0,
                           int32_t(top < 0 ? 0 : top),
                           int32_t(surface_w() - 1),
                           int32_t(bottom >= surface_h() ? surface_h() - 1 : bottom),
                           s.wide_off - s.wide_cur_base,
                           0};
    sw_draw_sprite_target(t, x, y, 16, 16, u, v, sw_texture(clut_x, clut_y, page));
}
