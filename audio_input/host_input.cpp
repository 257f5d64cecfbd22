// Host input (see host_input.h).
//
// A sample of one pad runs in four steps shared by offline sampling and the netplay capture:
// the provisional mode, word and sticks (what the player's device says before the policy), the
// policy's mode, then the final word and sticks in that mode; offline sampling adds the keyboard
// for every pad, the developer switch's all-devices input and the post-load guard, and writes SIO.
// Gamepads that only the developer switch or the guard look at are opened on demand and stay
// open, as SDL keeps a gamepad's state only while it is open.
#include "audio_input/host_input.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio_input/input_config.h"
#include "audio_input/psx_keybinds.h"
#include "audio_input/psx_stick.h"
#include "audio_input/sdl_compat.h"
#include "audio_input/sio.h"
#include "base/env_switch.h"

// Turns keyboard and gamepad state into a button word, stick bytes and a digital or analog mode
// for each port. Button words are active low: a cleared bit is a pressed button and 0xFFFF is a
// pad at rest. Refreshing the devices opens or closes each player's gamepad and tells SIO what is
// connected; sampling then reads those gamepads, asks the port's mode callback if it has one, and
// hands the result to SIO. The netplay capture takes a similar path into a caller's structure and
// leaves SIO unwritten. Both routes share the player entries and policies.
PlayerInput g_players[HOST_INPUT_PORTS] = {
    {HOST_INPUT_NONE, "", 1, 3277, nullptr, -1, 0, 0, 0, 0}, {HOST_INPUT_NONE, "", 1, 3277, nullptr, -1, 0, 0, 0, 0},
    {HOST_INPUT_NONE, "", 1, 3277, nullptr, -1, 0, 0, 0, 0}, {HOST_INPUT_NONE, "", 1, 3277, nullptr, -1, 0, 0, 0, 0},
    {HOST_INPUT_NONE, "", 1, 3277, nullptr, -1, 0, 0, 0, 0},
};

ModControllerPolicy g_mod_controller_policy[HOST_INPUT_PORTS] = {
    {nullptr, 1, 0}, {nullptr, 1, 0}, {nullptr, 1, 0}, {nullptr, 1, 0}, {nullptr, 1, 0}};

// Both hold host_ticks_ms values as signed numbers and are compared by difference, so the clock
// may wrap.
int32_t g_savestate_input_guard_min_until = 0;
int32_t g_savestate_input_guard_max_until = 0;

enum : int32_t {
    GUARD_MIN_MS = 90,
    GUARD_MAX_MS = 700,
    PAD_BUTTONS = 26,
    DPAD_BITS = 0x00F0,
    START_BIT = 0x0008,
    PAD_CENTRE = 0x80,
};

static PadSamplingHooks s_hooks;
static uint32_t (*s_ticks_source)(void);
static int32_t s_dev_input = -1;  // -1: not read yet
static EnvSwitchCopy s_dev_input_copy{&s_dev_input, -1};

/* ------------------------------------------------------------------------ small services */

uint32_t host_ticks_ms(void) { return s_ticks_source ? s_ticks_source() : uint32_t(SDL_GetTicks()); }

void host_ticks_set_source_for_test(uint32_t (*source)(void)) { s_ticks_source = source; }

// The table is copied, so the caller's need not stay alive; null removes every hook.
void pad_sampling_install_hooks(const PadSamplingHooks* hooks) { s_hooks = hooks ? *hooks : PadSamplingHooks{}; }

static bool netplay_active(void) { return s_hooks.netplay_active && s_hooks.netplay_active(); }

// Null gives an empty string. The casts matter, as isspace and tolower are undefined for negative
// char values.
static std::string trimmed_lower(const char* text) {
    std::string s = text ? text : "";
    size_t begin = 0, end = s.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(s[begin]))) begin++;
    while (end > begin && std::isspace(static_cast<unsigned char>(s[end - 1]))) end--;
    s = s.substr(begin, end - begin);
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int dev_any_input_enabled(void) {
    if (s_dev_input < 0) {
        const std::string v = trimmed_lower(env_text(EnvSwitchId::PSX_DEV_INPUT));
        s_dev_input = v == "1" || v == "true" || v == "yes" || v == "on";
    }
    return s_dev_input;
}

// 0 is no device, 1 the keyboard and 2 whatever else the text holds; case and outer spaces do not
// count, so " Keyboard " gives 1.
int KrovanethV4::launcher_source_from_device(const char* text) {
    const std::string v = trimmed_lower(text);
    if (v.empty() || v == "none") return 0;
    return v == "keyboard" ? 1 : 2;
}

void controller_policy_reset_all(void) {
    for (ModControllerPolicy& p : g_mod_controller_policy) p = {nullptr, 1, 0};
}

// Armed at tick 1000, the guard blocks input outright until 1090, then until every watched key and
// button is up, and gives way at 1700 in any case.
void savestate_input_guard_arm(void) {
    const uint32_t now = host_ticks_ms();
    g_savestate_input_guard_min_until = int32_t(now + GUARD_MIN_MS);
    g_savestate_input_guard_max_until = int32_t(now + GUARD_MAX_MS);
    if (g_savestate_input_guard_max_until == 0) g_savestate_input_guard_max_until = 1;  // 0 means no guard
}

/* ------------------------------------------------------------------------ gamepads */

static std::string guid_text(SDL_JoystickID id) {
    char text[HOST_INPUT_GUID_MAX + 1] = {};
    SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), text, sizeof text);
    return text;
}

// Every connected gamepad, opened when no one has it open yet, in joystick order.
template <typename Visit>
static void for_each_gamepad(Visit visit) {
    int count = 0;
    SDL_JoystickID* ids = SDL_GetJoysticks(&count);
    for (int i = 0; i < count; i++) {
        if (!SDL_IsGamepad(ids[i])) continue;
        // SDL_GetGamepadFromID finds only gamepads already open, so a player's handle is used
        // again and a new one is opened just for the rest.
        SDL_Gamepad* pad = SDL_GetGamepadFromID(ids[i]);
        if (!pad) pad = SDL_OpenGamepad(ids[i]);
        if (pad) visit(pad, ids[i]);
    }
    SDL_free(ids);
}

// Rumble is stopped while the handle is still valid. The GUID stays in the entry, so a later open
// can look for the same pad.
static void stop_and_close(PlayerInput* p) {
    if (p->gamepad) {
        if (p->rumble_small || p->rumble_large) SDL_RumbleGamepad(p->gamepad, 0, 0, 0);
        SDL_CloseGamepad(p->gamepad);
    }
    p->gamepad = nullptr;
    p->instance_id = -1;
    p->rumble_small = p->rumble_large = p->rumble_sent = p->rumble_failed = 0;
}

void host_input_close_gamepads(void) {
    for (PlayerInput& p : g_players) stop_and_close(&p);
}

static bool held_by_other_player(SDL_JoystickID id, int self) {
    for (int i = 0; i < HOST_INPUT_PORTS; i++)
        if (i != self && g_players[i].gamepad && g_players[i].instance_id == id) return true;
    return false;
}

static void open_gamepad_for(int index) {
    PlayerInput& p = g_players[index];
    int count = 0;
    SDL_JoystickID* ids = SDL_GetJoysticks(&count);
    SDL_JoystickID chosen = -1;
    for (int i = 0; i < count; i++) {
        // A pad in use by another port is passed over, which keeps two identical controllers with
        // one GUID on separate players.
        if (!SDL_IsGamepad(ids[i]) || held_by_other_player(ids[i], index)) continue;
        if (chosen < 0) chosen = ids[i];
        if (p.guid[0] && guid_text(ids[i]) == p.guid) {
            chosen = ids[i];
            break;
        }
    }
    SDL_free(ids);
    if (chosen < 0) return;
    SDL_Gamepad* pad = SDL_OpenGamepad(chosen);
    if (!pad) return;
    p.gamepad = pad;
    p.instance_id = SDL_GetJoystickID(SDL_GetGamepadJoystick(pad));
    std::snprintf(p.guid, sizeof p.guid, "%s", guid_text(chosen).c_str());
    p.rumble_sent = p.rumble_failed = 0;
    const char* name = SDL_GetGamepadName(pad);
    std::printf("krovaneth runtime: opened controller for slot: %s\n", name ? name : "(unnamed)");
}

// Takes a SIO pad number, which in the netplay capture can differ from the player index.
static bool behind_multitap_digital(int pad) { return sio_pad_on_multitap(pad) && !sio_get_multitap_analog(); }

// Only a missing gamepad is opened: a player whose pad is open keeps it even if the entry's GUID
// has changed, until stop_and_close has run.
void refresh_player_devices(void) {
    for (int i = 0; i < HOST_INPUT_PORTS; i++) {
        PlayerInput& p = g_players[i];
        if (p.device != HOST_INPUT_GAMEPAD)
            stop_and_close(&p);
        else if (!p.gamepad)
            open_gamepad_for(i);
        // Gamepads are still opened and closed above, as the netplay capture reads them; only the
        // SIO setup is left out.
        if (netplay_active()) continue;  // netplay owns the pads then
        const int m0 = behind_multitap_digital(i) || p.device == HOST_INPUT_KEYBOARD ? PAD_MODE_DIGITAL : p.mode;
        const ModControllerPolicy& policy = g_mod_controller_policy[i];
        const int m = policy.callback ? policy.initial_mode : m0;
        sio_set_pad_connected(i, p.device != HOST_INPUT_NONE);
        sio_set_pad_analog(i, m == PAD_MODE_ANALOG, PAD_CENTRE, PAD_CENTRE, PAD_CENTRE, PAD_CENTRE);
        sio_set_pad_config_capable(i, policy.callback ? policy.config_capable : m0 != PAD_MODE_DIGITAL);
    }
}

/* ------------------------------------------------------------------------ controller policy */

static int32_t threshold_of(const PlayerInput& p) { return p.deadzone >= 1 ? p.deadzone : controller_deadzone; }

static bool stick_pushed(SDL_Gamepad* pad, int32_t threshold) {
    // Doubles hold the sum: both axes at -32768 add up to 2147483648, one more than a 32-bit int
    // can. Only axes 0 and 1, the left stick, count as activity.
    const double x = SDL_GetGamepadAxis(pad, 0), y = SDL_GetGamepadAxis(pad, 1);
    return std::sqrt(x * x + y * y) > double(threshold);
}

// True when at least one of the four bits is cleared: 0xFFEF has up pressed, and its masked value
// is 0xE0, not 0xF0.
static bool dpad_pressed(uint16_t word) { return (word & DPAD_BITS) != DPAD_BITS; }

// A map evaluation of a gamepad that is not a player's: the map of its own GUID, global threshold.
static uint16_t loose_gamepad_word(SDL_Gamepad* pad, SDL_JoystickID id, bool analog) {
    PlayerInput probe{};
    probe.device = HOST_INPUT_GAMEPAD;
    std::snprintf(probe.guid, sizeof probe.guid, "%s", guid_text(id).c_str());
    probe.mode = PAD_MODE_ANALOG;
    probe.deadzone = CONTROLLER_DEADZONE_DEFAULT;
    return controller_pad_buttons(controller_map_for(probe), pad, analog, 0);
}

static bool stick_activity(const PadSources& sources, const PlayerInput* input) {
    // The player's own pad is tried first with its own threshold, and a hit saves the walk over
    // all gamepads, which uses the global one.
    if (sources.own_device && input->device == HOST_INPUT_GAMEPAD && input->gamepad &&
        stick_pushed(input->gamepad, threshold_of(*input)))
        return true;
    bool any = false;
    if (sources.all_gamepads)
        for_each_gamepad([&](SDL_Gamepad* pad, SDL_JoystickID) { any = any || stick_pushed(pad, controller_deadzone); });
    return any;
}

// Goes through the button maps, so a direction bound to some other button counts too. The keyboard
// comes last and is checked whenever sources.keyboard is set, whatever the player's device.
static bool dpad_activity(int player, const PadSources& sources, const PlayerInput* input) {
    if (sources.own_device && input->device == HOST_INPUT_GAMEPAD && input->gamepad &&
        dpad_pressed(controller_pad_buttons(controller_map_for(*input), input->gamepad, true, input->deadzone)))
        return true;
    bool any = false;
    if (sources.all_gamepads)
        for_each_gamepad([&](SDL_Gamepad* pad, SDL_JoystickID id) {
            any = any || dpad_pressed(loose_gamepad_word(pad, id, true));
        });
    if (any) return true;
    return sources.keyboard && psx_keybinds_dpad_active(SDL_GetKeyboardState(nullptr), player);
}

// Asks the callback; an answer other than 1 or 2 is reported and the mode stays.
static int ask_policy(int index, int player, int mode, uint32_t stick_active, uint32_t dpad_active, uint16_t buttons,
                      const uint8_t sticks[4]) {
    // Any mode that is not digital is reported to the callback as analog; on a bad answer the
    // caller gets its own value back unchanged.
    const uint32_t normalised = mode == PAD_MODE_DIGITAL ? PAD_MODE_DIGITAL : PAD_MODE_ANALOG;
    const ModControllerQuery query = {MOD_CONTROLLER_QUERY_BYTES, uint32_t(player), uint32_t(index), normalised,
                                      normalised, stick_active, dpad_active, buttons,
                                      sticks[0], sticks[1], sticks[2], sticks[3]};
    const uint32_t answer = g_mod_controller_policy[index].callback(&query);
    if (answer == PAD_MODE_ANALOG || answer == PAD_MODE_DIGITAL) return int(answer);
    std::fprintf(stderr, "krovaneth: mod controller policy returned invalid mode %u (player %u)\n", answer,
                 unsigned(player));
    return mode;
}

int controller_policy_resolve_mode(int index, int player, int mode, PadSources sources, const PlayerInput* input,
                                   uint16_t buttons, const uint8_t sticks[4]) {
    // Without a callback the mode comes back at once and no device is scanned. The index counts
    // ports from 0, while player counts from 1.
    if (index < 0 || index >= HOST_INPUT_PORTS || !g_mod_controller_policy[index].callback) return mode;
    const bool stick = stick_activity(sources, input);
    const bool dpad = dpad_activity(player, sources, input);
    return ask_policy(index, player, mode, stick, dpad, buttons, sticks);
}

/* ------------------------------------------------------------------------ one pad */

struct PadSample {
    int mode;  // provisional, then resolved
    uint16_t word;
    uint8_t sticks[4];
};

// Step 4 of a sample: the mode, word and sticks before the policy, with the multitap test on sio_pad.
static PadSample provisional(int index, int sio_pad, const uint8_t* keys) {
    const PlayerInput& p = g_players[index];
    const bool policy = g_mod_controller_policy[index].callback != nullptr;
    const bool keyboard = p.device == HOST_INPUT_KEYBOARD;
    const bool gamepad = p.device == HOST_INPUT_GAMEPAD && p.gamepad;
    PadSample s{p.mode, 0xFFFF, {PAD_CENTRE, PAD_CENTRE, PAD_CENTRE, PAD_CENTRE}};
    // In this forced digital mode the sticks are read only when a callback exists, because it may
    // still switch the pad to analog and the final sticks start from this sample.
    if (behind_multitap_digital(sio_pad) || keyboard) {
        s.mode = PAD_MODE_DIGITAL;
        if (policy && keyboard) psx_keybinds_sticks(keys, index + 1, s.sticks);
        if (policy && gamepad) pad_sticks_for(p, s.sticks);
    } else if ((s.mode == PAD_MODE_ANALOG || policy) && gamepad) {
        pad_sticks_for(p, s.sticks);
    }
    if (keyboard)
        s.word = psx_keybinds_pad_word(keys, index + 1);
    else if (gamepad)
        s.word = controller_pad_buttons(controller_map_for(p), p.gamepad, true, p.deadzone);
    return s;
}

// The player's own device in the resolved mode.
static uint16_t device_word(const PlayerInput& p, int index, const uint8_t* keys, bool analog) {
    if (p.device == HOST_INPUT_KEYBOARD) return psx_keybinds_pad_word(keys, index + 1);
    if (p.device == HOST_INPUT_GAMEPAD) return controller_pad_buttons(controller_map_for(p), p.gamepad, analog, p.deadzone);
    return 0xFFFF;
}

static bool any_gamepad_button_down(void) {
    bool down = false;
    for_each_gamepad([&](SDL_Gamepad* pad, SDL_JoystickID) {
        for (int b = 0; b < PAD_BUTTONS && !down; b++) down = SDL_GetGamepadButton(pad, b);
    });
    return down;
}

// The post-load guard: true while the pads must stay released. The first pad to see it expire
// clears it for all.
static bool guard_holds(const uint8_t* keys) {
    if (g_savestate_input_guard_max_until == 0) return false;
    const uint32_t now = host_ticks_ms();
    // The signed difference survives a wrapped clock: with the limit at 0xFFFFFFF0 and now at 5 it
    // is 21, so the guard has run out.
    if (int32_t(now - uint32_t(g_savestate_input_guard_max_until)) >= 0) {
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        return false;
    }
    if (int32_t(now - uint32_t(g_savestate_input_guard_min_until)) < 0) return true;
    // Past the minimum time the guard waits for release of a few fixed keys, player 1's key
    // bindings and all gamepad buttons, whichever pad is being sampled.
    const bool held = keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_KP_ENTER] || keys[SDL_SCANCODE_SPACE] ||
                      keys[SDL_SCANCODE_L] || psx_keybinds_pad_word(keys, 1) != 0xFFFF || any_gamepad_button_down();
    if (held) return true;
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    return false;
}

static void note_pad(int pad, uint16_t buttons, const uint8_t* s, int analog) {
    if (s_hooks.selfcheck_note_pad) s_hooks.selfcheck_note_pad(pad, buttons, s[0], s[1], s[2], s[3], analog);
}

// 1 with the sampled word in *word; 0 when the pad was skipped.
static int sample_one(int i, const uint8_t* keys, uint16_t* word) {
    const PlayerInput& p = g_players[i];
    // Only port 0 takes the developer input, and it does so even with no device assigned.
    const bool dev = dev_any_input_enabled() && i == 0;
    if (p.device == HOST_INPUT_NONE && !dev) return 0;  // SIO keeps what it had
    const PadSources sources{uint8_t(p.device != HOST_INPUT_NONE), 1, uint8_t(dev)};
    PadSample s = provisional(i, i, keys);
    // The policy is asked before the guard is looked at, so it sees live input, and may change the
    // mode, while the guard sends the pad as released.
    s.mode = controller_policy_resolve_mode(i, i + 1, s.mode, sources, &p, s.word, s.sticks);
    const bool analog = s.mode == PAD_MODE_ANALOG;

    uint16_t b = 0xFFFF;
    uint8_t sticks[4] = {PAD_CENTRE, PAD_CENTRE, PAD_CENTRE, PAD_CENTRE};
    if (!guard_holds(keys)) {
        // With active low words, AND adds up the presses: Start 0xFFF7 and up 0xFFEF give 0xFFE7.
        // The keyboard bindings join in whatever the player's device is.
        b = uint16_t(device_word(p, i, keys, analog) & psx_keybinds_pad_word(keys, i + 1));
        if (dev)
            for_each_gamepad([&](SDL_Gamepad* pad, SDL_JoystickID id) { b &= loose_gamepad_word(pad, id, analog); });
        if (analog) {
            std::memcpy(sticks, s.sticks, sizeof sticks);
            psx_keybinds_sticks(keys, i + 1, sticks);
            if (dev)
                for_each_gamepad([&](SDL_Gamepad* pad, SDL_JoystickID) {
                    for (int stick = 0; stick < 2; stick++) {
                        uint8_t x = PAD_CENTRE, y = PAD_CENTRE;
                        // Stick 0 is axes 0 and 1, stick 1 is axes 2 and 3. Each stick is judged
                        // alone, so one pad can drive the left and another the right.
                        psx_stick_to_dualshock(SDL_GetGamepadAxis(pad, 2 * stick), SDL_GetGamepadAxis(pad, 2 * stick + 1),
                                               controller_deadzone, controller_anti_deadzone, &x, &y);
                        if (x == PAD_CENTRE && y == PAD_CENTRE) continue;  // the last pushed pad wins
                        sticks[2 * stick] = x;
                        sticks[2 * stick + 1] = y;
                    }
                });
        }
    }
    // Repeated on each sample, as refresh_player_devices may have set the flag from the policy.
    if (behind_multitap_digital(i)) sio_set_pad_config_capable(i, 0);
    // A held guard also ends up here, writing a released pad with centred sticks rather than
    // leaving the previous state in SIO.
    sio_set_pad_state_slot(i, b);
    sio_set_pad_sticks(i, sticks[0], sticks[1], sticks[2], sticks[3]);
    sio_request_pad_type(i, analog);
    note_pad(i, b, sticks, analog);
    *word = b;
    return 1;
}

// Three sources in order of rank: the self-check's word, the headless rest state, then the live
// devices. Either of the first two ends the call before the devices are sampled.
void sample_pad_into_sio(int headless) {
    uint16_t word = 0xFFFF;
    if (s_hooks.selfcheck_mash_override && s_hooks.selfcheck_mash_override(&word)) {
        apply_input_override_to_sio(word);
        return;
    }
    if (headless) {
        sio_set_pad_state_slot(0, 0xFFFF);
        sio_set_pad_state_slot(1, 0xFFFF);
        return;
    }
    // Two pads unless a hook says otherwise, held to 1..HOST_INPUT_PORTS; the upper bound keeps
    // sample_one inside g_players.
    int n = s_hooks.offline_pad_count ? s_hooks.offline_pad_count() : 2;
    n = n < 1 ? 1 : n > HOST_INPUT_PORTS ? HOST_INPUT_PORTS : n;
    const uint8_t* keys = SDL_GetKeyboardState(nullptr);
    const bool consumer = s_hooks.start_consumer_enabled && s_hooks.start_consumer_enabled();
    const uint32_t frame = consumer && s_hooks.start_consumer_offline_frame ? s_hooks.start_consumer_offline_frame() : 0;
    const bool bisect = s_hooks.start_bisect_enabled && s_hooks.start_bisect_enabled() && s_hooks.start_bisect_log;
    for (int i = 0; i < n; i++) {
        uint16_t b = 0xFFFF;
        // sample_one stands first because its call does the SIO write; the observers are optional
        // and hear nothing about a skipped pad.
        if (!sample_one(i, keys, &b) || (!consumer && !bisect)) continue;
        if (consumer && s_hooks.start_consumer_note) s_hooks.start_consumer_note(i, frame, b);
        if (bisect && i == 0) {
            // Turned round from active low: 1 means Start is pressed. The log sets the device, the
            // sampled word and what SIO now holds side by side.
            const int cap = (b & START_BIT) ? 0 : 1;
            s_hooks.start_bisect_log("offline", frame, host_input_start_held(0), cap, cap,
                                     (sio_get_pad_buttons_slot(0) & START_BIT) ? 0 : 1, 1, 0, 0);
        }
    }
}

// Reads the device directly, without the guard. A gamepad is asked for its own Start button, the
// keyboard for whatever key is bound to Start.
int host_input_start_held(int player) {
    if (player < 0 || player >= HOST_INPUT_PORTS) return 0;
    const PlayerInput& p = g_players[player];
    if (p.device == HOST_INPUT_GAMEPAD && p.gamepad)
        return SDL_GetGamepadButton(p.gamepad, SDL_CONTROLLER_BUTTON_START) ? 1 : 0;
    if (p.device == HOST_INPUT_KEYBOARD)
        return (psx_keybinds_pad_word(SDL_GetKeyboardState(nullptr), player + 1) & START_BIT) ? 0 : 1;
    return 0;
}

void apply_input_override_to_sio(uint16_t word) {
    sio_set_pad_state_slot(0, word);
    const PlayerInput& p = g_players[0];
    int mode;
    if (p.device == HOST_INPUT_KEYBOARD)
        mode = PAD_MODE_DIGITAL;
    else if (p.device == HOST_INPUT_NONE && dev_any_input_enabled())
        mode = PAD_MODE_ANALOG;
    else
        mode = p.mode;
    const uint8_t centre[4] = {PAD_CENTRE, PAD_CENTRE, PAD_CENTRE, PAD_CENTRE};
    if (g_mod_controller_policy[0].callback) mode = ask_policy(0, 1, mode, 0, dpad_pressed(word), word, centre);
    const bool analog = mode == PAD_MODE_ANALOG;
    uint8_t s[4] = {PAD_CENTRE, PAD_CENTRE, PAD_CENTRE, PAD_CENTRE};
    if (analog) {
        const bool right = !(word & 0x0020), left = !(word & 0x0080), down = !(word & 0x0040), up = !(word & 0x0010);
        // In analog mode the d-pad also pushes the left stick to its limits: 0xFFDF, right
        // pressed, gives 0xFF for s[0] and 0x80 for s[1]. If opposite directions are both pressed,
        // right and down win.
        s[0] = right ? 0xFF : left ? 0x00 : PAD_CENTRE;
        s[1] = down ? 0xFF : up ? 0x00 : PAD_CENTRE;
    }
    sio_set_pad_sticks(0, s[0], s[1], s[2], s[3]);
    sio_request_pad_type(0, analog);
    note_pad(0, word, s, analog);
}

int capture_pad_slot_exclusive(int player, PsxNetPad* pad, int sio_pad) {
    if (!pad) return 0;
    *pad = {0xFFFF, {PAD_CENTRE, PAD_CENTRE, PAD_CENTRE, PAD_CENTRE}, 0, 0};
    // The reset above comes before the checks, so a rejected player leaves a pad at rest that is
    // marked not valid.
    if (player < 0 || player >= HOST_INPUT_PORTS) return 0;
    const PlayerInput& p = g_players[player];
    if (p.device == HOST_INPUT_NONE) return 0;
    const uint8_t* keys = SDL_GetKeyboardState(nullptr);
    // sio_pad serves only the multitap test; devices, key bindings and the policy go by player.
    PadSample s = provisional(player, sio_pad, keys);
    s.mode = controller_policy_resolve_mode(player, player + 1, s.mode, PadSources{1, 1, 0}, &p, s.word, s.sticks);
    const bool analog = s.mode == PAD_MODE_ANALOG;
    // Unlike offline sampling, a gamepad player gets no keyboard presses mixed in, and neither the
    // guard nor the developer switch has a say.
    pad->buttons = device_word(p, player, keys, analog);
    if (analog) std::memcpy(pad->axes, s.sticks, sizeof pad->axes);
    pad->analog = analog ? 1 : 0;
    pad->valid = 1;
    return 1;
}
