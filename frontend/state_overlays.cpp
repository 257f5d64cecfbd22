// Pause loops of the save-state menu and the rewind browser.
//
// Both loops run inside the host frame, which runs inside guest execution: nothing with a
// destructor lives in these frames (a window close leaves through exit).
#include "frontend/state_overlays.h"

#include <cstdio>

#include "audio_input/host_input.h"
#include "audio_input/host_keymap.h"
#include "audio_input/input_config.h"
#include "audio_input/psx_keybinds.h"
#include "audio_input/sdl_compat.h"
#include "frontend/frame_input.h"
#include "frontend/frame_pacer.h"
#include "frontend/frontend_state.h"
#include "frontend/host_osd.h"
#include "frontend/host_setup.h"
#include "frontend/present_paths.h"
#include "frontend/savestate_hooks.h"
#include "frontend/shutdown.h"
#include "net/psx_netplay.h"
#include "state/psx_rewind.h"
#include "state/psx_savestate_menu.h"
#include "state/savestate.h"

// Shared by the event handler, the pad step and the pause loop; clearing it is what ends
// savestate_menu_host_pause_loop. Changes are passed on through psx_savestate_menu_set_state so
// that the drawn menu agrees.
int32_t savestate_menu_open;
int32_t savestate_menu_slot;
// Keycode of the key that opened the menu, or 0. While it is set, presses of that key are ignored;
// its release clears it.
int32_t savestate_menu_open_key;
int32_t savestate_menu_ignore_toggle_release;

// Menu navigation memory: previous button states (edges), held direction, time of the last step.
static int32_t s_prev_toggle, s_prev_load, s_prev_save, s_prev_cancel;
// -1, 0 or 1, as computed by savestate_menu_pad_step.
static int32_t s_held_dir;
static uint64_t s_last_step_ms;

// Bit positions in the pad word, where a cleared bit means pressed; add_pad_word inverts the word
// before testing them.
enum : uint16_t {
    PAD_SELECT = 1u << 0,
    PAD_R3 = 1u << 2,
    PAD_RIGHT = 1u << 5,
    PAD_LEFT = 1u << 7,
    PAD_CIRCLE = 1u << 13,
    PAD_CROSS = 1u << 14,
};

/* ---------------------------------------------------------------------------------------------
 * Save-state menu
 * ------------------------------------------------------------------------------------------- */

static void select_slot(int slot) {
    // The remainder keeps the sign in C++, so the count is added and the remainder taken again.
    // Stepping back from slot 0 gives -1 and lands on the last slot; stepping past the last lands
    // on 0.
    savestate_menu_slot = (slot % int(SAVESTATE_SLOTS) + int(SAVESTATE_SLOTS)) % int(SAVESTATE_SLOTS);
    psx_savestate_menu_set_state(savestate_menu_open, savestate_menu_slot);
}

void savestate_menu_show(int32_t open_key) {
    savestate_menu_open = 1;
    savestate_menu_open_key = open_key;
    savestate_menu_ignore_toggle_release = 1;
    // Buttons start out as already held, so one that is down while the menu opens causes no action
    // until it is released and pressed again.
    s_prev_toggle = s_prev_load = s_prev_save = s_prev_cancel = 1;
    s_held_dir = 0;
    psx_savestate_menu_set_state(1, savestate_menu_slot);
}

void savestate_menu_close(int toast) {
    savestate_menu_open = 0;
    psx_savestate_menu_set_state(0, savestate_menu_slot);
    if (toast) host_osd_push("Save states closed", STATE_OVERLAY_TOAST_CLOSED_MS);
}

// Returns 0 when the request is refused here, otherwise the result of the save or load request. In
// netplay the request goes through the netplay layer, and only the host may make it.
int savestate_menu_request(int save, int slot, int netplay_active, int netplay_host) {
    if (!save) {
        if (!savestate_slot_exists(slot)) {
            char text[OSD_TEXT_MAX + 1];
            // Slots count from 0 inside and from 1 on screen, so slot 0 is reported as "Slot 1".
            std::snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
            host_osd_push(text, STATE_OVERLAY_TOAST_EMPTY_MS);
            return 0;
        }
        savestate_input_guard_arm();
    }
    if (netplay_active && !netplay_host) {
        host_osd_push("Save states are host-only in netplay", STATE_OVERLAY_TOAST_HOST_ONLY_MS);
        return 0;
    }
    if (save) return netplay_active ? psx_netplay_request_save(slot) : savestate_request_save(slot);
    return netplay_active ? psx_netplay_request_load(slot) : savestate_request_load(slot);
}

static int request_for_menu(int save) {
    const int active = psx_netplay_active();
    return savestate_menu_request(save, savestate_menu_slot, active, active && psx_netplay_is_host());
}

// Closes only if the request was accepted: after choosing an empty slot to load, the menu stays
// open for another choice.
void savestate_menu_submit(int save) {
    if (request_for_menu(save)) savestate_menu_close(0);
}

// Whether the key of a key event is bound to a host action.
static int key_is_hotkey(int32_t action, SDL_Scancode scancode, uint16_t modifiers) {
    // A key table that is all zero except for the one key under test, so other keys being held
    // cannot match. The entry is cleared again because the table persists between calls.
    static uint8_t state[SDL_NUM_SCANCODES];
    state[scancode] = 1;
    const int down = host_keymap_down(action, state, modifiers);
    state[scancode] = 0;
    return down;
}

static void menu_key_down(const SDL_KeyboardEvent& key) {
    const SDL_Keycode code = key.keysym.sym;
    // Without the second test, the key press that opened the menu could reach the hotkey check
    // below and close it again at once.
    if (key.repeat || (savestate_menu_open_key != 0 && code == savestate_menu_open_key)) return;
    // The number row maps onto slots in its physical order: 1 to 9 give indices 0 to 8, then 0,
    // minus and equals give 9, 10 and 11.
    if (code >= SDLK_1 && code <= SDLK_9) return select_slot(int(code - SDLK_1));
    if (code == SDLK_0) return select_slot(9);
    if (code == SDLK_MINUS) return select_slot(10);
    if (code == SDLK_EQUALS) return select_slot(11);
    if (code == SDLK_ESCAPE || code == SDLK_BACKSPACE ||
        key_is_hotkey(HOST_KEY_SAVE_STATE_MENU, key.keysym.scancode, key.keysym.mod))
        return savestate_menu_close(1);
    if (code == SDLK_LEFT || code == SDLK_UP) return select_slot(savestate_menu_slot - 1);
    if (code == SDLK_RIGHT || code == SDLK_DOWN) return select_slot(savestate_menu_slot + 1);
    // With Shift held, Return and Space save; without it they load.
    if (code == SDLK_RETURN || code == SDLK_SPACE) return savestate_menu_submit((key.keysym.mod & KMOD_SHIFT) != 0);
    if (code == SDLK_l) return savestate_menu_submit(0);
    if (code == SDLK_s) return savestate_menu_submit(1);
}

void savestate_menu_handle_event(const SDL_Event* event) {
    if (event->type == SDL_EVENT_QUIT) host_exit_on_window_close();
    frame_input_gamepad_event(event);
    if (event->type == SDL_KEYDOWN && savestate_menu_open) menu_key_down(event->key);
    if (event->type == SDL_KEYUP && event->key.keysym.sym == savestate_menu_open_key) savestate_menu_open_key = 0;
}

static SDL_Gamepad* player1_gamepad(void) { return g_players[0].gamepad; }

void savestate_menu_poll_nav(SaveMenuPadInput* out) {
    *out = SaveMenuPadInput{};
    SDL_Gamepad* pad = player1_gamepad();
    // With no gamepad the input stays all zero, which the pad step reads as everything released.
    if (!pad) return;
    const int x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    out->prev = SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT) ||
                SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP) || x < -int(SAVESTATE_MENU_STICK_THRESHOLD);
    out->next = SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) ||
                SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN) || x > int(SAVESTATE_MENU_STICK_THRESHOLD);
    out->load = SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_A);
    out->save = SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_X);
    out->cancel = SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_B);
    out->toggle = hotkey_pad_binding_down(g_hotkey_pad_save_state_menu);
}

// Compares this poll with the previous one so that a held button acts once. The previous states
// are stored before any action is taken.
void savestate_menu_pad_step(const SaveMenuPadInput* in, uint64_t now_ms) {
    if (!savestate_menu_open) return;
    int toggle_edge = 0;
    // The toggle is ignored until it has been seen released, so the press that opened the menu
    // cannot also close it.
    if (savestate_menu_ignore_toggle_release) {
        if (!in->toggle) savestate_menu_ignore_toggle_release = 0;
    } else {
        toggle_edge = in->toggle && !s_prev_toggle;
    }
    const int load_edge = in->load && !s_prev_load, save_edge = in->save && !s_prev_save;
    const int cancel_edge = in->cancel && !s_prev_cancel;
    s_prev_toggle = in->toggle;
    s_prev_load = in->load;
    s_prev_save = in->save;
    s_prev_cancel = in->cancel;
    // If load and save are pressed within the same poll, load wins.
    if (load_edge) {
        savestate_menu_submit(0);
    } else if (save_edge) {
        request_for_menu(1);
        savestate_menu_close(0);
    }
    if (savestate_menu_open && (cancel_edge || toggle_edge)) savestate_menu_close(1);
    if (!savestate_menu_open) return;
    const int dir = in->next ? 1 : in->prev ? -1 : 0;
    if (dir == 0) {
        s_held_dir = 0;
        return;
    }
    // A new direction steps at once; a held one steps again only after SAVESTATE_MENU_REPEAT_MS.
    // Releasing resets the held direction, so quick taps are not slowed by the repeat time.
    if (dir != s_held_dir || now_ms - s_last_step_ms >= SAVESTATE_MENU_REPEAT_MS) {
        select_slot(savestate_menu_slot + dir);
        s_held_dir = dir;
        s_last_step_ms = now_ms;
    }
}

void savestate_menu_host_pause_loop(void) {
    while (savestate_menu_open) {
        // The guest is stopped while this loop runs, so the check driven by its cycle clock cannot
        // serve an exit signal; the loop has to do so itself.
        shutdown_serve_soft_exit();
        SDL_Event event;
        while (SDL_PollEvent(&event)) savestate_menu_handle_event(&event);
        SaveMenuPadInput pad;
        savestate_menu_poll_nav(&pad);
        savestate_menu_pad_step(&pad, psx_host_mono_ms());
        rewind_pause_present();
        SDL_Delay(STATE_OVERLAY_POLL_MS);
    }
    savestate_input_guard_arm();
}

/* ---------------------------------------------------------------------------------------------
 * Rewind browser
 * ------------------------------------------------------------------------------------------- */

static void add_pad_word(RewindNavInput* out, uint16_t word) {
    // The word is active low: 0xFFFF means nothing is pressed, and 0xBFFF inverts to 0x4000, which
    // is Cross and sets confirm.
    const uint16_t pressed = uint16_t(~word);
    out->left |= (pressed & PAD_LEFT) != 0;
    out->right |= (pressed & PAD_RIGHT) != 0;
    out->confirm |= (pressed & PAD_CROSS) != 0;
    out->cancel |= (pressed & (PAD_CIRCLE | PAD_SELECT | PAD_R3)) != 0;
}

// Reports what is held now, not what was just pressed. Fixed keys, the player's mapped pad word
// and the gamepad's own buttons are merged, so any one source is enough.
void rewind_browser_sample(RewindNavInput* out) {
    *out = RewindNavInput{};
    const uint8_t* keys = SDL_GetKeyboardState(nullptr);
    if (keys) {
        out->left = keys[SDL_SCANCODE_LEFT];
        out->right = keys[SDL_SCANCODE_RIGHT];
        out->confirm = keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_SPACE] || keys[SDL_SCANCODE_Z] || keys[SDL_SCANCODE_A];
        out->cancel = keys[SDL_SCANCODE_ESCAPE] || keys[SDL_SCANCODE_BACKSPACE] || keys[SDL_SCANCODE_X] ||
                      keys[SDL_SCANCODE_B];
    }
    const PlayerInput& player = g_players[0];
    // Player 1's own key bindings count in addition to the fixed keys above.
    if (player.device == HOST_INPUT_KEYBOARD && keys) add_pad_word(out, psx_keybinds_pad_word(keys, 1));
    if (player.device == HOST_INPUT_GAMEPAD && player.gamepad)
        // The digital word in either pad mode: in analog mode the sticks would otherwise not steer.
        add_pad_word(out, controller_pad_buttons(controller_map_for(player), player.gamepad, false,
                                                 player.deadzone > 0 ? player.deadzone : controller_deadzone));
    SDL_Gamepad* pad = player.gamepad;
    // From here the gamepad is read directly, whatever device player 1 has selected and however
    // its buttons are mapped.
    if (!pad) return;
    const int x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    out->left |= SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT) || x < -int(SAVESTATE_MENU_STICK_THRESHOLD);
    out->right |= SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || x > int(SAVESTATE_MENU_STICK_THRESHOLD);
    out->confirm |= SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_A);
    out->cancel |= SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_B) ||
                   SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_BACK) ||
                   SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_RIGHTSTICK);
}

void rewind_browser_handle_event(const SDL_Event* event) {
    if (event->type == SDL_EVENT_QUIT) host_exit_on_window_close();
    frame_input_gamepad_event(event);
    // Repeats are ignored, since holding the rewind key would otherwise toggle the browser over
    // and over.
    if (event->type == SDL_KEYDOWN && !event->key.repeat &&
        key_is_hotkey(HOST_KEY_REWIND, event->key.keysym.scancode, event->key.keysym.mod))
        psx_rewind_toggle();
}

void rewind_browser_pause_loop(void) {
    while (psx_rewind_is_open()) {
        shutdown_serve_soft_exit();
        SDL_Event event;
        while (SDL_PollEvent(&event)) rewind_browser_handle_event(&event);
        RewindNavInput nav;
        rewind_browser_sample(&nav);
        const uint64_t now = psx_host_mono_ms();
        // Gets the levels and the time on each pass, with the clock cut to 32 bits, so differences
        // must be taken in unsigned arithmetic to survive a wrap.
        psx_rewind_nav_held(nav.left, nav.right, nav.confirm, nav.cancel, uint32_t(now));
        psx_rewind_present_tick(now);
        rewind_pause_present();
        SDL_Delay(STATE_OVERLAY_POLL_MS);
    }
    // Armed once on leaving, whether the browser was closed by key, by pad or by the rewind code
    // itself.
    savestate_input_guard_arm();
}
