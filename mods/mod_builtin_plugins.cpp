// The runtime's built-in plugins: disc speed, load acceleration, geometry correction and bezel
// artwork, each switched on by a feature of its own package.
//
// Each registers its activation callback before main. When activated, a plugin reads its
// feature's options through the plugin API and hands the result to the setters of the host table
// (mod_plugin_host.h); it never reports option errors itself: a boolean is on only for the exact
// text "true", a number is used only when it is a positive decimal integer (else the default),
// and the setters refuse, with their own messages, what is out of range.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "mods/mod_plugin_api.h"
#include "mods/mod_plugin_host.h"
#include "mods/mod_plugins.h"

// Referred to by the registry (mod_plugins.cpp), so that this file is always linked with it.
extern "C" const int g_builtin_plugins_linked = 1;

namespace {

bool option_true(const char* package_id, const char* feature_id, const char* option_id) {
    char text[16];
    return psx_mod_option_value(package_id, feature_id, option_id, text, sizeof text) && std::strcmp(text, "true") == 0;
}

// A positive decimal integer option, or the default. Values past 32 bits stay past every
// setter's limit.
unsigned option_positive(const char* package_id, const char* feature_id, const char* option_id, unsigned fallback) {
    char text[32];
    if (!psx_mod_option_value(package_id, feature_id, option_id, text, sizeof text)) return fallback;
    uint64_t value = 0;
    for (const char* c = text; *c; c++) {
        if (*c < '0' || *c > '9') return fallback;
        value = value * 10 + unsigned(*c - '0');
        if (value > UINT32_MAX) value = UINT32_MAX;
    }
    return value > 0 ? unsigned(value) : fallback;
}

const char kCdSpeedPackage[] = "psx.enhancement.cd-speed";
const char kFastLoadingPackage[] = "psx.enhancement.fast-loading";
const char kPgxpPackage[] = "psx.enhancement.pgxp";

}  // namespace

extern "C" {

void builtin_cd_speed_activate(void) {
    const ModPluginHostTable* host = mod_plugin_host();
    if (!host || !host->set_disc_speed) return;
    if (option_true(kCdSpeedPackage, "cd-speed", "instant"))
        host->set_disc_speed(0, option_positive(kCdSpeedPackage, "cd-speed", "instant_budget", 32));
    else
        host->set_disc_speed(option_positive(kCdSpeedPackage, "cd-speed", "multiplier", 4), 0);
}

void builtin_fast_loading_activate(void) {
    const ModPluginHostTable* host = mod_plugin_host();
    if (!host || !host->set_load_acceleration) return;
    if (option_true(kFastLoadingPackage, "fast-loading", "uncapped"))
        host->set_load_acceleration(0, 0);
    else
        host->set_load_acceleration(option_positive(kFastLoadingPackage, "fast-loading", "multiplier", 4), 0);
}

void builtin_pgxp_activate(void) {
    const ModPluginHostTable* host = mod_plugin_host();
    if (!host) return;
    if (host->geometry_correction_set) host->geometry_correction_set(1);
    if (host->texture_correction_set) host->texture_correction_set(1);
    if (host->pgxp_set_cpu_mode) host->pgxp_set_cpu_mode(option_true(kPgxpPackage, "pgxp", "cpu_mode") ? 1 : 0);
}

void builtin_bezel_activate(void) {
    char path[1024];
    if (!psx_mod_current_resource_path("artwork", path, sizeof path)) {
        std::printf("krovaneth: bezel artwork enabled with no image selected\n");
        return;
    }
    const ModPluginHostTable* host = mod_plugin_host();
    if (host && host->set_bezel_artwork) host->set_bezel_artwork(path);
}

__attribute__((constructor)) void psx_register_builtin_speed_plugins(void) {
    psx_mod_register_activation_plugin("psx.fast-loading", builtin_fast_loading_activate);
    psx_mod_register_activation_plugin("psx.cd-speed", builtin_cd_speed_activate);
}

__attribute__((constructor)) void psx_register_builtin_pgxp_plugin(void) {
    psx_mod_register_activation_plugin("psx.pgxp", builtin_pgxp_activate);
}

__attribute__((constructor)) void psx_register_builtin_bezel_plugin(void) {
    psx_mod_register_activation_plugin("psx.bezel", builtin_bezel_activate);
}

}  // extern "C"
