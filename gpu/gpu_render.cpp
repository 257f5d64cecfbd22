// Renderer interface: the current table and the forwarders into it. The forwarders hold no state;
// they narrow colours, CLUT and page arguments to the table's 16 bits and skip optional slots the
// current table leaves empty.
#include "gpu/gpu_render.h"

#include <cstdio>

#include "gpu/gpu_hooks.h"

// Starting on the software table keeps g_b non-null before any selection, so the forwarders call
// through it without a check.
static const RenderBackend* g_b = &SW_BACKEND;
static int g_effective = GR_BACKEND_SOFTWARE;

// Switching changes only the pointer and the reported kind: init is not called, and earlier
// settings such as scale, draw area or mask bits are not sent to the new table here.
void gr_set_backend(int which) {
    const RenderBackend* hardware = which == GR_BACKEND_OPENGL   ? g_gpu_hooks->gl_backend_get()
                                    : which == GR_BACKEND_VULKAN ? g_gpu_hooks->vk_backend_get()
                                                                 : nullptr;
    // Covers an unavailable renderer and an unrecognised value alike, so the hardware branches
    // below run only with a table in hand.
    if (hardware == nullptr) which = GR_BACKEND_SOFTWARE;
    if (which == GR_BACKEND_OPENGL) {
        g_b = hardware;
        g_effective = GR_BACKEND_OPENGL;
        std::printf("krovaneth: renderer = opengl (%s)\n", g_b->name);
    } else if (which == GR_BACKEND_VULKAN) {
        g_b = hardware;
        g_effective = GR_BACKEND_VULKAN;
        std::printf("krovaneth: renderer = vulkan (%s)\n", g_b->name);
    } else {
        g_b = &SW_BACKEND;
        g_effective = GR_BACKEND_SOFTWARE;
    }
}

// Reports the outcome of the last selection, so a refused hardware request reads back as software.
int gr_backend(void) { return g_effective; }

// Puts a caller's table in force but reports it as software whatever it draws with;
// gr_current_table tells which table is in use. Null restores SW_BACKEND.
void gr_set_backend_table(const RenderBackend* table) {
    g_b = table != nullptr ? table : &SW_BACKEND;
    g_effective = GR_BACKEND_SOFTWARE;
}

const RenderBackend* gr_current_table(void) { return g_b; }

// The display slot alone decides support; the other wide slots are each tested at their own call.
int gr_wide_supported(void) { return g_b->render_wide_display != nullptr; }

// Slots called without a test, here and in the drawing and transfer calls below, must be filled in
// every table; only the guarded ones may be null.
void gr_init(uint16_t* vram) { g_b->init(vram); }
void gr_set_scale(int scale) { g_b->set_scale(scale); }
int gr_scale(void) { return g_b->scale(); }
void gr_set_texture_filter(int filter) { g_b->set_texture_filter(filter); }
int gr_texture_filter(void) { return g_b->texture_filter(); }
void gr_set_semi_transparency(int on, int mode) { g_b->set_semi_transparency(on, mode); }
void gr_set_mask_bits(int set, int check) { g_b->set_mask_bits(set, check); }
void gr_set_texture_window(uint32_t value) { g_b->set_texture_window(value); }
void gr_set_color_modulation(int r, int g, int b, int raw) { g_b->set_color_modulation(r, g, b, raw); }

// Positions are 16.16 fixed point, as prepare_precise_triangle builds them: pixel 10.5 is 688128.
// The call must come before the draw it applies to.
void gr_set_precise_triangle(int valid, int xa, int ya, int xb, int yb, int xc, int yc) {
    if (g_b->set_precise_triangle) g_b->set_precise_triangle(valid, xa, ya, xb, yb, xc, yc);
}

// With valid 0 the triangle is affine. Otherwise the weights are inverse depths scaled so the
// largest is 1: depths 100, 200 and 400 give 1, 0.5 and 0.25.
void gr_set_perspective_triangle(int valid, float wa, float wb, float wc) {
    if (g_b->set_perspective_triangle) g_b->set_perspective_triangle(valid, wa, wb, wc);
}

void gr_fill_rect(int x, int y, int w, int h, uint32_t colour) { g_b->fill_rect(x, y, w, h, uint16_t(colour)); }
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h) { g_b->copy_rect(sx, sy, dx, dy, w, h); }

void gr_draw_flat_triangle(int xa, int ya, int xb, int yb, int xc, int yc, uint32_t colour) {
    g_b->draw_flat_triangle(xa, ya, xb, yb, xc, yc, uint16_t(colour));
}

void gr_draw_gouraud_triangle(int xa, int ya, uint32_t ca, int xb, int yb, uint32_t cb, int xc, int yc,
                              uint32_t cc) {
    g_b->draw_gouraud_triangle(xa, ya, uint16_t(ca), xb, yb, uint16_t(cb), xc, yc, uint16_t(cc));
}

void gr_draw_textured_triangle(int xa, int ya, int ua, int va, int xb, int yb, int ub, int vb, int xc, int yc,
                               int uc, int vc, uint32_t clut_x, uint32_t clut_y, uint32_t page) {
    g_b->draw_textured_triangle(xa, ya, ua, va, xb, yb, ub, vb, xc, yc, uc, vc, uint16_t(clut_x), uint16_t(clut_y),
                                uint16_t(page));
}

// Vertex colours stay 32 bits wide, unlike in the Gouraud call, because the quad code passes
// 24-bit command colours; narrowing them to 16 bits would lose the top channel.
void gr_draw_shaded_textured_triangle(int xa, int ya, int ua, int va, uint32_t ca, int xb, int yb, int ub, int vb,
                                      uint32_t cb, int xc, int yc, int uc, int vc, uint32_t cc, uint32_t clut_x,
                                      uint32_t clut_y, uint32_t page, int raw) {
    g_b->draw_shaded_textured_triangle(xa, ya, ua, va, ca, xb, yb, ub, vb, cb, xc, yc, uc, vc, cc, uint16_t(clut_x),
                                       uint16_t(clut_y), uint16_t(page), raw);
}

void gr_draw_flat_rect(int x, int y, int w, int h, uint32_t colour) {
    g_b->draw_flat_rect(x, y, w, h, uint16_t(colour));
}

void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint32_t clut_x, uint32_t clut_y,
                           uint32_t page) {
    g_b->draw_textured_rect(x, y, w, h, u, v, uint16_t(clut_x), uint16_t(clut_y), uint16_t(page));
}

// The right and bottom texture coordinates may be smaller than the left and top ones, which
// mirrors the picture: width 16 with u from 31 to 15 runs backwards.
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u_left, int v_top, int u_right, int v_bottom,
                                  uint32_t clut_x, uint32_t clut_y, uint32_t page) {
    g_b->draw_textured_rect_scaled(x, y, w, h, u_left, v_top, u_right, v_bottom, uint16_t(clut_x),
                                   uint16_t(clut_y), uint16_t(page));
}

void gr_draw_line(int x0, int y0, int x1, int y1, uint32_t colour) {
    g_b->draw_line(x0, y0, x1, y1, uint16_t(colour));
}

void gr_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    g_b->draw_shaded_line(x0, y0, uint16_t(c0), x1, y1, uint16_t(c1));
}

int gr_render_display(uint32_t* dst, int stride_bytes, int x, int y, int w, int h) {
    return g_b->render_display(dst, stride_bytes, x, y, w, h);
}

int gr_render_display_hires(uint32_t* dst, int stride_bytes, int x, int y, int w, int h) {
    return g_b->render_display_hires(dst, stride_bytes, x, y, w, h);
}

void gr_vram_write(int x, int y, uint32_t pixel) { g_b->vram_write(x, y, uint16_t(pixel)); }
uint16_t gr_vram_read(int x, int y) { return g_b->vram_read(x, y); }
// The upload path packs src row after row without padding and reuses that buffer at its next
// commit, so a backend that defers the work needs its own copy by then.
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) { g_b->vram_transfer_in(x, y, w, h, src); }
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) { g_b->vram_transfer_out(x, y, w, h, dst); }
void gr_set_draw_area(int left, int top, int right, int bottom) { g_b->set_draw_area(left, top, right, bottom); }
void gr_get_draw_area(int* left, int* top, int* right, int* bottom) { g_b->get_draw_area(left, top, right, bottom); }
void gr_set_draw_offset(int x, int y) { g_b->set_draw_offset(x, y); }

// Does nothing on a table without this slot, so callers need not ask gr_wide_supported first.
void gr_wide_configure(int wide_width, int offset_per_side) {
    if (g_b->wide_configure) g_b->wide_configure(wide_width, offset_per_side);
}

void gr_wide_set_target(int base_x) {
    if (g_b->wide_set_target) g_b->wide_set_target(base_x);
}

void gr_wide_disable_target(void) {
    if (g_b->wide_disable_target) g_b->wide_disable_target();
}

void gr_wide_clear(int base_x, int y, int h, uint32_t colour) {
    if (g_b->wide_clear) g_b->wide_clear(base_x, y, h, uint16_t(colour));
}

void gr_wide_clear_margins(int base_x, int y, int h, uint32_t colour, int sides) {
    if (g_b->wide_clear_margins) g_b->wide_clear_margins(base_x, y, h, uint16_t(colour), sides);
}

// Returns 0 with dst untouched when the table has no wide display.
int gr_render_wide_display(uint32_t* dst, int stride_bytes, int base_x, int y, int h) {
    return g_b->render_wide_display ? g_b->render_wide_display(dst, stride_bytes, base_x, y, h) : 0;
}

// An empty slot gives 0 and leaves w and h unwritten, so test the result before using them.
int gr_wide_dump_full(uint32_t* dst, int capacity_pixels, int* w, int* h, int base_x) {
    return g_b->wide_dump_full ? g_b->wide_dump_full(dst, capacity_pixels, w, h, base_x) : 0;
}
