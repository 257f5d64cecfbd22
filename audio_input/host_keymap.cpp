// Host hotkeys. Host input comes with the window: until then no keyboard state exists and no
// binding can be held, so the file is not read.
#include "audio_input/host_keymap.h"

void host_keymap_load(const char*) {}

int host_keymap_down(int32_t, const uint8_t*, uint32_t) { return 0; }
