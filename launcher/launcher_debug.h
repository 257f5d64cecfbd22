// Unattended launcher runs: the script in ZOR_SCRIPT (commands separated by ';') is read when the
// launcher's window starts, and the run loop then runs one command per frame, after drawing and
// before presenting: switch the page, select a player, start a capture, resize, click, press a
// key, wait, save a PNG of the frame, or quit. When the script has run out the launcher quits.
//
// Commands (matched by prefix, in this order): "view:NAME" (dashboard, settings, controller,
// assist_tools, credits), "player:N" (clamped to 0..7), "capbtn:N", "caphk:N", "size:WxH",
// "click:X,Y" (window coordinates), "key:NAME" ("escape" or an SDL key name, after any of
// "ctrl+", "shift+" and "alt+"), "wait:N" (the next N frames run no command), "shot:PATH", and the
// whole command "quit". Unknown commands and key names are reported on standard error and skipped.
// A key's release follows its press one frame later. A script that cannot run (nothing but
// separators, a size larger than the display) says so in one line and ends the run as a quit.
#pragma once

struct LauncherPlatform;
struct LauncherModel;

enum : int {
    kLauncherScriptCap = 2048,   // bytes of the script kept, terminator included
    kLauncherScriptCommands = 64,
};

extern "C" {

// (Re)loads the script; prints "[dbg] script: N commands" when there is one.
void launcher_debug_init(void);
// 1 while a script is loaded.
int launcher_debug_active(void);
// One frame's share of the script: nothing once the model's exit code is set; the platform may
// be null (the window commands then do nothing).
void launcher_debug_step(LauncherPlatform* platform, LauncherModel* model);
// Writes the lower-left width x height pixels of the current framebuffer as an RGB PNG, top row
// first: 1 written, 0 not (with a "[dbg] shot FAILED" line for a failed encoding or write).
int launcher_capture_png(const char* path, int width, int height);

}  // extern "C"
