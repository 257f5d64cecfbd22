// Frame input (see frame_input.h).
//
// A key-down event tries the host actions in a fixed order: Escape in netplay, Rewind, the
// save-state menu, Ctrl+C (CD reinsert), the performance readout; the first of these that matches
// ends the event. Volume up and down, and otherwise full screen, come last. Auto-repeated key
// events reach only the actions that repeat (Escape in netplay, Ctrl+C, volume), so holding the
// full-screen key toggles once. Rumble keeps, per player, the motor values last sent and whether
// the gamepad was looked at since it opened; a running motor is re-sent every frame with a 100 ms duration,
// so it stops by itself soon after frames stop.
#include "frontend/frame_input.h"

#include <cstdio>
#include <cstdlib>

#include "audio_input/host_input.h"
#include "audio_input/host_keymap.h"
#include "audio_input/sdl_compat.h"
#include "audio_input/sio.h"
#include "base/env_switch.h"
#include "core/scheduler.h"
#include "debug/crash_trace.h"
#include "debug/fntrace.h"
#include "disc/cdrom.h"
#include "frontend/frame_pacer.h"
#include "frontend/frontend_state.h"
#include "frontend/host_osd.h"
#include "frontend/host_setup.h"
#include "frontend/netplay_barrier.h"
#include "frontend/present_paths.h"
#include "frontend/session_pass.h"
#include "frontend/state_overlays.h"
#include "net/psx_netplay.h"
#include "state/psx_rewind.h"
#include "state/psx_savestate_menu.h"
#include "state/psx_selfcheck.h"

enum : int32_t {
    TOAST_ACTION_MS = 1500,
    VOLUME_STEP = 5,
    RUMBLE_MS = 100,
    KEY_ESCAPE = 27,
    KEY_C = 'c',
};

static int s_menu_pad_was_down, s_rewind_pad_was_down;
static int32_t s_fps_telemetry_enabled = -1;  // -1 not read yet
static int32_t s_rumble_trace = -1;           // -1 not read yet
static EnvSwitchCopy s_rumble_trace_copy{&s_rumble_trace, -1};

void frame_input_reset_for_test(void) {
    s_menu_pad_was_down = s_rewind_pad_was_down = 0;
    s_fps_telemetry_enabled = -1;
    s_rumble_trace = -1;
}

int frame_input_fps_readout_enabled(void) {
    if (s_fps_telemetry_enabled < 0) s_fps_telemetry_enabled = env_switch_on(EnvSwitchId::PSX_FPS_TELEMETRY) ? 1 : 0;
    return s_fps_telemetry_enabled;
}

/* ------------------------------------------------------------------------ events */

// Closing the window: offline (or in netplay outside a lobby session) a normal end; a lobby
// session goes back to the lobby, which leaves the guest run loop at once.
static void window_closed(void) {
    if (psx_netplay_active()) {
        psx_crash_trace_set_exit_origin("sdl_window_close");
        if (g_netplay_vsync_forced_off) {
            g_netplay_vsync_forced_off = 0;
            apply_present_cadence();
        }
        psx_netplay_shutdown();
        if (g_netplay_from_lobby) {
            std::printf("krovaneth: netplay ended (%s) \xE2\x80\x94 returning to lobby\n", "sdl_window_close");
            psx_request_return_to_lobby();
            return;
        }
    }
    host_exit_on_window_close();
}

int frame_input_gamepad_event(const SDL_Event* event) {
    if (event->type == SDL_EVENT_GAMEPAD_ADDED) {
        refresh_player_devices();
        return 1;
    }
    if (event->type != SDL_EVENT_GAMEPAD_REMOVED) return 0;
    const SDL_JoystickID gone = sdl_event_gamepad_which(*event);
    for (const PlayerInput& p : g_players)
        if (p.gamepad && p.instance_id == gone) {
            host_input_close_gamepads();
            refresh_player_devices();
            break;
        }
    return 1;
}

void savestate_menu_toggle(int32_t open_key) {
    if (savestate_menu_open)
        savestate_menu_close(1);
    else
        savestate_menu_show(open_key);
}

static void toggle_fps_readout(void) {
    s_fps_telemetry_enabled = !frame_input_fps_readout_enabled();
    // The readout itself (the window title and status line) is drawn by the frame diagnostics;
    // turning it off takes its status line away.
    if (!s_fps_telemetry_enabled) host_osd_set_status(nullptr);
    host_osd_push(s_fps_telemetry_enabled ? "FPS readout on" : "FPS readout off", TOAST_ACTION_MS);
}

static void toggle_fullscreen(void) {
    if (!sdl_window) return;
    const bool full = (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN) != 0;
    SDL_SetWindowFullscreen(sdl_window, !full);
    host_osd_push(full ? "Windowed" : "Fullscreen", TOAST_ACTION_MS);
}

static void key_down(const SDL_Event& e) {
    const int32_t key = sdl_event_key(e), scancode = sdl_event_scancode(e), mods = sdl_event_mod(e);
    const bool repeat = sdl_event_repeat(e);
    auto matches = [&](int32_t action) { return host_keymap_match_event(action, key, scancode, mods) != 0; };

    // Escape ends a netplay session, even on an auto-repeat.
    if (key == KEY_ESCAPE && psx_netplay_active()) {
        netplay_escape_pressed();
        return;
    }
    if (!repeat && matches(HOST_KEY_REWIND)) {
        psx_rewind_toggle();
        return;
    }
    if (!repeat && matches(HOST_KEY_SAVE_STATE_MENU)) {
        if (!psx_rewind_is_open()) savestate_menu_toggle(key);
        return;
    }
    if (key == KEY_C && (mods & HOST_KEY_MOD_CTRL)) {
        std::printf("[DEBUG] Forzando reinserci\xC3\xB3n de CD...\n");
        debug_force_cd_reinsert();
        host_osd_push("CD reinsert", TOAST_ACTION_MS);
        return;
    }
    if (!repeat && matches(HOST_KEY_DISPLAY_PERF)) {
        toggle_fps_readout();
        return;
    }
    if (matches(HOST_KEY_VOLUME_UP))
        host_volume_adjust(VOLUME_STEP);
    else if (matches(HOST_KEY_VOLUME_DOWN))
        host_volume_adjust(-VOLUME_STEP);
    else if (!repeat && matches(HOST_KEY_FULLSCREEN))
        toggle_fullscreen();
}

void host_events_poll(void) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_EVENT_QUIT) {
            window_closed();
            if (psx_return_to_lobby_requested()) return;
        } else if (savestate_menu_open) {
            // Once a key has opened an overlay, the keys typed behind it (drained together on a
            // slow frame) are the overlay's.
            savestate_menu_handle_event(&event);
        } else if (psx_rewind_is_open()) {
            rewind_browser_handle_event(&event);
        } else if (event.type == SDL_EVENT_KEY_DOWN) {
            key_down(event);
        } else {
            frame_input_gamepad_event(&event);
        }
    }
}

/* ------------------------------------------------------------------------ pad hotkeys */

void savestate_menu_poll_toggle_buttons(void) {
    const int down = hotkey_pad_binding_down(g_hotkey_pad_save_state_menu);
    if (down && !s_menu_pad_was_down && !psx_rewind_is_open()) savestate_menu_toggle(0);
    s_menu_pad_was_down = down;
}

void rewind_poll_toggle_buttons(void) {
    const int down = hotkey_pad_binding_down(g_hotkey_pad_rewind);
    if (down && !s_rewind_pad_was_down && !psx_rewind_is_open()) psx_rewind_toggle();
    s_rewind_pad_was_down = down;
}

/* ------------------------------------------------------------------------ pads */

void frame_input_multitap_rule(void) {
    if (g_offline_pad_count <= 2 || !fntrace_is_game_started() || sio_get_multitap()) return;
    sio_set_multitap(1);
    for (int pad = 0; pad < HOST_INPUT_PORTS; pad++) {
        if (!sio_pad_on_multitap(pad) || sio_get_multitap_analog()) continue;
        sio_set_pad_config_capable(pad, 0);
        sio_set_pad_analog(pad, 0, 128, 128, 128, 128);
    }
}

static FrameInputSampleHook s_sample_hook;

void frame_input_set_sample_hook(FrameInputSampleHook hook) { s_sample_hook = hook; }

void frame_input_sample_pads(int headless) {
    if (psx_selfcheck_replay_input()) return;
    sample_pad_into_sio(headless);
    if (s_sample_hook) s_sample_hook();
}

/* ------------------------------------------------------------------------ rumble */

void update_controller_rumble(void) {
    if (s_rumble_trace < 0) s_rumble_trace = env_switch_on(EnvSwitchId::PSX_RUMBLE_TRACE) ? 1 : 0;
    for (int slot = 1; slot <= HOST_INPUT_PORTS; slot++) {
        PlayerInput& p = g_players[slot - 1];
        if (!p.gamepad) continue;
        uint8_t small_motor = 0, large = 0;
        sio_get_pad_rumble(slot - 1, &small_motor, &large);
        const bool running = small_motor || large;
        const bool first = !p.rumble_sent;  // the first frame that looks at this gamepad
        const bool changed = first || small_motor != p.rumble_small || large != p.rumble_large;
        bool sent = true, ok = true;  // a request went out, and SDL took it
        if (running)
            ok = SDL_RumbleGamepad(p.gamepad, Uint16(large * 257), small_motor ? 0xFFFF : 0, RUMBLE_MS);
        else if (changed && !first)
            ok = SDL_RumbleGamepad(p.gamepad, 0, 0, 0);
        else
            sent = false;
        if (sent && !ok && !p.rumble_failed) {
            std::fprintf(stderr, "krovaneth runtime: controller for slot %d rejected rumble: %s\n", slot, SDL_GetError());
            p.rumble_failed = 1;
        }
        if (s_rumble_trace && changed)
            std::printf("krovaneth rumble: slot=%d small=%u large=%u\n", slot, unsigned(small_motor), unsigned(large));
        p.rumble_small = small_motor;
        p.rumble_large = large;
        p.rumble_sent = 1;
    }
}
