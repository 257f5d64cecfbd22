// The Controller view's panel (see launcher_controller_config.h).
#include "launcher/launcher_controller_config.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "audio_input/sdl_compat.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_controller_cards.h"
#include "launcher/launcher_controls.h"
#include "launcher/launcher_input_panels.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings_view.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"

namespace {

// Draws the Controller view for the selected player as a stack of panels and carries out their
// clicks. draw_controller_config_view picks the panels; their buttons call the config_ functions
// or the model and binds calls directly. A running capture lives in the model, and the cell text,
// the highlight and the prompt all read it from there, so they agree. The rename dialog and the
// saved notice keep their state in the statics below, shared by all players.
constexpr float kBindButtonW = 140;
constexpr int kPsxButtons = 24;
constexpr int kRenameCap = 64;

// Holds the text being edited between frames; config_rename_request fills it when the dialog is
// asked for.
char s_rename_buf[kRenameCap];
// The dialog's wanted state: draw_rename_modal opens the popup when this is set and closes it when
// it is cleared.
bool s_rename_open;
// Starts below zero so that the notice does not show at time 0, before anything was saved.
double s_profile_saved_until = -1;

bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && !std::strcmp(m->profile->id, "psx"); }
// Clamped so that it can index the per-player arrays. It counts from 0, while the binds calls that
// take a player number here are given this plus 1.
int player_of(const LauncherModel* m) { return std::clamp(int(m->selected_player), 0, int(MIRVEK_PLAYERS_MAX) - 1); }

// The table's pad capture: a button of the selected player's gamepad, not a host shortcut.
bool pad_capture(const LauncherModel* m) { return m->capturing && m->capture_from_pad && !m->assist_capturing; }

// Gives "?" for a missing table, an index out of range or a button without a name, so callers can
// print the result unchecked.
const char* button_name(const LauncherModel* m, int button) {
    if (!m->profile || !m->profile->buttons || button < 0 || button >= m->profile->button_count) return "?";
    return m->profile->buttons[button].name ? m->profile->buttons[button].name : "?";
}

// Waits for the pad's release when the capture starts while it is still held.
void wait_release_if_held(LauncherModel* m) {
    const int32_t pad = m->player_pad_id[player_of(m)];
    // Must run after the begin call, because it acts only on a capture that is under way. The flag
    // serves single captures as well as Map All; without it, a button still held from before could
    // be taken as the new binding.
    if (m->capturing && pad != kLauncherNoPad && !launcher_input_gamepad_at_rest(pad)) m->map_all_wait_release = 1;
}

// fmt is used as a printf format and must contain exactly one %d for the player number.
void title(const LauncherTheme& th, const char* fmt, int player) {
    ImGui::TextColored(theme_colour(&th, kThAccentText), fmt, player);
    ImGui::Spacing();
}

}  // namespace

// The order table is stored group after group: with eight rows, row 2 of column 1 is entry 10.
// Outside the grid the result is -1, which draw_psx_bindings uses to leave cells empty.
int config_bind_button(int row, int column) {
    if (row < 0 || row >= kConfigBindRows || column < 0 || column >= kConfigBindColumns) return -1;
    return kPsxGamepadBindOrder[column * kConfigBindRows + row];
}

// Needs a chosen device, not a connected one: a gamepad source with an empty GUID gives 0, while
// an unplugged pad with a stored GUID still gives 1.
int config_pad_actions_enabled(const LauncherModel* m, int p) {
    if (!m || p < 0 || p >= int(MIRVEK_PLAYERS_MAX)) return 0;
    return m->settings.input_source[p] == kLauncherSourceGamepad && m->settings.pad_device[p][0] ? 1 : 0;
}

void config_capture_prompt(const LauncherModel* m, char* out, size_t size) {
    if (!out || size == 0) return;
    // Emptied before any early return, so the caller can test the first byte to learn whether
    // there is a prompt to draw.
    out[0] = 0;
    if (!m || !pad_capture(m)) return;
    // The space after the last hex escape also ends it, since such an escape takes in every hex
    // digit that follows.
    const char* tail = m->map_all ? " \xE2\x80\x94 Map All" : "";
    // Waiting for release comes first, because until the pad is let go no new input is being asked
    // for.
    if (m->map_all_wait_release)
        std::snprintf(out, size, "Release Button (Esc cancels)%s", tail);
    else
        std::snprintf(out, size, "Map an input to %s (Esc cancels)%s",
                      m->capture_button >= 0 && m->capture_button < kPsxButtons ? button_name(m, m->capture_button) : "?",
                      tail);
}

// The cell being captured shows what the user has to do next; any other cell shows its stored pad
// binding, with "(unbound)" for a null or empty label.
void config_cell_text(const LauncherModel* m, int button, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = 0;
    if (!m) return;
    if (pad_capture(m) && m->capture_button == button) {
        std::snprintf(out, size, "%s", m->map_all_wait_release ? "[ release button... ]" : "[ press a button... ]");
        return;
    }
    const char* text = launcher_binds_label(player_of(m) + 1, button, kLauncherBindLabelPad);
    std::snprintf(out, size, "%s", text && text[0] ? text : "(unbound)");
}

void config_cell_click(LauncherModel* m, int button) {
    if (!m) return;
    // Ends a running Map All, so that this click maps one button. The wait flag is cleared before
    // the capture begins because wait_release_if_held may set it again right after.
    m->map_all = 0;
    m->map_all_wait_release = 0;
    launcher_model_begin_pad_capture(m, button);
    wait_release_if_held(m);
}

void config_map_all_click(LauncherModel* m) {
    if (!m) return;
    launcher_model_begin_map_all(m);
    wait_release_if_held(m);
}

void config_save_profile_click(LauncherModel* m, double now) {
    if (!m) return;
    // Only a profile that reached the file is said to be saved; a failed write shows its notice.
    if (launcher_binds_save_psx_gamepad(m, player_of(m) + 1) == 0) s_profile_saved_until = now + kProfileSavedSeconds;
}

int config_profile_saved_showing(double now) { return now < s_profile_saved_until ? 1 : 0; }

// Repeats the check that enables the button, so a call from elsewhere cannot open the dialog
// without a chosen gamepad. It only fills the buffer and sets the flag; the popup itself opens in
// draw_rename_modal.
void config_rename_request(LauncherModel* m) {
    if (!m || !config_pad_actions_enabled(m, player_of(m))) return;
    std::snprintf(s_rename_buf, sizeof s_rename_buf, "%s", m->player_pad_name[player_of(m)]);
    s_rename_open = true;
}
int config_rename_open(void) { return s_rename_open ? 1 : 0; }

// An empty name is refused with 0 and leaves the dialog open. Otherwise the name goes to the
// gamepad of the player selected at this moment.
int config_rename_confirm(LauncherModel* m, const char* name) {
    if (!m || !name || !name[0]) return 0;
    launcher_binds_rename_psx_gamepad(m, player_of(m) + 1, name);
    s_rename_open = false;
    return 1;
}
void config_rename_cancel(void) { s_rename_open = false; }

// Turns a rate in rad/s into the output shown by the meter, with the sign reversed and the result
// limited to 1536 either way. At sensitivity 1, a rate of 2 gives -256, and a rate of -15 gives
// 1920, cut to 1536.
float config_gyro_output(float rate, float sensitivity) {
    return std::clamp(rate * -128.0f * sensitivity, -1536.0f, 1536.0f);
}

// Looks only at the first player's gamepad and accepts a match by id or by GUID, whichever polled
// pad fits first. An unset id or an empty GUID is left out of the comparison, so it cannot match a
// pad by accident.
const LauncherGamepadInfo* config_gyro_pad(const LauncherModel* m) {
    if (!m || m->settings.input_source[0] != kLauncherSourceGamepad) return nullptr;
    for (int i = 0; i < launcher_controller_pad_count(); i++) {
        const LauncherGamepadInfo* pad = launcher_controller_pad_at(i);
        if ((m->player_pad_id[0] != kLauncherNoPad && pad->id == m->player_pad_id[0]) ||
            (m->settings.pad_device[0][0] && !std::strcmp(pad->guid, m->settings.pad_device[0])))
            return pad;
    }
    return nullptr;
}

static void draw_rename_modal(LauncherModel* m) {
    // Opens the popup once, when the flag is set and ImGui does not have it open yet. The centred
    // position is set in that same frame, since it applies to the next window that begins.
    if (s_rename_open && !ImGui::IsPopupOpen("Rename Gamepad")) {
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                                ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
        ImGui::OpenPopup("Rename Gamepad");
    }
    // ImGui clears the flag itself when the title bar's close box is used. When this returns
    // false, EndPopup must not be called.
    if (!ImGui::BeginPopupModal("Rename Gamepad", &s_rename_open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted("Display name for this gamepad:");
    ImGui::SetNextItemWidth(320);
    // The buffer takes every edit, but the result is true only when Enter is pressed.
    const bool enter =
        ImGui::InputText("##rename_pad", s_rename_buf, sizeof s_rename_buf, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::Spacing();
    if (modal_cancel_button("Cancel", ImVec2(120, 0))) config_rename_cancel();
    ImGui::SameLine();
    // The button is greyed for an empty name; Enter is not covered by this, but
    // config_rename_confirm refuses an empty name too.
    ImGui::BeginDisabled(s_rename_buf[0] == 0);
    const bool ok = ImGui::Button("OK", ImVec2(120, 0));
    ImGui::EndDisabled();
    if (enter || ok) config_rename_confirm(m, s_rename_buf);
    // Cancel, OK and Enter only change the flag, so the popup is closed here for all of them. It
    // has to happen before EndPopup, while the popup is the current one.
    if (!s_rename_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// A button's width: the one asked for, or more when its label needs it (the font may be wider
// than the one the widths were chosen for).
static float fitted_width(const char* label, float width) {
    // Padding counts on both sides: with 4 each, a label 140 wide asks for 148, so a requested 130
    // grows to 148.
    return std::max(width, ImGui::CalcTextSize(label).x + 2 * ImGui::GetStyle().FramePadding.x);
}

static void draw_source_section(LauncherModel* m, const LauncherTheme& th, int p) {
    begin_growing_child("cfg_src", 0, true, 0);
    title(th, "CONTROLLER - PLAYER %d", p + 1);
    ImGui::TextColored(theme_colour(&th, kThTextDim), "Input source");
    ImGui::SameLine(0, th.sizes[kThSpaceM]);
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo("##csrc", launcher_model_player_src_label(m, p))) {
        draw_source_selectables(m, p);
        ImGui::EndCombo();
    }
    if (is_psx(m)) {
        const bool enabled = config_pad_actions_enabled(m, p) != 0;
        ImGui::SameLine();
        ImGui::BeginDisabled(!enabled);
        if (ImGui::Button("Rename Gamepad")) config_rename_request(m);
        const float delete_w = fitted_width("Delete Gamepad", 130);
        // Puts the button against the right edge: with the content ending at 600 and a width of
        // 130 it starts at 470. SameLine measures that x from the window's left side.
        ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - delete_w));
        if (ImGui::Button("Delete Gamepad", ImVec2(delete_w, 0))) launcher_binds_delete_psx_gamepad(m, p + 1);
        ImGui::EndDisabled();
    }
    // Drawn after the disabled scope has ended, so the dialog is not greyed with the buttons, and
    // in the same frame as the click that requested it.
    draw_rename_modal(m);
    ImGui::TextColored(theme_colour(&th, kThTextDim), "Deadzone");
    ImGui::SameLine(0, th.sizes[kThSpaceM]);
    // The stepper reports a change rather than a new value, and 0 means it was not touched; the
    // model applies the change.
    int delta = 0;
    stepper("dz", m->settings.deadzone_pct[p], "%", &delta);
    if (delta) launcher_model_deadzone_delta(m, p, delta);
    end_growing_child();
}

// The order is that of settings.mouse_bind, because the row number indexes both.
static const char* const kMouseRows[kLauncherMouseButtons] = {"Left click", "Right click", "Middle click"};

static void draw_mouse_section(LauncherModel* m, const LauncherTheme& th) {
    begin_growing_child("cfg_mouse", 0, true, 0);
    eyebrow_tracked("MOUSE");
    row_label("Sensitivity", &th);
    ImGui::SetNextItemWidth(200);
    float sens = m->settings.mouse_sensitivity;
    // The slider edits a local copy, and the setting changes only through the model's setter, in
    // frames where the value moved.
    if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f")) launcher_model_set_mouse_sensitivity(m, sens);
    bool inv_x = m->settings.mouse_invert_x != 0, inv_y = m->settings.mouse_invert_y != 0;
    // The checkbox flips the local copy while the model flips its own value, so the copy is not
    // passed on.
    if (ImGui::Checkbox("Invert X", &inv_x)) launcher_model_toggle_mouse_invert_x(m);
    if (ImGui::Checkbox("Invert Y", &inv_y)) launcher_model_toggle_mouse_invert_y(m);
    // Without a button table the count is 0 and the combos offer just "None".
    const int count = m->profile && m->profile->buttons ? m->profile->button_count : 0;
    for (int row = 0; row < kLauncherMouseButtons; row++) {
        ImGui::PushID(row);
        row_label(kMouseRows[row], &th);
        const int bound = m->settings.mouse_bind[row];
        ImGui::SetNextItemWidth(200);
        // A stored binding beyond the current profile's buttons is previewed as "None", though
        // only a negative one highlights that row.
        if (ImGui::BeginCombo("##mbtn", bound >= 0 && bound < count ? button_name(m, bound) : "None")) {
            if (ImGui::Selectable("None", bound < 0)) launcher_model_set_mouse_bind(m, row, -1);
            for (int b = 0; b < count; b++) {
                // Several buttons may share a name, such as "?", so the index keeps their ids
                // apart.
                ImGui::PushID(b);
                if (ImGui::Selectable(button_name(m, b), bound == b)) launcher_model_set_mouse_bind(m, row, b);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::PopID();
    }
    end_growing_child();
}

static void draw_motion_section(LauncherModel* m, const LauncherTheme& th) {
    begin_growing_child("cfg_motion", 0, true, 0);
    eyebrow_tracked("MOTION");
    row_label("Gyro sensitivity", &th);
    ImGui::SetNextItemWidth(200);
    float sens = m->settings.gyro_sensitivity;
    if (ImGui::SliderFloat("##gyrosens", &sens, 0.25f, 4.0f, "%.2fx")) launcher_model_set_gyro_sensitivity(m, sens);
    const LauncherGamepadInfo* pad = config_gyro_pad(m);
    // Without a pad or a valid sensor the rate is 0, which leaves the needle in the middle in the
    // warning colour.
    const bool gyro = pad && pad->motion_valid;
    const float rate = gyro ? pad->motion : 0.0f;
    const float out = config_gyro_output(rate, m->settings.gyro_sensitivity);
    ImGui::Spacing();
    ImGui::TextUnformatted(gyro ? pad->name : pad ? "Selected controller has no gyro sensor" : "No gyro controller detected");
    const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f), h = 26;
    const ImVec2 a = ImGui::GetCursorScreenPos();
    // Reserves the meter's space in the layout. ImGui does not accept a zero-sized invisible
    // button, hence the minimum width of 1.
    ImGui::InvisibleButton("##gyro_meter", ImVec2(std::max(w, 1.0f), h));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 z(a.x + w, a.y + h);
    const float radius = th.sizes[kThRadiusS];
    dl->AddRectFilled(a, z, ImGui::GetColorU32(theme_colour(&th, kThControl)), radius);
    dl->AddRect(a, z, ImGui::GetColorU32(theme_colour(&th, kThBorder)), radius);
    const float mid = a.x + w * 0.5f;
    // The marks are fractions of the full width, so 0.2 stands for 40 percent of the output range,
    // about 614, and 0.4 for about 1229.
    for (float f : {-0.4f, -0.2f, 0.0f, 0.2f, 0.4f}) {
        const bool centre = f == 0.0f;
        dl->AddLine(ImVec2(mid + f * w, a.y + 7), ImVec2(mid + f * w, z.y - 7),
                    ImGui::GetColorU32(theme_colour(&th, centre ? kThTextDim : kThBorder)), centre ? 2.0f : 1.0f);
    }
    // Maps the output onto half the width: with w = 360, an output of -256 lies 180 * 256 / 1536 =
    // 30 left of the middle. The output's limit keeps the needle inside the meter.
    const float x = mid + w * 0.5f * out / 1536.0f;
    if (out != 0)
        dl->AddRectFilled(ImVec2(std::min(mid, x), a.y + 9), ImVec2(std::max(mid, x), z.y - 9),
                          ImGui::GetColorU32(theme_colour(&th, kThAccent)), 3);
    dl->AddLine(ImVec2(x, a.y + 3), ImVec2(x, z.y - 3), ImGui::GetColorU32(theme_colour(&th, gyro ? kThOk : kThWarn)), 3);
    ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", out, rate);
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(theme_colour(&th, kThTextDim),
                       "A compatible controller motion sensor is used automatically. Mouse drag remains available as a fallback.");
    ImGui::PopTextWrapPos();
    end_growing_child();
}

static void draw_psx_bindings(LauncherModel* m, const LauncherTheme& th, int p) {
    begin_growing_child("cfg_binds", 0, true, 0);
    title(th, "GAMEPAD BINDINGS - PLAYER %d", p + 1);
    if (!config_pad_actions_enabled(m, p)) {
        // This way out has to close the child as well, or the panels after it would be drawn
        // inside it.
        ImGui::TextColored(theme_colour(&th, kThTextDim), "Select a gamepad as Input source to configure bindings.");
        end_growing_child();
        return;
    }
    float label_w = 90;
    // Measured over all the buttons, not per group, so the columns line up when groups are
    // stacked.
    for (int b = 0; b < kPsxButtons; b++) label_w = std::max(label_w, ImGui::CalcTextSize(button_name(m, b)).x + 20);
    // Each of the three groups of eight (directions, face and menu buttons, shoulders and sticks)
    // is a label column L wide and a button column; a window too narrow for the three side by
    // side puts the groups that do not fit below the others, so none is cut at the edge. The
    // table places every cell itself, so no cursor position is worked out by hand inside it.
    const float cell_pad = 2 * ImGui::GetStyle().CellPadding.x;
    const float group_w = label_w + kBindButtonW + 16 + 2 * cell_pad;
    // With labels 90 wide and a cell padding of 4, a group needs 90 + 140 + 16 + 16 = 262. A width
    // of 800 then fits all three groups, 600 fits two, and 200 still gets one.
    const int across = std::clamp(int(ImGui::GetContentRegionAvail().x / group_w), 1, int(kConfigBindColumns));
    // Rounds up: two groups side by side need (3 + 2 - 1) / 2 = 2 bands, the second with one group
    // empty.
    const int bands = (kConfigBindColumns + across - 1) / across;
    if (ImGui::BeginTable("psx_pad_binds", across * 2, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < across; c++) {
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, label_w);
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, kBindButtonW + 16);
        }
        for (int band = 0; band < bands; band++)
            for (int r = 0; r < kConfigBindRows; r++) {
                ImGui::TableNextRow();
                for (int c = 0; c < across; c++) {
                    const int button = config_bind_button(r, band * across + c);
                    ImGui::TableNextColumn();
                    // With two across, band 1 and c = 1 ask for column 3, which does not exist.
                    // Both its label and its button column must be passed over to keep the row in
                    // step.
                    if (button < 0) {  // the last band's empty groups
                        ImGui::TableNextColumn();
                        continue;
                    }
                    ImGui::PushID(button);
                    ImGui::AlignTextToFramePadding();
                    ImGui::TextColored(theme_colour(&th, kThTextDim), "%s", button_name(m, button));
                    ImGui::TableNextColumn();
                    char text[48];
                    config_cell_text(m, button, text, sizeof text);
                    // Worked out once, before the button: a click below can move the capture to
                    // this cell, and the push and pop of the colour must still match.
                    const bool hot = pad_capture(m) && m->capture_button == button;
                    if (hot) ImGui::PushStyleColor(ImGuiCol_Button, theme_colour(&th, kThAccent));
                    char label[64];
                    std::snprintf(label, sizeof label, "%s##cell", text);
                    if (ImGui::Button(label, ImVec2(kBindButtonW, 0))) config_cell_click(m, button);
                    if (hot) ImGui::PopStyleColor();
                    ImGui::PopID();
                }
            }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    if (ImGui::Button("Map All Bindings")) config_map_all_click(m);
    ImGui::SameLine();
    if (ImGui::Button("Reset to Defaults")) launcher_binds_reset_player(m, p + 1);
    const float save_w = fitted_width("Save Profile", 120);
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - save_w));
    if (ImGui::Button("Save Profile", ImVec2(save_w, 0))) config_save_profile_click(m, ImGui::GetTime());
    char prompt[128];
    // Built after the buttons, so a capture started by a click shows its prompt in the same frame.
    config_capture_prompt(m, prompt, sizeof prompt);
    if (prompt[0]) ImGui::TextColored(theme_colour(&th, kThWarn), "%s", prompt);
    if (config_profile_saved_showing(ImGui::GetTime())) ImGui::TextColored(theme_colour(&th, kThAccentText), "Input Profile Saved!");
    end_growing_child();
}

// Lists the shortcuts with one capture button for the pad, and one more for the keyboard when
// assist tools are offered. Both kinds of list use the assist capture state.
static void draw_shortcuts(LauncherModel* m, const LauncherTheme& th) {
    begin_growing_child("cfg_assist_binds", 0, true, 0);
    const bool assist = m->info.offers_assist_tools != 0;
    ImGui::TextColored(theme_colour(&th, kThAccentText), "%s", assist ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS");
    ImGui::SameLine();
    ImGui::TextColored(theme_colour(&th, kThTextDim), "%s", assist ? "(global; requires Assist Tools)" : "(button chords supported)");
    // Limited both by the shortcut arrays' size and by the number this panel shows; a negative
    // count gives an empty list.
    const int count = std::min(std::clamp(int(m->info.shortcut_count), 0, int(MIRVEK_SHORTCUTS_MAX)), int(kConfigShortcutsShown));
    // pad_capture needs assist_capturing to be off, so a capture is announced either here or in
    // the bindings table, not in both.
    const bool listening = m->capturing && m->assist_capturing;
    if (ImGui::BeginTable("controller_assist_binds", 2, ImGuiTableFlags_SizingStretchSame)) {
        for (int i = 0; i < count; i++) {
            ImGui::TableNextColumn();
            ImGui::PushID(i);
            const char* label = m->info.shortcut_labels && m->info.shortcut_labels[i] ? m->info.shortcut_labels[i] : "";
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(label);
            ImGui::SameLine(0, 8);
            // During a shortcut capture capture_button holds the shortcut's index, not a pad
            // button.
            const bool this_one = listening && m->capture_button == i;
            char text[96];
            if (assist) {
                const int32_t key = m->settings.shortcut_keys[i];
                // A key of 0 or below means unbound, and SDL gives an empty name for a scancode it
                // cannot name; both end up as "(unbound)".
                const char* name = key > 0 ? SDL_GetScancodeName(SDL_Scancode(key)) : nullptr;
                std::snprintf(text, sizeof text, "%s##key",
                              this_one && !m->capture_from_pad ? "[ key... ]" : name && name[0] ? name : "(unbound)");
                if (ImGui::Button(text, ImVec2(105, 0))) launcher_model_begin_assist_capture(m, i, 0);
                ImGui::SameLine(0, 5);
            }
            char code[kPadLabelBytes];
            settings_pad_label(m->settings.shortcut_pads[i], code);
            // The suffixes ##pad and ##key keep the row's two buttons apart when both read
            // "(unbound)".
            std::snprintf(text, sizeof text, "%s##pad", this_one && m->capture_from_pad ? "[ button... ]" : code);
            if (ImGui::Button(text, ImVec2(assist ? 135.0f : 170.0f, 0))) launcher_model_begin_assist_capture(m, i, 1);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (listening) ImGui::TextColored(theme_colour(&th, kThWarn), "Listening... (Esc cancels)");
    end_growing_child();
}

void draw_controller_config_view(LauncherModel* m, const LauncherTheme& th) {
    if (!m) return;
    const int p = player_of(m);
    // Runs before the panels so that the source section and the rename dialog have a name to show,
    // and only while the selected player's name is still empty.
    if (is_psx(m) && m->settings.input_source[p] == kLauncherSourceGamepad && m->settings.pad_device[p][0] &&
        !m->player_pad_name[p][0])
        launcher_binds_hydrate_psx_pad_names(m);
    draw_source_section(m, th, p);
    if (m->info.offers_mouse && m->settings.input_source[p] == kLauncherSourceKeyboard) draw_mouse_section(m, th);
    // Tied to the first player because config_gyro_pad reads that player's gamepad.
    if (m->info.offers_gyro && p == 0) draw_motion_section(m, th);
    // Hides the bindings table and the shortcuts together; the panels above stay.
    if (m->info.hide_bindings) return;
    if (is_psx(m)) draw_psx_bindings(m, th, p);
    if (m->info.offers_shortcuts) draw_shortcuts(m, th);
}
