// OpenGL renderer: what it records for diagnosis. The coherence ring keeps every movement of VRAM
// between CPU VRAM and the GPU images (uploads, fills, copies, draws, packs, readbacks, presents,
// transfers, peeks and diffs); the present ring keeps every present with, when probing is on, the
// colour it showed; the peek and the diff read the raw VRAM image back for comparison with CPU
// VRAM; the ablation switch turns parts of native-wide drawing off. Nothing here changes what the
// game sees, except that a peek or a diff packs the raw image first.
//
// Emulation thread, except that the interpolation thread records its presents; one small lock
// keeps the present ring whole for its two writers and its reader.
#include <mutex>
#include <vector>

#include "audio_input/sdl_compat.h"
#include "base/env_switch.h"
#include "base/frame_count.h"
#include "gpu/gpu_widescreen.h"
#include "renderers/gl_internal.h"
#include "renderers/gpu_gl_renderer.h"

using namespace glfn;

namespace {

enum : uint32_t {
    COH_RING = 65536,
    PRES_RING = 4096,
    DIFF_SAMPLES = 8,
    DIFF_SAMPLE_STEP = 977,
};

GlCohEntry s_coh[COH_RING];
uint64_t s_coh_total = 0;

std::mutex s_pres_mutex;
GlPresEntry s_pres[PRES_RING];
uint64_t s_pres_total = 0;

int s_ws_ablate = 0;
uint64_t s_bdg_applied = 0, s_bdg_prims = 0;

uint16_t clamp16(int v) { return uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v); }

// Reads one RGBA pixel of the bound read framebuffer.
void read_rgb(int x, int y, uint8_t out[3]) {
    uint8_t px[4] = {0, 0, 0, 0};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    out[0] = px[0];
    out[1] = px[1];
    out[2] = px[2];
}

// Brings the raw VRAM image up to date over r: pending draws and uploads, then a pack of r.
void pack_rect(HwRect r) {
    GlState& g = g_gl;
    gl_flush_batches();
    gl_flush_cpu_upload();
    hw_dirty_grow(&g.pack_dirty, r);
    gl_pack_flush();
}

// Reads r of the raw VRAM image into out (its width in words per row).
void read_raw(HwRect r, uint16_t* out) {
    const GlState& g = g_gl;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g.raw_fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

}  // namespace

/* Recording */

void gl_coherence_note(int kind, HwRect r) {
    GlCohEntry& e = s_coh[s_coh_total % COH_RING];
    e.frame = uint32_t(s_frame_count);
    e.kind = uint8_t(kind);
    e.x0 = uint16_t(r.x0);
    e.y0 = uint16_t(r.y0);
    e.x1 = uint16_t(r.x1);
    e.y1 = uint16_t(r.y1);
    ++s_coh_total;
    // Writes of drawn pixels are what the present skip test watches; the other writing kinds mark
    // their own tiles where they happen.
    if (kind == 5) gl_present_mark(r);
}

int gl_diag_present_probing(void) { return env_switch_on(EnvSwitchId::PSX_GL_PRESENT_PROBE); }

void gl_diag_present_note(const GlPresentNote& n) {
    GlPresEntry e{};
    e.frame = n.frame;
    e.time_ms = SDL_GetTicks();
    e.path = uint8_t(n.path);
    for (int i = 0; i < 4; ++i) {
        e.src[i] = clamp16(n.src[i]);
        e.viewport[i] = clamp16(n.viewport[i]);
    }
    if (n.probe) {
        // The window pixel at the viewport's centre (GL rows count from the bottom), then the
        // source's centre in the scaled target.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        read_rgb(n.viewport[0] + n.viewport[2] / 2, n.window_h - n.viewport[1] - n.viewport[3] / 2 - 1, e.window_rgb);
        if (n.source_fbo) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, n.source_fbo);
            read_rgb(n.source_x, n.source_y, e.source_rgb);
            e.source_valid = 1;
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        e.gl_error = uint16_t(glGetError());
    }
    std::lock_guard<std::mutex> lock(s_pres_mutex);
    s_pres[s_pres_total % PRES_RING] = e;
    ++s_pres_total;
}

void gl_diag_backdrop_note(int prims) {
    ++s_bdg_applied;
    s_bdg_prims += uint64_t(prims > 0 ? prims : 0);
}

void gl_diag_present_latch(void) {
    const GlState& g = g_gl;
    g_bdg_applied = uint32_t(s_bdg_applied);
    g_bdg_prims = uint32_t(s_bdg_prims);
    g_bdg_cur = g.wide_cur >= 0 ? 1 : 0;
    g_bdg_base = g.wide_cur >= 0 ? g.wide_cur_base : -1;
    g_bdg_w = g.wide_w;
    g_bdg_off = g.wide_off;
    s_bdg_applied = s_bdg_prims = 0;
    psx_ws_dbg_gate_frame_snapshot();
}

int gl_diag_ws_ablate(void) { return s_ws_ablate; }

/* Readers */

uint64_t gl_renderer_coh_total(void) { return s_coh_total; }

int gl_renderer_coh_get(uint64_t n, GlCohEntry* out) {
    if (!out || n >= s_coh_total || s_coh_total - n > COH_RING) return 0;
    *out = s_coh[n % COH_RING];
    return 1;
}

uint64_t gl_renderer_pres_total(void) {
    std::lock_guard<std::mutex> lock(s_pres_mutex);
    return s_pres_total;
}

int gl_renderer_pres_get(uint64_t n, GlPresEntry* out) {
    std::lock_guard<std::mutex> lock(s_pres_mutex);
    if (!out || n >= s_pres_total || s_pres_total - n > PRES_RING) return 0;
    *out = s_pres[n % PRES_RING];
    return 1;
}

void gl_renderer_batch_diag(uint64_t out[8]) {
    const GlState& g = g_gl;
    out[0] = g.tex_batches;
    for (int i = 0; i < GL_FLUSH_REASONS; ++i) out[1 + i] = g.flush_reason[i];
}

void gl_renderer_diag(int* gpu_dirty, int uploads[5], int pack[5]) {
    const GlState& g = g_gl;
    if (gpu_dirty) *gpu_dirty = g.gpu_dirty;
    if (uploads) {
        for (int i = 0; i < 5; ++i) uploads[i] = 0;
        uploads[0] = g.uploads.count;
        for (int i = 0; i < g.uploads.count; ++i) {
            const HwRect& r = g.uploads.rects[i];
            if (i == 0 || r.x0 < uploads[1]) uploads[1] = r.x0;
            if (i == 0 || r.y0 < uploads[2]) uploads[2] = r.y0;
            if (i == 0 || r.x1 > uploads[3]) uploads[3] = r.x1;
            if (i == 0 || r.y1 > uploads[4]) uploads[4] = r.y1;
        }
    }
    if (pack) {
        pack[0] = g.pack_dirty.valid;
        pack[1] = g.pack_dirty.r.x0;
        pack[2] = g.pack_dirty.r.y0;
        pack[3] = g.pack_dirty.r.x1;
        pack[4] = g.pack_dirty.r.y1;
    }
}

double gl_renderer_perf_prim_split(void) {
    const GlState& g = g_gl;
    return g.prims ? double(g.tex_prims) / double(g.prims) : 0.0;
}

int gl_renderer_perf_aggregate(int selector, double out[GL_PERF_AGGREGATE_FIELDS]) {
    (void)selector;  // no GPU timing is kept per frame kind: every selector has no samples
    for (int i = 0; i < GL_PERF_AGGREGATE_FIELDS; ++i) out[i] = 0.0;
    return 0;
}

void gl_renderer_set_ws_ablate(int v) { s_ws_ablate = v >= 0 && v <= 3 ? v : 0; }
int gl_renderer_get_ws_ablate(void) { return s_ws_ablate; }

/* Read-backs */

int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out) {
    const GlState& g = g_gl;
    if (!g.raster_ok || !g.context || !out) return 0;
    // Compared without adding: x + w of a caller's huge x would overflow.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x > HW_VRAM_W - w || y > HW_VRAM_H - h) return 0;
    const HwRect r{x, y, x + w - 1, y + h - 1};
    pack_rect(r);
    gl_coherence_note(10, r);
    read_raw(r, out);
    return 1;
}

int gl_renderer_vram_diff(int* count, int bbox[4], int samples[GL_DIFF_SAMPLES * 2], uint32_t values[GL_DIFF_SAMPLES]) {
    const GlState& g = g_gl;
    if (!g.raster_ok || !g.context || !g.cpu_vram) return 0;
    std::vector<uint16_t> gpu;
    try {
        gpu.resize(size_t(HW_VRAM_W) * HW_VRAM_H);
    } catch (...) {
        return 0;
    }
    const HwRect all{0, 0, HW_VRAM_W - 1, HW_VRAM_H - 1};
    pack_rect(all);
    gl_coherence_note(11, all);
    read_raw(all, gpu.data());
    int n = 0, taken = 0;
    int box[4] = {HW_VRAM_W, HW_VRAM_H, -1, -1};
    for (int y = 0; y < HW_VRAM_H; ++y) {
        for (int x = 0; x < HW_VRAM_W; ++x) {
            const uint16_t cpu = g.cpu_vram[y * HW_VRAM_W + x], gp = gpu[size_t(y) * HW_VRAM_W + x];
            if (cpu == gp) continue;
            if (n % DIFF_SAMPLE_STEP == 0 && taken < int(DIFF_SAMPLES)) {
                if (samples) {
                    samples[taken * 2] = x;
                    samples[taken * 2 + 1] = y;
                }
                if (values) values[taken] = uint32_t(cpu) << 16 | gp;
                ++taken;
            }
            ++n;
            box[0] = x < box[0] ? x : box[0];
            box[1] = y < box[1] ? y : box[1];
            box[2] = x > box[2] ? x : box[2];
            box[3] = y > box[3] ? y : box[3];
        }
    }
    if (count) *count = n;
    if (bbox)
        for (int i = 0; i < 4; ++i) bbox[i] = box[i];
    return 1 + taken;
}
