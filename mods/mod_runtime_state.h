// The mod runtime's one process-wide record, shared by the runtime's files (commit, application
// hooks, plugin interface, launcher provider): the package store, the committed plan and the
// preview plan, the committed plan's disc changes filed by sector, the game's identity and the
// life-cycle flags. Created on first use and destroyed at exit; main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "mods/mod_resolution.h"

namespace KrovanethV4 {

// LBA to indexes into the committed plan's writes or overlays, in plan order.
using ModSectorIndex = std::map<uint32_t, std::vector<size_t>>;

struct RuntimeMods {
    ModPackageManager manager;
    ModResolution current;  // the committed plan; ok only after a successful commit
    ModResolution preview;  // the latest resolution, kept for the launcher's diagnostics
    ModSectorIndex raw_write_index;     // disc_raw writes by the 2,352-byte sector of their first byte
    ModSectorIndex user_write_index;    // disc_user writes by the 2,048-byte sector of their first byte
    ModSectorIndex raw_overlay_index;   // disc_raw overlays under every sector they touch
    ModSectorIndex user_overlay_index;  // disc_user overlays likewise
    std::string game_id;
    std::string provider_error;  // the last failure of initialisation, commit or a launcher edit
    std::string unavailable_reason;  // why the last initialisation failed; empty once one succeeded
    std::string exe_fingerprint;
    std::string disc_fingerprint;
    std::string disc_unreadable;                // why the image could not be fingerprinted, or empty
    std::filesystem::path disc_path;            // the image the last commit fingerprinted
    std::filesystem::path effective_disc_path;  // the derived disc to mount, or empty
    uint32_t entry_pc = 0;                      // physical
    bool initialized = false;
    bool applied = false;               // the entry-point step ran for the current plan
    bool entry_rejected = false;        // ...and refused it
    bool disc_patches_enabled = false;
    bool disc_rejected = false;         // a disc guard failed; sectors pass unpatched
    bool unsaved_noted = false;         // "mods unavailable" was said for a selection not saved
    const ModResolution::Plugin* current_plugin = nullptr;  // during a plugin call only
};

RuntimeMods& mod_runtime_state();

// Writes text into a buffer of size bytes as "%s" would: cut to size - 1 bytes, always
// terminated. The caller checks for a null buffer and a zero size.
void copy_text(char* destination, size_t size, const std::string& text);

}  // namespace KrovanethV4
