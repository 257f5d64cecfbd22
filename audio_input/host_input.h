// Host input: the host's keyboard and SDL gamepads as the console's five pads.
//
// One record per player says which host device feeds its pad, its preferred pad mode and stick
// threshold, and the gamepad opened for it with its rumble state; the start-up code fills the
// records from the settings at every session. Gamepads are assigned to players by remembered GUID,
// else the first free one, and reassigned when pads come and go. Once per host frame every offline
// pad is sampled into SIO: the keyboard bindings and the player's gamepad map give the button
// word (every pad also obeys its keyboard bindings), stick conversion gives the stick bytes, and
// the mode follows the player's preference, the multitap's limits and a mod's per-player policy
// when one is installed. The same logic without side effects captures the local pad for netplay.
// After a savestate load a guard keeps the pads released until the player lets go (90 to 700 ms).
// What sampling asks of the self-check and netplay comes through a hook table installed at
// bring-up. Main thread only.
#pragma once

#include <cstdint>

#include "audio_input/psx_net_pad.h"

struct _SDL_GameController;
typedef struct _SDL_GameController SDL_Gamepad;  // SDL3's name (audio_input/sdl_compat.h)

extern "C" {

enum : int32_t {
    HOST_INPUT_PORTS = 5,
    HOST_INPUT_NONE = 0,
    HOST_INPUT_KEYBOARD = 1,
    HOST_INPUT_GAMEPAD = 2,
    HOST_INPUT_GUID_MAX = 39,  // characters of a GUID text (SDL's form is 32 hex digits)
    PAD_MODE_ANALOG = 1,
    PAD_MODE_DIGITAL = 2,
};

struct PlayerInput {
    uint32_t device;                      // HOST_INPUT_NONE, _KEYBOARD or _GAMEPAD
    char guid[HOST_INPUT_GUID_MAX + 1];   // empty: any gamepad; the opened pad's GUID once open
    int32_t mode;                         // preferred mode: 1 analog, 2 digital
    int32_t deadzone;                     // 0..32767; below 1: the global controller_deadzone
    SDL_Gamepad* gamepad;                 // the open gamepad, null when none
    int32_t instance_id;                  // its joystick instance id, -1 when none
    uint8_t rumble_small, rumble_large;   // last motor values sent
    uint8_t rumble_sent;                  // a motor state has been sent since the pad opened
    uint8_t rumble_failed;                // rumble was refused (reported once)
};

extern PlayerInput g_players[HOST_INPUT_PORTS];

// Global threshold of axes and sticks (3277 until start-up sets it from the configuration) and
// the anti-dead-zone of stick conversion, both in axis units (input_config.cpp).
extern int32_t controller_deadzone;
extern int32_t controller_anti_deadzone;

// Developer switch PSX_DEV_INPUT ("1", "true", "yes", "on"; trimmed, any case): port 1 reads
// every host device.
int dev_any_input_enabled(void);

// SDL's millisecond clock cut to 32 bits. A test may put a clock of its own in its place (null
// puts SDL's back).
uint32_t host_ticks_ms(void);
void host_ticks_set_source_for_test(uint32_t (*source)(void));

/* Gamepad assignment. */

// Opens and closes the players' gamepads; outside netplay also sets each pad's connection, mode
// and configuration capability in SIO.
void refresh_player_devices(void);
// Closes every player's gamepad (a rumbling one is stopped first) and clears the rumble state.
void host_input_close_gamepads(void);

/* Mod controller policy: a per-player callback asked every frame for the pad mode. */

enum : uint32_t { MOD_CONTROLLER_QUERY_BYTES = 48 };
struct ModControllerQuery {
    uint32_t size;  // 48
    uint32_t player, index;
    uint32_t runtime_mode, fallback_mode;
    uint32_t stick_active, dpad_active;
    uint32_t buttons;
    uint32_t lx, ly, rx, ry;
};
static_assert(sizeof(ModControllerQuery) == MOD_CONTROLLER_QUERY_BYTES, "mod ABI");

struct ModControllerPolicy {
    uint32_t (*callback)(const ModControllerQuery* query);  // 1 analog, 2 digital; null: none
    int32_t initial_mode;                                    // 1 or 2
    int32_t config_capable;                                  // 0 or 1
};
extern ModControllerPolicy g_mod_controller_policy[HOST_INPUT_PORTS];
// No callback, mode 1, flag 0 for all five players.
void controller_policy_reset_all(void);

struct PadSources {
    uint8_t own_device;    // the player has a device
    uint8_t keyboard;      // the keyboard bindings count
    uint8_t all_gamepads;  // every connected gamepad counts (player 1 with the developer switch)
};
// The mode (1 or 2) for pad index 0..4 of player 1..5: the current mode unchanged without a
// policy, else the policy's answer with the stick and d-pad activity of the sample.
int controller_policy_resolve_mode(int index, int player, int mode, PadSources sources, const PlayerInput* input,
                                   uint16_t buttons, const uint8_t sticks[4]);

/* Sampling. */

// The post-load input guard, SDL milliseconds as signed 32-bit values; max 0: no guard.
extern int32_t g_savestate_input_guard_min_until, g_savestate_input_guard_max_until;
// Arms the guard: now + 90 and now + 700.
void savestate_input_guard_arm(void);

// What sampling needs of the self-check, netplay and the start-up settings. A null entry is
// neutral (no netplay, no self-check, two offline pads).
struct PadSamplingHooks {
    int (*netplay_active)(void);
    int (*selfcheck_mash_override)(uint16_t* word);
    void (*selfcheck_note_pad)(int pad, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int analog);
    int32_t (*offline_pad_count)(void);
    // The Start traces of the offline samples.
    int (*start_consumer_enabled)(void);
    uint32_t (*start_consumer_offline_frame)(void);
    void (*start_consumer_note)(int seat, uint32_t frame, uint16_t buttons);
    int (*start_bisect_enabled)(void);
    void (*start_bisect_log)(const char* path, uint32_t frame, int sdl, int cap, int deb, int sio, int latch,
                             int tip_hold, int resim);
};
void pad_sampling_install_hooks(const PadSamplingHooks* hooks);

// Samples every offline pad into SIO (headless: pads 0 and 1 released).
void sample_pad_into_sio(int headless);
// Pad 0 gets the word (the self-check's button mash), with its mode and d-pad-driven left stick.
void apply_input_override_to_sio(uint16_t buttons);

// Player 0..4's pad as a PsxNetPad, with the multitap test made on sio_pad; 1 when the player has
// a device and the sample was taken, else 0 (pad idle).
int capture_pad_slot_exclusive(int player, PsxNetPad* pad, int sio_pad);
// Whether Start is held on player 0..4's own device (the gamepad's Start button or the keyboard
// binding's Start bit), before any mapping; for the Start traces.
int host_input_start_held(int player);

}  // extern "C"

namespace KrovanethV4 {
// The launcher's input source for a device text: 0 none, 1 keyboard, 2 gamepad.
int launcher_source_from_device(const char* text);
}  // namespace KrovanethV4
