// OpenGL renderer: presentation. Once per host frame the presenter shows the PS1 display in the
// window: straight from the scaled VRAM target, from a wide surface, from a 32-bit frame the CPU
// read out, as black, or by repeating the last frame. Every present fits the picture into the
// window at the display aspect, draws the on-screen images over it and swaps.
//
// Unchanged frames are skipped: every write into VRAM marks its 16 x 16 present-dirty tiles, a
// VRAM or wide present clears the tiles it showed, and a present of the same rectangle with no
// dirty tile (and no forced present left, no on-screen image wanting one) costs nothing. An
// invalidation forces the next GL_PRESENT_FORCED presents. After each present the hold texture
// keeps the frame, so a paused game can show it again: a VRAM or wide present keeps its region of
// the scaled image (a copy of the whole window every frame would cost more than the present itself
// on a software rasteriser), any other present the window's back buffer.
#include <cstdio>
#include <cstring>

#include "audio_input/sdl_compat.h"
#include "base/frame_count.h"
#include "base/latency_ring.h"
#include "base/present_count.h"
#include "gpu/gpu_widescreen.h"
#include "renderers/gl_internal.h"
#include "renderers/gl_present.h"
#include "renderers/gpu_gl_renderer.h"
#include "renderers/osd_sources.h"

using namespace glfn;

// The path of the last present, kept in g.last_path. Only PATH_VRAM and PATH_WIDE are ever
// compared by the skip tests, so after PATH_NONE, PATH_CPU or PATH_BLANK the next VRAM or wide
// present draws.
enum : int32_t { PATH_NONE = -1, PATH_VRAM = 0, PATH_WIDE = 1, PATH_CPU = 2, PATH_BLANK = 3 };
// What the hold texture contains. HOLD_BACKBUFFER is a finished window image with bars and bezel
// in it, bottom row first; HOLD_REGION is only the picture, top row first, and has to be fitted
// again when shown.
enum : int32_t { HOLD_NONE = 0, HOLD_BACKBUFFER = 1, HOLD_REGION = 2 };

namespace {

void window_size(int* w, int* h) {
    *w = *h = 0;
    // Without a window the size stays 0 x 0, which gl_present_fit and swap_with_osd both accept.
    if (g_gl.window) SDL_GL_GetDrawableSize(g_gl.window, w, h);
}

// The viewport of a fitted picture in GL coordinates (origin bottom-left).
void viewport_of(const GlPresentRect& r, int window_h) { glViewport(r.x, window_h - r.y - r.h, r.w, r.h); }


// Draws a texture region (uv rectangle) through the present program into the bound viewport, with
// the context's own empty vertex array.
void draw_textured_in(GLuint vao, GLuint tex, const float uv[4], int linear, int sharp, float tex_w, float tex_h,
                      float sharp_x, float sharp_y) {
    // Sharp 1 and 2 select the programs built with that PRESENT_FILTER value; any other value
    // falls back to the plain program.
    const GlProgram& p = g_gl.prog[GL_PROG_PRESENT + (sharp >= 1 && sharp <= 2 ? sharp : 0)];
    glUseProgram(p.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    // Filtering is state of the texture object, so each draw sets both modes again; otherwise the
    // choice of an earlier draw of the same texture would carry over.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    glUniform1i(p.u_tex, 0);
    glUniform4f(p.u_uv_rect, uv[0], uv[1], uv[2], uv[3]);
    glUniform2f(p.u_tex_size, tex_w, tex_h);
    // The plain and bicubic programs do not use the sharp scale. Its location is then -1, which GL
    // ignores without an error.
    glUniform2f(p.u_sharp_scale, sharp_x, sharp_y);
    glBindVertexArray(vao);
    // No attributes are read: the vertex stage makes one oversized triangle from gl_VertexID, and
    // the viewport cuts it to the picture.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
}

// For the renderer's own context. Vertex arrays are not shared between GL contexts, so drawing in
// another one has to go through draw_textured_in with an array of that context.
void draw_textured(GLuint tex, const float uv[4], int linear, int sharp, float tex_w, float tex_h, float sharp_x,
                   float sharp_y) {
    draw_textured_in(g_gl.vao_present, tex, uv, linear, sharp, tex_w, tex_h, sharp_x, sharp_y);
}

// A region of a VRAM-sized image (or a back-buffer copy, flipped) into the fitted viewport.
void present_target_quad(GLuint tex, float tex_w, float tex_h, int x, int y, int w, int h, int linear,
                         bool backbuffer_rows) {
    // The edges sit half a pixel inside the region, so linear filtering does not blend in what
    // lies beside it. For x 0, w 320 in a 1024 wide image, u runs from 0.5/1024 to 319.5/1024.
    float uv[4] = {(float(x) + 0.5f) / tex_w, (float(y) + 0.5f) / tex_h, (float(x + w) - 0.5f) / tex_w,
                   (float(y + h) - 0.5f) / tex_h};
    // GL stores a back-buffer copy bottom row first, so top and bottom of the uv rectangle change
    // places.
    if (backbuffer_rows) {
        const float top = uv[1];
        uv[1] = uv[3];
        uv[3] = top;
    }
    // Sharp is 0 here: the sharp and bicubic filters apply to CPU frames only, while VRAM, wide
    // and held pictures choose between nearest and linear.
    draw_textured(tex, uv, linear, 0, tex_w, tex_h, 1, 1);
}

// The hold texture at w x h (re-made when the size changes).
bool hold_ensure(int w, int h) {
    GlState& g = g_gl;
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    if (g.hold.fbo && g.hold_w == w && g.hold_h == h) return true;
    // Either half of an old target is enough to delete it, so the new one never overwrites a live
    // GL name.
    if (g.hold.fbo || g.hold.tex) gl_target_delete(&g.hold);
    if (!gl_target_create(&g.hold, w, h)) return false;
    g.hold_w = w;
    g.hold_h = h;
    return true;
}

// Has to run after the picture is drawn and before swap_with_osd: a swap leaves the back buffer
// undefined, and the on-screen images would otherwise be frozen into the held frame.
void hold_capture_backbuffer(int W, int H) {
    GlState& g = g_gl;
    if (W < 1 || H < 1 || !hold_ensure(W, H)) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.hold.fbo);
    glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    g.hold_kind = HOLD_BACKBUFFER;
    // Shape, filter and bezel are already part of the copied pixels, so nothing is left to apply
    // when it is shown again.
    g.hold_force43 = 0;
    g.hold_linear = 0;
    g.hold_bezel = 0;
}

// The shown region of a scaled image (rows as in the image), to be fitted again when held. False
// when the region reaches past the image: the present sampled clamped texels there, which only the
// back buffer keeps.
bool hold_capture_region(GLuint fbo, int img_w, int img_h, int x, int y, int w, int h, int force43, int linear,
                         int bezel) {
    GlState& g = g_gl;
    // All values are in scaled pixels. At scale 1 a region with x 960 and w 320 ends at 1280, past
    // the 1024 wide image, so this fails and finish_present keeps the back buffer instead.
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > img_w || y + h > img_h || !hold_ensure(w, h)) return false;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.hold.fbo);
    // Copied one to one, so nearest loses nothing and the cost follows the region and not the
    // window: 320 x 240 at scale 4 is 1280 x 960 pixels.
    glBlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    g.hold_kind = HOLD_REGION;
    g.hold_force43 = force43;
    g.hold_linear = linear;
    g.hold_bezel = bezel;
    return true;
}

}  // namespace

// Asks each source for its image and places it. The order here is the drawing order, so the
// savestate menu covers the rest. A missing source, or one that returns false, adds no item.
// Pixels are not copied, so they must stay valid until gl_osd_draw has uploaded them.
GlOsdFrame gl_osd_collect(int W, int H) {
    const OsdSources& osd = renderer_osd_sources();
    GlOsdFrame f{};
    const GlOsdPlacement k = gl_osd_scale(H);
    OsdImage im{};
    if (osd.message && osd.message(&im))
        f.items[f.count++] = GlOsdItem{im, k.margin, k.margin, im.w * k.scale, im.h * k.scale};
    if (osd.volume && osd.volume(&im)) {
        int x, y;
        gl_osd_volume_position(W, H, im.w * k.scale, im.h * k.scale, k.margin, &x, &y);
        f.items[f.count++] = GlOsdItem{im, x, y, im.w * k.scale, im.h * k.scale};
    }
    float slide = 0;
    if (osd.rewind_bar && osd.rewind_bar(&im, &slide)) {
        // The bar scales with the window as if drawn for 480 lines, but keeps its own height where
        // that would give less than 8 pixels. A 16 pixel image is 36 high at H 1080, and stays 16
        // at H 200 because 3200 is below 3840.
        const int bar_h = int64_t(H) * im.h >= 3840 ? int(int64_t(H) * im.h / 480) : im.h;
        // Slide 0 puts the top edge at H, just below the window, and slide 1 shows the whole bar;
        // 0.5 rounds to the nearest pixel.
        f.items[f.count++] = GlOsdItem{im, 0, H - int(float(bar_h) * slide + 0.5f), W, bar_h};
    }
    // The menu is stretched over the whole window and ignores the scale and margin of the other
    // images.
    if (osd.savestate_menu && osd.savestate_menu(&im)) f.items[f.count++] = GlOsdItem{im, 0, 0, W, H};
    return f;
}

// Draws the items in order through one shared texture, so each upload has to be followed by its
// own draw before the next item. The texture and vertex array are passed in so that a caller can
// use its own. Expects gl_bind_window to have set up the framebuffer.
void gl_osd_draw(const GlOsdFrame& f, GlOsdTexture* tex, GLuint vao, int W, int H) {
    for (int i = 0; i < f.count; i++) {
        const GlOsdItem& it = f.items[i];
        const OsdImage& im = it.image;
        int dw = it.w, dh = it.h;
        if (!im.pixels || im.w < 1 || im.h < 1) continue;
        // An item reaching past the right or bottom edge is squeezed into the space left, since
        // the uv rectangle below always covers the whole image.
        if (it.x + dw > W) dw = W - it.x;
        if (it.y + dh > H) dh = H - it.y;
        // Drops an item that starts at or beyond an edge, such as the rewind bar at slide 0, where
        // dh becomes 0.
        if (dw < 1 || dh < 1) continue;
        if (!tex->id) tex->id = gl_make_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        glBindTexture(GL_TEXTURE_2D, tex->id);
        // Unpack settings belong to the context and other uploads may have changed them; with four
        // bytes per pixel the rows are tightly packed at alignment 4.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // Storage is made again only for a new size. At the same size the pixels are still
        // uploaded, as the image may have changed or belong to another item.
        if (tex->w != im.w || tex->h != im.h) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, im.w, im.h, 0, GL_BGRA, GL_UNSIGNED_BYTE, im.pixels);
            tex->w = im.w;
            tex->h = im.h;
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, im.w, im.h, GL_BGRA, GL_UNSIGNED_BYTE, im.pixels);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        // Items count from the top of the window and GL from the bottom: at H 1080, y 16 and
        // height 32 the viewport starts at 1032.
        glViewport(it.x, H - it.y - dh, dw, dh);
        const float uv[4] = {0, 0, 1, 1};
        draw_textured_in(vao, tex->id, uv, 0, 0, float(im.w), float(im.h), 1, 1);
    }
}

namespace {

// The on-screen images over the picture, then the swap.
void swap_with_osd(void) {
    latency_ring_mark(2);
    const OsdSources& osd = renderer_osd_sources();
    int W, H;
    window_size(&W, &H);
    // With no present program or a window without area the images are left out, but the sources
    // are still told and the swap still happens.
    if (g_gl.prog[GL_PROG_PRESENT].id && W > 0 && H > 0) {
        // The hold capture rebinds framebuffers and the picture left its own viewport, so the
        // window is bound again, without a clear that would erase the picture.
        gl_bind_window(W, H, false);
        gl_osd_draw(gl_osd_collect(W, H), &g_gl.osd, g_gl.vao_present, W, H);
    }
    if (osd.present_done) osd.present_done();
    if (g_gl.window) {
        SDL_GL_SwapWindow(g_gl.window);
        present_count_note();
    }
    latency_ring_mark(3);
}

// Records a present in the diagnostics' present ring, before the on-screen images are drawn.
void note_present(int path, int sx, int sy, int sw, int sh, const GlPresentRect& r, int H, GLuint source_fbo,
                  int probe_x, int probe_y) {
    gl_diag_present_note(GlPresentNote{path, uint32_t(s_frame_count), gl_diag_present_probing(), {sx, sy, sw, sh},
                                       {r.x, r.y, r.w, r.h}, H, source_fbo, probe_x, probe_y});
}

// What every present that reaches the window does after its picture is drawn; region_held when
// the present already kept its region for the hold.
void finish_present(int W, int H, bool region_held) {
    // The capture must come before the swap, while the back buffer still holds the picture without
    // on-screen images.
    if (!region_held) hold_capture_backbuffer(W, H);
    swap_with_osd();
    GlState& g = g_gl;
    ++g.probe_swaps;
    if (g.forced_presents > 0) --g.forced_presents;
}

// 1 when any present-dirty tile of the inclusive rectangle is set.
bool tiles_dirty(HwRect r) {
    // The rectangle must already lie inside VRAM, since it indexes the array directly: y 0 to 511
    // gives rows 0 to 31, x 0 to 1023 gives bits 0 to 63. Both ends count, so x 15 to 16 touches
    // tiles 0 and 1.
    for (int ty = r.y0 >> 4; ty <= (r.y1 >> 4); ++ty)
        for (int tx = r.x0 >> 4; tx <= (r.x1 >> 4); ++tx)
            if (g_gl.present_dirty[ty] >> tx & 1) return true;
    return false;
}

// Tiles cut by the edge are cleared whole. No redraw is lost by that, because a present of a
// different rectangle is not skipped whatever its tiles say.
void tiles_clear(HwRect r) {
    for (int ty = r.y0 >> 4; ty <= (r.y1 >> 4); ++ty)
        for (int tx = r.x0 >> 4; tx <= (r.x1 >> 4); ++tx) g_gl.present_dirty[ty] &= ~(uint64_t(1) << tx);
}

// Wide presents work on whole tile rows: a mark at any x within the shown lines counts as a
// change, and showing the surface settles the full rows.
void tile_rows_clear(int y0, int y1) {
    for (int ty = y0 >> 4; ty <= (y1 >> 4); ++ty) g_gl.present_dirty[ty] = 0;
}

bool tile_rows_dirty(int y0, int y1) {
    for (int ty = y0 >> 4; ty <= (y1 >> 4); ++ty)
        if (g_gl.present_dirty[ty]) return true;
    return false;
}

bool osd_wants_present(void) {
    const OsdSources& osd = renderer_osd_sources();
    return osd.needs_present && osd.needs_present();
}

// Keeps the caller's values before any clipping, since the next present compares its own unclipped
// arguments with them.
void remember(int path, int x, int y, int w, int h) {
    GlState& g = g_gl;
    g.last_path = path;
    g.last_x = x;
    g.last_y = y;
    g.last_w = w;
    g.last_h = h;
}

// A present the interpolation thread shows: what a present of the caller's own would settle.
void handed_over(HwRect clip, bool empty) {
    GlState& g = g_gl;
    // The guard matters because an empty rectangle can still fall within a tile: x 5 with w 0
    // gives x0 5 and x1 4, which would clear tile 0.
    if (!empty) tiles_clear(clip);
    if (g.forced_presents > 0) --g.forced_presents;
    const OsdSources& osd = renderer_osd_sources();
    if (osd.present_done) osd.present_done();
}

}  // namespace

void gl_bind_window(int W, int H, bool clear) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // A scissor left on from rasterising would also limit glClear, so it goes off before the
    // clear; stencil test and blending would alter the picture.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_BLEND);
    glViewport(0, 0, W, H);
    if (clear) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
}

/* Pure rules */

GlPresentRect gl_present_fit(int W, int H, int num, int den) {
    GlPresentRect r{0, 0, W, H};
    // Nonsense sizes or ratios give the window rectangle unchanged, which also keeps the divisions
    // below away from zero.
    if (num <= 0 || den <= 0 || W <= 0 || H <= 0) return r;
    // The height the picture needs at full width. For 4:3 in 1920 x 1080 that is 1440, too tall,
    // so it becomes 1440 x 1080 at x 240. In 1080 x 1920 it is 810, which fits, at y 555.
    const int64_t h = int64_t(W) * den / num;
    if (H < h) {
        r.h = H;
        r.w = int(int64_t(num) * H / den);
        r.x = (W - r.w) / 2;
    } else {
        r.w = W;
        r.h = int(h);
        r.y = (H - r.h) / 2;
    }
    return r;
}

GlOsdPlacement gl_osd_scale(int H) {
    // Whole steps of 480 lines keep the images' pixels even: 1080 gives scale 2 and margin 16,
    // 2160 gives 4 and 32. Below 480 the division would give 0, and from 4320 the scale stays at
    // 8.
    if (H < 480) return GlOsdPlacement{1, 8};
    if (H > 4319) return GlOsdPlacement{8, 64};
    return GlOsdPlacement{H / 480, 8 * (H / 480)};
}

void gl_osd_volume_position(int W, int H, int w, int h, int margin, int* x, int* y) {
    *x = W - margin - w;
    // An image too wide for the window starts at the margin and may run past the right edge.
    if (*x < margin) *x = margin;
    *y = (H - h) / 2;
    if (*y < margin) *y = margin;
}

/* State */

void gl_present_mark(HwRect r) {
    // Takes an inclusive rectangle in VRAM pixels and clamps it, so x -5 to 20 marks tiles 0 and
    // 1. One that lies fully outside marks nothing and is not counted.
    GlState& g = g_gl;
    r.x0 = r.x0 < 0 ? 0 : r.x0;
    r.y0 = r.y0 < 0 ? 0 : r.y0;
    r.x1 = r.x1 > HW_VRAM_W - 1 ? HW_VRAM_W - 1 : r.x1;
    r.y1 = r.y1 > HW_VRAM_H - 1 ? HW_VRAM_H - 1 : r.y1;
    if (r.x0 > r.x1 || r.y0 > r.y1) return;
    for (int ty = r.y0 >> 4; ty <= (r.y1 >> 4); ++ty)
        for (int tx = r.x0 >> 4; tx <= (r.x1 >> 4); ++tx) g.present_dirty[ty] |= uint64_t(1) << tx;
    // Counts calls, not tiles.
    ++g.probe_marks;
}

void gl_present_reset_state(void) {
    GlState& g = g_gl;
    // PATH_NONE alone makes the next VRAM or wide present draw, so no forced presents are needed
    // here.
    g.last_path = PATH_NONE;
    g.forced_presents = 0;
    for (uint64_t& row : g.present_dirty) row = ~uint64_t(0);
    g.hold_kind = HOLD_NONE;
}

// Beyond what the reset does, this forces several presents in a row and drops the interpolation
// history. The held frame goes too, so gl_renderer_present_hold_last returns 0 until another
// present has filled it.
void gl_renderer_invalidate_present(void) {
    GlState& g = g_gl;
    gl_interp_reset_history();
    g.last_path = PATH_NONE;
    g.forced_presents = GL_PRESENT_FORCED;
    g.hold_kind = HOLD_NONE;
    for (uint64_t& row : g.present_dirty) row = ~uint64_t(0);
}

int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
    // Without a working rasteriser, or for an empty rectangle, the answer is 0, the same as for
    // unchanged content.
    if (!g_gl.raster_ok || w < 1 || h < 1) return 0;
    HwRect r{x < 0 ? 0 : x, y < 0 ? 0 : y, x + w - 1, y + h - 1};
    if (r.x1 > HW_VRAM_W - 1) r.x1 = HW_VRAM_W - 1;
    if (r.y1 > HW_VRAM_H - 1) r.y1 = HW_VRAM_H - 1;
    if (r.x0 > r.x1 || r.y0 > r.y1) return 0;
    return tiles_dirty(r) ? 1 : 0;
}

void gl_renderer_present_probe_reset(void) { g_gl.probe_skips = g_gl.probe_swaps = g_gl.probe_marks = 0; }

// Reads the counters and starts them again from zero. Any pointer may be null. The forced count is
// only reported, not reset, as the skip tests depend on it.
int gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* marks, int* forced) {
    GlState& g = g_gl;
    if (skips) *skips = g.probe_skips;
    if (swaps) *swaps = g.probe_swaps;
    if (marks) *marks = g.probe_marks;
    if (forced) *forced = g.forced_presents;
    gl_renderer_present_probe_reset();
    return g.forced_presents;
}

/* Settings */

void gl_renderer_set_swap_interval(int v) {
    GlState& g = g_gl;
    g.swap_interval = v;
    // Without a context the value is only stored.
    if (!g.context) return;
    // A negative interval asks SDL for adaptive vsync, which a driver may refuse; ordinary vsync
    // then takes its place and is stored as the setting.
    if (SDL_GL_SetSwapInterval(v) != 0 && v < 0) {
        g.swap_interval = 1;
        SDL_GL_SetSwapInterval(1);
    }
}

void gl_renderer_set_fmv_filter(int f) {
    // 0 is nearest, 1 bilinear, 2 sharp bilinear and 3 bicubic, as gl_renderer_present splits the
    // value. Anything else leaves the setting alone.
    if (f >= 0 && f <= 3) g_gl.fmv_filter = f;
}

void gl_renderer_set_display_aspect(int num, int den) {
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    g_gl.aspect_num = num;
    g_gl.aspect_den = den;
}

int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h) {
    GlState& g = g_gl;
    // The old bezel goes first in every case, so a call with null pixels or no size simply removes
    // it and returns 1.
    if (g.bezel_tex && g.context) glDeleteTextures(1, &g.bezel_tex);
    g.bezel_tex = 0;
    if (!rgba || w <= 0 || h <= 0) return 1;
    // Returns 0 when there is nothing to upload into yet; the bezel is not remembered and has to
    // be set again later.
    if (!g.context || !g.raster_ok) return 0;
    g.bezel_tex = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    glBindTexture(GL_TEXTURE_2D, g.bezel_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    return 1;
}

int gl_renderer_has_bezel(void) { return g_gl.bezel_tex != 0; }


/* Presents */

void gl_renderer_present(const uint32_t* pixels, int w, int h, int smooth, int force_4_3, int visible_w) {
    GlState& g = g_gl;
    // Needs the present program but not raster_ok, so CPU frames can be shown even where the VRAM
    // paths return early.
    if (!g.context || !g.prog[GL_PROG_PRESENT].id) return;
    gl_interp_reset_history();
    int W, H;
    window_size(&W, &H);
    gl_bind_window(W, H, true);
    GlPresentRect r = force_4_3 ? gl_present_fit(W, H, 4, 3) : gl_present_fit(W, H, g.aspect_num, g.aspect_den);
    // A frame of fewer than 192 lines keeps its share of a 240 line screen and is centred, not
    // stretched: 160 lines in a picture 1080 high become 720, moved down by 180. The product is
    // 64-bit to avoid overflow.
    if (h >= 1 && h <= 191) {
        const int64_t product = int64_t(h) * r.h;
        const int lines = product < 240 ? 1 : int(product / 240);
        r.y += (r.h - lines) / 2;
        r.h = lines < 1 ? 1 : lines;
    }
    float right = 1.0f;
    // Only the left visible_w columns are shown and the picture narrows to match, with its left
    // edge in place. For 600 of 640 columns in a width of 1440, right is 0.9375 and the width
    // 1350.
    if (visible_w >= 1 && visible_w < w) {
        right = float(visible_w) / float(w);
        const int vw = int(int64_t(visible_w) * r.w / w);
        r.w = vw < 1 ? 1 : vw;
    }
    int linear = 0, sharp = 0;
    if (smooth) {
        // The setting splits into a sampler mode and a shader: 1 is linear with the plain program,
        // 2 linear with sharp 1, 3 linear with sharp 2. Without smooth both stay 0.
        linear = g.fmv_filter >= 1;
        sharp = g.fmv_filter - 1 > 0 ? g.fmv_filter - 1 : 0;
    }
    // With null pixels nothing is uploaded and the texture's earlier contents are drawn again.
    if (pixels && w > 0 && h > 0) {
        glBindTexture(GL_TEXTURE_2D, g.present_tex);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        if (g.present_tex_w != w || g.present_tex_h != h) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
            g.present_tex_w = w;
            g.present_tex_h = h;
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    float uv[4] = {0, 0, 1, 1};
    if (w > 0 && h > 0) {
        // Sampling runs from the centre of the first texel to the centre of the last visible one,
        // so hidden columns do not bleed in: with 600 of 640 visible, u ends at 599.5/640.
        uv[0] = 0.5f / float(w);
        uv[1] = 0.5f / float(h);
        uv[2] = right - 0.5f / float(w);
        uv[3] = 1.0f - 0.5f / float(h);
    }
    viewport_of(r, H);
    draw_textured(g.present_tex, uv, linear, sharp, float(w), float(h), w > 0 ? float(r.w) / float(w) : 1,
                  h > 0 ? float(r.h) / float(h) : 1);
    note_present(PATH_CPU, 0, 0, w, h, r, H, 0, 0, 0);
    finish_present(W, H, false);
    // Position and size are not stored, because no skip test ever matches this path.
    g.last_path = PATH_CPU;
}

void gl_renderer_present_vram(int x, int y, int w, int h, int linear, int force_4_3) {
    GlState& g = g_gl;
    if (!g.context || !g.raster_ok) return;
    // Batched draws and pending uploads must be in the VRAM image before the tiles are tested and
    // the picture is sampled.
    gl_flush_batches();
    gl_flush_cpu_upload();
    // Clipped for the tile tests only; the draw and the comparison with the last present use the
    // caller's values.
    const HwRect clip{x < 0 ? 0 : x, y < 0 ? 0 : y, x + w - 1 > 1023 ? 1023 : x + w - 1,
                      y + h - 1 > 511 ? 511 : y + h - 1};
    const bool empty = clip.x0 > clip.x1 || clip.y0 > clip.y1;
    // An empty clip has no tiles that could change, so it counts as clean and repeats of it are
    // skipped as well.
    if (g.forced_presents == 0 && g.last_path == PATH_VRAM && x == g.last_x && y == g.last_y && w == g.last_w &&
        h == g.last_h && (empty || !tiles_dirty(clip)) && !osd_wants_present()) {
        ++g.probe_skips;
        gl_diag_present_latch();
        return;
    }
    gl_diag_present_latch();
    int W, H;
    window_size(&W, &H);
    const int s = g.scale;
    // Interpolating, the thread presents from the second capture on; the window is left to it.
    if (w > 0 && h > 0 && gl_interp_wanted() &&
        gl_interp_capture(g.vram.fbo, x * s, y * s, w * s, h * s, linear, force_4_3, PATH_VRAM, W, H)) {
        // The hold is filled even when the interpolation thread shows the frame, so a pause can
        // still repeat it.
        hold_capture_region(g.vram.fbo, HW_VRAM_W * s, HW_VRAM_H * s, x * s, y * s, w * s, h * s, force_4_3, linear,
                            1);
        handed_over(clip, empty);
        remember(PATH_VRAM, x, y, w, h);
        return;
    }
    const GlPresentRect r = force_4_3 ? gl_present_fit(W, H, 4, 3) : gl_present_fit(W, H, g.aspect_num, g.aspect_den);
    const bool bars = r.w != W || r.h != H;
    gl_bind_window(W, H, bars);
    // The bezel fills the whole window through the viewport set by gl_bind_window, and the picture
    // is then drawn over its middle.
    if (bars && g.bezel_tex) {
        const float uv[4] = {0, 0, 1, 1};
        draw_textured(g.bezel_tex, uv, 1, 0, 1, 1, 1, 1);
    }
    viewport_of(r, H);
    // Sizes are in unscaled VRAM pixels although the texture is larger: uv coordinates are ratios,
    // so the scale cancels out. The blits below work in texels and need the factor s.
    present_target_quad(g.vram.tex, float(HW_VRAM_W), float(HW_VRAM_H), x, y, w, h, linear, false);
    note_present(PATH_VRAM, x, y, w, h, r, H, g.vram.fbo, (x + w / 2) * s, (y + h / 2) * s);
    const bool held = hold_capture_region(g.vram.fbo, HW_VRAM_W * s, HW_VRAM_H * s, x * s, y * s, w * s, h * s,
                                          force_4_3, linear, 1);
    finish_present(W, H, held);
    if (!empty) tiles_clear(clip);
    remember(PATH_VRAM, x, y, w, h);
    gl_coherence_note(8, HwRect{x, y, x + w - 1, y + h - 1});
}

int gl_renderer_present_wide_fbo(int base, int y, int h, int linear) {
    GlState& g = g_gl;
    // Returning 0 means nothing was shown and the caller has to present another way; a skipped
    // frame returns 1, as the window already shows it.
    if (!g.context || !g.raster_ok || g.wide_w <= 0) return 0;
    const int slot = hw_wide_slot_find(g.wide_base, base);
    if (slot < 0 || !g.wide[slot].fbo) return 0;
    gl_flush_batches();
    gl_flush_cpu_upload();
    const int y0 = y < 0 ? 0 : y, y1 = y + h - 1 > 511 ? 511 : y + h - 1;
    if (g.forced_presents == 0 && g.last_path == PATH_WIDE && g.last_x == base && g.last_y == y && g.last_h == h &&
        g.last_w == g.wide_w && !(y0 <= y1 && tile_rows_dirty(y0, y1)) && !osd_wants_present()) {
        ++g.probe_skips;
        gl_diag_present_latch();
        return 1;
    }
    gl_diag_present_latch();
    int W, H;
    window_size(&W, &H);
    const GlPresentRect r = gl_present_fit(W, H, g.aspect_num, g.aspect_den);
    // Has to come before both ways out, since the interpolation capture and the direct draw read
    // this slot's surface.
    gl_wide_blit_center(slot, base);
    const int s = g.scale;
    if (h > 0 && gl_interp_wanted() &&
        gl_interp_capture(g.wide[slot].fbo, 0, y * s, g.wide_w * s, h * s, linear, 0, PATH_WIDE, W, H)) {
        hold_capture_region(g.wide[slot].fbo, g.wide_w * s, HW_VRAM_H * s, 0, y * s, g.wide_w * s, h * s, 0, linear,
                            0);
        if (y0 <= y1) tile_rows_clear(y0, y1);
        // The tile rows are already cleared above, so an empty rectangle leaves only the forced
        // count and the sources to settle.
        handed_over(HwRect{0, 0, -1, -1}, true);
        remember(PATH_WIDE, base, y, g.wide_w, h);
        return 1;
    }
    gl_bind_window(W, H, r.w != W || r.h != H);
    viewport_of(r, H);
    present_target_quad(g.wide[slot].tex, float(g.wide_w), float(HW_VRAM_H), 0, y, g.wide_w, h, linear, false);
    note_present(PATH_WIDE, base, y, g.wide_w, h, r, H, 0, 0, 0);
    const bool held = hold_capture_region(g.wide[slot].fbo, g.wide_w * s, HW_VRAM_H * s, 0, y * s, g.wide_w * s,
                                          h * s, 0, linear, 0);
    finish_present(W, H, held);
    if (y0 <= y1) tile_rows_clear(y0, y1);
    remember(PATH_WIDE, base, y, g.wide_w, h);
    gl_coherence_note(8, HwRect{0, y, g.wide_w - 1, y1});
    return 1;
}

void gl_renderer_present_blank(void) {
    GlState& g = g_gl;
    if (!g.context) return;
    gl_interp_reset_history();
    int W, H;
    window_size(&W, &H);
    gl_bind_window(W, H, true);
    note_present(PATH_BLANK, 0, 0, 0, 0, GlPresentRect{0, 0, W, H}, H, 0, 0, 0);
    // Keeps the black window as the held frame, so repeating the last frame after a blank shows
    // black and not an older picture.
    finish_present(W, H, false);
    g.last_path = PATH_BLANK;
}

int gl_renderer_present_hold_last(void) {
    GlState& g = g_gl;
    int W, H;
    window_size(&W, &H);
    if (!g.context || !g.window || g.hold_kind == HOLD_NONE || !g.hold.tex || W < 1 || H < 1) return 0;
    gl_bind_window(W, H, true);
    if (g.hold_kind == HOLD_REGION) {
        // Fitted as the present fitted it, then kept as the window's back buffer from here on.
        const GlPresentRect r = g.hold_force43 ? gl_present_fit(W, H, 4, 3) : gl_present_fit(W, H, g.aspect_num, g.aspect_den);
        if (g.hold_bezel && g.bezel_tex && (r.w != W || r.h != H)) {
            const float uv[4] = {0, 0, 1, 1};
            draw_textured(g.bezel_tex, uv, 1, 0, 1, 1, 1, 1);
        }
        viewport_of(r, H);
        present_target_quad(g.hold.tex, float(g.hold_w), float(g.hold_h), 0, 0, g.hold_w, g.hold_h, g.hold_linear,
                            false);
        // The draw above reads the hold texture that this call overwrites or replaces, so the
        // order is fixed. Later repeats then take the back-buffer branch.
        hold_capture_backbuffer(W, H);
        swap_with_osd();
        ++g.probe_swaps;
        return 1;
    }
    const int cw = g.hold_w, ch = g.hold_h;
    GlPresentRect r{0, 0, W, H};
    // Compares the shapes by cross products to avoid fractions, since the window may have been
    // resized after the capture. A held 1600 x 1200 in 1920 x 1080 gives 1728000 against 2304000,
    // so the width is 1728000 / 1200 = 1440 at x 240.
    const int64_t lhs = int64_t(cw) * H, rhs = int64_t(ch) * W;
    if (lhs < rhs) {
        r.w = int(lhs / ch) < 1 ? 1 : int(lhs / ch);
        r.x = (W - r.w) / 2;
    } else if (lhs > rhs) {
        r.h = int(rhs / cw) < 1 ? 1 : int(rhs / cw);
        r.y = (H - r.h) / 2;
    }
    viewport_of(r, H);
    present_target_quad(g.hold.tex, float(cw), float(ch), 0, 0, cw, ch, 0, true);
    swap_with_osd();
    // Bypasses finish_present: repeating a frame uses up no forced present and leaves the last
    // path as it was.
    ++g.probe_swaps;
    return 1;
}
