// The strip under every launcher view: a divider, the view's own control on the left (the
// skip-launcher checkbox on the Dashboard, Restore Defaults on Settings) and, on every view but
// Netplay, the NETPLAY entry and the PLAY button. PLAY is the one way the launcher ends with
// exit code 1; when its guards refuse, its tooltip says why.
#pragma once

#include <cstddef>

struct LauncherModel;
struct LauncherTheme;

enum : int {
    kFooterRowHeight = 46,
    kPlayWidth = 210,
    kNetplayButtonWidth = 170,
};

// Once per frame, after the body of the current view.
void draw_footer(LauncherModel* model, const LauncherTheme* theme);
// The click on an enabled PLAY: the BIOS prompt, the mod commit and the exit code, or the Mods
// view when the ROM patch cannot be prepared.
void launcher_footer_play(LauncherModel* model);
// Why a disabled PLAY is disabled (the first rule that applies), with the profile's media noun.
const char* launcher_play_blocked_reason(const LauncherModel* model, char* out, size_t out_size);
// Where PLAY was drawn in the last frame (screen x0, y0, x1, y1; zeros when it was not drawn), for
// scripted clicks and tests.
void launcher_footer_play_rect(float out[4]);
// Records the failure of a mod operation in the model's mod status line.
void mod_note_error(LauncherModel* model);
// The outcome of a change to the installed mods: a failure is noted as by mod_note_error; a
// success clears the last failure and PLAY's refusal, which no longer describe the mods.
void mod_note_outcome(LauncherModel* model, bool ok);
