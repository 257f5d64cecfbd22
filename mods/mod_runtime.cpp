// Mod runtime. Until commits build plans, disc patching is never switched on, so sectors pass
// through unchanged. No package store exists yet: initialising finds no packages, a commit has
// nothing to apply and no derived disc is built. The committed plan's plugins are invoked once
// after the commit and every VBlank, each with itself as the current plugin so that it can read
// its own feature's resources.
#include "mods/mod_runtime.h"

#include "mods/mod_plugins.h"
#include "mods/mod_runtime_state.h"

namespace KrovanethV4 {

RuntimeMods& mod_runtime_state() {
    static RuntimeMods mods;
    return mods;
}

}  // namespace KrovanethV4

// Calls one kind of callback for every plugin of the committed plan, in plan order.
static void invoke_plan_plugins(void (*invoke)(const std::string& id)) {
    KrovanethV4::RuntimeMods& mods = KrovanethV4::mod_runtime_state();
    if (!mods.initialized || !mods.current.ok) return;
    for (const KrovanethV4::ModResolution::Plugin& plugin : mods.current.plugins) {
        mods.current_plugin = &plugin;
        invoke(plugin.id);
        mods.current_plugin = nullptr;
    }
}

extern "C" {

void mod_runtime_patch_disc_sector(unsigned lba, int raw, uint8_t* buffer, int length) {
    (void)lba;
    (void)raw;
    (void)buffer;
    (void)length;
}

void mod_runtime_on_vblank(void) { invoke_plan_plugins(KrovanethV4::mod_invoke_vblank_plugin); }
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

void mod_runtime_activate_plugins(void) { invoke_plan_plugins(KrovanethV4::mod_invoke_activation_plugin); }
// Without a plan there is nothing to patch, so switching patching on changes nothing.
void mod_runtime_enable_disc_patches(void) {}
