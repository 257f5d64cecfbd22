// GP0 command execution: one complete command from the command buffer becomes renderer calls.
//
// Primitives are decoded, rejected when the console would not draw them (too large, or wholly
// outside the drawing area), moved by the draw offset and the widescreen adjustments, and drawn
// with one renderer call after the blending and texturing state it needs. Fills, VRAM copies, the
// set-up of transfers and the drawing-environment commands E1 to E6 are executed here as well;
// quadrilaterals have their own handlers.
#include <cstdio>

#include "base/diag_hooks.h"
#include "gpu/gpu_quads.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ring.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_widescreen.h"

// gp0_execute_command counts and records a finished command, then picks a handler by opcode range.
// Handlers read their words straight from g_gpu.gp0_cmd_buf. Polygons and lines share one order:
// decode, reject by size, apply the widescreen shift, add the draw offset, reject by drawing area,
// then set renderer state and draw. Most environment commands store their values in g_gpu and also
// pass them to the renderer, because decoding, culling and GP1 queries use the stored copy.
// Transfer commands only set up a cursor; the pixels move later through the ports.
static uint32_t gp0_opcode_count[256];
static uint64_t gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_copy_count, gp0_env_count;

// Also called when a polyline starts, since polylines skip the dispatcher. The mask keeps the
// index inside the 256 entries.
void gp0_count_opcode(uint32_t opcode) { ++gp0_opcode_count[opcode & 0xFF]; }
void gp0_count_draw(void) { ++gp0_draw_count; }

uint32_t gpu_get_opcode_count(uint32_t opcode) { return gp0_opcode_count[opcode & 0xFF]; }

// Any pointer may be null. Opcodes that are accepted without effect, such as 03, appear in none of
// these totals, only in the per-opcode counts.
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy) {
    if (nop) *nop = gp0_nop_count;
    if (fill) *fill = gp0_fill_count;
    if (draw) *draw = gp0_draw_count;
    if (env) *env = gp0_env_count;
    if (copy) *copy = gp0_copy_count;
}

/* Word decoding */

static const uint32_t* cmd(void) { return g_gpu.gp0_cmd_buf; }
// Reads the command word, where bits 24 and 25 are the two lowest opcode bits.
static uint32_t cmd_bit(uint32_t bit) { return (cmd()[0] >> bit) & 1; }
// Vertex coordinates are 11 bits wide and sign-extended, unlike the unsigned rectangle positions
// below.
static int vertex_x(uint32_t word) { return gpu_sext11(word & 0x7FF); }
static int vertex_y(uint32_t word) { return gpu_sext11((word >> 16) & 0x7FF); }
static int colour_r(uint32_t word) { return int(word & 0xFF); }
static int colour_g(uint32_t word) { return int((word >> 8) & 0xFF); }
static int colour_b(uint32_t word) { return int((word >> 16) & 0xFF); }
// Fills, copies and transfers: x bits 0-9 and y bits 16-24.
static int rect_x(uint32_t word) { return int(word & 0x3FF); }
static int rect_y(uint32_t word) { return int((word >> 16) & 0x1FF); }
// Copies and transfers: 0 means the whole VRAM extent.
static int rect_w(uint32_t word) { return (word & 0x3FF) ? int(word & 0x3FF) : 1024; }
// A height of 512 masks to 0 and so also comes out as 512. Fills do not use these helpers, and
// their 0 stays 0.
static int rect_h(uint32_t word) { return ((word >> 16) & 0x1FF) ? int((word >> 16) & 0x1FF) : 512; }

// A polygon's own texture page attribute becomes the current texture page.
void gp0_store_texpage_attribute(uint32_t texcoord) {
    // The attribute is the upper half of a texcoord word, laid out like the low nine bits of E1:
    // 0x0025 means page x 5, page y 0, blend mode 1, colour mode 0. The dither, display and
    // texture-disable settings keep their E1 values.
    const uint32_t attr = texcoord >> 16;
    g_gpu.texpage_x = int32_t(attr & 15);
    g_gpu.texpage_y = int32_t((attr >> 4) & 1);
    g_gpu.semi_transparency = int32_t((attr >> 5) & 3);
    g_gpu.texpage_colors = int32_t((attr >> 7) & 3);
}

// Packs the four fields back into the bit layout that gp0_store_texpage_attribute unpacks.
uint32_t gp0_texpage_value(void) {
    const GpuState& s = g_gpu;
    return uint32_t(s.texpage_x) | uint32_t(s.texpage_y) << 4 | uint32_t(s.semi_transparency) << 5 |
           uint32_t(s.texpage_colors) << 7;
}

// Uses the current blend mode, so a textured polygon must store its own texture page attribute
// before this runs.
static void set_semi_transparency(void) { gr_set_semi_transparency(int(cmd_bit(25)), g_gpu.semi_transparency); }

static void set_modulation(void) {
    const uint32_t c = cmd()[0];
    gr_set_color_modulation(colour_r(c), colour_g(c), colour_b(c), int(cmd_bit(24)));
}

// Checks the spread between the outermost vertices, so differences of exactly 1023 and 511 still
// pass. Adding the same offset to every vertex would not alter the result.
static bool extent_too_large(const int* xs, const int* ys, int n) {
    int min_x = xs[0], max_x = xs[0], min_y = ys[0], max_y = ys[0];
    for (int i = 1; i < n; ++i) {
        if (xs[i] < min_x) min_x = xs[i];
        if (xs[i] > max_x) max_x = xs[i];
        if (ys[i] < min_y) min_y = ys[i];
        if (ys[i] > max_y) max_y = ys[i];
    }
    return max_x - min_x > 1023 || max_y - min_y > 511;
}

// Rectangles and lines: visible unless wholly left, right, above or below the drawing area.
static bool rect_visible(int x, int y, int w, int h) {
    int left, right;
    draw_area_host_x_bounds(&left, &right);
    // x + w is exclusive while the area's right and bottom edges are inclusive. With left 100, a
    // rectangle at x 90 of width 10 ends just before the area and is rejected.
    return left < x + w && right >= x && g_gpu.draw_area_top < y + h && g_gpu.draw_area_bottom >= y;
}

/* Triangles (20-27, 30-37) */

static void gp0_triangle(uint32_t opcode) {
    const bool shaded = opcode & 0x10;
    const bool textured = opcode & 0x04;
    // command-buffer indices of the three vertex words
    const int stride = 1 + (shaded ? 1 : 0) + (textured ? 1 : 0);
    // A shaded textured triangle has stride 3, so its vertices are words 1, 4 and 7, its texcoords
    // 2, 5 and 8, and its colours 0, 3 and 6.
    const int vi[3] = {1, 1 + stride, 1 + 2 * stride};
    const uint32_t* w = cmd();
    // The page comes from the second vertex, the palette from the first. It is stored before the
    // rejections below, so a triangle that is not drawn still changes the current texture page.
    if (textured) gp0_store_texpage_attribute(w[vi[1] + 1]);
    int xs[3], ys[3];
    for (int i = 0; i < 3; ++i) {
        xs[i] = vertex_x(w[vi[i]]);
        ys[i] = vertex_y(w[vi[i]]);
    }
    if (extent_too_large(xs, ys, 3)) return;
    if (ws_anchor_addr == 0) ws_nw_hud_shift_vertices(xs);
    for (int i = 0; i < 3; ++i) {
        xs[i] += g_gpu.draw_offset_x;
        ys[i] += g_gpu.draw_offset_y;
    }
    if (draw_area_out_bbox(xs, ys)) return;
    // Only a flat textured triangle has one colour for all its texels; the shaded form passes a
    // colour with each vertex instead.
    if (textured && !shaded) set_modulation();
    set_semi_transparency();
    // Takes the buffer indices of the vertex words together with the final coordinates, so it has
    // to follow the shift and the draw offset.
    prepare_precise_triangle(vi[0], vi[1], vi[2], xs, ys);
    if (textured) prepare_texture_triangle(vi[0], vi[1], vi[2]);

    if (!textured && !shaded) {
        gr_draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], gpu_color15(w[0]));
    } else if (!textured) {
        // Stride is 2 here, which puts the vertices in words 1, 3 and 5 and their colours in the
        // word before each.
        gr_draw_gouraud_triangle(xs[0], ys[0], gpu_color15(w[0]), xs[1], ys[1], gpu_color15(w[2]), xs[2], ys[2],
                                 gpu_color15(w[4]));
    } else {
        const uint32_t ta = w[vi[0] + 1], tb = w[vi[1] + 1], tc = w[vi[2] + 1];
        if (!shaded) {
            gr_draw_textured_triangle(xs[0], ys[0], gpu_tex_u(ta), gpu_tex_v(ta), xs[1], ys[1], gpu_tex_u(tb),
                                      gpu_tex_v(tb), xs[2], ys[2], gpu_tex_u(tc), gpu_tex_v(tc), gpu_clut_x(ta),
                                      gpu_clut_y(ta), gp0_texpage_value());
        } else {
            // Vertex colours go in as 24-bit values, not reduced to 15 bits as for untextured
            // triangles, and bit 24 is passed as an argument since set_modulation was not called.
            gr_draw_shaded_textured_triangle(xs[0], ys[0], gpu_tex_u(ta), gpu_tex_v(ta), w[0] & 0xFFFFFF, xs[1], ys[1],
                                             gpu_tex_u(tb), gpu_tex_v(tb), w[3] & 0xFFFFFF, xs[2], ys[2], gpu_tex_u(tc),
                                             gpu_tex_v(tc), w[6] & 0xFFFFFF, gpu_clut_x(ta), gpu_clut_y(ta),
                                             gp0_texpage_value(), int(cmd_bit(24)));
        }
    }
}

/* Lines (40-47, 50-57) */

static void gp0_line(uint32_t opcode) {
    const bool shaded = opcode & 0x10;
    const uint32_t* w = cmd();
    // A shaded line has a second colour in word 2, which moves its second vertex to word 3.
    const uint32_t word_a = w[1], word_b = w[shaded ? 3 : 2];
    int xs[2] = {vertex_x(word_a), vertex_x(word_b)};
    int ys[2] = {vertex_y(word_a), vertex_y(word_b)};
    if (extent_too_large(xs, ys, 2)) return;
    if (ws_anchor_addr == 0) {
        const int min_x = xs[0] < xs[1] ? xs[0] : xs[1];
        // One shift, found from the line's left end and span, is applied to both ends, so slope
        // and length stay the same.
        const int shift = ws_nw_hud_shift(min_x, (xs[0] < xs[1] ? xs[1] : xs[0]) - min_x);
        xs[0] += shift;
        xs[1] += shift;
    }
    for (int i = 0; i < 2; ++i) {
        xs[i] += g_gpu.draw_offset_x;
        ys[i] += g_gpu.draw_offset_y;
    }
    const int min_x = xs[0] < xs[1] ? xs[0] : xs[1];
    const int min_y = ys[0] < ys[1] ? ys[0] : ys[1];
    const int max_x = xs[0] < xs[1] ? xs[1] : xs[0];
    const int max_y = ys[0] < ys[1] ? ys[1] : ys[0];
    // Both end points belong to the line, hence the + 1. Without it a vertical line lying on the
    // left edge of the drawing area would have width 0 and be rejected.
    if (!rect_visible(min_x, min_y, max_x - min_x + 1, max_y - min_y + 1)) return;
    set_semi_transparency();
    if (shaded)
        gr_draw_shaded_line(xs[0], ys[0], gpu_color15(w[0]), xs[1], ys[1], gpu_color15(w[2]));
    else
        gr_draw_line(xs[0], ys[0], xs[1], ys[1], gpu_color15(w[0]));
}

/* Rectangles (60-7F) */

int gp0_squash_about(int pivot, int x) {
    // Scales the distance from the pivot and rounds to nearest, halves away from zero, so both
    // sides of the pivot behave alike. At 3/4 about 160, x 170 gives (30 + 2) / 4 = 8 and lands on
    // 168, while 150 lands on 152. The 64-bit product avoids overflow.
    const int64_t d = int64_t(ws_xnum) * (x - pivot);
    const int64_t half = d < 0 ? -(ws_xden / 2) : ws_xden / 2;
    return pivot + int((d + half) / ws_xden);
}

// Rounds to nearest but never below 1, so a thin sprite does not vanish: at 3/4 a width of 5
// becomes 17 / 4 = 4, and at 1/4 a width of 1 stays 1.
int gp0_squash_width(int width) {
    const int w = int((int64_t(width) * ws_xnum + ws_xden / 2) / ws_xden);
    return w < 1 ? 1 : w;
}

// Variable-size textured rectangles in projection-squash mode keep their shape: they are squashed
// about their tag's anchor, their pre-pass anchor or a HUD pivot. Returns the drawn width.
static int squash_sprite(int* x, int y, int width, int height) {
    // Without a squash to apply, only the HUD shift and draw offset are added. A width of 0 is
    // returned as it is, and the caller then draws nothing.
    if (ws_xnum == ws_xden || gpu_ws_present_native_43() || width == 0) {
        *x += ws_nw_hud_shift(*x, width) + g_gpu.draw_offset_x;
        return width;
    }
    int nx = *x, drawn = width, anchor;
    // The anchors are tried in order: a tagged one first, then the automatic transform, which may
    // rewrite nx and drawn itself, and the HUD pivot only if that one declines and ws_hud_sprt is
    // set. If none applies, the sprite keeps its place and width.
    if (ws_tagged_anchor(&anchor)) {
        nx = gp0_squash_about(anchor, *x);
        drawn = gp0_squash_width(width);
    } else if (!ws_auto_ui_transform_rect(&nx, y, &drawn, height) && ws_hud_sprt) {
        nx = gp0_squash_about(ws_hud_pivot(*x, width), *x);
        drawn = gp0_squash_width(width);
    }
    *x = nx + ws_nw_hud_shift(nx, width) + g_gpu.draw_offset_x;
    return drawn;
}

static void gp0_textured_rect_draw(int x, int y, int drawn_w, int w, int h, uint32_t texcoord) {
    set_modulation();
    set_semi_transparency();
    const int u = gpu_tex_u(texcoord), v = gpu_tex_v(texcoord);
    // A squashed sprite still shows all its texels: u to u + w is spread over drawn_w pixels.
    // Equal widths take the unscaled call.
    if (drawn_w != w)
        gr_draw_textured_rect_scaled(x, y, drawn_w, h, u, v, u + w, v + h, gpu_clut_x(texcoord), gpu_clut_y(texcoord),
                                     gp0_texpage_value());
    else
        gr_draw_textured_rect(x, y, w, h, u, v, gpu_clut_x(texcoord), gpu_clut_y(texcoord), gp0_texpage_value());
}

static void gp0_flat_rect_variable(void) {
    const uint32_t size = cmd()[2];
    int x = vertex_x(cmd()[1]), y = vertex_y(cmd()[1]);
    // Oversized flat rectangles are clamped: a width field of 0x400 draws 1023 pixels. The
    // textured form masks instead, so the same field gives 0 there and nothing is drawn.
    int w = (size & 0xFC00) ? 1023 : int(size & 0x3FF);
    const int h = (size >> 16) > 511 ? 511 : int(size >> 16);
    // May change x and w, so the shift and the empty test have to use the values it leaves behind.
    ws_expand_fullscreen_rect(&x, y, &w, h);
    const int shift = ws_nw_hud_shift(x, w);
    if (w < 1 || h == 0) return;
    x += g_gpu.draw_offset_x + shift;
    y += g_gpu.draw_offset_y;
    if (!rect_visible(x, y, w, h)) return;
    set_semi_transparency();
    gr_draw_flat_rect(x, y, w, h, gpu_color15(cmd()[0]));
}

static void gp0_textured_rect_variable(void) {
    const uint32_t size = cmd()[3];
    int x = vertex_x(cmd()[1]), y = vertex_y(cmd()[1]);
    const int w = int(size & 0x3FF), h = int((size >> 16) & 0x1FF);
    // x comes back with the draw offset already added, so only y is offset below.
    const int drawn_w = squash_sprite(&x, y, w, h);
    y += g_gpu.draw_offset_y;
    if (drawn_w <= 0 || h == 0) return;
    if (!rect_visible(x, y, drawn_w, h)) return;
    gp0_textured_rect_draw(x, y, drawn_w, w, h, cmd()[2]);
}

// Flat 1x1, 8x8 and 16x16 rectangles; 16x16 ones are never culled.
static void gp0_flat_rect_fixed(int size) {
    int x = vertex_x(cmd()[1]), y = vertex_y(cmd()[1]);
    if (size != 16) x += ws_nw_hud_shift(x, size);
    x += g_gpu.draw_offset_x;
    y += g_gpu.draw_offset_y;
    if (size != 16 && !rect_visible(x, y, size, size)) return;
    set_semi_transparency();
    gr_draw_flat_rect(x, y, size, size, gpu_color15(cmd()[0]));
}

static void gp0_textured_rect_fixed(int size) {
    int x = vertex_x(cmd()[1]), y = vertex_y(cmd()[1]);
    if (size == 1) {
        ws_sprt_fixed_transform(&x, y, 1);
        // A single texel is drawn whatever the transform returns, with neither a HUD shift nor a
        // visibility test.
        gp0_textured_rect_draw(x + g_gpu.draw_offset_x, y + g_gpu.draw_offset_y, 1, 1, 1, cmd()[2]);
        return;
    }
    // A negative result drops the sprite, 0 keeps its native width and a positive one is the width
    // to draw.
    const int t = ws_sprt_fixed_transform(&x, y, size);
    if (t < 0) return;
    x += ws_nw_hud_shift(x, size) + g_gpu.draw_offset_x;
    y += g_gpu.draw_offset_y;
    const int drawn_w = t != 0 ? t : size;
    if (!rect_visible(x, y, drawn_w, size)) return;
    gp0_textured_rect_draw(x, y, drawn_w, size, size, cmd()[2]);
}

static void gp0_rectangle(uint32_t opcode) {
    // Opcode bits 3 and 4 select the size: 60-67 carry their own, while 68-6F are 1, 70-77 are 8
    // and 78-7F are 16 pixels square. The 0 entry stands for the variable form.
    static const int kSizes[4] = {0, 1, 8, 16};
    const int size = kSizes[(opcode >> 3) & 3];
    const bool textured = opcode & 0x04;
    if (size == 0)
        textured ? gp0_textured_rect_variable() : gp0_flat_rect_variable();
    else
        textured ? gp0_textured_rect_fixed(size) : gp0_flat_rect_fixed(size);
}

/* Fills, copies, transfers */

// Fills ignore the draw offset, area and mask and cover whole 16-pixel columns.
static void gp0_fill(void) {
    const uint32_t pos = cmd()[1], size = cmd()[2];
    // x is rounded down and the width up to a multiple of 16: x 0x13 becomes 0x10, width 1 becomes
    // 16 and 0x3FF becomes 1024. A width of 0 stays 0.
    const int x = int(pos & 0x3F0);
    const int y = rect_y(pos);
    const int w = int(((size & 0x3FF) + 15) & ~15u);
    const int h = int((size >> 16) & 0x1FF);
    const uint16_t colour = gpu_color15(cmd()[0]);
    gr_fill_rect(x, y, w, h, colour);
    // The wide surface is cleared too only when the fill starts at a known display start or at the
    // current local viewport target; fills elsewhere in VRAM leave it alone.
    if (ws_mode != 2 || gpu_ws_present_native_43()) return;
    bool framebuffer = false;
    for (int32_t i = 0; i < ws_fb_n; ++i) framebuffer |= ws_fb_base[i] == x;
    int target_x;
    if (!framebuffer && ws_local_viewport_draw_target(&target_x)) framebuffer = target_x == x;
    if (framebuffer) gr_wide_clear(x, y, h, colour);
}

// Size fields of 0 copy the full 1024 by 512 extent, through rect_w and rect_h.
static void gp0_copy(void) {
    const uint32_t* w = cmd();
    gr_copy_rect(rect_x(w[1]), rect_y(w[1]), rect_x(w[2]), rect_y(w[2]), rect_w(w[3]), rect_h(w[3]));
}

static void gp0_cpu_to_vram_setup(void) {
    GpuState& s = g_gpu;
    s.vram_write_x = uint16_t(rect_x(cmd()[1]));
    s.vram_write_y = uint16_t(rect_y(cmd()[1]));
    s.vram_write_w = uint16_t(rect_w(cmd()[2]));
    s.vram_write_h = uint16_t(rect_h(cmd()[2]));
    gpu_a0_history_begin(s.vram_write_x, s.vram_write_y, s.vram_write_w, s.vram_write_h);
    s.vram_write_col = 0;
    s.vram_write_row = 0;
    // Two pixels per word, rounded up: 3 x 3 pixels take 5 words.
    s.vram_write_remaining = (int32_t(s.vram_write_w) * s.vram_write_h + 1) / 2;
    // Every following GP0 word is now pixel data until the transfer ends. gpu_write_gp0 relies on
    // this being set during execution, after it has marked the port idle.
    s.gp0_state = GP0_CPU_TO_VRAM;
}

// The GP0 state stays idle, since the pixels leave through GPUREAD and further commands may arrive
// meanwhile. Another such command restarts the cursor.
static void gp0_vram_to_cpu_setup(void) {
    GpuState& s = g_gpu;
    s.vram_read_x = uint16_t(rect_x(cmd()[1]));
    s.vram_read_y = uint16_t(rect_y(cmd()[1]));
    s.vram_read_w = uint16_t(rect_w(cmd()[2]));
    s.vram_read_h = uint16_t(rect_h(cmd()[2]));
    gpu_c0_history_begin(s.vram_read_x, s.vram_read_y, s.vram_read_w, s.vram_read_h);
    s.vram_read_active = 1;
    s.vram_read_col = 0;
    s.vram_read_row = 0;
}

/* Drawing environment (E1-E6) */

static void gp0_environment(uint32_t opcode) {
    GpuState& s = g_gpu;
    const uint32_t word = cmd()[0];
    switch (opcode) {
        case 0xE1:
            // No renderer call is made here; the texture page and blend mode are handed over with
            // the draws that use them.
            s.texpage_x = int32_t(word & 15);
            s.texpage_y = int32_t((word >> 4) & 1);
            s.semi_transparency = int32_t((word >> 5) & 3);
            s.texpage_colors = int32_t((word >> 7) & 3);
            s.dither_enabled = int32_t((word >> 9) & 1);
            s.draw_to_display = int32_t((word >> 10) & 1);
            s.texture_disable = int32_t((word >> 11) & 1);
            break;
        case 0xE2:
            // The raw 20 bits are kept because GP1 query 2 returns them unchanged.
            s.texture_window_value = int32_t(word & 0xFFFFF);
            gr_set_texture_window(uint32_t(s.texture_window_value));
            break;
        case 0xE3:
        case 0xE4:
            // Each command carries one corner only, so the other comes from g_gpu and the renderer
            // is given all four edges again.
            if (opcode == 0xE3) {
                s.draw_area_left = int32_t(word & 0x3FF);
                s.draw_area_top = int32_t((word >> 10) & 0x3FF);
            } else {
                s.draw_area_right = int32_t(word & 0x3FF);
                s.draw_area_bottom = int32_t((word >> 10) & 0x3FF);
            }
            split_trace_note_draw_area();
            gr_set_draw_area(s.draw_area_left, s.draw_area_top, s.draw_area_right, s.draw_area_bottom);
            ws_nw_sync_target();
            break;
        case 0xE5:
            s.draw_offset_x = gpu_sext11(word & 0x7FF);
            // The y field starts at bit 11 here, not at bit 16 as in vertex words.
            s.draw_offset_y = gpu_sext11((word >> 11) & 0x7FF);
            gpu_vblank_note_draw_offset(s.draw_offset_y);
            gr_set_draw_offset(s.draw_offset_x, s.draw_offset_y);
            break;
        default:  // E6
            // Both flags are also read directly by CPU-to-VRAM writes, which store pixels without
            // a renderer draw call.
            s.set_mask_bit = int32_t(word & 1);
            s.check_mask_bit = int32_t((word >> 1) & 1);
            gr_set_mask_bits(s.set_mask_bit, s.check_mask_bit);
            break;
    }
}

/* Dispatch */

static void gp0_draw(uint32_t opcode) {
    if (opcode < 0x40) {
        // The mask drops the two lowest opcode bits, so 2C to 2F share one handler, which leaves
        // those bits to be read from the command word. 20, 24, 30 and 34 are the triangles.
        switch (opcode & 0x3C) {
            case 0x28: gp0_exec_mono_quad(); return;
            case 0x2C: gp0_exec_textured_quad(); return;
            case 0x38: gp0_exec_shaded_quad(); return;
            case 0x3C: gp0_exec_shaded_textured_quad(); return;
            default: gp0_triangle(opcode); return;
        }
    }
    if (opcode < 0x60)
        gp0_line(opcode);
    else
        gp0_rectangle(opcode);
}

void gp0_execute_command(void) {
    const uint32_t word = cmd()[0];
    const uint32_t opcode = word >> 24;
    gp0_count_opcode(opcode);
    // Depends on gp0_words_needed still holding this command's length, set when its first word
    // arrived.
    gp0_ring_record(cmd(), g_gpu.gp0_words_needed);
    ws_bg_phase_note(opcode);
    if (opcode >= 0x20 && opcode <= 0x7F) ws_census_note(opcode);
    if (opcode >= 0x20 && opcode <= 0x3F) ws_overhang_note(opcode);

    if (opcode <= 0x01) {
        ++gp0_nop_count;
    } else if (opcode == 0x02) {
        ++gp0_fill_count;
        gp0_fill();
    } else if (opcode >= 0x20 && opcode <= 0x7F) {
        ++gp0_draw_count;
        gp0_draw(opcode);
    } else if (opcode >= 0x80 && opcode <= 0xDF) {
        // Counts transfers in both directions as well as copies inside VRAM.
        ++gp0_copy_count;
        if (opcode < 0xA0)
            gp0_copy();
        else if (opcode < 0xC0)
            gp0_cpu_to_vram_setup();
        else
            gp0_vram_to_cpu_setup();
    } else if (opcode >= 0xE1 && opcode <= 0xE6) {
        ++gp0_env_count;
        gp0_environment(opcode);
    } else if (opcode == 0x1F) {
        // 1F is given a length of one word by gp0_command_word_count, so it gets this far before
        // halting, whereas F0 to FE halt at their first word.
        char message[96];
        std::snprintf(message, sizeof message, "GPU GP0 unimplemented command 0x%02X (word 0x%08X)", opcode, word);
        diag_fatal_halt(message);
    }
    // 03-1E, E0, E7-EF and FF are accepted and do nothing
}
