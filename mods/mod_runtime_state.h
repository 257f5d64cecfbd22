// The mod runtime's one process-wide record, shared by the runtime's files: the package store,
// the committed plan and the preview plan, and the plugin being invoked. Created on first use and
// destroyed at exit; main thread only.
#pragma once

#include <string>

#include "mods/mod_packages.h"
#include "mods/mod_resolution.h"

namespace KrovanethV4 {

struct RuntimeMods {
    ModPackageManager manager;
    ModResolution current;  // the committed plan; ok only after a successful commit
    ModResolution preview;  // the latest resolution, kept for the launcher's diagnostics
    std::string game_id;
    bool initialized = false;
    const ModResolution::Plugin* current_plugin = nullptr;  // during a plugin call only
};

RuntimeMods& mod_runtime_state();

}  // namespace KrovanethV4
