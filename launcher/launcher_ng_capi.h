// The launcher API as the game side calls it: boot timing marks and the launcher window.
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

// A boot timing line on standard error when its switch is on.
void launcher_boot_timing_mark(const char* label);

// Runs the launcher window: edits settings in place and writes a chosen disc path into disc_out
// (empty when none was chosen).
int mirvek_launcher_run_window(const char* title, MirvekLauncherCSettings* settings, MirvekLauncherCGameInfo* game_info,
                               const char* current_disc_path, const char* region_label, char* disc_out,
                               size_t disc_out_size);

// The executable path that the last successful rebuild reported: 1 and the path (cut to the
// buffer), 0 when there is none or the buffer is empty.
int mirvek_launcher_relaunch_exe(char* buffer, size_t size);
// Kept by the launcher model when a run ends with its edited state committed.
void launcher_keep_relaunch_exe(const char* path);

}  // extern "C"
