// OpenGL renderer: drawing. The state setters, the primitive slots with their two batches, lines,
// fills, copies, the mask-bit stencil and dual raster.
//
// A primitive first brings the GPU up to date (pending uploads, and a pack when it samples what
// earlier drawing changed), then joins the flat or the textured batch; at most one batch holds
// vertices, so primitives reach the GPU in the order the GPU core issued them. A batch is drawn
// in one or two passes whose blending and stencil carry the PS1's semi-transparency and mask bit:
// stencil bit 0 mirrors the mask bit, so check-mask is a stencil test. Paths that let STP texels
// set the mask bit without touching the stencil mark it stale; it is rebuilt from the alpha
// channel when check-mask is next turned on.
#include <cmath>
#include <cstring>

#include "gpu/gpu_sw_renderer.h"
#include "renderers/gl_internal.h"
#include "renderers/gpu_gl_renderer.h"

using namespace glfn;

/* Setup shared with uploads, copies and wide surfaces */

void gl_target_setup(void) {
    // The shared start of a draw into the scaled VRAM target. It sets only framebuffer, viewport
    // and scissor; blending, stencil and program are the caller's to set after it.
    const GlState& g = g_gl;
    const int s = g.scale;
    glBindFramebuffer(GL_FRAMEBUFFER, g.vram.fbo);
    glViewport(0, 0, HW_VRAM_W * s, HW_VRAM_H * s);
    glEnable(GL_SCISSOR_TEST);
    // The draw area's corners are inclusive, so columns 0 to 319 make a width of 320, or 640
    // scissor pixels at scale 2. An inverted area becomes an empty scissor: a negative size would
    // be a GL error and leave the previous scissor in force.
    const int w = g.draw_area.x1 - g.draw_area.x0 + 1, h = g.draw_area.y1 - g.draw_area.y0 + 1;
    glScissor(g.draw_area.x0 * s, g.draw_area.y0 * s, w > 0 ? w * s : 0, h > 0 ? h * s : 0);
}

// m is the mask bit that the coming pass writes. The function reads check_mask as it is now, not
// as it was when a batch was queued, so glb_set_mask_bits must draw the batches before it changes
// that flag.
void gl_stencil_for(int m) {
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (g_gl.check_mask) {
        glStencilFunc(GL_EQUAL, 0, 1);
        // The reference value has to stay 0 for the test, so GL_REPLACE could only write 0 here.
        // Pixels that pass are known to hold 0, and inverting bit 0 turns them to 1. A later
        // primitive over the same pixel then fails the test.
        glStencilOp(GL_KEEP, GL_KEEP, m ? GL_INVERT : GL_KEEP);
    } else {
        glStencilFunc(GL_ALWAYS, m ? 1 : 0, 1);
        // Each drawn pixel takes m, and 0 counts too: drawing without set-mask clears the bit that
        // an earlier primitive left.
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

// Ends every drawing path here, so that the next one can rely on blending, stencil test and
// scissor being off. Blits and clears obey the scissor, which makes this matter to them as well.
// The stencil write mask and the line width are not reset: whoever changes or needs them sets
// them.
void gl_draw_restore(void) {
    glDisable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// PS1 blending for modes 0..3 (destination B, source F); alpha is the source's.
static void apply_psx_blend(int mode) {
    // In each mode the alpha factors are one and zero, so the destination's alpha is replaced by
    // the source's and never blended. Alpha holds the mask bit, and a mixed value would no longer
    // read as 0 or 1 when the stencil is rebuilt.
    glEnable(GL_BLEND);
    switch (mode) {
        case 0:
            glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            glBlendColor(0.5f, 0.5f, 0.5f, 0.5f);
            // B/2 + F/2: with B 20 and F 10 out of 31 the result is 15.
            glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
            break;
        case 1:
            glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
            break;
        case 2:
            // Reverse subtract gives destination minus source, B - F: 20 and 8 make 12. Alpha
            // keeps the adding equation, since subtracting would lose the mask bit.
            glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
            glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
            break;
        default:
            glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            glBlendColor(0.25f, 0.25f, 0.25f, 0.25f);
            // B + F/4: with B 10 and F 20 the result is 15.
            glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
            break;
    }
}

// Blending off for mode -1, else the PS1 mode.
static void blend_for(int mode) {
    if (mode < 0)
        glDisable(GL_BLEND);
    else
        apply_psx_blend(mode);
}

// Marks a primitive's box (already clipped) as newer on the GPU than in the raw image and CPU VRAM.
static void mark_drawn(HwRect box) {
    // Under dual raster the software renderer has already drawn the same primitive into CPU VRAM,
    // so gpu_dirty stays clear. Kind 5 also marks the present tiles inside gl_coherence_note,
    // which is why there is no gl_present_mark here as there is for fills and copies.
    GlState& g = g_gl;
    hw_dirty_grow(&g.pack_dirty, box);
    if (!g.cpu_auth_dual) g.gpu_dirty = 1;
    gl_coherence_note(5, box);
}

// Vertices of the largest primitive queued at once (a rectangle's two triangles).
enum : int32_t { PRIM_VERTEX_CAP = 6 };

// Must run before end_triangle, because the box depends on precise_valid. Positions are floored,
// not cast: a cast would take -0.5 to 0, while floor gives -1 and keeps the box from starting too
// far right.
static void mark_prim(const float* xs, const float* ys, int n) {
    int32_t ix[PRIM_VERTEX_CAP], iy[PRIM_VERTEX_CAP];
    if (n > PRIM_VERTEX_CAP) n = PRIM_VERTEX_CAP;
    for (int i = 0; i < n; ++i) {
        ix[i] = int32_t(std::floor(xs[i]));
        iy[i] = int32_t(std::floor(ys[i]));
    }
    HwRect box;
    if (hw_prim_dirty_box(ix, iy, n, g_gl.precise_valid, g_gl.draw_area, &box)) mark_drawn(box);
}

/* Flat batch */

void gl_flat_vertex(float* v, float x, float y, uint16_t colour, int mask) {
    // Red sits in the lowest five bits, then green, then blue. Batches, lines and full-width
    // rectangles all build their vertices here, so one layout and one vertex array serve them all.
    v[0] = x;
    v[1] = y;
    v[2] = hw_flat_channel(colour);
    v[3] = hw_flat_channel(colour >> 5);
    v[4] = hw_flat_channel(colour >> 10);
    v[5] = mask ? 1.0f : 0.0f;
}

// Two triangles that share the diagonal from top right to bottom left. x1 and y1 are the edges
// just past the last pixel: a width of 4 at x 10 is passed as 10 and 14 and covers pixels 10 to
// 13.
void gl_quad_vertices(float x0, float y0, float x1, float y1, float out[12]) {
    const float q[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
    for (int i = 0; i < 12; ++i) out[i] = q[i];
}

// Draws vertex data through the current program: in the scaled target, then the wide surface.
static void stream(GLuint vbo, const float* data, int floats) {
    // This only uploads, and the caller issues the draws, which lets the wide surface reuse the
    // same data. Giving the buffer new storage each time keeps vertices of earlier draws intact
    // while the GPU may still be reading them. The size is counted in floats, not in vertices.
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(floats) * 4, data, GL_STREAM_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Relies on x being the first float of a vertex in both layouts. With a count of 0 the range comes
// back inverted, low above high; the batch flushes return before that can happen.
static void x_range(const float* verts, int count, int stride, float* lo, float* hi) {
    *lo = 1e30f;
    *hi = -1e30f;
    for (int i = 0; i < count; ++i) {
        const float x = verts[i * stride];
        if (x < *lo) *lo = x;
        if (x > *hi) *hi = x;
    }
}

void gl_flush_flat_batch(void) {
    GlState& g = g_gl;
    if (g.flat_count == 0) return;
    const int n = g.flat_count;
    g.flat_count = 0;
    const GlProgram& p = g.prog[GL_PROG_GEOMETRY];
    gl_target_setup();
    // Blending and mask come from the values saved when the batch was begun, since the game may
    // have changed the state without a flush in between. Draw area and check_mask are read live,
    // and so their setters flush first.
    blend_for(g.flat_semi);
    gl_stencil_for(g.flat_set_mask);
    glUseProgram(p.id);
    glBindVertexArray(g.vao_flat);
    stream(g.vbo_flat, g.flat_verts, n * GL_FLAT_FLOATS);
    glDrawArrays(GL_TRIANGLES, 0, n);
    float lo, hi;
    x_range(g.flat_verts, n, GL_FLAT_FLOATS, &lo, &hi);
    // The wide surface gets the same vertices from the same buffer, so this has to come before
    // gl_draw_restore unbinds the program and the vertex array.
    if (gl_wide_second_draw_wanted(0, 0, lo, hi)) {
        gl_wide_bind_for_second_draw(p, 0, n / 3);
        if (gl_wide_second_draw_drawn()) glDrawArrays(GL_TRIANGLES, 0, n);
        gl_wide_unbind_second_draw(p);
    }
    gl_draw_restore();
}

/* Textured batch */

// The passes of a textured batch of n vertices into the bound target.
static void tex_passes(const GlProgram& p, int n) {
    GlState& g = g_gl;
    const GlTexKey& k = g.tex_key;
    // The key's semi picks the path: -1 is opaque, 0 to 3 take an opaque and a blended pass, and 4
    // does both in a single pass with a blend factor per texel.
    if (k.semi < 0) {
        glDisable(GL_BLEND);
        gl_stencil_for(k.set_mask);
        glUniform1i(p.u_semipass, 0);
        glDrawArrays(GL_TRIANGLES, 0, n);
        // With set-mask on, the first pass has already turned the stencil to 1 and this one finds
        // nothing left to change. With it off, the first pass left 0, and here the STP texels
        // alone become 1. Colour writes are off because the colours are already in place.
        if (g.check_mask) {
            // STP texels set their mask bit: mirror it in the stencil.
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            gl_stencil_for(1);
            glUniform1i(p.u_semipass, 2);
            glDrawArrays(GL_TRIANGLES, 0, n);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        } else if (!k.set_mask) {
            // While check-mask is off nothing tests the stencil, so the extra pass is saved and
            // the stencil declared stale. With set-mask on there is no need for that: the pass
            // wrote 1 to each drawn pixel, which matches.
            g.stencil_valid = 0;
        }
    } else if (k.semi < 4) {
        // Two passes are right for one triangle at a time only. If two overlapping triangles
        // shared them, the blended texels of the first would land on top of the opaque texels of
        // the second. tex_prim therefore draws each semi-transparent triangle by itself.
        glDisable(GL_BLEND);
        gl_stencil_for(k.set_mask);
        glUniform1i(p.u_semipass, 1);
        glDrawArrays(GL_TRIANGLES, 0, n);
        apply_psx_blend(k.semi);
        gl_stencil_for(1);
        glUniform1i(p.u_semipass, 2);
        glDrawArrays(GL_TRIANGLES, 0, n);
    } else {
        glEnable(GL_BLEND);
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        // The result is the source plus the destination times the shader's second alpha output.
        // Each texel thus brings its own factor, 0 to replace the destination and more to blend
        // with it, and both kinds fit in one pass.
        glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        // tex_prim picks this path only while check-mask is off, so the stencil is written and not
        // tested. Without set-mask the bit differs from texel to texel, which one stencil value
        // per pass cannot follow, and the stencil goes stale instead.
        if (k.set_mask) {
            gl_stencil_for(1);
        } else {
            glDisable(GL_STENCIL_TEST);
            g.stencil_valid = 0;
        }
        glUniform1i(p.u_semipass, 0);
        glDrawArrays(GL_TRIANGLES, 0, n);
    }
}

void gl_flush_tex_batch(void) {
    GlState& g = g_gl;
    if (g.tex_count == 0) return;
    const int n = g.tex_count;
    g.tex_count = 0;
    ++g.tex_batches;
    const GlProgram& p = g.prog[GL_PROG_TEXTURED];
    // Texture window, filter and mask are taken from the key and not from the live state, because
    // their setters may have run since the triangles were queued.
    const GlTexKey& k = g.tex_key;
    gl_target_setup();
    glUseProgram(p.id);
    glActiveTexture(GL_TEXTURE0);
    // Texels are read from the raw VRAM image while drawing goes to the scaled target, so a draw
    // never samples the texture it writes. The price is that drawn pixels must be packed before
    // they can serve as a texture, which tex_prim sees to.
    glBindTexture(GL_TEXTURE_2D, g.raw_tex);
    glUniform1i(p.u_vram, 0);
    glUniform4i(p.u_twin, k.tw_mask_x, k.tw_mask_y, k.tw_off_x, k.tw_off_y);
    glUniform1i(p.u_maskset, k.set_mask);
    glUniform1i(p.u_filter, k.filter);
    // For the single-pass path this is 4, which is no PS1 mode; the real mode travels in the
    // vertices as mode + 1.
    glUniform1i(p.u_semimode, k.semi < 0 ? 0 : k.semi);
    glBindVertexArray(g.vao_tex);
    stream(g.vbo_tex, g.tex_verts, n * GL_TEX_FLOATS);
    tex_passes(p, n);
    float lo, hi;
    x_range(g.tex_verts, n, GL_TEX_FLOATS, &lo, &hi);
    if (gl_wide_second_draw_wanted(1, k.gate, lo, hi)) {
        gl_wide_bind_for_second_draw(p, k.gate, n / 3);
        if (gl_wide_second_draw_drawn()) tex_passes(p, n);
        gl_wide_unbind_second_draw(p);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_draw_restore();
}

// The order of these two calls does not affect the picture, since flat_prim and tex_prim each
// empty the other's batch before they queue.
void gl_flush_batches(void) {
    gl_flush_flat_batch();
    gl_flush_tex_batch();
}

/* Queuing */

static int semi_of_state(void) { return g_gl.semi_on ? g_gl.semi_mode : -1; }

// Positions of the next triangle: precise sub-pixel ones when the GPU core gave them.
static void triangle_positions(const int32_t x[3], const int32_t y[3], float px[3], float py[3]) {
    const GlState& g = g_gl;
    for (int k = 0; k < 3; ++k) {
        px[k] = g.precise_valid ? g.precise_x[k] : float(x[k]);
        py[k] = g.precise_valid ? g.precise_y[k] : float(y[k]);
    }
}

// Precise positions and perspective hold for a single triangle. If they were not cleared, the next
// triangle sent without its own would be drawn at this one's place.
static void end_triangle(void) {
    g_gl.precise_valid = 0;
    g_gl.persp_valid = 0;
}

static void flat_prim(const float* xs, const float* ys, const uint16_t* colours, int n) {
    GlState& g = g_gl;
    // Uploads issued before this primitive must lie under it, and textured triangles still queued
    // must be drawn before it.
    gl_flush_cpu_upload();
    gl_flush_tex_batch();
    const int semi = semi_of_state();
    // Semi-transparent flat triangles may share a batch, unlike textured ones: there is one pass,
    // and GL blends overlapping triangles in the order they are given. Only a change of blending
    // or mask, or a full buffer, ends the batch.
    if (g.flat_count > 0 && (semi != g.flat_semi || g.set_mask != g.flat_set_mask ||
                             g.flat_count + n > HW_BATCH_VERTEX_CAP))
        gl_flush_flat_batch();
    g.flat_semi = semi;
    g.flat_set_mask = g.set_mask;
    mark_prim(xs, ys, n);
    ++g.prims;
    for (int i = 0; i < n; ++i)
        gl_flat_vertex(&g.flat_verts[g.flat_count++ * GL_FLAT_FLOATS], xs[i], ys[i], colours[i], g.set_mask);
}

// One textured triangle, fully described.
struct TexTri {
    float x[3], y[3];
    int32_t u[3], v[3];
    float col[3][3];  // modulation per vertex, 0..1
    int raw;
    uint32_t page, clut_x, clut_y;
    HwUvLimits limits;
};

// Gives the flush_reason counter to raise, or -1 if the opaque triangle may join the queued ones.
// The first difference found is the one counted. Counter 0 is left to tex_prim, for a flush forced
// by a semi-transparent triangle.
static int tex_flush_reason(const GlTexKey& want) {
    const GlTexKey& k = g_gl.tex_key;
    if (k.semi != -1) return 1;
    if (k.set_mask != want.set_mask) return 2;
    if (k.filter != want.filter) return 3;
    if (k.gate != want.gate) return 4;
    if (k.tw_mask_x != want.tw_mask_x || k.tw_mask_y != want.tw_mask_y || k.tw_off_x != want.tw_off_x ||
        k.tw_off_y != want.tw_off_y)
        return 5;
    if (g_gl.tex_count + 3 > HW_BATCH_VERTEX_CAP) return 6;
    return -1;
}

static void tex_prim(const TexTri& t) {
    GlState& g = g_gl;
    gl_flush_cpu_upload();
    // The texture page or the palette may lie where something was drawn since the last pack. The
    // batches go first, because the pack can only copy what has reached the scaled target; the
    // other way round the triangle would sample old pixels.
    if (g.pack_dirty.valid && hw_texture_source_overlaps(g.pack_dirty.r, t.page, t.clut_x, t.clut_y)) {
        gl_flush_batches();
        gl_pack_flush();
    }
    gl_flush_flat_batch();
    const int mode = semi_of_state();
    GlTexKey want{};
    // With check-mask off, modes 0, 1 and 3 become 4, the single pass. Mode 2 keeps its two passes
    // because adding cannot express B - F. With check-mask on each mode keeps its own number, as
    // the stencil must then be written separately for STP texels.
    want.semi = mode < 0 ? -1 : (!g.check_mask && mode != 2 ? 4 : mode);
    want.set_mask = g.set_mask;
    want.filter = g.filter;
    // The gate belongs to the key because a whole batch goes to the wide surface under one gate.
    want.gate = gl_backdrop_gate(0, t.x, 3);
    want.tw_mask_x = g.tw_mask_x;
    want.tw_mask_y = g.tw_mask_y;
    want.tw_off_x = g.tw_off_x;
    want.tw_off_y = g.tw_off_y;
    if (mode >= 0) {
        if (g.tex_count > 0) {
            ++g.flush_reason[0];
            gl_flush_tex_batch();
        }
    } else if (g.tex_count > 0) {
        const int reason = tex_flush_reason(want);
        if (reason >= 0) {
            ++g.flush_reason[reason];
            gl_flush_tex_batch();
        }
    }
    // The key is replaced only after the flushes above, which draw the queued triangles with the
    // old one. Set any earlier, it would give them this triangle's state.
    g.tex_key = want;
    mark_prim(t.x, t.y, 3);
    ++g.prims;
    ++g.tex_prims;
    const HwTexPage tp = hw_texpage_decode(t.page);
    for (int i = 0; i < 3; ++i) {
        // Page, palette, depth and limits are repeated in each vertex instead of being part of the
        // key, so triangles with different textures can share a batch.
        float* v = &g.tex_verts[g.tex_count++ * GL_TEX_FLOATS];
        v[0] = t.x[i];
        v[1] = t.y[i];
        v[2] = float(t.u[i]);
        v[3] = float(t.v[i]);
        v[4] = t.col[i][0];
        v[5] = t.col[i][1];
        v[6] = t.col[i][2];
        v[7] = 1.0f;
        v[8] = float(tp.x);
        v[9] = float(tp.y);
        v[10] = float(t.clut_x);
        v[11] = float(t.clut_y);
        v[12] = float(tp.depth);
        v[13] = t.raw ? 1.0f : 0.0f;
        v[14] = float(t.limits.u_min);
        v[15] = float(t.limits.v_min);
        v[16] = float(t.limits.u_max);
        v[17] = float(t.limits.v_max);
        // 0 means opaque, so the mode is stored one higher: mode 0 as 1, mode 2 as 3.
        v[18] = mode < 0 ? 0.0f : float(mode + 1);
        // 0 means no perspective. It cannot be mistaken for a real value, because
        // glb_set_perspective_triangle accepts only values above 0.
        v[19] = g.persp_valid ? g.persp_q[i] : 0.0f;
    }
    // A semi-transparent triangle never waits in the batch, so what is left queued between calls
    // is opaque.
    if (mode >= 0) gl_flush_tex_batch();
}

// One colour for the whole primitive, as last set by glb_set_color_modulation. It is scaled so
// that 255 becomes 1.0, and 128 about 0.502.
static void shadowed_modulation(float col[3]) {
    col[0] = float(g_gl.mod_r) / 255.0f;
    col[1] = float(g_gl.mod_g) / 255.0f;
    col[2] = float(g_gl.mod_b) / 255.0f;
}

/* Slots */

// Runs the software renderer's operation when it must draw too; false when the GPU cannot.
#define SW_FIRST(call)                                   \
    do {                                                 \
        if (g_gl.cpu_auth_dual || !g_gl.raster_ok) call; \
        if (!g_gl.raster_ok) return;                     \
    } while (0)

// The software renderer is kept informed even while the GPU does the drawing, since SW_FIRST may
// hand it the next primitive. No flush is needed: queued triangles carry the mode they were issued
// with.
void glb_set_semi_transparency(int on, int mode) {
    sw_set_semi_transparency(on, unsigned(mode));
    g_gl.semi_on = on != 0;
    g_gl.semi_mode = mode & 3;
}

// Stencil rebuild: stencil bit = alpha >= 0.5 in one target (colour copied to the scratch first).
static void rebuild_stencil_of(GLuint fbo, int w, int h) {
    GlState& g = g_gl;
    // The program cannot sample the texture that is attached to the framebuffer it draws to, hence
    // the copy in the scratch target. The blit obeys the scissor, so this must be entered with the
    // scissor test off.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratch_fbo);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    glDisable(GL_SCISSOR_TEST);
    // A clear obeys the stencil write mask, which the last draw may have left at 1, so it is
    // opened before the clear. The clear gives 0 everywhere, and the draw below then writes 1
    // wherever the program keeps the fragment.
    glStencilMask(0xFF);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 1, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    const GlProgram& p = g.prog[GL_PROG_STENCIL];
    glUseProgram(p.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g.scratch_tex);
    glUniform1i(p.u_src, 0);
    glBindVertexArray(g.vao_empty);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_draw_restore();
}

static void rebuild_stencil(void) {
    GlState& g = g_gl;
    const int s = g.scale;
    rebuild_stencil_of(g.vram.fbo, HW_VRAM_W * s, HW_VRAM_H * s);
    // Through the scratch target, which is as large as the scaled target (wide surfaces are
    // narrower than VRAM).
    const int wide_px = g.wide_w * s < HW_VRAM_W * s ? g.wide_w * s : HW_VRAM_W * s;
    for (int i = 0; i < HW_WIDE_SLOTS; ++i)
        if (g.wide[i].fbo) rebuild_stencil_of(g.wide[i].fbo, wide_px, HW_VRAM_H * s);
    g.stencil_valid = 1;
}

void glb_set_mask_bits(int set, int check) {
    sw_set_mask_bits(set, check);
    GlState& g = g_gl;
    const int check_on = check != 0;
    // Queued triangles must be drawn under the old check_mask, which gl_stencil_for reads live. A
    // change of the set bit alone needs no flush, because both batches record it.
    if (g.raster_ok && check_on != g.check_mask) {
        gl_flush_batches();
        if (check_on) {
            // Pending uploads go in first, so that the rebuilt stencil also covers the mask bits
            // they bring.
            gl_flush_cpu_upload();
            if (!g.stencil_valid) rebuild_stencil();
        }
    }
    g.set_mask = set != 0;
    g.check_mask = check_on;
}

void glb_set_texture_window(uint32_t value) {
    sw_set_texture_window(value);
    // Four fields of five bits: mask x, mask y, offset x, offset y. For example 0x8C63 gives 3, 3,
    // 3 and 1. The window is part of the batch key, so changing it needs no flush here.
    g_gl.tw_mask_x = int32_t(value & 31);
    g_gl.tw_mask_y = int32_t((value >> 5) & 31);
    g_gl.tw_off_x = int32_t((value >> 10) & 31);
    g_gl.tw_off_y = int32_t((value >> 15) & 31);
}

void glb_set_color_modulation(int r, int g, int b, int raw) {
    sw_set_color_modulation(r, g, b, raw);
    g_gl.mod_r = r & 255;
    g_gl.mod_g = g & 255;
    g_gl.mod_b = b & 255;
    g_gl.mod_raw = raw != 0;
}

void glb_set_precise_triangle(int valid, int xa, int ya, int xb, int yb, int xc, int yc) {
    sw_set_precise_triangle(valid, xa, ya, xb, yb, xc, yc);
    GlState& g = g_gl;
    g.precise_valid = valid != 0;
    const int xs[3] = {xa, xb, xc}, ys[3] = {ya, yb, yc};
    for (int k = 0; k < 3; ++k) {
        // Positions arrive in 16.16 fixed point: 98304 is 1.5 pixels.
        g.precise_x[k] = float(xs[k]) / 65536.0f;
        g.precise_y[k] = float(ys[k]) / 65536.0f;
    }
}

void glb_set_perspective_triangle(int on, float q0, float q1, float q2) {
    sw_set_perspective_triangle(on, q0, q1, q2);
    GlState& g = g_gl;
    g.persp_q[0] = q0;
    g.persp_q[1] = q1;
    g.persp_q[2] = q2;
    // One value at or below zero turns perspective off for the whole triangle.
    g.persp_valid = on != 0 && q0 > 0 && q1 > 0 && q2 > 0;
}

void glb_set_draw_area(int x1, int y1, int x2, int y2) {
    // The flushes take their scissor from draw_area, so what is queued must be drawn before the
    // area changes.
    if (g_gl.raster_ok) gl_flush_batches();
    sw_set_draw_area(x1, y1, x2, y2);
    // The software renderer's clamped area is the one both draw with.
    HwRect& a = g_gl.draw_area;
    sw_get_draw_area(&a.x0, &a.y0, &a.x1, &a.y1);
}

void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2) { sw_get_draw_area(x1, y1, x2, y2); }

void glb_set_draw_offset(int x, int y) {
    if (g_gl.raster_ok) gl_flush_batches();
    sw_set_draw_offset(x, y);
}

// An untextured triangle with a 15-bit colour per vertex.
static void untextured_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    float px[3], py[3];
    // Positions are fetched first and the precise flag cleared last, because mark_prim inside
    // flat_prim still reads it.
    triangle_positions(x, y, px, py);
    const uint16_t c[3] = {c0, c1, c2};
    flat_prim(px, py, c, 3);
    end_triangle();
}

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    SW_FIRST(sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour));
    untextured_triangle(x0, y0, colour, x1, y1, colour, x2, y2, colour);
}

void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    SW_FIRST(sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2));
    untextured_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}

static void full_width_rect(int x, int y, int w, int h, uint16_t colour);

void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    SW_FIRST(sw_draw_flat_rect(x, y, w, h, colour));
    if (w < 1 || h < 1) return;
    const float x0 = float(x), y0 = float(y), x1 = float(x + w), y1 = float(y + h);
    const float xs[6] = {x0, x1, x0, x1, x0, x1}, ys[6] = {y0, y0, y1, y0, y1, y1};
    const uint16_t c[6] = {colour, colour, colour, colour, colour, colour};
    flat_prim(xs, ys, c, 6);
    full_width_rect(x, y, w, h, colour);
}

// A flat rectangle covering the native centre of the current wide surface is drawn once more
// across the surface's whole width (after what is pending, in draw order).
static void full_width_rect(int x, int y, int w, int h, uint16_t colour) {
    GlState& g = g_gl;
    // The width of the native picture inside the surface: 426 wide with 53 on either side leaves
    // 320. With the base at 0, a rectangle from 0 to 320 qualifies and one from 0 to 319 does not.
    const int centre = g.wide_w - 2 * g.wide_off;
    if (g.wide_cur < 0 || centre <= 0 || x > g.wide_cur_base || x + w < g.wide_cur_base + centre) return;
    if (gl_diag_ws_ablate() == 1) return;
    // The rectangle just queued, and all before it, must be in the surface before it is covered
    // over its full width.
    gl_flush_flat_batch();
    const float x0 = 0.0f, x1 = float(g.wide_w), y0 = float(y), y1 = float(y + h);
    const float px[6] = {x0, x1, x0, x1, x0, x1}, py[6] = {y0, y0, y1, y0, y1, y1};
    float v[6 * GL_FLAT_FLOATS];
    for (int i = 0; i < 6; ++i) gl_flat_vertex(&v[i * GL_FLAT_FLOATS], px[i], py[i], colour, g.set_mask);
    const int s = g.scale;
    const GlProgram& p = g.prog[GL_PROG_GEOMETRY];
    glBindFramebuffer(GL_FRAMEBUFFER, g.wide[g.wide_cur].fbo);
    glViewport(0, 0, g.wide_w * s, HW_VRAM_H * s);
    glDisable(GL_SCISSOR_TEST);
    blend_for(semi_of_state());
    gl_stencil_for(g.set_mask);
    glUseProgram(p.id);
    glUniform1f(p.u_xoff, 0.0f);
    // Half the width of the target maps x to clip space. For a surface 426 wide it is 213, so that
    // x 426 falls on the right edge.
    glUniform1f(p.u_xhalf, float(g.wide_w) / 2.0f);
    glBindVertexArray(g.vao_flat);
    stream(g.vbo_flat, v, 6 * GL_FLAT_FLOATS);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    // Uniforms stay with the program, and a flat flush does not set them for the scaled target.
    // Without this reset the next batch would be laid out for the wide surface; 512 is half of
    // VRAM's width.
    glUniform1f(p.u_xoff, 0.0f);
    glUniform1f(p.u_xhalf, 512.0f);
    gl_draw_restore();
}

// Triangle path of the textured slots: limits from the integer positions, then queued.
static void textured_triangle(const int32_t x[3], const int32_t y[3], const int32_t u[3], const int32_t v[3],
                              const float col[3][3], int raw, uint32_t clut_x, uint32_t clut_y, uint32_t page) {
    TexTri t{};
    for (int k = 0; k < 3; ++k) {
        t.u[k] = u[k];
        t.v[k] = v[k];
        for (int c = 0; c < 3; ++c) t.col[k][c] = col[k][c];
    }
    t.limits = hw_triangle_uv_limits(x, y, t.u, t.v);
    triangle_positions(x, y, t.x, t.y);
    t.raw = raw;
    t.page = page;
    t.clut_x = clut_x;
    t.clut_y = clut_y;
    // tex_prim still reads the precise and perspective flags, so end_triangle has to follow it.
    tex_prim(t);
    end_triangle();
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    SW_FIRST(sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page));
    const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    float col[3][3];
    for (auto& c : col) shadowed_modulation(c);
    textured_triangle(x, y, u, v, col, g_gl.mod_raw, clut_x, clut_y, page);
}

static void colour24(uint32_t c, float out[3]) {
    out[0] = float(c & 255) / 255.0f;
    out[1] = float((c >> 8) & 255) / 255.0f;
    out[2] = float((c >> 16) & 255) / 255.0f;
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t page, int raw) {
    SW_FIRST(sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                              clut_y, page, raw));
    const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    float col[3][3];
    colour24(c0, col[0]);
    colour24(c1, col[1]);
    colour24(c2, col[2]);
    textured_triangle(x, y, u, v, col, raw, clut_x, clut_y, page);
}

// A textured rectangle as two triangles with the rectangle's own UV limits.
static void textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint32_t clut_x,
                          uint32_t clut_y, uint32_t page) {
    HwUvLimits l{};
    // These calls take the coordinates by pointer and may adjust them, so they come before the
    // corner tables are built. Both halves then share the same limits, and the diagonal does not
    // show in the texture.
    hw_rect_axis_limits(&u0, &u1, &l.u_min, &l.u_max);
    hw_rect_axis_limits(&v0, &v1, &l.v_min, &l.v_max);
    float col[3][3];
    for (auto& c : col) shadowed_modulation(c);
    const float fx0 = float(x), fy0 = float(y), fx1 = float(x + w), fy1 = float(y + h);
    const float px[2][3] = {{fx0, fx1, fx0}, {fx1, fx0, fx1}}, py[2][3] = {{fy0, fy0, fy1}, {fy0, fy1, fy1}};
    const int32_t pu[2][3] = {{u0, u1, u0}, {u1, u0, u1}}, pv[2][3] = {{v0, v0, v1}, {v0, v1, v1}};
    for (int tri = 0; tri < 2; ++tri) {
        TexTri t{};
        for (int k = 0; k < 3; ++k) {
            t.x[k] = px[tri][k];
            t.y[k] = py[tri][k];
            t.u[k] = pu[tri][k];
            t.v[k] = pv[tri][k];
            for (int c = 0; c < 3; ++c) t.col[k][c] = col[k][c];
        }
        t.limits = l;
        t.raw = g_gl.mod_raw;
        t.page = page;
        t.clut_x = clut_x;
        t.clut_y = clut_y;
        tex_prim(t);
    }
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    SW_FIRST(sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page));
    if (w < 1 || h < 1) return;
    // One texel per pixel: a width of 16 from u 8 ends at 24, the edge just past the last texel.
    textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, page);
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t page) {
    SW_FIRST(sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page));
    if (w < 1 || h < 1) return;
    textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
}

// A line of two vertices, drawn at once.
static void line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    GlState& g = g_gl;
    // Lines do not fit in the triangle batches, so everything queued is drawn first to keep the
    // order of issue.
    gl_flush_batches();
    gl_flush_cpu_upload();
    const float xs[2] = {float(x0), float(x1)}, ys[2] = {float(y0), float(y1)};
    mark_prim(xs, ys, 2);
    ++g.prims;
    // GL leaves out a line's last pixel; the PS1 draws both ends, so the end is carried just past
    // the last pixel centre along the major axis.
    const int dx = x1 - x0, dy = y1 - y0;
    const int adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    float ex = float(x1), ey = float(y1);
    // A line from (10,5) to (14,7) has x as its major axis and ends at (14.5, 7.25), half a pixel
    // further along its own slope. If both ends are the same, x still moves by half a pixel,
    // because a line without length would draw nothing.
    if (adx >= ady) {
        if (adx > 0) {
            ex += dx > 0 ? 0.5f : -0.5f;
            ey += 0.5f * float(dy) / float(adx);
        } else {
            ex += 0.5f;
        }
    } else {
        ey += dy > 0 ? 0.5f : -0.5f;
        // ady is above adx here and so at least 1, which rules out a division by zero.
        ex += 0.5f * float(dx) / float(ady);
    }
    float v[2 * GL_FLAT_FLOATS];
    gl_flat_vertex(&v[0], float(x0), float(y0), c0, g.set_mask);
    gl_flat_vertex(&v[GL_FLAT_FLOATS], ex, ey, c1, g.set_mask);
    const GlProgram& p = g.prog[GL_PROG_GEOMETRY];
    gl_target_setup();
    blend_for(semi_of_state());
    gl_stencil_for(g.set_mask);
    glLineWidth(float(g.scale));
    glUseProgram(p.id);
    glBindVertexArray(g.vao_flat);
    stream(g.vbo_flat, v, 2 * GL_FLAT_FLOATS);
    glDrawArrays(GL_LINES, 0, 2);
    const int gate = gl_backdrop_gate(1, xs, 2);
    if (gl_wide_second_draw_wanted(0, gate, xs[0] < xs[1] ? xs[0] : xs[1], xs[0] < xs[1] ? xs[1] : xs[0])) {
        gl_wide_bind_for_second_draw(p, gate, 1);
        if (gl_wide_second_draw_drawn()) glDrawArrays(GL_LINES, 0, 2);
        gl_wide_unbind_second_draw(p);
    }
    // gl_draw_restore does not reset the line width.
    glLineWidth(1.0f);
    gl_draw_restore();
    glGetError();  // a line width the profile does not offer is not an error worth keeping
}

void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
    SW_FIRST(sw_draw_line(x0, y0, x1, y1, colour));
    line(x0, y0, colour, x1, y1, colour);
}

void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    SW_FIRST(sw_draw_shaded_line(x0, y0, c0, x1, y1, c1));
    line(x0, y0, c0, x1, y1, c1);
}

void glb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    SW_FIRST(sw_fill_rect(x, y, w, h, colour));
    GlState& g = g_gl;
    gl_flush_batches();
    gl_flush_cpu_upload();
    HwRect pieces[4];
    // A fill that runs past VRAM's edge wraps around, so one across both the right and the bottom
    // edge becomes four pieces.
    const int n = hw_wrap_pieces(x, y, w, h, pieces);
    if (n == 0) return;
    const int s = g.scale;
    glBindFramebuffer(GL_FRAMEBUFFER, g.vram.fbo);
    glEnable(GL_SCISSOR_TEST);
    // A clear ignores blending and the stencil test, so a fill is not held back by check-mask. It
    // does obey the colour and stencil write masks, which therefore have to be open.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(0xFF);
    glClearColor(float(colour & 31) / 31.0f, float((colour >> 5) & 31) / 31.0f, float((colour >> 10) & 31) / 31.0f,
                 0.0f);
    // Alpha and stencil are both cleared to 0, so the mask bit and its mirror still agree and the
    // stencil need not be marked stale.
    glClearStencil(0);
    for (int i = 0; i < n; ++i) {
        const HwRect& r = pieces[i];
        glScissor(r.x0 * s, r.y0 * s, (r.x1 - r.x0 + 1) * s, (r.y1 - r.y0 + 1) * s);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        hw_dirty_grow(&g.pack_dirty, r);
        gl_coherence_note(2, r);
        gl_present_mark(r);
    }
    if (!g.cpu_auth_dual) g.gpu_dirty = 1;
    gl_draw_restore();
}

void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    SW_FIRST(sw_copy_rect(sx, sy, dx, dy, w, h));
    GlState& g = g_gl;
    gl_flush_batches();
    gl_flush_cpu_upload();
    if (!hw_copy_clip(&sx, &sy, &dx, &dy, &w, &h)) return;
    const int s = g.scale;
    // Overlapping copies read a snapshot of the source, never their own output.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g.vram.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratch_fbo);
    // The source is copied to the same place in the scratch target, so one constant offset leads
    // from a destination pixel to its source.
    glBlitFramebuffer(sx * s, sy * s, (sx + w) * s, (sy + h) * s, sx * s, sy * s, (sx + w) * s, (sy + h) * s,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, g.vram.fbo);
    glViewport(0, 0, HW_VRAM_W * s, HW_VRAM_H * s);
    glEnable(GL_SCISSOR_TEST);
    glScissor(dx * s, dy * s, w * s, h * s);
    glDisable(GL_BLEND);
    const GlProgram& p = g.prog[GL_PROG_BLIT];
    glUseProgram(p.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g.scratch_tex);
    glUniform1i(p.u_src, 0);
    glUniform1i(p.u_src_div, 1);
    // With sx 20, dx 100 and scale 2 the offset is -160: the pixel at column 200 reads column 40.
    glUniform2i(p.u_src_off, (sx - dx) * s, (sy - dy) * s);
    glUniform1i(p.u_maskset, g.set_mask);
    float quad[12];
    gl_quad_vertices(float(dx), float(dy), float(dx + w), float(dy + h), quad);
    glBindVertexArray(g.vao_blit);
    stream(g.vbo_blit, quad, 12);
    // The first pass writes set_mask to the stencil and the second writes 1, as for textured
    // triangles, so the copied mask bits are mirrored and the stencil stays valid.
    gl_stencil_for(g.set_mask);
    glUniform1i(p.u_stp_pass, 1);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    gl_stencil_for(1);
    glUniform1i(p.u_stp_pass, 2);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_draw_restore();
    const HwRect src{sx, sy, sx + w - 1, sy + h - 1}, dst{dx, dy, dx + w - 1, dy + h - 1};
    hw_dirty_grow(&g.pack_dirty, dst);
    if (!g.cpu_auth_dual) g.gpu_dirty = 1;
    gl_coherence_note(3, src);
    gl_coherence_note(4, dst);
    // Kinds 3 and 4 do not mark present tiles in gl_coherence_note, so the destination is marked
    // here.
    gl_present_mark(dst);
}

/* Dual raster */

void gl_renderer_set_cpu_auth_dual(int on) {
    g_gl.cpu_auth_dual = on != 0;
    // From now on SW_FIRST makes the software renderer draw each primitive too, so CPU VRAM counts
    // as current and the drawing paths leave this flag clear. Nothing is read back here.
    if (on) g_gl.gpu_dirty = 0;
}

int gl_renderer_cpu_auth_dual(void) { return g_gl.cpu_auth_dual; }

void gl_draw_reset(void) {
    GlState& g = g_gl;
    // Queued vertices are dropped, not drawn.
    g.flat_count = 0;
    g.tex_count = 0;
    // semi_of_state never returns -2, so this matches no real blending state.
    g.flat_semi = -2;
    g.tex_key = GlTexKey{-1, 0, 0, 0, 0, 0, 0, 0};
}
