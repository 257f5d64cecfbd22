// OpenGL renderer: the backend table and the slots that only forward (scale and filter); the
// drawing, upload, wide-surface and presentation slots live in the gl_*.cpp units.
#include "renderers/gpu_gl_renderer.h"

#include "gpu/gpu_sw_renderer.h"
#include "renderers/gl_internal.h"

// Holds the OpenGL backend's scale and filter settings in the shared g_gl state, passes a setting
// on to the software renderer, and exposes the backend as one constant function table. The scale
// setter only records a request, clamped to 1..HW_SCALE_MAX, in a different field from the one
// glb_scale reads.
void glb_set_scale(int scale) {
    g_gl.scale_request = scale <= 0 ? 1 : scale > HW_SCALE_MAX ? HW_SCALE_MAX : scale;
    // The software renderer stays at 1x whatever was requested, because CPU VRAM is always 1024 x
    // 512.
    sw_renderer_set_scale(1);
}

int glb_scale(void) { return g_gl.scale; }

void glb_set_texture_filter(int f) {
    g_gl.filter = f != 0;
    sw_set_texture_filter(f);
}

int glb_texture_filter(void) { return g_gl.filter; }

// The initialisers are positional, so their order must follow RenderBackend's members; two swapped
// slots of the same signature would still compile.
static const RenderBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
};

const RenderBackend* gl_backend_get(void) { return &GL_BACKEND; }
