// The launcher's background preparation job and the path sidecars it owns. Only the sidecar step
// that the BIOS and game-file choices need exists so far: the game side hears about every choice
// through persist_setup. The rom.cfg, disc.cfg and bios.cfg files themselves, and the job thread,
// come with the preparation job.
#include "launcher/launcher_model.h"

void lm_persist_setup_sidecars(LauncherModel* m) {
    if (!m || !m->info.persist_setup) return;
    const char* bios = m->info.needs_bios ? m->settings.bios_path : "";
    m->info.persist_setup(m->info.persist_setup_user, m->rom_path, bios);
}
