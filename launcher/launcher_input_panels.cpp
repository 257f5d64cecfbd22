// The input and hotkey panels' rows and the gamepad binding texts.
#include "launcher/launcher_input_panels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "audio_input/sdl_compat.h"
#include "launcher/launcher_controls.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings_view.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"

namespace {

// Bits 11 to 13, directly above the default ones.
constexpr uint32_t kSolarHotkeys = 0x7u << 11;  // level up, level down, resume live
constexpr uint32_t kDefaultHotkeys = 0x7ffu;     // without a profile: hotkeys 0..10
// A chord's bits come from a positive int, so bit 30 is the highest that can be set.
constexpr int kChordButtons = 31;

}  // namespace

// Draws each checkbox only when the model offers its setting. State is read back from the model
// every frame, so nothing is kept here.
void draw_input_controls(LauncherModel* m, const LauncherTheme& th) {
    if (!m) return;
    eyebrow_tracked("INPUT");
    const bool tap = launcher_model_multitap_available(m) != 0;
    if (tap) {
        bool on = launcher_model_multitap_enabled(m) != 0;
        // Checkbox writes to the local copy. The model call flips the setting instead of taking a
        // value, so it runs only when the copy differs from the model.
        if (ImGui::Checkbox("Multitap", &on) && on != (launcher_model_multitap_enabled(m) != 0))
            launcher_model_toggle_multitap(m);
        settings_item_tooltip("Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native "
                              "controller ports. Netplay lobbies with 3 or more players always use multitap.",
                              true, 320);
    }
    if (launcher_model_multitap_analog_available(m)) {
        // The gap is needed only when the multitap row was drawn above.
        if (tap) ImGui::Dummy(ImVec2(0, th.sizes[kThSpaceS]));
        bool on = launcher_model_multitap_analog_enabled(m) != 0;
        if (ImGui::Checkbox("Multitap analog (hack)", &on) && on != (launcher_model_multitap_analog_enabled(m) != 0))
            launcher_model_toggle_multitap_analog(m);
        settings_item_tooltip("Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles "
                              "expect digital taps). Saved to game.toml / settings. Netplay hosts can enforce this "
                              "for the lobby.",
                              true, 320);
    }
}

uint32_t hotkey_panel_mask(const LauncherModel* m) {
    if (!m || !m->profile) return kDefaultHotkeys;
    uint32_t mask = m->profile->hotkey_mask;
    // The solar hotkeys are added on top of the profile's own: 0x003 becomes 0x3803 before the cut
    // below.
    if (m->info.offers_solar) mask |= kSolarHotkeys;
    // Drops bits without a hotkey, so what the panel draws stays within the name and text tables.
    return mask & ((1u << kLauncherHotkeyCount) - 1);
}

// Whole columns that fit: room for two and a half gives 2. The lower bound of 1 matters for a very
// narrow panel, as an ImGui table needs at least one column.
int hotkey_panel_columns(float width) {
    const int n = int(std::floor(width / float(kHotkeyColumnWidth)));
    return std::clamp(n, 1, int(kHotkeyMaxColumns));
}

void draw_hotkey_controls(LauncherModel* m, const LauncherTheme& th) {
    if (!m) return;
    eyebrow_tracked("HOTKEYS");
    const uint32_t mask = hotkey_panel_mask(m);
    const int columns = hotkey_panel_columns(ImGui::GetContentRegionAvail().x);
    // A first pass measures only the shown names, so every row can use the same label width and
    // the buttons line up.
    float widest = 0;
    for (int i = 0; i < kLauncherHotkeyCount; i++)
        if (mask >> i & 1) widest = std::max(widest, ImGui::CalcTextSize(launcher_hotkey_name(i)).x);
    const float column = widest + 16;
    // EndTable may be called only when BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable("hk", columns)) return;
    const float* accent = th.colors[kThAccent];
    for (int i = 0; i < kLauncherHotkeyCount; i++) {
        if (!(mask >> i & 1)) continue;
        ImGui::TableNextColumn();
        // Several buttons can read "(unbound)"; the index keeps their ImGui ids apart.
        ImGui::PushID(i);
        row_label(launcher_hotkey_name(i), &th, column);
        // Held in a constant because a click below may start a capture, and the colour pop must
        // still match the push made before it.
        const bool capturing = m->hk_capturing && m->hk_capture_index == i;
        const char* text = capturing ? "[ press... ]" : m->hotkey_texts[i][0] ? m->hotkey_texts[i] : "(unbound)";
        if (capturing) ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(accent[0], accent[1], accent[2], accent[3]));
        if (ImGui::Button(text, ImVec2(130, 0))) launcher_model_begin_hk_capture(m, i);
        if (capturing) ImGui::PopStyleColor();
        ImGui::PopID();
    }
    ImGui::EndTable();
}

// Out-of-range indexes and buttons SDL has no name for give "button". Names missing from the
// rename table pass through as SDL spells them.
const char* settings_pad_button_label(int button) {
    const char* name = button >= 0 && button < SDL_CONTROLLER_BUTTON_MAX
                           ? SDL_GameControllerGetStringForButton(SDL_GameControllerButton(button))
                           : nullptr;
    if (!name || !name[0]) return "button";
    static const struct {
        const char* from;
        const char* to;
    } kRenames[] = {{"back", "select"}, {"leftstick", "l3"}, {"rightstick", "r3"}, {"leftshoulder", "l1"},
                    {"rightshoulder", "r1"}};
    for (const auto& r : kRenames)
        if (!std::strcmp(name, r.from)) return r.to;
    return name;
}

// Turns a binding code into text; out must have room for kPadLabelBytes. Codes 1 to 99 are a
// button plus one, 100 to 999 an axis and direction, and from 1000 on a bit set of buttons held
// together. Zero and negative codes keep the "(unbound)" written first.
void settings_pad_label(int code, char* out) {
    if (!out) return;
    std::snprintf(out, kPadLabelBytes, "(unbound)");
    if (code <= 0) return;
    if (code < 100) {
        std::snprintf(out, kPadLabelBytes, "%s", settings_pad_button_label(code - 1));
    } else if (code < 1000) {
        // Each axis has two codes, the even one for minus and the odd one for plus: 102 and 103
        // are both axis 1, shown as "lefty-" and "lefty+".
        const int axis = (code - 100) / 2;
        // Codes in this range reach axis 449, so the index is checked before SDL is asked.
        const char* name = axis < SDL_CONTROLLER_AXIS_MAX
                               ? SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(axis))
                               : nullptr;
        std::snprintf(out, kPadLabelBytes, "%s%c", name && name[0] ? name : "axis", code % 2 ? '+' : '-');
    } else {
        // 1513 leaves 513, bits 0 and 9, which reads "a + l1".
        const unsigned bits = unsigned(code - 1000);
        size_t used = 0;
        out[0] = 0;
        for (int b = 0; b < kChordButtons; b++) {
            if (!(bits >> b & 1)) continue;
            const int n = std::snprintf(out + used, kPadLabelBytes - used, "%s%s", used ? " + " : "",
                                        settings_pad_button_label(b));
            // snprintf returns the length it wanted, so a result that doesn't fit shows here. The
            // cut text stays, and used is kept non-zero so the check after the loop doesn't
            // replace it.
            if (n < 0 || size_t(n) >= kPadLabelBytes - used) {
                used = kPadLabelBytes - 1;
                break;
            }
            used += size_t(n);
        }
        // Code 1000 has no bits set and so names no button.
        if (!used) std::snprintf(out, kPadLabelBytes, "(unbound)");
    }
}
