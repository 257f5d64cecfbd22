// The FPS readout: off until turned on; once on, a second's frames go into the window title, the
// status line and a "[FPS]" line; turning it off gives the window its own title back.
#include "frontend/fps_readout.h"

#include <gtest/gtest.h>

#include <string>

#include "audio_input/sdl_compat.h"
#include "base/frame_count.h"
#include "base/present_count.h"
#include "frontend/frame_input.h"
#include "frontend/frontend_state.h"
#include "frontend/host_osd.h"
#include "frontend/present_paths.h"
#include "tests/support/scoped_env.h"
#include "tests/support/virtual_gamepad.h"

namespace {

std::string tick_said(uint64_t now_ms) {
    testing::internal::CaptureStderr();
    fps_readout_tick(now_ms);
    return testing::internal::GetCapturedStderr();
}

bool status_shown(void) {
    uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    return host_osd_image(&pixels, &w, &h) == 1;
}

TEST(FpsReadout, ShowsTheGameRateOnceASecondWhileOn) {
    ScopedSdl sdl;
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    host_osd_reset_for_test();
    fps_readout_reset();
    const uint64_t frames_before = s_frame_count;
    const int32_t headless = g_headless;
    g_headless = 0;
    sdl_window = SDL_CreateWindow("Bouncing Square", 64, 48, SDL_WINDOW_HIDDEN);
    ASSERT_NE(sdl_window, nullptr) << SDL_GetError();

    {
        ScopedEnv off("PSX_FPS_TELEMETRY", nullptr);
        frame_input_reset_for_test();
        EXPECT_EQ(tick_said(1000), "");
        s_frame_count += 60;
        EXPECT_EQ(tick_said(3000), "");
        EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "Bouncing Square");
    }
    ScopedEnv on("PSX_FPS_TELEMETRY", "1");
    frame_input_reset_for_test();
    EXPECT_EQ(tick_said(10000), "");  // the first sample
    s_frame_count += 30;
    EXPECT_EQ(tick_said(10999), "");  // not a second yet
    s_frame_count += 30;
    EXPECT_EQ(tick_said(11000), "[FPS] game: 60.0 fps (1.00x) | frames: 60\n");
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "Bouncing Square  [Game 60 fps 1.00x]");
    EXPECT_TRUE(status_shown());
    s_frame_count += 120;
    EXPECT_EQ(tick_said(12000), "[FPS] game: 120.0 fps (2.00x) | frames: 120\n");
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "Bouncing Square  [Game 120 fps 2.00x]");

    // With interpolation on OpenGL the display part is the frames that reached the window over
    // the second, not the rate interpolation aims at.
    g_frame_interpolation = 1;
    g_frame_interpolation_fps = 120;
    const int32_t gl = g_gl_active;
    g_gl_active = 1;
    for (int i = 0; i < 45; i++) present_count_note();
    s_frame_count += 30;
    EXPECT_EQ(tick_said(13000), "[FPS] game: 30.0 fps (0.50x) | frames: 30\n");
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "Bouncing Square  [Game 30 fps 0.50x | Display 45 fps]");
    g_frame_interpolation = 0;
    g_frame_interpolation_fps = 0;
    g_gl_active = gl;

    // The hotkey's toggle: off restores the title.
    ScopedEnv gone("PSX_FPS_TELEMETRY", "0");
    frame_input_reset_for_test();
    EXPECT_EQ(tick_said(14000), "");
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "Bouncing Square");

    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    g_headless = headless;
    s_frame_count = frames_before;
    host_osd_reset_for_test();
}

}  // namespace
