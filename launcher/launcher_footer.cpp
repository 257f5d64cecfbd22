// The launcher's footer and PLAY (see launcher_footer.h).
#include "launcher/launcher_footer.h"

#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "launcher/launcher_controller_cards.h"
#include "launcher/launcher_controls.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_netplay_page.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"

namespace {

// Corners x0, y0, x1, y1 of PLAY in screen space. draw_footer zeroes them each frame before
// play_button fills them, so a view without PLAY reports zeros.
float s_play_rect[4];

// The views this file tests or switches to by number; they must match the values the model keeps
// in its view field.
enum : int {
    kViewDashboard = 0,
    kViewSettings = 1,
    kViewMods = 4,
};

// The row starts 1.5 + 22.25 = 23.75 units below the footer's top.
constexpr float kDividerHeight = 1.5f;
constexpr float kRowGap = 22.25f;
constexpr float kRestoreWidth = 150, kRestoreHeight = 34;
constexpr float kButtonGap = 12;
// The mask from launcher_input_gamepad_button_mask has one bit per SDL button number, so button 6
// is tested as 64.
constexpr uint32_t kStartBit = 1u << 6;  // SDL's game controller Start button


// Falls back to "ROM" when the profile, its noun or the noun's text is absent. The result is the
// profile's own string or a literal, so callers do not free it.
const char* media_noun(const LauncherModel* m) {
    return m->profile && m->profile->media_noun && m->profile->media_noun[0] ? m->profile->media_noun : "ROM";
}

// A disc with a warning still plays; any other verdict blocks.
bool disc_playable(const LauncherModel* m) {
    return m->disc.verdict == kDiscVerified || m->disc.verdict == kDiscUsableWithWarning;
}

// PLAY, drawn by hand over an invisible button; true when clicked.
bool play_button(const LauncherTheme* th) {
    const ImVec2 size(kPlayWidth, kFooterRowHeight);
    // The invisible button supplies click, hover and focus; the visible button below is only
    // painted over its rectangle.
    const bool clicked = ImGui::InvisibleButton("##play", size);
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    s_play_rect[0] = a.x, s_play_rect[1] = a.y, s_play_rect[2] = b.x, s_play_rect[3] = b.y;
    // PLAY may sit inside BeginDisabled, where a plain hover test would be false.
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    const float r = th->sizes[kThRadiusS];
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float g = hovered ? 0.16f : 0.1f;
    // The glow is six stacked rectangles, largest first: n = 6 reaches 12 units out at a sixth of
    // g, n = 1 reaches 2 units out at full g, so it strengthens towards the edge.
    for (int n = 6; n >= 1; n--) {
        const float grow = 2.0f * float(n);
        dl->AddRectFilled(ImVec2(a.x - grow, a.y - grow), ImVec2(b.x + grow, b.y + grow),
                          theme_colour_u32(th, kThAccent, float(7 - n) * g / 6.0f), r + grow);
    }
    dl->AddRectFilled(a, b, theme_colour_u32(th, kThAccentDim), r);
    dl->PushClipRect(a, b, true);
    // Corner colours go top left, top right, bottom right, bottom left, so the accent fades
    // downwards into its dim shade.
    dl->AddRectFilledMultiColor(a, b, theme_colour_u32(th, kThAccent), theme_colour_u32(th, kThAccent), theme_colour_u32(th, kThAccentDim),
                                theme_colour_u32(th, kThAccentDim));
    dl->PopClipRect();
    dl->AddRect(a, b, theme_colour_u32(th, kThAccent, hovered ? 0.9f : 0.5f), r, 0, 1.0f);
    if (ImGui::IsItemFocused())
        dl->AddRect(ImVec2(a.x - 2, a.y - 2), ImVec2(b.x + 2, b.y + 2), theme_colour_u32(th, kThFocus), r + 2, 0,
                    th->sizes[kThFocusWidth]);
    const ImVec2 text = ImGui::CalcTextSize("PLAY");
    // The triangle takes 11 units and the gap 10, hence 21. With text 35 wide the unit is 56, and
    // on the 210-wide button it starts 77 from the left edge.
    const float unit = text.x + 21.0f, left = (a.x + b.x - unit) * 0.5f, centre = (a.y + b.y) * 0.5f;
    dl->AddTriangleFilled(ImVec2(left, centre - 6.05f), ImVec2(left + 11, centre), ImVec2(left, centre + 6.05f),
                          theme_colour_u32(th, kThOnAccent));
    dl->AddText(ImVec2(left + 21.0f, centre - text.y * 0.5f), theme_colour_u32(th, kThOnAccent), "PLAY");
    return clicked;
}

// Start on any connected gamepad, bound to a player or not (a press, not a hold), the right face
// button (the navigation's cancel) or Backspace.
bool focus_key_pressed() {
    // Here a bit stands for a pad's place in the list, not for a button.
    static uint32_t s_start_down;
    uint32_t start_down = 0;
    for (int i = 0; i < launcher_controller_pad_count(); i++) {
        const LauncherGamepadInfo* pad = launcher_controller_pad_at(i);
        if (pad && (launcher_input_gamepad_button_mask(pad->id) & kStartBit)) start_down |= 1u << i;
    }
    // Keeps only pads whose Start was up at the last call: 0b01 before and 0b11 now gives 0b10, a
    // fresh press on the second pad.
    const bool start = (start_down & ~s_start_down) != 0;
    s_start_down = start_down;
    const ImGuiIO& io = ImGui::GetIO();
    // A down duration of exactly zero marks the first frame of the press, so holding the button
    // does not repeat.
    const bool cancel = io.NavInputs[ImGuiNavInput_Cancel] > 0.0f && io.NavInputsDownDuration[ImGuiNavInput_Cancel] == 0.0f;
    return start || cancel || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace));
}

// Views other than Netplay, Dashboard and Settings leave the left side empty, as does Settings
// when there is nothing to restore.
void left_control(LauncherModel* m, const LauncherTheme* th, float x, float w, float row) {
    if (m->view == kLauncherViewNetplay) {
        draw_netplay_footer_actions(m, th, x, w, row);
    } else if (m->view == kViewDashboard) {
        ImGui::SetCursorScreenPos(ImVec2(x, row + (float(kFooterRowHeight) - ImGui::GetFrameHeight()) * 0.5f));
        // The checkbox flips only this copy; the change to the setting is left to the model's
        // request.
        bool skip = m->settings.skip_launcher != 0;
        if (ImGui::Checkbox("Skip launcher on boot", &skip)) launcher_model_request_skip_toggle(m);
    } else if (m->view == kViewSettings && launcher_model_can_restore_defaults(m)) {
        // Centres the button in the row: (46 - 34) / 2 = 6.
        ImGui::SetCursorScreenPos(ImVec2(x, row + 6));
        if (ImGui::Button("Restore Defaults", ImVec2(kRestoreWidth, kRestoreHeight)))
            launcher_model_request_restore_defaults(m);
    }
}

}  // namespace

void mod_note_error(LauncherModel* m) {
    if (!m) return;
    const MirvekLauncherCModProvider* p = m->info.mod_provider;
    // A missing provider, a missing callback and a null or empty text all end in the generic
    // sentence below.
    const char* text = p && p->error ? p->error(p->user) : nullptr;
    std::snprintf(m->mod_status, sizeof m->mod_status, "%s", text && text[0] ? text : "The mod operation failed.");
}

void mod_note_outcome(LauncherModel* m, bool ok) {
    if (!m) return;
    if (!ok) return mod_note_error(m);
    m->mod_status[0] = 0;
    m->mod_play_refused = 0;
}

// The tests run from the most basic need to the last, and the text is cut to size. Returning out
// lets the caller pass the call straight to a format.
const char* launcher_play_blocked_reason(const LauncherModel* m, char* out, size_t size) {
    const char* noun = media_noun(m);
    if (m->info.needs_bios && !m->bios_ok) {
        std::snprintf(out, size, "Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
    } else if (!m->rom_chosen || std::strcmp(m->rom_size_text, "--") == 0) {
        std::snprintf(out, size, "Select a valid %s first", noun);
    } else if (lm_disc_media(m) && !disc_playable(m)) {
        std::snprintf(out, size, "Select a verified %s first", noun);
    } else if (m->job_running) {
        std::snprintf(out, size, "Wait for the current setup job to finish");
    } else {
        std::snprintf(out, size, "Select a valid %s first", noun);
    }
    return out;
}

// The BIOS check comes first, so neither the ROM patch nor the mod commit is touched while the
// BIOS prompt is due.
void launcher_footer_play(LauncherModel* m) {
    if (launcher_model_bios_blocks_play(m)) {
        launcher_model_bios_play_prompt(m);
    } else if (launcher_model_prepare_rom_patch(m)) {
        const MirvekLauncherCModProvider* p = m->info.mod_provider;
        // A commit result of 0 is a refusal. Without a provider or a commit callback there is
        // nothing to ask and PLAY goes on.
        if (p && p->commit && p->commit(p->user, launcher_model_effective_rom_path(m)) == 0) {
            mod_note_error(m);  // the launcher stays open with the provider's error
            m->mod_play_refused = 1;
            return;
        }
        // The run loop tests this code at the top of its next pass, so the current frame is still
        // drawn to its end.
        m->exit_code = kLauncherPlay;
    } else if (m->info.offers_rom_patch && m->settings.rom_patch_enabled) {
        launcher_model_set_view(m, kViewMods);
    }
}

void launcher_footer_play_rect(float out[4]) {
    for (int i = 0; i < 4; i++) out[i] = s_play_rect[i];
}

void draw_footer(LauncherModel* m, const LauncherTheme* th) {
    // Cleared before the null check, so an early return also reports PLAY as not drawn.
    for (float& v : s_play_rect) v = 0;
    if (!m || !th) return;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float x = start.x, w = ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 left = theme_colour_u32(th, kThBorder, 0.2f), right = theme_colour_u32(th, kThAccentText, 0.7f);
    dl->AddRectFilledMultiColor(start, ImVec2(x + w, start.y + kDividerHeight), left, right, right, left);
    const float row = start.y + kDividerHeight + kRowGap;

    left_control(m, th, x, w, row);
    if (m->view != kLauncherViewNetplay) {
        const bool shows_netplay = m->netplay_available && m->view >= kViewDashboard && m->view <= kLauncherViewController;
        // The focus request applies to the next widget submitted: NETPLAY when it is shown, PLAY
        // otherwise.
        if (focus_key_pressed()) ImGui::SetKeyboardFocusHere();
        if (shows_netplay) {
            ImGui::SetCursorScreenPos(ImVec2(x + w - float(kPlayWidth) - kButtonGap - float(kNetplayButtonWidth), row));
            if (ImGui::Button("NETPLAY", ImVec2(kNetplayButtonWidth, kFooterRowHeight))) {
                m->np_list_requested = 0;
                // The bytes are the UTF-8 ellipsis U+2026, which lies in the base font's range
                // 0x2010 to 0x2027.
                std::snprintf(m->np_status, sizeof m->np_status, "Connecting to lobby server\xE2\x80\xA6");
                launcher_model_set_view(m, kLauncherViewNetplay);
            }
        }
        ImGui::SetCursorScreenPos(ImVec2(x + w - float(kPlayWidth), row));
        // A missing BIOS keeps PLAY enabled, because the click is what opens the BIOS prompt.
        const bool enabled = launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m);
        ImGui::BeginDisabled(!enabled);
        const bool clicked = play_button(th);
        ImGui::EndDisabled();
        // Acts on the last item submitted, so it must follow PLAY directly.
        ImGui::SetItemDefaultFocus();
        if (enabled && clicked) launcher_footer_play(m);
        if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            char reason[128];
            ImGui::SetTooltip("%s", launcher_play_blocked_reason(m, reason, sizeof reason));
            // A disabled button reports no click, so the raw mouse button is read while the
            // pointer is over it.
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && m->info.codegen_host) m->wizard_open = 1;
        }
    }
    // Ends the footer at the same height whatever was drawn; the empty item makes ImGui count that
    // position in the content.
    ImGui::SetCursorScreenPos(ImVec2(x, row + float(kFooterRowHeight)));
    ImGui::Dummy(ImVec2(0, 0));
}
