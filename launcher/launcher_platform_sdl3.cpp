// The launcher window: SDL with video, gamepads and sensors, one resizable high-density window
// with an OpenGL 3.3 core context (double-buffered, no depth buffer, vsync), its metrics, and the
// buffer swap. A failure at any step prints its line and undoes what the steps before it made, so
// the caller never sees a half-open window. Closing also shuts SDL down unless the host keeps it.
#include "launcher/launcher_platform.h"

#include <cstdio>
#include <cstring>

#include "audio_input/sdl_compat.h"
#include "launcher/launcher_gl.h"
#include "launcher/launcher_ng_capi.h"

static bool s_quit_sdl = true;

void launcher_platform_set_quit_sdl(int quit_sdl) { s_quit_sdl = quit_sdl != 0; }

static void quit_sdl_if_ours() {
    if (s_quit_sdl) SDL_Quit();
}

void launcher_platform_refresh_metrics(LauncherPlatform* p) {
    if (!p || !p->window) return;
    SDL_GetWindowSize(p->window, &p->width, &p->height);
    SDL_GL_GetDrawableSize(p->window, &p->pixel_width, &p->pixel_height);
    // SDL2 has no per-window display scale; the drawable's density over the window is the same
    // answer on the desktops it runs on. A minimised window (width 0) reads as 1.
    const float scale = p->width > 0 ? float(p->pixel_width) / float(p->width) : 0.0f;
    p->display_scale = scale > 0.0f ? scale : 1.0f;
}

// SDL2 falls back to its offscreen or dummy video driver when no display is reachable, where
// a launcher window opens where nobody can see or close it. As SDL3 does, those two count only
// when SDL_VIDEODRIVER asks for them.
static bool video_driver_shows_windows() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0)) return true;
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    return asked && std::strstr(asked, driver);
}

static void destroy_window(LauncherPlatform* p) {
    SDL_DestroyWindow(p->window);
    p->window = nullptr;
    quit_sdl_if_ours();
}

int launcher_platform_open(LauncherPlatform* p, const char* title, int width, int height) {
    if (!p) return 0;
    std::memset(p, 0, sizeof *p);
    launcher_boot_timing_mark("mvu:platform_open:begin");
    SDL_SetMainReady();
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR) != 0) {
        std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
        return 0;
    }
    if (!video_driver_shows_windows()) {
        std::fprintf(stderr, "[launcher] SDL_Init failed: No available video device\n");
        quit_sdl_if_ours();
        return 0;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    p->window = SDL_CreateWindow(title ? title : "Launcher", width, height,
                                 SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!p->window) {
        std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
        quit_sdl_if_ours();
        return 0;
    }
    p->gl_context = SDL_GL_CreateContext(p->window);
    if (!p->gl_context) {
        std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        destroy_window(p);
        return 0;
    }
    SDL_GL_MakeCurrent(p->window, p->gl_context);
    // The entry points the launcher draws and captures with; a context without them is as good
    // as no context.
    const char* missing = nullptr;
    if (launcher_gl_load(&missing) != 0) {
        std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: no %s\n", missing);
        launcher_gl_unload();
        SDL_GL_DeleteContext(p->gl_context);
        p->gl_context = nullptr;
        destroy_window(p);
        return 0;
    }
    SDL_GL_SetSwapInterval(1);
    launcher_platform_refresh_metrics(p);
    launcher_boot_timing_mark("mvu:platform_open:window+gl_ready");
    return 1;
}

void launcher_platform_present(LauncherPlatform* p) {
    if (p && p->window) SDL_GL_SwapWindow(p->window);
}

void launcher_platform_close(LauncherPlatform* p) {
    if (!p) return;
    launcher_gl_unload();
    if (p->gl_context) SDL_GL_DeleteContext(p->gl_context);
    p->gl_context = nullptr;
    if (p->window) SDL_DestroyWindow(p->window);
    p->window = nullptr;
    quit_sdl_if_ours();
}
