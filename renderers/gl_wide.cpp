// OpenGL renderer: native-wide surfaces. Each display buffer (framebuffer base x) can own a wide
// surface, wider than the PS1's display by a margin on each side; while one is current, every
// flushed batch and line is drawn a second time into it. With the fast switch on, primitives that
// lie wholly inside the native centre skip the second draw, and the centre is copied from the
// scaled target before the surface is read out or presented.
#include <cstdlib>
#include <vector>

#include "gpu/gpu_widescreen.h"
#include "gpu/ws_config.h"
#include "renderers/gl_internal.h"
#include "renderers/gpu_gl_renderer.h"

using namespace glfn;

namespace {

// Width of the native picture inside a surface, in VRAM pixels: a 428 wide surface with offset 54
// gives 320. It is zero or negative when the margins fill the surface, so callers test it before
// use.
int centre_width(void) { return g_gl.wide_w - 2 * g_gl.wide_off; }

void bind_surface_rows(int slot) {
    const GlState& g = g_gl;
    const int s = g.scale;
    glBindFramebuffer(GL_FRAMEBUFFER, g.wide[slot].fbo);
    glViewport(0, 0, g.wide_w * s, HW_VRAM_H * s);
}

}  // namespace

// Also drops the current target, so no second draws follow until glb_wide_set_target picks a
// surface again.
void gl_wide_free_all(void) {
    GlState& g = g_gl;
    for (int i = 0; i < HW_WIDE_SLOTS; ++i) {
        if (g.wide[i].fbo || g.wide[i].tex) gl_target_delete(&g.wide[i]);
        g.wide_base[i] = -1;
    }
    g.wide_cur = -1;
}

// Finds the surface of a base or creates it on first use. Nothing is evicted: with every slot
// taken the result is -1, and callers go on without a surface.
int gl_wide_slot_for(int base) {
    GlState& g = g_gl;
    if (g.wide_w <= 0 || !g.raster_ok) return -1;
    const int found = hw_wide_slot_find(g.wide_base, base);
    if (found >= 0 && g.wide[found].fbo) return found;
    const int slot = hw_wide_slot_free(g.wide_base);
    if (slot < 0) return -1;
    if (!gl_target_create(&g.wide[slot], g.wide_w * g.scale, HW_VRAM_H * g.scale)) return -1;
    // The base is recorded only once creation succeeded, so a failed attempt leaves the slot free.
    g.wide_base[slot] = base;
    return slot;
}

// Copies colour only, over the full VRAM height; the surface's stencil keeps its values.
// Framebuffer 0 is bound afterwards, so a caller that goes on drawing must bind its target again.
void gl_wide_blit_center(int slot, int base) {
    GlState& g = g_gl;
    const int cw = centre_width(), s = g.scale;
    if (!g.wide_fast || g.wide_w < 1 || cw <= 0 || slot < 0) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g.vram.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.wide[slot].fbo);
    // With base 320, centre 320, offset 54 and scale 2, source columns 640 to 1280 land in columns
    // 108 to 748.
    glBlitFramebuffer(base * s, 0, (base + cw) * s, HW_VRAM_H * s, g.wide_off * s, 0, (g.wide_off + cw) * s,
                      HW_VRAM_H * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

/* Second draws */

GlStretch gl_backdrop_stretch(int gate, int wide_w, int wide_off, int base) {
    // The neutral result, scale 1, covers other gates, the switch being off and a missing centre.
    const int cw = wide_w - 2 * wide_off;
    if ((gate != 1 && gate != 2) || !g_ws_bd_stretch_on || cw <= 0) return GlStretch{1.0f, 0.0f, 0};
    const float automatic = float(wide_w) / float(cw);
    const int pct = gate == 2 ? g_ws_tex_edge_pct : g_ws_bd_stretch_pct;
    // A percentage below 1 selects the ratio that widens the centre to the whole surface: 428 /
    // 320 = 1.3375. A setting of 120 gives 1.2.
    const float scale = pct >= 1 ? float(pct) / 100.0f : automatic;
    return GlStretch{scale, float(base) + float(cw) / 2.0f, gate == 2};
}

// The tests run in order of priority: lines under the flat backdrop option, then phase mode, which
// decides alone, and only then the vertex positions.
int gl_backdrop_gate(int is_line, const float* xs, int n) {
    const GlState& g = g_gl;
    if (!g_ws_bd_stretch_on || g.wide_w <= 0) return 0;
    if (is_line && gpu_ws_nw_flat_backdrop_enabled()) return 1;
    if (g_ws_bd_phase_mode) return psx_ws_prim_in_backdrop();
    const int cw = centre_width();
    if (cw <= 0 || psx_ws_prim_is_tagged()) return 0;
    // Every vertex must lie in the centre widened by the threshold, edges included. Base 320,
    // centre 320 and threshold 8 accept 312 to 648; one vertex outside rejects the primitive.
    const float lo = float(g.wide_cur_base - g_ws_bd_phase_thresh);
    const float hi = float(g.wide_cur_base + cw + g_ws_bd_phase_thresh);
    for (int i = 0; i < n; ++i)
        if (xs[i] < lo || xs[i] > hi) return 0;
    return 1;
}

int gl_wide_second_draw_wanted(int textured, int gate, float x_min, float x_max) {
    const GlState& g = g_gl;
    if (g.wide_cur < 0 || gl_diag_ws_ablate() == 1) return 0;
    const int cw = centre_width();
    // The fast path copies the centre later: what lies wholly inside it needs no second draw,
    // unless it is to be stretched.
    const bool plain = textured ? gate == 0 : !g_ws_bd_stretch_on;
    if (g.wide_fast && cw > 0 && plain) {
        // Edges count as inside: with base 0 and centre 320, a span of 0 to 320 is skipped, while
        // 300 to 330 is drawn because it reaches the margin.
        const float lo = float(g.wide_cur_base), hi = float(g.wide_cur_base + cw);
        if (x_min >= lo && x_max <= hi) return 0;
    }
    return 1;
}

// Ablation level 2 is answered here and not in gl_wide_second_draw_wanted, which can still return
// 1 under it.
int gl_wide_second_draw_drawn(void) { return gl_diag_ws_ablate() != 2; }

// Needs a current surface, since wide_cur is used as an index unchecked, and p must be the program
// in use, because the uniforms go to the active one.
void gl_wide_bind_for_second_draw(const GlProgram& p, int gate, int prims) {
    const GlState& g = g_gl;
    if (gl_diag_ws_ablate() == 3) {
        gl_target_setup();  // ablated: the second draw lands in the scaled target, unstretched
        return;
    }
    const int s = g.scale;
    bind_surface_rows(g.wide_cur);
    // Only the rows follow the drawing area; the columns span the whole surface so that primitives
    // can reach the margins. The lower bound is inclusive, hence the + 1. An inverted area gives
    // height 0, as GL rejects a negative height and would keep the previous scissor.
    const int y0 = g.draw_area.y0 < 0 ? 0 : g.draw_area.y0;
    const int y1 = g.draw_area.y1 + 1 > HW_VRAM_H ? HW_VRAM_H : g.draw_area.y1 + 1;
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, y0 * s, g.wide_w * s, y1 > y0 ? (y1 - y0) * s : 0);
    // Base 320 and offset 54 give -266, which takes VRAM column 320 to column 54, where the centre
    // starts.
    glUniform1f(p.u_xoff, float(g.wide_off - g.wide_cur_base));
    glUniform1f(p.u_xhalf, float(g.wide_w) / 2.0f);
    const GlStretch st = gl_backdrop_stretch(gate, g.wide_w, g.wide_off, g.wide_cur_base);
    if (st.scale != 1.0f) gl_diag_backdrop_note(prims);
    // The sign carries the edge flag: gate 2 sends the scale negated.
    glUniform1f(p.u_xscale, st.edge ? -st.scale : st.scale);
    glUniform1f(p.u_xcenter, st.centre);
}

// Puts back the values for drawing into VRAM, 512 being half its width. Viewport and scissor stay
// as the bind left them.
void gl_wide_unbind_second_draw(const GlProgram& p) {
    glUniform1f(p.u_xscale, 1.0f);
    glUniform1f(p.u_xcenter, 0.0f);
    glUniform1f(p.u_xoff, 0.0f);
    glUniform1f(p.u_xhalf, 512.0f);
    glBindFramebuffer(GL_FRAMEBUFFER, g_gl.vram.fbo);
}

/* Slots */

void glb_wide_configure(int width, int offset) {
    GlState& g = g_gl;
    if (!g.raster_ok) return;
    // Batched primitives belong to the surfaces of the old layout, so they are drawn before
    // anything is freed or resized.
    gl_flush_batches();
    if (width <= 0) {
        gl_wide_free_all();
        g.wide_w = g.wide_off = 0;
        return;
    }
    // Texture size depends on the width and not on the offset, so a new offset alone keeps the
    // surfaces.
    if (width != g.wide_w) gl_wide_free_all();
    g.wide_w = width;
    g.wide_off = offset;
}

void glb_wide_set_target(int base) {
    GlState& g = g_gl;
    if (!g.raster_ok) {
        g.wide_cur = -1;
        return;
    }
    // The flush comes before the switch, otherwise waiting primitives would be drawn into the new
    // surface.
    gl_flush_batches();
    g.wide_cur = gl_wide_slot_for(base);
    g.wide_cur_base = base;
}

void glb_wide_disable_target(void) {
    // Flushed while the surface is still current, so that waiting primitives get their second
    // draw.
    if (g_gl.raster_ok) gl_flush_batches();
    g_gl.wide_cur = -1;
}

// Clears rows y .. y + h - 1 of the surface of base between columns x0 and x1 (target pixels).
static void clear_rows(int base, int y, int h, uint16_t colour, int margins, int sides) {
    GlState& g = g_gl;
    if (!g.raster_ok || gl_diag_ws_ablate() == 1) return;
    // Earlier primitives must land before the clear, or they would be drawn over it.
    gl_flush_batches();
    const int s = g.scale;
    const int slot = gl_wide_slot_for(base);
    if (slot < 0) return;
    // The row range is clipped to the surface: y = -8, h = 16 at scale 2 clears target rows 0 to
    // 15.
    const int y0 = y * s < 0 ? 0 : y * s;
    const int y1 = (y + h) * s < HW_VRAM_H * s ? (y + h) * s : HW_VRAM_H * s;
    if (y1 <= y0) return;
    const int full = g.wide_w * s, margin = g.wide_off * s;
    if (margins && (g.wide_off == 0 || 2 * margin >= full)) return;
    glBindFramebuffer(GL_FRAMEBUFFER, g.wide[slot].fbo);
    glEnable(GL_SCISSOR_TEST);
    // glClear obeys the write masks as well as the scissor, so the masks are opened first.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(0xFF);
    // Five bits per channel, with bit 15 going to both alpha and stencil: 0x801F clears to full
    // red, alpha 1, stencil 1.
    glClearColor(float(colour & 31) / 31.0f, float((colour >> 5) & 31) / 31.0f, float((colour >> 10) & 31) / 31.0f,
                 (colour & 0x8000) ? 1.0f : 0.0f);
    glClearStencil((colour & 0x8000) ? 1 : 0);
    if (!margins) {
        glScissor(0, y0, full, y1 - y0);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    } else {
        // Bit 0 of sides selects the left margin and bit 1 the right, so 3 clears both.
        if (sides & 1) {
            glScissor(0, y0, margin, y1 - y0);
            glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        }
        if (sides & 2) {
            glScissor(full - margin, y0, margin, y1 - y0);
            glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        }
    }
    gl_draw_restore();
}

void glb_wide_clear(int base, int y, int h, uint16_t colour) { clear_rows(base, y, h, colour, 0, 0); }

void glb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
    clear_rows(base, y, h, colour, 1, sides);
}

// The surface of base made ready to read: batches and uploads flushed, centre copied, GPU idle.
static int ready_to_read(int base) {
    GlState& g = g_gl;
    if (!g.raster_ok || !g.context || g.wide_w <= 0) return -1;
    // A plain lookup, so that reading never creates a surface.
    const int slot = hw_wide_slot_find(g.wide_base, base);
    if (slot < 0 || !g.wide[slot].fbo) return -1;
    // The order matters: the centre is copied from the scaled target, which must already hold the
    // batches and uploads.
    gl_flush_batches();
    gl_flush_cpu_upload();
    gl_wide_blit_center(slot, base);
    glFinish();
    return slot;
}

// Reads rows of the surface as BGRA with opaque alpha.
static void read_rows(int slot, int first, int rows, uint32_t* out) {
    const GlState& g = g_gl;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g.wide[slot].fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, first, g.wide_w * g.scale, rows, GL_BGRA, GL_UNSIGNED_BYTE, out);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    const size_t n = size_t(g.wide_w) * size_t(g.scale) * size_t(rows);
    // Alpha can be 0 here, as after a clear without bit 15, so it is forced to opaque.
    for (size_t i = 0; i < n; ++i) out[i] |= 0xFF000000u;
}

// Returns the number of pixels written, or 0 when there is nothing to give. The stride is in
// bytes.
int glb_render_wide_display(uint32_t* out, int stride, int base, int y, int h) {
    const int slot = ready_to_read(base);
    if (slot < 0 || !out) return 0;
    const int s = g_gl.scale, width = g_gl.wide_w * s;
    const int start = y * s < 0 ? 0 : y * s;
    // Rows stop at the bottom of the surface: y = 400, h = 240 at scale 2 starts at 800 and gives
    // 224 rows, not 480.
    const int rows = h * s < HW_VRAM_H * s - start ? h * s : HW_VRAM_H * s - start;
    if (rows <= 0) return 0;
    std::vector<uint32_t> tmp;
    try {
        tmp.resize(size_t(width) * size_t(rows));
    } catch (...) {
        return 0;
    }
    // Read tightly packed first, then copied row by row to follow the caller's stride.
    read_rows(slot, start, rows, tmp.data());
    for (int r = 0; r < rows; ++r) {
        auto* dst = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + size_t(r) * size_t(stride));
        for (int c = 0; c < width; ++c) dst[c] = tmp[size_t(r) * size_t(width) + size_t(c)];
    }
    return width * rows;
}

int glb_wide_dump_full(uint32_t* out, int max_pixels, int* out_w, int* out_h, int base) {
    const int slot = ready_to_read(base);
    if (slot < 0 || !out) return 0;
    const int s = g_gl.scale, width = g_gl.wide_w * s;
    int rows = HW_VRAM_H * s;
    // The limit is cut to whole rows: width 856 and 100000 pixels give 116 rows. A limit of 0 or
    // less means no limit, so out must then hold the full surface.
    if (max_pixels > 0 && max_pixels < width * rows) rows = max_pixels / width;
    if (rows <= 0) return 0;
    read_rows(slot, 0, rows, out);
    if (out_w) *out_w = width;
    if (out_h) *out_h = rows;
    return width * rows;
}

// The switch governs both the skipped second draws and the centre copy that makes up for them.
void gl_renderer_set_wide_fast(int on) { g_gl.wide_fast = on != 0; }
int gl_renderer_get_wide_fast(void) { return g_gl.wide_fast; }
