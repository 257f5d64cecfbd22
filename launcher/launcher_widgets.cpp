// Shared drawing helpers and the panel registry. The helpers draw with the current ImGui window;
// the registry and the image fit are plain data and arithmetic.
#include "launcher/launcher_widgets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"

// The theme eyebrow_tracked draws with; the other helpers here take theirs as an argument. While
// it is null, eyebrow_tracked draws nothing.
const LauncherTheme* g_th;

static int avail_identity(const LauncherModel* m) { return m->info.offers_identity ? 1 : 0; }
// Kind 2 is available without a path, kind 1 only with a non-empty save_path, and any other kind
// not at all.
static int avail_save(const LauncherModel* m) {
    if (!m->profile) return 0;
    if (m->profile->save_kind == 2) return 1;
    return m->profile->save_kind == 1 && m->info.save_path && m->info.save_path[0] ? 1 : 0;
}
static int avail_tpak(const LauncherModel* m) { return m->info.tpak_ports > 0 ? 1 : 0; }
static int avail_input(const LauncherModel* m) {
    return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ? 1 : 0;
}
static int avail_system(const LauncherModel* m) { return m->info.needs_bios ? 1 : 0; }
static int avail_solar(const LauncherModel* m) { return m->info.offers_solar ? 1 : 0; }

// A null predicate means the panel is always available. The extra last row, with its null id, ends
// the walk in launcher_panel_find, so new panels go above it and kLauncherPanelRows must grow with
// them.
static const LauncherPanel kPanelRegistry[kLauncherPanelRows + 1] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 2, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

const LauncherPanel* launcher_panels_all(void) { return kPanelRegistry; }

const LauncherPanel* launcher_panel_find(const char* id) {
    if (!id) return nullptr;
    for (const LauncherPanel* p = kPanelRegistry; p->id; p++)
        if (!std::strcmp(p->id, id)) return p;
    return nullptr;
}

// A panel without a predicate is available even with a null model. The predicates read the model
// unchecked, so the null test has to come before the call.
int launcher_panel_available(const LauncherPanel* panel, const LauncherModel* model) {
    if (!panel) return 0;
    if (!panel->available) return 1;
    return model && panel->available(model) ? 1 : 0;
}

// Returns a panel only if the list names it, the registry knows it and it is available for this
// model. An id that is listed but not registered gives a null panel, which
// launcher_panel_available turns into 0.
const LauncherPanel* find_composed(const LauncherTextList* list, const char* id, const LauncherModel* model) {
    if (!list || !list->items || !id) return nullptr;
    bool listed = false;
    for (int i = 0; i < list->count && !listed; i++) listed = list->items[i] && !std::strcmp(list->items[i], id);
    if (!listed) return nullptr;
    const LauncherPanel* panel = launcher_panel_find(id);
    return launcher_panel_available(panel, model) ? panel : nullptr;
}

// alpha multiplies the role's own alpha: the drop shadow's 0.18 at alpha 0.5 becomes 0.09. role is
// not checked and must be a valid index into colors.
ImVec4 theme_colour(const LauncherTheme* theme, int role, float alpha) {
    const float* c = theme->colors[role];
    return ImVec4(c[0], c[1], c[2], c[3] * alpha);
}

ImU32 theme_colour_u32(const LauncherTheme* theme, int role, float alpha) {
    return ImGui::GetColorU32(theme_colour(theme, role, alpha));
}

// Draws a tick for ok and a cross otherwise, with strokes placed as fractions of the line height
// so the mark scales with the font.
void state_mark(bool ok, const LauncherTheme* theme) {
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float x = p.x, c = p.y + h / 2;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (theme && ok) {
        const ImU32 col = theme_colour_u32(theme, kThOk);
        dl->AddLine(ImVec2(x + 0.16f * h, c), ImVec2(x + 0.40f * h, c + 0.26f * h), col, 2);
        dl->AddLine(ImVec2(x + 0.40f * h, c + 0.26f * h), ImVec2(x + 0.84f * h, c - 0.26f * h), col, 2);
    } else if (theme) {
        const ImU32 col = theme_colour_u32(theme, kThWarn);
        dl->AddLine(ImVec2(x + 0.22f * h, c - 0.24f * h), ImVec2(x + 0.78f * h, c + 0.24f * h), col, 2);
        dl->AddLine(ImVec2(x + 0.22f * h, c + 0.24f * h), ImVec2(x + 0.78f * h, c - 0.24f * h), col, 2);
    }
    // Draw-list lines take no room in the layout, so this item reserves the square, and gives the
    // caller something to test for hovering. It is placed even without a theme, which keeps the
    // row's spacing the same.
    ImGui::InvisibleButton("##mark", ImVec2(h, h));
}

// Draws the letters one at a time to put 2.2 pixels between them, which a single text call cannot
// do. It steps byte by byte, so the text should be plain ASCII.
void eyebrow_tracked(const char* text) {
    if (!text || !g_th) return;
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 col = theme_colour_u32(g_th, kThAccentText);
    dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3, p.y + 0.9f * h), col, 1.5f);
    float x = p.x + 10;
    for (const char* s = text; *s; s++) {
        const char glyph[2] = {*s, 0};
        dl->AddText(ImVec2(x, p.y), col, glyph);
        x += ImGui::CalcTextSize(glyph).x + 2.2f;
    }
    // AddText does not move the cursor, so the width covered is claimed here for the items that
    // follow.
    ImGui::Dummy(ImVec2(x - p.x, h));
    ImGui::Spacing();
}

// Writes delta only on a click, -5 or 5, so the caller must set it to 0 beforehand, then apply and
// limit the change itself. The pushed id keeps the "-" and "+" of several steppers apart.
void stepper(const char* id, int value, const char* suffix, int* delta) {
    ImGui::PushID(id);
    if (ImGui::Button("-", ImVec2(32, 30)) && delta) *delta = -5;
    ImGui::SameLine(0, 6);
    const float slot = ImGui::GetCursorPosX();
    char text[48];
    std::snprintf(text, sizeof text, "%d%s", value, suffix ? suffix : "");
    const float w = ImGui::CalcTextSize(text).x;
    // Centres the value in a slot 58 wide: a text of width 30 starts 14 in, and one wider than the
    // slot starts at its left edge.
    ImGui::SetCursorPosX(slot + std::max(0.0f, (58 - w) / 2));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    ImGui::SameLine();
    // Placed from the slot, not from the text's end, so "+" stays still as the number gains or
    // loses digits.
    ImGui::SetCursorPosX(slot + 58 + 6);
    if (ImGui::Button("+", ImVec2(32, 30)) && delta) *delta = 5;
    ImGui::PopID();
}

// Leaves the cursor on the same line for the row's control. A positive x puts that control at a
// fixed distance from the row's start, so controls line up whatever the label lengths; otherwise
// it follows the label after a gap.
void row_label(const char* text, const LauncherTheme* theme, float x) {
    const float start = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    if (theme) ImGui::PushStyleColor(ImGuiCol_Text, theme_colour_u32(theme, kThTextDim));
    ImGui::TextUnformatted(text ? text : "");
    if (theme) ImGui::PopStyleColor();
    if (x > 0) {
        ImGui::SameLine(0, 0);
        ImGui::SetCursorPosX(start + x);
    } else {
        ImGui::SameLine(0, theme ? theme->sizes[kThSpaceM] : 16);
    }
}

void row_label(const char* text, const LauncherTheme* theme) { row_label(text, theme, 0); }

// Escape counts only while this window or one of its relatives has focus. Key repeat is off, so
// holding the key cancels once instead of also closing a dialog that appears next.
bool modal_cancel_button(const char* label, const ImVec2& size) {
    const bool clicked = ImGui::Button(label, size);
    const bool escape = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
                        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    return clicked || escape;
}

// Shortens from the front because the end of a path, the file name, tells the most. Out ends up
// empty for a null text.
void elide_left(const char* text, float width, char* out, size_t out_size) {
    if (!out || out_size == 0) return;
    out[0] = 0;
    if (!text) return;
    static const char kEllipsis[] = "\xE2\x80\xA6";
    if (ImGui::CalcTextSize(text).x <= width) {
        std::snprintf(out, out_size, "%s", text);
        return;
    }
    const size_t length = std::strlen(text);
    char candidate[kElideScratch];
    // Drops one more byte each round, so the first candidate that fits keeps the longest tail. If
    // none fits, the ellipsis alone is written.
    for (size_t i = 1; i < length; i++) {
        std::snprintf(candidate, sizeof candidate, "%s%s", kEllipsis, text + i);
        if (ImGui::CalcTextSize(candidate).x <= width) {
            std::snprintf(out, out_size, "%s", candidate);
            return;
        }
    }
    std::snprintf(out, out_size, "%s", kEllipsis);
}

// Scales by the smaller ratio, so the image keeps its shape and fits both limits; small images are
// enlarged. For 256 by 224 in a box of 300 by 200 the scale is 0.893, giving about 229 by 200, and
// with 400 available the indent is about 86. An unknown size takes the whole box.
ImageFit image_fit(int32_t w, int32_t h, float max_w, float max_h, float avail_w) {
    ImageFit fit = {max_w, max_h, 0};
    if (w > 0 && h > 0) {
        const float scale = std::min(max_w / float(w), max_h / float(h));
        fit.width = float(w) * scale;
        fit.height = float(h) * scale;
    }
    const float indent = (avail_w - fit.width) / 2;
    // The indent stays 0 when the image is wider than the space, so it is never pushed left of the
    // cursor.
    if (indent > 0) fit.indent = indent;
    return fit;
}

void image_fit_centered(const LauncherTexture& texture, float max_w, float max_h, float avail_w) {
    const ImageFit fit = image_fit(texture.width, texture.height, max_w, max_h, avail_w);
    if (fit.indent > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + fit.indent);
    // Without a usable texture the full box is reserved instead, so the place stays visible in the
    // layout.
    if (texture.id && texture.width > 0 && texture.height > 0)
        ImGui::Image(reinterpret_cast<ImTextureID>(uintptr_t(texture.id)), ImVec2(fit.width, fit.height),
                     ImVec2(0, 0), ImVec2(1, 1));
    else
        ImGui::Dummy(ImVec2(max_w, max_h));
}
