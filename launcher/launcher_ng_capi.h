// The launcher API as the game side calls it: boot timing marks, the launcher window and what a
// rebuild leaves for the relaunch.
#pragma once

#include <cstddef>

#include "launcher/launcher_api_records.h"

extern "C" {

// Results of mirvek_launcher_run_window.
enum {
    MIRVEK_LAUNCHER_PLAY = 0,
    MIRVEK_LAUNCHER_QUIT = 1,
    MIRVEK_LAUNCHER_NO_WINDOW = 2,
    MIRVEK_LAUNCHER_RELAUNCH = 3,
};

// A boot timing line on standard error when PSX_LAUNCHER_BOOT_TIMING (or ZOR_BOOT_TIMING) is on:
// the milliseconds since the previous mark and since the first, and the label. Returns 0.
int launcher_boot_timing_mark(const char* label);

// Runs the launcher window (1100 x 880) once. Play and relaunch copy the edited settings over
// *settings (when not null) and write the game path to boot into disc_out (the patched or chosen
// file, else current_disc_path, else empty); quit and a closed window leave both alone. The
// region label is accepted and not used. A window that cannot open returns
// MIRVEK_LAUNCHER_NO_WINDOW at once.
int mirvek_launcher_run_window(const char* title, MirvekLauncherCSettings* settings, MirvekLauncherCGameInfo* game_info,
                               const char* current_disc_path, const char* region_label, char* disc_out,
                               size_t disc_out_size);

// The executable path that the last successful rebuild reported: 1 and the path (cut to the
// buffer), 0 when there is none or the buffer is empty.
int mirvek_launcher_relaunch_exe(char* buffer, size_t size);
// Nonzero: closing the launcher window leaves SDL initialised (the host owns it); 0: closing also
// shuts SDL down.
void mirvek_launcher_set_preserve_sdl(int preserve);
// Kept by the launcher model when a run ends with its edited state committed.
void launcher_keep_relaunch_exe(const char* path);

}  // extern "C"
