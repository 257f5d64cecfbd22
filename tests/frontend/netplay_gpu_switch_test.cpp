// The netplay GPU switch in this process, on SDL's dummy video driver: a Vulkan presenter is shut
// down and the match presents through SDL with the software rasteriser at scale 1; an OpenGL
// presenter runs dual raster with its scale clamped to 4 (as its log line says); an SDL present that cannot be set up
// leaves the switch off for the next call; later calls re-assert the chosen mode.
#include <gtest/gtest.h>

#include <string>

#include "frontend/frontend_state.h"
#include "frontend/netplay_barrier.h"
#include "frontend/present_paths.h"
#include "frontend/session_pass.h"
#include "gpu/gpu_render.h"
#include "renderers/gpu_gl_renderer.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_sched_host.h"  // capture_stderr

namespace {

class NetplayGpuSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        saved_scale_ = g_video_scale;
        saved_headless_ = g_headless;
        g_headless = 0;
        clear_switches();
    }
    void TearDown() override {
        present_release_sdl();
        if (sdl_window) SDL_DestroyWindow(sdl_window);
        sdl_window = nullptr;
        if (video_up_) SDL_Quit();
        g_gl_active = g_vk_active = 0;
        g_gl_fbo_present = 1;
        gl_renderer_set_cpu_auth_dual(0);
        clear_switches();
        gr_set_backend(GR_BACKEND_SOFTWARE);
        gr_set_scale(1);
        g_video_scale = saved_scale_;
        g_headless = saved_headless_;
    }
    void open_window() {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        video_up_ = true;
        sdl_window = SDL_CreateWindow("netplay switch test", 640, 480, 0);
        ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
    }
    static void clear_switches() { s_netplay_sw_gpu_locked = s_netplay_gl_present = s_netplay_sim_native_scale = 0; }

    ScopedEnv driver_{"SDL_VIDEODRIVER", "dummy"};
    int32_t saved_scale_ = 1, saved_headless_ = 0;
    bool video_up_ = false;
};

TEST_F(NetplayGpuSwitch, VulkanHandsOverToSoftwarePresentationThroughSdl) {
    ASSERT_NO_FATAL_FAILURE(open_window());
    g_vk_active = 1;  // the presenter as bring-up left it (its device never came up here)
    g_video_scale = 3;
    gr_set_scale(3);
    const std::string log = capture_stderr([] { psx_frontend_netplay_force_sw_gpu(); });
    EXPECT_NE(log.find("krovaneth: netplay software GPU (CPU-authoritative VRAM; sim scale 1)"), std::string::npos)
        << log;
    EXPECT_EQ(g_vk_active, 0);
    EXPECT_EQ(gr_backend(), GR_BACKEND_SOFTWARE);
    EXPECT_EQ(gr_scale(), 1);
    EXPECT_EQ(s_netplay_sw_gpu_locked, 1);
    EXPECT_EQ(s_netplay_sim_native_scale, 1);
    EXPECT_EQ(s_netplay_gl_present, 0);
    EXPECT_EQ(g_gl_fbo_present, 0);
    EXPECT_NE(sdl_renderer, nullptr);
    EXPECT_NE(sdl_texture, nullptr);
    EXPECT_EQ(present_scale(), 1) << "the SDL texture is made at scale 1";

    // A later call re-asserts scale 1.
    gr_set_scale(2);
    psx_frontend_netplay_force_sw_gpu();
    EXPECT_EQ(gr_scale(), 1);
    EXPECT_EQ(gr_backend(), GR_BACKEND_SOFTWARE);
}

TEST_F(NetplayGpuSwitch, OpenGlAtAHighScaleRunsDualRasterAtFour) {
    g_gl_active = 1;
    g_video_scale = 6;
    const std::string log = capture_stderr([] { psx_frontend_netplay_force_sw_gpu(); });
    EXPECT_NE(log.find("krovaneth: netplay dual-raster (SW@1x CPU-auth + OpenGL@4x present; no FBO readback)"),
              std::string::npos)
        << log;
    // (The OpenGL backend takes the scale as a request until its context draws.)
    EXPECT_EQ(gr_backend(), GR_BACKEND_OPENGL);
    EXPECT_EQ(gl_renderer_cpu_auth_dual(), 1);
    EXPECT_EQ(s_netplay_sw_gpu_locked, 1);
    EXPECT_EQ(s_netplay_gl_present, 1);
    EXPECT_EQ(g_gl_fbo_present, 1);
    EXPECT_EQ(present_scale(), 1);

    // Re-asserted: dual raster again.
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gl_renderer_set_cpu_auth_dual(0);
    psx_frontend_netplay_force_sw_gpu();
    EXPECT_EQ(gr_backend(), GR_BACKEND_OPENGL);
    EXPECT_EQ(gl_renderer_cpu_auth_dual(), 1);
}

TEST_F(NetplayGpuSwitch, ASoftwarePresentThatCannotBeMadeIsTriedAgain) {
    // No window yet: nothing to present into.
    std::string log = capture_stderr([] { psx_frontend_netplay_force_sw_gpu(); });
    EXPECT_NE(log.find("krovaneth: netplay SW GPU forced but present path failed"), std::string::npos) << log;
    EXPECT_EQ(s_netplay_sw_gpu_locked, 0);
    EXPECT_EQ(gr_backend(), GR_BACKEND_SOFTWARE) << "the simulation is switched anyway";
    EXPECT_EQ(s_netplay_sim_native_scale, 1);
    ASSERT_NO_FATAL_FAILURE(open_window());
    log = capture_stderr([] { psx_frontend_netplay_force_sw_gpu(); });
    EXPECT_NE(log.find("krovaneth: netplay software GPU"), std::string::npos) << log;
    EXPECT_EQ(s_netplay_sw_gpu_locked, 1);
}

}  // namespace
