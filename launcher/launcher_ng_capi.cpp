// Launcher API. The launcher's window and its timing switch are not built yet: no timing line is
// ever printed and the window answers that it could not open, so start-up goes on with the
// values it already holds. The relaunch path outlives the window: start-up asks for it after the
// launcher has closed.
#include "launcher/launcher_ng_capi.h"

#include <cstdio>

static char s_relaunch_exe[512];

void launcher_keep_relaunch_exe(const char* path) {
    if (path && path[0]) std::snprintf(s_relaunch_exe, sizeof s_relaunch_exe, "%s", path);
}

int mirvek_launcher_relaunch_exe(char* buffer, size_t size) {
    if (!buffer || size == 0 || !s_relaunch_exe[0]) return 0;
    std::snprintf(buffer, size, "%s", s_relaunch_exe);
    return 1;
}

void launcher_boot_timing_mark(const char*) {}

int mirvek_launcher_run_window(const char*, MirvekLauncherCSettings*, MirvekLauncherCGameInfo*, const char*,
                               const char*, char* disc_out, size_t disc_out_size) {
    if (disc_out && disc_out_size) disc_out[0] = 0;
    return MIRVEK_LAUNCHER_NO_WINDOW;
}
