// Software rasteriser. Not drawing yet: this table binds the GPU core's VRAM and serves the
// renderer's view of it (single pixels and rectangles, read and written as stored), keeps the
// drawing area it is given, and accepts every drawing operation without touching a pixel; the
// readouts report no pixels written.
#include "gpu/gpu_render.h"

static uint16_t* s_vram;
static int s_scale = 1;
static int s_filter;
static int s_area_left, s_area_top, s_area_right, s_area_bottom;

static uint16_t* sw_pixel(int x, int y) { return &s_vram[(uint32_t(y) & 511) * 1024 + (uint32_t(x) & 1023)]; }

static void sw_init(uint16_t* vram) {
    s_vram = vram;
    s_area_left = s_area_top = 0;
    s_area_right = 1023;
    s_area_bottom = 511;
}

static void sw_set_scale(int scale) { s_scale = scale < 1 ? 1 : scale > 4 ? 4 : scale; }
static int sw_scale(void) { return s_scale; }
static void sw_set_texture_filter(int filter) { s_filter = filter != 0; }
static int sw_texture_filter(void) { return s_filter; }
static void sw_set_semi_transparency(int, int) {}
static void sw_set_mask_bits(int, int) {}
static void sw_set_texture_window(uint32_t) {}
static void sw_set_color_modulation(int, int, int, int) {}
static void sw_fill_rect(int, int, int, int, uint16_t) {}
static void sw_copy_rect(int, int, int, int, int, int) {}
static void sw_draw_flat_triangle(int, int, int, int, int, int, uint16_t) {}
static void sw_draw_gouraud_triangle(int, int, uint16_t, int, int, uint16_t, int, int, uint16_t) {}
static void sw_draw_textured_triangle(int, int, int, int, int, int, int, int, int, int, int, int, uint16_t, uint16_t,
                                      uint16_t) {}
static void sw_draw_shaded_textured_triangle(int, int, int, int, uint32_t, int, int, int, int, uint32_t, int, int, int,
                                             int, uint32_t, uint16_t, uint16_t, uint16_t, int) {}
static void sw_draw_flat_rect(int, int, int, int, uint16_t) {}
static void sw_draw_textured_rect(int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
static void sw_draw_textured_rect_scaled(int, int, int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
static void sw_draw_line(int, int, int, int, uint16_t) {}
static void sw_draw_shaded_line(int, int, uint16_t, int, int, uint16_t) {}
static int sw_render_display(uint32_t*, int, int, int, int, int) { return 0; }

static void sw_vram_write(int x, int y, uint16_t pixel) {
    if (s_vram) *sw_pixel(x, y) = pixel;
}

static uint16_t sw_vram_read(int x, int y) { return s_vram ? *sw_pixel(x, y) : 0; }

static void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    if (!s_vram || !src) return;
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) *sw_pixel(x + col, y + row) = *src++;
}

static void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    if (!s_vram || !dst) return;
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) *dst++ = *sw_pixel(x + col, y + row);
}

static int clamp_to(int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; }

static void sw_set_draw_area(int left, int top, int right, int bottom) {
    s_area_left = clamp_to(left, 1023);
    s_area_top = clamp_to(top, 511);
    s_area_right = clamp_to(right, 1023);
    s_area_bottom = clamp_to(bottom, 511);
}

static void sw_get_draw_area(int* left, int* top, int* right, int* bottom) {
    if (left) *left = s_area_left;
    if (top) *top = s_area_top;
    if (right) *right = s_area_right;
    if (bottom) *bottom = s_area_bottom;
}

static void sw_set_draw_offset(int, int) {}

const RenderBackend SW_BACKEND = {
    "software",
    sw_init,
    sw_set_scale,
    sw_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    nullptr,
    nullptr,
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
    sw_render_display,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};
