// The settings the built-in plugins change, which live above the mods folder (start-up's mod
// settings, the GPU's corrections): a table of the real setters that bring-up installs
// (frontend/runtime_wiring.cpp). Before it is installed, or for a null entry, a plugin's effect
// is skipped.
#pragma once

struct ModPluginHostTable {
    int (*set_disc_speed)(unsigned divisor, unsigned instant_budget);
    int (*set_load_acceleration)(unsigned multiplier, unsigned release_frames);
    int (*set_bezel_artwork)(const char* path);
    void (*geometry_correction_set)(int on);
    void (*texture_correction_set)(int on);
    void (*pgxp_set_cpu_mode)(int on);
};

// Installs the table (kept by pointer; null uninstalls).
void mod_plugin_host_install(const ModPluginHostTable* table);
// The installed table, or null.
const ModPluginHostTable* mod_plugin_host(void);
