// Renderer interface: the one table of operations through which the GPU core draws, reaches the
// renderer's view of VRAM and reads the display out.
//
// The software rasteriser and the OpenGL and Vulkan renderers each provide a constant table; the
// GPU core and the rest of the runtime call only the gr_ forwarders below, which go through the
// current table. The table is chosen at start-up, before the GPU is reset (gpu_init binds VRAM
// through gr_init).
#pragma once

#include <cstdint>

extern "C" {

enum : int { GR_BACKEND_SOFTWARE = 0, GR_BACKEND_OPENGL = 1, GR_BACKEND_VULKAN = 2 };

// Coordinates are VRAM pixels; colours are 15-bit VRAM pixels unless said otherwise; positions
// given to drawing operations already include the draw offset. Slots marked optional may be null.
struct RenderBackend {
    const char* name;
    void (*init)(uint16_t* vram);
    void (*set_scale)(int scale);
    int (*scale)(void);
    void (*set_texture_filter)(int filter);
    int (*texture_filter)(void);
    void (*set_semi_transparency)(int on, int mode);
    void (*set_mask_bits)(int set, int check);
    void (*set_texture_window)(uint32_t value);
    void (*set_color_modulation)(int r, int g, int b, int raw);
    // optional: 16.16 sub-pixel vertex positions for the next triangle (valid 0: none)
    void (*set_precise_triangle)(int valid, int xa, int ya, int xb, int yb, int xc, int yc);
    // optional: perspective weights for the next triangle (valid 0: none)
    void (*set_perspective_triangle)(int valid, float wa, float wb, float wc);
    void (*fill_rect)(int x, int y, int w, int h, uint16_t colour);
    void (*copy_rect)(int sx, int sy, int dx, int dy, int w, int h);
    void (*draw_flat_triangle)(int xa, int ya, int xb, int yb, int xc, int yc, uint16_t colour);
    void (*draw_gouraud_triangle)(int xa, int ya, uint16_t ca, int xb, int yb, uint16_t cb, int xc, int yc,
                                  uint16_t cc);
    void (*draw_textured_triangle)(int xa, int ya, int ua, int va, int xb, int yb, int ub, int vb, int xc, int yc,
                                   int uc, int vc, uint16_t clut_x, uint16_t clut_y, uint16_t page);
    // colours 0x00BBGGRR
    void (*draw_shaded_textured_triangle)(int xa, int ya, int ua, int va, uint32_t ca, int xb, int yb, int ub,
                                          int vb, uint32_t cb, int xc, int yc, int uc, int vc, uint32_t cc,
                                          uint16_t clut_x, uint16_t clut_y, uint16_t page, int raw);
    void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t colour);
    void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                               uint16_t page);
    // the texture span u_left..u_right, v_top..v_bottom stretched over w x h; reversed spans mirror
    void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u_left, int v_top, int u_right,
                                      int v_bottom, uint16_t clut_x, uint16_t clut_y, uint16_t page);
    void (*draw_line)(int x0, int y0, int x1, int y1, uint16_t colour);
    void (*draw_shaded_line)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
    // 0xAARRGGBB rows; returns the pixels written
    int (*render_display)(uint32_t* dst, int stride_bytes, int x, int y, int w, int h);
    int (*render_display_hires)(uint32_t* dst, int stride_bytes, int x, int y, int w, int h);
    void (*vram_write)(int x, int y, uint16_t pixel);
    uint16_t (*vram_read)(int x, int y);
    void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t* src);
    void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* dst);
    void (*set_draw_area)(int left, int top, int right, int bottom);
    void (*get_draw_area)(int* left, int* top, int* right, int* bottom);
    void (*set_draw_offset)(int x, int y);
    // optional from here on: the native-wide surfaces
    void (*wide_configure)(int wide_width, int offset_per_side);
    void (*wide_set_target)(int base_x);
    void (*wide_disable_target)(void);
    void (*wide_clear)(int base_x, int y, int h, uint16_t colour);
    void (*wide_clear_margins)(int base_x, int y, int h, uint16_t colour, int sides);
    int (*render_wide_display)(uint32_t* dst, int stride_bytes, int base_x, int y, int h);
    int (*wide_dump_full)(uint32_t* dst, int capacity_pixels, int* w, int* h, int base_x);
};
static_assert(sizeof(RenderBackend) == 39 * sizeof(void*), "a name and 38 operations");

// The software rasteriser's table (name "software").
extern const RenderBackend SW_BACKEND;

// 1 OpenGL, 2 Vulkan (announced on stdout), anything else the software table. Calls no operation.
void gr_set_backend(int which);
// 0 software, 1 OpenGL, 2 Vulkan.
int gr_backend(void);
// Makes table the current one without announcing it, reported as software; null restores the
// software table. For tests and tools that stand their own table behind the GPU core.
void gr_set_backend_table(const RenderBackend* table);
const RenderBackend* gr_current_table(void);
// 1 when the current table can read out a wide surface.
int gr_wide_supported(void);

void gr_init(uint16_t* vram);
void gr_set_scale(int scale);
int gr_scale(void);
void gr_set_texture_filter(int filter);
int gr_texture_filter(void);
void gr_set_semi_transparency(int on, int mode);
void gr_set_mask_bits(int set, int check);
void gr_set_texture_window(uint32_t value);
void gr_set_color_modulation(int r, int g, int b, int raw);
void gr_set_precise_triangle(int valid, int xa, int ya, int xb, int yb, int xc, int yc);
void gr_set_perspective_triangle(int valid, float wa, float wb, float wc);
void gr_fill_rect(int x, int y, int w, int h, uint32_t colour);
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void gr_draw_flat_triangle(int xa, int ya, int xb, int yb, int xc, int yc, uint32_t colour);
void gr_draw_gouraud_triangle(int xa, int ya, uint32_t ca, int xb, int yb, uint32_t cb, int xc, int yc,
                              uint32_t cc);
void gr_draw_textured_triangle(int xa, int ya, int ua, int va, int xb, int yb, int ub, int vb, int xc, int yc,
                               int uc, int vc, uint32_t clut_x, uint32_t clut_y, uint32_t page);
void gr_draw_shaded_textured_triangle(int xa, int ya, int ua, int va, uint32_t ca, int xb, int yb, int ub, int vb,
                                      uint32_t cb, int xc, int yc, int uc, int vc, uint32_t cc, uint32_t clut_x,
                                      uint32_t clut_y, uint32_t page, int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, uint32_t colour);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint32_t clut_x, uint32_t clut_y,
                           uint32_t page);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u_left, int v_top, int u_right, int v_bottom,
                                  uint32_t clut_x, uint32_t clut_y, uint32_t page);
void gr_draw_line(int x0, int y0, int x1, int y1, uint32_t colour);
void gr_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
int gr_render_display(uint32_t* dst, int stride_bytes, int x, int y, int w, int h);
int gr_render_display_hires(uint32_t* dst, int stride_bytes, int x, int y, int w, int h);
void gr_vram_write(int x, int y, uint32_t pixel);
uint16_t gr_vram_read(int x, int y);
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
void gr_set_draw_area(int left, int top, int right, int bottom);
void gr_get_draw_area(int* left, int* top, int* right, int* bottom);
void gr_set_draw_offset(int x, int y);
void gr_wide_configure(int wide_width, int offset_per_side);
void gr_wide_set_target(int base_x);
void gr_wide_disable_target(void);
void gr_wide_clear(int base_x, int y, int h, uint32_t colour);
void gr_wide_clear_margins(int base_x, int y, int h, uint32_t colour, int sides);
int gr_render_wide_display(uint32_t* dst, int stride_bytes, int base_x, int y, int h);
int gr_wide_dump_full(uint32_t* dst, int capacity_pixels, int* w, int* h, int base_x);

}  // extern "C"
