// Plugin API: option values and resource paths, copied under the buffer convention.
#include "mods/mod_plugin_api.h"

#include <cstring>
#include <string>

#include "mods/mod_runtime_state.h"

using KrovanethV4::mod_runtime_state;
using KrovanethV4::RuntimeMods;

static int copy_whole(const std::string& text, char* buffer, uint32_t size) {
    if (text.empty() || text.size() + 1 > size) return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

static bool plan_committed() {
    const RuntimeMods& mods = mod_runtime_state();
    return mods.initialized && mods.current.ok;
}

int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* buffer,
                         uint32_t size) {
    if (buffer && size) buffer[0] = 0;
    if (!package_id || !feature_id || !option_id || !buffer || !size || !plan_committed()) return 0;
    return copy_whole(mod_runtime_state().manager.feature_option_value(package_id, feature_id, option_id), buffer,
                      size);
}

int psx_mod_current_resource_path(const char* resource_id, char* buffer, uint32_t size) {
    if (buffer && size) buffer[0] = 0;
    if (!resource_id || !resource_id[0] || !buffer || !size || !plan_committed()) return 0;
    const RuntimeMods& mods = mod_runtime_state();
    const KrovanethV4::ModResolution::Plugin* plugin = mods.current_plugin;
    if (!plugin) return 0;
    for (const KrovanethV4::ModResolution::Resource& resource : mods.current.resources) {
        if (resource.package_id == plugin->package_id && resource.feature_id == plugin->feature_id &&
            resource.id == resource_id)
            return copy_whole(resource.path.string(), buffer, size);
    }
    return 0;
}
