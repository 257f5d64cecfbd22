// Software rasteriser: the renderer backend that draws every primitive on the CPU into the GPU
// core's VRAM, and optionally, with the same rules, into a supersampled shadow buffer (internal
// scale 2 to 4) and a native-wide widescreen surface.
//
// SW_BACKEND (gpu_render.h) is its table. The hardware backends call these operations directly to
// keep the CPU copy of VRAM current.
#pragma once

#include <cstdint>

extern "C" {

/* State (gpu_sw_renderer.cpp). */

// Binds VRAM and resets the drawing state; the scale, shadow buffer and wide surfaces stay.
void sw_renderer_init(uint16_t* vram);
int sw_set_texture_filter(int filter);
int sw_texture_filter(void);
void sw_set_semi_transparency(int on, unsigned mode);
void sw_set_mask_bits(int set, int check);
void sw_set_texture_window(uint32_t value);
// 8-bit components; raw = textures are drawn unmodulated.
void sw_set_color_modulation(int r, int g, int b, int raw);
// Clamped into VRAM.
void sw_set_draw_area(int x1, int y1, int x2, int y2);
void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void sw_set_draw_offset(int x, int y);

/* Triangles (gpu_sw_triangles.cpp). */

// One-shot inputs of the next triangle: 16.16 positions in drawing coordinates (used only in the
// shadow and wide targets) and perspective weights.
void sw_set_precise_triangle(int valid, int xa, int ya, int xb, int yb, int xc, int yc);
void sw_set_perspective_triangle(int on, float wa, float wb, float wc);
// Weight sets accepted since start.
int32_t sw_perspective_triangle_count(void);
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page);
// Colours 0x00BBGGRR.
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t page, int raw);

/* Rectangles and lines (gpu_sw_rects.cpp). */

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t page);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t page);
void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
// The points of a line as sw_draw_shaded_line draws them (Bresenham, both ends included, a line
// of length 0 is one point), each with its colour, in drawing order. A hardware renderer that
// draws lines point for point walks the same points.
void sw_line_walk(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1,
                  void (*point)(void* user, int x, int y, uint16_t colour), void* user);

/* VRAM operations, readout and the internal scale (gpu_sw_vram.cpp). */

// Frees the shadow buffer and the wide surfaces; 1..4, falling back to 1 when allocation fails.
void sw_renderer_set_scale(int scale);
int sw_renderer_scale(void);
void sw_fill_rect(int x, int y, int w, int h, uint16_t value);
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void sw_vram_write(int x, int y, uint16_t value);
uint16_t sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
// 0xFFRRGGBB rows; return the pixels written.
int sw_render_display(uint32_t* dst, int stride_bytes, int x, int y, int w, int h);
int sw_render_display_hires(uint32_t* dst, int stride_bytes, int x, int y, int w, int h);

/* Native-wide surfaces (gpu_sw_wide.cpp). */

void sw_wide_configure(int wide_width, int margin);
void sw_wide_set_target(int base_x);
void sw_wide_disable_target(void);
void sw_wide_clear(int base_x, int y, int h, uint16_t value);
void sw_wide_clear_margins(int base_x, int y, int h, uint16_t value, int sides);
int sw_render_wide_display(uint32_t* dst, int stride_bytes, int base_x, int y, int h);
int sw_wide_dump_full(uint32_t* dst, int capacity_pixels, int* w, int* h, int base_x);
int sw_wide_width(void);
void sw_wide_emit_tile(int first_row, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t page,
                       uint32_t colour, int semi_on, int mode, int raw);

}  // extern "C"
