// The host and direct-join modals (see launcher_netplay_dialogs.h).
#include "launcher/launcher_netplay_dialogs.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_netplay_api.h"
#include "launcher/launcher_netplay_common.h"
#include "launcher/launcher_netplay_page.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_udp_port.h"
#include "launcher/launcher_widgets.h"

namespace {

// Draws the two modals that open a netplay room, one to host a lobby and one to join a host by
// address, and carries out what their buttons ask. The model holds the edited fields and the open
// flags: a set flag makes the draw function open its popup, and both cancel and success must clear
// it or the popup returns in the next frame. Hosting checks the disc and the UDP port, passes the
// session options to the game's table and then calls create; joining checks the address, prepares
// a local port and calls join. Host errors go to the static text here, join errors to the model's
// status.
char s_host_create_status[160];
bool s_host_created;    // closed by a successful create this frame

// fmt must contain exactly one %s, which takes arg. Ready-made texts go through "%s", so that a
// percent sign in them is not read as a format. Longer messages are cut at 159 bytes.
void host_status(const char* fmt, const char* arg) {
    std::snprintf(s_host_create_status, sizeof s_host_create_status, fmt, arg);
}

// The two words are texts the address field can hold in place of an address. They are compared
// exactly, so code that writes them and this test must agree, or Create Lobby would be enabled
// without an address.
bool address_known(const char* ip) {
    return ip[0] && std::strcmp(ip, "Unavailable") != 0 && std::strcmp(ip, "Detecting...") != 0;
}

void address_row(LauncherModel* m) {
    ImGui::SetNextItemWidth(-1);
    // With no address or just one there is nothing to choose, so the field is shown read-only.
    if (m->np_local_address_count < 2) {
        ImGui::InputText("##host_ip", m->np_host_ip, sizeof m->np_host_ip, ImGuiInputTextFlags_ReadOnly);
        return;
    }
    // Holds 8 rows, so np_local_address_count must not be greater. A row fits the longest label:
    // two texts of up to 63 bytes, " (", ")" and the terminator make 130 of its 140 bytes.
    char labels[8][140];
    int current = 0;
    for (int i = 0; i < m->np_local_address_count; i++) {
        const MirvekLauncherCNetplayLocalAddress& a = m->np_local_addresses[i];
        if (a.interface_name[0]) std::snprintf(labels[i], sizeof labels[i], "%s (%s)", a.interface_name, a.address);
        else std::snprintf(labels[i], sizeof labels[i], "%s", a.address);
        if (std::strcmp(a.address, m->np_host_ip) == 0) current = i;
    }
    if (ImGui::BeginCombo("##host_ip", labels[current])) {
        for (int i = 0; i < m->np_local_address_count; i++) {
            if (ImGui::Selectable(labels[i], i == current)) {
                lm_copy(m->np_host_ip, m->np_local_addresses[i].address);
                // The choice is kept both as the current address and as the preferred one, and is
                // saved at once, without waiting for a lobby to be created.
                lm_copy(m->np_preferred_ip, m->np_local_addresses[i].address);
                np_save_network_settings(m);
            }
        }
        ImGui::EndCombo();
    }
}

// The lobby type, when the game side offers linked consoles: its kind, or -1 when not offered.
// The type settles the seat count.
int lobby_type_row(LauncherModel* m, const LauncherTheme* th) {
    const MirvekLauncherCNetplayCallbacks* np = np_table(m);
    if (!np || !np->link_lobby_available || !np->link_lobby_available(np->user)) return -1;
    static const char* const kKinds[] = {"Standard \xE2\x80\x94 1 console, 2 players",
                                         "VOV-Azer \xE2\x80\x94 2 consoles, 4 players"};
    // Without a getter the lobby counts as standard, here and after a change.
    int kind = np->lobby_kind_get ? np->lobby_kind_get(np->user) : kNpLobbyStandard;
    np_text_in(th, kThTextDim, "Lobby Type");
    ImGui::SetNextItemWidth(220);
    if (ImGui::BeginCombo("##host_lobby_kind", kKinds[kind == kNpLobbyLinked ? 1 : 0])) {
        for (int k = 0; k < 2; k++) {
            // k is both the index into kKinds and the value given to the game side, so the texts
            // must stay in the order of kNpLobbyStandard (0) and kNpLobbyLinked (1).
            if (ImGui::Selectable(kKinds[k], (kind == kNpLobbyLinked ? 1 : 0) == k) && np->lobby_kind_set) {
                np->lobby_kind_set(np->user, k);
                // Reads the kind back instead of assuming k, so the seat count below follows what
                // the game side really holds.
                kind = np->lobby_kind_get ? np->lobby_kind_get(np->user) : kNpLobbyStandard;
            }
        }
        ImGui::EndCombo();
    }
    if (kind == kNpLobbyLinked) {
        ImGui::SameLine();
        np_text_in(th, kThTextDim, "P1/P2 on console A, P3/P4 on console B");
        // Written in every frame the row is drawn, so an earlier choice of seats does not survive
        // a change of type.
        m->np_host_max_players = 4;
    } else {
        m->np_host_max_players = 2;
    }
    return kind;
}

// Seats of the lobby; type_kind is lobby_type_row's answer.
void max_players_row(LauncherModel* m, const LauncherTheme* th, int type_kind) {
    const int cap = np_seats_for_players(m->players);
    // The seats are fixed when the game has at most two players or when a lobby type was offered,
    // since lobby_type_row has then already set them.
    const bool locked = m->players <= 2 || type_kind >= 0;
    // The lower bound goes first and the cap second, so the cap wins: with a cap of 4, a stored 0
    // becomes 2 and a stored 8 becomes 4.
    if (m->np_host_max_players <= 1) m->np_host_max_players = 2;
    if (m->np_host_max_players > cap) m->np_host_max_players = cap;
    np_text_in(th, kThTextDim, "Max Players");
    ImGui::BeginDisabled(locked);
    ImGui::SetNextItemWidth(140);
    char preview[16];
    std::snprintf(preview, sizeof preview, "%d", m->np_host_max_players);
    if (ImGui::BeginCombo("##host_max_players", preview)) {
        for (int n = 2; n <= cap; n++) {
            char label[16];
            std::snprintf(label, sizeof label, "%d", n);
            if (ImGui::Selectable(label, n == m->np_host_max_players)) m->np_host_max_players = n;
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    if (locked) {
        ImGui::SameLine();
        // The linked kind is tested first because it is also >= 0; in the other order it would get
        // the one-console text.
        np_text_in(th, kThTextDim, type_kind == kNpLobbyLinked ? "(set by lobby type)"
                                   : type_kind >= 0           ? "(one console seats 2)"
                                                              : "(this game is 2-player)");
    }
}

}  // namespace

// Accepts one to five digits with a value from 1 to 65535; signs, spaces and empty text fail.
// "65535" passes, "65536" and "0" do not, and "00080" passes as 80. The length limit keeps v at
// 99999 or less, so the sum cannot overflow.
int np_port_text_ok(const char* text) {
    if (!text || !text[0] || std::strlen(text) > 5) return 0;
    long v = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return 0;
        v = v * 10 + (*p - '0');
    }
    return v >= 1 && v <= 65535;
}

// Decides whether the Create Lobby button is enabled. np_host_create repeats only the disc check
// and fills in defaults for an empty address or port.
int np_host_can_create(const LauncherModel* m) {
    return m && np_port_text_ok(m->np_host_port) && address_known(m->np_host_ip) &&
           launcher_model_netplay_disc_ok(m);
}

// Points into the static buffer, so the text changes with the next message; it is empty when there
// is nothing to report.
const char* np_host_create_status(void) { return s_host_create_status; }

void np_host_create(LauncherModel* m) {
    if (!m) return;
    if (!launcher_model_netplay_disc_ok(m)) {
        host_status("%s", m->disc.message[0] ? m->disc.message : "Disc TOC not valid for netplay.");
        return;
    }
    const MirvekLauncherCNetplayCallbacks* np = np_table(m);
    if (!np || !np->create) return;
    // Runs before create for a lobby that is not LAN-only. Its outcome is not tested here; the
    // connected slot is asked after create instead.
    if (!m->np_lan_only) np_connect_and_list(m);
    const char* port_text = m->np_host_port[0] ? m->np_host_port : "7777";
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "%s:%s", m->np_host_ip[0] ? m->np_host_ip : "127.0.0.1", port_text);
    const int port = launcher_endpoint_port(endpoint);
    if (m->np_lan_only) {
        // A LAN lobby keeps exactly the port that was typed, and a busy one is reported for the
        // user to change.
        if (!launcher_udp_port_available(port)) {
            host_status("Port %s is already in use. Choose a different port for this LAN lobby.", port_text);
            return;
        }
    } else {
        const int free_port = launcher_udp_find_free_port(port, 32);
        if (free_port < 0 ||
            (free_port != port && launcher_endpoint_set_port(endpoint, sizeof endpoint, free_port) != 0)) {
            host_status("No free UDP port near %s. Try again.", port_text);
            return;
        }
    }
    const char* name = m->np_host_lobby_name[0] ? m->np_host_lobby_name : "Netplay Lobby";
    const int cap = np_seats_for_players(m->players);
    // The same bounds as in max_players_row, applied again because this function can be called
    // without that row having been drawn.
    int players = m->np_host_max_players > 1 ? m->np_host_max_players : 2;
    if (players > cap) players = cap;
    m->np_host_max_players = players;
    // The options are handed over before create, as nothing after it would pass them on. A slot
    // that is not set is skipped.
    if (np->rollback_set) np->rollback_set(np->user, m->np_rollback);
    if (np->input_prediction_set) np->input_prediction_set(np->user, m->np_input_prediction);
    if (np->input_delay_set) np->input_delay_set(np->user, m->np_input_delay);
    const int r = np->create(np->user, name, endpoint, m->np_host_password, &m->settings, m->np_lan_only, players);
    // -4 reports a port problem with the same texts as the checks above, since a port found free
    // there can be taken before create uses it.
    if (r == -4) {
        host_status(m->np_lan_only ? "Port %s is already in use. Choose a different port for this LAN lobby."
                                   : "No free UDP port near %s. Try again.",
                    port_text);
        return;
    }
    if (r != 0) {
        host_status("%s", "Could not create lobby.");
        return;
    }
    // create gets the endpoint as a writable buffer, so it is terminated again before being read.
    // The port field then takes what follows the colon, which may differ from the number that was
    // typed.
    endpoint[sizeof endpoint - 1] = 0;
    const char* colon = std::strchr(endpoint, ':');
    if (colon) lm_copy(m->np_host_port, colon + 1);
    lm_copy(m->np_lan_endpoint, endpoint);
    lm_copy(m->np_preferred_ip, m->np_host_ip);
    np_save_network_settings(m);
    s_host_create_status[0] = 0;
    m->np_room_seats = players;
    // A lobby meant to be online also counts as LAN when the connection is not up, or when the
    // table cannot tell.
    m->np_room_is_lan = m->np_lan_only || !np->connected || np->connected(np->user) == 0;
    // Clearing the request keeps the modal from reopening; s_host_created lets the draw function
    // close the popup from inside, where ImGui requires it.
    m->np_open_host = 0;
    s_host_created = true;
}

const char* np_direct_address_refusal(const char* ip, const char* port) {
    in_addr parsed{};
    if (ip && ip[0] && inet_pton(AF_INET, ip, &parsed) != 1)
        return "That is not an IPv4 address: four numbers from 0 to 255 joined by dots, such as 192.168.1.20.";
    if (port && port[0]) {
        char* end = nullptr;
        const long value = std::strtol(port, &end, 10);
        // end stops at the first character that is not part of the number, so "77x" is refused
        // although strtol read 77.
        if (*end != '\0' || value < 1 || value > 65535) return "The port must be a number from 1 to 65535.";
    }
    return nullptr;
}

int np_direct_join(LauncherModel* m) {
    const MirvekLauncherCNetplayCallbacks* np = np_table(m);
    if (!np || !np->join) return 0;
    // An address no host can have is refused here, not after a wait that ends in "no response".
    if (const char* refusal = np_direct_address_refusal(m->np_direct_ip, m->np_direct_port)) {
        lm_copy(m->np_status, refusal);
        return 0;
    }
    char id[96];
    std::snprintf(id, sizeof id, "lan:%s:%s", m->np_direct_ip[0] ? m->np_direct_ip : "127.0.0.1",
                  m->np_direct_port[0] ? m->np_direct_port : "7777");
    char bind[64];
    // The guest needs a UDP port of its own, and its address is settled before join because it is
    // passed along with the request.
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        lm_copy(m->np_status, "No free UDP port near 7778. Try again.");
        return 0;
    }
    const int r = np->join(np->user, id, m->np_join_password, bind);
    if (r == 0) {
        m->np_room_is_lan = 1;
        lm_copy(m->np_lan_endpoint, id + 4);
        // The seats come from this game's own player count; the call to join gives back only a
        // result code.
        m->np_room_seats = np_seats_for_players(m->players);
        m->np_status[0] = 0;
        m->np_open_direct = 0;
        return 1;
    }
    lm_copy(m->np_status,
            r == -2   ? "Incorrect password."
            : r == -3 ? "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, "
                        "and the firewall allows the game port."
                      : "Could not join (lobby full, already started, or game/version mismatch).");
    return 0;
}

void draw_netplay_host_modal(LauncherModel* m, const LauncherTheme* th) {
    if (!np_table(m) || !th) return;
    const char* title = "Host Lobby";
    // The flag asks for the popup. The IsPopupOpen test keeps OpenPopup from being called again in
    // each frame while it is showing.
    if (m->np_open_host && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    // Clears the message while the modal is closed, so an old failure does not greet the next
    // opening.
    if (!ImGui::IsPopupOpen(title)) s_host_create_status[0] = 0;
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Appearing);
    // EndPopup may be called only after BeginPopupModal returned true, so this return must come
    // before any content.
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    np_text_in(th, kThTextDim, "Lobby name");
    ImGui::SetNextItemWidth(430);
    ImGui::InputText("##host_lobby_name", m->np_host_lobby_name, sizeof m->np_host_lobby_name);
    // The inner call runs first: it draws the type row above this one and sets the seat count that
    // max_players_row then bounds and shows.
    max_players_row(m, th, lobby_type_row(m, th));
    bool lan_only = m->np_lan_only != 0;
    if (ImGui::Checkbox("LAN/Direct IP Only", &lan_only)) {
        m->np_lan_only = lan_only;
        if (m->np_local_address_count == 0) np_refresh_host_ip(m);
    }
    if (ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
        ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        np_text_in(th, kThTextDim, "Advertised IP Address");
        ImGui::TableSetColumnIndex(1);
        np_text_in(th, kThTextDim, "Port");
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        address_row(m);
        ImGui::TableSetColumnIndex(1);
        ImGui::SetNextItemWidth(-1);
        ImGui::InputText("##host_port", m->np_host_port, sizeof m->np_host_port, ImGuiInputTextFlags_CharsDecimal);
        // Saves once when the user leaves the edited field, not at each key press.
        if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
        ImGui::EndTable();
    }
    np_text_in(th, kThTextDim, "Password (optional)");
    ImGui::SetNextItemWidth(430);
    ImGui::InputText("##host_password", m->np_host_password, sizeof m->np_host_password,
                     ImGuiInputTextFlags_Password);
    if (modal_cancel_button("Cancel", ImVec2(120, 0))) {
        m->np_open_host = 0;
        s_host_create_status[0] = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    const bool can = np_host_can_create(m) != 0;
    ImGui::BeginDisabled(!can);
    const bool create = ImGui::Button("Create Lobby", ImVec2(150, 0));
    ImGui::EndDisabled();
    // The hover test refers to the item drawn last, so it has to follow the button directly. The
    // flag is needed because a disabled button otherwise reports no hover, and this hint explains
    // just that state.
    if (!launcher_model_netplay_disc_ok(m) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", m->disc.message[0] ? m->disc.message : "Mount the supported .cue dump for netplay.");
    // Reset right before the click is handled, so a lobby created through np_host_create from
    // elsewhere does not close this popup.
    s_host_created = false;
    if (create && can) np_host_create(m);
    if (s_host_created) ImGui::CloseCurrentPopup();
    if (s_host_create_status[0]) np_text_in(th, kThWarn, s_host_create_status);
    ImGui::EndPopup();
}

// Uses the same flag pattern as the host modal. The error shown is the model's np_status, which
// np_direct_join fills on failure and empties on success.
void draw_netplay_direct_modal(LauncherModel* m, const LauncherTheme* th) {
    if (!np_table(m) || !th) return;
    const char* title = "Join Direct";
    if (m->np_open_direct && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
    ImGui::TextUnformatted(
        "Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \xE2\x80\x94 hosts "
        "announce via UDP broadcast). The host must create with LAN/Direct IP Only checked and keep the waiting room "
        "open. Use their LAN IP on the same network, or their Public IP with UDP port-forwarded to the host PC. "
        "Online (ZelK) lobbies: join from the server list instead.");
    ImGui::PopTextWrapPos();
    ImGui::SetNextItemWidth(280);
    ImGui::InputText("Host IP", m->np_direct_ip, sizeof m->np_direct_ip);
    ImGui::SetNextItemWidth(160);
    ImGui::InputText("Port", m->np_direct_port, sizeof m->np_direct_port, ImGuiInputTextFlags_CharsDecimal);
    ImGui::SetNextItemWidth(280);
    ImGui::InputText("Password (optional)", m->np_join_password, sizeof m->np_join_password,
                     ImGuiInputTextFlags_Password);
    if (m->np_status[0]) {  // wrapped as the text above: the modal sizes itself to that width
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
        np_text_in(th, kThWarn, m->np_status);
        ImGui::PopTextWrapPos();
    }
    if (modal_cancel_button("Cancel", ImVec2(120, 0))) {
        m->np_open_direct = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    // Both fields must be filled here, so the defaults in np_direct_join serve only other callers.
    // A wrong address still enables the button and is answered with a message after the click.
    const bool can = m->np_direct_ip[0] && np_port_text_ok(m->np_direct_port);
    ImGui::BeginDisabled(!can);
    const bool join = ImGui::Button("Join Direct", ImVec2(140, 0));
    ImGui::EndDisabled();
    // Closes only after a successful join. On failure the popup stays with its fields intact, and
    // the reason appears in the next frame, because the status text is drawn above the buttons.
    if (join && can && np_direct_join(m)) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}
