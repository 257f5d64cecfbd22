// The page shell: one whole launcher frame inside the ImGui frame the run loop opens. It draws the
// backdrop, the host window, the top bar with the title and the view buttons, the current view's
// body and the confirmation modals, and changes the model only through its operations.
#pragma once

#include <cstdint>

struct LauncherModel;
struct LauncherTheme;
struct LauncherTexture;

constexpr float kTopBarButtonW = 110;
constexpr float kTopBarButtonH = 34;
constexpr float kTopBarButtonGap = 6;
constexpr float kPlayerNameButtonW = 170;  // the Netplay view's, left of "< Back"

// Textures the run loop loaded for the shell; null pointers draw nothing in their place.
struct LauncherShellArt {
    const LauncherTexture* brand;
    const LauncherTexture* wordmark;
    const LauncherTexture* boxart;
    const LauncherTexture* verdict_ok;
    const LauncherTexture* verdict_warn;
    const LauncherTexture* verdict_bad;
    const LauncherTexture* verdict_none;
};
// The art in force (null textures when none is loaded).
const LauncherShellArt& launcher_shell_art(void);

void launcher_shell_set_art(const LauncherShellArt& art);
void draw_ui(LauncherModel* model, const LauncherTheme* theme, float window_width);

// The tooltip of a disabled "Generate & rebuild…" in the two BIOS modals; null while it is enabled.
const char* launcher_shell_generate_block_reason(const LauncherModel* model);
