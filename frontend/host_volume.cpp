// The host output volume. The volume hotkeys and their on-screen bar change it; the audio pump
// reads it once per delivery.
#include "frontend/host_volume.h"

static int32_t s_host_volume = 100;

int32_t host_volume_get(void) { return s_host_volume; }

void host_volume_set(int32_t volume) { s_host_volume = volume < 0 ? 0 : (volume > 100 ? 100 : volume); }
