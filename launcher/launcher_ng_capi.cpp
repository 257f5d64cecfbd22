// Launcher API. The launcher's window and its timing switch are not built yet: no timing line is
// ever printed and the window answers that it could not open, so start-up goes on with the
// values it already holds.
#include "launcher/launcher_ng_capi.h"

void launcher_boot_timing_mark(const char*) {}

int mirvek_launcher_run_window(const char*, MirvekLauncherCSettings*, MirvekLauncherCGameInfo*, const char*,
                               const char*, char* disc_out, size_t disc_out_size) {
    if (disc_out && disc_out_size) disc_out[0] = 0;
    return MIRVEK_LAUNCHER_NO_WINDOW;
}
