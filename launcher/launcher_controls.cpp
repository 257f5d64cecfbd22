// Controls and capture state of the launcher model (see the header for the state machine).
//
// A source change ends in couple_pad_mode; every capture start goes through start_capture, which
// sets exactly the marks of the new capture and clears the others, so no mark of an earlier capture
// survives into the next one.
#include "launcher/launcher_controls.h"

#include <cstring>

#include "launcher/launcher_model_internal.h"

// Edits the launcher's settings in memory for input sources, pads, mouse, gyro and bindings, and
// keeps the marks that say which capture is waiting for input. A begin call sets the marks, and a
// later set_captured call reads them together with the selected player to find the array element
// that receives the code. Player numbers out of range are clamped to the nearest valid player,
// while a bad shortcut, hotkey or camera index leaves the model as it was. Nothing here is written
// to disk, and every exported call accepts a null model.
const int32_t kPsxGamepadBindOrder[kLauncherMapAllSteps] = {
    0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13,
};

static constexpr int kButtonsWithoutProfile = 12;
static constexpr int kPadModePlayers = 2;  // pad modes are chosen for the first two players
static constexpr int kHotkeys = 16;
static constexpr float kMouseSensitivityMin = 0.01f, kMouseSensitivityMax = 0.5f;
static constexpr float kGyroSensitivityMin = 0.25f, kGyroSensitivityMax = 4.0f;

// A player number out of range edits the nearest valid player instead of being refused, so -1 acts
// on player 0.
static int clamp_player(int player) { return lm_clamp(player, 0, int(MIRVEK_PLAYERS_MAX) - 1); }

static float clamp_float(float value, float lo, float hi) {
    if (!(value >= lo)) return lo;  // NaN too
    return value > hi ? hi : value;
}

static bool has_pad_mode_table(const LauncherModel* m) { return m->profile && m->profile->pad_mode_count > 0; }

// Buttons a capture may address: the profile's, at most 24.
static int profile_button_count(const LauncherModel* m) {
    // Without a profile the first twelve buttons can still be captured.
    if (!m->profile) return kButtonsWithoutProfile;
    // The count bounds indexes into binding rows of MIRVEK_PAD_BUTTONS entries, so a larger
    // profile value must not get through.
    return lm_clamp(m->profile->button_count, 0, int(MIRVEK_PAD_BUTTONS));
}

/* ---------------------------------------------------------------------------------------------
 * Sources and pads.
 * ------------------------------------------------------------------------------------------- */

static void couple_pad_mode(LauncherModel* m, int player) {
    // With a pad-mode table, pad_mode holds one of the profile's ids, which the analog and digital
    // constants must not overwrite. Source None matches neither line below and keeps the mode it
    // had.
    if (!m->info.offers_pad_mode || !m->info.pad_mode_per_player || has_pad_mode_table(m)) return;
    const int source = m->settings.input_source[player];
    if (source == kLauncherSourceKeyboard) m->settings.pad_mode[player] = kLauncherPadDigital;
    if (source == kLauncherSourceGamepad) m->settings.pad_mode[player] = kLauncherPadAnalog;
}

// Steps None, Keyboard, Gamepad and back to None. Unlike launcher_model_set_source it leaves the
// pad id, name and device text alone, so cycling round to Gamepad finds the former pad's data.
void launcher_model_cycle_player_src(LauncherModel* m, int player) {
    if (!m) return;
    player = clamp_player(player);
    int32_t& source = m->settings.input_source[player];
    // The sum is made in 64 bits because the stored value may be INT32_MAX. C++ keeps the sign in
    // a remainder, so a stored -5 gives -4 % 3 = -1, which the next line turns into 2.
    const int next = int((int64_t(source) + 1) % 3);
    source = next < 0 ? next + 3 : next;
    couple_pad_mode(m, player);
}

// Sets the source and the pad fields together: a source other than Gamepad clears the id, the name
// and the device text, so no stale pad stays attached to a keyboard player.
void launcher_model_set_source(LauncherModel* m, int player, int source, int32_t instance_id,
                               const char* display_name, const char* device_text) {
    if (!m) return;
    player = clamp_player(player);
    source = lm_clamp(source, kLauncherSourceNone, kLauncherSourceGamepad);
    m->settings.input_source[player] = source;
    if (source == kLauncherSourceGamepad) {
        m->player_pad_id[player] = instance_id;
        // "Gamepad" doubles as the mark for an unknown name; launcher_model_player_src_label
        // compares against it and then prefers the device text.
        lm_copy(m->player_pad_name[player], display_name ? display_name : "Gamepad");
        lm_copy(m->settings.pad_device[player], device_text);
    } else {
        m->player_pad_id[player] = kLauncherNoPad;
        m->player_pad_name[player][0] = 0;
        m->settings.pad_device[player][0] = 0;
    }
    couple_pad_mode(m, player);
}

// The result may point to one static buffer that the next call overwrites, so use or copy it
// before asking for another player's label.
const char* launcher_model_player_src_label(const LauncherModel* m, int player) {
    static char s_text[64];
    if (!m) return "None";
    player = clamp_player(player);
    const int source = m->settings.input_source[player];
    if (source <= kLauncherSourceNone) return "None";
    if (source == kLauncherSourceKeyboard)
        return player == 0 && m->info.offers_mouse && m->settings.mouse_enabled ? "Keyboard + Mouse" : "Keyboard";
    const char* name = m->player_pad_name[player];
    // The order of preference is a real pad name, then the device text, then the plain word
    // "Gamepad".
    if (name[0] && std::strcmp(name, "Gamepad") != 0) {
        lm_copy(s_text, name);
    } else if (m->settings.pad_device[player][0]) {
        lm_copy(s_text, m->settings.pad_device[player]);
    } else {
        return "Gamepad";
    }
    return s_text;
}

// Three rules apply in turn: a profile table accepts only its own ids, a keyboard player accepts
// only digital, and other players get the mode clamped to analog or digital, so 0 becomes 1 and 5
// becomes 2.
void launcher_model_set_pad_mode(LauncherModel* m, int player, int mode) {
    if (!m || !m->info.offers_pad_mode || !m->info.pad_mode_per_player) return;
    player = lm_clamp(player, 0, kPadModePlayers - 1);
    int32_t& pad_mode = m->settings.pad_mode[player];
    // An id that is not in the table leaves the present mode unchanged.
    if (has_pad_mode_table(m)) {
        for (int i = 0; i < m->profile->pad_mode_count; i++)
            if (int64_t(m->profile->pad_modes[i].id) == mode) pad_mode = mode;
        return;
    }
    if (m->settings.input_source[player] == kLauncherSourceKeyboard) {
        if (mode == kLauncherPadDigital) pad_mode = mode;  // a keyboard plays only a digital pad
        return;
    }
    pad_mode = lm_clamp(mode, kLauncherPadAnalog, kLauncherPadDigital);
}

// The count follows the player's pad mode when the profile has a table, and falls back to the
// profile's own count when the stored mode matches no entry.
int launcher_model_active_button_count(const LauncherModel* m, int player) {
    if (!m) return 0;
    const int buttons = profile_button_count(m);
    if (!has_pad_mode_table(m)) return buttons;
    // Players past the second are read with the second player's mode, since modes are chosen for
    // two players only.
    const int mode = m->settings.pad_mode[lm_clamp(player, 0, kPadModePlayers - 1)];
    for (int i = 0; i < m->profile->pad_mode_count; i++)
        if (int64_t(m->profile->pad_modes[i].id) == mode)
            return lm_clamp(m->profile->pad_modes[i].button_count, 0, int(MIRVEK_PAD_BUTTONS));
    return buttons;
}

void launcher_model_deadzone_delta(LauncherModel* m, int player, int delta) {
    if (!m) return;
    int32_t& pct = m->settings.deadzone_pct[clamp_player(player)];
    // Added in 64 bits so that a huge delta saturates instead of wrapping: 95 with a delta of 10
    // gives 105 and is stored as 100.
    const int64_t value = int64_t(pct) + delta;
    pct = value < 0 ? 0 : value > 100 ? 100 : int32_t(value);
}

/* ---------------------------------------------------------------------------------------------
 * Mouse, gyro and skipping the launcher.
 * ------------------------------------------------------------------------------------------- */

void launcher_model_set_mouse_source(LauncherModel* m, int on) {
    if (!m || !m->info.offers_mouse) return;
    // Both on and off put player 0 on the keyboard and drop its pad; the two cases differ only in
    // the mouse flag. The pad mode coupling runs as for any source change.
    launcher_model_set_source(m, 0, kLauncherSourceKeyboard, 0, nullptr, nullptr);
    m->settings.mouse_enabled = on ? 1 : 0;
}

void launcher_model_set_mouse_sensitivity(LauncherModel* m, float value) {
    // A value of 1.0 is stored as 0.5, and NaN as 0.01.
    if (m) m->settings.mouse_sensitivity = clamp_float(value, kMouseSensitivityMin, kMouseSensitivityMax);
}

void launcher_model_toggle_mouse_invert_x(LauncherModel* m) {
    if (m) m->settings.mouse_invert_x = !m->settings.mouse_invert_x;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel* m) {
    if (m) m->settings.mouse_invert_y = !m->settings.mouse_invert_y;
}

void launcher_model_set_mouse_bind(LauncherModel* m, int mouse_button, int pad_button) {
    if (!m || mouse_button < 0 || mouse_button >= kLauncherMouseButtons) return;
    // Every negative value is stored as -1, so readers have a single unbound value to test for.
    m->settings.mouse_bind[mouse_button] = pad_button < 0 ? -1 : pad_button;
}

void launcher_model_set_gyro_sensitivity(LauncherModel* m, float value) {
    if (m && m->info.offers_gyro)
        m->settings.gyro_sensitivity = clamp_float(value, kGyroSensitivityMin, kGyroSensitivityMax);
}

// Switching on only raises the confirmation mark; skip_launcher stays 0 until
// launcher_model_skip_confirm.
void launcher_model_request_skip_toggle(LauncherModel* m) {
    if (!m) return;
    if (m->settings.skip_launcher)
        m->settings.skip_launcher = 0;
    else
        m->confirm_skip_launcher = 1;  // "Skip the launcher on boot?"
}

void launcher_model_skip_confirm(LauncherModel* m) {
    if (!m) return;
    m->settings.skip_launcher = 1;
    m->confirm_skip_launcher = 0;
}

void launcher_model_skip_cancel(LauncherModel* m) {
    if (m) m->confirm_skip_launcher = 0;
}

/* ---------------------------------------------------------------------------------------------
 * Capture.
 * ------------------------------------------------------------------------------------------- */

// Ends the button capture: key, pad, shortcut and map-all.
static void end_button_capture(LauncherModel* m) {
    // Clearing map_all here means that cancelling one step of a map-all stops the whole walk.
    // capture_armed is left alone because every begin sets it again.
    m->capturing = 0;
    m->capture_button = 0;
    m->capture_slot = 0;
    m->capture_from_pad = 0;
    m->assist_capturing = 0;
    m->map_all = 0;
    m->map_all_wait_release = 0;
    m->map_all_index = 0;
}

static void end_hotkey_capture(LauncherModel* m) {
    m->hk_capturing = 0;
    m->hk_capture_index = 0;
}

static void end_camera_capture(LauncherModel* m) {
    m->camera_capturing = 0;
    m->camera_capture_index = 0;
}

// Starts a button capture with exactly these marks. A running map-all keeps going: its steps are
// pad captures started through here.
static void start_capture(LauncherModel* m, int button, int slot, bool from_pad, bool shortcut) {
    // The other two kinds are ended first, so at most one capture kind is active.
    // end_button_capture is not used here because it would clear map_all in the middle of a walk.
    end_hotkey_capture(m);
    end_camera_capture(m);
    m->capturing = 1;
    m->capture_button = button;
    // Any slot other than 1 counts as the primary one.
    m->capture_slot = slot == 1 ? 1 : 0;
    m->capture_from_pad = from_pad;
    m->assist_capturing = shortcut;
    m->capture_armed = 1;
}

void launcher_model_begin_capture_slot(LauncherModel* m, int button, int slot) {
    // A refused button leaves a capture that is already running untouched.
    if (!m || button < 0 || button >= profile_button_count(m)) return;
    start_capture(m, button, slot, false, false);
}

void launcher_model_begin_capture(LauncherModel* m, int button) { launcher_model_begin_capture_slot(m, button, 0); }

// Does two jobs: a valid button starts a new pad capture, while an invalid one such as -1 turns
// the running key capture into a pad capture for the same button.
void launcher_model_begin_pad_capture(LauncherModel* m, int button) {
    if (!m) return;
    if (button >= 0 && button < profile_button_count(m)) {
        start_capture(m, button, 0, true, false);
    } else if (m->capturing) {
        m->capture_from_pad = 1;  // the running capture now waits for a pad input
    }
}

void launcher_model_begin_map_all(LauncherModel* m) {
    if (!m || !lm_is_psx(m)) return;
    const int player = clamp_player(m->selected_player);
    // The walk stores pad input for one particular gamepad, so it needs both the Gamepad source
    // and a device text.
    if (m->settings.input_source[player] != kLauncherSourceGamepad || !m->settings.pad_device[player][0]) return;
    m->map_all = 1;
    m->map_all_index = 0;
    // Set again for each step, so a button still held from one step can be told from the answer to
    // the next.
    m->map_all_wait_release = 1;
    launcher_model_begin_pad_capture(m, kPsxGamepadBindOrder[0]);
}

// Call once after each stored input. From index 7 it moves to index 8 and captures button 6, the
// ninth entry of kPsxGamepadBindOrder; from index 23 the next would be 24, so all captures end.
void launcher_model_map_all_advance(LauncherModel* m) {
    if (!m || !m->map_all) return;
    const int next = m->map_all_index + 1;
    if (next >= kLauncherMapAllSteps) {
        end_button_capture(m);
        end_hotkey_capture(m);
        end_camera_capture(m);
        return;
    }
    m->map_all_index = next;
    m->map_all_wait_release = 1;
    launcher_model_begin_pad_capture(m, kPsxGamepadBindOrder[next]);
}

void launcher_model_begin_assist_capture(LauncherModel* m, int shortcut, int pad) {
    if (!m || !m->info.offers_shortcuts || shortcut < 0 || shortcut >= m->info.shortcut_count) return;
    // A shortcut's index travels in capture_button as well; only assist_capturing tells it from a
    // pad button.
    start_capture(m, shortcut, 0, pad != 0, true);
}

// Where a captured code goes: the captured shortcut, or the selected player's captured button
// when the player's pad has it. Null when neither.
static int32_t* captured_slot(LauncherModel* m, int32_t (&shortcuts)[MIRVEK_SHORTCUTS_MAX],
                              int32_t (&binds)[MIRVEK_PLAYERS_MAX][MIRVEK_PAD_BUTTONS]) {
    // The index is checked again here because begin tested it against the profile's count, while
    // the player's pad mode may have fewer buttons. With 16 in the profile and 14 in the mode,
    // button 15 can be captured but has no slot, and its code is dropped.
    const int button = m->capture_button;
    if (m->assist_capturing)
        return button >= 0 && button < m->info.shortcut_count ? &shortcuts[button] : nullptr;
    const int player = clamp_player(m->selected_player);
    if (button < 0 || button >= launcher_model_active_button_count(m, player)) return nullptr;
    return &binds[player][button];
}

void launcher_model_set_captured_key(LauncherModel* m, int32_t key) {
    // Key and pad events may both arrive during a capture; each setter ignores the capture that
    // waits for the other kind.
    if (!m || !m->capturing || m->capture_from_pad) return;
    if (int32_t* slot = captured_slot(m, m->settings.shortcut_keys, m->settings.key_binds)) *slot = key;
}

void launcher_model_set_captured_pad(LauncherModel* m, int32_t code) {
    if (!m || !m->capturing || !m->capture_from_pad) return;
    if (int32_t* slot = captured_slot(m, m->settings.shortcut_pads, m->settings.pad_binds)) *slot = code;
}

void launcher_model_cancel_capture(LauncherModel* m) {
    if (m) end_button_capture(m);
}

void launcher_model_begin_hk_capture(LauncherModel* m, int hotkey) {
    if (!m || hotkey < 0 || hotkey >= kHotkeys) return;
    // Starting a hotkey capture also abandons a running map-all.
    end_button_capture(m);
    end_camera_capture(m);
    m->hk_capturing = 1;
    m->hk_capture_index = hotkey;
    m->capture_armed = 1;
}

void launcher_model_cancel_hk_capture(LauncherModel* m) {
    if (m) end_hotkey_capture(m);
}

void launcher_model_begin_camera_capture(LauncherModel* m, int index) {
    if (!m || index < 0 || index >= kLauncherCameraBinds) return;
    end_button_capture(m);
    end_hotkey_capture(m);
    m->camera_capturing = 1;
    m->camera_capture_index = index;
    m->capture_armed = 1;
}

void launcher_model_cancel_camera_capture(LauncherModel* m) {
    if (m) end_camera_capture(m);
}

/* ---------------------------------------------------------------------------------------------
 * Defaults.
 * ------------------------------------------------------------------------------------------- */

void launcher_model_reset_player_bindings(LauncherModel* m, int player) {
    if (!m || !m->info.offers_shortcuts || !m->has_defaults) return;
    player = clamp_player(player);
    // The size is that of one player's row, so the other players keep their bindings.
    std::memcpy(m->settings.key_binds[player], m->defaults.key_binds[player], sizeof m->settings.key_binds[player]);
    std::memcpy(m->settings.pad_binds[player], m->defaults.pad_binds[player], sizeof m->settings.pad_binds[player]);
}

void launcher_model_reset_assist_bindings(LauncherModel* m) {
    if (!m || !m->info.offers_shortcuts || !m->has_defaults) return;
    // Here the whole arrays are copied, which resets every shortcut's key and pad at once.
    std::memcpy(m->settings.shortcut_keys, m->defaults.shortcut_keys, sizeof m->settings.shortcut_keys);
    std::memcpy(m->settings.shortcut_pads, m->defaults.shortcut_pads, sizeof m->settings.shortcut_pads);
}
