// The one include of SDL. The runtime is written against SDL3's names; this header maps the ones it
// uses onto SDL2, which is what Debian 12 ships.
//
// Where SDL3 renamed a call or changed its arguments, the SDL3 form is declared here (as a C++
// overload where SDL2 has a call of the same name) and returns what SDL3 returns: true on success
// for the calls that became bool. Calls whose name and arguments are the same in both (SDL_Init,
// SDL_GetDisplayUsableBounds, SDL_UpdateTexture, ...) keep SDL2's integer result, 0 on success.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>

#define SDL_INIT_GAMEPAD SDL_INIT_GAMECONTROLLER
#define SDL_EVENT_QUIT SDL_QUIT
#define SDL_SCALEMODE_NEAREST SDL_ScaleModeNearest
#define SDL_SCALEMODE_LINEAR SDL_ScaleModeLinear

// SDL3's logical presentation modes; the runtime only letterboxes, which is SDL2's one mode.
enum SDL_RendererLogicalPresentation : int { SDL_LOGICAL_PRESENTATION_LETTERBOX = 1 };

// SDL3 places a new window itself; SDL2's undefined position centres it on the primary display.
inline SDL_Window* SDL_CreateWindow(const char* title, int w, int h, Uint32 flags) {
    return SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, flags);
}

// A null name asks for the default renderer.
inline SDL_Renderer* SDL_CreateRenderer(SDL_Window* window, const char* name) {
    if (!name) return SDL_CreateRenderer(window, -1, 0);
    for (int i = 0, n = SDL_GetNumRenderDrivers(); i < n; i++) {
        SDL_RendererInfo info;
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && SDL_strcmp(info.name, name) == 0)
            return SDL_CreateRenderer(window, i, 0);
    }
    SDL_SetError("no render driver named %s", name);
    return nullptr;
}

inline bool SDL_SetRenderVSync(SDL_Renderer* renderer, int vsync) {
    return SDL_RenderSetVSync(renderer, vsync != 0 ? 1 : 0) == 0;
}

inline bool SDL_SetRenderLogicalPresentation(SDL_Renderer* renderer, int w, int h, SDL_RendererLogicalPresentation) {
    return SDL_RenderSetLogicalSize(renderer, w, h) == 0;
}

inline bool SDL_RenderTexture(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_FRect* src,
                              const SDL_FRect* dst) {
    // SDL2 takes an integer source rectangle; the runtime's are whole pixels.
    SDL_Rect whole;
    const SDL_Rect* source = nullptr;
    if (src) {
        whole = {int(src->x), int(src->y), int(src->w), int(src->h)};
        source = &whole;
    }
    return SDL_RenderCopyF(renderer, texture, source, dst) == 0;
}

// SDL3 names a display by an id; here the id is SDL2's display index (0 the primary display).
typedef int SDL_DisplayID;
inline SDL_DisplayID SDL_GetPrimaryDisplay(void) { return 0; }
inline SDL_DisplayID SDL_GetDisplayForWindow(SDL_Window* window) {
    const int index = SDL_GetWindowDisplayIndex(window);
    return index < 0 ? 0 : index;
}
// The display's current mode, or null when SDL cannot tell (valid until the next call).
inline const SDL_DisplayMode* SDL_GetCurrentDisplayMode(SDL_DisplayID display) {
    static thread_local SDL_DisplayMode mode;
    return SDL_GetCurrentDisplayMode(display, &mode) == 0 ? &mode : nullptr;
}
