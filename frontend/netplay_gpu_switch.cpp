// The netplay GPU switch. Every peer of a match must compute bit-identical machine states, so the
// simulation's VRAM becomes CPU-authoritative when a session starts: the software rasteriser at
// scale 1 simulates, and the picture is presented either by OpenGL in dual raster (its own
// supersampled copy, scale at most 4) or by SDL's 2D renderer. Vulkan has no CPU-authoritative
// mode: its VRAM is read back once and the presenter is shut down. Later calls re-assert the mode
// chosen; one whose SDL present could not be set up (no switch in force) is tried again.
#include <cstdio>

#include "base/latency_ring.h"
#include "frontend/frontend_state.h"
#include "frontend/netplay_barrier.h"
#include "frontend/present_paths.h"
#include "frontend/session_pass.h"
#include "gpu/gpu_render.h"
#include "renderers/gpu_gl_renderer.h"
#include "renderers/gpu_vk_renderer.h"

enum : int { NETPLAY_GL_SCALE_MAX = 4 };

static int dual_raster_scale(void) {
    if (g_video_scale < 1) return 1;
    return g_video_scale > NETPLAY_GL_SCALE_MAX ? NETPLAY_GL_SCALE_MAX : g_video_scale;
}

static void enter_dual_raster(void) {
    const int scale = dual_raster_scale();
    gr_set_backend(GR_BACKEND_OPENGL);
    gl_renderer_set_cpu_auth_dual(1);
    gr_set_scale(scale);
    g_gl_fbo_present = 1;
    s_netplay_gl_present = 1;
    s_netplay_sim_native_scale = 1;
    s_netplay_sw_gpu_locked = 1;
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
    latency_ring_set_backend("opengl");
    std::fprintf(stderr, "krovaneth: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n",
                 scale);
}

static void enter_software(void) {
    g_gl_fbo_present = 0;
    gl_renderer_set_cpu_auth_dual(0);
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gr_set_scale(1);
    s_netplay_sim_native_scale = 1;
    s_netplay_gl_present = 0;
    // A headless peer presents nothing: the simulation switch is all it needs.
    if (!g_headless && ensure_sw_sdl_present() != 0) {
        std::fprintf(stderr, "krovaneth: netplay SW GPU forced but present path failed (expect black/empty window "
                             "\xE2\x80\x94 will retry)\n");
        return;
    }
    s_netplay_sw_gpu_locked = 1;
    latency_ring_set_backend("software");
    std::fprintf(stderr, "krovaneth: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
}

static bool software_present_ready(void) {
    return g_headless || (sdl_renderer && sdl_texture && sdl_pixel_buf);
}

void psx_frontend_netplay_force_sw_gpu(void) {
    if (s_netplay_sw_gpu_locked) {
        if (s_netplay_gl_present && g_gl_fbo_present) {
            gr_set_backend(GR_BACKEND_OPENGL);
            gl_renderer_set_cpu_auth_dual(1);
            gr_set_scale(dual_raster_scale());
            return;
        }
        if (!g_gl_fbo_present || software_present_ready()) {
            gr_set_scale(1);
            s_netplay_sim_native_scale = 1;
            return;
        }
    } else {
        // What OpenGL drew and Vulkan holds goes back to the CPU copy before the switch.
        if (g_gl_active && gr_backend() == GR_BACKEND_OPENGL && !gl_renderer_cpu_auth_dual()) gl_renderer_sync_cpu();
        if (g_vk_active) {
            vk_renderer_sync_cpu();
            vk_renderer_shutdown();
            g_vk_active = 0;
            s_netplay_gl_present = 0;
        }
    }
    if (g_gl_active)
        enter_dual_raster();
    else
        enter_software();
}
