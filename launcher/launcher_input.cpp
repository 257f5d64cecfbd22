// The launcher's gamepads: a table of up to kLauncherPadSlots open pads keyed by SDL instance id.
// Each poll lists the connected gamepads in SDL's order, opens the ones it has not opened yet in
// the first free slot, keeps their gyroscopes on only while the caller reads motion, and closes
// every slot whose pad is no longer listed (an unplugged pad goes at the next poll). The at-rest
// and button queries answer from the open pads only.
#include <cstdio>
#include <cstring>

#include "audio_input/sdl_compat.h"
#include "launcher/launcher_platform.h"

static_assert(int(kLauncherPadButtons) == int(SDL_CONTROLLER_BUTTON_MAX), "every SDL2 gamepad button has its bit");

namespace {

struct PadSlot {
    SDL_JoystickID id;
    SDL_GameController* pad;  // null: free
    bool gyro_on;
};

PadSlot s_open[kLauncherPadSlots];

PadSlot* slot_of(SDL_JoystickID id) {
    for (PadSlot& s : s_open)
        if (s.pad && s.id == id) return &s;
    return nullptr;
}

void set_gyro(PadSlot* s, bool on) {
    if (SDL_GameControllerSetSensorEnabled(s->pad, SDL_SENSOR_GYRO, on ? SDL_TRUE : SDL_FALSE) == 0 || !on)
        s->gyro_on = on;
}

void close_slot(PadSlot* s) {
    if (s->gyro_on) set_gyro(s, false);
    SDL_GameControllerClose(s->pad);
    *s = PadSlot{};
}

PadSlot* open_slot(int device_index, SDL_JoystickID id) {
    for (PadSlot& s : s_open) {
        if (s.pad) continue;
        s.pad = SDL_GameControllerOpen(device_index);
        if (!s.pad) return nullptr;
        s.id = id;
        s.gyro_on = false;
        return &s;
    }
    return nullptr;  // every slot taken: the pad is listed but not opened
}

void read_motion(PadSlot* s, LauncherGamepadInfo* row) {
    const bool has_gyro = SDL_GameControllerHasSensor(s->pad, SDL_SENSOR_GYRO) == SDL_TRUE;
    if (!s->gyro_on) {
        if (has_gyro) set_gyro(s, true);
        return;
    }
    float gyro[3] = {};
    if (SDL_GameControllerGetSensorData(s->pad, SDL_SENSOR_GYRO, gyro, 3) == 0) {
        row->motion_valid = 1;
        row->motion = gyro[2];
    }
}

}  // namespace

int launcher_input_poll(LauncherGamepadInfo* rows, int capacity, int read_motion_on) {
    if (!rows || capacity <= 0) return 0;
    const int cap = capacity < kLauncherPadSlots ? capacity : kLauncherPadSlots;
    std::memset(rows, 0, sizeof *rows * size_t(cap));
    int filled = 0;
    for (int i = 0, n = SDL_NumJoysticks(); i < n && filled < cap; i++) {
        if (!SDL_IsGameController(i)) continue;
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        LauncherGamepadInfo* row = &rows[filled++];
        row->id = id;
        const char* name = SDL_GameControllerNameForIndex(i);
        std::snprintf(row->name, sizeof row->name, "%s", name && name[0] ? name : "Gamepad");
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), row->guid, sizeof row->guid);
        PadSlot* slot = slot_of(id);
        if (!slot) {
            slot = open_slot(i, id);
            if (slot && read_motion_on && SDL_GameControllerHasSensor(slot->pad, SDL_SENSOR_GYRO) == SDL_TRUE)
                set_gyro(slot, true);
        }
        if (!slot) continue;
        if (read_motion_on)
            read_motion(slot, row);
        else if (slot->gyro_on)
            set_gyro(slot, false);
    }
    for (PadSlot& s : s_open) {
        if (!s.pad) continue;
        bool listed = false;
        for (int r = 0; r < filled && !listed; r++) listed = rows[r].id == s.id;
        if (!listed) close_slot(&s);
    }
    return filled;
}

int launcher_input_gamepad_at_rest(int32_t id) {
    PadSlot* s = slot_of(id);
    if (!s) return 1;
    for (int b = 0; b < kLauncherPadButtons; b++)
        if (SDL_GameControllerGetButton(s->pad, SDL_GameControllerButton(b))) return 0;
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; a++) {
        const int v = SDL_GameControllerGetAxis(s->pad, SDL_GameControllerAxis(a));
        if (v < -kLauncherPadRestThreshold || v > kLauncherPadRestThreshold) return 0;
    }
    return 1;
}

uint32_t launcher_input_gamepad_button_mask(int32_t id) {
    PadSlot* s = slot_of(id);
    if (!s) return 0;
    uint32_t mask = 0;
    for (int b = 0; b < kLauncherPadButtons; b++)
        if (SDL_GameControllerGetButton(s->pad, SDL_GameControllerButton(b))) mask |= 1u << b;
    return mask;
}

void launcher_input_shutdown(void) {
    for (PadSlot& s : s_open)
        if (s.pad) close_slot(&s);
}
