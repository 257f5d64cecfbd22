// The settings overlay as a Dear ImGui window inside the host's running frame: a header, the
// sections and the current section's rows (two columns when the window is wide enough, else one
// that switches between the section list and a section), and a footer with the toast and
// "Resume". Mouse and touch pick rows and press the range steppers; text items open an editor in
// their row. The colours are the launcher theme of the config's platform id, built per call.
#include "launcher/runtime_ui_imgui.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"
#include "launcher/mirvek_runtime_ui.h"

namespace {

// Redraws the whole overlay on each mirvek_runtime_ui_render_imgui call from the MirvekRuntimeUi
// it is given and keeps nothing here between frames. The display size and touch flag become
// metrics, these set the window, style and theme sizes, and then draw_section_list and draw_items
// fill the body. Clicks and hovers are written back into the same object, while value changes,
// text commits and closing go through the mirvek_runtime_ui_ functions.
// runtime_ui_imgui_value_text shares value_text with the rows, so it returns the text that is
// drawn.
constexpr ImU32 kBackdrop = 0x96000000u;
constexpr int kValueBytes = 128;

float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// Actions and texts return before the numeric read, because a failed read becomes "Unavailable".
// Expects a non-null out and a size above zero, which both callers ensure.
void value_text(const MirvekRuntimeUi* ui, const MirvekRuntimeUiItem* item, char* out, size_t size) {
    if (item->kind == MIRVEK_RUNTIME_UI_ACTION) {
        std::snprintf(out, size, "OPEN");
        return;
    }
    if (item->kind == MIRVEK_RUNTIME_UI_TEXT) {
        char text[kValueBytes];
        mirvek_runtime_ui_current_text(ui, item, text, sizeof text);
        std::snprintf(out, size, "%s", text[0] ? text : "(not set)");
        return;
    }
    int value = 0;
    if (!mirvek_runtime_ui_current_value(ui, item, &value)) {
        std::snprintf(out, size, "Unavailable");
        return;
    }
    if (item->kind == MIRVEK_RUNTIME_UI_TOGGLE) {
        std::snprintf(out, size, "%s", value ? "On" : "Off");
        return;
    }
    // A choice without a label list falls through to the plain number; with a list, a value that
    // has no label shows as "Unavailable".
    if (item->kind == MIRVEK_RUNTIME_UI_CHOICE && item->choices && item->choice_count) {
        const char* label = mirvek_runtime_ui_choice_label(item, value);
        std::snprintf(out, size, "%s", label ? label : "Unavailable");
        return;
    }
    // This setting is held in hundredths: a stored 150 is shown as 1.50x.
    if (item->id && !std::strcmp(item->id, "input.gyro_sensitivity"))
        std::snprintf(out, size, "%.2fx", double(value) / 100.0);
    else
        std::snprintf(out, size, "%d", value);
}

void text_at(ImVec2 pos, ImVec4 colour, const char* text) {
    ImGui::SetCursorScreenPos(pos);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// The rows of the current section.
void draw_items(MirvekRuntimeUi* ui, const LauncherTheme& th, bool touch) {
    const float space_s = th.sizes[kThSpaceS], space_m = th.sizes[kThSpaceM], row_h = th.sizes[kThRowH];
    const size_t n = mirvek_runtime_ui_section_item_count(ui, ui->current_section);
    for (size_t i = 0; i < n; i++) {
        const MirvekRuntimeUiItem* item = mirvek_runtime_ui_section_item(ui, ui->current_section, i);
        if (!item) continue;
        // The rows reuse the same widget labels, so the row index on the ID stack is what keeps
        // their ImGui IDs apart.
        ImGui::PushID(int(i));
        char value[kValueBytes];
        value_text(ui, item, value, sizeof value);
        const bool described = item->description && item->description[0];
        const float h = described ? row_h + space_s : row_h;
        const bool range = item->kind == MIRVEK_RUNTIME_UI_RANGE, text = item->kind == MIRVEK_RUNTIME_UI_TEXT;
        const float bw = touch ? std::max(0.9f * h, 76.0f) : 38.0f, gap = touch ? 12.0f : 6.0f;
        // Width kept free for the two steppers so that the value text ends to their left: 2 * 38 +
        // 6 = 82 plus the small space in the ordinary layout.
        const float reserve = range ? 2 * bw + gap + space_s : 0.0f;
        const float control_h = touch ? std::max(0.72f * h, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
        const bool enabled = mirvek_runtime_ui_item_enabled(ui, item) != 0;
        if (!enabled) ImGui::BeginDisabled();

        const ImVec2 row = ImGui::GetCursorScreenPos();
        const float row_w = ImGui::GetContentRegionAvail().x, row_right = row.x + row_w;
        // Read before the click and hover handling, so a row that becomes current in this frame is
        // highlighted from the next one.
        const bool selected = ui->in_section && ui->current_item == i;
        // The steppers and the text editor lie on top of the full-width row; without this flag the
        // row would take the mouse from them.
        const ImGuiSelectableFlags flags = range || text ? ImGuiSelectableFlags_AllowItemOverlap : 0;
        if (ImGui::Selectable("##setting", selected, flags, ImVec2(0, h))) {
            // mirvek_runtime_ui_adjust_current receives no item, so the row must be made current
            // first. A click on a range row only selects it; the steppers change its value.
            ui->current_item = i;
            ui->in_section = 1;
            if (!range) mirvek_runtime_ui_adjust_current(ui, 1, 1, 0);
        }
        // Hover selects as well, so the highlight follows the pointer. ImGui reports disabled rows
        // as not hovered, so they do not take the selection.
        if (ImGui::IsItemHovered()) {
            ui->current_item = i;
            ui->in_section = 1;
        }
        // Start of the next row, saved because the texts and controls drawn over this one move the
        // cursor.
        const ImVec2 below = ImGui::GetCursorScreenPos();

        const ImVec4 label_colour = enabled ? theme_colour(&th, kThText) : theme_colour(&th, kThTextDim, 0.65f);
        text_at(ImVec2(row.x + space_m, row.y + space_s), label_colour, item->label ? item->label : "");
        const bool editing = text && ui->text_active && selected;
        if (!editing) {
            const float value_w = ImGui::CalcTextSize(value).x;
            const ImVec4 value_colour = selected && enabled ? theme_colour(&th, kThAccentText) : theme_colour(&th, kThTextDim);
            text_at(ImVec2(row_right - space_m - reserve - value_w, row.y + space_s), value_colour, value);
        }
        if (described)
            text_at(ImVec2(row.x + space_m, row.y + space_s + ImGui::GetTextLineHeight() + 2),
                    theme_colour(&th, kThTextDim), item->description);

        if (editing && enabled) {
            const float ew = touch ? clampf(0.42f * row_w, 240, 520) : 200.0f;
            ImGui::SetCursorScreenPos(ImVec2(row_right - space_m - ew, row.y + (h - control_h) / 2));
            ImGui::SetNextItemWidth(ew);
            // An input's height is the font size plus twice the vertical padding, so this padding
            // makes it control_h high.
            if (touch)
                ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                                    ImVec2(ImGui::GetStyle().FramePadding.x, (control_h - ImGui::GetFontSize()) / 2));
            // Sampled before the input is submitted. With nothing active, the editor is given the
            // focus; later the active item is normally the editor itself. If something was active
            // but the editor is not after InputText, the focus has gone elsewhere and the edit
            // ends without a commit.
            const bool other_active = ImGui::IsAnyItemActive();
            if (!other_active) ImGui::SetKeyboardFocusHere();
            const bool entered = ImGui::InputText("##text", ui->text_buffer, sizeof ui->text_buffer,
                                                  ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
            const bool editor_active = ImGui::IsItemActive();
            if (touch) ImGui::PopStyleVar();
            if (entered) {
                mirvek_runtime_ui_commit_text(ui, item, ui->text_buffer);
                ui->text_active = 0;
            } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)) || (other_active && !editor_active)) {
                ui->text_active = 0;
            }
        }
        if (range && enabled) {
            const float y = row.y + (h - control_h) / 2, x = row_right - space_s - (2 * bw + gap);
            int step = 0;
            ImGui::SetCursorScreenPos(ImVec2(x, y));
            if (ImGui::Button("-", ImVec2(bw, control_h))) step = -1;
            ImGui::SetCursorScreenPos(ImVec2(x + bw + gap, y));
            if (ImGui::Button("+", ImVec2(bw, control_h))) step = 1;
            if (step) {
                ui->current_item = i;
                ui->in_section = 1;
                mirvek_runtime_ui_adjust_current(ui, step, 1, 0);
            }
        }
        ImGui::SetCursorScreenPos(below);
        if (!enabled) ImGui::EndDisabled();
        ImGui::PopID();
    }
}

// Hovering alone changes current_section, so in the two-column layout the rows beside the list
// follow the pointer. The one-column layout passes enter_on_click, since there the list has to
// give way to the chosen section.
void draw_section_list(MirvekRuntimeUi* ui, float row_h, bool enter_on_click) {
    for (size_t s = 0; s < ui->section_count; s++) {
        ImGui::PushID(int(s));
        if (ImGui::Selectable(ui->sections[s], s == ui->current_section, 0, ImVec2(0, row_h))) {
            ui->current_section = s;
            if (enter_on_click) mirvek_runtime_ui_enter_section(ui, s);
        }
        if (ImGui::IsItemHovered()) ui->current_section = s;
        ImGui::PopID();
    }
}

}  // namespace

// An ordinary 800 x 600 display gives a 752 x 552 window, wide enough for two columns; a 680 wide
// display gives 632, below 640, and so one column.
RuntimeUiImguiMetrics runtime_ui_imgui_metrics(float width, float height, bool touch) {
    RuntimeUiImguiMetrics r{};
    const float m = std::min(width, height);
    if (!touch) {
        r.scale = 1;
        r.window_w = std::min(width - 48, 780.0f);
        r.window_h = std::min(height - 48, 680.0f);
        r.two_column_min = 640;
    } else {
        // The touch row is 8.5% of the shorter side, held within 92 to 124 pixels, and the scale
        // is that over the ordinary 44. A shorter side of 1200 gives 102, a scale of about 2.32
        // and a row_h of 102 again.
        r.scale = clampf(0.085f * m, 92, 124) / 44;
        // Five percent of the shorter side, but at least 40; the two forms meet at 800. The window
        // is centred, so half of it falls on each edge.
        const float margin = 0.025f * m <= 20 ? 40.0f : 0.05f * m;
        r.window_w = width - margin;
        r.window_h = height - margin;
        r.two_column_min = 900;
    }
    r.padding = 24 * r.scale;
    r.spacing = 8 * r.scale;
    r.row_h = 44 * r.scale;
    r.child_rounding = 6 * r.scale;
    r.window_rounding = 14 * r.scale;
    r.two_columns = r.window_w >= r.two_column_min;
    return r;
}

void runtime_ui_imgui_value_text(const MirvekRuntimeUi* ui, const MirvekRuntimeUiItem* item, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = 0;
    if (ui && item) value_text(ui, item, out, size);
}

void mirvek_runtime_ui_render_imgui(MirvekRuntimeUi* ui) {
    if (!ui || !ui->open || !ImGui::GetCurrentContext()) return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    if (display.x <= 0 || display.y <= 0) return;
    const bool touch = (ui->config.flags & MIRVEK_RUNTIME_UI_FLAG_TOUCH) != 0;
    LauncherTheme th;
    launcher_theme_for_platform(ui->config.platform_id, &th);
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), display, kBackdrop);

    const RuntimeUiImguiMetrics mx = runtime_ui_imgui_metrics(display.x, display.y, touch);
    if (touch) {
        // Replaces the theme's sizes using the factor behind the metrics, so rows drawn from
        // kThRowH match mx.row_h. This has to follow the theme lookup, which is handed the same
        // record.
        const float k = mx.scale;
        th.sizes[kThSpaceS] = 8 * k;
        th.sizes[kThSpaceM] = 16 * k;
        th.sizes[kThSpaceL] = 24 * k;
        th.sizes[kThRadiusS] = 6 * k;
        th.sizes[kThRadiusL] = 14 * k;
        th.sizes[kThRowH] = 44 * k;
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    const float bar = touch ? std::max(30.0f, 1.5f * mx.padding) : style.ScrollbarSize;
    const float grab = touch ? std::max(30.0f, 1.5f * mx.padding) : style.GrabMinSize;
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(mx.window_w, mx.window_h), ImGuiCond_Always);
    // Seven style variables are pushed from here on, matched by the literal 7 in PopStyleVar at
    // the end; adding or removing a push means changing that number.
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, mx.child_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, mx.child_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, mx.window_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(mx.padding, mx.padding));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(mx.spacing, mx.spacing));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
    const struct {
        ImGuiCol col;
        int role;
        float alpha;
    } kColours[] = {
        {ImGuiCol_WindowBg, kThBg, 0.98f},           {ImGuiCol_ChildBg, kThPanel, 0.96f},
        {ImGuiCol_Border, kThBorder, 1},             {ImGuiCol_Text, kThText, 1},
        {ImGuiCol_TextDisabled, kThTextDim, 1},      {ImGuiCol_Header, kThControlHover, 1},
        {ImGuiCol_HeaderHovered, kThPanelRaised, 1}, {ImGuiCol_HeaderActive, kThAccentDim, 1},
        {ImGuiCol_Button, kThControl, 1},            {ImGuiCol_ButtonHovered, kThControlHover, 1},
        {ImGuiCol_ButtonActive, kThAccentDim, 1},
    };
    for (const auto& c : kColours) {
        ImVec4 v = theme_colour(&th, c.role);
        // An alpha of 1 leaves the theme colour's own alpha in place; another value replaces it
        // rather than scaling it.
        if (c.alpha != 1) v.w = c.alpha;
        ImGui::PushStyleColor(c.col, v);
    }

    ImGui::Begin("##mirvek-runtime-ui", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    if (touch) {
        // Must come after Begin, since it scales the current window's font. The target is 3.6% of
        // the shorter side within 34 to 48 pixels: at 1000 that is 36, so an 18 pixel font is
        // scaled by 2. The outer clamp keeps the font from shrinking.
        const float m = std::min(display.x, display.y);
        const float current = ImGui::GetFont()->FontSize * ImGui::GetFont()->Scale * ImGui::GetIO().FontGlobalScale;
        ImGui::SetWindowFontScale(current > 0 ? clampf(clampf(0.036f * m, 34, 48) / current, 1, 4) : 1);
    }
    const float window_w = ImGui::GetWindowWidth();

    ImGui::TextColored(theme_colour(&th, kThAccentText), "%s", ui->config.title ? ui->config.title : "Settings");
    if (ui->config.subtitle && ui->config.subtitle[0]) {
        // Right-aligns the subtitle. When it is too wide the offset becomes 0, which SameLine
        // takes as directly after the title.
        ImGui::SameLine(std::max(0.0f, window_w - mx.padding - ImGui::CalcTextSize(ui->config.subtitle).x));
        ImGui::TextDisabled("%s", ui->config.subtitle);
    }
    ImGui::Separator();

    const float button_h = std::max(0.82f * th.sizes[kThRowH], ImGui::GetFrameHeight());
    const float reserve = touch ? 2 * mx.spacing + button_h : ImGui::GetTextLineHeightWithSpacing() + mx.padding + 2;
    const float body_h = ImGui::GetContentRegionAvail().y - reserve;
    // Guards the title lookups: with no sections, for example, no index is valid and the name is
    // left out.
    const bool in_range = ui->current_section < ui->section_count;
    if (window_w >= mx.two_column_min) {
        const float section_w = touch ? clampf(0.2f * window_w, 280, 520) : 190.0f;
        ImGui::BeginChild("##sections", ImVec2(section_w, body_h), true);
        draw_section_list(ui, th.sizes[kThRowH], false);
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("##items", ImVec2(0, body_h), true);
        if (in_range) ImGui::TextColored(theme_colour(&th, kThAccentText), "%s", ui->sections[ui->current_section]);
        ImGui::Separator();
        draw_items(ui, th, touch);
        ImGui::EndChild();
    } else {
        ImGui::BeginChild("##content", ImVec2(0, body_h), true);
        if (ui->in_section) {
            // The branch is already chosen, so the section's rows are still drawn in the frame
            // where Back is pressed.
            if (ImGui::SmallButton("< Back")) mirvek_runtime_ui_leave_section(ui);
            ImGui::SameLine();
            ImGui::TextUnformatted(in_range ? ui->sections[ui->current_section] : "");
            ImGui::Separator();
            draw_items(ui, th, touch);
        } else {
            draw_section_list(ui, th.sizes[kThRowH], true);
        }
        ImGui::EndChild();
    }

    ImGui::Separator();
    if (touch)
        ImGui::TextDisabled("Tap a section or setting");
    else
        ImGui::TextDisabled("%s  Select    %s  Back    D-pad / Arrows  Navigate",
                            ui->config.accept_label ? ui->config.accept_label : "Select",
                            ui->config.back_label ? ui->config.back_label : "Back");
    // Counted in drawn frames, not in time, so the toast's duration depends on the frame rate.
    if (ui->toast_frames > 0) {
        ImGui::SameLine();
        ImGui::TextColored(theme_colour(&th, kThAccentText), "%s", ui->toast);
        ui->toast_frames--;
    }
    float resume_w = 2 * mx.padding + ImGui::CalcTextSize("Resume").x;
    if (touch) resume_w = std::max(resume_w, 320.0f);
    ImGui::SameLine(std::max(0.0f, window_w - mx.padding - resume_w));
    // Closing does not return early: End and the pops below must still run to balance ImGui's
    // stacks.
    if (ImGui::Button("Resume", ImVec2(resume_w, touch ? button_h : 0))) mirvek_runtime_ui_close(ui);
    ImGui::End();
    ImGui::PopStyleColor(int(sizeof kColours / sizeof kColours[0]));
    ImGui::PopStyleVar(7);
}
