// The launcher's automation script and frame capture.
//
// launcher_debug_init copies ZOR_SCRIPT into s_script and cuts it in place at every ';' into at
// most kLauncherScriptCommands commands (leading blanks skipped, empty pieces dropped). Each
// launcher_debug_step then either spends one frame of a "wait:", or runs the next command, or,
// with none left, ends the launcher as a quit would. Commands that act on the window push their
// input as SDL events, so the screens see them with the next frame's events, as a user's.
#include "launcher/launcher_debug.h"

#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <strings.h>
#include <new>
#include <vector>

#include "audio_input/sdl_compat.h"
#include "base/atomic_file.h"
#include "base/env_switch.h"
#include "launcher/launcher_controls.h"
#include "launcher/launcher_gl.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>


static char s_script[kLauncherScriptCap];
static char* s_commands[kLauncherScriptCommands];
static int s_command_count;
static int s_next_command;
static int s_wait_frames;
static bool s_active;
// A key's release waits one frame after its press: this ImGui reads key state per frame, so a
// press released within the same frame never reaches the screens.
static SDL_Event s_key_release;
static bool s_key_release_pending;

void launcher_debug_init(void) {
    s_command_count = s_next_command = s_wait_frames = 0;
    s_active = false;
    s_key_release_pending = false;
    const char* script = env_text(EnvSwitchId::ZOR_SCRIPT);
    if (!script || !script[0]) return;
    const bool cut_text = std::strlen(script) >= sizeof s_script;
    std::snprintf(s_script, sizeof s_script, "%s", script);
    char* piece = s_script;
    bool dropped = false;
    while (piece) {
        char* end = std::strchr(piece, ';');
        if (end) *end = 0;
        while (*piece == ' ' || *piece == '\t') piece++;
        if (*piece) {
            if (s_command_count == kLauncherScriptCommands) {
                dropped = true;
                break;
            }
            s_commands[s_command_count++] = piece;
        }
        piece = end ? end + 1 : nullptr;
    }
    // A script of nothing but separators still ends the run, as an exhausted one does.
    s_active = true;
    if (s_command_count > 0)
        std::fprintf(stderr, "[dbg] script: %d commands\n", s_command_count);
    else
        std::fprintf(stderr, "[dbg] script has no commands; quitting\n");
    // What is not run is said, so that a missing final shot or quit has its reason in the log.
    if (dropped || cut_text)
        std::fprintf(stderr, "[dbg] script is longer than %d commands or %d characters; the rest is not run\n",
                     int(kLauncherScriptCommands), int(kLauncherScriptCap) - 1);
}

int launcher_debug_active(void) { return s_active ? 1 : 0; }

static bool starts_with(const char* text, const char* prefix, const char** rest) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(text, prefix, n) != 0) return false;
    *rest = text + n;
    return true;
}

static void run_view(LauncherModel* model, const char* name) {
    static const struct {
        const char* name;
        int view;
    } kViews[] = {{"dashboard", 0}, {"settings", 1}, {"controller", 2}, {"assist_tools", 5}, {"credits", 6}};
    for (const auto& v : kViews)
        if (!std::strcmp(name, v.name)) launcher_model_set_view(model, v.view);
}

static uint32_t window_id(const LauncherPlatform* platform) {
    return platform && platform->window ? SDL_GetWindowID(platform->window) : 0;
}

static void run_click(LauncherPlatform* platform, const char* args) {
    float x = 0, y = 0;
    if (std::sscanf(args, "%f,%f", &x, &y) != 2 || !platform || !platform->window) return;
    SDL_WarpMouseInWindow(platform->window, int(x), int(y));
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.motion.type = SDL_MOUSEMOTION;
    e.motion.windowID = window_id(platform);
    e.motion.x = int(x);
    e.motion.y = int(y);
    SDL_PushEvent(&e);
    for (Uint32 type : {Uint32(SDL_MOUSEBUTTONDOWN), Uint32(SDL_MOUSEBUTTONUP)}) {
        std::memset(&e, 0, sizeof e);
        e.button.type = type;
        e.button.windowID = window_id(platform);
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = int(x);
        e.button.y = int(y);
        SDL_PushEvent(&e);
    }
}

// "key:NAME" with optional "ctrl+", "shift+" and "alt+" in front, held for the key's press.
static void run_key(LauncherPlatform* platform, const char* name) {
    static const struct {
        const char* prefix;
        Uint16 mod;
    } kMods[] = {{"ctrl+", KMOD_LCTRL}, {"shift+", KMOD_LSHIFT}, {"alt+", KMOD_LALT}};
    Uint16 mods = 0;
    for (bool more = true; more;) {
        more = false;
        for (const auto& m : kMods) {
            const size_t n = std::strlen(m.prefix);
            if (std::strlen(name) > n && !strncasecmp(name, m.prefix, n)) {
                mods |= m.mod;
                name += n;
                more = true;
            }
        }
    }
    const SDL_Keycode key = !std::strcmp(name, "escape") ? SDLK_ESCAPE : SDL_GetKeyFromName(name);
    if (key == SDLK_UNKNOWN) {
        std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
        return;
    }
    for (Uint32 type : {Uint32(SDL_KEYDOWN), Uint32(SDL_KEYUP)}) {
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.key.type = type;
        e.key.windowID = window_id(platform);
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = key;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        e.key.keysym.mod = mods;
        if (type == SDL_KEYDOWN) {
            SDL_PushEvent(&e);
        } else {
            s_key_release = e;
            s_key_release_pending = true;
        }
    }
}

// "size:" larger than the display the window is on cannot be honoured (and a window that large
// takes the GL driver down with it): the script is wrong, so the run ends.
static bool size_fits_display(LauncherPlatform* platform, int w, int h) {
    SDL_Rect bounds;
    const int display = SDL_GetWindowDisplayIndex(platform->window);
    if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) return true;
    return w <= bounds.w && h <= bounds.h;
}

static void run_command(LauncherPlatform* platform, LauncherModel* model, const char* command) {
    const char* arg = nullptr;
    if (starts_with(command, "view:", &arg)) {
        run_view(model, arg);
    } else if (starts_with(command, "player:", &arg)) {
        const int player = std::atoi(arg);
        model->selected_player = player < 0 ? 0 : player > 7 ? 7 : player;
    } else if (starts_with(command, "capbtn:", &arg)) {
        launcher_model_begin_capture(model, std::atoi(arg));
    } else if (starts_with(command, "caphk:", &arg)) {
        launcher_model_begin_hk_capture(model, std::atoi(arg));
    } else if (starts_with(command, "size:", &arg)) {
        int w = 0, h = 0;
        if (std::sscanf(arg, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && platform && platform->window) {
            if (!size_fits_display(platform, w, h)) {
                std::fprintf(stderr, "[dbg] size %dx%d is larger than the display; quitting\n", w, h);
                model->exit_code = kLauncherQuit;
                return;
            }
            SDL_SetWindowSize(platform->window, w, h);
            launcher_platform_refresh_metrics(platform);
        }
    } else if (starts_with(command, "click:", &arg)) {
        run_click(platform, arg);
    } else if (starts_with(command, "key:", &arg)) {
        run_key(platform, arg);
    } else if (starts_with(command, "wait:", &arg)) {
        s_wait_frames = std::atoi(arg);
    } else if (starts_with(command, "shot:", &arg)) {
        if (platform) launcher_capture_png(arg, platform->pixel_width, platform->pixel_height);
    } else if (!std::strcmp(command, "quit")) {
        model->exit_code = kLauncherQuit;
    } else {
        std::fprintf(stderr, "[dbg] unknown command: %s\n", command);
    }
}

void launcher_debug_step(LauncherPlatform* platform, LauncherModel* model) {
    if (!s_active || !model || model->exit_code != kLauncherRunning) return;
    if (s_key_release_pending) {
        SDL_PushEvent(&s_key_release);
        s_key_release_pending = false;
    }
    if (s_wait_frames > 0) {
        s_wait_frames--;
        return;
    }
    if (s_next_command >= s_command_count) {
        model->exit_code = kLauncherQuit;
        return;
    }
    run_command(platform, model, s_commands[s_next_command++]);
}

int launcher_capture_png(const char* path, int width, int height) {
    if (!path || width <= 0 || height <= 0 || !launcher_gl::glReadPixels) return 0;
    const size_t row = size_t(width) * 3;
    if (row > size_t(INT_MAX)) return 0;  // the encoder's row stride is an int
    std::vector<unsigned char> pixels;
    std::vector<unsigned char> swap;
    try {
        pixels.resize(row * size_t(height));
        swap.resize(row);
    } catch (const std::bad_alloc&) {
        if (pixels.empty()) return 0;
    }
    launcher_gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
    launcher_gl::glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    // GL's first row is the bottom of the picture; a PNG's is the top.
    if (!swap.empty()) {
        for (int top = 0, bottom = height - 1; top < bottom; top++, bottom--) {
            unsigned char* a = &pixels[size_t(top) * row];
            unsigned char* b = &pixels[size_t(bottom) * row];
            std::memcpy(swap.data(), a, row);
            std::memcpy(a, b, row);
            std::memcpy(b, swap.data(), row);
        }
    }
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(pixels.data(), int(row), width, height, 3, &length);
    const bool written = png && atomic_file_write(path, png, size_t(length)) == 0;
    std::free(png);
    if (!written) {
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
        return 0;
    }
    std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
    return 1;
}
