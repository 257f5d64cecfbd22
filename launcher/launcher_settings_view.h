// The Settings view: the display panel on the left, the profile's other settings panels stacked on
// the right (or below, when the profile has no audio panel), and the rows of the display panel.
// Every control edits the model's settings copy through a settings editor; nothing is cached
// between frames.
#pragma once

struct LauncherModel;
struct LauncherTheme;

// The whole Settings view body, once per frame while the view is current.
void draw_settings(LauncherModel* model, const LauncherTheme& theme);
// The rows of the display panel ("DISPLAY" and its settings) into the current window.
void draw_display_controls(LauncherModel* model, const LauncherTheme& theme);

// 1 when the game offers any of the settings the full display layout is for.
int display_full_layout(const LauncherModel* model);
// 1 when the display panel has more than the fixed-height compact content.
int display_panel_grows(const LauncherModel* model);
// 1 when the audio panel has more than its fixed rows (high-quality SPU, languages or devices).
int audio_panel_grows(const LauncherModel* model);

// A child window whose height follows its content (measured each frame, used on the next; a
// width of 0 fills the line). Pairs nest up to kGrowingChildDepth deep.
enum : int { kGrowingChildDepth = 8 };
void begin_growing_child(const char* id, float width, bool border, int window_flags);
void end_growing_child(void);

// Tooltip of the last item, also when it is disabled; delayed waits the usual hover delay first.
void settings_item_tooltip(const char* text, bool delayed, float wrap_width = 0);
// The text of the tooltip settings_item_tooltip showed in the current frame, null for none (the
// headless tests read what the user would see).
const char* settings_tooltip_shown(void);
// The last path component of a folder ("/data/packs/game" -> "game").
const char* settings_last_component(const char* path);
