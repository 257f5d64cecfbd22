// The Assist Tools view, drawn from the edited settings and the game's offers. The enabled switch
// and the speed are stored straight into the edited settings; captures go through the model.
#include "launcher/launcher_assist_tools.h"

#include <algorithm>
#include <cstdio>

#include <imgui.h>

#include "audio_input/sdl_compat.h"
#include "launcher/launcher_controls.h"
#include "launcher/launcher_input_panels.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings_view.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"

// Stands in when the game gives no disclosure. It has static storage, so assist_disclosure can
// return a pointer to it that nobody has to free.
static const char kDefaultDisclosure[] =
    "This optional host mode enables game-specific convenience features. The game window should disclose when it "
    "is active.";

// Either output may be null. A null model gives 2 and 2, an empty range that hides the slider. A
// game minimum of 0 with maximum 8 gives 2..8; a minimum of 4 with maximum 3 gives 4..4.
void assist_speed_range(const LauncherModel* m, int* min, int* max) {
    const int lo = m && m->info.fast_forward_min > 0 ? m->info.fast_forward_min : kAssistSpeedFloor;
    const int hi = m ? std::max(int(m->info.fast_forward_max), lo) : lo;
    if (min) *min = lo;
    if (max) *max = hi;
}

// The range is tested before the cast, so a stored code outside SDL's table never reaches the
// lookup. SDL returns an empty string for scan codes it has no name for, hence the second test.
// The text is cut to size; a null or zero-sized buffer is left untouched.
void assist_key_label(int32_t code, char* out, size_t size) {
    if (!out || size == 0) return;
    const char* name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
    std::snprintf(out, size, "%s", name && name[0] ? name : "(unbound)");
}

const char* assist_disclosure(const LauncherModel* m) {
    const char* text = m ? m->info.assist_description : nullptr;
    return text && text[0] ? text : kDefaultDisclosure;
}

// Needs a non-null model and label array; draw_assist_tools checks both before calling.
static void draw_shortcut_table(LauncherModel* m, const LauncherTheme& th) {
    const bool assist = m->info.offers_assist_tools != 0;
    // The shortcut settings arrays hold 8 entries, so a game that declares 12 still gets 8 rows
    // and the loop stays inside them.
    const int count = std::min(int(m->info.shortcut_count), int(MIRVEK_SHORTCUTS_MAX));
    ImGui::TextColored(theme_colour(&th, kThAccentText), "%s", assist ? "ASSIST CONTROLS" : "HOST SHORTCUTS");
    ImGui::TextColored(theme_colour(&th, kThTextDim), "%s",
                       assist ? "Global controls; they only operate while Assist Tools is enabled."
                              : "Press a controller button or chord.");
    const bool listening = m->capturing && m->assist_capturing;
    if (ImGui::BeginTable("assist_binds", 3, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, 150);
        ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthFixed, 180);
        ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthFixed, 180);
        ImGui::TableHeadersRow();
        for (int i = 0; i < count; i++) {
            // Rows repeat the same button labels, for example two unbound keys, so the row index
            // goes into the ImGui ID to keep their clicks apart.
            ImGui::PushID(i);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            const char* label = m->info.shortcut_labels[i];
            ImGui::TextUnformatted(label ? label : "");
            const bool this_one = listening && m->capture_button == i;
            char text[96];
            ImGui::TableNextColumn();
            // The part after ## is hidden but counts towards the ID. It separates the two buttons
            // of a row when both show the same text.
            if (this_one && !m->capture_from_pad) {
                std::snprintf(text, sizeof text, "[ press a key... ]##key");
            } else {
                char name[64];
                assist_key_label(m->settings.shortcut_keys[i], name, sizeof name);
                std::snprintf(text, sizeof text, "%s##key", name);
            }
            // The last argument picks the device, 0 for the keyboard and 1 for the controller. The
            // listening state was read before the loop, so the prompt appears on the next frame.
            if (ImGui::Button(text, ImVec2(170, 0))) launcher_model_begin_assist_capture(m, i, 0);
            ImGui::TableNextColumn();
            if (this_one && m->capture_from_pad) {
                std::snprintf(text, sizeof text, "[ press a button... ]##pad");
            } else {
                char code[kPadLabelBytes];
                settings_pad_label(m->settings.shortcut_pads[i], code);
                std::snprintf(text, sizeof text, "%s##pad", code);
            }
            if (ImGui::Button(text, ImVec2(170, 0))) launcher_model_begin_assist_capture(m, i, 1);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (ImGui::Button(assist ? "Reset Assist Controls" : "Reset Host Shortcuts")) launcher_model_reset_assist_bindings(m);
    if (listening) ImGui::TextColored(theme_colour(&th, kThWarn), "Listening... (Esc cancels)");
}

void draw_assist_tools(LauncherModel* m, const LauncherTheme& th) {
    if (!m) return;
    begin_growing_child("assist_tools_page", 0, true, 0);
    eyebrow_tracked("ASSIST TOOLS / CHEATS");
    // ImGui needs a bool, so the field is copied and written back only on a click; until then
    // another nonzero value stays as it is.
    bool enabled = m->settings.assist_enabled != 0;
    if (ImGui::Checkbox("Enable Assist Tools / Cheats", &enabled)) m->settings.assist_enabled = enabled ? 1 : 0;
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(&th, kThTextDim));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(assist_disclosure(m));
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();

    int lo = 0, hi = 0;
    assist_speed_range(m, &lo, &hi);
    if (hi > lo) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::TextColored(theme_colour(&th, kThAccentText), "FAST-FORWARD SPEED");
        ImGui::TextColored(theme_colour(&th, kThTextDim), "Target emulation speed while Fast-forward is held or latched.");
        int speed = m->settings.fast_forward_speed;
        ImGui::SetNextItemWidth(360);
        // ImGui lets a value typed into a slider pass its limits, so the result is clamped: 50
        // typed into 2..8 stores 8. A stored speed outside the range is not corrected until the
        // slider is changed.
        if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, lo, hi, "%dx"))
            m->settings.fast_forward_speed = std::clamp(speed, lo, hi);
    }
    if (m->info.offers_shortcuts) {
        ImGui::Dummy(ImVec2(0, 8));
        if (m->info.shortcut_count >= 1 && m->info.shortcut_labels) draw_shortcut_table(m, th);
    }
    // Closes the child opened at the top; a return added in between would leave ImGui's window
    // stack unbalanced.
    end_growing_child();
}
