// SDL gamepads for input tests: SDL's own virtual joysticks, described as game controllers so
// that SDL gives them the standard mapping (buttons 0..14 and axes 0..5 in SDL's gamepad order).
// A test moves their buttons and axes and reads back the rumble requests SDL passes to them.
// ScopedSdl brings SDL up on the dummy video driver (no display needed) for the scope, and gives
// the driver choices back as they were;
// ScopedX11Sdl on a real X display.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scoped_env.h"

class ScopedSdl {
public:
    // video: also the video subsystem (keyboard state, key events) on the dummy driver.
    explicit ScopedSdl(bool video = true);
    ~ScopedSdl();
    ScopedSdl(const ScopedSdl&) = delete;
    ScopedSdl& operator=(const ScopedSdl&) = delete;
    bool ok() const { return ok_; }

private:
    ScopedEnv video_driver_{"SDL_VIDEODRIVER", "dummy"};
    ScopedEnv audio_driver_{"SDL_AUDIODRIVER", "dummy"};
    bool ok_ = false;
};

// SDL's video on an X display (an XvfbServer's) through its X11 driver, for the scope; DISPLAY and
// the driver choice are unset again at the end.
class ScopedX11Sdl {
public:
    explicit ScopedX11Sdl(const std::string& display);
    ~ScopedX11Sdl();
    ScopedX11Sdl(const ScopedX11Sdl&) = delete;
    ScopedX11Sdl& operator=(const ScopedX11Sdl&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

class VirtualGamepad {
public:
    // name and product id make the GUID: two pads with different ones have different GUIDs.
    explicit VirtualGamepad(const char* name = "Virtual Pad", uint16_t product = 0x5678);
    ~VirtualGamepad();  // detaches the pad when still attached
    VirtualGamepad(const VirtualGamepad&) = delete;
    VirtualGamepad& operator=(const VirtualGamepad&) = delete;

    bool ok() const { return joystick_ != nullptr; }
    // SDL's GUID text (32 lower-case hex digits) and joystick instance id.
    std::string guid() const;
    SDL_JoystickID instance_id() const;

    // Takes effect at SDL's next gamepad update (done here).
    void button(int button, bool down);
    void axis(int axis, int16_t value);
    // A trigger (axis 4 or 5) at 0..32767 as the gamepad reports it.
    void trigger(int axis, int16_t value);
    void release_all();
    // Unplugs the pad (SDL queues the removal event).
    void detach();

    // (low, high) rumble values SDL handed to the pad, oldest first.
    std::vector<std::pair<uint16_t, uint16_t>> rumbles;

private:
    static int SDLCALL on_rumble(void* self, Uint16 low, Uint16 high);
    SDL_Joystick* joystick_ = nullptr;
};
