// Host set-up of a windowed session.
//
// Order: SDL hints and initialisation, input.ini and keybinds.ini, the pads' deadzones and
// gamepads, the window (sized from the primary
// display's usable area at the display aspect, maximised unless the player asked for a width or
// fullscreen), the panel's refresh rate (a ~60 Hz panel sets the pacing period), the hardware
// presenter, the SDL 2D renderer with its texture and staging buffer when no hardware presenter
// is up, and the cadence line. Every SDL, window, renderer, texture or buffer failure ends the
// session with status 1 and its line; a hardware presenter that cannot be had is not a failure:
// the session runs on the software path and the next session asks again.
//
// Host audio opens after the pads' deadzones and gamepads; a device or resampler that cannot be
// had leaves the game silent, never ends the session. The window icon and the latency ring join
// this order in their own places once they exist.
#include "frontend/host_setup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/latency_ring.h"
#include "audio_input/host_input.h"
#include "audio_input/input_config.h"
#include "debug/crash_trace.h"
#include "frontend/bezel_artwork.h"
#include "frontend/frame_pacer.h"
#include "frontend/frontend_state.h"
#include "frontend/host_audio.h"
#include "frontend/host_osd.h"
#include "frontend/path_sidecars.h"
#include "frontend/present_paths.h"
#include "frontend/session_pass.h"
#include "frontend/shutdown.h"
#include "frontend/window_icon.h"
#include "gpu/gpu_render.h"
#include "net/psx_netplay.h"
#include "renderers/gpu_gl_renderer.h"
#include "renderers/gpu_vk_renderer.h"
#include "renderers/osd_sources.h"
#include "state/psx_rewind.h"
#include "state/psx_savestate_menu.h"

enum : int32_t {
    WINDOW_MIN_WIDTH = 640,
    WINDOW_DEFAULT_WIDTH = 1280,
    DEADZONE_MAX = 32767,
    DEADZONE_DEFAULT = 3277,
};
static constexpr double kPacedRefreshMin = 58.8, kPacedRefreshMax = 61.2;

/* ------------------------------------------------------------------------ rules */

void host_window_size(bool has_bounds, int bounds_w, int bounds_h, int32_t wish_w, int32_t num, int32_t den,
                      int* width, int* height) {
    if (num <= 0 || den <= 0) num = 4, den = 3;
    int w;
    if (has_bounds) {
        w = wish_w > 0 ? wish_w : bounds_w;
        if (w < WINDOW_MIN_WIDTH) w = WINDOW_MIN_WIDTH;
        if (w > bounds_w) w = bounds_w;
        if (int64_t(w) * den / num > bounds_h) w = int(int64_t(bounds_h) * num / den);
    } else {
        w = wish_w > 0 ? (wish_w < WINDOW_MIN_WIDTH ? WINDOW_MIN_WIDTH : wish_w) : WINDOW_DEFAULT_WIDTH;
    }
    *width = w;
    *height = int(int64_t(w) * den / num);
}

bool host_refresh_paces(double hz) { return hz >= kPacedRefreshMin && hz <= kPacedRefreshMax; }

static int32_t clamp_deadzone(int32_t value) { return value > DEADZONE_MAX ? DEADZONE_MAX : value; }

void host_settle_deadzones(void) {
    const int32_t global = controller_deadzone < 0 ? DEADZONE_DEFAULT : clamp_deadzone(controller_deadzone);
    for (int port = 0; port < HOST_INPUT_PORTS; port++) {
        PlayerInput& p = g_players[port];
        p.deadzone = p.deadzone < 0 ? global : clamp_deadzone(p.deadzone);
    }
    controller_deadzone = g_players[0].deadzone;
}

void host_cadence_line(char* out, int size) {
    const char* prefix = "krovaneth: present cadence: ";
    if (present_vsync_owns_cadence())
        std::snprintf(out, size_t(size), "%sdriver vsync (%.1f Hz panel, wall-clock pacer skipped)\n", prefix,
                      g_host_refresh_hz);
    else if (g_frame_period_ms <= 0.0)
        std::snprintf(out, size_t(size), "%suncapped (no pacer, no vsync)\n", prefix);
    else if (g_video_vsync == 0 || g_frame_interpolation || g_netplay_vsync_forced_off)
        std::snprintf(out, size_t(size), "%swall-clock pacer (%.4f ms/frame)\n", prefix, g_frame_period_ms);
    else if (g_host_refresh_hz <= 0.0)
        std::snprintf(out, size_t(size), "%swall-clock pacer (%.4f ms/frame); driver vsync off (host refresh unknown)\n",
                      prefix, g_frame_period_ms);
    else
        std::snprintf(out, size_t(size), "%swall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                      prefix, g_frame_period_ms, g_host_refresh_hz);
}

/* ------------------------------------------------------------------------ steps */

static void set_hints(void) {
    SDL_SetHint("SDL_RENDER_SCALE_QUALITY", g_video_aa ? "1" : "0");
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI", "1");
    SDL_SetHint("SDL_JOYSTICK_RAWINPUT", "0");
    SDL_SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", SDL_HINT_OVERRIDE);
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_XBOX", "1");
}

static Uint32 window_flags(int renderer) {
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (renderer == GR_BACKEND_OPENGL) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        flags |= SDL_WINDOW_OPENGL;
    } else if (renderer == GR_BACKEND_VULKAN) {
        flags |= SDL_WINDOW_VULKAN;
    }
    if (g_fullscreen == 1 || g_fullscreen == 2) flags |= SDL_WINDOW_FULLSCREEN;
    return flags;
}

// A hardware request whose window cannot be made (no OpenGL or Vulkan in the video driver) is
// the same as a hardware context that cannot be had: the session goes on with a plain window.
static int create_window(const StartupValues* v, int* renderer) {
    SDL_Rect bounds{};
    const bool has_bounds = SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &bounds) == 0 && bounds.w > 0 &&
                            bounds.h > 0;
    int width = 0, height = 0;
    host_window_size(has_bounds, bounds.w, bounds.h, g_video_win_w, g_video_aspect_num, g_video_aspect_den, &width,
                     &height);
    const char* title = v->window_title.c_str();
    sdl_window = SDL_CreateWindow(title, width, height, window_flags(*renderer));
    if (!sdl_window && *renderer != GR_BACKEND_SOFTWARE) {
        std::printf("krovaneth: %s window unavailable (%s); using the software path\n",
                    *renderer == GR_BACKEND_OPENGL ? "OpenGL" : "Vulkan", SDL_GetError());
        *renderer = GR_BACKEND_SOFTWARE;
        sdl_window = SDL_CreateWindow(title, width, height, window_flags(*renderer));
    }
    if (!sdl_window) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return 1;
    }
    if (!(g_fullscreen == 1 || g_fullscreen == 2) && g_video_win_w <= 0) SDL_MaximizeWindow(sdl_window);
    return 0;
}

static void take_panel_refresh(void) {
    SDL_DisplayID display = SDL_GetDisplayForWindow(sdl_window);
    if (display < 0) display = SDL_GetPrimaryDisplay();
    const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(display);
    if (!mode || mode->refresh_rate <= 0) return;
    g_host_refresh_hz = double(mode->refresh_rate);
    if (host_refresh_paces(g_host_refresh_hz)) {
        g_frame_period_ms = 1000.0 / g_host_refresh_hz;
        std::printf("krovaneth: sync-to-host-refresh: pacing to %d Hz panel (%.4f ms/frame)\n",
                    int(g_host_refresh_hz), g_frame_period_ms);
    } else {
        std::printf("krovaneth: host panel %d Hz not ~60 Hz; keeping PSX 59.94 Hz pacing\n", int(g_host_refresh_hz));
    }
}

/* The on-screen images the OpenGL and Vulkan presenters draw over the picture. */

static int osd_message(OsdImage* out) {
    uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    if (!host_osd_image(&pixels, &w, &h)) return 0;
    *out = OsdImage{pixels, w, h};
    return 1;
}

static int osd_volume(OsdImage* out) {
    uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    if (!host_osd_volume_image(&pixels, &w, &h)) return 0;
    *out = OsdImage{pixels, w, h};
    return 1;
}

static int osd_rewind_bar(OsdImage* out, float* slide) {
    const uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    if (!psx_rewind_overlay_image(&pixels, &w, &h)) return 0;
    *out = OsdImage{pixels, w, h};
    *slide = psx_rewind_slide();
    return 1;
}

static int osd_savestate_menu(OsdImage* out) {
    const uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    if (!psx_savestate_menu_overlay_image(&pixels, &w, &h)) return 0;
    *out = OsdImage{pixels, w, h};
    return 1;
}

static void osd_present_done(void) { host_osd_present_done(); }

static const OsdSources kOsdSources = {host_osd_needs_present, osd_message,        osd_volume,
                                       osd_rewind_bar,         osd_savestate_menu, osd_present_done};

// OpenGL makes its context on the window; without one the session runs the software path (and
// netplay drops to scale 1). In netplay, or when dual raster was chosen already, the software
// renderer stays the authority and OpenGL presents.
static void settle_opengl(void) {
    gl_renderer_set_swap_interval(present_effective_swap_interval());
    g_gl_active = gl_renderer_init_context(sdl_window);
    const bool netplay = psx_netplay_active() != 0;
    if (!g_gl_active) {
        gr_set_backend(GR_BACKEND_SOFTWARE);
        gl_renderer_set_cpu_auth_dual(0);
        g_gl_fbo_present = 0;
        s_netplay_gl_present = 0;
        if (netplay) {
            g_video_scale = 1;
            gr_set_scale(1);
            s_netplay_sim_native_scale = 1;
        }
        return;
    }
    if (!g_bezel_path.empty()) bezel_artwork_load(g_bezel_path.c_str());
    gl_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    if (netplay || gl_renderer_cpu_auth_dual()) {
        gl_renderer_set_cpu_auth_dual(1);
        g_gl_fbo_present = 1;
        s_netplay_gl_present = 1;
        s_netplay_sim_native_scale = 1;
    } else if (!s_netplay_sw_gpu_locked && !s_netplay_sim_native_scale) {
        g_video_scale = gr_scale();
    }
    // The refresh is unknown (negative) until the panel reported one.
    gl_renderer_set_interpolation(g_frame_interpolation, 0, g_host_refresh_hz > 0 ? g_host_refresh_hz : -1.0,
                                  double(g_frame_interpolation_fps));
}

// Each hardware presenter is tried once per session; one that cannot be had leaves the session
// on the software path (the request itself stays for the next session).
static void settle_presenter(int window_renderer) {
    g_gl_active = 0;
    g_vk_active = 0;
    renderer_set_osd_sources(&kOsdSources);
    if (g_video_renderer == GR_BACKEND_OPENGL && window_renderer == GR_BACKEND_OPENGL) {
        settle_opengl();
        return;
    }
    if (g_video_renderer == GR_BACKEND_VULKAN && window_renderer == GR_BACKEND_VULKAN) {
        vk_renderer_set_present_mode(present_effective_swap_interval());
        vk_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
        g_vk_active = vk_renderer_init_context(sdl_window);
        if (!g_vk_active) gr_set_backend(GR_BACKEND_SOFTWARE);
        if (!s_netplay_sw_gpu_locked && !s_netplay_gl_present && !s_netplay_sim_native_scale) g_video_scale = gr_scale();
        return;
    }
    if (g_video_renderer == GR_BACKEND_OPENGL || g_video_renderer == GR_BACKEND_VULKAN) {
        gr_set_backend(GR_BACKEND_SOFTWARE);
        g_gl_fbo_present = 0;
        s_netplay_gl_present = 0;
        if (psx_netplay_active()) {
            g_video_scale = 1;
            gr_set_scale(1);
            s_netplay_sim_native_scale = 1;
        }
    }
}

static int create_software_presenter(void) {
    const int p = present_scale();
    int first_try = 0;
    sdl_renderer = present_create_renderer(&first_try);
    if (!sdl_renderer) {
        std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
        return 1;
    }
    present_set_logical(sdl_renderer, p, g_video_aspect_num, g_video_aspect_den);
    sdl_pixel_buf = present_alloc_staging(p);
    if (!sdl_pixel_buf) {
        std::fprintf(stderr, "failed to allocate %dx staging buffer\n", p);
        return 1;
    }
    sdl_texture = present_create_texture(sdl_renderer, p);
    if (!sdl_texture) {
        std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", SDL_GetError());
        return 1;
    }
    return 0;
}

// With no display at all SDL falls back to its offscreen driver, and a windowed run would play
// unseen. Unless that driver was asked for, say what to do instead.
static int refuse_invisible_window(void) {
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (driver == nullptr || std::strcmp(driver, "offscreen") != 0 || (asked && std::strcmp(asked, "offscreen") == 0))
        return 0;
    std::fprintf(stderr,
                 "krovaneth: no display to open a window on; run with --headless, or under a virtual display "
                 "(xvfb-run)\n");
    return 1;
}

int host_setup_run(const StartupValues* v) {
    set_hints();
    const Uint32 wanted = SDL_INIT_VIDEO | SDL_INIT_GAMEPAD;
    if (SDL_WasInit(wanted) != wanted && SDL_Init(wanted) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    if (int failed = refuse_invisible_window()) return failed;
    load_input_config(exe_dir_from_argv(v->argv0).c_str());
    host_settle_deadzones();
    refresh_player_devices();
    host_audio_open(g_audio_freq);

    int window_renderer = g_video_renderer == GR_BACKEND_OPENGL   ? GR_BACKEND_OPENGL
                          : g_video_renderer == GR_BACKEND_VULKAN ? GR_BACKEND_VULKAN
                                                                  : GR_BACKEND_SOFTWARE;
    if (int failed = create_window(v, &window_renderer)) return failed;
    psx_apply_window_icon(sdl_window, v->argv0);
    take_panel_refresh();
    settle_presenter(window_renderer);
    latency_ring_set_backend(g_vk_active ? "vulkan" : g_gl_active ? "opengl" : "software");
    latency_ring_set_present_mode(present_effective_swap_interval());
    if (!g_gl_active && !g_vk_active)
        if (int failed = create_software_presenter()) return failed;

    char line[160];
    host_cadence_line(line, sizeof line);
    std::fputs(line, stdout);
    return 0;
}

void host_teardown_window(void) {
    host_input_close_gamepads();
    if (g_vk_active) vk_renderer_shutdown();
    g_vk_active = 0;
    if (g_gl_active) gl_renderer_shutdown();
    g_gl_active = 0;
    present_release_sdl();
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
}

void host_quit(void) {
    host_teardown_window();
    SDL_Quit();
}

// Closing the window is a normal end, also in netplay and inside the pause loops.
void host_exit_on_window_close(void) {
    psx_crash_trace_set_exit_origin("sdl_window_close");
    shutdown_runtime();
    std::exit(shutdown_exit_status(0));
}
