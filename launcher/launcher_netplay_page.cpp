// The Netplay view and the operations it shares (see launcher_netplay_page.h).
#include "launcher/launcher_netplay_page.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "base/atomic_file.h"
#include "launcher/launcher_ini_writer.h"
#include "launcher/launcher_footer.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_netplay_api.h"
#include "launcher/launcher_netplay_common.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_udp_port.h"
#include "launcher/launcher_widgets.h"

// Draws the lobby list, the footer actions and two modals, and runs the lobby operations behind
// them. Each frame draw_netplay pumps the game side first, then turns a reported error code into
// status text, then tries a pending launch, and only after that draws. Clicks either act on the
// callback table at once or set an np_open_* flag, which the modal functions poll when they are
// drawn. All of this meets in LauncherModel: np_status carries the latest message,
// np_selected_lobby is an index into the game's list (-1 for none), and np_list_requested stops
// the list being requested again every frame.
const char* const kNpNetworkSettingsPath = "saves/netplay/network settings";

namespace {

// One-shot guard for draw_netplay: while it is false, the next draw reads the settings file and
// scans the local addresses.
bool s_network_settings_loaded;

// The row layout depends on this height: the 30 high Join button sits 9 below the top of its cell,
// and 9 + 30 + 9 = 48. Change the three together.
constexpr float kRowHeight = 48;
// Counts bytes without the terminator, so buffers are declared one larger. Name and tags share
// these 95 bytes.
constexpr int kNameCut = 95;

// lm_copy is given the array itself here, so the destination has to stay an array member and not
// become a pointer.
void set_status(LauncherModel* m, const char* text) { lm_copy(m->np_status, text); }

bool starts_with(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

struct ErrorRow {
    const char* code;
    const char* text;
};
// Matched by exact code; a code missing here falls through to the generic text in np_error_text. A
// hex escape swallows every hex digit after it, so keep a non-hex character, such as the space
// used here, right behind the dash bytes.
const ErrorRow kErrorTexts[] = {
    {"need_players", "Need two players before starting."},
    {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
    {"relay_unavailable",
     "Lobby UDP SFU is unavailable. Fix INPUT_RELAY_* on the lobby server (online matches require it)."},
    {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", "Only the host can start the match."},
    {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy mirvek-net-server main."},
    {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"connect_timeout_lan",
     "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
    {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"version_mismatch", "Game version does not match the lobby."},
    {"game_mismatch", "This lobby is for a different game."},
};

// A successful join: which kind of room it is and how many seats it has.
void note_joined(LauncherModel* m, const MirvekLauncherCNetplayLobby& row) {
    // An id starting with "lan:" marks a LAN/direct room, and what follows those 4 characters is
    // kept as its endpoint. The id must be terminated before this runs, which both callers see to.
    if (starts_with(row.id, "lan:")) {
        m->np_room_is_lan = 1;
        lm_copy(m->np_lan_endpoint, row.id + 4);
    } else {
        // Clearing the endpoint keeps the address of an earlier LAN room from lingering in an
        // online one.
        m->np_room_is_lan = 0;
        m->np_lan_endpoint[0] = 0;
    }
    // A row that reports 0 or 1 seats is not believed; the game's own player count, brought into
    // 2..8, is used instead. A row reporting 4 gives 4.
    m->np_room_seats = row.max_players > 1 ? row.max_players : np_seats_for_players(m->players);
}

void disc_refusal(LauncherModel* m, const char* fallback) {
    // The disc check's own message is more specific, so the fallback shows only when that message
    // is empty.
    set_status(m, m->disc.message[0] ? m->disc.message : fallback);
}

// Reads the rows afresh from the callbacks every frame and keeps no copy. A click stores the row's
// index, and np_join_selected fetches the row again by that index.
void lobby_table(LauncherModel* m, const LauncherTheme* th, const MirvekLauncherCNetplayCallbacks* np) {
    // Without a list_count callback the count is 0, which shows the placeholder row and skips the
    // loop.
    const int count = np->list_count ? np->list_count(np->user) : 0;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 6));
    const ImGuiTableFlags flags =
        ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH;
    if (ImGui::BeginTable("netplay_lobby_table", 5, flags)) {
        ImGui::TableSetupColumn("Lobby", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn("Game", ImGuiTableColumnFlags_WidthStretch, 0.7f);
        ImGui::TableSetupColumn("Players", ImGuiTableColumnFlags_WidthFixed, 72);
        ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72);
        ImGui::TableSetupColumn("Join", ImGuiTableColumnFlags_WidthFixed, 88);
        ImGui::TableHeadersRow();
        const float centre = (kRowHeight - ImGui::GetTextLineHeight()) * 0.5f;
        if (count < 1) {
            ImGui::TableNextRow(0, kRowHeight);
            ImGui::TableSetColumnIndex(0);
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + centre);
            ImGui::TextUnformatted("No lobbies yet - host one.");
            for (int c = 1; c < 5; c++) {
                ImGui::TableSetColumnIndex(c);
                ImGui::TextUnformatted("");
            }
        }
        // Asked once per frame, because the answer is the same for all rows.
        const bool disc_ok = launcher_model_netplay_disc_ok(m) != 0;
        for (int i = 0; i < count; i++) {
            MirvekLauncherCNetplayLobby row;
            // Zeroing first means a field the callback leaves alone reads as empty or 0. The last
            // byte of each string is then forced to 0, so a completely filled array still ends.
            std::memset(&row, 0, sizeof row);
            if (!np->list_get || !np->list_get(np->user, i, &row)) continue;
            row.name[sizeof row.name - 1] = row.game[sizeof row.game - 1] = row.id[sizeof row.id - 1] = 0;
            // Every row uses the same labels, "##lobby_row" and "Join", so the index is what keeps
            // their ImGui ids apart.
            ImGui::PushID(i);
            ImGui::TableNextRow(0, kRowHeight);
            ImGui::TableSetColumnIndex(0);
            // Selectable moves the cursor below itself, so the top is remembered to draw the label
            // over the row afterwards.
            const float y = ImGui::GetCursorPosY();
            // The selectable covers the whole row, so overlap must be allowed for the Join button
            // on top of it to get its own clicks. The double-click flag makes the second press
            // report as well.
            const ImGuiSelectableFlags sel = ImGuiSelectableFlags_SpanAllColumns |
                                             ImGuiSelectableFlags_AllowDoubleClick |
                                             ImGuiSelectableFlags_AllowItemOverlap;
            if (ImGui::Selectable("##lobby_row", i == m->np_selected_lobby, sel, ImVec2(0, kRowHeight))) {
                // Selection and status are set before joining: np_join_selected reads the index,
                // and any refusal it writes must not be wiped afterwards.
                m->np_selected_lobby = i;
                m->np_status[0] = 0;
                if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) np_join_selected(m);
            }
            ImGui::SetCursorPosY(y + centre);
            char label[kNameCut + 1];
            ImGui::TextUnformatted(np_lobby_row_label(row, label, sizeof label));
            ImGui::TableSetColumnIndex(1);
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + centre);
            np_text_in(th, kThTextDim, row.game[0] ? row.game : "\xE2\x80\x94");
            ImGui::TableSetColumnIndex(2);
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + centre);
            ImGui::Text("%d / %d", row.players, row.max_players);
            ImGui::TableSetColumnIndex(3);
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + centre);
            // A negative latency means there is no figure to show and gives a dash; 0 is printed
            // as "0 ms".
            if (row.latency_ms >= 0) ImGui::Text("%d ms", row.latency_ms);
            else np_text_in(th, kThTextDim, "\xE2\x80\x94");
            ImGui::TableSetColumnIndex(4);
            const ImVec2 cell = ImGui::GetCursorPos();
            // Centres the 72 wide button: with 88 available, (88 - 72) * 0.5 leaves 8 on each
            // side.
            ImGui::SetCursorPos(ImVec2(cell.x + (ImGui::GetContentRegionAvail().x - 72) * 0.5f, cell.y + 9));
            ImGui::BeginDisabled(!disc_ok);
            const bool join = ImGui::Button("Join", ImVec2(72, 30));
            ImGui::EndDisabled();
            // A disabled button never reports its click; the hover plus the mouse press says why.
            if (!disc_ok && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) &&
                ImGui::IsMouseClicked(ImGuiMouseButton_Left))
                disc_refusal(m, "Mount the supported .cue dump before joining.");
            if (join && disc_ok) {
                m->np_selected_lobby = i;
                m->np_status[0] = 0;
                np_join_selected(m);
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    // Stays outside the if, because the matching push happens even when BeginTable returns false.
    ImGui::PopStyleVar();
}

// Applies one "key=value" line of the network settings file.
void apply_setting_line(LauncherModel* m, char* line) {
    // Removes LF and then CR, so files with either line ending work. Without a match strcspn
    // returns the length, and the write only replaces the terminator.
    line[std::strcspn(line, "\n")] = 0;
    line[std::strcspn(line, "\r")] = 0;
    // Splits at the first '=', so a value may contain more of them: "lobby_url=a=b" gives the
    // value "a=b". Lines without '=' or with an empty value leave the model as it was.
    char* eq = std::strchr(line, '=');
    if (!eq) return;
    *eq = 0;
    const char* value = eq + 1;
    if (!value[0]) return;
    if (std::strcmp(line, "lobby_url") == 0) {
        lm_copy(m->np_lobby_url, value);
    } else if (std::strcmp(line, "preferred_ip") == 0) {
        lm_copy(m->np_preferred_ip, value);
        // The host address is set along with the preference, so both agree until
        // np_refresh_host_ip compares the preference with the addresses this machine has.
        lm_copy(m->np_host_ip, value);
    } else if (std::strcmp(line, "preferred_port") == 0) {
        lm_copy(m->np_host_port, value);
    }
}

// One footer action by index: 0 Host Lobby, 1 Network Settings, 2 Refresh, 3 Join Direct.
void footer_action(LauncherModel* m, int action) {
    const MirvekLauncherCNetplayCallbacks* np = np_table(m);
    switch (action) {
    case 0:
        // The checks run in order: disc, then player name, then the host modal. With no name only
        // the name prompt is requested, and hosting takes another click once the name is saved.
        if (!launcher_model_netplay_disc_ok(m)) {
            disc_refusal(m, "Mount the supported .cue dump before hosting.");
        } else if (!m->np_player_name[0]) {
            m->np_open_player_name = 1;
        } else {
            np_connect_and_list(m);
            m->np_lan_only = 0;
            np_refresh_host_ip(m);
            // Fills in a name only when the field is empty, so one typed earlier survives. The
            // password is always cleared, so an old one is not carried into a new lobby.
            if (!m->np_host_lobby_name[0])
                std::snprintf(m->np_host_lobby_name, sizeof m->np_host_lobby_name, "%s's Lobby", m->np_player_name);
            m->np_host_password[0] = 0;
            m->np_open_host = 1;
        }
        break;
    case 1: {
        const char* url = np && np->default_url ? np->default_url(np->user) : nullptr;
        // The modal edits np_lobby_url directly, so it is refilled from the game side before
        // opening; without a URL it starts empty.
        lm_copy(m->np_lobby_url, url ? url : "");
        m->np_open_network_settings = 1;
        break;
    }
    case 2:
        np_connect_and_list(m);
        // The selection is only an index and could point at a different lobby once the list is
        // reloaded, so it is dropped.
        m->np_selected_lobby = -1;
        break;
    case 3:
        m->np_open_direct = 1;
        break;
    }
}

// The order is a contract: the index is passed to footer_action and also picks the position and
// width in draw_netplay_footer_actions.
const char* const kFooterLabels[4] = {"Host Lobby", "Network Settings", "Refresh", "Join Direct"};
constexpr const char* kRefreshTip = "Reload server lobbies and rescan LAN/Direct IP";

void network_settings_modal(LauncherModel* m, const LauncherTheme* th) {
    const char* title = "Network Settings";
    // The flag is the request and the popup follows it. Closing must therefore clear the flag as
    // well as call CloseCurrentPopup, or the popup would open again on the next frame.
    if (m->np_open_network_settings && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const MirvekLauncherCNetplayCallbacks* np = np_table(m);
    np_text_in(th, kThTextDim, "Lobby server URL");
    ImGui::SetNextItemWidth(440);
    const bool enter = ImGui::InputText("##lobby_server_url", m->np_lobby_url, sizeof m->np_lobby_url,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    if (modal_cancel_button("Cancel", ImVec2(120, 0))) {
        // Typing has already changed the model's URL, so Cancel has to put the game side's value
        // back.
        const char* url = np && np->default_url ? np->default_url(np->user) : nullptr;
        lm_copy(m->np_lobby_url, url ? url : "");
        m->np_open_network_settings = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->np_lobby_url[0]);
    const bool save = ImGui::Button("Save", ImVec2(120, 0));
    ImGui::EndDisabled();
    // Enter does not pass through the disabled Save button, so the empty check is repeated here.
    if ((save || enter) && m->np_lobby_url[0]) {
        // The game side gets the new URL before np_connect_and_list runs, so a connection started
        // there can use it.
        if (np && np->set_lobby_url) np->set_lobby_url(np->user, m->np_lobby_url);
        np_save_network_settings(m);
        np_connect_and_list(m);
        m->np_open_network_settings = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void join_password_modal(LauncherModel* m, const LauncherTheme* th) {
    const char* title = "Join Lobby";
    if (m->np_open_join_password && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const MirvekLauncherCNetplayCallbacks* np = np_table(m);
    ImGui::SetNextItemWidth(320);
    ImGui::InputText("Password", m->np_join_password, sizeof m->np_join_password, ImGuiInputTextFlags_Password);
    // Shown inside the modal because the page's own status line lies behind it; a wrong password
    // is reported here while the field keeps its text for another try.
    if (m->np_status[0]) np_text_in(th, kThWarn, m->np_status);
    if (modal_cancel_button("Cancel", ImVec2(120, 0))) {
        m->np_open_join_password = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Join", ImVec2(120, 0))) {
        MirvekLauncherCNetplayLobby row;
        std::memset(&row, 0, sizeof row);
        // The row is fetched again by index, since the list may have changed while the password
        // was being typed.
        if (np && np->list_get && np->join && np->list_get(np->user, m->np_selected_lobby, &row)) {
            row.id[sizeof row.id - 1] = 0;
            char bind[64];
            if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
                set_status(m, "No free UDP port near 7778. Try again.");
            } else {
                const int r = np->join(np->user, row.id, m->np_join_password, bind);
                // Only 0 counts as joined and closes the modal. -2 is a wrong password, -3 means
                // no LAN/direct lobby answered at that address, and any other value gets the
                // general message.
                if (r == 0) {
                    note_joined(m, row);
                    m->np_open_join_password = 0;
                    m->np_status[0] = 0;
                    ImGui::CloseCurrentPopup();
                } else {
                    set_status(m, r == -2   ? "Incorrect password."
                                  : r == -3 ? "No LAN/Direct IP lobby at that address."
                                            : "Could not join lobby.");
                }
            }
        }
    }
    ImGui::EndPopup();
}

}  // namespace

void np_player_name_save(LauncherModel* m) {
    if (!m || !m->np_player_name_edit[0]) return;
    char old_default[sizeof m->np_host_lobby_name];
    // The old default has to be built before np_player_name is overwritten. Going from "Ann" to
    // "Bob" turns "Ann's Lobby" into "Bob's Lobby", while a custom "Friday Games" stays. The
    // buffer has the size of the lobby name, so a truncated default still compares equal.
    std::snprintf(old_default, sizeof old_default, "%s's Lobby", m->np_player_name);
    const bool follows = !m->np_host_lobby_name[0] || !std::strcmp(m->np_host_lobby_name, old_default);
    lm_copy(m->np_player_name, m->np_player_name_edit);
    if (follows) std::snprintf(m->np_host_lobby_name, sizeof m->np_host_lobby_name, "%s's Lobby", m->np_player_name);
    const MirvekLauncherCNetplayCallbacks* np = np_table(m);
    if (np && np->set_player_name) np->set_player_name(np->user, m->np_player_name);
    m->np_open_player_name = 0;
}

void np_player_name_cancel(LauncherModel* m) {
    if (!m) return;
    lm_copy(m->np_player_name_edit, m->np_player_name);
    m->np_open_player_name = 0;
    if (!m->np_player_name[0]) {
        // draw_netplay opens the prompt only while this flag is 0, so clearing it lets the prompt
        // appear again on the next visit to the page.
        m->np_name_required = 0;
        launcher_model_set_view(m, 0);
    }
}

const char* np_lobby_row_label(const MirvekLauncherCNetplayLobby& row, char* out, size_t size) {
    // Tags start with two spaces to set them off from the name: a locked lobby with no name reads
    // "Unnamed lobby  [locked]".
    const bool linked = row.lobby_kind == kNpLobbyLinked;
    const char* tag = linked ? (row.has_password ? "  [VOV-Azer] [locked]" : "  [VOV-Azer]")
                             : (row.has_password ? "  [locked]" : "");
    char cut[kNameCut + 1];
    // Formatting first into the fixed buffer applies the 95 byte limit even when the caller's
    // buffer is larger; the second copy then respects the caller's size.
    std::snprintf(cut, sizeof cut, "%s%s", row.name[0] ? row.name : "Unnamed lobby", tag);
    std::snprintf(out, size, "%s", cut);
    return out;
}

// 0 and 1 become 2, 2 to 8 pass unchanged, and 9 or more becomes 8.
int np_seats_for_players(int players) { return players <= 1 ? 2 : players > 8 ? 8 : players; }

void np_reset_page_state(void) { s_network_settings_loaded = false; }

// Expects a non-null code, because it goes straight into strcmp; np_ingest_last_error filters out
// null and empty ones.
void np_error_text(const char* code, char* out, size_t size) {
    for (const ErrorRow& row : kErrorTexts) {
        if (std::strcmp(row.code, code) == 0) {
            std::snprintf(out, size, "%s", row.text);
            return;
        }
    }
    std::snprintf(out, size, "Lobby error: %s", code);
}

void np_ingest_last_error(LauncherModel* m, const MirvekLauncherCNetplayCallbacks* np) {
    if (!m || !np || !np->last_error) return;
    const char* code = np->last_error(np->user);
    if (!code || !code[0]) return;
    // The text is copied before the error is cleared, as the code string belongs to the game side.
    // Clearing it stops the same error from overwriting newer status text every frame.
    np_error_text(code, m->np_status, sizeof m->np_status);
    if (np->clear_last_error) np->clear_last_error(np->user);
}

void np_connect_and_list(LauncherModel* m) {
    const MirvekLauncherCNetplayCallbacks* np = np_table(m);
    if (!np) return;
    // The name goes out before any connect call, so the game side already has it when the
    // connection starts.
    if (np->set_player_name && m->np_player_name[0]) np->set_player_name(np->user, m->np_player_name);
    const bool connected = np->connected && np->connected(np->user);
    // When a connection exists or is under way, or there is no connect callback, only the list is
    // requested. Otherwise connect comes first and the list request follows it.
    if ((np->connecting && np->connecting(np->user)) || !np->connect || connected) {
        if (np->request_list) np->request_list(np->user);
        m->np_list_requested = 1;
        // An open connection leaves the status alone; in the other cases the "Connecting" text
        // below is shown.
        if (connected) return;
    } else {
        np->connect(np->user);
        if (np->request_list) np->request_list(np->user);
        m->np_list_requested = 1;
    }
    // draw_netplay recognises this message by its first word, "Connecting", to clear or replace it
    // later. Keep that prefix if the text changes.
    set_status(m, "Connecting to lobby server\xE2\x80\xA6");
}

void np_try_launch(LauncherModel* m) {
    const MirvekLauncherCNetplayCallbacks* np = np_table(m);
    if (!np || !np->fill_launch) return;
    MirvekLauncherCNetplayLaunch launch;
    std::memset(&launch, 0, sizeof launch);
    // Launching needs both a successful fill and a set active field; otherwise the function
    // returns without clearing the pending state.
    if (!np->fill_launch(np->user, &launch) || !launch.active) return;
    const MirvekLauncherCModProvider* p = m->info.mod_provider;
    // Here 0 means failure, unlike the join callback. With no provider or no commit_netplay slot,
    // the launch goes on without this step.
    if (p && p->commit_netplay && p->commit_netplay(p->user, launcher_model_rom_path(m)) == 0) {
        mod_note_error(m);  // the start stays pending and is tried again next frame
        std::snprintf(m->np_status, sizeof m->np_status, "Cannot start: %s",
                      m->mod_status[0] ? m->mod_status : "this lobby's mods could not be applied on this machine.");
        return;
    }
    // The launch record is stored before the pending state is cleared, and the exit code is set
    // last, once everything it relies on is in the model.
    m->np_launch = launch;
    if (np->clear_launch_pending) np->clear_launch_pending(np->user);
    m->exit_code = kLauncherPlay;
}

void np_refresh_host_ip(LauncherModel* m) {
    const MirvekLauncherCNetplayCallbacks* np = np_table(m);
    if (!np) return;
    // The list is rebuilt from nothing on each call, so addresses that have gone away disappear.
    // The loop index is bounded by the array size, and at most one entry is added per step, so the
    // count cannot pass it.
    m->np_local_address_count = 0;
    const int cap = int(sizeof m->np_local_addresses / sizeof m->np_local_addresses[0]);
    if (np->local_address_get) {
        for (int i = 0; i < cap; i++) {
            MirvekLauncherCNetplayLocalAddress a;
            std::memset(&a, 0, sizeof a);
            if (!np->local_address_get(np->user, i, &a)) break;
            a.address[63] = a.interface_name[63] = 0;
            // An empty address starts out as known and is skipped, as are repeats: A, empty, A, B
            // is stored as A, B.
            bool known = !a.address[0];
            for (int k = 0; k < m->np_local_address_count && !known; k++)
                known = std::strcmp(m->np_local_addresses[k].address, a.address) == 0;
            if (!known) m->np_local_addresses[m->np_local_address_count++] = a;
        }
    }
    // The single-address callback is only a fallback for when the enumeration gave nothing.
    if (m->np_local_address_count == 0 && np->local_ip) {
        char ip[64] = {0};
        np->local_ip(np->user, ip, sizeof ip);
        ip[63] = 0;
        if (ip[0]) {
            MirvekLauncherCNetplayLocalAddress& a = m->np_local_addresses[m->np_local_address_count++];
            std::memset(&a, 0, sizeof a);
            lm_copy(a.address, ip);
            lm_copy(a.interface_name, "Local network");
        }
    }
    if (m->np_local_address_count == 0) {
        // The preferred address is left untouched here, so it can still be matched by a later
        // refresh.
        lm_copy(m->np_host_ip, "Unavailable");
        return;
    }
    // Looks for the preferred address, or the current host address when there is none. If no entry
    // matches, index 0 is used, and that choice then becomes the new preference.
    const char* want = m->np_preferred_ip[0] ? m->np_preferred_ip : m->np_host_ip;
    int pick = 0;
    for (int k = 0; k < m->np_local_address_count; k++)
        if (std::strcmp(m->np_local_addresses[k].address, want) == 0) pick = k;
    char chosen[64];
    lm_copy(chosen, m->np_local_addresses[pick].address);
    lm_copy(m->np_host_ip, chosen);
    lm_copy(m->np_preferred_ip, chosen);
}

void np_load_network_settings(LauncherModel* m) {
    if (!m) return;
    FILE* f = launcher_open_text_file(kNpNetworkSettingsPath, "the network settings keep their defaults", nullptr);
    if (!f) return;
    char line[320];
    while (std::fgets(line, sizeof line, f)) apply_setting_line(m, line);
    std::fclose(f);
    const MirvekLauncherCNetplayCallbacks* np = np_table(m);
    // The URL is passed on after the whole file has been read, and only when one is set, so an
    // empty value never replaces what the game side has.
    if (np && np->set_lobby_url && m->np_lobby_url[0]) np->set_lobby_url(np->user, m->np_lobby_url);
}

void np_save_network_settings(LauncherModel* m) {
    if (!m) return;
    // mkdir creates a single level, so the parent comes first. A folder that already exists is
    // fine; any other error gives up without writing.
    if ((mkdir("saves", 0755) != 0 && errno != EEXIST) || (mkdir("saves/netplay", 0755) != 0 && errno != EEXIST))
        return;
    char text[512];
    // The keys must match those in apply_setting_line. An empty value is written as "key=" and
    // ignored when read back.
    const int n = std::snprintf(text, sizeof text, "lobby_url=%s\npreferred_ip=%s\npreferred_port=%s\n", m->np_lobby_url,
                                m->np_preferred_ip[0] ? m->np_preferred_ip : m->np_host_ip, m->np_host_port);
    // snprintf returns the length it needed, so 512 or more means the text was cut; nothing is
    // written then and the previous file remains.
    if (n > 0 && size_t(n) < sizeof text) atomic_file_write(kNpNetworkSettingsPath, text, size_t(n));
}

void np_join_selected(LauncherModel* m) {
    const MirvekLauncherCNetplayCallbacks* np = np_table(m);
    if (!np) return;
    if (m->np_selected_lobby < 0) {
        set_status(m, "Select a lobby from the server list.");
        return;
    }
    MirvekLauncherCNetplayLobby row;
    std::memset(&row, 0, sizeof row);
    if (!np->list_get || !np->list_get(np->user, m->np_selected_lobby, &row)) {
        set_status(m, "Selected lobby is no longer available.");
        return;
    }
    row.id[sizeof row.id - 1] = 0;
    // A locked lobby is not joined here: the modal takes over and joins the row at
    // np_selected_lobby, so the selection has to stay as it is.
    if (row.has_password) {
        m->np_join_password[0] = 0;
        m->np_open_join_password = 1;
        return;
    }
    if (!np->join) return;
    char bind[64];
    // The local UDP bind is prepared right before joining, and failure ends the attempt before the
    // game side is asked.
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        set_status(m, "No free UDP port near 7778. Try again.");
        return;
    }
    const int r = np->join(np->user, row.id, "", bind);
    if (r == 0) note_joined(m, row);
    else if (r == -3) set_status(m, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
    else set_status(m, "Could not join lobby.");
}

void np_copyable_readonly_input(const char* id, char* text, size_t size, const LauncherTheme* th) {
    const float* c = th->colors[kThControl];
    // Dims the three colour channels to 65 percent and keeps alpha, so 0.40 becomes 0.26. Using
    // one colour for all three states keeps the field from reacting to the mouse like an editable
    // one.
    const ImVec4 frame(c[0] * 0.65f, c[1] * 0.65f, c[2] * 0.65f, c[3]);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, frame);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, frame);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, frame);
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(th, kThTextDim));
    ImGui::InputText(id, text, size, ImGuiInputTextFlags_ReadOnly);
    // The count must equal the number of colours pushed above.
    ImGui::PopStyleColor(4);
}

void draw_netplay(LauncherModel* m, const LauncherTheme* th) {
    const MirvekLauncherCNetplayCallbacks* np = np_table(m);
    if (!np || !th) return;
    if (!s_network_settings_loaded) {
        // Settings are loaded before the address scan, because the scan looks for the saved
        // preferred address.
        s_network_settings_loaded = true;
        np_load_network_settings(m);
        np_refresh_host_ip(m);
    }
    // np_name_required remembers that the prompt was already raised, so it is not requested again
    // on every frame.
    if (!m->np_player_name[0] && !m->np_open_player_name && !m->np_name_required) {
        m->np_open_player_name = 1;
        m->np_name_required = 1;
    }
    if (!m->np_list_requested) {
        np_connect_and_list(m);
        m->np_selected_lobby = -1;
    }
    // Pumping comes first so that the error, launch and connection checks below see this frame's
    // state.
    if (np->pump) np->pump(np->user);
    np_ingest_last_error(m, np);
    if (np->launch_pending && np->launch_pending(np->user)) np_try_launch(m);
    const bool connected = np->connected && np->connected(np->user);
    const bool connecting = np->connecting && np->connecting(np->user);
    if (connected) {
        // Only a message starting with "Connecting" is cleared or turned into a failure; other
        // messages, such as a join refusal, stay.
        if (starts_with(m->np_status, "Connecting")) m->np_status[0] = 0;
    } else if (!connecting && m->np_list_requested && starts_with(m->np_status, "Connecting")) {
        set_status(m, "Could not reach lobby server.");
    }
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("netplay_lobbies", ImVec2(0, 0), false);
    // Popped right after BeginChild, so the transparent background applies to this child alone.
    ImGui::PopStyleColor();
    np_text_in(th, kThAccentText, "LOBBIES");
    if (m->np_status[0]) np_text_in(th, kThWarn, m->np_status);
    ImGui::Spacing();
    lobby_table(m, th, np);
    // ImGui requires EndChild whatever BeginChild returned, unlike EndTable and EndPopup.
    ImGui::EndChild();
}

void draw_netplay_page_modals(LauncherModel* m, const LauncherTheme* th) {
    if (!np_table(m) || !th) return;
    network_settings_modal(m, th);
    join_password_modal(m, th);
}

void draw_netplay_footer_actions(LauncherModel* m, const LauncherTheme* th, float x, float w, float row) {
    if (!np_table(m) || !th) return;
    if (w >= float(kNpFooterWideWidth)) {
        // At the minimum width of 708 the third button ends at x + 500 and the last starts at x +
        // 518, leaving a gap of 18. Recheck kNpFooterWideWidth when changing these numbers.
        const float at[4] = {x, x + 200, x + 380, x + w - 190};
        const float width[4] = {190, 170, 120, 190};
        for (int i = 0; i < 4; i++) {
            ImGui::SetCursorScreenPos(ImVec2(at[i], row));
            if (ImGui::Button(kFooterLabels[i], ImVec2(width[i], 46))) footer_action(m, i);
            if (i == 2 && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kRefreshTip);
        }
        return;
    }
    ImGui::SetCursorScreenPos(ImVec2(x, row));
    if (ImGui::Button("Actions##np_footer", ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
    if (ImGui::BeginPopup("##netplay_footer_menu")) {
        ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), false);
        for (int i = 0; i < 4; i++) {
            if (ImGui::Selectable(kFooterLabels[i])) {
                // footer_action only sets flags for the modals, so they are opened later by their
                // own draw functions and not inside this menu's popup.
                footer_action(m, i);
                // The entries sit in a child window and not directly in the popup, so the menu is
                // closed explicitly.
                ImGui::CloseCurrentPopup();
            }
            if (i == 2 && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kRefreshTip);
        }
        ImGui::EndChild();
        ImGui::EndPopup();
    }
}
