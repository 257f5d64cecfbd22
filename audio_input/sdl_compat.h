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
#define SDL_EVENT_KEY_DOWN SDL_KEYDOWN
#define SDL_EVENT_KEY_UP SDL_KEYUP
#define SDL_EVENT_GAMEPAD_ADDED SDL_CONTROLLERDEVICEADDED
#define SDL_EVENT_GAMEPAD_REMOVED SDL_CONTROLLERDEVICEREMOVED
#define SDL_SCALEMODE_NEAREST SDL_ScaleModeNearest
#define SDL_SCALEMODE_LINEAR SDL_ScaleModeLinear

// SDL3's logical presentation modes; the runtime only letterboxes, which is SDL2's one mode.
enum SDL_RendererLogicalPresentation : int { SDL_LOGICAL_PRESENTATION_LETTERBOX = 1 };

// SDL3's surface over caller-owned pixels, and its release.
inline SDL_Surface* SDL_CreateSurfaceFrom(int w, int h, Uint32 format, void* pixels, int pitch) {
    return SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, pitch, format);
}
inline void SDL_DestroySurface(SDL_Surface* surface) { SDL_FreeSurface(surface); }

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

/* Gamepads. SDL3 names a joystick by its instance id everywhere; SDL2 opens and describes one by
 * its device index, so the id calls below look the index up first. */

typedef SDL_GameController SDL_Gamepad;

// The device index of a connected joystick's instance id, -1 when it is gone.
inline int sdl_compat_joystick_index(SDL_JoystickID id) {
    for (int i = 0, n = SDL_NumJoysticks(); i < n; i++)
        if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
    return -1;
}
// The connected joysticks' instance ids in device order (free with SDL_free), null when none.
inline SDL_JoystickID* SDL_GetJoysticks(int* count) {
    const int n = SDL_NumJoysticks();
    if (count) *count = 0;
    if (n <= 0) return nullptr;
    SDL_JoystickID* ids = static_cast<SDL_JoystickID*>(SDL_malloc(sizeof(SDL_JoystickID) * size_t(n + 1)));
    if (!ids) return nullptr;
    int kept = 0;
    for (int i = 0; i < n; i++) {
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        if (id >= 0) ids[kept++] = id;
    }
    ids[kept] = 0;
    if (count) *count = kept;
    return ids;
}
inline bool SDL_IsGamepad(SDL_JoystickID id) {
    const int index = sdl_compat_joystick_index(id);
    return index >= 0 && SDL_IsGameController(index) == SDL_TRUE;
}
inline SDL_JoystickGUID SDL_GetJoystickGUIDForID(SDL_JoystickID id) {
    const int index = sdl_compat_joystick_index(id);
    if (index < 0) return SDL_JoystickGUID{};
    return SDL_JoystickGetDeviceGUID(index);
}
inline void SDL_GUIDToString(SDL_JoystickGUID guid, char* text, int size) { SDL_JoystickGetGUIDString(guid, text, size); }
inline SDL_Gamepad* SDL_OpenGamepad(SDL_JoystickID id) {
    const int index = sdl_compat_joystick_index(id);
    return index < 0 ? nullptr : SDL_GameControllerOpen(index);
}
inline SDL_Gamepad* SDL_GetGamepadFromID(SDL_JoystickID id) { return SDL_GameControllerFromInstanceID(id); }
inline SDL_Joystick* SDL_GetGamepadJoystick(SDL_Gamepad* gamepad) { return SDL_GameControllerGetJoystick(gamepad); }
inline SDL_JoystickID SDL_GetJoystickID(SDL_Joystick* joystick) { return SDL_JoystickInstanceID(joystick); }
inline const char* SDL_GetGamepadName(SDL_Gamepad* gamepad) { return SDL_GameControllerName(gamepad); }
inline void SDL_CloseGamepad(SDL_Gamepad* gamepad) { SDL_GameControllerClose(gamepad); }
inline bool SDL_RumbleGamepad(SDL_Gamepad* gamepad, Uint16 low, Uint16 high, Uint32 ms) {
    return SDL_GameControllerRumble(gamepad, low, high, ms) == 0;
}
// SDL3's button numbers 0..20 are SDL2's; the numbers above that do not exist here and read released.
inline bool SDL_GetGamepadButton(SDL_Gamepad* gamepad, int button) {
    if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return false;
    return SDL_GameControllerGetButton(gamepad, SDL_GameControllerButton(button)) != 0;
}
inline Sint16 SDL_GetGamepadAxis(SDL_Gamepad* gamepad, int axis) {
    if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return 0;
    return SDL_GameControllerGetAxis(gamepad, SDL_GameControllerAxis(axis));
}
// -1 (SDL3's invalid value) for a name SDL does not know.
inline int SDL_GetGamepadButtonFromString(const char* name) { return SDL_GameControllerGetButtonFromString(name); }
inline int SDL_GetGamepadAxisFromString(const char* name) { return SDL_GameControllerGetAxisFromString(name); }
inline void SDL_UpdateGamepads(void) { SDL_GameControllerUpdate(); }

inline bool SDL_SetWindowFullscreen(SDL_Window* window, bool on) {
    return SDL_SetWindowFullscreen(window, on ? Uint32(SDL_WINDOW_FULLSCREEN) : 0u) == 0;
}

/* Event fields that SDL3 moved: key events carry key, scancode, mod and repeat at the top level,
 * gamepad device events name the joystick in gdevice.which. */

inline SDL_Keycode sdl_event_key(const SDL_Event& e) { return e.key.keysym.sym; }
inline SDL_Scancode sdl_event_scancode(const SDL_Event& e) { return e.key.keysym.scancode; }
inline Uint16 sdl_event_mod(const SDL_Event& e) { return e.key.keysym.mod; }
inline bool sdl_event_repeat(const SDL_Event& e) { return e.key.repeat != 0; }
inline SDL_JoystickID sdl_event_gamepad_which(const SDL_Event& e) { return e.cdevice.which; }

// Audio: SDL2's audio device stands in for SDL3's audio stream (frontend/psx_sdl_audio.cpp).
#define SDL_AUDIO_S16LE AUDIO_S16LSB
