// OpenGL presentation, uploads, restaging and wide surfaces under Xvfb (Mesa llvmpipe): what the
// window shows (xwd screenshots), when presents are skipped, and that a restage makes the GPU's
// copy equal CPU VRAM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "audio_input/sdl_compat.h"
#include "frontend/bezel_artwork.h"
#include "frontend/frontend_state.h"
#include "frontend/host_audio.h"
#include "frontend/host_setup.h"
#include "frontend/present_paths.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/ws_config.h"
#include "renderers/gl_internal.h"
#include "renderers/gl_present.h"
#include "renderers/gpu_gl_renderer.h"
#include "renderers/osd_sources.h"
#include "tests/renderers/gl_fixture.h"
#include "tests/support/gl_window.h"
#include "tests/support/renderer_corpus.h"
#include "tests/support/temp_dir.h"

namespace {


TEST(GlPresentRules, FittingAndOnScreenPlacement) {
    struct Case {
        int W, H, num, den;
        GlPresentRect r;
    } cases[] = {
        {1280, 720, 4, 3, {160, 0, 960, 720}},
        {1280, 960, 4, 3, {0, 0, 1280, 960}},
        {800, 900, 4, 3, {0, 150, 800, 600}},
        {1280, 720, 16, 9, {0, 0, 1280, 720}},
        {1001, 700, 4, 3, {34, 0, 933, 700}},
    };
    for (const Case& c : cases) {
        const GlPresentRect r = gl_present_fit(c.W, c.H, c.num, c.den);
        EXPECT_EQ(r.x, c.r.x) << c.W << "x" << c.H;
        EXPECT_EQ(r.y, c.r.y) << c.W << "x" << c.H;
        EXPECT_EQ(r.w, c.r.w) << c.W << "x" << c.H;
        EXPECT_EQ(r.h, c.r.h) << c.W << "x" << c.H;
    }
    EXPECT_EQ(gl_osd_scale(400).scale, 1);
    EXPECT_EQ(gl_osd_scale(1080).scale, 2);
    EXPECT_EQ(gl_osd_scale(1080).margin, 16);
    EXPECT_EQ(gl_osd_scale(5000).scale, 8);
    int x, y;
    gl_osd_volume_position(1280, 720, 100, 40, 16, &x, &y);
    EXPECT_EQ(x, 1164);
    EXPECT_EQ(y, 340);
    gl_osd_volume_position(300, 720, 400, 800, 16, &x, &y);  // too wide and too high
    EXPECT_EQ(x, 16);
    EXPECT_EQ(y, 16);
}

TEST_F(GlPresent, VramPictureAtScale2InAWideWindowWithBarsAndBezel) {
    start(2, 1280, 720);
    gl_renderer_set_display_aspect(0, 9);  // not positive: 4:3
    draw_quadrants();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    ScreenImage img = shot();
    ASSERT_EQ(img.width, 1280);
    EXPECT_EQ(img.at(10, 360), 0x000000u);    // left bar
    EXPECT_EQ(img.at(1270, 360), 0x000000u);  // right bar
    EXPECT_EQ(img.at(160, 0), 0xFF0000u);     // the picture's top-left corner
    EXPECT_EQ(img.at(159, 0), 0x000000u);
    EXPECT_EQ(img.at(1119, 719), 0xF8F8F8u);  // its bottom-right corner (drawn white: 31 x 8)
    EXPECT_EQ(img.at(1120, 719), 0x000000u);
    EXPECT_EQ(img.at(639, 359), 0xFF0000u);
    EXPECT_EQ(img.at(640, 359), 0x00FF00u);
    EXPECT_EQ(img.at(639, 360), 0x0000FFu);

    // A bezel fills the bars of VRAM presents.
    std::vector<uint8_t> bezel(4 * 4 * 4);
    for (size_t i = 0; i < bezel.size(); i += 4) {
        bezel[i] = 0xFF;
        bezel[i + 1] = 0x00;
        bezel[i + 2] = 0xFF;
        bezel[i + 3] = 0xFF;
    }
    ASSERT_EQ(gl_renderer_set_bezel(bezel.data(), 4, 4), 1);
    EXPECT_EQ(gl_renderer_has_bezel(), 1);
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    img = shot();
    EXPECT_EQ(img.at(10, 360), 0xFF00FFu);
    EXPECT_EQ(img.at(1270, 360), 0xFF00FFu);
    EXPECT_EQ(img.at(639, 359), 0xFF0000u);

    // Never on the CPU-frame or the blank path.
    std::vector<uint32_t> frame(320 * 240, 0xFF00FF00u);
    gl_renderer_present(frame.data(), 320, 240, 0, 1, 0);
    img = shot();
    EXPECT_EQ(img.at(10, 360), 0x000000u);
    EXPECT_EQ(img.at(640, 360), 0x00FF00u);
    gl_renderer_present_blank();
    img = shot();
    EXPECT_EQ(img.at(10, 360), 0x000000u);
    EXPECT_EQ(img.at(640, 360), 0x000000u);
    // Removing it leaves black bars again.
    EXPECT_EQ(gl_renderer_set_bezel(nullptr, 0, 0), 1);
    EXPECT_EQ(gl_renderer_has_bezel(), 0);
}

// The bezel a mod chose comes from its file: decoded, it fills the bars of a VRAM present; a file
// that is missing or not a picture leaves none and says so.
TEST_F(GlPresent, BezelArtworkFromAFile) {
    start(1, 1280, 720);
    TempDir dir;
    std::string ppm = "P6\n2 2\n255\n";
    for (int i = 0; i < 4; ++i) ppm += std::string("\xFF\x00\xFF", 3);
    const auto good = dir.write_file("bezel.ppm", std::vector<uint8_t>(ppm.begin(), ppm.end()));
    const auto bad = dir.write_file("bezel.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
    const struct {
        std::string path, line;
        int loaded;
    } cases[] = {
        {bad.string(), "krovaneth: bezel artwork not loaded: " + bad.string() + "\n", 0},
        {(dir.path() / "missing.png").string(), "krovaneth: bezel artwork not loaded: " + (dir.path() / "missing.png").string() + "\n", 0},
        {good.string(), "krovaneth: bezel artwork 2x2 from " + good.string() + "\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStdout();
        EXPECT_EQ(bezel_artwork_load(c.path.c_str()), c.loaded);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(gl_renderer_has_bezel(), c.loaded);
    }
    draw_quadrants();
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    const ScreenImage img = shot();
    EXPECT_EQ(img.at(10, 360), 0xFF00FFu);

    // The mod setter takes a path and asks for OpenGL; an empty one is refused.
    const std::string kept = g_bezel_path;
    const int32_t renderer = g_video_renderer;
    g_video_renderer = GR_BACKEND_SOFTWARE;
    EXPECT_EQ(psx_mod_set_bezel_artwork(""), 0);
    EXPECT_EQ(psx_mod_set_bezel_artwork(nullptr), 0);
    EXPECT_EQ(g_video_renderer, GR_BACKEND_SOFTWARE);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_mod_set_bezel_artwork(good.c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "krovaneth: mod selected bezel artwork " + good.string() + "\n");
    EXPECT_EQ(g_bezel_path, good.string());
    EXPECT_EQ(g_video_renderer, GR_BACKEND_OPENGL);
    g_bezel_path = kept;
    g_video_renderer = renderer;
}

// The movie filters of a smoothed CPU frame, magnified 16 times across and 4 times down, against
// their formulas; with smoothing off every filter draws nearest. (The frame is 192 rows high: a
// frame of fewer rows keeps only its share of the window's height.)
TEST_F(GlPresent, MovieFiltersFollowTheirFormulas) {
    const int W = CORPUS_FMV_W * 16, H = CORPUS_FMV_H * 4;
    start(1, W, H);
    const std::vector<uint32_t> frame = renderer_corpus_fmv_frame();
    const int tolerance = 6;  // the GPU's own filter weights and 8-bit rounding
    for (int filter = 0; filter < CORPUS_FMV_FILTERS; ++filter) {
        SCOPED_TRACE(filter);
        gl_renderer_set_fmv_filter(filter);
        gl_renderer_present(frame.data(), CORPUS_FMV_W, CORPUS_FMV_H, 1, 1, 0);
        ScreenImage img = shot();
        ASSERT_EQ(img.width, W);
        ASSERT_EQ(img.height, H);
        const std::vector<uint32_t> expected = renderer_corpus_fmv_expected(filter, W, H);
        EXPECT_LE(renderer_corpus_fmv_differences(expected, img.pixels, tolerance), int64_t(W) * H / 200);
        for (int other = 0; other < CORPUS_FMV_FILTERS; ++other) {
            if (other == filter) continue;
            EXPECT_GT(renderer_corpus_fmv_differences(renderer_corpus_fmv_expected(other, W, H), img.pixels, tolerance),
                      int64_t(W) * H / 50)
                << "looks like filter " << other;
        }
        gl_renderer_present(frame.data(), CORPUS_FMV_W, CORPUS_FMV_H, 0, 1, 0);
        img = shot();
        EXPECT_LE(renderer_corpus_fmv_differences(renderer_corpus_fmv_expected(0, W, H), img.pixels, tolerance),
                  int64_t(W) * H / 200)
            << "without smoothing";
    }
    gl_renderer_set_fmv_filter(0);
}

// Start-up loads the chosen bezel once the OpenGL context exists.
TEST(GlStartUp, TheChosenBezelReachesTheWindow) {
    GlTestWindow win(64, 48, 1280, 720);  // the display and SDL's video on it
    ASSERT_TRUE(win.ok()) << win.error();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    TempDir dir;
    std::string ppm = "P6\n1 1\n255\n\xFF\x00\xFF";
    ppm.resize(12);
    const auto bezel = dir.write_file("bezel.ppm", std::vector<uint8_t>(ppm.begin(), ppm.end()));
    const std::string argv0 = (dir.path() / "psx-runtime").string();
    StartupValues values;
    values.argv0 = argv0.c_str();
    const std::string kept = g_bezel_path;
    const int32_t renderer = g_video_renderer;
    g_video_renderer = GR_BACKEND_OPENGL;
    g_bezel_path = bezel.string();
    testing::internal::CaptureStdout();
    const int failed = host_setup_run(&values);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(failed, 0) << out;
    EXPECT_EQ(g_gl_active, 1) << out;
    EXPECT_NE(out.find("krovaneth: bezel artwork 1x1 from " + bezel.string() + "\n"), std::string::npos) << out;
    EXPECT_EQ(gl_renderer_has_bezel(), 1);
    host_teardown_window();
    host_audio_close();
    // What the set-up started beyond the test window's video (SDL counts each start).
    SDL_QuitSubSystem(SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER | SDL_INIT_VIDEO);
    g_bezel_path = kept;
    g_video_renderer = renderer;
}

TEST_F(GlPresent, CpuFramesOfFewLinesKeepTheirShareOfTheHeight) {
    start(1, 640, 480);
    std::vector<uint32_t> frame(320 * 160, 0xFFFFFFFFu);
    gl_renderer_present(frame.data(), 320, 160, 0, 1, 0);
    const ScreenImage img = shot();
    // 160 of 240 lines: 320 rows of 480, centred.
    EXPECT_EQ(img.at(320, 79), 0x000000u);
    EXPECT_EQ(img.at(320, 80), 0xFFFFFFu);
    EXPECT_EQ(img.at(320, 399), 0xFFFFFFu);
    EXPECT_EQ(img.at(320, 400), 0x000000u);
}

TEST_F(GlPresent, UnchangedFramesAreSkippedAfterTheForcedPresents) {
    start(1, 640, 480);
    draw_quadrants();
    gl_renderer_invalidate_present();
    gl_renderer_present_probe_reset();
    for (int i = 0; i < GL_PRESENT_FORCED + 1; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    uint64_t skips = 0, swaps = 0, marks = 0;
    int forced = -1;
    gl_renderer_present_probe_take(&skips, &swaps, &marks, &forced);
    EXPECT_EQ(swaps, uint64_t(GL_PRESENT_FORCED));
    EXPECT_EQ(skips, 1u);
    EXPECT_EQ(forced, 0);

    // Drawing outside the display keeps it unchanged; drawing inside presents once more.
    b->draw_flat_rect(600, 300, 8, 8, rgb15(1, 2, 3));
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 320, 240), 0);
    EXPECT_EQ(gl_renderer_present_rect_dirty(600, 300, 1, 1), 1);
    b->vram_write(5, 5, rgb15(9, 9, 9));
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_present_probe_take(&skips, &swaps, &marks, &forced);
    EXPECT_EQ(swaps, 1u);
    EXPECT_EQ(skips, 2u);
    // A different rectangle is never skipped.
    gl_renderer_present_vram(0, 0, 256, 240, 0, 0);
    gl_renderer_present_probe_take(&skips, &swaps, &marks, &forced);
    EXPECT_EQ(swaps, 1u);
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 0, 10), 0);
}

TEST_F(GlPresent, RestageMakesTheGpuCopyEqualCpuVramWithItsMaskBits) {
    start(2, 640, 480);
    renderer_corpus_run(b);
    b->vram_read(0, 0);  // read back what the GPU drew
    // A state load replaces CPU VRAM wholesale.
    for (int i = 0; i < 1024 * 512; ++i) vram[size_t(i)] = uint16_t((i * 2654435761u) >> 13);
    const std::vector<uint16_t> loaded = vram;
    gl_renderer_restage_vram_after_savestate();
    // Pack the whole scaled target back and read it: the GPU's copy is exactly the loaded one.
    hw_dirty_grow(&g_gl.pack_dirty, HwRect{0, 0, 1023, 511});
    g_gl.gpu_dirty = 1;
    std::fill(vram.begin(), vram.end(), 0);
    b->vram_read(0, 0);
    int64_t differences = 0;
    for (size_t i = 0; i < vram.size(); ++i) differences += vram[i] != loaded[i];
    EXPECT_EQ(differences, 0);
    // The stencil holds the loaded mask bits: a check-masked fill-by-drawing keeps masked pixels.
    b->set_mask_bits(0, 1);
    b->draw_flat_rect(0, 0, 1024, 512, rgb15(1, 1, 1));
    b->set_mask_bits(0, 0);
    std::vector<uint16_t> after(1024 * 512);
    b->vram_transfer_out(0, 0, 1024, 512, after.data());
    int64_t wrong = 0;
    for (size_t i = 0; i < after.size(); ++i)
        wrong += after[i] != ((loaded[i] & 0x8000) ? loaded[i] : rgb15(1, 1, 1));
    EXPECT_EQ(wrong, 0);
}

TEST_F(GlPresent, WideSurfacesHaveFourSlots) {
    start(1, 640, 480);
    b->wide_configure(368, 24);
    const int bases[5] = {0, 320, 640, 960 - 368, 100};
    for (int base : bases) {
        b->wide_set_target(base);
        b->draw_flat_rect(base + 10, 10, 20, 20, rgb15(31, 0, 0));
        b->draw_flat_rect(base - 20, 40, 10, 10, rgb15(0, 31, 0));  // in the left margin
    }
    b->wide_disable_target();
    std::vector<uint32_t> out(368 * 240);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(b->render_wide_display(out.data(), 368 * 4, bases[i], 0, 240), 368 * 240) << i;
        EXPECT_EQ(out[size_t(20 * 368 + 24 + 15)] & 0xFFFFFF, 0xF80000u) << i;  // centre, copied
        if (bases[i] >= 20) {
            EXPECT_EQ(out[size_t(45 * 368 + 24 - 15)] & 0xFFFFFF, 0x00F800u) << i;  // margin
        }
    }
    // The fifth base found no slot: nothing to read, and no surface is made by reading.
    EXPECT_EQ(b->render_wide_display(out.data(), 368 * 4, bases[4], 0, 240), 0);
    EXPECT_EQ(gl_renderer_present_wide_fbo(bases[4], 0, 240, 0), 0);
    EXPECT_EQ(gl_renderer_present_wide_fbo(bases[1], 0, 240, 0), 1);
    // Margins: nothing while the offset is 0; both sides over the given rows only.
    b->wide_clear_margins(320, 0, 10, 0x801F, 3);
    b->render_wide_display(out.data(), 368 * 4, 320, 0, 240);
    EXPECT_EQ(out[0] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(out[367] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(out[size_t(10 * 368)] & 0xFFFFFF, 0u);
    EXPECT_NE(out[184] & 0xFFFFFF, 0xFF0000u);
    // A new width frees every surface.
    b->wide_configure(400, 40);
    EXPECT_EQ(b->render_wide_display(out.data(), 400 * 4, 320, 0, 240), 0);
    b->wide_configure(0, 0);
}

}  // namespace

namespace {

TEST(GlWideRules, BackdropStretchOfTheSecondDraw) {
    const int32_t on = g_ws_bd_stretch_on, pct = g_ws_bd_stretch_pct, edge_pct = g_ws_tex_edge_pct;
    g_ws_bd_stretch_on = 1;
    g_ws_bd_stretch_pct = 0;
    g_ws_tex_edge_pct = 0;
    // 320-pixel centre with 24-pixel margins: automatic scale 368 / 320, centre base + 160.
    GlStretch s = gl_backdrop_stretch(1, 368, 24, 320);
    EXPECT_FLOAT_EQ(s.scale, 368.0f / 320.0f);
    EXPECT_FLOAT_EQ(s.centre, 480.0f);
    EXPECT_EQ(s.edge, 0);
    g_ws_bd_stretch_pct = 125;
    EXPECT_FLOAT_EQ(gl_backdrop_stretch(1, 368, 24, 320).scale, 1.25f);
    // Textured edges use their own percentage, as an edge stretch.
    s = gl_backdrop_stretch(2, 368, 24, 320);
    EXPECT_FLOAT_EQ(s.scale, 368.0f / 320.0f);
    EXPECT_EQ(s.edge, 1);
    g_ws_tex_edge_pct = 150;
    EXPECT_FLOAT_EQ(gl_backdrop_stretch(2, 368, 24, 320).scale, 1.5f);
    // Gate 0, stretching off or no centre: none.
    EXPECT_FLOAT_EQ(gl_backdrop_stretch(0, 368, 24, 320).scale, 1.0f);
    EXPECT_FLOAT_EQ(gl_backdrop_stretch(1, 48, 24, 320).scale, 1.0f);
    g_ws_bd_stretch_on = 0;
    EXPECT_FLOAT_EQ(gl_backdrop_stretch(1, 368, 24, 320).scale, 1.0f);
    g_ws_bd_stretch_on = on;
    g_ws_bd_stretch_pct = pct;
    g_ws_tex_edge_pct = edge_pct;
}

}  // namespace

namespace {

std::vector<uint32_t> s_toast(16 * 8, 0xFFFF0000u), s_bar(100 * 40, 0xFF0000FFu);
int test_toast(OsdImage* out) {
    *out = OsdImage{s_toast.data(), 16, 8};
    return 1;
}
int test_bar(OsdImage* out) {
    *out = OsdImage{s_bar.data(), 100, 40};
    return 1;
}
int s_done = 0;
void test_done(void) { ++s_done; }

// Holding the last frame shows what the last present showed, bars and bezel included, even after
// the game has drawn over VRAM since; a region that reaches past VRAM is held as the window was.
TEST_F(GlPresent, HoldLastShowsTheLastPresentedFrame) {
    start(2, 1280, 720);
    std::vector<uint8_t> bezel(4 * 4 * 4, 0xFF);
    for (size_t i = 1; i < bezel.size(); i += 4) bezel[i] = 0x00;  // magenta
    ASSERT_EQ(gl_renderer_set_bezel(bezel.data(), 4, 4), 1);
    EXPECT_EQ(gl_renderer_present_hold_last(), 0);  // nothing presented yet

    draw_quadrants();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    const ScreenImage presented = shot();
    b->fill_rect(0, 0, 320, 240, rgb15(0, 31, 31));
    gl_renderer_flush_cpu_uploads();
    ASSERT_EQ(gl_renderer_present_hold_last(), 1);
    ScreenImage held = shot();
    EXPECT_EQ(held.pixels, presented.pixels);
    EXPECT_EQ(held.at(10, 360), 0xFF00FFu);
    EXPECT_EQ(held.at(639, 359), 0xFF0000u);
    ASSERT_EQ(gl_renderer_present_hold_last(), 1);  // again: from the window's copy now
    EXPECT_EQ(shot().pixels, presented.pixels);

    // A display rectangle running past VRAM's right edge.
    gl_renderer_set_bezel(nullptr, 0, 0);
    gl_renderer_present_vram(960, 0, 320, 240, 1, 1);
    const ScreenImage edge = shot();
    ASSERT_EQ(gl_renderer_present_hold_last(), 1);
    EXPECT_EQ(shot().pixels, edge.pixels);
}

// The interpolation settings and their lines, without a context (no thread is started).
TEST(GlInterpolation, TargetsAndLinesByDisplayRefresh) {
    const struct {
        int enabled, blend;
        double host, target;
        const char* line;
        int on;
        double settled;
    } cases[] = {
        {1, 0, 144.0, 0, "krovaneth: GL frame interpolation enabled: 144.0 FPS target on 144.0 Hz display (linear blend)\n",
         1, 144.0},
        {1, 1, 60.0, 120, "krovaneth: GL frame interpolation enabled: 120.0 FPS target on 60.0 Hz display "
                          "(motion-adaptive blend)\n", 1, 120.0},
        {1, 0, 30.0, 0, "krovaneth: GL frame interpolation disabled (host 30.0 Hz)\n", 0, 0.0},
        {1, 0, -1.0, 0, "krovaneth: GL frame interpolation enabled: uncapped target on -1.0 Hz display (linear blend)\n",
         1, -1.0},
        {1, 0, 60.0, -1, "krovaneth: GL frame interpolation enabled: uncapped target on 60.0 Hz display (linear blend)\n",
         1, -1.0},
        {0, 0, 144.0, 0, "krovaneth: GL frame interpolation disabled (host 144.0 Hz)\n", 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        testing::internal::CaptureStdout();
        gl_renderer_set_interpolation(c.enabled, c.blend, c.host, c.target);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        int on = -1;
        double target = 99;
        gl_renderer_interpolation_diag(&on, nullptr, nullptr, nullptr, &target, nullptr);
        EXPECT_EQ(on, c.on);
        EXPECT_EQ(target, c.settled);
    }
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(0, 0, 60, 0);
    testing::internal::GetCapturedStdout();
}

// A suite of its own, which the thread-checked build runs (scripts/test --threads).
using GlPresentInterpolation = GlPresent;

// With interpolation on, the first capture after a reset is presented by the caller and the
// later ones by the interpolation thread, which ends on the latest frame; a blank present and a
// suspension hand the window back.
TEST_F(GlPresentInterpolation, ThreadPresentsFromTheSecondCapture) {
    start(1, 640, 480);
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 0, 60.0, 120.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "krovaneth: GL frame interpolation enabled: 120.0 FPS target on 60.0 Hz display (linear blend)\n");
    draw_quadrants();
    gl_renderer_present_probe_reset();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    uint64_t skips = 0, swaps = 0;
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
    EXPECT_EQ(swaps, 1u) << "the first capture is presented by the caller";

    b->fill_rect(0, 0, 320, 240, rgb15(0, 31, 31));
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
    EXPECT_EQ(swaps, 0u) << "the thread presents from the second capture on";
    int valid = 0;
    uint64_t thread_swaps = 0;
    for (int i = 0; i < 1000 && thread_swaps < 20; i++) {
        SDL_Delay(5);
        gl_renderer_interpolation_diag(nullptr, nullptr, &valid, nullptr, nullptr, &thread_swaps);
    }
    EXPECT_EQ(valid, 2);
    EXPECT_GE(thread_swaps, 20u);
    // The blend has reached the latest frame (a blend lasts at most 100 ms).
    const ScreenImage img = shot();
    EXPECT_EQ(img.at(320, 240), 0x00FFFFu);
    EXPECT_EQ(img.at(10, 10), 0x00FFFFu);

    // The on-screen images change on this thread while the interpolation thread draws: it draws
    // the copy taken with each capture (the ThreadSanitizer run checks that nothing is shared).
    const OsdSources sources = {nullptr, test_toast, test_bar, nullptr, nullptr, test_done};
    renderer_set_osd_sources(&sources);
    for (int i = 0; i < 20; i++) {
        for (uint32_t& px : s_toast) px = i % 2 ? 0xFFFF0000u : 0xFF0000FFu;
        b->fill_rect(0, 0, 320, 240, rgb15(0, i, 31));
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        SDL_Delay(2);
    }
    for (uint32_t& px : s_toast) px = 0xFF00FF00u;
    b->fill_rect(0, 0, 320, 240, rgb15(0, 31, 31));  // a change, so the present is not skipped
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    uint64_t before = 0;
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &before);
    for (int i = 0; i < 1000 && thread_swaps < before + 20; i++) {
        SDL_Delay(5);
        gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &thread_swaps);
    }
    EXPECT_EQ(shot().at(8, 8), 0x00FF00u) << "the toast of the latest capture";
    renderer_set_osd_sources(nullptr);
    for (uint32_t& px : s_toast) px = 0xFFFF0000u;

    gl_renderer_present_blank();
    gl_renderer_interpolation_diag(nullptr, nullptr, &valid, nullptr, nullptr, nullptr);
    EXPECT_EQ(valid, 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_set_interpolation_suspended(1);
    int suspended = 0;
    gl_renderer_interpolation_diag(nullptr, &suspended, &valid, nullptr, nullptr, nullptr);
    EXPECT_EQ(suspended, 1);
    EXPECT_EQ(valid, 0);
    gl_renderer_invalidate_present();
    gl_renderer_present_probe_reset();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
    EXPECT_EQ(swaps, 2u) << "suspended: the caller presents every frame";
    gl_renderer_set_interpolation_suspended(0);
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(0, 0, 60.0, 0);
    testing::internal::GetCapturedStdout();
}

TEST_F(GlPresent, OnScreenImagesAreDrawnOverEveryPresent) {
    start(1, 640, 480);
    const OsdSources sources = {nullptr, test_toast, test_bar, nullptr, nullptr, test_done};
    renderer_set_osd_sources(&sources);
    s_done = 0;
    gl_renderer_present_blank();
    const ScreenImage img = shot();
    renderer_set_osd_sources(nullptr);
    EXPECT_EQ(s_done, 1);
    // Below 480 lines: scale 1, margin 8. The toast at the top-left margin.
    EXPECT_EQ(img.at(8, 8), 0xFF0000u);
    EXPECT_EQ(img.at(23, 15), 0xFF0000u);
    EXPECT_EQ(img.at(24, 8), 0x000000u);
    EXPECT_EQ(img.at(7, 8), 0x000000u);
    // The volume bar margin pixels from the right edge, centred vertically.
    EXPECT_EQ(img.at(532, 220), 0x0000FFu);
    EXPECT_EQ(img.at(631, 259), 0x0000FFu);
    EXPECT_EQ(img.at(632, 240), 0x000000u);
}

}  // namespace
