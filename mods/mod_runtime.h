// Mod runtime: applies the active mod plan to the running game (patches, overlays, plugins,
// derived discs).
#pragma once

#include <cstdint>

extern "C" {

// Called by the disc image facade after every successful sector read: raw 0 with length 2,048
// for user data, raw 1 with length 2,352 for a whole raw sector. Overwrites in place the bytes
// that the active mod plan covers; with disc patching off or no plan the buffer is untouched.
void mod_runtime_patch_disc_sector(unsigned lba, int raw, uint8_t* buffer, int length);

// Called by the GPU once per VBlank: runs the VBlank callbacks of the active plan's plugins.
void mod_runtime_on_vblank(void);

}  // extern "C"
