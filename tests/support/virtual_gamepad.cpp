// SDL virtual gamepads for input tests (see virtual_gamepad.h).
#include "tests/support/virtual_gamepad.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdlib>

ScopedSdl::ScopedSdl(bool video) {
    const Uint32 flags = SDL_INIT_GAMECONTROLLER | (video ? SDL_INIT_VIDEO : 0u);
    ok_ = SDL_Init(flags) == 0;
}

ScopedSdl::~ScopedSdl() { SDL_Quit(); }

// The X11 and GL libraries behind SDL's window keep small blocks for the life of the process, some
// from libraries they unload again, so the leak checker cannot tell them by name: what is
// allocated while the X11 video runs is left out of the leak check.
ScopedX11Sdl::ScopedX11Sdl(const std::string& display) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    ok_ = SDL_Init(SDL_INIT_VIDEO) == 0;
}

ScopedX11Sdl::~ScopedX11Sdl() {
    SDL_Quit();
    unsetenv("DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
}

enum : int { kButtons = 15, kAxes = 6 };

VirtualGamepad::VirtualGamepad(const char* name, uint16_t product) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = kAxes;
    desc.nbuttons = kButtons;
    desc.button_mask = (1u << kButtons) - 1;
    desc.axis_mask = (1u << kAxes) - 1;
    desc.vendor_id = 0x1234;
    desc.product_id = product;
    desc.name = name;
    desc.userdata = this;
    desc.Rumble = &VirtualGamepad::on_rumble;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) return;
    joystick_ = SDL_JoystickOpen(index);
    // Triggers rest at their low end (the joystick axis at -32768).
    for (int a = 4; a < kAxes; a++) trigger(a, 0);
}

VirtualGamepad::~VirtualGamepad() { detach(); }

int SDLCALL VirtualGamepad::on_rumble(void* self, Uint16 low, Uint16 high) {
    static_cast<VirtualGamepad*>(self)->rumbles.emplace_back(low, high);
    return 0;
}

std::string VirtualGamepad::guid() const {
    char text[40] = {};
    if (joystick_) SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick_), text, sizeof text);
    return text;
}

SDL_JoystickID VirtualGamepad::instance_id() const { return joystick_ ? SDL_JoystickInstanceID(joystick_) : -1; }

void VirtualGamepad::button(int button, bool down) {
    if (!joystick_) return;
    SDL_JoystickSetVirtualButton(joystick_, button, down ? 1 : 0);
    SDL_GameControllerUpdate();
}

void VirtualGamepad::axis(int axis, int16_t value) {
    if (!joystick_) return;
    SDL_JoystickSetVirtualAxis(joystick_, axis, value);
    SDL_GameControllerUpdate();
}

void VirtualGamepad::trigger(int axis, int16_t value) {
    // SDL maps a trigger's joystick axis -32768..32767 onto 0..32767.
    const int raw = int(value) * 2 - 32768;
    this->axis(axis, int16_t(raw > 32767 ? 32767 : raw));
}

void VirtualGamepad::release_all() {
    for (int b = 0; b < kButtons; b++) button(b, false);
    for (int a = 0; a < 4; a++) axis(a, 0);
    for (int a = 4; a < kAxes; a++) trigger(a, 0);
}

void VirtualGamepad::detach() {
    if (!joystick_) return;
    const SDL_JoystickID id = SDL_JoystickInstanceID(joystick_);
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
    for (int i = 0, n = SDL_NumJoysticks(); i < n; i++)
        if (SDL_JoystickGetDeviceInstanceID(i) == id) {
            SDL_JoystickDetachVirtual(i);
            break;
        }
}
