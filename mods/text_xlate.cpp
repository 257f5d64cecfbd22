// Game-text translation. No translation tables are loaded yet (initialising and switching the
// language find nothing to load), so no VRAM patch is ever armed and uploads are left as the game
// sent them.
#include "mods/text_xlate.h"

int text_xlate_vram_upload(int, int, int, int) { return 0; }

int text_xlate_init(const char*, const char*) { return 0; }

int text_xlate_set_language(const char*) { return 0; }

void text_xlate_on_dispatch(GuestCpuContext*, uint32_t) {}
