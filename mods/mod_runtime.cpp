// Mod runtime. Until mod plans exist, disc patching is never switched on, so sectors pass
// through unchanged, and no plugin has a VBlank callback to run.
#include "mods/mod_runtime.h"

extern "C" {

void mod_runtime_patch_disc_sector(unsigned lba, int raw, uint8_t* buffer, int length) {
    (void)lba;
    (void)raw;
    (void)buffer;
    (void)length;
}

void mod_runtime_on_vblank(void) {}

}  // extern "C"
