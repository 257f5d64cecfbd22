// The netplay room (see launcher_netplay_room.h).
#include "launcher/launcher_netplay_room.h"

#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "launcher/launcher_footer.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_mods_view.h"
#include "launcher/launcher_netplay_api.h"
#include "launcher/launcher_netplay_common.h"
#include "launcher/launcher_netplay_page.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"

namespace {

// ImGui identifies a popup by its title, so the open test, OpenPopup and BeginPopupModal must all
// use this one string. With differing strings the room would be opened under one ID and drawn
// under another.
constexpr const char* kRoomTitle = "LOBBY";
// Type tag that ties the drag source in a seat row to the drop target in another row. The data
// carried under it is a single int, the zero-based seat index, and the receiving side casts it
// back as such.
constexpr const char* kSeatPayload = "NETPLAY_MEMBER_SLOT";
// Shared by the row, its drop area and the drag grip. The 34 pixel kick button is placed 4 pixels
// down, which centres it only at this height: (42 - 34) / 2 = 4.
constexpr float kSeatRowHeight = 42;
// Starts with a newline because np_session_bios_text glues it straight behind its headline.
constexpr const char* kSaveNote = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";

// Must be called directly after the widget it explains, since it tests the last submitted item.
// The flag keeps the hover working on greyed-out widgets, which is how a blocked Play button can
// still say why. Passing the text through "%s" keeps percent signs in mod diagnostics from being
// read as format codes.
void tip(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// Variant of tip for long help: the text wraps at 360 pixels instead of running on as one wide
// line. It also refers to the last item, and it prints unformatted, so percent signs in the text
// are harmless.
void wrapped_tip(const char* text) {
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(360);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// Describes the figures that np_auto_input_delay works out, so a change to the thresholds there
// has to be carried over to this text.
const char kInputDelayHelp[] =
    "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max peer RTT "
    "(\u00a759/\u00a760 WAN-aware):\n  0\u201350 ms \u2192 3, 50\u201380 \u2192 4, 80\u2013120 \u2192 6,\n  120\u2013160 "
    "\u2192 7, then steps up (floor 3).\nForced TURN floors at 6 (lobby RTT underestimates the relay path).\n\nWith "
    "delay-sync (Disable Rollback on), auto D covers one-way RTT at 60 Hz plus a 3-frame jitter pad:\n  D = "
    "ceil(RTT_ms / 33.3) + 3  (min 3, max 20)\n\nToo low stalls when packets arrive late. Too high adds input lag "
    "for everyone.";
// Goes with np_auto_input_prediction, which yields delay + 4 held between 6 and 16.
const char kInputPredictionHelp[] =
    "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\nTip: "
    "prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: keep the same "
    "relationship unless you are deliberately tuning.\n\nOutside this window the fast peer freezes until the buffer "
    "refills; sustained freezes raise delay.";

// A square "?" on the same line whose hover explains the setting beside it.
void help_square(const char* id, const char* text) {
    ImGui::SameLine();
    const float side = ImGui::GetFrameHeight();
    ImGui::Button(id, ImVec2(side, side));
    wrapped_tip(text);
}

// Both bounds are inclusive, and lo must not exceed hi.
int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Every member placed by its seat; a seat is present when it has a name.
void read_members(const MirvekLauncherCNetplayCallbacks* np, MirvekLauncherCNetplayMember* members, bool* present) {
    // Both arrays must hold kNpRoomSeats entries. They are cleared in full first, so an empty seat
    // reads as not self, not host and not ready, and callers may index a seat that nobody
    // reported.
    std::memset(members, 0, sizeof(MirvekLauncherCNetplayMember) * kNpRoomSeats);
    for (int s = 0; s < kNpRoomSeats; s++) present[s] = false;
    // A missing callback counts as an empty room. The list index i has nothing to do with the
    // seat: a member at list position 0 with slot 3 ends up in members[3].
    const int count = np->member_count ? np->member_count(np->user) : 0;
    for (int i = 0; i < count && np->member_get; i++) {
        MirvekLauncherCNetplayMember mem;
        std::memset(&mem, 0, sizeof mem);
        if (!np->member_get(np->user, i, &mem)) continue;
        // The slot comes from outside and is used as an array index, so anything beyond the arrays
        // is dropped here. If two members report the same slot, the later one wins.
        if (mem.slot < 0 || mem.slot >= kNpRoomSeats) continue;
        // Terminates the name before it is stored, because later code prints it and measures it
        // with C string functions.
        mem.name[sizeof mem.name - 1] = 0;
        members[mem.slot] = mem;
        present[mem.slot] = mem.name[0] != 0;
    }
}

// Decides how many seats to show, from the best source to the weakest: the slot count of the live
// lobby, the count remembered from earlier, then the player count of the model. A reported count
// of 1 or less is treated as not known.
int room_seats(LauncherModel* m, const MirvekLauncherCNetplayCallbacks* np) {
    const int slots = np->lobby_max_slots ? np->lobby_max_slots(np->user) : 0;
    if (slots > 1) {
        // The raw count is remembered, and only the returned value is capped, because callers use
        // it to index arrays of kNpRoomSeats entries.
        m->np_room_seats = slots;
        return slots > kNpRoomSeats ? kNpRoomSeats : slots;
    }
    if (m->np_room_seats > 0) return np_seats_for_players(m->np_room_seats);
    return np_seats_for_players(m->players);
}

// Resets the flags that would otherwise bring windows back: a leftover settings or mods flag would
// open that window in the next room. The LAN flag matters too, since draw_netplay_room_modal takes
// it as proof of being in a lobby when there is no in_lobby callback. The remembered seat count is
// not touched here.
void close_room(LauncherModel* m) {
    m->np_room_is_lan = 0;
    m->np_open_lobby_settings = 0;
    m->np_open_lobby_mods = 0;
}

void lan_header(LauncherModel* m, const LauncherTheme* th, const MirvekLauncherCNetplayCallbacks* np) {
    // The port shown when the endpoint carries none.
    char ip[96] = "", port[16] = "7777";
    if (m->np_lan_endpoint[0]) {
        lm_copy(ip, m->np_lan_endpoint);
        // Splits at the last colon, so "myhost:9000" gives "myhost" and "9000". The port has to be
        // copied out before the colon is overwritten, which cuts the address short in place.
        if (char* colon = std::strrchr(ip, ':')) {
            lm_copy(port, colon + 1);
            *colon = 0;
        }
    }
    // This runs every frame while the room is open, so the lookup is done once and its result is
    // kept in the model. The flag is set before the call, which means that a failed lookup is not
    // repeated on each frame either.
    if (!m->np_public_ip_fetched) {
        m->np_public_ip_fetched = 1;
        m->np_public_ip[0] = 0;
        // No callback, a return of 0 and an empty result all count as failure and show the same
        // word, so the field is never blank.
        if (!np->external_ip || np->external_ip(np->user, m->np_public_ip, sizeof m->np_public_ip) == 0 ||
            !m->np_public_ip[0])
            lm_copy(m->np_public_ip, "Unavailable");
        m->np_public_ip[sizeof m->np_public_ip - 1] = 0;
    }
    if (ImGui::BeginTable("##lobby_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 360);
        ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        np_text_in(th, kThTextDim, "LAN IP Address");
        ImGui::TableSetColumnIndex(1);
        np_text_in(th, kThTextDim, "Port");
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::SetNextItemWidth(-1);
        np_copyable_readonly_input("##lobby_ip", ip, sizeof ip, th);
        ImGui::TableSetColumnIndex(1);
        ImGui::SetNextItemWidth(-1);
        np_copyable_readonly_input("##lobby_port", port, sizeof port, th);
        ImGui::EndTable();
    }
    np_text_in(th, kThTextDim, "Public IP Address");
    if (ImGui::BeginTable("##lobby_public_ip", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 440);
        ImGui::TableSetupColumn("help", ImGuiTableColumnFlags_WidthFixed, 36);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::SetNextItemWidth(-1);
        np_copyable_readonly_input("##lobby_public_ip", m->np_public_ip, sizeof m->np_public_ip, th);
        ImGui::TableSetColumnIndex(1);
        ImGui::Button("?", ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
        wrapped_tip(
            "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward the "
            "Port shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote friends Join "
            "Direct with your Public IP and that Port.\n3. Players on your local network can keep using the LAN IP "
            "Address.\n\nRouter menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while "
            "they connect.");
        ImGui::EndTable();
    }
}

void online_header(LauncherModel* m, const LauncherTheme* th, const MirvekLauncherCNetplayCallbacks* np) {
    np_text_in(th, kThTextDim, "Lobby Server");
    const char* url = np->default_url ? np->default_url(np->user) : nullptr;
    char text[256];
    // Takes the first non-empty address: the one reported by the callback, then the one stored in
    // the model, then a plain placeholder text.
    lm_copy(text, url && url[0] ? url : m->np_lobby_url[0] ? m->np_lobby_url : "lobby server");
    ImGui::SetNextItemWidth(480);
    np_copyable_readonly_input("##lobby_server", text, sizeof text, th);
}

// One line on the mods enabled on this machine, read from the local mod provider and not from the
// lobby's plan. Three enabled features of which the first is Foo give "Mods: Foo +2 more". Without
// a provider nothing is drawn.
void mods_summary(LauncherModel* m, const LauncherTheme* th) {
    const MirvekLauncherCModProvider* p = m->info.mod_provider;
    if (!p) return;
    int enabled = 0;
    char first[128] = "";
    const int count = p->feature_count ? p->feature_count(p->user) : 0;
    for (int i = 0; i < count && p->feature_get; i++) {
        MirvekLauncherCModFeature f;
        std::memset(&f, 0, sizeof f);
        if (!p->feature_get(p->user, i, &f) || !f.enabled) continue;
        // The post-increment makes this true for the first enabled feature only, while still
        // counting all of them.
        if (enabled++ == 0) lm_copy(first, f.name);
    }
    char line[200];
    if (enabled == 0) {
        np_text_in(th, kThTextDim, "Mods: vanilla match.");
        return;
    }
    if (enabled == 1) std::snprintf(line, sizeof line, "Mods: %s", first);
    else std::snprintf(line, sizeof line, "Mods: %s +%d more", first, enabled - 1);
    np_text_in(th, kThAccentText, line);
}

// Draws a number field held within lo..hi and returns true when the caller should pass the value
// on. The end of an edit is reported as well, so the final value is sent even if that frame
// brought no further change; a caller can therefore see the same value twice.
bool int_setting(const char* id, int* value, int lo, int hi) {
    ImGui::SetNextItemWidth(140);
    bool changed = ImGui::InputInt(id, value, 1, 1);
    if (changed) *value = clampi(*value, lo, hi);
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        *value = clampi(*value, lo, hi);
        changed = true;
    }
    return changed;
}

// Host-only window for the match settings. The flag np_open_lobby_settings asks for it and stays
// set while it is shown; each control updates the model and, where a callback exists, tells the
// game side at once, so there is no separate apply step.
void lobby_settings_modal(LauncherModel* m, const LauncherTheme* th, const MirvekLauncherCNetplayCallbacks* np) {
    const char* title = "Lobby Settings";
    // OpenPopup is called only while the popup is closed, as calling it each frame would keep
    // restarting it.
    if (m->np_open_lobby_settings && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    bool open = true;
    if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        // The title bar's close button makes BeginPopupModal return false with open cleared. The
        // request flag has to go down here, or the next frame would open the window again.
        if (!open) m->np_open_lobby_settings = 0;
        return;
    }
    // The checkbox is the inverse of the stored setting, so the value is negated when read and
    // again when written. The game side's answer takes precedence over the model's copy.
    bool rollback_off = !(np->rollback_get ? np->rollback_get(np->user) != 0 : m->np_rollback != 0);
    if (ImGui::Checkbox("Disable Rollback", &rollback_off)) {
        m->np_rollback = !rollback_off;
        if (np->rollback_set) np->rollback_set(np->user, m->np_rollback);
    }
    wrapped_tip("Off (default): invent missing remote inputs and correct with rollback episodes "
                "(match_caps.rollback=1).\n\nOn: force delay-sync for the match. Manual Input Prediction is locked "
                "out; only Input Delay applies.");
    ImGui::TextUnformatted("Manual Input Delay");
    ImGui::SameLine();
    np_text_in(th, kThTextDim, "(frames)");
    // ImGui needs a bool to work on, while the model keeps the flag in its own field, so it is
    // copied out and written back only on a change.
    bool manual = m->np_manual_delay != 0;
    if (ImGui::Checkbox("##manual_input_delay", &manual)) m->np_manual_delay = manual;
    wrapped_tip("Off (default): at match start the host sets input delay from the highest peer latency in the "
                "lobby.\n\nOn: use the frame value to the right for every player.");
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->np_manual_delay);
    // int_setting stands first in the condition on purpose: it draws the field, and with the
    // operands swapped the field would vanish when the callback is missing. The range 2 to 20
    // matches the clamp in open_lobby_settings.
    if (int_setting("##lobby_input_delay", &m->np_input_delay, 2, 20) && np->input_delay_set)
        np->input_delay_set(np->user, m->np_input_delay);
    help_square("?##input_delay_help", kInputDelayHelp);
    ImGui::EndDisabled();
    // Two disabled scopes are nested from here: the outer greys out the whole prediction row
    // without rollback, the inner only the number while the manual box is unticked. Each needs its
    // own EndDisabled.
    ImGui::BeginDisabled(!m->np_rollback);
    ImGui::TextUnformatted("Manual Input Prediction");
    ImGui::SameLine();
    np_text_in(th, kThTextDim, "(frames)");
    manual = m->np_manual_prediction != 0;
    if (ImGui::Checkbox("##manual_input_prediction", &manual)) m->np_manual_prediction = manual;
    wrapped_tip("Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the "
                "frame value to the right.\n\nLocked when Disable Rollback is on (delay-sync).");
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->np_manual_prediction);
    if (int_setting("##lobby_input_prediction", &m->np_input_prediction, 2, 16) && np->input_prediction_set)
        np->input_prediction_set(np->user, m->np_input_prediction);
    help_square("?##input_prediction_help", kInputPredictionHelp);
    ImGui::EndDisabled();
    ImGui::EndDisabled();
    if (launcher_model_multitap_analog_available(m)) {
        // The game side's value wins when it can be asked; otherwise the stored launcher setting
        // is shown. A change goes to both, and np_room_play later hands the settings along with
        // the start request.
        bool on = np->multitap_analog_get ? np->multitap_analog_get(np->user) != 0
                                          : m->settings.multitap_analog != 0;
        if (ImGui::Checkbox("Multitap analog (hack)", &on)) {
            m->settings.multitap_analog = on;
            if (np->multitap_analog_set) np->multitap_analog_set(np->user, on);
        }
        wrapped_tip("Host-enforced DualShock sticks on multitap tap seats for this match "
                    "(match_caps.multitap_analog). Off = faithful digital taps. Peers apply the host setting at "
                    "launch.");
    }
    if (modal_cancel_button("Close", ImVec2(120, 0)) || !open) {
        // Clearing the flag together with closing the popup is needed, because a set flag alone
        // would reopen it on the next frame.
        m->np_open_lobby_settings = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Reads the match settings back from the game side before "Lobby Settings" opens.
void open_lobby_settings(LauncherModel* m, const MirvekLauncherCNetplayCallbacks* np) {
    // Clamped to the same ranges as the number fields, so a value from outside cannot show up as
    // one the user could not enter. Settings without a getter keep what the model already holds.
    if (np->input_delay_get) m->np_input_delay = clampi(np->input_delay_get(np->user), 2, 20);
    if (np->input_prediction_get) m->np_input_prediction = clampi(np->input_prediction_get(np->user), 2, 16);
    if (np->rollback_get) m->np_rollback = np->rollback_get(np->user) != 0;
    if (m->np_room_is_lan) {
        // Relay and TURN settings are switched off for a LAN room instead of being read back.
        m->np_force_relay = m->np_force_turn = 0;
    } else {
        if (np->force_input_relay_get) m->np_force_relay = np->force_input_relay_get(np->user) != 0;
        if (np->force_turn_get) m->np_force_turn = np->force_turn_get(np->user) != 0;
    }
    // The window itself is opened by lobby_settings_modal, which the room draws later in the same
    // frame.
    m->np_open_lobby_settings = 1;
}

// Pushes four style colours and leaves them on the stack. The caller must follow its button with
// PopStyleColor(4), or the colours leak into everything drawn after it.
void coloured_button_begin(ImVec4 base, ImVec4 hover, ImVec4 active) {
    ImGui::PushStyleColor(ImGuiCol_Button, base);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hover);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, active);
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
}

ImVec4 scaled(ImVec4 c, float k) {
    auto f = [k](float v) { return v * k > 1.0f ? 1.0f : v * k; };
    return ImVec4(f(c.x), f(c.y), f(c.z), 1.0f);
}

void seat_table(LauncherModel* m, const LauncherTheme* th, const MirvekLauncherCNetplayCallbacks* np,
                const char* id, int first, int last, const MirvekLauncherCNetplayMember* members,
                const bool* present, bool is_host) {
    // Draws the seats from first up to but not including last, so 0 and 2 cover P1 and P2. The
    // member arrays are indexed by the absolute seat number, which lets two tables share them. The
    // id must differ between tables in the same window.
    const ImGuiTableFlags flags =
        ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH;
    // EndTable may be called only if BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable(id, 6, flags)) return;
    // The six columns are addressed by number in draw_lobby_seat_row, so the order here and the
    // indices there belong together.
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
    ImGui::TableSetupColumn("Slot", ImGuiTableColumnFlags_WidthFixed, 40);
    ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 100);
    ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72);
    ImGui::TableSetupColumn("Kick", ImGuiTableColumnFlags_WidthFixed, 56);
    ImGui::TableHeadersRow();
    for (int s = first; s < last; s++)
        draw_lobby_seat_row(m, th, np, s, members, present, ImGui::GetTextLineHeight(), is_host);
    ImGui::EndTable();
}

// The host picks the lobby's mods from the installed features; each change is announced.
void lobby_mods_host(LauncherModel* m, const LauncherTheme* th, const MirvekLauncherCNetplayCallbacks* np,
                     const MirvekLauncherCModProvider* p) {
    np_text_in(th, kThTextDim, "Everyone in this lobby runs the mods you pick here.");
    ImGui::BeginChild("##lobby_mod_list", ImVec2(520, 300), true);
    const int count = p->feature_count ? p->feature_count(p->user) : 0;
    if (count == 0) np_text_in(th, kThTextDim, "No mod features installed.");
    int listed = 0;
    for (int i = 0; i < count && p->feature_get; i++) {
        MirvekLauncherCModFeature f;
        // Zeroed before each call, so fields that the provider leaves alone read as empty and not
        // as data from the previous feature.
        std::memset(&f, 0, sizeof f);
        // A feature may ask to be hidden while it is off. It is then not counted as listed, which
        // is what the message after the loop goes by.
        if (!p->feature_get(p->user, i, &f) || (f.hide_when_disabled && !f.enabled)) continue;
        listed++;
        // Both IDs are pushed because two packages may use the same feature id. Without them the
        // "##en" checkboxes of different rows would clash in ImGui.
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        // A local copy read from the provider each frame, so the box shows the provider's state
        // again on the next frame even if the change was refused.
        bool on = f.enabled != 0;
        if (ImGui::Checkbox("##en", &on)) {
            if (p->feature_enable && p->feature_enable(p->user, f.package_id, f.id, on ? 1 : 0)) {
                // Announced only after the provider accepted the change; a refused one goes to the
                // launcher's mod error display instead.
                if (np->lobby_mods_changed) np->lobby_mods_changed(np->user);
            } else {
                mod_note_error(m);
            }
        }
        if (f.has_diagnostic) {
            ImGui::SameLine();
            np_text_in(th, kThWarn, "!");
            tip(f.diagnostic);
        }
        ImGui::SameLine();
        ImGui::TextUnformatted(f.name);
        // The readable package name is preferred, with the id as a fallback. The bracketed text is
        // left out when both this and the version are empty.
        const char* package = f.package_name[0] ? f.package_name : f.package_id;
        if (package[0] || f.version[0]) {
            char from[200];
            std::snprintf(from, sizeof from, "(%s %s)", package, f.version);
            ImGui::SameLine();
            np_text_in(th, kThTextDim, from);
        }
        // Options appear only below an enabled feature, and the loop skips those the provider does
        // not hand over.
        if (f.enabled && f.option_count > 0 && p->feature_option_get) {
            ImGui::Indent(24);
            for (int32_t o = 0; o < f.option_count; o++) {
                MirvekLauncherCModOption option;
                std::memset(&option, 0, sizeof option);
                if (p->feature_option_get(p->user, f.package_id, f.id, o, &option))
                    draw_mod_feature_option(m, f, option);
            }
            ImGui::Unindent(24);
        }
        ImGui::Separator();
        ImGui::PopID();
        ImGui::PopID();
    }
    // Covers the case where features are installed but every one was skipped above. An empty
    // installation has its own message, so the two never appear together.
    if (count != 0 && listed == 0) np_text_in(th, kThTextDim, "No mods enabled \xE2\x80\x94 vanilla match.");
    ImGui::EndChild();
}

// A guest sees the host's plan, what is missing here, and fetches it from the host.
void lobby_mods_guest(LauncherModel* m, const LauncherTheme* th, const MirvekLauncherCNetplayCallbacks* np) {
    np_text_in(th, kThTextDim, "The host picks this lobby's mods. You will run this set when the match starts.");
    const int count = np->lobby_mod_count ? np->lobby_mod_count(np->user) : 0;
    // Counts the mods of the host's plan that cannot be used here. Without the callback it is 0,
    // which leads to the "You have every mod" line below if the plan is not empty.
    const int missing = np->lobby_mods_missing ? np->lobby_mods_missing(np->user) : 0;
    // Values from 0 to 99 mean that a download is running. The -1 used without a callback lies
    // outside that range, so the download button is shown instead of the bar.
    const int progress = np->mods_download_progress ? np->mods_download_progress(np->user) : -1;
    bool other_image = false;
    ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), true);
    if (count <= 0) np_text_in(th, kThTextDim, "The host has not enabled any mods \xE2\x80\x94 vanilla match.");
    for (int i = 0; i < count && np->lobby_mod_get; i++) {
        MirvekLauncherCLobbyMod e;
        std::memset(&e, 0, sizeof e);
        if (!np->lobby_mod_get(np->user, i, &e, 0)) continue;
        // Terminates all three texts before they are printed or searched.
        e.name[sizeof e.name - 1] = e.detail[sizeof e.detail - 1] = e.status[sizeof e.status - 1] = 0;
        np_text_in(th, e.installed ? kThOk : kThWarn, e.installed ? "OK" : "--");
        ImGui::SameLine();
        ImGui::TextUnformatted(e.name);
        char detail[480];
        // Joins the detail, the reason it is unavailable and the built-in mark. A missing mod with
        // detail "v2" and no status text reads "v2  — not installed"; for an installed one the
        // middle two parts are empty.
        std::snprintf(detail, sizeof detail, "%s%s%s%s", e.detail, e.installed ? "" : "  \xE2\x80\x94 ",
                      e.installed ? "" : (e.status[0] ? e.status : "not installed"), e.built_in ? "  [built-in]" : "");
        np_text_in(th, kThTextDim, detail);
        // Recognises a mod made for another disc image by the word "image" in its status text, so
        // this hint depends on the wording of that status.
        if (!e.installed && std::strstr(e.status, "image")) other_image = true;
        ImGui::Separator();
    }
    ImGui::EndChild();
    if (missing > 0) {
        char line[96];
        std::snprintf(line, sizeof line, "%d mod(s) unavailable. The match cannot start until they are.", missing);
        np_text_in(th, kThWarn, line);
        if (other_image)
            np_text_in(th, kThWarn,
                       "One or more mods target a different dump of this game than yours. Downloading will not help "
                       "\xE2\x80\x94 the host and you need the same disc image.");
        np_text_in(th, kThTextDim,
                   "Downloading runs the host's code on your machine. Only accept mods from a host you trust.");
        if (progress >= 0 && progress <= 99) {
            ImGui::ProgressBar(float(progress) / 100.0f, ImVec2(320, 0));
            ImGui::SameLine();
            if (ImGui::Button("Cancel", ImVec2(100, 0)) && np->mods_download_cancel) np->mods_download_cancel(np->user);
        } else if (ImGui::Button("Download from host", ImVec2(200, 0))) {
            // The start callback returns 0 for success. On success the old message is cleared, so
            // that an earlier failure does not stay on display during the new attempt.
            if (!np->mods_download_start || np->mods_download_start(np->user) != 0)
                lm_copy(m->mod_status, "Could not start the download \xE2\x80\x94 ask the host to re-open the lobby, or "
                                       "install the mods manually.");
            else
                m->mod_status[0] = 0;
        }
        char failed[160] = "";
        // Asked for on each frame and independent of the progress value, so the reason for a
        // failed transfer stays visible next to the download button for a retry.
        if (np->mods_transfer_error && np->mods_transfer_error(np->user, failed, sizeof failed) && failed[0]) {
            failed[sizeof failed - 1] = 0;
            char line2[200];
            std::snprintf(line2, sizeof line2, "Transfer failed: %s", failed);
            np_text_in(th, kThWarn, line2);
        }
    } else if (count > 0) {
        np_text_in(th, kThOk, "You have every mod this lobby needs.");
    }
}

// Whether everyone has the lobby's mods; waiting_names lists those who have not confirmed yet.
void lobby_mod_plan(const LauncherModel* m, const LauncherTheme* th, const MirvekLauncherCNetplayCallbacks* np,
                    int waiting, const char* waiting_names) {
    // Nothing is shown if this launcher has no mod provider or cannot query the plan.
    if (!m->info.mod_provider || !np->lobby_mod_count) return;
    ImGui::Spacing();
    ImGui::PushTextWrapPos(0.0f);
    if (np->lobby_mod_count(np->user) < 1) {
        np_text_in(th, kThTextDim, "No mods required \xE2\x80\x94 vanilla match.");
    } else {
        // The caller counts guests that have not reported ready, and np_room_play reports ready
        // only when no mod is missing. That is why the count can be read here as mods not yet
        // confirmed.
        if (waiting > 0) {
            char line[400];
            std::snprintf(line, sizeof line,
                          "Waiting on: %s \xE2\x80\x94 this lobby's mods are not confirmed installed there yet. They can "
                          "open 'View Mods' to download them from the host. The match cannot start until then.",
                          waiting_names[0] ? waiting_names : "another player");
            np_text_in(th, kThWarn, line);
        } else {
            np_text_in(th, kThOk, "All players have this lobby's mods installed and are ready.");
        }
        np_text_in(th, kThTextDim, "Mods are code that runs on your machine. Only download them from a host you trust.");
    }
    ImGui::PopTextWrapPos();
}

// The same window for both roles: the host gets checkboxes that change the plan, a guest a
// read-only list with the download. Like the settings window, it is driven by a request flag that
// stays set while it is shown.
void lobby_mods_modal(LauncherModel* m, const LauncherTheme* th, const MirvekLauncherCNetplayCallbacks* np,
                      bool is_host) {
    const MirvekLauncherCModProvider* p = m->info.mod_provider;
    const char* title = "Lobby Mods";
    if (!p) return;
    if (m->np_open_lobby_mods && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    bool open = true;
    if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        // Reached with open cleared when the title bar's close button was used. Lowering the flag
        // keeps the window from coming back on the next frame.
        if (!open) m->np_open_lobby_mods = 0;
        return;
    }
    if (is_host) lobby_mods_host(m, th, np, p);
    else lobby_mods_guest(m, th, np);
    ImGui::EndPopup();
}

// Two linked consoles of two players each: seats 0-1 on console A, 2-3 on console B.
void linked_seat_tables(LauncherModel* m, const LauncherTheme* th, const MirvekLauncherCNetplayCallbacks* np,
                        const MirvekLauncherCNetplayMember* members, const bool* present, bool is_host) {
    np_text_in(th, kThAccent, "VOV-Azer lobby");
    // Zero spacing lets the two differently coloured pieces read as one sentence.
    ImGui::SameLine(0, 0);
    np_text_in(th, kThTextDim, " \xE2\x80\x94 two linked consoles, 2 players each");
    np_text_in(th, kThTextDim, "Console A \xE2\x80\x94 Players 1 & 2");
    // The two calls split the seats as 0 to 1 and 2 to 3. The rows still show P1 to P4, because
    // the absolute seat number is passed on.
    seat_table(m, th, np, "lobby_players_a", 0, 2, members, present, is_host);
    ImGui::Spacing();
    np_text_in(th, kThTextDim, "Console B \xE2\x80\x94 Players 3 & 4");
    seat_table(m, th, np, "lobby_players_b", 2, 4, members, present, is_host);
    if (!present[2] && !present[3])
        np_text_in(th, kThTextDim, "Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race.");
}

// Another player asking to swap seats with this one, and how this player's own request went.
void seat_swap(const LauncherTheme* th, const MirvekLauncherCNetplayCallbacks* np) {
    constexpr const char* kSwapTitle = "Swap seats?";
    // The request is queried on every frame and not only when the popup opens, because the name
    // and seat are held in locals and are needed for each redraw.
    char name[64] = "";
    int from = -1;
    if (np->seat_swap_incoming && np->seat_swap_incoming(np->user, name, sizeof name, &from) != 0 &&
        !ImGui::IsPopupOpen(kSwapTitle))
        ImGui::OpenPopup(kSwapTitle);
    // No close flag is passed, so there is no close button in the title bar and the player has to
    // pick one of the two answers.
    if (ImGui::BeginPopupModal(kSwapTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        name[sizeof name - 1] = 0;
        ImGui::Text("%s wants to swap seats with you.", name[0] ? name : "Another player");
        if (from >= 0) {
            char where[64];
            std::snprintf(where, sizeof where, "They are in P%d; you would move there.", from + 1);
            np_text_in(th, kThTextDim, where);
        }
        // Stays at -1 until a button is pressed; then 1 accepts and 0 declines, and either one is
        // sent and closes the popup.
        int answer = -1;
        if (ImGui::Button("Swap", ImVec2(120, 0))) answer = 1;
        ImGui::SameLine();
        if (ImGui::Button("Keep my seat", ImVec2(140, 0))) answer = 0;
        if (answer >= 0) {
            if (np->seat_swap_answer) np->seat_swap_answer(np->user, answer);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    // State of this player's own request: 1 is still waiting, -1 was declined and 2 needs no
    // message. The refusal stays on screen until it is confirmed with OK, while 2 is cleared
    // straight away.
    const int state = np->seat_swap_status ? np->seat_swap_status(np->user) : 0;
    if (state == 1) {
        np_text_in(th, kThTextDim, "Waiting for the other player to accept the seat swap\xE2\x80\xA6");
    } else if (state == -1) {
        np_text_in(th, kThWarn, "That player kept their seat.");
        ImGui::SameLine();
        if (ImGui::SmallButton("OK##swapres") && np->seat_swap_clear) np->seat_swap_clear(np->user);
    } else if (state == 2 && np->seat_swap_clear) {
        np->seat_swap_clear(np->user);
    }
}

}  // namespace

// Turns the round trip time in milliseconds into a delay in frames. Without rollback it is the
// time divided by 33, rounded up, plus 3: 100 ms gives 132 / 33 = 4, plus 3 = 7, with a cap of 20.
// With rollback a step table is used that ends at 10.
int np_auto_input_delay(int rtt, bool rollback, bool forced_turn) {
    if (!rollback) {
        // An unknown or zero time gets the same 4 frames as the smallest measured one.
        if (rtt <= 0) return 4;
        const int d = (rtt + 32) / 33 + 3;
        return d > 20 ? 20 : d;
    }
    int r = rtt;
    // A forced TURN route is counted as at least 80 ms plus 40 on top. The smallest result is thus
    // 120, so the steps below that are skipped and the delay is at least 7; a measured 130 becomes
    // 170 and gives 8.
    if (forced_turn) r = (rtt > 80 ? rtt : 80) + 40;
    if (!forced_turn) {
        // Each limit is exclusive: 49 ms gives 3 and 50 ms already gives 4.
        if (r < 50) return 3;
        if (r < 80) return 4;
        if (r < 120) return 6;
    }
    if (r < 160) return 7;
    if (r < 200) return 8;
    if (r < 260) return 9;
    return 10;
}

// Four frames more than the delay, where delays below 2 count as 2. The result lies between 6 and
// 16: a delay of 7 gives 11, and one of 13 would give 17 and is capped.
int np_auto_input_prediction(int delay) {
    const int p = (delay > 2 ? delay : 2) + 4;
    return p > 16 ? 16 : p;
}

// Returns null when the match may start. The lack of players is reported first, so a host alone in
// the room is not told about mods. The count includes the host, hence the test for more than one.
const char* np_play_blocked_reason(int present, int waiting) {
    if (present > 1 && waiting == 0) return nullptr;
    return present <= 1 ? "Waiting for another player to join" : "Waiting for every player to install this lobby's mods";
}

// Works out which BIOS the session will use and words it for the players. Returns null if no seat
// is taken or the host is not among them, and then leaves ok untouched. The text lives in a static
// buffer that the next call overwrites, so it should be used at once and not kept.
const char* np_session_bios_text(const MirvekLauncherCNetplayMember* members, const bool* present, int seats,
                                 bool* ok) {
    static char s_text[256];
    int count = 0;
    bool host_present = false, host_openbios = false, all_have = true;
    for (int s = 0; s < seats && s < kNpRoomSeats; s++) {
        if (!present[s]) continue;
        count++;
        const MirvekLauncherCNetplayMember& mem = members[s];
        if (mem.is_host) {
            host_present = true;
            // A host that made no BIOS offer is treated like one that chose OpenBIOS.
            host_openbios = !mem.bios_offer || mem.prefers_openbios;
        }
        // A single player without the dump, or without any offer, is enough to rule out SCPH1001
        // for all.
        if (!mem.bios_offer || !mem.has_scph1001) all_have = false;
    }
    if (count == 0 || !host_present) return nullptr;
    const char* head = host_openbios ? "Host has selected OpenBIOS for this session."
                       : all_have    ? "All users agree on proprietary BIOS SCPH1001.bin for this session."
                                     : "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.";
    // False only for the fallback, where the host wanted SCPH1001 but someone lacks it; the room
    // then prints the text in the warning colour.
    if (ok) *ok = host_openbios || all_have;
    std::snprintf(s_text, sizeof s_text, "%s%s", head, kSaveNote);
    return s_text;
}

// Returns null when kicking is possible. Otherwise the reasons go from the seat to the viewer: an
// open seat says so to everyone, and a guest is told about the host's right before anything else.
// The last text remains for a host whose game side offers no kick.
const char* np_kick_unavailable_reason(bool is_host, bool occupied, bool seat_is_host, bool can_kick) {
    if (is_host && occupied && !seat_is_host && can_kick) return nullptr;
    if (!occupied) return "Open slot";
    if (!is_host) return "Only the host can kick";
    if (seat_is_host) return "Cannot kick the host";
    return "Kick unavailable";
}

// Settles the match settings and asks for the start. The order matters: rollback goes first, the
// delay depends on it, the prediction is computed from the delay, and the ready state is sent
// before the request. With rollback and a worst latency of 90 ms the delay becomes 6 and the
// prediction 10.
void np_room_play(LauncherModel* m) {
    const MirvekLauncherCNetplayCallbacks* np = np_table(m);
    if (!np) return;
    if (np->rollback_set) np->rollback_set(np->user, m->np_rollback);
    int rtt = 0;
    MirvekLauncherCNetplayMember members[kNpRoomSeats];
    bool present[kNpRoomSeats];
    read_members(np, members, present);
    // The slowest other player decides, since all players share one delay. A negative latency,
    // shown as a dash in the table, never exceeds the starting 0.
    for (int s = 0; s < kNpRoomSeats; s++)
        if (present[s] && !members[s].is_self && members[s].latency_ms > rtt) rtt = members[s].latency_ms;
    // A manual delay is left as it is; only the automatic one is worked out and sent here.
    if (!m->np_manual_delay && np->input_delay_set) {
        const bool turn = np->force_turn_get ? np->force_turn_get(np->user) != 0 : m->np_force_turn != 0;
        m->np_input_delay = np_auto_input_delay(rtt, m->np_rollback != 0, turn);
        np->input_delay_set(np->user, m->np_input_delay);
    }
    if (m->np_rollback && !m->np_manual_prediction && np->input_prediction_set) {
        m->np_input_prediction = np_auto_input_prediction(m->np_input_delay);
        np->input_prediction_set(np->user, m->np_input_prediction);
    }
    if (np->set_ready) {
        // Ready is withheld while the lobby's mods are incomplete on this machine. Without the
        // callback nothing is considered missing.
        const int ready = np->lobby_mods_missing ? np->lobby_mods_missing(np->user) == 0 : 1;
        np->set_ready(np->user, ready);
    }
    // The request returns 0 when it was accepted. On failure the message goes to np_status, which
    // the room shows below its header.
    if (!np->request_start || np->request_start(np->user, &m->settings) != 0) {
        lm_copy(m->np_status, "Could not start lobby (need at least two players, or server rejected start).");
        return;
    }
    m->np_status[0] = 0;
    // If the launch is already pending it is attempted at once. Otherwise only a message is set,
    // and draw_netplay_room_modal checks again on each later frame.
    if (np->launch_pending && np->launch_pending(np->user)) np_try_launch(m);
    else lm_copy(m->np_status, "Starting match\xE2\x80\xA6");
}

// The kick button's boot, drawn from shapes: this ImGui's 16-bit characters cannot name the emoji.
static void draw_boot(ImVec2 a, ImVec2 b, ImU32 colour) {
    // All shapes are placed relative to the centre of the given rectangle and span 18 by 18
    // pixels, so the drawing fits the 34 pixel button whether it is active or disabled.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float cx = (a.x + b.x) * 0.5f, cy = (a.y + b.y) * 0.5f;
    dl->AddRectFilled(ImVec2(cx - 7, cy - 9), ImVec2(cx + 1, cy + 4), colour, 1.5f);
    dl->AddRectFilled(ImVec2(cx - 7, cy + 1), ImVec2(cx + 9, cy + 7), colour, 3.0f, ImDrawFlags_RoundCornersRight);
    dl->AddRectFilled(ImVec2(cx - 8, cy + 7), ImVec2(cx + 10, cy + 9), colour, 1.0f);
}

// Draws one seat and handles dragging players between seats. It must run inside the six-column
// table of seat_table. A drop means different things: your own seat is moved to a free one or
// becomes a swap request on a taken one, while the host may move others directly.
void draw_lobby_seat_row(LauncherModel* m, const LauncherTheme* th, const MirvekLauncherCNetplayCallbacks* np,
                         int seat, const MirvekLauncherCNetplayMember* members, const bool* present,
                         float text_height, bool is_host) {
    const MirvekLauncherCNetplayMember& mem = members[seat];
    const bool occupied = present[seat];
    // The widgets have the same names in each row, so the seat number is needed to keep their IDs
    // apart.
    ImGui::PushID(seat);
    ImGui::TableNextRow(0, kSeatRowHeight);
    ImGui::TableSetColumnIndex(0);
    const ImVec2 cell = ImGui::GetCursorPos();
    // An invisible-label selectable across all columns makes the whole row a drop target. Overlap
    // has to be allowed, or it would swallow the hover and clicks meant for the grip and the kick
    // button drawn on top.
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                      ImVec2(0, kSeatRowHeight));
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kSeatPayload)) {
            // The source seat is checked against the array size before it is used as an index, and
            // dropping a row on itself does nothing.
            const int from = *static_cast<const int*>(p->Data);
            if (from >= 0 && from < kNpRoomSeats && from != seat) {
                // Tested before the host branch, so a host dragging their own row also goes
                // through the move or swap calls and does not push another player out with
                // move_member.
                if (present[from] && members[from].is_self) {
                    if (!present[seat]) {
                        if (!np->seat_move_self || np->seat_move_self(np->user, seat) != 0)
                            std::snprintf(m->np_status, sizeof m->np_status,
                                          "Could not move to P%d (seat refused by the host).", seat + 1);
                    } else if (np->seat_swap_request && np->seat_swap_request(np->user, seat) != 0) {
                        // Only a failure to send the request is reported here. The other player's
                        // answer shows up later through seat_swap.
                        std::snprintf(m->np_status, sizeof m->np_status, "Could not ask %s to swap seats.",
                                      members[seat].name);
                    }
                } else if (is_host && np->move_member) {
                    np->move_member(np->user, from, seat);
                }
            }
        }
        ImGui::EndDragDropTarget();
    }
    // The grip is active only if a drop could lead to something: the host can move anyone when
    // move_member exists, other players just their own row.
    const bool draggable = occupied && ((is_host && np->move_member) ||
                                        (mem.is_self && (np->seat_move_self || np->seat_swap_request)));
    // Goes back to the start of the cell, because the selectable has already moved the cursor past
    // it and the grip belongs on top.
    ImGui::SetCursorPos(cell);
    ImGui::InvisibleButton("##grip", ImVec2(28, kSeatRowHeight));
    {
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        const float cx = (a.x + b.x) * 0.5f, cy = (a.y + b.y) * 0.5f;
        const ImU32 c = ImGui::GetColorU32(theme_colour(th, draggable ? kThTextDim : kThBorder));
        for (int k = -1; k <= 1; k++)
            ImGui::GetWindowDrawList()->AddLine(ImVec2(cx - 7, cy + 4.0f * float(k)), ImVec2(cx + 7, cy + 4.0f * float(k)),
                                                c, 1.5f);
    }
    if (draggable) {
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (ImGui::BeginDragDropSource()) {
            // ImGui copies the payload, so passing the address of a parameter is fine even though
            // the drop happens in a later frame.
            ImGui::SetDragDropPayload(kSeatPayload, &seat, sizeof seat);
            ImGui::Text("P%d  %s", seat + 1, mem.name);
            np_text_in(th, kThOk, mem.is_host ? "Host" : "Connected");
            ImGui::EndDragDropSource();
        }
    }
    // Centres a line of text in the row: a text height of 16 gives (42 - 16) / 2 = 13 pixels down.
    // Each text column adds it to its own cursor.
    const float down = (kSeatRowHeight - text_height) * 0.5f;
    ImGui::TableSetColumnIndex(1);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + down);
    ImGui::Text("P%d", seat + 1);
    ImGui::TableSetColumnIndex(2);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + down);
    if (occupied) ImGui::TextUnformatted(mem.name);
    else np_text_in(th, kThTextDim, "Open slot");
    ImGui::TableSetColumnIndex(3);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + down);
    if (occupied) {
        np_text_in(th, kThOk, mem.is_host ? "Host" : "Connected");
        if (mem.bios_offer && ImGui::IsItemHovered())
            ImGui::SetTooltip("BIOS: %s%s", mem.prefers_openbios ? "OpenBIOS" : "SCPH-1001",
                              mem.has_scph1001 ? "" : " (no SCPH dump)");
    } else {
        np_text_in(th, kThTextDim, "Waiting");
    }
    ImGui::TableSetColumnIndex(4);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + down);
    // A dash stands for an empty seat, for the player's own row and for a negative, not yet usable
    // latency.
    if (occupied && !mem.is_self && mem.latency_ms >= 0) ImGui::Text("%d ms", mem.latency_ms);
    else np_text_in(th, kThTextDim, "\xE2\x80\x94");
    ImGui::TableSetColumnIndex(5);
    const ImVec2 k = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(k.x + (ImGui::GetContentRegionAvail().x - 34) * 0.5f, k.y + 4));
    const char* reason = np_kick_unavailable_reason(is_host, occupied, mem.is_host != 0, np->kick_member != nullptr);
    if (!reason) {
        // kick_member can be called without a check, because its presence was passed to
        // np_kick_unavailable_reason, which returns null only if it exists.
        if (ImGui::Button("##kick", ImVec2(34, 34))) np->kick_member(np->user, seat);
        draw_boot(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ImGui::GetColorU32(ImGuiCol_Text));
        tip("Kick player");
    } else {
        // Takes the same space as the real button but cannot trigger anything, and gives the
        // tooltip an item to attach the reason to.
        ImGui::InvisibleButton("##kick_off", ImVec2(34, 34));
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddRect(a, b, ImGui::GetColorU32(theme_colour(th, kThBorder)),
                                            ImGui::GetStyle().FrameRounding);
        draw_boot(a, b, ImGui::GetColorU32(ImGuiCol_TextDisabled));
        tip(reason);
    }
    ImGui::PopID();
}

// Called once per frame. It lets the game side do its work first, then decides from fresh state
// whether the room should be open, and draws it with its child windows. Guests and the host share
// the path; only the buttons and the settings window differ.
void draw_netplay_room_modal(LauncherModel* m, const LauncherTheme* th) {
    const MirvekLauncherCNetplayCallbacks* np = np_table(m);
    if (!np || !th) return;
    // Must come before the queries below, so that they see the state after this frame's network
    // work.
    if (np->pump) np->pump(np->user);
    np_ingest_last_error(m, np);
    // Checked before the lobby test, so a pending launch is handled even on a frame where the
    // lobby is already gone. For guests this is the way into the match, as they have no Play
    // button.
    if (np->launch_pending && np->launch_pending(np->user)) np_try_launch(m);
    const bool in_lobby = np->in_lobby ? np->in_lobby(np->user) != 0 : m->np_room_is_lan != 0;
    if (!in_lobby) {
        close_room(m);
        // CloseCurrentPopup acts on the popup being drawn, so the room has to be begun once more
        // just to close it.
        if (ImGui::IsPopupOpen(kRoomTitle) && ImGui::BeginPopupModal(kRoomTitle)) {
            ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        return;
    }
    if (!ImGui::IsPopupOpen(kRoomTitle)) ImGui::OpenPopup(kRoomTitle);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // A height of 0 lets ImGui fit the window to its content, and the centred position is set each
    // frame so that it stays in the middle as rows come and go.
    ImGui::SetNextWindowSize(ImVec2(640, 0), ImGuiCond_Always);
    if (!ImGui::BeginPopupModal(kRoomTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove))
        return;
    if (m->np_room_is_lan) lan_header(m, th, np);
    else online_header(m, th, np);
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    mods_summary(m, th);
    if (m->np_status[0]) np_text_in(th, kThWarn, m->np_status);

    const bool is_host = np->is_host && np->is_host(np->user);
    const int seats = room_seats(m, np);
    MirvekLauncherCNetplayMember members[kNpRoomSeats];
    bool present[kNpRoomSeats];
    read_members(np, members, present);
    int count = 0, waiting = 0;
    char waiting_names[160] = "";
    for (int s = 0; s < seats; s++) {
        if (!present[s]) continue;
        count++;
        // The host is not waited for, as their start request is what sets the match going.
        if (!members[s].ready && !members[s].is_host) {
            const size_t used = std::strlen(waiting_names);
            // Appends to the list within the space that is left. snprintf cuts off names that do
            // not fit and always terminates, so used stays below the array size and the remaining
            // size never drops to zero.
            std::snprintf(waiting_names + used, sizeof waiting_names - used, "%s%s", waiting ? ", " : "",
                          members[s].name);
            waiting++;
        }
    }
    // The split view addresses seats 0 to 3 directly, so it is used only with at least four seats.
    const bool linked = seats > 3 && ((np->lobby_kind_get && np->lobby_kind_get(np->user) == kNpLobbyLinked) ||
                                      (np->link_lobby_available && np->link_lobby_available(np->user) != 0));
    if (linked) linked_seat_tables(m, th, np, members, present, is_host);
    else seat_table(m, th, np, "lobby_players", 0, seats, members, present, is_host);

    bool ok = false;
    if (const char* bios = np_session_bios_text(members, present, seats, &ok)) {
        ImGui::Spacing();
        ImGui::PushTextWrapPos(0.0f);
        np_text_in(th, ok ? kThOk : kThWarn, bios);
        ImGui::PopTextWrapPos();
    }

    // The buttons are placed from this saved position, so that left and right groups share one row
    // whatever was drawn in between.
    const ImVec2 row = ImGui::GetCursorPos();
    const float avail = ImGui::GetContentRegionAvail().x;
    coloured_button_begin(ImVec4(0.72f, 0.20f, 0.24f, 1), ImVec4(0.84f, 0.28f, 0.32f, 1), ImVec4(0.58f, 0.14f, 0.18f, 1));
    const bool leave = ImGui::Button("Leave Lobby", ImVec2(130, 36));
    // Matches the four colours pushed by coloured_button_begin.
    ImGui::PopStyleColor(4);
    const bool mods = m->info.mod_provider != nullptr;
    if (is_host) {
        ImGui::SetCursorPos(ImVec2(row.x + 140, row.y));
        if (ImGui::Button("Settings", ImVec2(110, 36))) open_lobby_settings(m, np);
        if (mods) {
            ImGui::SetCursorPos(ImVec2(row.x + 260, row.y));
            if (ImGui::Button("Mods", ImVec2(110, 36))) m->np_open_lobby_mods = 1;
            tip("Pick the mods everyone in this lobby will run");
        }
        ImGui::SetCursorPos(ImVec2(row.x + avail - 150, row.y));
        const char* blocked = np_play_blocked_reason(count, waiting);
        const ImVec4 base = theme_colour(th, kThOk);
        coloured_button_begin(ImVec4(base.x, base.y, base.z, 1), scaled(base, 1.15f), scaled(base, 0.85f));
        ImGui::BeginDisabled(blocked != nullptr);
        const bool play = ImGui::Button("\xE2\x96\xB6 Play", ImVec2(150, 36));
        ImGui::EndDisabled();
        ImGui::PopStyleColor(4);
        // Placed right after the button, because tip refers to the last item; it works on the
        // disabled button as well.
        if (blocked) tip(blocked);
        if (play && !blocked) np_room_play(m);
    } else if (mods) {
        ImGui::SetCursorPos(ImVec2(row.x + 140, row.y));
        if (ImGui::Button("View Mods", ImVec2(110, 36))) m->np_open_lobby_mods = 1;
        tip("See the mods the host has enabled for this lobby");
    }
    // Moves below the 36 pixel buttons by hand, since the absolute placements above do not leave
    // the cursor at a dependable spot. The empty item makes ImGui accept the new position as part
    // of the content.
    ImGui::SetCursorPos(ImVec2(row.x, row.y + 36 + ImGui::GetStyle().ItemSpacing.y));
    ImGui::Dummy(ImVec2(0, 0));
    lobby_mod_plan(m, th, np, waiting, waiting_names);
    // These popups are drawn before the room's EndPopup, so they stack on top of the room; opened
    // outside it, they would replace it.
    seat_swap(th, np);
    lobby_mods_modal(m, th, np, is_host);
    if (is_host) lobby_settings_modal(m, th, np);
    if (leave) {
        // Leaving is carried out last, after all parts have been drawn with this frame's lobby
        // data and the child popups have ended, so that CloseCurrentPopup closes the room itself.
        close_room(m);
        // close_room keeps the remembered seat count, so it is dropped separately. Otherwise
        // room_seats could give the next lobby the size of this one when no live slot count is
        // available.
        m->np_room_seats = 0;
        if (np->leave) np->leave(np->user);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
