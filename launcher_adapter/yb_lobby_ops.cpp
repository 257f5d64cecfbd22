// Lobby operations for both lobby systems. The LAN side reads the lobby record afresh for every
// operation, changes a copy and writes it back; it reports failures through results only. The only
// blocking waits are join's (a PONG within 750 ms, then a roster or refusal within 1000 ms), which
// poll a non-blocking socket every 5 ms.
#include "launcher_adapter/yb_lobby_ops.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "launcher/launcher_api_records.h"
#include "launcher_adapter/yb_adapter_hooks.h"
#include "launcher_adapter/yb_lan_discovery.h"
#include "launcher_adapter/yb_lan_lobby.h"
#include "launcher_adapter/yb_lan_protocol.h"
#include "launcher_adapter/yb_netplay_table.h"
#include "launcher_adapter/yb_session_bios.h"
#include "net/psx_lobby_client.h"

// In the operations here, prepare_lan_launch fills this and yb_np_fill_launch hands it out ahead
// of any online match data. While active is set, yb_np_launch_pending answers 1 without reading
// the lobby record again; yb_np_clear_launch_pending and yb_np_leave zero it.
MirvekLauncherCNetplayLaunch g_lnch_pending_direct_launch;

static const char kHostDefaultEndpoint[] = "0.0.0.0:7777";
static const char kGuestDefaultBind[] = "0.0.0.0:7778";
enum : int {
    // The caller's endpoint buffer must hold this many bytes, since both create paths write the
    // final endpoint back with this size. GUEST_BIND_BUFFER makes the same demand of the
    // guest_bind buffer given to yb_np_join.
    ENDPOINT_BUFFER = 96,
    GUEST_BIND_BUFFER = 64,
    ONLINE_PORT_TRIES = 32,
    POLL_STEP_MS = 5,
    PONG_BYTES = 63,
    MAX_MATCH_PLAYERS = 5,
    START_TEXT_BYTES = 128,
};

static bool s_atexit_registered = false;
// The BIOS offer as it stood when yb_np_pump last set the local member ready. It means nothing
// until s_has_sent_offer is true.
static PsxLobbyBiosOffer s_last_sent_offer;
static bool s_has_sent_offer = false;

static int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
// True for a LAN host and for both kinds of LAN guest, the one sharing the host's state file and
// the one on the network. g_lnch_remote_lan tells the two guests apart.
static bool in_lan(void) { return g_lnch_hosting_lan || g_lnch_joined_lan; }
static const char* display_name(void) {
    const char* name = psx_lobby_display_name();
    return name && *name ? name : "Player";
}
// The record's seat count comes from a file or a datagram, so it is clamped before it bounds a
// loop; slot_names and slot_ids hold YB_LAN_MAX_SEATS entries.
static int seat_limit(const YbLanLobbyState& r) { return clamp(r.max_slots, 0, YB_LAN_MAX_SEATS); }
static int game_players(void) { return clamp(g_lnch_game_players, 2, MAX_MATCH_PLAYERS); }
// A null source gives an empty string, and a long one is cut to size - 1 characters with a
// terminator. The two buffers must not overlap, as snprintf does not allow it.
static void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }
static void sleep_ms(int ms) {
    // nanosleep rejects a nanosecond field of a second or more, so ms must stay below 1000. The 5
    // ms poll step gives 5000000.
    timespec t{0, (long)ms * 1000000L};
    nanosleep(&t, nullptr);
}

// The state file of this directory, read even while the network guest's copy is in use.
static bool read_lan_file(YbLanLobbyState* out) {
    // yb_np_read_lan_state follows g_lnch_remote_lan, so the flag is lowered for this one read and
    // then put back whether the read worked or not. Nothing may return between the two
    // assignments.
    const int32_t remote = g_lnch_remote_lan;
    g_lnch_remote_lan = 0;
    const bool ok = yb_np_read_lan_state(out);
    g_lnch_remote_lan = remote;
    return ok;
}

// Ends the use of the network guest's in-memory copy, after which reads of the lobby go to the
// state file again. The copy is emptied too, so no old seat or match id survives into the next
// join.
static void reset_remote(void) {
    g_lnch_remote_lan = 0;
    g_lnch_remote_lan_state = YbLanLobbyState();
}

static void remove_state_file(void) {
    // The error_code overload keeps remove from throwing; a file that is already gone or cannot be
    // removed is passed over.
    std::error_code ec;
    std::filesystem::remove(yb_np_lan_file(), ec);
}

// Whether a UDP port is free: bind it once and let it go.
static bool port_free(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The probe binds the same address the lobby socket uses. A port this process already holds
    // counts as taken, so a caller wanting to reuse its own port has to close that socket first.
    addr.sin_addr.s_addr = yb_np_lan_bind_address();
    addr.sin_port = htons((uint16_t)port);
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

/* ---------------------------------------------------------------------------------------------
 * Create
 * ------------------------------------------------------------------------------------------- */

static int create_lan(const char* name, const std::string& endpoint, const char* password, int seats, char* out_endpoint) {
    // Only one lobby is held at a time, so an online one is left first. The old LAN socket is
    // closed before port_free runs, because hosting again on the same port would otherwise find
    // the port taken by ourselves.
    if (psx_lobby_in_lobby()) psx_lobby_leave();
    yb_np_lan_udp_close();
    reset_remote();
    g_lnch_lan_my_slot = 0;
    YbLanLobbyState r;
    r.lobby_name = name && *name ? name : "LAN Lobby";
    r.game_id = g_lnch_netplay_game_name.empty() ? "PSX" : g_lnch_netplay_game_name;
    r.host_endpoint = endpoint;
    const char* host = psx_lobby_display_name();
    r.host_name = host && *host ? host : "Host";
    r.password = password ? password : "";
    // The host starts in seat 0, and slot_names and slot_ids are filled for that same seat. The
    // seat arrays and host_slot have to agree, because members are recognised as host by seat
    // number.
    r.host_slot = 0;
    r.max_slots = seats;
    r.slot_names[0] = r.host_name;
    r.slot_ids[0] = yb_np_lan_local_player_id();
    r.started = false;
    // This is the lobby's round, not the match's id. Each start adds one to it, and
    // yb_np_request_start draws match_session_id separately.
    r.session_id = 1;
    const int port = yb_np_lan_endpoint_port(r.host_endpoint.c_str());
    // The three steps run in order and stop at the first failure: the port is tried, then really
    // bound, then the record is written. A failure of the write also lands here, so the socket
    // just bound is closed again and the caller sees the same YB_CREATE_NO_PORT.
    if (!port_free(port) || !yb_np_lan_udp_ensure(true, port) || !yb_np_write_lan_state(r)) {
        yb_np_lan_udp_close();
        return YB_CREATE_NO_PORT;
    }
    g_lnch_hosting_lan = 1;
    g_lnch_joined_lan = 0;
    g_lnch_lan_endpoint = r.host_endpoint;
    g_lnch_lan_beacon_announce_ms = 0;
    yb_np_set_session_bios_token(nullptr);
    yb_np_lan_reset_slot_bios();
    yb_np_lan_sync_local_slot_bios();
    // The cleanup is registered once per process, however many lobbies are created. The flag is
    // set only when atexit returns 0, so a failed registration is tried again at the next create.
    if (!s_atexit_registered) {
        s_atexit_registered = std::atexit(yb_np_lan_atexit_cleanup) == 0;
    }
    // Gives the caller the endpoint in use, which matters when it passed an empty one and got the
    // default.
    if (out_endpoint) copy_text(out_endpoint, ENDPOINT_BUFFER, endpoint.c_str());
    return 0;
}

static void leave_lan_mode(void) {
    // The file belongs to the host, so a local guest leaving LAN mode must not delete it. The test
    // has to come before the flag is cleared below.
    if (g_lnch_hosting_lan) remove_state_file();
    yb_np_lan_udp_close();
    g_lnch_hosting_lan = 0;
    g_lnch_joined_lan = 0;
    reset_remote();
    g_lnch_lan_endpoint.clear();
}

static int create_online(const char* name, std::string endpoint, const char* password, int seats,
                         const PsxLobbyMatchCaps& caps, char* out_endpoint) {
    const int first = yb_np_lan_endpoint_port(endpoint.c_str());
    int port = -1;
    // Tries up to 32 ports upwards from the requested one and stops at 65535. From 7777 the last
    // candidate is 7808; from 65530 only six ports are tried.
    for (int p = first; p < first + ONLINE_PORT_TRIES && p <= 65535; ++p)
        if (port_free(p)) {
            port = p;
            break;
        }
    if (port < 0) return YB_CREATE_NO_PORT;
    if (port != first) {
        const size_t colon = endpoint.rfind(':');
        const std::string address = colon == std::string::npos ? std::string() : endpoint.substr(0, colon);
        sockaddr_in probe{};
        if (!address.empty() && yb_np_lan_endpoint_address(endpoint.c_str(), &probe))
            endpoint = address + ":" + std::to_string(port);
        else if (endpoint.empty() || endpoint[0] == ':')
            endpoint = "0.0.0.0:" + std::to_string(port);
        else
            return YB_CREATE_NO_PORT;
    }
    if (out_endpoint) copy_text(out_endpoint, ENDPOINT_BUFFER, endpoint.c_str());
    // LAN mode ends only now, after a port and a usable endpoint are settled, so the failures
    // above leave a current LAN lobby as it was.
    leave_lan_mode();
    psx_lobby_set_max_slots(seats);
    // The hook is a pointer that may be null, in which case the disc fingerprint is set to empty
    // text instead of keeping an earlier one.
    const std::string* fp = yb_adapter_hooks().session_disc_fp;
    psx_lobby_set_disc_fp(fp ? fp->c_str() : "");
    return psx_lobby_create(name && *name ? name : "Netplay Lobby", g_lnch_netplay_game_name.c_str(),
                            psx_lobby_game_version(), password ? password : "", endpoint.c_str(), &caps);
}

int yb_np_create(void*, const char* name, char* endpoint, const char* password, MirvekLauncherCSettings* settings,
                 int lan_only, int max_players) {
    // The request is held between two and the game's own player count, itself at most 5: asking
    // for 8 seats in a four-player game gives 4, asking for 0 gives 2.
    const int seats = clamp(max_players, 2, game_players());
    g_lnch_host_max_slots = seats;
    const PsxLobbyMatchCaps caps = yb_netplay_caps_from_settings(settings);
    // endpoint is both input and output, so its text is copied before either create path writes to
    // it. The copy is cut to 95 characters so that it fits back into the caller's 96-byte buffer
    // with its terminator.
    std::string working = endpoint && *endpoint ? std::string(endpoint).substr(0, ENDPOINT_BUFFER - 1)
                                                : std::string(kHostDefaultEndpoint);
    if (lan_only) return create_lan(name, working, password, seats, endpoint);
    return create_online(name, working, password, seats, caps, endpoint);
}

/* ---------------------------------------------------------------------------------------------
 * Join
 * ------------------------------------------------------------------------------------------- */

static void normalise_guest_bind(char* bind) {
    if (!bind) return;
    const char* colon = std::strrchr(bind, ':');
    if (!*bind || !colon || !colon[1] || std::strtol(colon + 1, nullptr, 10) == 0)
        copy_text(bind, GUEST_BIND_BUFFER, kGuestDefaultBind);
}

// PING the host on a short-lived socket; true once "ZELK1 PONG" arrives within 750 ms.
static bool probe_host(const char* endpoint) {
    sockaddr_in host{};
    if (!yb_np_lan_endpoint_address(endpoint, &host)) return false;
    // The probe has its own unbound socket, so the lobby socket and the datagrams queued on it are
    // not disturbed.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    bool answered = false;
    if (sendto(fd, "ZELK1 PING\n", 11, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&host), sizeof host) == 11) {
        // Time is counted in passes of 5 ms, not read from a clock. A pass that received something
        // does not sleep but still counts, so unrelated datagrams shorten the wait.
        for (int waited = 0; waited <= YB_JOIN_PONG_WAIT_MS && !answered; waited += POLL_STEP_MS) {
            char reply[PONG_BYTES + 1];
            const ssize_t n = recv(fd, reply, PONG_BYTES, 0);
            // The length is checked first because recv adds no terminator and leaves the rest of
            // the buffer unset. Text after the ten compared characters is ignored.
            if (n >= 10 && std::memcmp(reply, "ZELK1 PONG", 10) == 0) answered = true;
            if (n < 0) sleep_ms(POLL_STEP_MS);
        }
    }
    close(fd);
    return answered;
}

// Joins a host that shares this directory by writing our name into its state file; no JOIN is
// sent. The host's code does not see the attempt, so the password is compared here.
static int join_local(const YbLanLobbyState& file_record, const char* password) {
    YbLanLobbyState r = file_record;
    if (r.password != (password ? password : "")) return YB_JOIN_BAD_PASSWORD;
    const int seat = yb_np_lan_seat_guest(r, yb_np_lan_local_player_id(), display_name());
    if (seat < 0) return YB_JOIN_REFUSED;
    yb_np_lan_sync_legacy_names(r);
    // The remote copy is dropped before the write, so that the lobby operations work on the shared
    // file from here on. The globals that mark us as joined follow only once the write has
    // succeeded.
    reset_remote();
    if (!yb_np_write_lan_state(r)) return YB_JOIN_REFUSED;
    g_lnch_hosting_lan = 0;
    g_lnch_joined_lan = 1;
    g_lnch_lan_my_slot = seat;
    g_lnch_lan_endpoint = r.host_endpoint;
    return 0;
}

// The seat a first roster gives this guest, or -1; 1 when the datagram decided, 0 to wait on.
static int decide_from_reply(char* text, size_t len, YbLanLobbyState& guest, const char* endpoint, int* result) {
    // The length test comes first, so a short datagram is not compared beyond what was received.
    // The headers include their line feed, which makes the offsets below exact: 10 characters for
    // ERR and 13 for each UPDATE.
    auto is = [&](const char* h) { return len >= std::strlen(h) && !std::memcmp(text, h, std::strlen(h)); };
    if (is("ZELK1 ERR\n")) {
        *result = std::strncmp(text + 10, "bad_password", 12) == 0 ? YB_JOIN_BAD_PASSWORD : YB_JOIN_REFUSED;
        return 1;
    }
    // Parsing fills a copy, so a roster that fails to parse leaves guest untouched and the caller
    // goes on waiting for the next datagram.
    YbLanLobbyState copy = guest;
    if (is("ZELK3 UPDATE\n")) {
        if (yb_np_lan_parse_zelk3_update(text + 13, &copy) != 0) return 0;
        copy.host_endpoint = endpoint;
        guest = copy;
        // Our seat is found by player id, so two guests with the same name are not confused. A
        // roster without our id still decides the join, with a negative result that join_network
        // does not treat as a seat.
        const int seat = yb_np_lan_find_slot_by_id(copy, yb_np_lan_local_player_id());
        *result = seat;
        return 1;
    }
    if (is("ZELK2 UPDATE\n")) {
        if (yb_np_lan_parse_zelk2_update(text + 13, &copy) != 0) return 0;
        copy.host_endpoint = endpoint;
        guest = copy;
        const std::string me = display_name();
        // This roster form is matched by display name. If the lookup finds nothing, the loop takes
        // the first seat other than the host's whose name begins with ours, so "Ann" would accept
        // a seat listed as "Ann 2".
        int seat = yb_np_lan_find_guest_slot_by_name(copy, me.c_str());
        for (int i = 0; seat < 0 && i < seat_limit(copy); ++i)
            if (i != copy.host_slot && copy.slot_names[i].compare(0, me.size(), me) == 0) seat = i;
        *result = seat;
        return 1;
    }
    if (is("ZELK1 UPDATE\n")) {
        char* body = text + 13;
        char* f[4] = {};
        for (int i = 0; i < 4 && body; ++i) {
            // The lines are cut in place: each line feed becomes a terminator and f[i] points into
            // the datagram buffer. The names have to be copied into the record before that buffer
            // is used again.
            f[i] = body;
            char* nl = std::strchr(body, '\n');
            if (nl) *nl = 0;
            body = nl ? nl + 1 : nullptr;
        }
        if (!f[2] || !body) return 0;  // host name, guest name and host seat must end with a line feed
        // This oldest form describes two seats, the host's and one guest's. With host seat 1, the
        // host's name goes to seat 1 and the guest's to 1 - 1 = 0; any other number puts the host
        // in seat 0 and the guest in seat 1.
        copy.max_slots = 2;
        copy.host_slot = std::strtol(f[2], nullptr, 10) == 1 ? 1 : 0;
        copy.started = f[3] && std::strtol(f[3], nullptr, 10) != 0;
        for (int i = 0; i < YB_LAN_MAX_SEATS; ++i) copy.slot_names[i].clear(), copy.slot_ids[i].clear();
        copy.slot_names[copy.host_slot] = f[0];
        copy.slot_names[1 - copy.host_slot] = f[1];
        copy.host_endpoint = endpoint;
        yb_np_lan_sync_legacy_names(copy);
        guest = copy;
        *result = std::strcmp(f[1], display_name()) == 0 ? 1 - copy.host_slot : -1;
        return 1;
    }
    return 0;
}

static int join_network(const char* endpoint, const char* password) {
    // Any earlier lobby socket goes first, and a new one is opened without a fixed port. After a
    // successful join it stays open as the lobby socket, so later messages leave from the address
    // the host recorded from this JOIN.
    yb_np_lan_udp_close();
    YbLanLobbyState guest;
    guest.lobby_name = "Direct";
    guest.game_id = g_lnch_netplay_game_name.empty() ? "PSX" : g_lnch_netplay_game_name;
    guest.host_endpoint = endpoint;
    guest.password = password ? password : "";
    sockaddr_in host{};
    if (!yb_np_lan_endpoint_address(endpoint, &host) || !yb_np_lan_udp_ensure(false, 0)) return YB_JOIN_NO_ANSWER;
    char join[YB_LAN_JOIN_TEXT_BYTES];
    if (yb_np_lan_format_join(join, sizeof join, guest.password.c_str()) <= 0) return YB_JOIN_NO_ANSWER;
    yb_np_lan_udp_sendto(host, join);
    int result = YB_JOIN_NO_ANSWER;
    bool decided = false;
    // One byte more than recvfrom may fill, so that text[n] can take the terminator even for a
    // datagram of full length.
    char text[YB_LAN_DATAGRAM_BYTES + 1];
    for (int waited = 0; waited <= YB_JOIN_ROSTER_WAIT_MS && !decided; waited += POLL_STEP_MS) {
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = recvfrom(g_lnch_lan_udp, text, YB_LAN_DATAGRAM_BYTES, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &from_len);
        // Nothing waiting and a real socket error are handled alike: sleep one step and try again
        // until the passes run out.
        if (n < 0) {
            sleep_ms(POLL_STEP_MS);
            continue;
        }
        // Only the host's answer decides: a stranger's ERR or roster must not.
        if (from.sin_addr.s_addr != host.sin_addr.s_addr || from.sin_port != host.sin_port) continue;
        text[n] = 0;
        decided = decide_from_reply(text, (size_t)n, guest, endpoint, &result) != 0;
    }
    // The shared state changes only when a seat was given. Until then everything is in the local
    // guest record, and a refusal or a timeout leaves the clean-up to yb_np_join.
    if (decided && result >= 0) {
        g_lnch_lan_my_slot = result;
        g_lnch_remote_lan = 1;
        yb_np_lan_sync_legacy_names(guest);
        g_lnch_remote_lan_state = guest;
        g_lnch_hosting_lan = 0;
        g_lnch_joined_lan = 1;
        g_lnch_lan_endpoint = endpoint;
        // The JOIN above counts as the first pulse, so the next one is due 400 ms from now.
        g_lnch_lan_join_pulse_ms = yb_np_lan_ticks();
        return 0;
    }
    return decided ? result : YB_JOIN_NO_ANSWER;
}

static int join_online(const char* lobby_id, const char* password, const char* bind) {
    // The LAN side is taken down before the online join, since in_lan() steers the member, seat
    // and launch operations and would keep them on the LAN record.
    yb_np_lan_udp_close();
    g_lnch_hosting_lan = 0;
    g_lnch_joined_lan = 0;
    reset_remote();
    g_lnch_lan_endpoint.clear();
    const std::string* fp = yb_adapter_hooks().session_disc_fp;
    psx_lobby_set_disc_fp(fp ? fp->c_str() : "");
    return psx_lobby_join(lobby_id, password ? password : "", bind);
}

int yb_np_join(void*, const char* lobby_id, const char* password, char* guest_bind) {
    normalise_guest_bind(guest_bind);
    const char* bind = guest_bind ? guest_bind : kGuestDefaultBind;
    // yb_np_list_get puts "lan:" before the endpoint in the ids of its LAN rows, and that prefix
    // selects the LAN path here. An id without it is passed to the online lobby unchanged.
    if (!lobby_id || std::strncmp(lobby_id, "lan:", 4) != 0) return join_online(lobby_id, password, bind);
    const char* endpoint = lobby_id + 4;
    if (!*endpoint) return YB_JOIN_REFUSED;
    if (psx_lobby_in_lobby()) psx_lobby_leave();
    // A discovered host's match settings become ours, so that both sides start alike.
    if (const YbLanDiscovered* row = yb_np_lan_discovered_find(endpoint)) {
        g_lnch_lobby_input_delay = row->input_delay;
        g_lnch_lobby_input_prediction = row->input_prediction;
        g_lnch_rollback = row->rollback ? 1 : 0;
    }
    // The host must answer before either LAN path is tried, so a state file left behind by a host
    // that is no longer running is not joined.
    if (!probe_host(endpoint)) return YB_JOIN_NO_ANSWER;
    YbLanLobbyState file_record;
    // The file path is taken when this directory's record names exactly the endpoint asked for and
    // we are not hosting ourselves. The file is read directly because a remote copy from an
    // earlier network join may still be in use.
    if (read_lan_file(&file_record) && !g_lnch_hosting_lan && file_record.host_endpoint == endpoint)
        return join_local(file_record, password);
    const int rc = join_network(endpoint, password);
    // join_network has already closed the previous socket, so there is no earlier LAN lobby to
    // fall back to; the rest of its state is cleared to match.
    if (rc != 0) {
        yb_np_lan_udp_close();
        g_lnch_joined_lan = 0;
        reset_remote();
        g_lnch_lan_endpoint.clear();
    }
    return rc;
}

/* ---------------------------------------------------------------------------------------------
 * Leave and membership
 * ------------------------------------------------------------------------------------------- */

void yb_np_leave(void*) {
    // Each role leaves in its own way: the host kicks every recorded peer and removes the file, a
    // network guest sends LEAVE, and a local guest clears its seat in the file. The messages have
    // to go out before the socket is closed further down.
    if (g_lnch_hosting_lan) {
        for (int i = 0; i < YB_LAN_MAX_SEATS; ++i)
            if (g_lnch_lan_peer_ok[i]) yb_np_lan_udp_sendto(g_lnch_lan_peers[i], "ZELK1 KICK\n");
        remove_state_file();
        g_lnch_hosting_lan = 0;
    } else if (g_lnch_joined_lan && g_lnch_remote_lan) {
        sockaddr_in host{};
        if (g_lnch_lan_udp >= 0 && yb_np_lan_endpoint_address(g_lnch_lan_endpoint.c_str(), &host)) {
            // The seat is named by player id, and the host accepts the LEAVE only from the address
            // it holds for that seat. It therefore goes through the lobby socket that carried the
            // JOIN.
            const std::string text = std::string("ZELK3 LEAVE\n") + yb_np_lan_local_player_id() + "\n";
            yb_np_lan_udp_sendto(host, text.c_str());
        }
    } else if (g_lnch_joined_lan) {
        YbLanLobbyState r;
        if (yb_np_read_lan_state(&r)) {
            // The seat is looked up by id, then by the remembered seat number, then by name. The
            // remembered number is refused when it is the host's seat, so a stale value cannot
            // remove the host.
            int seat = yb_np_lan_find_slot_by_id(r, yb_np_lan_local_player_id());
            if (seat < 0 && g_lnch_lan_my_slot >= 0 && g_lnch_lan_my_slot < r.max_slots &&
                g_lnch_lan_my_slot != r.host_slot)
                seat = g_lnch_lan_my_slot;
            if (seat < 0) seat = yb_np_lan_find_guest_slot_by_name(r, display_name());
            if (seat >= 0 && seat < YB_LAN_MAX_SEATS) r.slot_names[seat].clear(), r.slot_ids[seat].clear();
            // With a guest gone, the lobby counts as open again, and yb_np_launch_pending no
            // longer takes this record as a started match.
            r.started = false;
            yb_np_lan_sync_legacy_names(r);
            (void)yb_np_write_lan_state(r);
        }
    }
    yb_np_lan_udp_close();
    g_lnch_joined_lan = 0;
    reset_remote();
    g_lnch_lan_endpoint.clear();
    g_lnch_lan_my_slot = -1;
    // Without this, a launch prepared for the lobby just left would still be reported as pending
    // and handed out.
    g_lnch_pending_direct_launch = MirvekLauncherCNetplayLaunch{};
    psx_lobby_leave();
}

// Forgets the seat of a guest that shares the host's file. The file stays untouched, since either
// it cannot be read or it no longer lists us.
static void local_guest_gone(void) {
    g_lnch_joined_lan = 0;
    g_lnch_lan_endpoint.clear();
    g_lnch_lan_my_slot = -1;
}

// More than a query: a guest on the shared file learns here that it was moved, kicked or left
// without a host, so this has to be called regularly. A guest that lost its place falls through to
// the online lobby's answer.
int yb_np_in_lobby(void*) {
    if (g_lnch_joined_lan && !g_lnch_remote_lan) {
        YbLanLobbyState r;
        if (!yb_np_read_lan_state(&r)) {
            local_guest_gone();
        } else {
            const int by_id = yb_np_lan_find_slot_by_id(r, yb_np_lan_local_player_id());
            const int own = g_lnch_lan_my_slot;
            // The id finds us after a move: if the host shifted us from seat 1 to seat 3, the
            // remembered seat becomes 3. Without a match by id, the old seat is kept while it is
            // still named, and the name is the last resort.
            if (by_id >= 0 && by_id != r.host_slot) {
                g_lnch_lan_my_slot = by_id;
            } else if (!(own >= 0 && own < r.max_slots && own != r.host_slot && !r.slot_names[own].empty())) {
                g_lnch_lan_my_slot = yb_np_lan_find_guest_slot_by_name(r, display_name());
                if (g_lnch_lan_my_slot < 0) local_guest_gone();
            }
        }
    }
    // A host counts as being in its lobby only as long as the state file can be read.
    if (g_lnch_hosting_lan) {
        YbLanLobbyState r;
        return yb_np_read_lan_state(&r) ? 1 : 0;
    }
    if (g_lnch_joined_lan) return 1;
    return psx_lobby_in_lobby();
}

int yb_np_member_count(void*) {
    if (!in_lan()) {
        const int n = psx_lobby_member_count();
        // We are a member ourselves, so while in a lobby the count is at least 1, even if the
        // member list has not arrived. The LAN branch keeps the same minimum.
        return psx_lobby_in_lobby() && n < 1 ? 1 : n;
    }
    YbLanLobbyState r;
    if (!yb_np_read_lan_state(&r)) return 1;
    const int n = yb_np_lan_named_seats(r);
    return n < 1 ? 1 : n;
}

// For the LAN, index counts occupied seats while out->slot gives the real seat number. With seats
// 0 and 2 named, index 1 returns seat 2 and index 2 returns 0. Kick and move take the seat number,
// not the index.
int yb_np_member_get(void*, int index, MirvekLauncherCNetplayMember* out) {
    if (!out || index < 0) return 0;
    if (!in_lan()) {
        PsxLobbyMember m{};
        if (!psx_lobby_member_get(index, &m)) return 0;
        *out = MirvekLauncherCNetplayMember{};
        out->slot = m.slot;
        copy_text(out->name, sizeof out->name, m.display_name);
        out->ready = m.ready;
        const char* host_id = psx_lobby_host_player_id();
        // The host is recognised by player id when both ids are known, otherwise by seat 0.
        // is_self has no such fallback: without ids, no member is marked as ourselves.
        out->is_host = m.player_id[0] && host_id && *host_id ? !std::strcmp(m.player_id, host_id) : m.slot == 0;
        const char* self = psx_lobby_player_id();
        out->is_self = m.player_id[0] && self && *self && !std::strcmp(m.player_id, self);
        out->latency_ms = psx_lobby_member_latency_ms(m.slot);
        out->bios_offer = m.offer_present ? 1 : 0;
        out->has_scph1001 = m.can_scph1001 ? 1 : 0;
        out->prefers_openbios = m.prefer_openbios ? 1 : 0;
        return 1;
    }
    YbLanLobbyState r;
    if (!yb_np_read_lan_state(&r)) return 0;
    int seat = -1;
    for (int i = 0, k = 0; i < seat_limit(r); ++i)
        if (!r.slot_names[i].empty() && k++ == index) {
            seat = i;
            break;
        }
    if (seat < 0) return 0;
    *out = MirvekLauncherCNetplayMember{};
    out->slot = seat;
    copy_text(out->name, sizeof out->name, r.slot_names[seat].c_str());
    // LAN members have no ready state of their own, so they are always shown as ready, with -1 as
    // the latency.
    out->ready = 1;
    out->is_host = seat == r.host_slot;
    out->latency_ms = -1;
    const int own = g_lnch_hosting_lan ? r.host_slot : g_lnch_lan_my_slot;
    out->is_self = seat == own;
    // Our own row is refreshed before the table is read just below, so the member list shows the
    // current BIOS offer and not the one from an earlier call.
    if (out->is_self) yb_np_lan_sync_local_slot_bios();
    const YbLanSlotBios& b = g_lnch_lan_slot_bios[seat];
    out->bios_offer = b.has_offer;
    out->has_scph1001 = b.can_scph1001;
    out->prefers_openbios = b.prefer_openbios;
    return 1;
}

int yb_np_lobby_max_slots(void*) {
    if (in_lan()) {
        YbLanLobbyState r;
        // Falls back from the record to the size last asked for when hosting, and then to 0 for
        // unknown. A value below 2 is not accepted as a lobby size from either source.
        if (yb_np_read_lan_state(&r) && r.max_slots >= 2) return r.max_slots;
        return g_lnch_host_max_slots >= 2 ? g_lnch_host_max_slots : 0;
    }
    if (!psx_lobby_in_lobby()) return 0;
    const int seats = psx_lobby_join_info()->max_slots;
    if (seats > 1) return seats;
    return g_lnch_host_max_slots > 1 ? g_lnch_host_max_slots : 0;
}

/* ---------------------------------------------------------------------------------------------
 * Host seat management and the start
 * ------------------------------------------------------------------------------------------- */

static bool online_host(void) { return !g_lnch_joined_lan && psx_lobby_in_lobby() && psx_lobby_is_host(); }

int yb_np_kick_member(void*, int slot) {
    if (!g_lnch_hosting_lan) return online_host() ? psx_lobby_kick(slot) : -1;
    YbLanLobbyState r;
    if (!yb_np_read_lan_state(&r)) return -1;
    if (slot < 0 || slot >= seat_limit(r) || slot == r.host_slot || r.slot_names[slot].empty()) return -1;
    r.slot_names[slot].clear();
    r.slot_ids[slot].clear();
    // The offer belongs to the guest, not the seat; a newcomer must not inherit the BIOS choices
    // of the one removed.
    g_lnch_lan_slot_bios[slot] = kYbLanDefaultSlotBios;
    r.started = false;
    yb_np_lan_sync_legacy_names(r);
    if (!yb_np_write_lan_state(r)) return -1;
    // The KICK is sent while the address is still held, and the address is dropped before the
    // roster goes out, so the removed guest gets no further updates. A guest on the shared file
    // has no address here and notices the change in yb_np_in_lobby.
    if (g_lnch_lan_peer_ok[slot]) {
        yb_np_lan_udp_sendto(g_lnch_lan_peers[slot], "ZELK1 KICK\n");
        g_lnch_lan_peer_ok[slot] = 0;
    }
    yb_np_lan_send_update_to_peers(r);
    return 0;
}

int yb_np_move_member(void*, int from, int to) {
    if (from == to || from <= 0 || to <= 0) return -1;  // the first seat never moves
    if (!g_lnch_hosting_lan) return online_host() ? psx_lobby_move_member(from, to) : -1;
    YbLanLobbyState r;
    if (!yb_np_read_lan_state(&r)) return -1;
    if (from >= seat_limit(r) || to >= seat_limit(r)) return -1;
    // This is an exchange, so moving onto an occupied seat trades places and moving onto an empty
    // one leaves the old seat empty. Names and ids must move together, as guests find themselves
    // by id.
    std::swap(r.slot_names[from], r.slot_names[to]);
    std::swap(r.slot_ids[from], r.slot_ids[to]);
    if (r.host_slot == from)
        r.host_slot = to;
    else if (r.host_slot == to)
        r.host_slot = from;
    // Addresses follow their guests. If they stayed behind, a later KICK would reach the wrong
    // player and the guest's own messages would no longer match its seat.
    std::swap(g_lnch_lan_peers[from], g_lnch_lan_peers[to]);
    std::swap(g_lnch_lan_peer_ok[from], g_lnch_lan_peer_ok[to]);
    r.started = false;
    yb_np_lan_sync_legacy_names(r);
    if (!yb_np_write_lan_state(r)) return -1;
    yb_np_lan_send_update_to_peers(r);
    return 0;
}

int yb_np_request_start(void*, MirvekLauncherCSettings* settings) {
    const char* bios_path = settings && settings->bios_path[0] ? settings->bios_path : nullptr;
    if (g_lnch_hosting_lan) {
        YbLanLobbyState r;
        if (!yb_np_read_lan_state(&r) || yb_np_lan_named_seats(r) < 2) return -1;
        // The match's id is drawn afresh and told only to the seats: the lobby's round, which
        // the beacon shows to anyone, says nothing about it.
        const uint32_t match = psx_lobby_draw_session_id();
        // Zero stands for no id: yb_np_launch_pending keeps waiting while match_session_id is 0,
        // so a start with it could not go through.
        if (!match) return -1;
        // Our own offer is brought up to date first, because the BIOS for the match is settled
        // from the seats' offers.
        yb_np_refresh_bios_offer(bios_path);
        yb_np_lan_settle_session_bios();
        r.session_id += 1;
        // The round skips 0 when the counter wraps.
        if (!r.session_id) r.session_id = 1;
        r.match_session_id = match;
        r.started = true;
        if (!yb_np_write_lan_state(r)) return -1;
        // The roster goes out before START, so guests are sent the final seating first. START
        // follows with one value per line: match id, input delay, prediction, rollback and the
        // BIOS token, which is "openbios" when none was settled.
        yb_np_lan_send_update_to_peers(r);
        char start[START_TEXT_BYTES];
        const char* token = yb_np_session_bios_token();
        std::snprintf(start, sizeof start, "ZELK1 START\n%u\n%d\n%d\n%d\n%s\n", r.match_session_id,
                      g_lnch_lobby_input_delay < 2 ? 2 : g_lnch_lobby_input_delay,
                      g_lnch_lobby_input_prediction < 2 ? 2 : g_lnch_lobby_input_prediction, g_lnch_rollback ? 1 : 0,
                      *token ? token : "openbios");
        for (int i = 0; i < YB_LAN_MAX_SEATS; ++i)
            if (g_lnch_lan_peer_ok[i]) yb_np_lan_udp_sendto(g_lnch_lan_peers[i], start);
        return 0;
    }
    if (!psx_lobby_is_host()) return -1;
    yb_np_refresh_bios_offer(bios_path);
    psx_lobby_set_ready(1);
    PsxLobbyMatchCaps caps = yb_netplay_caps_from_settings(settings);
    // The settled BIOS is written into caps, so the start request carries it to the other players.
    // Our own token is set to the same choice, with "openbios" standing in for an empty one.
    psx_lobby_settle_session_bios(caps.session_bios, sizeof caps.session_bios);
    const char* settled = caps.session_bios;
    if (!*settled)
        yb_np_set_session_bios_token("openbios");
    else
        yb_np_set_session_bios_token(settled);
    std::printf("krovaneth: lobby settled session BIOS = %s\n", *settled ? settled : "openbios");
    std::fflush(stdout);
    return psx_lobby_request_start(&caps);
}

/* ---------------------------------------------------------------------------------------------
 * Launch
 * ------------------------------------------------------------------------------------------- */

static uint32_t low_bits(int n) { return n >= 32 ? 0xffffffffu : n <= 0 ? 0u : (1u << n) - 1u; }

static void prepare_lan_launch(const YbLanLobbyState& r) {
    MirvekLauncherCNetplayLaunch l{};
    l.active = 1;
    l.session_id = (int32_t)r.match_session_id;
    // The host plays from its seat in the record and a guest from the seat it remembers. A guest
    // whose seat is unknown is put in seat 1.
    const int local = g_lnch_hosting_lan ? r.host_slot : g_lnch_lan_my_slot < 0 ? 1 : g_lnch_lan_my_slot;
    l.local_slot = local;
    l.input_player = -1;
    l.input_delay = g_lnch_lobby_input_delay;
    l.input_prediction = g_lnch_lobby_input_prediction;
    l.rollback = g_lnch_rollback ? 1 : 0;
    if (r.max_slots >= 2) {
        l.max_players = r.max_slots < MAX_MATCH_PLAYERS ? r.max_slots : MAX_MATCH_PLAYERS;
        // player_count has to reach the highest occupied seat, gaps included. With seats 0 and 2
        // taken and us in seat 0, named is 2 and highest is 2, so the count is 3 and the mask is 1
        // + 4 = 5. With seats 0 and 1 taken, highest 1 is below named 2 and the count is 2.
        int named = 0, highest = local;
        uint32_t mask = 0;
        for (int i = 0; i < seat_limit(r); ++i) {
            named += !r.slot_names[i].empty();
            if (!r.slot_names[i].empty() || !r.slot_ids[i].empty()) {
                mask |= 1u << i;
                if (i > highest) highest = i;
            }
        }
        l.player_count = highest >= named ? highest + 1 : named;
        // An empty mask is replaced by one with every counted seat set, so a count of 3 gives 7.
        l.slot_mask = mask ? mask : low_bits(l.player_count);
    } else {
        const int seats = g_lnch_host_max_slots > 1 ? g_lnch_host_max_slots : game_players();
        l.max_players = seats < MAX_MATCH_PLAYERS ? seats : MAX_MATCH_PLAYERS;
        if (r.max_slots == 1 && (!r.slot_names[0].empty() || !r.slot_ids[0].empty())) {
            l.player_count = local + 1 > 1 ? local + 1 : 1;
            l.slot_mask = 1;
        } else {
            // With no seat list to go by, every seat up to our own counts as taken: local seat 1
            // gives two players and mask 3.
            l.player_count = local + 1;
            l.slot_mask = low_bits(l.player_count);
        }
    }
    // The host listens on the lobby's port on every interface, whatever address its endpoint
    // names, and has no peer to dial. A guest binds port 0, which lets the system choose, and
    // dials the host's endpoint.
    if (g_lnch_hosting_lan) {
        const size_t colon = r.host_endpoint.rfind(':');
        const std::string port = colon == std::string::npos ? "7777" : r.host_endpoint.substr(colon + 1);
        std::snprintf(l.bind, sizeof l.bind, "0.0.0.0:%s", port.c_str());
    } else {
        copy_text(l.bind, sizeof l.bind, "0.0.0.0:0");
        copy_text(l.peer, sizeof l.peer, r.host_endpoint.c_str());
    }
    g_lnch_pending_direct_launch = l;
}

static int online_launch_pending(void) {
    return psx_lobby_launch_pending() || g_lnch_pending_direct_launch.active ? 1 : 0;
}

// For the LAN, this poll also builds the launch, on the first call that finds the match started
// and its details known. Further calls return 1 from the stored launch until it is cleared.
int yb_np_launch_pending(void*) {
    if (!in_lan()) return online_launch_pending();
    if (g_lnch_pending_direct_launch.active) return 1;
    YbLanLobbyState r;
    if (!yb_np_read_lan_state(&r) || !r.started) return online_launch_pending();
    // A guest waits for the START that tells it the match's id and BIOS.
    if (!r.match_session_id) return online_launch_pending();
    // The host settled the BIOS itself when it started the match, so only a guest has to wait for
    // the token.
    if (!g_lnch_hosting_lan && !*yb_np_session_bios_token()) return online_launch_pending();
    // The lobby socket is closed first because the host's match binds the very port the lobby was
    // using.
    yb_np_lan_udp_close();
    prepare_lan_launch(r);
    // The id serves this launch only: a later round waits for its own START.
    if (g_lnch_remote_lan) g_lnch_remote_lan_state.match_session_id = 0;
    return 1;
}

void yb_np_clear_launch_pending(void*) {
    g_lnch_pending_direct_launch = MirvekLauncherCNetplayLaunch{};
    psx_lobby_clear_launch_pending();
}

int yb_np_fill_launch(void*, MirvekLauncherCNetplayLaunch* out) {
    if (!out) return 0;
    // A prepared LAN launch wins over online data. It is copied and not consumed, so repeated
    // calls give the same result until yb_np_clear_launch_pending.
    if (g_lnch_pending_direct_launch.active) {
        *out = g_lnch_pending_direct_launch;
        return 1;
    }
    const PsxLobbyJoinInfo* join = psx_lobby_join_info();
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    if (!join->active || !caps->present) return 0;
    out->active = 1;
    out->local_slot = join->local_slot;
    out->input_player = -1;
    copy_text(out->bind, sizeof out->bind, join->session_bind);
    copy_text(out->peer, sizeof out->peer, join->peer_endpoint);
    // The host's drawn id when the launch brought it; a server that does not pass it on leaves
    // every seat on the lobby's own id alike.
    out->session_id = (int32_t)(caps->match_session_id ? caps->match_session_id : join->session_id);
    out->input_delay = caps->input_delay;
    out->input_prediction = clamp(caps->input_prediction, 2, 16);
    const int seats = join->max_slots > 1 ? join->max_slots : game_players();
    out->max_players = seats < MAX_MATCH_PLAYERS ? seats : MAX_MATCH_PLAYERS;
    uint32_t mask = 0;
    int highest = join->local_slot;
    // The range test protects the shift: shifting a 32-bit value by a negative amount or by 32 and
    // more is undefined.
    if (join->local_slot >= 0 && join->local_slot < 32) mask |= 1u << join->local_slot;
    PsxLobbyMember m{};
    for (int i = 0; psx_lobby_member_get(i, &m); ++i) {
        if (m.slot >= 0 && m.slot < 32) mask |= 1u << m.slot;
        if (m.slot > highest) highest = m.slot;
    }
    // The server's count and the highest seat seen are reconciled. Members in seats 0 and 2 with a
    // reported count of 2 give 3, so the gap is covered; a reported 4 with highest seat 2 stays 4.
    // A count of 1 or less is replaced by max_players, and a larger one is limited to it.
    const int reported = join->player_count < 0 ? 0 : join->player_count;
    const int count = reported > highest ? reported : highest + 1;
    out->player_count = count > 1 ? (count < out->max_players ? count : out->max_players) : out->max_players;
    // Seats beyond the final count are removed from the mask. With two players the mask keeps bits
    // 0 and 1, so a member listed in seat 3 is dropped.
    if (out->player_count < 32) mask &= low_bits(out->player_count);
    out->slot_mask = mask ? mask : low_bits(out->player_count);
    out->force_input_relay = 0;
    if (!in_lan()) {
        // The relay is used when the match data asks for it, and also when host and guest show the
        // same non-empty endpoint, since the two sides then have no distinct addresses to reach
        // each other by.
        if (caps->force_input_relay) {
            out->force_input_relay = 1;
        } else if (join->host_endpoint[0] && !std::strcmp(join->host_endpoint, join->guest_endpoint)) {
            out->force_input_relay = 1;
            std::fprintf(stderr, "krovaneth: launch force_input_relay inferred (host_endpoint==guest_endpoint=%s)\n",
                         join->host_endpoint);
        }
    }
    out->force_turn = caps->force_turn;
    out->rollback = caps->rollback;
    // An empty token in the match data leaves the one already set in place.
    if (caps->session_bios[0]) yb_np_set_session_bios_token(caps->session_bios);
    return 1;
}

/* ---------------------------------------------------------------------------------------------
 * Lobby list and pump
 * ------------------------------------------------------------------------------------------- */

int yb_np_request_list(void*) {
    // Starts both searches and returns at once; yb_np_pump has to keep running for the answers to
    // be collected.
    yb_np_lan_rescan();
    psx_lobby_request_list();
    return 0;
}

// The lobby of this directory's state file, shown while it is open.
static bool local_lobby_visible(YbLanLobbyState* r) { return read_lan_file(r) && !r->started; }

int yb_np_list_count(void*) {
    // Old rows are dropped before counting, as in yb_np_list_get, so both work from a pruned
    // table. Discovered rows replace the state file's lobby in the count; it is added only when
    // nothing was discovered.
    yb_np_lan_discovered_prune();
    if (g_lnch_lan_discovered_n) return psx_lobby_list_count() + g_lnch_lan_discovered_n;
    YbLanLobbyState r;
    return psx_lobby_list_count() + (local_lobby_visible(&r) ? 1 : 0);
}

int yb_np_list_get(void*, int index, MirvekLauncherCNetplayLobby* out) {
    if (!out || index < 0) return 0;
    yb_np_lan_discovered_prune();
    // Online lobbies come first and LAN rows follow. With 3 online and 2 discovered, indexes 3 and
    // 4 are LAN rows 0 and 1, and index 5 returns 0.
    const int online = psx_lobby_list_count();
    if (index < online) {
        PsxLobbyListEntry e{};
        if (!psx_lobby_list_get(index, &e)) return 0;
        copy_text(out->id, sizeof out->id, e.lobby_id);
        copy_text(out->name, sizeof out->name, e.name);
        copy_text(out->game, sizeof out->game, e.game_name);
        copy_text(out->extra, sizeof out->extra, e.game_version);
        out->players = e.player_count;
        out->max_players = e.max_slots;
        out->has_password = e.has_password;
        out->latency_ms = e.rtt_ms;
        return 1;
    }
    if (g_lnch_lan_discovered_n) {
        if (index - online >= g_lnch_lan_discovered_n) return 0;
        const YbLanDiscovered& row = g_lnch_lan_discovered[index - online];
        // yb_np_join takes this id back, strips the prefix and uses the rest as the host's
        // endpoint and as the key to the discovered row.
        std::snprintf(out->id, sizeof out->id, "lan:%s", row.endpoint);
        std::snprintf(out->name, sizeof out->name, "LAN - %s", row.lobby_name[0] ? row.lobby_name : "Lobby");
        copy_text(out->game, sizeof out->game, row.game_id[0] ? row.game_id : "PSX");
        copy_text(out->extra, sizeof out->extra, "");
        out->players = row.member_count;
        out->max_players = row.seats;
        out->has_password = row.has_password;
        out->latency_ms = row.latency_ms;
        return 1;
    }
    YbLanLobbyState r;
    // The file holds a single lobby, so it can only be the entry directly after the online ones.
    if (index != online || !read_lan_file(&r)) return 0;
    std::snprintf(out->id, sizeof out->id, "lan:%s", r.host_endpoint.c_str());
    std::snprintf(out->name, sizeof out->name, "LAN - %s", r.lobby_name.empty() ? "Lobby" : r.lobby_name.c_str());
    copy_text(out->game, sizeof out->game, r.game_id.empty() ? "PSX" : r.game_id.c_str());
    out->players = yb_np_lan_named_seats(r);
    out->max_players = r.max_slots < MAX_MATCH_PLAYERS ? r.max_slots : MAX_MATCH_PLAYERS;
    out->has_password = r.password.empty() ? 0 : 1;
    out->latency_ms = g_lnch_hosting_lan ? 0 : g_lnch_lan_latency_ms;
    return 1;
}

void yb_np_pump(void*) {
    psx_lobby_pump();
    if (g_lan_browse_sock >= 0) {
        yb_np_lan_browse_pump();
    } else if (g_lan_browse_file_pending) {
        // The flag is lowered before the work, so the file's lobby is promoted once per request
        // and not on every frame. While we are in a LAN lobby the request is simply dropped.
        g_lan_browse_file_pending = 0;
        if (!in_lan()) yb_np_lan_file_promote_without_rtt();
    }
    yb_np_lan_udp_pump();
    // The rest publishes our BIOS offer to an online lobby. LAN seats do not need it, as their
    // offers travel with the JOINs and rosters.
    if (in_lan() || !psx_lobby_in_lobby()) return;
    yb_np_refresh_bios_offer(nullptr);
    const PsxLobbyBiosOffer now = *psx_lobby_bios_offer();
    const bool same = s_has_sent_offer && now.can_openbios == s_last_sent_offer.can_openbios &&
                      now.can_scph1001 == s_last_sent_offer.can_scph1001 &&
                      now.prefer_openbios == s_last_sent_offer.prefer_openbios;
    // Runs every frame, so ready is set again only when the offer differs from the last one sent,
    // when none was sent yet, or when the lobby does not show us as ready.
    if (!same || !psx_lobby_local_ready()) {
        psx_lobby_set_ready(1);
        s_last_sent_offer = now;
        s_has_sent_offer = true;
    }
}
