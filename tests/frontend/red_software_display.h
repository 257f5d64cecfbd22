// A picture to present in-process: a 640 x 480 window on SDL's dummy video driver, presented
// through the software renderer at scale 1 without anti-aliasing, with the GPU showing a
// 320-pixel NTSC display whose first lines are filled red, and no on-screen text left from an
// earlier test (a toast lasts by the wall clock, so it would still be drawn here). Closing (or
// leaving scope) releases the presenter and the window and gives the video settings back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "audio_input/sdl_compat.h"
#include "frontend/frontend_state.h"
#include "frontend/host_osd.h"
#include "frontend/present_paths.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "tests/support/scoped_env.h"

class RedSoftwareDisplay {
public:
    RedSoftwareDisplay() = default;
    RedSoftwareDisplay(const RedSoftwareDisplay&) = delete;
    RedSoftwareDisplay& operator=(const RedSoftwareDisplay&) = delete;
    ~RedSoftwareDisplay() { close(); }

    // Call as ASSERT_NO_FATAL_FAILURE(display.open(...)).
    void open(const char* title, uint32_t red_rows) {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        sdl_up_ = true;
        sdl_window = SDL_CreateWindow(title, 640, 480, 0);
        ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
        g_video_scale = 1;
        g_video_aa = 0;
        gr_set_backend(GR_BACKEND_SOFTWARE);
        gpu_init();
        for (uint32_t word : {0x06000000u | 0xC60u << 12 | 0x260u, 0x07000000u | 240u << 10 | 16u, 0x08000001u,
                              0x05000000u, 0x03000000u})
            gpu_write_gp1(word);
        for (uint32_t word : {0x020000FFu, 0u, red_rows << 16 | 320u}) gpu_write_gp0(word);
        present_session_reset();
        host_osd_reset_for_test();
    }

    void close() {
        if (!sdl_up_) return;
        present_release_sdl();
        if (sdl_window) SDL_DestroyWindow(sdl_window);
        sdl_window = nullptr;
        SDL_Quit();
        sdl_up_ = false;
        g_video_scale = scale_;
        g_video_aa = aa_;
    }

private:
    ScopedEnv driver_{"SDL_VIDEODRIVER", "dummy"};
    const int32_t scale_ = g_video_scale;
    const uint8_t aa_ = g_video_aa;
    bool sdl_up_ = false;
};
