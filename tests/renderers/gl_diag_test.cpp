// The OpenGL renderer's diagnostics: the coherence and present rings keep their newest entries,
// the peek and the diff read the raw VRAM image back against CPU VRAM, presents record their
// path, rectangles and (when probing) the colours shown, and the ablation switch keeps native-wide
// drawing off the wide surfaces. Drawn for real under Xvfb (Mesa llvmpipe).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/frame_count.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_widescreen.h"
#include "renderers/gl_internal.h"
#include "renderers/gpu_gl_renderer.h"
#include "tests/renderers/gl_fixture.h"
#include "tests/support/gl_window.h"
#include "tests/support/renderer_corpus.h"
#include "tests/support/scoped_env.h"

namespace {

GlCohEntry coh(uint64_t n) {
    GlCohEntry e{};
    EXPECT_EQ(gl_renderer_coh_get(n, &e), 1) << n;
    return e;
}

GlPresEntry newest_present(void) {
    GlPresEntry e{};
    EXPECT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &e), 1);
    return e;
}

TEST(GlDiagRings, EachRingKeepsItsNewestEntries) {
    s_frame_count = 0x100000007ull;  // stamped as its low 32 bits
    const uint64_t c0 = gl_renderer_coh_total();
    for (int i = 0; i < 70000; ++i) gl_coherence_note(1 + i % 4, HwRect{i % 1024, 3, i % 1024 + 1, 4});
    EXPECT_EQ(gl_renderer_coh_total(), c0 + 70000);
    GlCohEntry e{};
    EXPECT_EQ(gl_renderer_coh_get(c0, &e), 0);
    EXPECT_EQ(gl_renderer_coh_get(c0 + 70000 - 65536 - 1, &e), 0);
    EXPECT_EQ(gl_renderer_coh_get(c0 + 70000 - 65536, &e), 1);
    EXPECT_EQ(gl_renderer_coh_get(c0 + 70000, &e), 0);  // not written yet
    e = coh(c0 + 69999);
    EXPECT_EQ(e.frame, 7u);
    EXPECT_EQ(e.kind, 1 + 69999 % 4);
    EXPECT_EQ(e.x0, 69999 % 1024);
    EXPECT_EQ(e.x1, 69999 % 1024 + 1);
    EXPECT_EQ(e.y0, 3);
    EXPECT_EQ(e.y1, 4);

    const uint64_t p0 = gl_renderer_pres_total();
    for (int i = 0; i < 4100; ++i)
        gl_diag_present_note(GlPresentNote{i % 5, uint32_t(i), 0, {i, 1, 2, 3}, {4, 5, 6, 7}, 480, 0, 0, 0});
    GlPresEntry p{};
    EXPECT_EQ(gl_renderer_pres_get(p0 + 3, &p), 0);
    EXPECT_EQ(gl_renderer_pres_get(p0 + 4, &p), 1);
    p = newest_present();
    EXPECT_EQ(p.frame, 4099u);
    EXPECT_EQ(p.path, 4099 % 5);
    EXPECT_EQ(p.src[0], 4099);
    EXPECT_EQ(p.viewport[3], 7);
    // Probing off: no colours, no error.
    EXPECT_EQ(p.window_rgb[0] | p.window_rgb[1] | p.window_rgb[2] | p.source_valid | p.gl_error, 0);
    s_frame_count = 0;
}

TEST(GlDiagRings, AblationKeepsZeroToThree) {
    const int cases[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {7, 0}, {-1, 0}};
    for (const auto& c : cases) {
        gl_renderer_set_ws_ablate(c[0]);
        EXPECT_EQ(gl_renderer_get_ws_ablate(), c[1]) << c[0];
    }
    double rec[GL_PERF_AGGREGATE_FIELDS];
    rec[0] = 5;
    EXPECT_EQ(gl_renderer_perf_aggregate(-1, rec), 0);
    EXPECT_EQ(rec[0], 0.0);
}

class GlDiag : public GlPresent {
protected:
    void start(int scale) { GlPresent::start(scale, 640, 480); }
    void TearDown() override {
        gl_renderer_set_ws_ablate(0);
        GlPresent::TearDown();
    }
};

TEST_F(GlDiag, PeekAndDiffReadTheRawImageBackAgainstCpuVram) {
    uint16_t words[64] = {};
    EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1, 1, words), 0);  // no pipeline yet
    int count = -1, bbox[4] = {}, samples[GL_DIFF_SAMPLES * 2] = {};
    uint32_t values[GL_DIFF_SAMPLES] = {};
    EXPECT_EQ(gl_renderer_vram_diff(&count, bbox, samples, values), 0);
    start(2);

    const int refused[][4] = {{1000, 0, 30, 1}, {-1, 0, 1, 1}, {0, -1, 1, 1}, {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 511, 1, 2}};
    for (const auto& r : refused) EXPECT_EQ(gl_renderer_fbo_peek(r[0], r[1], r[2], r[3], words), 0) << r[0] << "," << r[1];

    // A GPU fill and a drawn rectangle: CPU VRAM has neither until a readback.
    const uint16_t red = rgb15(31, 0, 0), green = rgb15(0, 31, 0);
    b->fill_rect(16, 8, 32, 4, red);
    b->draw_flat_rect(100, 50, 40, 40, green);
    int gpu_dirty = -1, uploads[5], pack[5];
    gl_renderer_diag(&gpu_dirty, uploads, pack);
    EXPECT_EQ(gpu_dirty, 1);
    EXPECT_EQ(pack[0], 1);

    ASSERT_EQ(gl_renderer_fbo_peek(138, 50, 3, 1, words), 1);
    EXPECT_EQ(words[0], green);
    EXPECT_EQ(words[1], green);
    EXPECT_EQ(words[2], 0);
    GlCohEntry e = coh(gl_renderer_coh_total() - 1);
    EXPECT_EQ(e.kind, 10);
    EXPECT_EQ(e.x0, 138);
    EXPECT_EQ(e.x1, 140);
    EXPECT_EQ(e.y0, 50);
    EXPECT_EQ(e.y1, 50);
    EXPECT_EQ(coh(gl_renderer_coh_total() - 2).kind, 6);  // the pack before it

    const int n = gl_renderer_vram_diff(&count, bbox, samples, values);
    EXPECT_EQ(count, 32 * 4 + 40 * 40);
    EXPECT_EQ(n, 1 + 2);  // samples at the 1st and the 978th difference
    EXPECT_EQ(bbox[0], 16);
    EXPECT_EQ(bbox[1], 8);
    EXPECT_EQ(bbox[2], 139);
    EXPECT_EQ(bbox[3], 89);
    EXPECT_EQ(samples[0], 16);
    EXPECT_EQ(samples[1], 8);
    EXPECT_EQ(values[0], uint32_t(red));  // CPU word 0 in the high half
    // The 978th difference in row order: 128 in the fill, then 849 into the rectangle's rows.
    EXPECT_EQ(samples[2], 100 + 849 % 40);
    EXPECT_EQ(samples[3], 50 + 849 / 40);
    EXPECT_EQ(values[1], uint32_t(green));
    e = coh(gl_renderer_coh_total() - 1);
    EXPECT_EQ(e.kind, 11);
    EXPECT_EQ(e.x1, 1023);
    EXPECT_EQ(e.y1, 511);

    // After a readback the copies agree.
    gl_renderer_sync_cpu();
    EXPECT_EQ(gl_renderer_vram_diff(&count, bbox, samples, values), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(bbox[0], 1024);
    EXPECT_EQ(bbox[1], 512);
    EXPECT_EQ(bbox[2], -1);
    EXPECT_EQ(bbox[3], -1);

    // A CPU write waits as an upload rectangle until the next GPU work.
    b->vram_write(5, 6, 0x1234);
    b->vram_write(9, 7, 0x1234);
    gl_renderer_diag(&gpu_dirty, uploads, pack);
    EXPECT_GE(uploads[0], 1);
    EXPECT_EQ(uploads[1], 5);
    EXPECT_EQ(uploads[2], 6);
    EXPECT_EQ(uploads[3], 9);
    EXPECT_EQ(uploads[4], 7);
    gl_renderer_flush_cpu_uploads();
    gl_renderer_diag(nullptr, uploads, nullptr);
    EXPECT_EQ(uploads[0], 0);
    EXPECT_EQ(uploads[1] | uploads[2] | uploads[3] | uploads[4], 0);
}

TEST_F(GlDiag, PresentsRecordPathRectanglesAndProbedColours) {
    ScopedEnv probe("PSX_GL_PRESENT_PROBE", "1");
    start(2);
    b->fill_rect(0, 0, 320, 240, rgb15(31, 0, 0));
    s_frame_count = 42;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    GlPresEntry p = newest_present();
    EXPECT_EQ(p.frame, 42u);
    EXPECT_EQ(p.path, 0);
    const uint16_t src[4] = {0, 0, 320, 240}, full[4] = {0, 0, 640, 480};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p.src[i], src[i]) << i;
        EXPECT_EQ(p.viewport[i], full[i]) << i;
    }
    EXPECT_EQ(p.window_rgb[0], 255);
    EXPECT_EQ(p.window_rgb[1], 0);
    EXPECT_EQ(p.source_valid, 1);
    EXPECT_EQ(p.source_rgb[0], 255);
    EXPECT_EQ(p.gl_error, 0);
    EXPECT_EQ(coh(gl_renderer_coh_total() - 1).kind, 8);

    const uint32_t cpu_frame[4] = {0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u};  // BGRA green
    gl_renderer_present(cpu_frame, 2, 2, 0, 0, 0);
    p = newest_present();
    EXPECT_EQ(p.path, 2);
    EXPECT_EQ(p.src[2], 2);
    EXPECT_EQ(p.src[3], 2);
    EXPECT_EQ(p.window_rgb[1], 255);
    EXPECT_EQ(p.source_valid, 0);

    gl_renderer_present_blank();
    p = newest_present();
    EXPECT_EQ(p.path, 3);
    EXPECT_EQ(p.src[2], 0);
    EXPECT_EQ(p.window_rgb[0] | p.window_rgb[1] | p.window_rgb[2], 0);
    s_frame_count = 0;
}

TEST_F(GlDiag, AblationKeepsDrawingOffTheWideSurfaces) {
    start(1);
    gl_renderer_set_wide_fast(0);
    b->wide_configure(368, 24);
    std::vector<uint32_t> out(368 * 240);
    const uint16_t blue = rgb15(0, 0, 31), red = rgb15(31, 0, 0);
    for (int mode = 0; mode <= 3; ++mode) {
        gl_renderer_set_ws_ablate(0);
        b->wide_set_target(0);
        b->wide_clear(0, 0, 240, blue);
        gl_renderer_set_ws_ablate(mode);
        b->draw_flat_rect(10, 10, 20, 20, red);   // centre: reaches the surface by a second draw
        b->draw_flat_rect(-20, 40, 10, 10, red);  // in the left margin
        b->wide_clear(0, 100, 10, red);
        b->wide_disable_target();
        ASSERT_EQ(b->render_wide_display(out.data(), 368 * 4, 0, 0, 240), 368 * 240);
        const uint32_t centre = out[size_t(20 * 368 + 24 + 15)] & 0xFFFFFF;
        const uint32_t margin = out[size_t(45 * 368 + 24 - 15)] & 0xFFFFFF;
        const uint32_t cleared = out[size_t(105 * 368 + 5)] & 0xFFFFFF;
        // Drawn red is 0xF8 (five bits widened); a clear is exact.
        EXPECT_EQ(centre, mode == 0 ? 0xF80000u : 0x0000FFu) << mode;
        EXPECT_EQ(margin, mode == 0 ? 0xF80000u : 0x0000FFu) << mode;
        EXPECT_EQ(cleared, mode == 1 ? 0x0000FFu : 0xFF0000u) << mode;
    }
    // A present publishes the wide figures of the backdrop statistics.
    b->wide_set_target(320);
    gl_renderer_present_vram(320, 0, 320, 240, 0, 0);
    EXPECT_EQ(g_bdg_cur, 1);
    EXPECT_EQ(g_bdg_base, 320);
    EXPECT_EQ(g_bdg_w, 368);
    EXPECT_EQ(g_bdg_off, 24);
    EXPECT_EQ(g_bdg_applied, 0);
    b->wide_disable_target();
    b->wide_configure(0, 0);
}

}  // namespace
