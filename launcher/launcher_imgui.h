// The launcher screens' run loop: the one entry from the launcher API into the screens.
#pragma once

struct LauncherPlatform;
struct LauncherModel;
struct LauncherTheme;

extern "C" {

// Runs the launcher in the open window until the model's exit code is set (1 Play, 2 Quit,
// 3 relaunch) or the window is closed (2), and returns that code. The window stays open.
int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);

}  // extern "C"
