// A scripted netplay table for the netplay screens' tests: lobby rows, members and answers are
// plain fields the test sets; every call the screens make is recorded.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_netplay_api.h"
#include "tests/launcher/headless_ui.h"

// Fields that start at -1 record an argument or hold a state for which 0 is a meaningful value, so
// a test can tell "not called" from "called with 0". Counters start at 0 instead. The table refers
// back to this object by address, so it must outlive the table and stay where it is.
struct FakeNetplay {
    std::vector<MirvekLauncherCNetplayLobby> lobbies;
    std::vector<MirvekLauncherCNetplayMember> members;
    std::vector<MirvekLauncherCNetplayLocalAddress> addresses;
    std::string url = "https://lobby.example";
    std::string error;
    std::string joined_id, joined_password, create_endpoint, create_name;
    // connected and connecting are states the test sets, while connects and lists count calls.
    // Asking to connect does not make the fake connected; the test moves it on by hand between
    // frames.
    int connected = 0, connecting = 0, connects = 0, lists = 0;
    // An answer of 0 means success for join and create; other values are returned as they are and
    // leave the lobby state alone.
    int join_answer = 0, create_answer = 0, create_lan_only = -1, create_players = 0;
    int in_lobby = 0, is_host = 0, left = 0, kicked = -1, moved_from = -1, moved_to = -1;
    int delay_set = -1, prediction_set = -1, rollback_set = -1, ready = -1, start_answer = 0;
    int launch_pending = 0, launch_cleared = 0, force_turn = 0;
    std::string rewrite_port;  // create writes this port into the endpoint
    std::string player_name_set;
    // The optional slots (linked consoles, seat swaps, the lobby's mods), set only with optional_slots.
    bool optional_slots = false;
    // kind_set shows whether the screen chose a kind, since lobby_kind may already hold the same
    // number from the test's setup.
    int lobby_kind = 0, link_available = 0, kind_set = -1;
    std::string swap_name;
    int swap_incoming = 0, swap_from = -1, swap_answer = -1, swap_status = 0, swap_cleared = 0;
    std::vector<MirvekLauncherCLobbyMod> plan;
    int mods_changed = 0, missing = 0, progress = -1, download_answer = 0, downloads = 0, download_cancels = 0;
    std::string transfer_error;

    // Builds the table by value, with this object as its user pointer. The lambdas capture
    // nothing, which is what lets them convert to plain C function pointers, so they reach the
    // state through u alone. Later changes to the fields show at once without a new table.
    MirvekLauncherCNetplayCallbacks table() {
        MirvekLauncherCNetplayCallbacks t;
        // Zeroed first so that a slot not assigned below is a null pointer rather than garbage.
        std::memset(&t, 0, sizeof t);
        t.user = this;
        // Returns a pointer into the string itself, so it is valid only until the test next
        // changes url. last_error works the same way.
        t.default_url = [](void* u) { return self(u).url.c_str(); };
        // The comma operator counts the call and then yields 0 as the result. The setters below
        // use the same form to record and answer in one expression.
        t.connect = [](void* u) { return ++self(u).connects, 0; };
        t.connected = [](void* u) { return self(u).connected; };
        t.connecting = [](void* u) { return self(u).connecting; };
        t.request_list = [](void* u) { return ++self(u).lists, 0; };
        t.list_count = [](void* u) { return int(self(u).lobbies.size()); };
        t.list_get = [](void* u, int i, MirvekLauncherCNetplayLobby* out) {
            // An index out of range returns 0 and leaves *out as it was; the other indexed getters
            // follow the same rule.
            if (i < 0 || i >= int(self(u).lobbies.size())) return 0;
            *out = self(u).lobbies[size_t(i)];
            return 1;
        };
        t.local_address_get = [](void* u, int i, MirvekLauncherCNetplayLocalAddress* out) {
            if (i < 0 || i >= int(self(u).addresses.size())) return 0;
            *out = self(u).addresses[size_t(i)];
            return 1;
        };
        // The arguments are recorded before the answer is looked at, so a refused join can be
        // inspected too. Both strings must be non-null, because they are assigned to std::string.
        // in_lobby is set only on an answer of 0, and is_host is not touched.
        t.join = [](void* u, const char* id, const char* password, char*) {
            self(u).joined_id = id;
            self(u).joined_password = password;
            if (self(u).join_answer == 0) self(u).in_lobby = 1;
            return self(u).join_answer;
        };
        // endpoint is both input and output: the fake records what was passed in, then may write a
        // new address into the same buffer for the screen to pick up.
        t.create = [](void* u, const char* name, char* endpoint, const char*, MirvekLauncherCSettings*, int lan_only,
                      int players) {
            FakeNetplay& f = self(u);
            f.create_name = name;
            f.create_endpoint = endpoint;
            f.create_lan_only = lan_only;
            f.create_players = players;
            if (f.create_answer == 0 && !f.rewrite_port.empty()) {
                // Cuts at the last colon, so a host that contains colons stays whole. With
                // rewrite_port "9000", "host:7777" becomes "host:9000"; without a colon the full
                // text is kept and the port is added. Reading from the recorded copy avoids
                // formatting a buffer from itself.
                std::string host = f.create_endpoint.substr(0, f.create_endpoint.rfind(':'));
                // Writes up to 96 bytes with the terminator, so the caller's buffer has to be at
                // least that large.
                std::snprintf(endpoint, 96, "%s:%s", host.c_str(), f.rewrite_port.c_str());
            }
            // Unlike join, a successful create also makes the local player the host.
            if (f.create_answer == 0) f.in_lobby = 1, f.is_host = 1;
            return f.create_answer;
        };
        // Only counts the call. in_lobby stays set until the test clears it, so the screen goes on
        // seeing a lobby in the next frame.
        t.leave = [](void* u) { self(u).left++; };
        t.in_lobby = [](void* u) { return self(u).in_lobby; };
        t.is_host = [](void* u) { return self(u).is_host; };
        t.member_count = [](void* u) { return int(self(u).members.size()); };
        t.member_get = [](void* u, int i, MirvekLauncherCNetplayMember* out) {
            if (i < 0 || i >= int(self(u).members.size())) return 0;
            *out = self(u).members[size_t(i)];
            return 1;
        };
        // Records the two seats without reordering members; a test that wants the new order to be
        // seen changes the vector itself.
        t.move_member = [](void* u, int from, int to) { return self(u).moved_from = from, self(u).moved_to = to, 0; };
        t.kick_member = [](void* u, int seat) { return self(u).kicked = seat, 0; };
        t.set_ready = [](void* u, int r) { return self(u).ready = r, 0; };
        // Gives the scripted answer without raising launch_pending, which the test sets when it
        // wants the launch to arrive.
        t.request_start = [](void* u, MirvekLauncherCSettings*) { return self(u).start_answer; };
        t.launch_pending = [](void* u) { return self(u).launch_pending; };
        // Drops the flag and counts it, so a test can check that a pending launch was taken once
        // and not again in later frames.
        t.clear_launch_pending = [](void* u) { self(u).launch_pending = 0, self(u).launch_cleared++; };
        // Fills two fields and leaves the rest of *out as the caller had it. The local player is
        // always in slot 1.
        t.fill_launch = [](void* u, MirvekLauncherCNetplayLaunch* out) {
            out->active = self(u).launch_pending;
            out->local_slot = 1;
            return self(u).launch_pending;
        };
        t.last_error = [](void* u) { return self(u).error.c_str(); };
        t.clear_last_error = [](void* u) { self(u).error.clear(); };
        t.input_delay_set = [](void* u, int v) { return self(u).delay_set = v, 0; };
        t.input_prediction_set = [](void* u, int v) { return self(u).prediction_set = v, 0; };
        t.rollback_set = [](void* u, int v) { return self(u).rollback_set = v, 0; };
        t.force_turn_get = [](void* u) { return self(u).force_turn; };
        t.set_player_name = [](void* u, const char* name) { self(u).player_name_set = name; };
        // Returning here leaves the slots below null, which is how a test gets a table without
        // these features. optional_slots therefore has to be set before table() is called.
        if (!optional_slots) return t;
        t.link_lobby_available = [](void* u) { return self(u).link_available; };
        t.lobby_kind_get = [](void* u) { return self(u).lobby_kind; };
        t.lobby_kind_set = [](void* u, int kind) { self(u).kind_set = kind, self(u).lobby_kind = kind; };
        // The name and seat are written even when no request is waiting; the return value tells
        // the screen whether they count.
        t.seat_swap_incoming = [](void* u, char* name, size_t size, int* from) {
            std::snprintf(name, size, "%s", self(u).swap_name.c_str());
            *from = self(u).swap_from;
            return self(u).swap_incoming;
        };
        // Answering also ends the request, so the next poll of seat_swap_incoming reports none,
        // whether the answer was yes or no.
        t.seat_swap_answer = [](void* u, int accept) { self(u).swap_answer = accept, self(u).swap_incoming = 0; };
        t.seat_swap_status = [](void* u) { return self(u).swap_status; };
        t.seat_swap_clear = [](void* u) { self(u).swap_cleared++, self(u).swap_status = 0; };
        t.lobby_mods_changed = [](void* u) { self(u).mods_changed++; };
        t.lobby_mod_count = [](void* u) { return int(self(u).plan.size()); };
        t.lobby_mod_get = [](void* u, int i, MirvekLauncherCLobbyMod* out, int) {
            if (i < 0 || i >= int(self(u).plan.size())) return 0;
            *out = self(u).plan[size_t(i)];
            return 1;
        };
        t.lobby_mods_missing = [](void* u) { return self(u).missing; };
        // Counts the attempt and returns the scripted answer. progress does not move by itself;
        // the test steps it to play a download through.
        t.mods_download_start = [](void* u) { return self(u).downloads++, self(u).download_answer; };
        t.mods_download_progress = [](void* u) { return self(u).progress; };
        t.mods_download_cancel = [](void* u) { self(u).download_cancels++; };
        // The buffer is written on each call, with an empty string when there is no error, and the
        // result is 1 only when there is text to show.
        t.mods_transfer_error = [](void* u, char* buffer, size_t size) {
            std::snprintf(buffer, size, "%s", self(u).transfer_error.c_str());
            return self(u).transfer_error.empty() ? 0 : 1;
        };
        return t;
    }
    // Turns the user pointer back into the object. u must be the address table() stored, since the
    // cast checks nothing.
    static FakeNetplay& self(void* u) { return *static_cast<FakeNetplay*>(u); }
};

// Zeroes the row so that fields without a parameter read as 0, and cuts each text to the size of
// its field with a terminator.
inline MirvekLauncherCNetplayLobby lobby_row(const char* id, const char* name, int players, int max, int password,
                                            int latency, const char* game = "Grendavor") {
    MirvekLauncherCNetplayLobby r;
    std::memset(&r, 0, sizeof r);
    std::snprintf(r.id, sizeof r.id, "%s", id);
    std::snprintf(r.name, sizeof r.name, "%s", name);
    std::snprintf(r.game, sizeof r.game, "%s", game);
    r.players = players, r.max_players = max, r.has_password = password, r.latency_ms = latency;
    return r;
}

// One row for FakeNetplay::plan. built_in comes last with a default of 0, so ordinary mods can
// leave it out.
inline MirvekLauncherCLobbyMod plan_entry(const char* name, const char* detail, int installed, const char* status,
                                          int built_in = 0) {
    MirvekLauncherCLobbyMod e;
    std::memset(&e, 0, sizeof e);
    std::snprintf(e.name, sizeof e.name, "%s", name);
    std::snprintf(e.detail, sizeof e.detail, "%s", detail);
    std::snprintf(e.status, sizeof e.status, "%s", status);
    e.installed = installed, e.built_in = built_in;
    return e;
}

// host and self are separate flags: 1, 1 is the local player hosting, 1, 0 a remote host and 0, 1
// the local player as a guest.
inline MirvekLauncherCNetplayMember member(int slot, const char* name, int host, int self, int latency) {
    MirvekLauncherCNetplayMember r;
    std::memset(&r, 0, sizeof r);
    r.slot = slot;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.is_host = host, r.is_self = self, r.latency_ms = latency;
    return r;
}

// A model with netplay on the fake table and a disc that netplay accepts.
inline std::unique_ptr<LauncherModel> netplay_model(const MirvekLauncherCNetplayCallbacks* table) {
    // Starts from psx_model() and changes only what netplay needs. The model keeps the table's
    // address and not a copy, so the table has to be a variable that outlives the model's use.
    auto m = psx_model();
    m->netplay_available = 1;
    m->netplay_callbacks = table;
    m->rom_chosen = 1;
    m->disc.verdict = kDiscVerified;
    m->disc.netplay_ok = 1;
    std::snprintf(m->disc.fingerprint, sizeof m->disc.fingerprint, "ab12");
    std::snprintf(m->np_player_name, sizeof m->np_player_name, "Ann");
    return m;
}

// Everything drawn as text in one frame (labels, field contents and tooltips), through ImGui's log
// to its clipboard.
template <typename F>
std::string frame_text(HeadlessUi& ui, F draw) {
    // Logging is opened after the frame begins and closed before it ends, so that draw's output
    // falls inside it. LogFinish hands the collected text to the clipboard, so reading before that
    // call would miss it.
    ui.begin();
    ImGui::LogToClipboard();
    draw();
    ImGui::LogFinish();
    const char* logged = ImGui::GetClipboardText();
    // Copied into a string before the frame ends because the pointer belongs to ImGui's clipboard;
    // a null result becomes an empty text.
    std::string text = logged ? logged : "";
    ui.end();
    return text;
}
