// Quadrilaterals and triangle precision. The four quad commands share one decoding: vertices A,
// B, C, D in command order, two triangles that pass or fail the size rule on their own, the
// widescreen moves, the HUD shift and the draw offset, and one cull of the whole quad. Then each
// kind draws: mono quads may be a full-screen or semi-transparent rectangle, textured quads an
// axis-aligned sprite (mirrored when their texture runs backwards), the rest two triangles.
//
// Widescreen moves quads before the draw offset: the tag-anchor squash, the automatic UI squash of
// the ordering-table pre-pass, the native-wide backdrop stretch and the HUD shift. Before each
// triangle the renderer learns the precise sub-pixel vertices the PGXP shadow (or the GTE's
// geometry-correction cache) holds for its vertex words, and perspective weights from the
// vertices' depths.
#include "gpu/gpu_quads.h"

#include "gpu/gpu_render.h"
#include "gpu/gpu_ring.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/gte.h"
#include "gpu/pgxp.h"

static int32_t s_texture_correction_enabled;

namespace {

enum : uint32_t { BIT_RAW = 24, BIT_SEMI = 25 };
enum : int { QUAD_VERTICES = 4 };

struct Quad {
    int vi[QUAD_VERTICES];  // command-buffer index of each vertex word
    int x[QUAD_VERTICES], y[QUAD_VERTICES];
    bool first_ok, second_ok;  // triangles A, B, C and C, B, D pass the size rule
};

const uint32_t* cmd(void) { return g_gpu.gp0_cmd_buf; }
uint32_t cmd_bit(uint32_t bit) { return (cmd()[0] >> bit) & 1; }

bool triangle_fits(const Quad& q, int a, int b, int c) {
    const int xs[3] = {q.x[a], q.x[b], q.x[c]}, ys[3] = {q.y[a], q.y[b], q.y[c]};
    int min_x, max_x, min_y, max_y;
    gpu_bounds(xs, ys, 3, &min_x, &max_x, &min_y, &max_y);
    return max_x - min_x <= 1023 && max_y - min_y <= 511;
}

// Decodes the four vertices (stride words apart from word 1) and applies the size rule; false
// when neither triangle may be drawn.
bool quad_decode(Quad* q, int stride) {
    for (int i = 0; i < QUAD_VERTICES; ++i) {
        q->vi[i] = 1 + i * stride;
        const uint32_t w = cmd()[q->vi[i]];
        q->x[i] = gpu_sext11(w & 0x7FF);
        q->y[i] = gpu_sext11((w >> 16) & 0x7FF);
    }
    q->first_ok = triangle_fits(*q, 0, 1, 2);
    q->second_ok = triangle_fits(*q, 2, 1, 3);
    return q->first_ok || q->second_ok;
}

void quad_bounds(const Quad& q, int* min_x, int* max_x, int* min_y, int* max_y) {
    gpu_bounds(q.x, q.y, QUAD_VERTICES, min_x, max_x, min_y, max_y);
}

// HUD shift, draw offset and the cull against the (possibly widened) drawing area: false when the
// quad is dropped.
bool quad_place(Quad* q) {
    int min_x, max_x, min_y, max_y;
    if (ws_anchor_addr == 0) {
        quad_bounds(*q, &min_x, &max_x, &min_y, &max_y);
        const int shift = ws_nw_hud_shift(min_x, max_x - min_x);
        for (int& x : q->x) x += shift;
    }
    for (int i = 0; i < QUAD_VERTICES; ++i) {
        q->x[i] += g_gpu.draw_offset_x;
        q->y[i] += g_gpu.draw_offset_y;
    }
    quad_bounds(*q, &min_x, &max_x, &min_y, &max_y);
    int left, right;
    draw_area_host_x_bounds(&left, &right);
    return !(max_x < left || min_x > right || max_y < g_gpu.draw_area_top || min_y > g_gpu.draw_area_bottom);
}

// The displayed width, as the widescreen model measures the screen (320 when unknown).
int display_width(void) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.width != 0 ? info.width : 320;
}

int display_height(void) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.height != 0 ? info.height : 240;
}

void set_semi_transparency(void) { gr_set_semi_transparency(int(cmd_bit(BIT_SEMI)), g_gpu.semi_transparency); }

// The vertices of one of the two triangles: 0 is A, B, C and 1 is C, B, D.
const int kTriangle[2][3] = {{0, 1, 2}, {2, 1, 3}};

bool triangle_drawn(const Quad& q, int t) { return t == 0 ? q.first_ok : q.second_ok; }

void prepare_triangle(const Quad& q, int t, bool textured) {
    const int* v = kTriangle[t];
    const int xs[3] = {q.x[v[0]], q.x[v[1]], q.x[v[2]]}, ys[3] = {q.y[v[0]], q.y[v[1]], q.y[v[2]]};
    prepare_precise_triangle(q.vi[v[0]], q.vi[v[1]], q.vi[v[2]], xs, ys);
    if (textured) prepare_texture_triangle(q.vi[v[0]], q.vi[v[1]], q.vi[v[2]]);
}

// A mono quad that covers the whole display from its top-left corner is one rectangle.
bool mono_fullscreen(const Quad& q) {
    return q.y[0] == q.y[1] && q.x[0] == q.x[2] && q.x[1] == q.x[3] && q.y[2] == q.y[3] && q.x[0] < q.x[1] &&
           q.x[0] <= 0 && q.y[0] < q.y[2] && q.y[0] <= 0 && q.x[1] >= display_width() && q.y[2] >= display_height();
}

}  // namespace

void gp0_exec_mono_quad(void) {
    Quad q;
    if (!quad_decode(&q, 1)) return;
    const uint16_t colour = gpu_color15(cmd()[0]);
    if (mono_fullscreen(q)) {
        int x = q.x[0], width = q.x[1] - q.x[0];
        const int height = q.y[2] - q.y[0];
        ws_expand_fullscreen_rect(&x, q.y[0], &width, height);
        set_semi_transparency();
        gr_draw_flat_rect(x + g_gpu.draw_offset_x, q.y[0] + g_gpu.draw_offset_y, width, height, colour);
        return;
    }
    ws_nw_backdrop_stretch_quad(q.x, q.y);
    if (!quad_place(&q)) return;
    set_semi_transparency();
    if (cmd_bit(BIT_SEMI) && ws_axis_aligned_quad(q.x, q.y)) {
        int min_x, max_x, min_y, max_y;
        quad_bounds(q, &min_x, &max_x, &min_y, &max_y);
        gr_draw_flat_rect(min_x, min_y, max_x - min_x, max_y - min_y, colour);
        return;
    }
    for (int t = 0; t < 2; ++t) {
        if (!triangle_drawn(q, t)) continue;
        const int* v = kTriangle[t];
        prepare_triangle(q, t, false);
        gr_draw_flat_triangle(q.x[v[0]], q.y[v[0]], q.x[v[1]], q.y[v[1]], q.x[v[2]], q.y[v[2]], colour);
    }
}

void gp0_exec_textured_quad(void) {
    const uint32_t* w = cmd();
    gp0_store_texpage_attribute(w[4]);
    Quad q;
    if (!quad_decode(&q, 2)) return;
    int anchor;
    if (ws_tagged_anchor(&anchor))
        for (int& x : q.x) x = gp0_squash_about(anchor, x);
    ws_auto_ui_transform_quad(q.x, q.y);
    ws_nw_backdrop_stretch_quad(q.x, q.y);
    if (!quad_place(&q)) return;
    gr_set_color_modulation(int(w[0] & 0xFF), int((w[0] >> 8) & 0xFF), int((w[0] >> 16) & 0xFF), int(cmd_bit(BIT_RAW)));
    set_semi_transparency();
    int u[QUAD_VERTICES], v[QUAD_VERTICES];
    for (int i = 0; i < QUAD_VERTICES; ++i) {
        u[i] = gpu_tex_u(w[q.vi[i] + 1]);
        v[i] = gpu_tex_v(w[q.vi[i] + 1]);
    }
    const uint32_t clut = w[2], page = gp0_texpage_value();
    const bool sprite = q.y[0] == q.y[1] && q.y[2] == q.y[3] && q.x[0] == q.x[2] && q.x[1] == q.x[3] && u[0] == u[2] &&
                        u[1] == u[3] && v[0] == v[1] && v[2] == v[3];
    const int width = q.x[1] > q.x[0] ? q.x[1] - q.x[0] : q.x[0] - q.x[1];
    const int height = q.y[2] > q.y[0] ? q.y[2] - q.y[0] : q.y[0] - q.y[2];
    if (sprite && width > 0 && height > 0) {
        const int x = q.x[0] < q.x[1] ? q.x[0] : q.x[1], y = q.y[0] < q.y[2] ? q.y[0] : q.y[2];
        const int u_left = q.x[0] < q.x[1] ? u[0] : u[1], u_right = q.x[0] < q.x[1] ? u[1] : u[0];
        const int v_top = q.y[0] < q.y[2] ? v[0] : v[2], v_bottom = q.y[0] < q.y[2] ? v[2] : v[0];
        if (u_right - u_left == width && v_bottom - v_top == height)
            gr_draw_textured_rect(x, y, width, height, u_left, v_top, gpu_clut_x(clut), gpu_clut_y(clut), page);
        else
            gr_draw_textured_rect_scaled(x, y, width, height, u_left, v_top, u_right, v_bottom, gpu_clut_x(clut),
                                         gpu_clut_y(clut), page);
        return;
    }
    for (int t = 0; t < 2; ++t) {
        if (!triangle_drawn(q, t)) continue;
        const int* k = kTriangle[t];
        prepare_triangle(q, t, true);
        gr_draw_textured_triangle(q.x[k[0]], q.y[k[0]], u[k[0]], v[k[0]], q.x[k[1]], q.y[k[1]], u[k[1]], v[k[1]],
                                  q.x[k[2]], q.y[k[2]], u[k[2]], v[k[2]], gpu_clut_x(clut), gpu_clut_y(clut), page);
    }
}

void gp0_exec_shaded_quad(void) {
    const uint32_t* w = cmd();
    Quad q;
    if (!quad_decode(&q, 2)) return;
    ws_nw_backdrop_stretch_quad(q.x, q.y);
    if (!quad_place(&q)) return;
    if (gpu_shaded_quad_capture_armed()) {
        uint32_t colours[QUAD_VERTICES];
        for (int i = 0; i < QUAD_VERTICES; ++i) colours[i] = w[q.vi[i] - 1] & 0xFFFFFF;
        gpu_shaded_quad_capture_note(q.x, q.y, colours);
    }
    set_semi_transparency();
    for (int t = 0; t < 2; ++t) {
        if (!triangle_drawn(q, t)) continue;
        const int* k = kTriangle[t];
        prepare_triangle(q, t, false);
        gr_draw_gouraud_triangle(q.x[k[0]], q.y[k[0]], gpu_color15(w[q.vi[k[0]] - 1]), q.x[k[1]], q.y[k[1]],
                                 gpu_color15(w[q.vi[k[1]] - 1]), q.x[k[2]], q.y[k[2]], gpu_color15(w[q.vi[k[2]] - 1]));
    }
}

void gp0_exec_shaded_textured_quad(void) {
    const uint32_t* w = cmd();
    gp0_store_texpage_attribute(w[5]);
    Quad q;
    if (!quad_decode(&q, 3)) return;
    ws_auto_ui_transform_quad(q.x, q.y);
    if (!quad_place(&q)) return;
    set_semi_transparency();
    const uint32_t clut = w[2], page = gp0_texpage_value();
    for (int t = 0; t < 2; ++t) {
        if (!triangle_drawn(q, t)) continue;
        const int* k = kTriangle[t];
        prepare_triangle(q, t, true);
        uint32_t tex[3], colour[3];
        for (int i = 0; i < 3; ++i) {
            tex[i] = w[q.vi[k[i]] + 1];
            colour[i] = w[q.vi[k[i]] - 1] & 0xFFFFFF;
        }
        gr_draw_shaded_textured_triangle(q.x[k[0]], q.y[k[0]], gpu_tex_u(tex[0]), gpu_tex_v(tex[0]), colour[0],
                                         q.x[k[1]], q.y[k[1]], gpu_tex_u(tex[1]), gpu_tex_v(tex[1]), colour[1],
                                         q.x[k[2]], q.y[k[2]], gpu_tex_u(tex[2]), gpu_tex_v(tex[2]), colour[2],
                                         gpu_clut_x(clut), gpu_clut_y(clut), page, int(cmd_bit(BIT_RAW)));
    }
}

/* Precision set-up */

namespace {

// The guest address a vertex word was read from, or unknown.
uint32_t vertex_source_address(int index) {
    const uint32_t base = g_gpu.gp0_cmd_source_addr;
    return base == GP0_SOURCE_UNKNOWN ? PGXP_ADDRESS_UNKNOWN : base + 4u * uint32_t(index);
}

}  // namespace

// A triangle never inherits the previous one's data. A vertex's precise position keeps every whole
// pixel the GPU added since decoding (draw offset, HUD shift, widescreen moves).
void prepare_precise_triangle(int ia, int ib, int ic, const int xs[3], const int ys[3]) {
    gr_set_perspective_triangle(0, 0, 0, 0);
    if (!gte_geometry_correction_enabled()) {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    const int index[3] = {ia, ib, ic};
    int32_t px[3], py[3];
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        const uint32_t word = cmd()[index[i]];
        const int32_t raw_x = gpu_sext11(word & 0x7FF), raw_y = gpu_sext11((word >> 16) & 0x7FF);
        int32_t x, y;
        uint32_t z;
        any |= pgxp_get_precise_vertex(vertex_source_address(index[i]), word, raw_x, raw_y, &x, &y, &z) !=
               PGXP_VERTEX_INTEGER;
        px[i] = int32_t(uint32_t(xs[i] - raw_x) << 16) + x;
        py[i] = int32_t(uint32_t(ys[i] - raw_y) << 16) + y;
    }
    if (any)
        gr_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
    else
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
}

// Perspective weights proportional to each vertex's inverse depth, the largest 1; a vertex without
// a depth leaves the whole triangle affine.
void prepare_texture_triangle(int ia, int ib, int ic) {
    gr_set_perspective_triangle(0, 0, 0, 0);
    if (!s_texture_correction_enabled || g_gpu.gp0_cmd_source_addr == GP0_SOURCE_UNKNOWN) return;
    const int index[3] = {ia, ib, ic};
    float w[3], largest = 0;
    for (int i = 0; i < 3; ++i) {
        uint32_t z = 0;
        const uint32_t address = vertex_source_address(index[i]) & 0x1FFFFC;
        if (!gte_precision_load_word(address, cmd()[index[i]], nullptr, nullptr, &z) || z == 0) return;
        w[i] = 1.0f / float(z);
        largest = w[i] > largest ? w[i] : largest;
    }
    if (largest <= 0) return;
    gr_set_perspective_triangle(1, w[0] / largest, w[1] / largest, w[2] / largest);
}

// PGXP runs while either correction needs it.
void gpu_texture_correction_set(int on) {
    s_texture_correction_enabled = on != 0;
    pgxp_set_enabled(s_texture_correction_enabled || gte_geometry_correction_enabled());
}
int gpu_texture_correction_enabled(void) { return s_texture_correction_enabled; }
uint32_t gpu_texture_correction_hits(void) { return uint32_t(sw_perspective_triangle_count()); }
