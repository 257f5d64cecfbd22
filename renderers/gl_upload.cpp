// OpenGL renderer: VRAM between CPU VRAM and the GPU images. The CPU-side slots (single pixels,
// transfers, display readouts), the upload flush, the pack, the readback, the 24-bit display
// policy and the restage after a state load.
//
// CPU writes land in CPU VRAM at once and queue upload rectangles; the next GPU work sends them
// (flush_cpu_upload): the words go unchanged into the raw image and, converted to RGBA8, through
// the staging image into the scaled target with their mask bits in the stencil. The pack brings
// the raw image up to the scaled target where primitives drew; the readback copies the raw image
// into CPU VRAM when the CPU side reads and the GPU drew since the last readback.
#include <cstdlib>
#include <ctime>

#include "base/env_switch.h"
#include "gpu/gpu.h"
#include "gpu/gpu_sw_renderer.h"
#include "net/psx_netplay.h"
#include "renderers/gl_internal.h"
#include "renderers/gpu_gl_renderer.h"

using namespace glfn;

namespace {

int perf_diag_on(void) { return env_switch_on(EnvSwitchId::PSX_RUNTIME_PERF_DIAG); }

uint64_t ticks_now(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

void flush_for_list(void) { gl_flush_cpu_upload(); }

// The flush the upload list may call when full: none while the pipeline is unavailable.
void (*list_flush(void))(void) { return g_gl.raster_ok ? flush_for_list : nullptr; }

}  // namespace

/* Upload flush */

void gl_flush_cpu_upload(void) {
    GlState& g = g_gl;
    if (!g.raster_ok || g.uploads.count == 0 || !g.cpu_vram) return;
    gl_flush_flat_batch();
    gl_flush_tex_batch();
    HwRect rects[HW_UPLOAD_CAP_MAX];
    const int n = g.uploads.count;
    for (int i = 0; i < n; ++i) rects[i] = g.uploads.rects[i];
    g.uploads.count = 0;
    const bool diag = perf_diag_on();
    uint64_t t_convert = 0, t_texture = 0;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < n; ++i) {
        const HwRect& r = rects[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        gl_coherence_note(1, r);
        gl_present_mark(r);
        const uint64_t t0 = diag ? ticks_now() : 0;
        for (int row = 0; row < h; ++row) {
            const uint16_t* src = &g.cpu_vram[(r.y0 + row) * HW_VRAM_W + r.x0];
            uint32_t* dst = &g.convert[row * w];
            for (int col = 0; col < w; ++col) dst[col] = hw_rgba8_from_vram(src[col]);
        }
        const uint64_t t1 = diag ? ticks_now() : 0;
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glBindTexture(GL_TEXTURE_2D, g.staging_tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, g.convert);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, HW_VRAM_W);
        glBindTexture(GL_TEXTURE_2D, g.raw_tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                        &g.cpu_vram[r.y0 * HW_VRAM_W + r.x0]);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        if (diag) {
            t_convert += t1 - t0;
            t_texture += ticks_now() - t1;
            g.up_diag[2] += uint64_t(w) * uint64_t(h);
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);

    const uint64_t t2 = diag ? ticks_now() : 0;
    const int s = g.scale;
    const GlProgram& p = g.prog[GL_PROG_BLIT];
    glBindFramebuffer(GL_FRAMEBUFFER, g.vram.fbo);
    glViewport(0, 0, HW_VRAM_W * s, HW_VRAM_H * s);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glUseProgram(p.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g.staging_tex);
    glUniform1i(p.u_src, 0);
    glUniform1i(p.u_src_div, s);
    glUniform2i(p.u_src_off, 0, 0);
    glUniform1i(p.u_maskset, 0);
    glBindVertexArray(g.vao_blit);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    for (int i = 0; i < n; ++i) {
        const HwRect& r = rects[i];
        glScissor(r.x0 * s, r.y0 * s, (r.x1 - r.x0 + 1) * s, (r.y1 - r.y0 + 1) * s);
        float quad[12];
        gl_quad_vertices(float(r.x0), float(r.y0), float(r.x1 + 1), float(r.y1 + 1), quad);
        glBindBuffer(GL_ARRAY_BUFFER, g.vbo_blit);
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
        glStencilFunc(GL_ALWAYS, 0, 1);
        glUniform1i(p.u_stp_pass, 1);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glStencilFunc(GL_ALWAYS, 1, 1);
        glUniform1i(p.u_stp_pass, 2);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_draw_restore();
    if (diag) {
        ++g.up_diag[0];
        g.up_diag[1] += uint64_t(n);
        g.up_diag[3] += t_convert;
        g.up_diag[4] += t_texture;
        g.up_diag[5] += ticks_now() - t2;
    }
}

/* Pack and readback */

void gl_pack_flush(void) {
    GlState& g = g_gl;
    if (!g.raster_ok || !g.pack_dirty.valid) return;
    const HwRect r = g.pack_dirty.r;
    gl_coherence_note(6, r);
    g.pack_dirty.valid = 0;
    const GlProgram& p = g.prog[GL_PROG_PACK];
    glBindFramebuffer(GL_FRAMEBUFFER, g.raw_fbo);
    glViewport(0, 0, HW_VRAM_W, HW_VRAM_H);
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glUseProgram(p.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g.vram.tex);
    glUniform1i(p.u_hr, 0);
    glUniform1i(p.u_scale, g.scale);
    glBindVertexArray(g.vao_empty);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_draw_restore();
}

static void readback(void) {
    GlState& g = g_gl;
    gl_flush_flat_batch();
    gl_flush_tex_batch();
    gl_flush_cpu_upload();
    gl_pack_flush();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g.raw_fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, HW_VRAM_W, HW_VRAM_H, GL_RED_INTEGER, GL_UNSIGNED_SHORT, g.cpu_vram);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    g.gpu_dirty = 0;
    gl_coherence_note(7, HwRect{0, 0, HW_VRAM_W - 1, HW_VRAM_H - 1});
}

void gl_readback_if_wanted(void) {
    GlState& g = g_gl;
    if (!g.raster_ok || !g.gpu_dirty || !g.cpu_vram) return;
    if (g.cpu_auth_dual || psx_netplay_active()) {
        g.gpu_dirty = 0;
        return;
    }
    readback();
}

/* 24-bit display policy */

// Leaving 24-bit display: the skipped movie band is cleared on the GPU side.
static void clear_band(void) {
    GlState& g = g_gl;
    if (!g.raster_ok || !g.d24.band.valid) return;
    gl_flush_batches();
    const HwRect r = g.d24.band.r;
    const int s = g.scale;
    glEnable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindFramebuffer(GL_FRAMEBUFFER, g.vram.fbo);
    glScissor(r.x0 * s, r.y0 * s, (r.x1 - r.x0 + 1) * s, (r.y1 - r.y0 + 1) * s);
    glStencilMask(0xFF);
    glClearColor(0, 0, 0, 0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, g.raw_fbo);
    glScissor(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
    const GLuint zero[4] = {0, 0, 0, 0};
    glClearBufferuiv(GL_COLOR, 0, zero);
    gl_draw_restore();
    hw_dirty_grow(&g.pack_dirty, r);
    gl_present_mark(r);
    g.d24.band.valid = 0;
}

static void depth24_policy(void) {
    GlState& g = g_gl;
    const int d24 = gpu_display_is_depth24();
    switch (hw_d24_transition(&g.d24, d24)) {
        case HW_D24_ENTERING:
            gl_readback_if_wanted();
            gl_flush_cpu_upload();  // writes queued before the switch still reach the GPU
            g.d24.band.valid = 0;
            break;
        case HW_D24_LEAVING:
            clear_band();
            gl_flush_cpu_upload();  // after the band clear: the queued words are newer
            g.d24.band.valid = 0;
            gpu_depth24_upload_span_reset();
            gl_renderer_invalidate_present();
            break;
        default: break;
    }
    g.d24.skip_up = d24;
}

/* Slots */

// The 24-bit policy runs before the store: its readback on entering 24-bit would otherwise bring
// the GPU's older copy over the word just written.
void glb_vram_write(int x, int y, uint16_t value) {
    GlState& g = g_gl;
    depth24_policy();
    sw_vram_write(x, y, value);
    hw_up_add(&g.uploads, HwRect{x & 1023, y & 511, x & 1023, y & 511}, list_flush());
}

void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* words) {
    GlState& g = g_gl;
    depth24_policy();
    sw_vram_transfer_in(x, y, w, h, words);
    if (w < 1 || h < 1) return;
    gl_coherence_note(9, HwRect{x, y, x + w - 1, y + h - 1});
    if (g.d24.skip_up) {
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        if (hw_d24_is_movie_transfer(x, y, w, h, &info)) {
            const HwRect area = hw_d24_scanout_area(&info);
            if (w >= HW_VRAM_W && h >= HW_VRAM_H) {
                g.d24.band = HwDirtyRect{1, area};
            } else {
                if (info.depth24) hw_dirty_grow(&g.d24.band, area);
                return;
            }
        }
    }
    hw_up_add_transfer(&g.uploads, x, y, w, h, list_flush());
}

uint16_t glb_vram_read(int x, int y) {
    gl_readback_if_wanted();
    return sw_vram_read(x, y);
}

void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* words) {
    gl_readback_if_wanted();
    sw_vram_transfer_out(x, y, w, h, words);
}

int glb_render_display(uint32_t* dst, int stride, int x, int y, int w, int h) {
    gl_readback_if_wanted();
    return sw_render_display(dst, stride, x, y, w, h);
}

// The displayed area read from the scaled VRAM target, scale x scale pixels for each VRAM pixel
// into rows of stride bytes. 0 when there is no scaled picture of it to give (an area that wraps
// VRAM's edge, rows too short for it): the caller then takes the 1x readout and says so.
int glb_render_display_hires(uint32_t* dst, int stride, int x, int y, int w, int h) {
    GlState& g = g_gl;
    const int s = g.scale;
    if (s <= 1 || !g.raster_ok || !g.context || !g.vram.fbo) {
        gl_readback_if_wanted();
        return sw_render_display_hires(dst, stride, x, y, w, h);
    }
    if (!dst || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > HW_VRAM_W || y + h > HW_VRAM_H || stride % 4 ||
        stride / 4 < w * s)
        return 0;
    gl_flush_batches();
    gl_flush_cpu_upload();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g.vram.fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, stride / 4);
    glReadPixels(x * s, y * s, w * s, h * s, GL_RGBA, GL_UNSIGNED_BYTE, dst);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    for (int row = 0; row < h * s; row++) {
        uint8_t* line = reinterpret_cast<uint8_t*>(dst) + size_t(row) * size_t(stride);
        for (int col = 0; col < w * s; col++) {
            const uint8_t* px = line + size_t(col) * 4;
            reinterpret_cast<uint32_t*>(line)[col] = hw_argb_from_rgba8(px);
        }
    }
    return w * s * h * s;
}

void glb_init(uint16_t* vram) {
    g_gl.cpu_vram = vram;
    sw_renderer_init(vram);
}

/* Entry points */

void gl_renderer_sync_cpu(void) { gl_readback_if_wanted(); }

void gl_renderer_flush_cpu_uploads(void) {
    if (!g_gl.raster_ok) return;
    gl_flush_batches();
    gl_flush_cpu_upload();
}

void gl_renderer_restage_vram_after_savestate(void) {
    GlState& g = g_gl;
    if (!g.raster_ok || !g.cpu_vram) return;
    g.uploads.count = 0;
    g.d24 = HwDepth24{};
    hw_up_add(&g.uploads, HwRect{0, 0, HW_VRAM_W - 1, HW_VRAM_H - 1}, nullptr);
    gl_flush_cpu_upload();
    if (gpu_display_is_depth24()) {
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        g.d24.skip_up = 1;
        hw_dirty_grow(&g.d24.band, hw_d24_scanout_area(&info));
    }
    if (g.cpu_auth_dual) g.gpu_dirty = 0;
}

void gl_renderer_runtime_diag(uint64_t out[6]) {
    for (int i = 0; i < 6; ++i) out[i] = g_gl.up_diag[i];
}
