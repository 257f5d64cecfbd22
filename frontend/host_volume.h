// The host output volume, 0 to 100, that the audio pump applies to every delivered frame.
#pragma once

#include <cstdint>

extern "C" {
int32_t host_volume_get(void);
// Clamps to 0..100.
void host_volume_set(int32_t volume);
}
