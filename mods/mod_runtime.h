// Mod runtime: applies the active mod plan to the running game (patches, overlays, plugins,
// derived discs).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

extern "C" {

// Called by the disc image facade after every successful sector read: raw 0 with length 2,048
// for user data, raw 1 with length 2,352 for a whole raw sector. Overwrites in place the bytes
// that the active mod plan covers; with disc patching off or no plan the buffer is untouched.
void mod_runtime_patch_disc_sector(unsigned lba, int raw, uint8_t* buffer, int length);

// Called by the GPU once per VBlank: runs the VBlank callbacks of the active plan's plugins.
void mod_runtime_on_vblank(void);
// After a machine state was loaded.
void mod_runtime_on_savestate_loaded(void);

}  // extern "C"

namespace KrovanethV4 {

// The folder the program trusts for its mods store, decoder and translation tables: the folder of
// the AppImage it runs from (running_appimage), else argv0's own directory when argv0 is a path
// (it holds a "/") to that very file, else the directory of the file /proc/self/exe names. Never
// found from the working folder or an inherited APPIMAGE, so a program started through PATH (a
// bare argv0) finds its store and its decoder beside itself. Empty only when neither can be told.
std::filesystem::path mod_program_directory(const char* argv0);

// Scans the installed packages under mods_root, loads the saved selection and fingerprints the
// game's executable (an unreadable one only leaves the fingerprint empty); false with an error
// text on failure, and the runtime then stays inert. Each version the scan left out is named on
// standard error in one line.
bool mod_runtime_initialize(const std::filesystem::path& mods_root, const std::string& game_id, uint32_t entry_pc,
                            const std::filesystem::path& game_exe_path, std::string* error);
// Whether the last initialisation succeeded. While it did not, every operation that would change
// or apply the selection fails through mod_runtime_require_available.
bool mod_runtime_available();
// True when the runtime is initialised; otherwise false with "mods are unavailable: " and the
// initialisation's reason in *error (may be null) and in the launcher's error text.
bool mod_runtime_require_available(std::string* error);
// Resolves the selection against the game and disc_path (hashed only when it changed), checks
// the stock bytes under the plan's overlays, builds or reuses its derived disc, saves the
// selection and only then installs the plan. On failure the previous plan stays in force and
// the error text (also kept for the launcher) says why. A selection that switches nothing on
// need not be saved: when saving it fails, one "mods unavailable" line is printed and the empty
// plan is installed. Fails as mod_runtime_require_available does before initialisation.
bool mod_runtime_commit(const std::filesystem::path& disc_path, std::string* error);
// Drops the committed plan for a netplay session, so every player runs the unmodified game; the
// saved selection stays. Always true.
bool mod_runtime_clear_for_netplay(std::string* error);
// The derived disc image to mount instead of the stock one, or empty.
const std::filesystem::path& mod_runtime_effective_disc_path();
// The committed plan's fingerprint, or empty.
const std::string& mod_runtime_fingerprint();

}  // namespace KrovanethV4

extern "C" {

// Runs each selected built-in plugin's activation.
void mod_runtime_activate_plugins(void);
// Turns on sector patching once the session's disc is mounted.
void mod_runtime_enable_disc_patches(void);

}  // extern "C"

extern "C" {

// Called first on every guest function entry that the function-entry hook records, with the
// entered address: applies the plan's main-executable writes when the entry PC is dispatched.
void mod_runtime_on_dispatch(uint32_t pc);

}  // extern "C"
