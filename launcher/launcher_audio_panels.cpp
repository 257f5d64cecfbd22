// The audio, system and identity panels' rows.
#include "launcher/launcher_audio_panels.h"

#include <algorithm>
#include <cstring>

#include <imgui.h>

#include "launcher/launcher_file_picker.h"
#include "launcher/launcher_job.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_native_picker.h"
#include "launcher/launcher_settings_editors.h"
#include "launcher/launcher_settings_view.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"

namespace {

// draw_system_controls passes the number of patterns as a literal 2, so a pattern added here needs
// that count raised too.
const char* const kBiosPatterns[] = {"*.bin", "*.rom"};

// False when the model has no profile or the profile has no id. The model itself must not be null;
// draw_system_controls checks it first.
bool profile_is(const LauncherModel* m, const char* id) {
    return m->profile && m->profile->id && !std::strcmp(m->profile->id, id);
}

// The music add-on: its switch, the help marker, the folder and a folder picker.
void draw_msu1_row(LauncherModel* m, const LauncherTheme& th) {
    // The checkbox works on a throwaway copy. A click asks the model to toggle, and the next frame
    // reads the setting again.
    bool on = m->settings.msu1_enabled != 0;
    if (ImGui::Checkbox("Enable MSU-1 music", &on)) launcher_model_toggle_msu1(m);
    const char* help = m->info.msu1_help;
    if (help && help[0]) {
        ImGui::SameLine(0, 6);
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(theme_colour(&th, kThAccent), "(?)");
        if (ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            ImGui::PushTextWrapPos(360);
            ImGui::TextUnformatted(help);
            ImGui::PopTextWrapPos();
            ImGui::EndTooltip();
        }
    }
    ImGui::SameLine(0, 14);
    const float space_s = th.sizes[kThSpaceS];
    char elided[kElideScratch];
    // The path gets what the 78-wide button and the gap leave, but at least 50: with 400 available
    // and a gap of 8 it gets 314.
    elide_left(m->settings.msu1_dir[0] ? m->settings.msu1_dir : "(not set)",
               std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - space_s), elided, sizeof elided);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme_colour(&th, kThTextDim), "%s", elided);
    ImGui::SameLine();
    // Pushes the button to the right edge, but never left of the current position, so in a narrow
    // window it does not cover the path.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 78));
    if (ImGui::Button("Browse##msu1", ImVec2(78, 30))) {
        // The buffer is as large as the folder setting and starts uninitialised, so it is read
        // only after the picker reports success.
        char picked[512];
        if (launcher_pick_folder("Select MSU-1 music folder", picked, sizeof picked))
            launcher_model_set_msu1_dir(m, picked);
    }
}

}  // namespace

void draw_audio_controls(LauncherModel* m, const LauncherTheme& th) {
    if (!m) return;
    const MirvekLauncherCGameInfo& i = m->info;
    eyebrow_tracked("AUDIO");
    // The control column starts 18 past the wider label. The SPU label counts only when its row is
    // offered: with labels 90 and 130 wide the column is 148, without the SPU row 108.
    float widest = ImGui::CalcTextSize("Sample rate").x;
    if (i.offers_spu_hq) widest = std::max(widest, ImGui::CalcTextSize("High-quality SPU").x);
    const float column = 18 + widest;

    row_label("Sample rate", &th, column);
    if (ImGui::Button(launcher_model_freq_label(m), ImVec2(120, 30))) launcher_model_cycle_freq(m);

    row_label("Volume", &th, column);
    // Starts at 0, so the model is called only in a frame where the stepper reports a change.
    int delta = 0;
    stepper("vol", m->settings.volume, "%", &delta);
    if (delta) launcher_model_volume_delta(m, delta);

    if (i.audio_device_count > 0 && i.audio_devices) {
        row_label("Output device", &th, column);
        ImGui::SetNextItemWidth(-1);
        if (ImGui::BeginCombo("##audiodev", launcher_model_audio_device_label(m))) {
            // An empty device name in the settings means the default, so this entry is marked
            // then, and choosing it passes null instead of a name.
            if (ImGui::Selectable("(system default)", !m->settings.audio_device[0]))
                launcher_model_set_audio_device(m, nullptr);
            for (int n = 0; n < i.audio_device_count; n++) {
                const char* name = i.audio_devices[n];
                // Null and empty names are skipped; an empty one would match the default setting
                // and appear selected beside the default entry.
                if (!name || !name[0]) continue;
                // Two devices may share a name, so the index keeps their entries distinct. The
                // selection is compared by name, so both would be marked.
                ImGui::PushID(n);
                if (ImGui::Selectable(name, !std::strcmp(name, m->settings.audio_device)))
                    launcher_model_set_audio_device(m, name);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }

    if (i.offers_spu_hq) {
        row_label("High-quality SPU", &th, column);
        bool on = m->settings.spu_hq != 0;
        if (ImGui::Checkbox("##spuhq", &on)) launcher_model_toggle_spu_hq(m);
    }

    if (i.offers_msu1) draw_msu1_row(m, th);

    if (i.language_count > 0) {
        ImGui::Dummy(ImVec2(0, 6));
        eyebrow_tracked("LOCALIZATION");
        row_label("Language", &th);
        if (ImGui::Button(launcher_model_language_label(m), ImVec2(140, 30))) launcher_model_cycle_language(m);
    }
}

// Enabled only while a BIOS path is stored, since an empty path already means OpenBIOS. A null
// model gives the disabled state, and the tooltip gives the reason either way.
SystemButtonState system_use_openbios_state(const LauncherModel* m) {
    if (m && m->settings.bios_path[0]) return {true, "Switch to bundled OpenBIOS (no rebuild)."};
    return {false, "OpenBIOS is already selected."};
}

// The first failing check supplies the tooltip, so a running job is reported even when no disc is
// chosen. A chosen path whose size text is still "--" counts as no disc.
SystemButtonState system_pgo_state(const LauncherModel* m) {
    if (!m) return {false, "Select a disc image first."};
    if (m->job_running) return {false, "A build job is already running."};
    if (!m->rom_chosen || !m->rom_path[0] || !std::strcmp(m->rom_size_text, "--"))
        return {false, "Select a disc image first."};
    return {true, "Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. Uses existing generated C "
                  "(no setup wizard)."};
}

void draw_system_controls(LauncherModel* m, const LauncherTheme& th) {
    if (!m) return;
    const bool gba = profile_is(m, "gba"), psx = profile_is(m, "psx");
    const float space_m = th.sizes[kThSpaceM], space_s = th.sizes[kThSpaceS];
    // Stays pushed for the whole panel and is popped on the last line, so an early return in
    // between would leak the padding into later panels.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
    eyebrow_tracked("SYSTEM");
    row_label("BIOS", &th);
    const bool has_path = m->settings.bios_path[0] != 0;
    // A stored path wins. Without one, the GBA profile says that a BIOS is required, while other
    // profiles show OpenBIOS; both placeholders are drawn dim.
    const char* shown = has_path ? m->settings.bios_path : gba ? "Retail GBA BIOS required" : "OpenBIOS";
    char elided[kElideScratch];
    elide_left(shown, std::max(50.0f, ImGui::GetContentRegionAvail().x - 96 - space_s), elided, sizeof elided);
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(&th, has_path ? kThText : kThTextDim));
    ImGui::TextUnformatted(elided);
    ImGui::PopStyleColor();
    ImGui::SameLine();
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 96));
    if (ImGui::Button("Browse", ImVec2(96, 34)))
        request_file_picker(m, kBuiltinPickBios, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file",
                            kBiosPatterns, 2, "BIOS image (.bin .rom)", false);
    // A pick that was refused, or a BIOS that cannot run, says why here, where it was picked.
    if (m->bios_status[0] && (m->bios_pick_refused || !m->bios_ok || m->bios_crc_warning)) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(&th, kThWarn));
        // The status goes through "%s" because a percent sign in it would otherwise be read as a
        // format.
        ImGui::TextWrapped("%s", m->bios_status);
        ImGui::PopStyleColor();
    }

    // On the PlayStation profile the row is always present and its button is disabled when there
    // is nothing to switch. Other profiles get a button only when there is a path to clear.
    if (psx || has_path) {
        const float indent = ImGui::CalcTextSize("BIOS").x + space_m;
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
        if (psx) {
            const SystemButtonState use = system_use_openbios_state(m);
            ImGui::BeginDisabled(!use.enabled);
            // An empty path selects OpenBIOS. It goes to the model as a request; the setting is
            // not written here.
            if (ImGui::Button("Use OpenBIOS", ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
            ImGui::EndDisabled();
            // Comes right after the button because it describes the last item drawn; a widget
            // placed in between would take over the tooltip.
            settings_item_tooltip(use.tooltip, false);
            // The hook is optional, so without it neither the explanation nor the button is drawn.
            if (m->info.pgo_optimize) {
                ImGui::Dummy(ImVec2(0, 8));
                ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(&th, kThTextDim));
                ImGui::TextWrapped(
                    "Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe for rollback "
                    "netplay \xE2\x80\x94 each peer may optimize independently.");
                ImGui::PopStyleColor();
                ImGui::Dummy(ImVec2(0, 8));
                const SystemButtonState pgo = system_pgo_state(m);
                ImGui::BeginDisabled(!pgo.enabled);
                if (ImGui::Button("Optimize FMV Playback", ImVec2(0, 34))) launcher_model_request_pgo_optimize(m);
                ImGui::EndDisabled();
                settings_item_tooltip(pgo.tooltip, false);
            }
        } else {
            // This branch is reached only with a stored path, so the button needs no disabled
            // state.
            if (ImGui::Button("Clear", ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
            settings_item_tooltip(gba ? "Remove this selection. A retail GBA BIOS is required before the game can "
                                        "launch."
                                      : "Stop using this BIOS and go back to the one included with this build.",
                                  false);
        }
    }
    ImGui::PopStyleVar();
}

void draw_identity_controls(LauncherModel* m, const LauncherTheme& th) {
    if (!m) return;
    eyebrow_tracked("ONLINE");
    ImGui::TextUnformatted("Player name");
    ImGui::SetNextItemWidth(-1);
    // Edits the settings field in place, with no model call. The 64 bytes include the terminator,
    // leaving 63 for UTF-8 text, so fewer characters fit when they take several bytes. The hint
    // shows while the field is empty.
    ImGui::InputTextWithHint("##identity_name", "console default", m->settings.identity_name,
                             sizeof m->settings.identity_name);
    settings_item_tooltip("The name other players see online (the console nickname). Leave empty for the default.",
                          false);
    const char* note = m->info.identity_help;
    if (note && note[0]) {
        ImGui::Dummy(ImVec2(0, 4));
        ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(&th, kThTextDim));
        ImGui::TextWrapped("%s", note);
        ImGui::PopStyleColor();
    }
}
