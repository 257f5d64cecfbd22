// Options that only other consoles' games of the launcher family offer. The PlayStation game
// leaves all of them off; what the model's construction needs of them is here: Transfer Pak
// inspection of every port, and the game password (not kept by any game this host runs, so the
// password text stays empty).
#include <cstring>

#include "launcher/launcher_model.h"

void lm_inspect_tpak(LauncherModel* m) {
    if (!m) return;
    for (int port = 0; port < int(MIRVEK_TPAK_PORTS); port++) {
        std::memset(m->tpak_summary[port], 0, sizeof m->tpak_summary[port]);
        m->tpak_inspected[port] = 0;
        const char* rom = m->settings.tpak_rom_path[port];
        const char* save = m->settings.tpak_save_path[port];
        if (!m->info.tpak_inspect || port >= m->info.tpak_ports || !rom[0]) continue;
        if (m->info.tpak_inspect(rom, save[0] ? save : nullptr, m->tpak_summary[port])) m->tpak_inspected[port] = 1;
    }
}

void launcher_model_password_reload(LauncherModel* m) {
    if (m) m->password_text[0] = 0;
}
