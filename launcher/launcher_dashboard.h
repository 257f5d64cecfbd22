// The launcher's home view: the panels the system profile lists for it, in one column below 820
// pixels of window width and in two from there on, and the game panel with the box art, the
// verdict on the chosen disc and the button that picks another.
#pragma once

struct LauncherModel;
struct LauncherTheme;

enum : int { kDashboardTwoColumnWidth = 820, kDashboardLeftColumn = 400 };

// The game panel fills its column's height; the save panel fills what is left in its column.
extern bool g_game_fill_h;
extern bool g_save_fill_h;

// The body of view 0.
void draw_dashboard(LauncherModel* model, const LauncherTheme* theme, float window_width);
void draw_game_panel(LauncherModel* model, const LauncherTheme* theme, bool fill);
// The disc verdict's headline and checklist, centred in width.
void draw_verdict_block(const LauncherModel* model, const LauncherTheme* theme, float width);
// The headline of the verdict: its text and theme colour role (-1: the fixed red of a failure).
const char* launcher_verdict_headline(const LauncherModel* model, int* colour_role);
