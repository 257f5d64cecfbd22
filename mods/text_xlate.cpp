// Game-text translation. No translation tables are loaded yet, so no VRAM patch is ever armed
// and uploads are left as the game sent them.
#include "mods/text_xlate.h"

int text_xlate_vram_upload(int, int, int, int) { return 0; }
