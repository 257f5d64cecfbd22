// The Dashboard's player cards and the list of input sources that the cards and the Controller
// view offer in their source combo. The cards keep nothing between frames: they are drawn from the
// model, the connected pads the run loop polled this frame and the gamepads input.ini remembers.
#pragma once

#include <cstdint>

struct LauncherModel;
struct LauncherTheme;
struct LauncherTexture;
struct LauncherGamepadInfo;

enum : int32_t {
    kSourceEntriesMax = 32,
    kSourceGuidCap = 40,
    kSourceNameCap = 64,
};

// Pictures the run loop loaded for the controller pages; null pointers draw nothing.
struct LauncherControllerArt {
    const LauncherTexture* pad;
    const LauncherTexture* pad_analog;
    const LauncherTexture* pad_digital;
    const LauncherTexture* memcard;
};
void launcher_controller_set_art(const LauncherControllerArt& art);
const LauncherControllerArt& launcher_controller_art(void);

// The gamepads connected this frame (the run loop's poll); the pointer is kept, not copied.
void launcher_controller_set_pads(const LauncherGamepadInfo* pads, int count);
int launcher_controller_pad_count(void);
const LauncherGamepadInfo* launcher_controller_pad_at(int index);

// One entry of a source combo's gamepad list.
struct LauncherSourceEntry {
    char guid[kSourceGuidCap];
    char name[kSourceNameCap];
    int32_t id;
    int32_t connected;
    int32_t taken;  // another visible player plays with it: shown, not choosable
};
// The gamepad entries offered to player (0-based): remembered PS1 gamepads first, then the
// player's own, then every other connected pad; each GUID once. Returns the count (<= max).
int launcher_source_entries(const LauncherModel* model, int player, LauncherSourceEntry* out, int max);
// Items of an open source combo for player (0-based); a choice is applied at once.
void draw_source_selectables(LauncherModel* model, int player);

// The seat shown on the first card while netplay is available (1-based).
int launcher_cards_netplay_seat(const LauncherModel* model);

void draw_controller_cards(LauncherModel* model, const LauncherTheme& theme);
