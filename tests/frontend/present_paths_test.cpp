// The shape rules of presentation: where a frame lands in the logical area, the split-screen
// halves, the adaptive aspect, the black trailing columns of 24-bit pictures; and the host
// set-up's window size, refresh, deadzone and cadence rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio_input/host_input.h"
#include "frontend/frontend_state.h"
#include "frontend/host_setup.h"
#include "frontend/present_paths.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/ws_config.h"
#include "tests/frontend/red_software_display.h"

namespace {

// A fitted picture is 640 * p wide and two rows per display line at scale p, capped at 480 * p,
// then centred both ways. For 224 lines at scale 2 that is 224 * 2 * 2 = 896 rows, with (960 -
// 896) / 2 = 32 above. In the 853-wide area the left edge is (853 - 640) / 2, cut down to 106.
TEST(PresentDestRect, FitsToFourThirdsOrFillsTheLogicalArea) {
    struct Case {
        int fit, display_h, p, logical_w;
        PresentRect want;
    };
    const Case cases[] = {
        {1, 224, 1, 640, {0, 16, 640, 448}},     // 224 lines keep their proportion, centred
        {1, 240, 1, 640, {0, 0, 640, 480}},      // 240 lines fill 480
        {1, 480, 1, 640, {0, 0, 640, 480}},      // interlaced: also 480
        {1, 224, 2, 1280, {0, 32, 1280, 896}},   // at scale 2
        {1, 240, 1, 853, {106, 0, 640, 480}},    // 4:3 inside a 16:9 logical area, centred
        {1, 1, 1, 640, {0, 239, 640, 2}},        // one line, still in proportion
        {0, 224, 1, 853, {0, 0, 853, 480}},      // not fitted: the whole logical area
        {0, 240, 2, 1280, {0, 0, 1280, 960}},
    };
    for (const Case& c : cases) {
        const PresentRect r = present_dest_rect(c.fit, c.display_h, c.p, c.logical_w);
        // Turning both rectangles into vectors lets one check compare all four numbers and print
        // them all when a row fails.
        EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h}), (std::vector<int>{c.want.x, c.want.y, c.want.w, c.want.h}))
            << "fit " << c.fit << " lines " << c.display_h << " p " << c.p << " logical " << c.logical_w;
    }
}

// The half is width / 2 rounded down. Slot 0 starts at column 0 and slot 1 at width - half, so
// with width 5 slot 1 starts at 3 and the second row keeps 13 and 14.
TEST(PresentCrop, EachSlotKeepsItsHalfOfEveryRow) {
    struct Case {
        int width, slot;
        std::vector<uint32_t> want;
    };
    // Two rows; pixel value = row * 10 + column.
    const Case cases[] = {
        {4, 0, {0, 1, 10, 11}},
        {4, 1, {2, 3, 12, 13}},
        {5, 0, {0, 1, 10, 11}},   // odd width: half is 2, the middle column goes
        {5, 1, {3, 4, 13, 14}},   // slot 1 starts at width - half
        {2, 1, {1, 11}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> px;
        for (int row = 0; row < 2; row++)
            for (int x = 0; x < c.width; x++) px.push_back(uint32_t(row * 10 + x));
        // The crop works in place: it packs the kept halves together at the front of the buffer
        // and returns the new row width. It gets only a pointer and cannot shorten the vector, so
        // the resize below drops the leftover pixels before the comparison.
        const int half = present_crop_half(px.data(), c.width, 2, c.slot);
        EXPECT_EQ(half, c.width / 2);
        px.resize(size_t(half) * 2);
        EXPECT_EQ(px, c.want) << "width " << c.width << " slot " << c.slot;
    }
}

// A 320 x 240 display whose game drew both halves of a vertical split screen (left player's
// half red, right player's blue), as the split detector saw it at the last VBlank.
void split_screen_display(bool split) {
    // The display is set up by GP1 words: the horizontal range 0x260 to 0xC60 is 2560 clocks,
    // which at 8 clocks a pixel gives 320 pixels, and the vertical range 16 to 256 gives 240
    // lines. Display start is 0,0 and the last word switches the display on.
    gpu_init();
    for (uint32_t word : {0x06000000u | 0xC60u << 12 | 0x260u, 0x07000000u | 256u << 10 | 16u, 0x08000001u,
                          0x05000000u, 0x03000000u})
        gpu_write_gp1(word);
    // A GP0 fill takes colour, position and size, with the height in the upper half of the size
    // word. The colour is in BGR order, so 0x0000FF is red and 0xFF0000 is blue.
    for (uint32_t word : {0x020000FFu, 0u, 240u << 16 | 160u}) gpu_write_gp0(word);           // left: red
    for (uint32_t word : {0x02FF0000u, 160u, 240u << 16 | 160u}) gpu_write_gp0(word);         // right: blue
    // The detector is emptied after the fills and before the draw areas, so only the areas set
    // below count for this case and nothing stays from the one before.
    split_trace_reset();
    gpu_write_gp0(0xE3000000u);                       // draw area: the left half
    // The lower right corner of a draw area is inclusive: 159 and 239 close a half of 160 x 240.
    gpu_write_gp0(0xE4000000u | 159u | 239u << 10);
    if (split) {
        gpu_write_gp0(0xE3000000u | 160u);            // and the right half
        gpu_write_gp0(0xE4000000u | 319u | 239u << 10);
    }
    // This stands in for the VBlank that ends the frame, so it has to follow the draw area words.
    split_trace_age_at_vblank();
}

// A crop needs the viewport mode on, a split seen by the detector and a local slot of 0 or 1. If
// one of them fails, crop_slot is -1 and the frame stays whole.
TEST(PresentClassify, OnlyANetplaySplitScreenWithTheLocalViewportModeIsCropped) {
    struct Case {
        const char* what;
        int viewport_mode, local_slot;
        bool split;
        int crop_slot;
    } const cases[] = {
        {"player 2 sees the right half", 1, 1, true, 1},
        {"player 1 the left half", 1, 0, true, 0},
        {"offline: never", 1, -1, true, -1},
        {"a third seat has no half", 1, 2, true, -1},
        {"no split seen", 1, 1, false, -1},
        {"the mode is off", 0, 1, true, -1},
    };
    // The mode is a global shared with other tests. The checks in the loop are EXPECTs, which
    // carry on after a failure, so the line that restores it is still reached.
    const int32_t saved_mode = g_netplay_local_viewport;
    gr_set_backend(GR_BACKEND_SOFTWARE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        split_screen_display(c.split);
        g_netplay_local_viewport = c.viewport_mode;
        g_ws_engaged = 0;
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        const PresentShape shape = present_classify(&info, c.local_slot);
        EXPECT_EQ(shape.crop_slot, c.crop_slot);
        EXPECT_EQ(shape.local_wide, 0);
        // The output width stays 320 in the cropped rows too; the frame itself is narrowed only by
        // present_apply_crop below.
        EXPECT_EQ(shape.output_w, 320);

        // The read-out frame keeps the local half only.
        std::vector<uint32_t> frame(size_t(info.width) * size_t(info.height));
        present_readout_per_pixel(&info, info.width, frame.data());
        int width = info.width;
        // The crop rewrites the width through the pointer, so the checks below index with the new
        // row length. With 160 columns the last pixel is at 160 * 240 - 1.
        const int cropped = present_apply_crop(frame.data(), &width, info.height, &shape);
        EXPECT_EQ(cropped, c.crop_slot >= 0 ? 1 : 0);
        EXPECT_EQ(width, c.crop_slot >= 0 ? 160 : 320);
        // These are the first and the last pixel of the frame, with the alpha byte masked off. The
        // fill's 0xFF is stored in 5 bits and reads back as 0xF8. An uncropped frame starts red
        // and ends blue, while a cropped one has the same colour at both ends.
        const uint32_t red = frame[0] & 0xFFFFFF, last = frame[size_t(width) * 240 - 1] & 0xFFFFFF;
        if (c.crop_slot == 1) {
            EXPECT_EQ(red, 0xF8u) << "blue on the left edge";
            EXPECT_EQ(last, 0xF8u);
        } else {
            EXPECT_EQ(red, 0xF80000u);
            EXPECT_EQ(last, c.crop_slot == 0 ? 0xF80000u : 0xF8u);
        }
    }
    g_netplay_local_viewport = saved_mode;
}

// The window's ratio is held between 4:3 and the maximum and reduced when it is the window's own:
// 1000 x 600 divides by 200 to 5:3. The maximum comes back as it was given, so 21:9 is not turned
// into 7:3.
TEST(AdaptiveAspect, FollowsTheWindowUpToTheMaximum) {
    struct Case {
        int w, h, max_num, max_den, num, den;
    };
    const Case cases[] = {
        {2520, 1080, 16, 9, 16, 9},  // a 21:9 window with a 16:9 maximum keeps 16:9
        {1280, 1024, 21, 9, 4, 3},   // 5:4 is not wider than 4:3
        {1000, 600, 21, 9, 5, 3},    // narrower than 21:9: the window's own ratio
        {1920, 1080, 21, 9, 16, 9},  // 16:9 window under a 21:9 maximum
        {2560, 1080, 21, 9, 21, 9},  // wider than the maximum
        {1440, 1080, 21, 9, 4, 3},   // exactly 4:3
        {641, 480, 21, 9, 641, 480}, // just wider than 4:3, nothing to reduce
    };
    for (const Case& c : cases) {
        int num = 0, den = 0;
        adaptive_aspect_target(c.w, c.h, c.max_num, c.max_den, &num, &den);
        EXPECT_EQ(num, c.num) << c.w << "x" << c.h;
        EXPECT_EQ(den, c.den) << c.w << "x" << c.h;
    }
}

TEST(NetplayLocalViewport, ThePresetSetsTheAspectOnlyWithTheSplitOn) {
    const struct {
        const char* what;
        bool enabled;
        int32_t split, preset;
        bool on;
        int32_t num, den, adaptive, max_num;
    } kCases[] = {
        {"16:9", true, 1, 1, true, 16, 9, 0, 0},
        {"21:9", true, 1, 2, true, 21, 9, 0, 0},
        {"adaptive from 16:9 up to 21:9", true, 1, 3, true, 16, 9, 1, 21},
        {"no preset", true, 1, 0, false, 4, 3, 0, 0},
        {"no split", true, 0, 2, false, 4, 3, 0, 0},
        {"netplay off", false, 1, 2, false, 4, 3, 0, 0},
    };
    for (const auto& c : kCases) {
        // Each row starts from reset state with a 4:3 aspect and the adaptive view off. The rows
        // that expect 4, 3, 0, 0 therefore prove that the preset left those settings alone.
        frontend_state_reset();
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
        g_ws_adaptive_view = 0;
        g_ws_adaptive_max_num = 0;
        g_netplay_local_viewport = c.split;
        g_netplay_local_viewport_aspect = c.preset;
        // The viewport is set the same way before each call, so that no row depends on what the
        // previous one left behind.
        gpu_ws_set_netplay_local_viewport(1, 0);
        ::testing::internal::CaptureStdout();
        apply_netplay_local_viewport_aspect(c.enabled);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(ws_local_viewport_configured(), c.on ? 1 : 0) << c.what;
        EXPECT_EQ(g_video_aspect_num, c.num) << c.what;
        EXPECT_EQ(g_video_aspect_den, c.den) << c.what;
        EXPECT_EQ(g_ws_adaptive_view, c.adaptive) << c.what;
        EXPECT_EQ(g_ws_adaptive_max_num, c.max_num) << c.what;
        // The message must appear exactly when the preset takes effect; a row that changes nothing
        // must not announce it.
        EXPECT_EQ(out.find("mod selected") != std::string::npos, c.on) << c.what << out;
    }
    // Switches the viewport off again, so later tests in this process do not inherit it.
    gpu_ws_set_netplay_local_viewport(0, 0);
    frontend_state_reset();
}

// Black starts at width - 8 unless a known upload limit lies further left. For width 320 that is
// 312, so a limit of 315 changes nothing, while 100 of 256 moves the start to 100. A limit of 0
// means unknown, not that the whole row is black.
TEST(Depth24Margin, LastEightColumnsOrTheUploadedLimit) {
    struct Case {
        int width;
        uint32_t limit;
        int column;
    };
    const Case cases[] = {
        {256, 0, 248},    // nothing known uploaded: the last 8 columns
        {256, 256, 248},  // all uploaded: still the last 8
        {256, 100, 100},  // the upload stopped at 100
        {320, 315, 312},  // a limit inside the last 8 changes nothing
        {8, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(depth24_black_column(c.width, c.limit), c.column) << c.width << "/" << c.limit;
}

TEST(Depth24Margin, AWholeFrameKeepsItsLastEightColumnsBlack) {
    gpu_init();
    std::vector<uint32_t> frame(256 * 4, 0xFF123456);
    depth24_fix_trailing_margin(frame.data(), 256, 4, 0);
    for (int row = 0; row < 4; row++)
        for (int x = 0; x < 256; x++)
            EXPECT_EQ(frame[size_t(row) * 256 + size_t(x)], x >= 248 ? 0xFF000000u : 0xFF123456u) << row << "," << x;
    // With 7 columns, width - 8 would be negative, so a row this narrow has to be left as it is.
    std::vector<uint32_t> narrow(7, 0xFF123456);
    depth24_fix_trailing_margin(narrow.data(), 7, 1, 0);  // below 8 columns: untouched
    EXPECT_EQ(narrow[6], 0xFF123456u);
}

// The whole software path in this process on SDL's dummy video driver, read back through SDL: a
// 224-line display is fitted to 4:3, 448 lines high and 16 lines down in a 640 x 480 window.
TEST(PresentFrame, ShortDisplayIsDrawnInProportionInsideTheLogicalArea) {
    RedSoftwareDisplay display;
    // The ASSERTs inside open() only return from open() itself. This wrapper ends the test as
    // well, so nothing is presented without a window.
    ASSERT_NO_FATAL_FAILURE(display.open("present test", 224));
    present_frame();
    ASSERT_NE(sdl_renderer, nullptr);

    std::vector<uint32_t> shown(640 * 480);
    const SDL_Rect all{0, 0, 640, 480};
    // The pitch is given in bytes, 4 for each of the 640 pixels, and the requested format puts red
    // in bits 16 to 23 as the comparison below expects.
    ASSERT_EQ(SDL_RenderReadPixels(sdl_renderer, &all, SDL_PIXELFORMAT_ARGB8888, shown.data(), 640 * 4), 0)
        << SDL_GetError();
    // The lines sit on both sides of each edge of the picture: 16 is its first line and 16 + 448 -
    // 1 = 463 its last. Column 0 is checked beside the middle one to show that the picture reaches
    // the left border.
    for (int y : {0, 15, 16, 240, 463, 464, 479}) {
        const uint32_t want = y >= 16 && y < 464 ? 0xF80000u : 0u;
        EXPECT_EQ(shown[size_t(y) * 640 + 320] & 0xFFFFFF, want) << "line " << y;
        EXPECT_EQ(shown[size_t(y) * 640 + 0] & 0xFFFFFF, want) << "line " << y;
    }
}

// The window is the largest one of the aspect that fits the area: 1080 * 4 / 3 = 1440 wide, but
// 1024 lines would need 1365 of only 1280 columns, so there the height becomes 960. A wish sets
// the width, raised to at least 640 and held to the area. Without known bounds and without a wish
// the width is 1280.
TEST(HostWindowSize, FromTheUsableAreaAtTheDisplayAspect) {
    struct Case {
        bool bounds;
        int bw, bh, wish, num, den, w, h;
    };
    const Case cases[] = {
        {true, 1920, 1080, 0, 4, 3, 1440, 1080},     // height-limited
        {true, 1920, 1080, 500, 4, 3, 640, 480},     // a wish below 640
        {true, 1920, 1080, 1024, 4, 3, 1024, 768},
        {true, 1920, 1080, 4000, 4, 3, 1440, 1080},  // a wish beyond the area
        {true, 1920, 1080, 0, 16, 9, 1920, 1080},
        {true, 1280, 1024, 0, 4, 3, 1280, 960},      // width-limited
        {false, 0, 0, 0, 4, 3, 1280, 960},
        {false, 0, 0, 500, 4, 3, 640, 480},
        {false, 0, 0, 800, 4, 3, 800, 600},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        host_window_size(c.bounds, c.bw, c.bh, c.wish, c.num, c.den, &w, &h);
        EXPECT_EQ(w, c.w) << c.bw << "x" << c.bh << " wish " << c.wish;
        EXPECT_EQ(h, c.h) << c.bw << "x" << c.bh << " wish " << c.wish;
    }
}

// The accepted band is 60 Hz plus or minus 2 percent, both ends included: 58.8 to 61.2.
TEST(HostRefresh, OnlyPanelsNearSixtyHertzPace) {
    EXPECT_TRUE(host_refresh_paces(60.0));
    EXPECT_TRUE(host_refresh_paces(58.8));
    EXPECT_TRUE(host_refresh_paces(61.2));
    EXPECT_FALSE(host_refresh_paces(58.7));
    EXPECT_FALSE(host_refresh_paces(75.0));
    EXPECT_FALSE(host_refresh_paces(144.0));
}

// A negative value means not set, for a port as for the global one, while 0 is a real setting and
// stays. Values above 32767 are cut to it.
TEST(HostDeadzones, PortValuesFallBackToTheGlobalOne) {
    const int32_t saved = controller_deadzone;
    controller_deadzone = -1;
    const int32_t ports[HOST_INPUT_PORTS] = {-1, 40000, 100, -5, 0};
    for (int p = 0; p < HOST_INPUT_PORTS; p++) g_players[p].deadzone = ports[p];
    host_settle_deadzones();
    EXPECT_EQ(g_players[0].deadzone, 3277);
    EXPECT_EQ(g_players[1].deadzone, 32767);
    EXPECT_EQ(g_players[2].deadzone, 100);
    EXPECT_EQ(g_players[3].deadzone, 3277);
    EXPECT_EQ(g_players[4].deadzone, 0);
    // The unset global value is itself replaced by the default and written back, not just used for
    // the ports.
    EXPECT_EQ(controller_deadzone, 3277);

    // In the second round the global value is too large. It is cut to 32767, and port 0, unset
    // again, ends with that limited value and not with 50000.
    controller_deadzone = 50000;
    g_players[0].deadzone = -1;
    host_settle_deadzones();
    EXPECT_EQ(g_players[0].deadzone, 32767);
    EXPECT_EQ(controller_deadzone, 32767);
    controller_deadzone = saved;
}

// A period of 0 means uncapped even with vsync on. Driver vsync paces only when it is on,
// interpolation is off and the panel is near 60 Hz. Otherwise the wall clock paces, and the line
// gives a reason only when the panel's refresh rate ruled vsync out.
TEST(HostCadenceLine, SaysWhoPacesTheGame) {
    struct Case {
        int vsync;
        double period, hz;
        int interpolation;
        const char* line;
    };
    const Case cases[] = {
        {1, 16.6667, 60.0, 0, "krovaneth: present cadence: driver vsync (60.0 Hz panel, wall-clock pacer skipped)\n"},
        {1, 0.0, 60.0, 0, "krovaneth: present cadence: uncapped (no pacer, no vsync)\n"},
        {0, 16.6834, 60.0, 0, "krovaneth: present cadence: wall-clock pacer (16.6834 ms/frame)\n"},
        {1, 16.6834, 60.0, 1, "krovaneth: present cadence: wall-clock pacer (16.6834 ms/frame)\n"},
        {1, 16.6834, 0.0, 0,
         "krovaneth: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host refresh unknown)\n"},
        {1, 16.6834, 144.0, 0,
         "krovaneth: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 144 Hz panel\n"},
    };
    const int32_t vsync = g_video_vsync, interpolation = g_frame_interpolation;
    const double period = g_frame_period_ms, hz = g_host_refresh_hz;
    for (const Case& c : cases) {
        // All four inputs are set for every row, so a row cannot pass on a value left by the one
        // before it.
        g_video_vsync = c.vsync;
        g_frame_period_ms = c.period;
        g_host_refresh_hz = c.hz;
        g_frame_interpolation = c.interpolation;
        // The longest expected line is a little over 100 characters, so the buffer never cuts a
        // text short.
        char line[160];
        host_cadence_line(line, sizeof line);
        EXPECT_STREQ(line, c.line);
    }
    g_video_vsync = vsync;
    g_frame_interpolation = interpolation;
    g_frame_period_ms = period;
    g_host_refresh_hz = hz;
}

}  // namespace
