// Transfer pak and solar sensor settings of the edited settings record. Paths and codes are cut to
// their fields, never refused; a port the game does not declare and a sensor it does not offer are
// left alone.
#include "launcher/launcher_accessory_ops.h"

#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"

static bool port_ok(const LauncherModel* m, int port) { return m && port >= 0 && port < m->info.tpak_ports; }

void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path) {
    if (!port_ok(m, port)) return;
    std::snprintf(m->settings.tpak_rom_path[port], sizeof m->settings.tpak_rom_path[port], "%s", path ? path : "");
    if (m->settings.tpak_rom_path[port][0]) m->settings.tpak_state[port] = 1;
    lm_inspect_tpak(m);
}

void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path) {
    if (!port_ok(m, port)) return;
    std::snprintf(m->settings.tpak_save_path[port], sizeof m->settings.tpak_save_path[port], "%s", path ? path : "");
    lm_inspect_tpak(m);
}

void launcher_model_clear_tpak(LauncherModel* m, int port) {
    if (!port_ok(m, port)) return;
    m->settings.tpak_rom_path[port][0] = 0;
    m->settings.tpak_save_path[port][0] = 0;
    m->settings.tpak_state[port] = 0;
    std::memset(m->tpak_summary[port], 0, sizeof m->tpak_summary[port]);
    m->tpak_inspected[port] = 0;
}

static bool solar(const LauncherModel* m) { return m && m->info.offers_solar; }

// Copies text without its leading and trailing spaces and tabs, cut to the field.
static void set_trimmed(char* out, size_t cap, const char* text) {
    if (!text) text = "";
    while (*text == ' ' || *text == '\t') text++;
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) n--;
    if (n > cap - 1) n = cap - 1;
    std::memcpy(out, text, n);
    out[n] = 0;
}

void launcher_model_set_solar_zip(LauncherModel* m, const char* text) {
    if (solar(m)) set_trimmed(m->settings.solar_zip, sizeof m->settings.solar_zip, text);
}

void launcher_model_set_solar_country(LauncherModel* m, const char* text) {
    if (solar(m)) set_trimmed(m->settings.solar_country, sizeof m->settings.solar_country, text);
}

void launcher_model_set_solar_source(LauncherModel* m, int source) {
    if (solar(m)) m->settings.solar_source = source ? 1 : 0;
}

void launcher_model_set_solar_manual_step(LauncherModel* m, int step) {
    if (solar(m)) m->settings.solar_manual_step = step < 0 ? 0 : step > 8 ? 8 : step;
}

void launcher_model_set_solar_full_sun(LauncherModel* m, int value) {
    if (solar(m)) m->settings.solar_full_sun = value < 300 ? 300 : value > 1200 ? 1200 : value;
}
