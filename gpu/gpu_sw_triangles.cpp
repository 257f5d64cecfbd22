// Software rasteriser: triangles. One integer edge walk fixes exactly which pixels a triangle
// covers (top-left rule: right column and bottom row excluded); attributes are interpolated in
// single precision with one division per row edge and per pixel, never stepped, because stepping
// changes the low bits of colours and texture coordinates.
//
// Each triangle is drawn into VRAM with its integer vertices, and into the shadow buffer and the
// wide surface at their scale, where precise (sub-pixel) vertices replace the integer ones when
// the GPU core supplied them. In the wide surface a backdrop primitive (as the widescreen model
// classifies it) is stretched over the whole width instead, unless it has precise vertices.
// Precise vertices and perspective weights last one triangle.
#include <algorithm>

#include "gpu/gpu_sw_raster.h"
#include "gpu/gpu_widescreen.h"

namespace {

// The wide surface stretches a backdrop primitive over its whole width, about the centre of the
// 4:3 part.
bool backdrop_stretched(void) {
    const SwState& s = g_sw;
    // The inner width must be positive because backdrop_stretch_x divides by it.
    return g_ws_bd_stretch_on && s.wide_w > 0 && s.wide_w - 2 * s.wide_off > 0 && psx_ws_prim_in_backdrop() != 0;
}

// Scales x about the centre of the inner part, by the configured percentage or, without one, by
// just enough to fill the surface. With base 0, width 426 and offset 53, the inner width is 320
// and the factor 1.33125: x = 0 becomes -53 and x = 320 becomes 373, which the target's shift of
// 53 moves to 0 and 426.
int32_t backdrop_stretch_x(int32_t x) {
    const SwState& s = g_sw;
    const int32_t inner = s.wide_w - 2 * s.wide_off;
    const float k = g_ws_bd_stretch_pct > 0 ? float(g_ws_bd_stretch_pct) / 100.0f : float(s.wide_w) / float(inner);
    const float cx = float(s.wide_cur_base) + 0.5f * float(inner);
    const float xs = (float(x) - cx) * k + cx;
    // The cast truncates towards zero, so the half is added away from zero to round both signs
    // alike.
    return int32_t(xs >= 0 ? xs + 0.5f : xs - 0.5f);
}

// Used as a template argument, so each kind gets its own copy of the span code with the kind tests
// settled at compile time.
enum TriKind { TRI_FLAT, TRI_GOURAUD, TRI_TEXTURED, TRI_SHADED_TEXTURED };

struct TriVertex {
    int32_t x, y;
    int32_t c[3];  // 5-bit channels
    float u, v;
    float q, uq, vq;  // perspective weight and u, v times it
};

// What stays constant over one triangle. The entry points fill in colour, texture and raw;
// draw_triangle sets perspective and filter.
struct TriSetup {
    uint16_t colour;  // flat
    SwTexture tex;
    bool raw;
    bool perspective;
    bool filter;
};

// Attributes at one end of a span.
struct SpanEnd {
    // span_end_at writes only the fields its kind needs, and q, uq and vq only with perspective;
    // the others stay uninitialised and must not be read.
    int32_t x;
    int32_t ci[3];  // Gouraud
    float cf[3];    // shaded textured
    float u, v, q, uq, vq;
};

// One pixel in the 32.32 fixed point of the edge walk.
const int64_t kOne = int64_t(1) << 32;

struct Edge {
    int64_t start;  // x * 2^32 plus the bias
    int64_t step;
    int32_t y0;
};

// Requires e below s, since dy is the divisor. The step is rounded away from zero: dx = 1, dy = 3
// gives 1431655766. The start bias is 2048 short of a whole pixel, so the shift in edge_x acts as
// a ceiling: x = 10 yields 10 on its own row and 11 one row later. Those 2048 units also absorb
// the step's rounding, less than one unit per row, so over up to 2048 rows an exact integer x is
// not pushed to the next column.
Edge edge_make(const TriVertex& s, const TriVertex& e) {
    const int64_t dy = e.y - s.y, dx = e.x - s.x;
    int64_t step = 0;
    if (dx > 0) step = (dx * kOne + (dy - 1)) / dy;
    if (dx < 0) step = (dx * kOne - (dy - 1)) / dy;
    return Edge{int64_t(s.x) * kOne + 0xFFFFF800LL, step, s.y};
}

// Computed from the edge's first row instead of accumulated, so rows skipped by clipping make no
// difference.
int32_t edge_x(const Edge& e, int32_t row) { return int32_t((e.start + e.step * (row - e.y0)) >> 32); }

template <int Kind>
void span_end_at(SpanEnd* out, const TriVertex& a, const TriVertex& b, float f, bool perspective) {
    // Only the difference is truncated, towards zero, so direction matters: halfway from 0 to 31
    // is 15, but from 31 to 0 it is 16. The ends are whole numbers before draw_span interpolates
    // between them.
    if (Kind == TRI_GOURAUD)
        for (int k = 0; k < 3; ++k) out->ci[k] = a.c[k] + int32_t(float(b.c[k] - a.c[k]) * f);
    if (Kind == TRI_SHADED_TEXTURED)
        for (int k = 0; k < 3; ++k) out->cf[k] = float(a.c[k]) + float(b.c[k] - a.c[k]) * f;
    if (Kind == TRI_TEXTURED || Kind == TRI_SHADED_TEXTURED) {
        out->u = (b.u - a.u) * f + a.u;
        out->v = (b.v - a.v) * f + a.v;
        // These three vary linearly across the screen when u and v themselves do not; draw_span
        // recovers u and v by dividing by q.
        if (perspective) {
            out->q = (b.q - a.q) * f + a.q;
            out->uq = (b.uq - a.uq) * f + a.uq;
            out->vq = (b.vq - a.vq) * f + a.vq;
        }
    }
}

int32_t clamp31(int32_t c) { return c < 0 ? 0 : c > 31 ? 31 : c; }

// A texture coordinate as an integer; values no triangle can reach become 0 instead of overflowing.
int32_t tex_int(float f) { return f > -1.0e9f && f < 1.0e9f ? int32_t(f) : 0; }

template <int Kind>
void draw_span(const SwRasterTarget& t, int32_t row, const SpanEnd& l, const SpanEnd& r, const TriSetup& ts) {
    // The right end is exclusive while clip_x2 is inclusive, hence the + 1. An empty or inverted
    // span returns here, before any division by its width.
    const int32_t first = std::max({l.x, t.clip_x1, 0});
    const int32_t end = std::min(r.x, t.clip_x2 + 1);
    if (first >= end) return;
    if (Kind == TRI_FLAT) {
        const bool blend = g_sw.semi_trans_enabled != 0;
        for (int32_t j = first; j < end; ++j) sw_write(t, j, row, ts.colour, blend);
        return;
    }
    const int32_t width = r.x - l.x == 0 && Kind != TRI_GOURAUD ? 1 : r.x - l.x;
    const float fw = float(width);
    if (Kind == TRI_GOURAUD) {
        const bool blend = g_sw.semi_trans_enabled != 0;
        for (int32_t j = first; j < end; ++j) {
            // Measured from the unclipped left end, so a clip edge cuts the span without shifting
            // its colours.
            const float f = float(j - l.x) / fw;
            int32_t c[3];
            for (int k = 0; k < 3; ++k) c[k] = clamp31(l.ci[k] + int32_t(float(r.ci[k] - l.ci[k]) * f));
            sw_write(t, j, row, uint16_t(c[0] | c[1] << 5 | c[2] << 10), blend);
        }
        return;
    }
    // Depends only on the target's scale, and is added only to filtered coordinates.
    const float offset = sw_bilinear_offset(t.scale);
    for (int32_t j = first; j < end; ++j) {
        const float f = float(j - l.x) / fw;
        float u = (r.u - l.u) * f + l.u;
        float v = (r.v - l.v) * f + l.v;
        if (ts.perspective) {
            const float q = (r.q - l.q) * f + l.q;
            // Where q is too small to divide by, the linearly interpolated u and v from above
            // remain in use.
            if (q > 1e-12f) {
                u = ((r.uq - l.uq) * f + l.uq) / q;
                v = ((r.vq - l.vq) * f + l.vq) / q;
            }
        }
        // The unfiltered path drops the fraction and wraps within 256 texels, so 256 reads column
        // 0 and -1 reads column 255.
        const uint16_t texel = ts.filter ? sw_texel_bilinear(ts.tex, u + offset, v + offset)
                                         : sw_texel(ts.tex, tex_int(u) & 255, tex_int(v) & 255);
        if (Kind == TRI_TEXTURED) {
            sw_write_texel(t, j, row, texel, ts.raw, g_sw.mod_r, g_sw.mod_g, g_sw.mod_b);
        } else {
            int32_t c[3];
            // Unlike the Gouraud path, the ends are still fractional here and the value is cut to
            // an integer once, per pixel.
            for (int k = 0; k < 3; ++k) c[k] = clamp31(int32_t((r.cf[k] - l.cf[k]) * f + l.cf[k]));
            sw_write_texel(t, j, row, texel, ts.raw, c[0], c[1], c[2]);
        }
    }
}

template <int Kind>
void draw_in_target(const SwRasterTarget& t, const TriVertex (&in)[3], const TriSetup& ts) {
    // Sorted in a copy, because draw_triangle pairs vertices with precise positions and weights by
    // their original index.
    TriVertex v[3] = {in[0], in[1], in[2]};
    // Stable, so vertices on the same row keep the caller's order and the choice of edges is well
    // defined.
    std::stable_sort(v, v + 3, [](const TriVertex& a, const TriVertex& b) { return a.y < b.y; });
    const TriVertex &top = v[0], &mid = v[1], &bot = v[2];
    if (bot.y <= top.y) return;
    const Edge long_edge = edge_make(top, bot);
    // A flat top or bottom would make edge_make divide by zero. The empty edge is never evaluated,
    // because no row then falls in that half.
    const Edge upper = mid.y > top.y ? edge_make(top, mid) : Edge{};
    const Edge lower = bot.y > mid.y ? edge_make(mid, bot) : Edge{};
    const int32_t y_first = std::max({top.y, t.clip_y1, 0});
    // The bottom vertex's row is excluded, whereas clip_y2 is still drawn.
    const int32_t y_end = std::min(bot.y, t.clip_y2 + 1);
    for (int32_t i = y_first; i < y_end; ++i) {
        SpanEnd long_end, short_end;
        long_end.x = edge_x(long_edge, i);
        span_end_at<Kind>(&long_end, top, bot, float(i - top.y) / float(bot.y - top.y), ts.perspective);
        // The long edge spans every row; the other side changes from the upper to the lower edge
        // at the middle vertex, whose row already belongs to the lower one.
        if (i < mid.y) {
            short_end.x = edge_x(upper, i);
            span_end_at<Kind>(&short_end, top, mid, float(i - top.y) / float(mid.y - top.y), ts.perspective);
        } else {
            short_end.x = edge_x(lower, i);
            span_end_at<Kind>(&short_end, mid, bot, float(i - mid.y) / float(bot.y - mid.y), ts.perspective);
        }
        // Comparing the ends on each row finds left and right without knowing the winding.
        if (short_end.x < long_end.x)
            draw_span<Kind>(t, i, short_end, long_end, ts);
        else
            draw_span<Kind>(t, i, long_end, short_end, ts);
    }
}

// Bilinear limits of a triangle on one axis from its three coordinates: which end is exclusive
// follows the direction the coordinate grows across the screen.
void triangle_uv_limit(int axis, const TriVertex (&v)[3], const int32_t (&a)[3]) {
    const int64_t xp = v[0].x, yp = v[0].y, xq = v[1].x, yq = v[1].y, xr = v[2].x, yr = v[2].y;
    // nx and ny are the coordinate's gradients along x and y, each multiplied by twice the signed
    // area. For (0,0), (64,0), (0,64) with coordinates 0, 64, 0, nx is 4096 and ny is 0.
    const int64_t nx = a[0] * (yq - yr) + a[1] * (yr - yp) + a[2] * (yp - yq);
    const int64_t ny = a[0] * (xr - xq) + a[1] * (xp - xr) + a[2] * (xq - xp);
    // A direction exists only if the coordinate changes along a single screen axis; when it
    // changes along both, 0 keeps both limits inclusive.
    int64_t g = nx == 0 ? ny : ny == 0 ? nx : 0;
    // A negative area means the opposite winding, which flipped the sign of the gradient. In the
    // example above the area term is positive, so g stays 4096 and the limits become 0..63.
    if ((xq - xp) * (yr - yp) - (xr - xp) * (yq - yp) < 0) g = -g;
    sw_set_uv_limit(axis, std::min({a[0], a[1], a[2]}), std::max({a[0], a[1], a[2]}), g);
}

template <int Kind>
void draw_triangle(TriVertex (&v)[3], TriSetup& ts) {
    SwState& s = g_sw;
    const bool textured = Kind == TRI_TEXTURED || Kind == TRI_SHADED_TEXTURED;
    bool degenerate = false;
    if (textured) {
        // Zero area by cross product, tested on the integer vertices. A textured triangle that
        // collapses at 1x is therefore skipped in the scaled targets too, even if its precise
        // vertices would span some area.
        degenerate = int64_t(v[2].y - v[0].y) * (v[1].x - v[0].x) == int64_t(v[2].x - v[0].x) * (v[1].y - v[0].y);
        ts.filter = s.texture_filter != 0;
        ts.perspective = s.perspective_valid != 0;
        // The limits go into the shared state that sw_texel_bilinear reads, so they must be in
        // place before the target loop. They come from the 1x vertices and serve all targets.
        if (!degenerate && ts.filter) {
            int32_t us[3], vs[3];
            for (int k = 0; k < 3; ++k) {
                us[k] = int32_t(v[k].u);
                vs[k] = int32_t(v[k].v);
            }
            triangle_uv_limit(0, v, us);
            triangle_uv_limit(1, v, vs);
        }
        // Filled even when no valid weights were supplied; ts.perspective decides whether they are
        // used.
        for (int k = 0; k < 3; ++k) {
            v[k].q = s.perspective_q[k];
            v[k].uq = v[k].u * v[k].q;
            v[k].vq = v[k].v * v[k].q;
        }
    }
    if (!degenerate) {
        SwRasterTarget targets[SW_TARGET_CAP];
        const int n = sw_targets(targets);
        for (int i = 0; i < n; ++i) {
            const SwRasterTarget& t = targets[i];
            TriVertex mapped[3] = {v[0], v[1], v[2]};
            // VRAM keeps the integer vertices, so its pixels do not depend on scale or precise
            // positions.
            if (i > 0) {
                const bool stretch = !s.precise_valid && t.buffer == s.wide_cur && backdrop_stretched();
                for (int k = 0; k < 3; ++k) {
                    if (s.precise_valid) {
                        // The precise position is converted to target pixels first, so the shift,
                        // in unscaled pixels, has to be multiplied by the scale separately.
                        mapped[k].x = sw_fixed_to_target(s.precise_x16[k], t.scale) + t.scale * t.x_shift;
                        mapped[k].y = sw_fixed_to_target(s.precise_y16[k], t.scale);
                    } else {
                        mapped[k].x = t.scale * ((stretch ? backdrop_stretch_x(v[k].x) : v[k].x) + t.x_shift);
                        mapped[k].y = t.scale * v[k].y;
                    }
                }
            }
            draw_in_target<Kind>(t, mapped, ts);
        }
    }
    // Cleared for every kind, and also when nothing was drawn; otherwise the next triangle would
    // take this one's positions or weights.
    s.precise_valid = 0;
    s.perspective_valid = 0;
}

TriVertex vertex_at(int x, int y) {
    TriVertex v{};
    v.x = x;
    v.y = y;
    return v;
}

// Bit 15 is dropped; only the three 5-bit channels are interpolated.
void set_colour15(TriVertex* v, uint16_t c) {
    v->c[0] = c & 31;
    v->c[1] = (c >> 5) & 31;
    v->c[2] = (c >> 10) & 31;
}

// Takes the top five bits of each byte, red lowest: 0x80 becomes 16.
void set_colour24(TriVertex* v, uint32_t c) {
    v->c[0] = int32_t((c >> 3) & 31);
    v->c[1] = int32_t((c >> 11) & 31);
    v->c[2] = int32_t((c >> 19) & 31);
}

void set_texcoord(TriVertex* v, int u, int tv) {
    v->u = float(u);
    v->v = float(tv);
}

}  // namespace

// The points must come in the same vertex order as the following draw call, since they are matched
// by index.
void sw_set_precise_triangle(int valid, int xa, int ya, int xb, int yb, int xc, int yc) {
    SwState& s = g_sw;
    s.precise_valid = valid != 0;
    s.precise_x16[0] = xa;
    s.precise_y16[0] = ya;
    s.precise_x16[1] = xb;
    s.precise_y16[1] = yb;
    s.precise_x16[2] = xc;
    s.precise_y16[2] = yc;
}

void sw_set_perspective_triangle(int on, float wa, float wb, float wc) {
    SwState& s = g_sw;
    s.perspective_q[0] = wa;
    s.perspective_q[1] = wb;
    s.perspective_q[2] = wc;
    // One weight that is zero, negative or NaN rejects the set, and the triangle is textured
    // without perspective.
    s.perspective_valid = on != 0 && wa > 0 && wb > 0 && wc > 0;
    // Counts when weights are accepted, not when a triangle is drawn with them.
    if (s.perspective_valid) ++s.perspective_triangles;
}

int32_t sw_perspective_triangle_count(void) { return g_sw.perspective_triangles; }

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    TriVertex v[3] = {vertex_at(x0, y0), vertex_at(x1, y1), vertex_at(x2, y2)};
    TriSetup ts{};
    ts.colour = colour;
    draw_triangle<TRI_FLAT>(v, ts);
}

void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    TriVertex v[3] = {vertex_at(x0, y0), vertex_at(x1, y1), vertex_at(x2, y2)};
    set_colour15(&v[0], c0);
    set_colour15(&v[1], c1);
    set_colour15(&v[2], c2);
    TriSetup ts{};
    draw_triangle<TRI_GOURAUD>(v, ts);
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    TriVertex v[3] = {vertex_at(x0, y0), vertex_at(x1, y1), vertex_at(x2, y2)};
    set_texcoord(&v[0], u0, v0);
    set_texcoord(&v[1], u1, v1);
    set_texcoord(&v[2], u2, v2);
    TriSetup ts{};
    // Captures the texture window as it is now, so the window must be set before this call.
    ts.tex = sw_texture(clut_x, clut_y, page);
    // This kind takes raw from the modulation state; the shaded version uses its own argument
    // instead.
    ts.raw = g_sw.raw_texture != 0;
    draw_triangle<TRI_TEXTURED>(v, ts);
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t page, int raw) {
    TriVertex v[3] = {vertex_at(x0, y0), vertex_at(x1, y1), vertex_at(x2, y2)};
    set_texcoord(&v[0], u0, v0);
    set_texcoord(&v[1], u1, v1);
    set_texcoord(&v[2], u2, v2);
    set_colour24(&v[0], c0);
    set_colour24(&v[1], c1);
    set_colour24(&v[2], c2);
    TriSetup ts{};
    ts.tex = sw_texture(clut_x, clut_y, page);
    // Modulation comes from the vertex colours, so neither raw_texture nor the stored modulation
    // colour is used here.
    ts.raw = raw != 0;
    draw_triangle<TRI_SHADED_TEXTURED>(v, ts);
}
