// Plugin registry and built-in resolver registry: native code compiled into the runtime that mod
// packages reach by id.
//
// A plugin id maps to an activation callback (run once after the mod selection is committed) and
// a vblank callback (run every VBlank); a plan may name a plugin only when at least one of the two
// is set. A built-in resolver id maps to a function that computes a package's writes itself, for
// manifests whose resolver is "builtin:<id>". Ids follow the package id rule. Entries are set
// once and never replaced; both registries are created on first use (the plugin registry already
// during static initialisation, by the built-in plugins) and live until exit. Main thread only.
//
// The runtime's own plugins (mod_builtin_plugins.cpp) register themselves before main; the
// registry file holds a reference to them so that they are linked whenever the registry is,
// even from a static library.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "mods/mod_resolution.h"

extern "C" {

typedef void (*PsxModPluginCallback)(void);

// The exported forms for native plugins: 1 registered, 0 refused (also for a null id).
int psx_mod_register_activation_plugin(const char* id, PsxModPluginCallback callback);
int psx_mod_register_vblank_plugin(const char* id, PsxModPluginCallback callback);

}  // extern "C"

namespace KrovanethV4 {

using ModBuiltinResolver =
    std::function<bool(const ModPackage& package, const ModSelection& selection,
                       const ModBuiltinResolverContext& context, std::vector<ModResolution::Write>& writes,
                       std::vector<std::string>& errors)>;
using ModBuiltinResolverMap = std::map<std::string, ModBuiltinResolver>;

// False for an id that breaks the id rule, a null callback, or a callback of that kind already
// set for the id (the entry stays as it was).
bool mod_register_activation_plugin(const std::string& id, PsxModPluginCallback callback);
bool mod_register_vblank_plugin(const std::string& id, PsxModPluginCallback callback);
// An entry exists and at least one of its callbacks is set.
bool mod_plugin_registered(const std::string& id);
// Runs the id's callback of that kind; an unknown id or an unset callback does nothing.
void mod_invoke_activation_plugin(const std::string& id);
void mod_invoke_vblank_plugin(const std::string& id);
// For tests: keeps a copy of the plugin registry as it stands (the built-ins included); the
// restore puts that copy back, dropping whatever a test registered since.
void mod_plugins_save_for_tests();
void mod_plugins_restore_for_tests();

// False for a bad id, an empty function or an id already registered (the first one stays).
bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver function);
const ModBuiltinResolverMap& builtin_resolvers();
void mod_clear_builtin_resolvers_for_tests();

}  // namespace KrovanethV4
