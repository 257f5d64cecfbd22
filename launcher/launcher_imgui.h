// The launcher screens' run loop: the one entry from the launcher API into the screens.
#pragma once

#include <string>

struct LauncherPlatform;
struct LauncherModel;
struct LauncherTheme;
struct LauncherTexture;
union SDL_Event;

extern "C" {

// Runs the launcher in the open window until the model's exit code is set (1 Play, 2 Quit,
// 3 relaunch) or the window is closed (2), and returns that code; Play and relaunch write the
// final PS1 pad bindings first. ZOR_SMOKE_FRAMES > 0 ends a run after that many frames as a quit.
// The window stays open.
int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
// Routes one SDL event as the loop does: to ImGui (when a loop is running) outside any capture,
// otherwise to the key, hotkey, camera or pad capture, which stores the binding and ends.
void launcher_route_event(LauncherPlatform* platform, LauncherModel* model, const SDL_Event* event);
// ZOR_FORCE_SCALE above 1.0: the loop forces ImGui's display size and framebuffer scale from the
// platform's metrics every frame.
int launcher_force_scale_on(void);
// ZOR_NAV_ALWAYS starting with "1": the navigation cursor stays visible.
int launcher_nav_always_on(void);
// "Dear ImGui".
const char* launcher_backend_name(void);
// Called by the loop after each frame is laid out and rendered, before it is presented, with the
// loop's ImGui context current: tests read the frame's windows back through it. Null stops it.
typedef void (*LauncherFrameObserver)(const LauncherModel* model, void* user);
void launcher_set_frame_observer(LauncherFrameObserver observer, void* user);

}  // extern "C"

// A pad image: a 32-bit TGA keeps its own alpha, anything else has its flat background (the
// top-left pixel's colour, tolerance 24) made transparent.
LauncherTexture launcher_pad_texture_load(const char* path);

// A launcher asset's path: absolute paths (after turning backslashes into slashes) as they are,
// anything else relative to the executable's directory; null or empty gives that directory.
std::string asset(const char* relative);
