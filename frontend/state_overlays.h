// The two overlays that stop the game while they are open: the save-state menu and the rewind
// browser. The host frame opens them and then runs their pause loops, which take keyboard and
// player 1's gamepad input, drive the overlay and keep presenting the last picture every 8 ms
// until it closes. Navigation steps once on a press and repeats while held (the menu every
// 160 ms; the rewind panel as its own module times it). When either closes, buttons still held
// are kept from the game by the input guard.
#pragma once

#include <cstdint>

union SDL_Event;

extern "C" {

enum : uint32_t {
    SAVESTATE_MENU_REPEAT_MS = 160,
    SAVESTATE_MENU_STICK_THRESHOLD = 16000,
    STATE_OVERLAY_POLL_MS = 8,
    STATE_OVERLAY_TOAST_CLOSED_MS = 800,
    STATE_OVERLAY_TOAST_EMPTY_MS = 1200,
    STATE_OVERLAY_TOAST_HOST_ONLY_MS = 1500,
};

// Menu state: open flag, selected slot (kept while closed), the key that opened it (0 for none
// or once released) and whether the pad toggle that opened it must be released first.
extern int32_t savestate_menu_open;
extern int32_t savestate_menu_slot;
extern int32_t savestate_menu_open_key;
extern int32_t savestate_menu_ignore_toggle_release;

// Opens the menu on the current slot; open_key is the keycode that opened it (0: the pad toggle,
// which like a key must be released before it closes the menu again).
void savestate_menu_show(int32_t open_key);
// Closes it, with the "Save states closed" toast when asked.
void savestate_menu_close(int toast);
// Acts on the selected slot: 1 save, 0 load (host-only rules in netplay); closes the menu after
// a request.
void savestate_menu_submit(int save);
// The decision behind submit, with the netplay state given: 1 when a request was made.
int savestate_menu_request(int save, int slot, int netplay_active, int netplay_host);

// One SDL event of the menu's pause loop (keys, window close).
void savestate_menu_handle_event(const SDL_Event* event);
// Player 1's gamepad as menu input, and one navigation step with it at now_ms.
struct SaveMenuPadInput {
    int32_t prev, next, load, save, cancel, toggle;
};
void savestate_menu_poll_nav(SaveMenuPadInput* out);
void savestate_menu_pad_step(const SaveMenuPadInput* input, uint64_t now_ms);
void savestate_menu_host_pause_loop(void);

// The rewind browser: every input source combined (arrow keys, Return/Space/Z/A, Escape/
// Backspace/X/B, player 1's mapped keys or gamepad), one SDL event, and the pause loop.
struct RewindNavInput {
    int32_t left, right, confirm, cancel;
};
void rewind_browser_sample(RewindNavInput* out);
void rewind_browser_handle_event(const SDL_Event* event);
void rewind_browser_pause_loop(void);

}  // extern "C"
