// Save-state menu overlay: the open flag and selected slot of the menu the host frame drives,
// drawn as one 640 x 480 ARGB image (three slot cards with thumbnails and dates, button and key
// hints) that the presenters scale over the game picture. The image is redrawn only when handed
// out while dirty; thumbnails and dates are read from the slot files at each redraw.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t { SAVESTATE_MENU_W = 640, SAVESTATE_MENU_H = 480 };

// Clamps slot to 0..11 and open to 0/1; marks the image dirty when either changed.
void psx_savestate_menu_set_state(int open, int slot);
void psx_savestate_menu_note_slots_changed(void);
int psx_savestate_menu_needs_present(void);
int psx_savestate_menu_is_open(void);
int psx_savestate_menu_selected(void);
// Open: the image (valid until the next call), 640 x 480 and 1. Closed: null, 0 x 0 and 0.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);

}  // extern "C"
