// Mod runtime. Until mod plans exist, disc patching is never switched on, so sectors pass
// through unchanged, and no plugin has a VBlank callback to run. No package store exists yet:
// initialising finds no packages, a commit has nothing to apply and no derived disc is built.
#include "mods/mod_runtime.h"

extern "C" {

void mod_runtime_patch_disc_sector(unsigned lba, int raw, uint8_t* buffer, int length) {
    (void)lba;
    (void)raw;
    (void)buffer;
    (void)length;
}

void mod_runtime_on_vblank(void) {}
void mod_runtime_on_savestate_loaded(void) {}

// No plan has main-executable writes yet.
void mod_runtime_on_dispatch(uint32_t) {}

}  // extern "C"

namespace KrovanethV4 {

bool mod_runtime_initialize(const std::filesystem::path&, const std::string&, uint32_t, const std::filesystem::path&,
                            std::string*) {
    return true;
}

bool mod_runtime_commit(const std::filesystem::path&, std::string*) { return true; }

bool mod_runtime_clear_for_netplay(std::string*) { return true; }

std::filesystem::path mod_runtime_effective_disc_path() { return {}; }

}  // namespace KrovanethV4

void mod_runtime_activate_plugins(void) {}
// Without a plan there is nothing to patch, so switching patching on changes nothing.
void mod_runtime_enable_disc_patches(void) {}
