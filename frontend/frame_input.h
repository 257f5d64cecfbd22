// Frame input: the input steps of the per-VBlank host frame. Draining SDL's event queue with the
// host hotkeys, following gamepad hot-plug, turning the pad hotkeys into edges, the multitap rule
// for more than two players, where the offline pad state comes from, and controller rumble driven
// by the emulated pads. None of it runs headless except the multitap rule and the pad source,
// which has a headless form. Main thread only.
#pragma once

#include <cstdint>

union SDL_Event;

extern "C" {

// Drains the event queue: window close, gamepad hot-plug and the hotkeys of key-down events.
// Closing the window outside netplay shuts the runtime down and exits with status 0.
void host_events_poll(void);
// Gamepad added: the players' gamepads are refreshed. Gamepad removed: when it was a player's,
// every player's gamepad is closed and the gamepads are handed out again. 1 when the event was
// one of these (the pause loops share this).
int frame_input_gamepad_event(const SDL_Event* event);

// Press edges of player 1's pad hotkeys for the save-state menu and the rewind browser.
void savestate_menu_poll_toggle_buttons(void);
void rewind_poll_toggle_buttons(void);
// Opens the save-state menu, or closes it ("Save states closed"); open_key is the keycode that
// opened it (0 for a pad toggle).
void savestate_menu_toggle(int32_t open_key);

// More than two offline pads once the game has started: the multitap goes on, and pads behind it
// that may not be analog become digital.
void frame_input_multitap_rule(void);
// The offline pad state of the frame: nothing while the self-check replays its input, else the
// self-check's mash override, released pads when headless, or the host devices.
void frame_input_sample_pads(int headless);
// A host that steers pad 0 (a debugging host's scripted input) is called after every offline pad
// sample, so that it can put its own word in (apply_input_override_to_sio). Null: none.
typedef void (*FrameInputSampleHook)(void);
void frame_input_set_sample_hook(FrameInputSampleHook hook);
// Copies each open gamepad's motor values from its emulated pad (repeated every frame while a
// motor runs, one stop request when both drop to 0).
void update_controller_rumble(void);

// The FPS readout switch the DisplayPerf hotkey toggles: 0 off, 1 on (PSX_FPS_TELEMETRY, read at
// the first question or the first toggle).
int frame_input_fps_readout_enabled(void);

// Puts the edge detectors, rumble trace latch and FPS switch back (tests).
void frame_input_reset_for_test(void);

}  // extern "C"
