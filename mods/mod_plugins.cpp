// Plugin and built-in resolver registries.
#include "mods/mod_plugins.h"

#include "mods/mod_packages_values.h"

// Defined beside the built-in plugins' registrations. Naming it here pulls that object file
// into every link that uses the registry, so the registrations run even when the folder is
// linked as a static library and nothing else refers to the plugins.
extern "C" const int g_builtin_plugins_linked;
// Nothing reads this pointer, so the used attribute is what keeps it, and with it the reference,
// in the object file.
[[maybe_unused]] __attribute__((used)) static const int* const s_builtin_plugins_anchor = &g_builtin_plugins_linked;

namespace KrovanethV4 {

namespace {

// The two callbacks fill independently: one id may register both kinds, in either order, through
// separate calls.
struct RegisteredPlugin {
    PsxModPluginCallback activation = nullptr;
    PsxModPluginCallback vblank = nullptr;
};

std::map<std::string, RegisteredPlugin>& registered_plugins() {
    static std::map<std::string, RegisteredPlugin> plugins;
    return plugins;
}

ModBuiltinResolverMap& resolver_map() {
    static ModBuiltinResolverMap resolvers;
    return resolvers;
}

// The member pointer selects which of the two slots is filled, so both kinds share these rules.
// The id and callback are checked before operator[] runs, because operator[] inserts a missing key
// and a refused call must not leave an empty entry behind.
bool register_callback(const std::string& id, PsxModPluginCallback callback,
                       PsxModPluginCallback RegisteredPlugin::*kind) {
    if (!valid_id(id) || !callback) return false;
    RegisteredPlugin& entry = registered_plugins()[id];
    if (entry.*kind) return false;
    entry.*kind = callback;
    return true;
}

// Uses find rather than operator[], so asking for an unknown id does not add it to the registry.
void invoke(const std::string& id, PsxModPluginCallback RegisteredPlugin::*kind) {
    const auto it = registered_plugins().find(id);
    if (it != registered_plugins().end() && it->second.*kind) (it->second.*kind)();
}

}  // namespace

bool mod_register_activation_plugin(const std::string& id, PsxModPluginCallback callback) {
    return register_callback(id, callback, &RegisteredPlugin::activation);
}

bool mod_register_vblank_plugin(const std::string& id, PsxModPluginCallback callback) {
    return register_callback(id, callback, &RegisteredPlugin::vblank);
}

bool mod_plugin_registered(const std::string& id) {
    const auto it = registered_plugins().find(id);
    return it != registered_plugins().end() && (it->second.activation || it->second.vblank);
}

void mod_invoke_activation_plugin(const std::string& id) { invoke(id, &RegisteredPlugin::activation); }
void mod_invoke_vblank_plugin(const std::string& id) { invoke(id, &RegisteredPlugin::vblank); }
// Restoring copies from this map and leaves it intact, so one save serves several restores. A
// restore with no save before it empties the registry.
static std::map<std::string, RegisteredPlugin> s_saved_plugins;
void mod_plugins_save_for_tests() { s_saved_plugins = registered_plugins(); }
void mod_plugins_restore_for_tests() { registered_plugins() = s_saved_plugins; }

// emplace does not overwrite an existing key; its second result is false then, which becomes the
// refusal.
bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver function) {
    if (!valid_id(id) || !function) return false;
    return resolver_map().emplace(id, std::move(function)).second;
}

// Hands out the live map, not a copy, so later registrations and clears show through the
// reference.
const ModBuiltinResolverMap& builtin_resolvers() { return resolver_map(); }
void mod_clear_builtin_resolvers_for_tests() { resolver_map().clear(); }

}  // namespace KrovanethV4

// The null test must come first, because building a std::string from a null pointer is undefined.
int psx_mod_register_activation_plugin(const char* id, PsxModPluginCallback callback) {
    return id && KrovanethV4::mod_register_activation_plugin(id, callback) ? 1 : 0;
}

int psx_mod_register_vblank_plugin(const char* id, PsxModPluginCallback callback) {
    return id && KrovanethV4::mod_register_vblank_plugin(id, callback) ? 1 : 0;
}
