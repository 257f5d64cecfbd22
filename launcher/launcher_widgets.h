// The small drawing helpers the launcher pages share and the panel
// registry: the one table that maps the panel ids a system profile lists to the functions that
// say whether the panel is available and draw it. Pages compose themselves by asking for their
// profile's ids in order. Drawing helpers need an ImGui frame; the registry does not.
#pragma once

#include <cstddef>
#include <cstdint>

#include <imgui.h>

struct LauncherModel;
struct LauncherTheme;
struct LauncherTexture;
struct LauncherTextList;

// Theme roles by their index in LauncherTheme::colors and ::sizes.
enum : int32_t {
    kThBg = 0, kThBgRaised, kThPanel, kThPanelRaised, kThControl, kThControlHover, kThBorder, kThAccent,
    kThAccentDim, kThOnAccent, kThAccentText, kThText, kThTextDim, kThOk, kThWarn, kThFocus, kThShadow,
};
enum : int32_t {
    kThSpaceXs = 0, kThSpaceS, kThSpaceM, kThSpaceL, kThRadiusS, kThRadiusL, kThRowH, kThFontSize,
    kThFocusWidth = 10,
};

enum : int32_t {
    kLauncherPanelRows = 12,
    kElideScratch = 320,  // bytes of one elision candidate
};

struct LauncherPanel {
    const char* id;  // null ends the table
    int32_t page;    // 0 dashboard, 1 settings, 2 controller view
    int32_t column;  // 0..2, where the settings page places it
    int (*available)(const LauncherModel* model);  // null: always
    void (*draw)(LauncherModel* model, const LauncherTheme* theme);
};

// The theme of the running loop, for helpers that take none.
extern const LauncherTheme* g_th;

// The registry, ending with a row whose id is null.
const LauncherPanel* launcher_panels_all(void);
// Exact, case-sensitive, first match; null for a null or unknown id.
const LauncherPanel* launcher_panel_find(const char* id);
// 0 for a null panel, 1 without a predicate, else the predicate's answer.
int launcher_panel_available(const LauncherPanel* panel, const LauncherModel* model);
// The row for id when the profile's list names it, the registry has it and it is available.
const LauncherPanel* find_composed(const LauncherTextList* list, const char* id, const LauncherModel* model);

// A theme role's colour with its alpha scaled, as a vector and packed.
ImVec4 theme_colour(const LauncherTheme* theme, int role, float alpha = 1.0f);
ImU32 theme_colour_u32(const LauncherTheme* theme, int role, float alpha = 1.0f);
// Check mark (ok) or cross, one text line square, at the cursor.
void state_mark(bool ok, const LauncherTheme* theme);
// A tracked upper-case section label with its accent bar.
void eyebrow_tracked(const char* text);
// "-" value "+": writes -5 or +5 to *delta on a click, nothing otherwise.
void stepper(const char* id, int value, const char* suffix, int* delta);
// A setting's label; x > 0 puts the control that follows at that column.
void row_label(const char* text, const LauncherTheme* theme, float x);
void row_label(const char* text, const LauncherTheme* theme);
// A modal's way back: its button clicked, or Escape pressed while its popup has the focus (so
// Escape answers the open question and never leaves it standing over PLAY).
bool modal_cancel_button(const char* label, const ImVec2& size = ImVec2(0, 0));
// Fits text into width by cutting its beginning behind "…" (measured with the current font).
void elide_left(const char* text, float width, char* out, size_t out_size);

// Where image_fit_centered puts a w x h image: its drawn size and the indent that centres it.
struct ImageFit {
    float width, height, indent;
};
ImageFit image_fit(int32_t w, int32_t h, float max_w, float max_h, float avail_w);
void image_fit_centered(const LauncherTexture& texture, float max_w, float max_h, float avail_w);
