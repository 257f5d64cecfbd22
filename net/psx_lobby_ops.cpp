// The lobby client's operations: what the launcher and the netplay front end ask of it.
//
// Sending operations check their preconditions, format one message (every text escaped), queue it
// and write the queue out while the connection is open. The rest reads or changes g_lc directly:
// the lists and members the server sent, the BIOS the match will boot (settled from everyone's
// offers), the ring of ICE signals received through the server, and the TURN credentials with
// their lifetime on the wall clock.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "net/psx_lobby_internal.h"
#include "net/psx_lobby_json.h"
#include "net/qnet_platform.h"
#include "net/qnet_ws.h"

// Seat count that psx_lobby_create sends as max_slots. psx_lobby_set_max_slots changes it within 2
// to 8, and a lobby created earlier is not told of the change.
int32_t g_lobby_max_slots = 2;
int32_t g_list_rtt_on_next_list = 0;

enum : uint32_t {
    LOBBY_MIN_SEATS = 2,
    LOBBY_MAX_SEATS = 8,
    LOBBY_CREATE_BYTES = 1536,
    LOBBY_JOIN_BYTES = 1024,
    LOBBY_CAPS_MESSAGE_BYTES = 896,
    LOBBY_CAPS_FRAGMENT_BYTES = 512,
    LOBBY_READY_BYTES = 384,
    LOBBY_SIGNAL_BYTES = 4608,
    // Longest signal text after escaping, without its terminator. In a message of 4608 bytes it
    // leaves 514 for the JSON around it, the lobby id and the final zero.
    LOBBY_SIGNAL_ESCAPED_MAX = 4094,
    LOBBY_PASSWORD_ESCAPED = 1024,
    LOBBY_TURN_RENEW_MARGIN_S = 60,
    LOBBY_TURN_RETRY_FIRST_MS = 1000,
    LOBBY_TURN_RETRY_MAX_MS = 60000,
};

static int64_t system_wall_seconds() { return int64_t(std::time(nullptr)); }
static int64_t (*s_wall_seconds)(void) = system_wall_seconds;

int64_t lobby_wall_seconds(void) { return s_wall_seconds(); }

// Replaces the clock behind the TURN lifetime checks; null puts the system clock back. The retry
// wait after a refusal runs on the monotonic clock and is not affected.
void psx_lobby_set_wall_clock_for_test(int64_t (*wall_seconds)(void)) {
    s_wall_seconds = wall_seconds ? wall_seconds : system_wall_seconds;
}

// Cuts src to what fits and terminates it: with capacity 4, "abcdef" becomes "abc". Capacity must
// be at least 1, since capacity - 1 would wrap at zero, and src must not be null.
static void copy_text(char* dst, size_t capacity, const char* src) {
    size_t n = std::strlen(src);
    if (n >= capacity) n = capacity - 1;
    std::memmove(dst, src, n);  // src may be dst itself
    dst[n] = '\0';
}

// Formats into out; false when the text did not fit (the message is then not sent: a cut
// message would no longer be JSON).
template <typename... Args>
static bool format_message(char* out, size_t capacity, const char* format, Args... args) {
    // snprintf returns the length the whole text needs, without the terminator. For 64 bytes, 63
    // fits and 64 has already lost its last character, hence the strict comparison.
    int n = std::snprintf(out, capacity, format, args...);
    return n >= 0 && size_t(n) < capacity;
}

// Asks for a connected socket only, not for ws_open: an operation called before the WebSocket is
// open still passes, and its message waits in the queue.
static bool lobby_ready_to_send() { return g_lc.connected && g_lc.fd >= 0; }

/* ---------------------------------------------------------------------------------------------
 * Endpoint texts
 * ------------------------------------------------------------------------------------------- */

bool lobby_endpoint_has_nonzero_port(const char* endpoint) {
    const char* colon = endpoint ? std::strrchr(endpoint, ':') : nullptr;
    if (!colon || !colon[1]) return false;
    uint32_t port = 0;
    for (const char* p = colon + 1; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        // Digits stop being added once the value reaches 100000, so a long digit string cannot
        // overflow, while the loop still checks that the rest are digits. Only zero is told apart
        // here, not the upper range.
        if (port < 100000) port = port * 10 + uint32_t(*p - '0');
    }
    return port != 0;
}

// Splits at the last colon, so "::1:7777" gives host "::1" and port 7777. A host longer than the
// buffer is cut. The range is checked last: for port 70000 the result is false, yet host and port
// have been written.
bool lobby_endpoint_host_port(const char* endpoint, char* host, size_t capacity, int* port) {
    const char* colon = endpoint ? std::strrchr(endpoint, ':') : nullptr;
    if (!colon || colon == endpoint || !colon[1] || !host || capacity == 0) return false;
    size_t n = size_t(colon - endpoint);
    if (n > capacity - 1) n = capacity - 1;
    std::memcpy(host, endpoint, n);
    host[n] = '\0';
    int value = 0;
    for (const char* p = colon + 1; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        if (value <= 65535) value = value * 10 + (*p - '0');
    }
    if (port) *port = value;
    return value >= 1 && value <= 65535;
}

bool lobby_parse_ipv4_dotted(const char* text, uint8_t octets[4]) {
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (*p < '0' || *p > '9') return false;
        int value = 0, digits = 0;
        while (*p >= '0' && *p <= '9' && digits < 4) value = value * 10 + (*p++ - '0'), ++digits;
        if (digits > 3 || value > 255) return false;
        octets[i] = uint8_t(value);
        if (i < 3 && *p++ != '.') return false;
    }
    return *p == '\0';
}

bool lobby_host_is_loopback_name(const char* host) {
    return host && host[0] &&
           (std::strncmp(host, "127.", 4) == 0 || std::strcmp(host, "::1") == 0 || std::strcmp(host, "localhost") == 0);
}

bool lobby_host_is_private_ipv4(const char* host) {
    uint8_t o[4];
    if (!host || !lobby_parse_ipv4_dotted(host, o)) return false;
    // The three private ranges: 10.x.x.x, 172.16.x.x to 172.31.x.x, and 192.168.x.x. Host names
    // fail the dotted parse before this and count as not private.
    return o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168);
}

/* ---------------------------------------------------------------------------------------------
 * Derived lobby state
 * ------------------------------------------------------------------------------------------- */

void lobby_match_caps_reset(PsxLobbyMatchCaps* caps) {
    // Zeroing also clears present, so reset capabilities count as absent until a caller sets it,
    // as psx_lobby_request_start does before sending defaults.
    std::memset(caps, 0, sizeof *caps);
    caps->aspect_num = 4;
    caps->aspect_den = 3;
    caps->input_delay = LOBBY_DEFAULT_INPUT_DELAY;
    caps->input_prediction = LOBBY_DEFAULT_INPUT_PREDICTION;
}

bool lobby_using_server_input_relay(void) {
    const PsxLobbyJoinInfo& j = g_lc.join;
    if (g_lc.match_caps.present && g_lc.match_caps.force_input_relay) return true;
    // Without the forced flag, a relay is recognised by host and guest having been given the same
    // endpoint. If that endpoint is this machine's own bind address, it is not taken for a relay.
    return lobby_endpoint_has_nonzero_port(j.host_endpoint) && lobby_endpoint_has_nonzero_port(j.guest_endpoint) &&
           std::strcmp(j.host_endpoint, j.guest_endpoint) == 0 &&
           (!g_lc.local_bind[0] || std::strcmp(j.host_endpoint, g_lc.local_bind) != 0);
}

void lobby_fill_peer_bind_from_join(void) {
    PsxLobbyJoinInfo& j = g_lc.join;
    const bool relay = lobby_using_server_input_relay();
    // Until at least two players are counted, the lobby's seat count stands in: one player in a
    // lobby of four seats is set up as a match of four, not as a direct pair.
    const int32_t players = j.player_count >= 2 ? j.player_count : j.max_slots;
    j.session_bind[0] = '\0';
    j.peer_endpoint[0] = '\0';
    if (relay) {
        // Port 0 lets the system choose a free local port; through a relay this side sends first,
        // so no peer needs to know the port beforehand.
        copy_text(j.session_bind, sizeof j.session_bind, "0.0.0.0:0");
        if (lobby_endpoint_has_nonzero_port(j.host_endpoint))
            copy_text(j.peer_endpoint, sizeof j.peer_endpoint, j.host_endpoint);
        else if (lobby_endpoint_has_nonzero_port(j.guest_endpoint))
            copy_text(j.peer_endpoint, sizeof j.peer_endpoint, j.guest_endpoint);
    } else if (!g_lc.is_host) {
        copy_text(j.session_bind, sizeof j.session_bind, players <= 2 ? g_lc.local_bind : "0.0.0.0:0");
        copy_text(j.peer_endpoint, sizeof j.peer_endpoint, j.host_endpoint);
    } else {
        // The host binds the address it announced. With more than two players peer_endpoint stays
        // empty; psx_netplay_start takes an empty peer on seat 0 of such a match as the request to
        // run a LAN hub.
        copy_text(j.session_bind, sizeof j.session_bind, g_lc.local_bind);
        if (players <= 2 && lobby_endpoint_has_nonzero_port(j.guest_endpoint))
            copy_text(j.peer_endpoint, sizeof j.peer_endpoint, j.guest_endpoint);
    }
}

// Resets the membership without sending anything. The join info, BIOS offer, TURN credentials and
// queued ICE signals stay; psx_lobby_leave clears the signals itself.
void lobby_leave_locally(void) {
    g_lc.match_started = 0;
    lobby_stop_waiting_room_probes();
    g_lc.member_count = 0;
    g_lc.local_ready = 0;
    g_lc.all_ready = 0;
    g_lc.launch_pending = 0;
    lobby_host_adv_reset();
    g_lc.in_lobby = 0;
    g_lc.is_host = 0;
    g_lc.host_player_id[0] = '\0';
    lobby_match_caps_reset(&g_lc.match_caps);
    // -1 means not measured; zero would read as a perfect connection to whoever takes the seat
    // next.
    for (int32_t& rtt : g_lc.member_rtt_ms) rtt = -1;
    g_lc.next_rtt_ping_ms = 0;
}

// Finds the member by id but stores the time under its seat, which is how
// psx_lobby_member_latency_ms looks it up. Unknown ids and negative times change nothing.
void lobby_record_member_latency(const char* player_id, int32_t rtt_ms) {
    for (int32_t i = 0; i < g_lc.member_count; ++i) {
        const PsxLobbyMember& m = g_lc.members[i];
        if (std::strcmp(m.player_id, player_id) != 0) continue;
        // The newest measurement stands: a path that got faster shows it.
        if (m.slot >= 0 && m.slot < int32_t(PSX_LOBBY_MAX_MEMBERS) && rtt_ms >= 0) g_lc.member_rtt_ms[m.slot] = rtt_ms;
        return;
    }
}

/* ---------------------------------------------------------------------------------------------
 * Identity, list and membership
 * ------------------------------------------------------------------------------------------- */

void psx_lobby_set_max_slots(int n) {
    g_lobby_max_slots = n < int(LOBBY_MIN_SEATS) ? int(LOBBY_MIN_SEATS) : n > int(LOBBY_MAX_SEATS) ? int(LOBBY_MAX_SEATS) : n;
}

const char* psx_lobby_host_player_id(void) { return g_lc.host_player_id; }

void psx_lobby_request_list(void) {
    g_list_rtt_on_next_list = 1;
    lobby_queue_list_request();
    if (g_lc.ws_open) lobby_flush_send_queue();
}

int psx_lobby_list_count(void) { return g_lc.lobby_count; }

int psx_lobby_list_get(int index, PsxLobbyListEntry* out) {
    if (!out || index < 0 || index >= g_lc.lobby_count) return 0;
    *out = g_lc.lobbies[index];
    return 1;
}

static const char* or_default(const char* text, const char* fallback) { return text && *text ? text : fallback; }

// Returns 0 once the message is handed over, not when the server has created the lobby. It returns
// -1 when there is no connection or a text does not fit. Game, bind address and capabilities are
// stored in g_lc before the message is built.
int psx_lobby_create(const char* lobby_name, const char* game_name, const char* game_version, const char* password,
                     const char* host_bind, const PsxLobbyMatchCaps* caps) {
    if (!lobby_ready_to_send()) return -1;
    const char* sent_game;
    const char* sent_version;
    // A given game name is remembered together with its version, and psx_lobby_join sends the
    // remembered name later. Without a name the stored values are only read. When the version is
    // missing, the stored one is copied onto itself, which is why copy_text has to allow overlap.
    if (game_name && *game_name) {
        copy_text(g_lc.game_name, sizeof g_lc.game_name, game_name);
        copy_text(g_lc.game_version, sizeof g_lc.game_version,
                  or_default(game_version, or_default(g_lc.game_version, kLobbyDefaultVersion)));
        sent_game = g_lc.game_name;
        sent_version = g_lc.game_version;
    } else {
        sent_game = or_default(g_lc.game_name, "Game");
        sent_version = or_default(game_version, or_default(g_lc.game_version, kLobbyDefaultVersion));
    }
    copy_text(g_lc.local_bind, sizeof g_lc.local_bind, or_default(host_bind, "0.0.0.0:7777"));
    g_lc.join.last_error[0] = '\0';
    // Stays empty without capabilities, so the message closes right after disc_fp. Otherwise the
    // fragment has to bring its own leading comma, because the format puts none before it.
    char fragment[LOBBY_CAPS_FRAGMENT_BYTES] = "";
    if (caps && caps->present) {
        g_lc.match_caps = *caps;
        lobby_format_match_caps(caps, fragment, sizeof fragment);
    }
    // Twice the field size holds a text whose every character needs a backslash. Characters with
    // longer escapes can still overrun it; the escape then reports failure and nothing is sent.
    char name[LOBBY_CREATE_BYTES], game[2 * sizeof g_lc.game_name], version[LOBBY_CREATE_BYTES],
        pass[LOBBY_PASSWORD_ESCAPED], bind[2 * sizeof g_lc.local_bind], display[2 * sizeof g_lc.display_name];
    char msg[LOBBY_CREATE_BYTES];
    bool fits = lobby_json_escape(or_default(lobby_name, "Lobby"), name, sizeof name) &&
                lobby_json_escape(sent_game, game, sizeof game) && lobby_json_escape(sent_version, version, sizeof version) &&
                lobby_json_escape(password ? password : "", pass, sizeof pass) &&
                lobby_json_escape(g_lc.local_bind, bind, sizeof bind) &&
                lobby_json_escape(or_default(g_lc.display_name, "Host"), display, sizeof display) &&
                format_message(msg, sizeof msg,
                               "{\"op\":\"create\",\"name\":\"%s\",\"game_name\":\"%s\",\"game_version\":\"%s\","
                               "\"password\":\"%s\",\"max_slots\":%d,\"host_bind\":\"%s\",\"display_name\":\"%s\","
                               "\"disc_fp\":\"%s\"%s}",
                               name, game, version, pass, g_lobby_max_slots, bind, display, g_lc.disc_fp, fragment);
    if (!fits) return -1;
    lobby_send_message(msg);
    return 0;
}

int psx_lobby_join(const char* lobby_id, const char* password, const char* guest_bind) {
    if (!lobby_ready_to_send() || !lobby_id || !*lobby_id) return -1;
    // The default port differs from the 7777 used when hosting, so a host and a guest on one
    // machine do not ask for the same one.
    copy_text(g_lc.local_bind, sizeof g_lc.local_bind, or_default(guest_bind, "0.0.0.0:7778"));
    g_lc.join.last_error[0] = '\0';
    char id[LOBBY_JOIN_BYTES], pass[LOBBY_PASSWORD_ESCAPED], bind[2 * sizeof g_lc.local_bind],
        display[2 * sizeof g_lc.display_name], game[2 * sizeof g_lc.game_name], version[2 * sizeof g_lc.game_version];
    char msg[LOBBY_JOIN_BYTES];
    bool fits = lobby_json_escape(lobby_id, id, sizeof id) && lobby_json_escape(password ? password : "", pass, sizeof pass) &&
                lobby_json_escape(g_lc.local_bind, bind, sizeof bind) &&
                lobby_json_escape(or_default(g_lc.display_name, "Guest"), display, sizeof display) &&
                lobby_json_escape(g_lc.game_name, game, sizeof game) &&
                lobby_json_escape(psx_lobby_game_version(), version, sizeof version) &&
                format_message(msg, sizeof msg,
                               "{\"op\":\"join\",\"lobby_id\":\"%s\",\"password\":\"%s\",\"guest_bind\":\"%s\","
                               "\"display_name\":\"%s\",\"game_name\":\"%s\",\"game_version\":\"%s\",\"disc_fp\":\"%s\"}",
                               id, pass, bind, display, game, version, g_lc.disc_fp);
    if (!fits) return -1;
    lobby_send_message(msg);
    return 0;
}

// Leaves without waiting for an answer: the local state is cleared whatever becomes of the
// message, so the result is always 0. Signals are dropped too, so those of the old lobby cannot be
// polled in the next one.
int psx_lobby_leave(void) {
    lobby_send_message("{\"op\":\"leave\"}");
    lobby_leave_locally();
    lobby_signals_clear();
    g_lc.ice_signal_accept = 0;
    return 0;
}

static bool host_in_lobby() { return lobby_ready_to_send() && g_lc.in_lobby && g_lc.is_host; }

static bool seat_valid(int slot) { return slot >= 0 && slot < int(PSX_LOBBY_MAX_MEMBERS); }

// Only asks the server; the local member list is not touched here. The message holds nothing but
// fixed text and a checked number, so it needs neither escaping nor a length check.
int psx_lobby_kick(int slot) {
    if (!host_in_lobby() || !seat_valid(slot)) return -1;
    char msg[64];
    std::snprintf(msg, sizeof msg, "{\"op\":\"kick\",\"slot\":%d}", slot);
    lobby_send_message(msg);
    return 0;
}

int psx_lobby_move_member(int from_slot, int to_slot) {
    if (!host_in_lobby() || !seat_valid(from_slot) || !seat_valid(to_slot) || from_slot == to_slot) return -1;
    char msg[96];
    std::snprintf(msg, sizeof msg, "{\"op\":\"move\",\"from_slot\":%d,\"to_slot\":%d}", from_slot, to_slot);
    lobby_send_message(msg);
    return 0;
}

int psx_lobby_in_lobby(void) { return g_lc.in_lobby; }
int psx_lobby_is_host(void) { return g_lc.is_host; }
const PsxLobbyJoinInfo* psx_lobby_join_info(void) { return &g_lc.join; }
void psx_lobby_clear_last_error(void) { g_lc.join.last_error[0] = '\0'; }
const PsxLobbyMatchCaps* psx_lobby_match_caps(void) { return &g_lc.match_caps; }

// Sends op with the capabilities fragment of caps (none when absent) in an 896-byte message.
static int send_with_caps(const char* op, const PsxLobbyMatchCaps* caps) {
    char fragment[LOBBY_CAPS_FRAGMENT_BYTES], msg[LOBBY_CAPS_MESSAGE_BYTES];
    lobby_format_match_caps(caps, fragment, sizeof fragment);
    // op goes in unescaped, so it has to be a plain word; both callers pass literals.
    if (!format_message(msg, sizeof msg, "{\"op\":\"%s\"%s}", op, fragment)) return -1;
    lobby_send_message(msg);
    return 0;
}

int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps) {
    if (!host_in_lobby() || !caps || !caps->present) return -1;
    // Stored before sending, so the host's own psx_lobby_match_caps shows the new values at once.
    g_lc.match_caps = *caps;
    return send_with_caps("set_match_caps", caps);
}

int psx_lobby_member_count(void) { return g_lc.member_count; }

int psx_lobby_member_get(int index, PsxLobbyMember* out) {
    if (!out || index < 0 || index >= g_lc.member_count) return 0;
    *out = g_lc.members[index];
    return 1;
}

// Takes a seat, not a list index. The answer is -1 for a seat out of range, for one not measured
// yet and for the local player's own, which is found by comparing player ids.
int psx_lobby_member_latency_ms(int slot) {
    if (!seat_valid(slot)) return -1;
    if (g_lc.player_id[0]) {
        for (int32_t i = 0; i < g_lc.member_count; ++i) {
            if (std::strcmp(g_lc.members[i].player_id, g_lc.player_id) != 0) continue;
            if (g_lc.members[i].slot == slot) return -1;
            break;
        }
    }
    return g_lc.member_rtt_ms[slot];
}

int psx_lobby_member_is_host(const PsxLobbyMember* member) {
    // The empty-id test matters: after leaving, host_player_id is empty, and a member without an
    // id would otherwise compare equal to it.
    return member && member->player_id[0] && std::strcmp(member->player_id, g_lc.host_player_id) == 0 ? 1 : 0;
}

int psx_lobby_local_ready(void) { return g_lc.local_ready; }

// The flag alone is not enough: a lone player who is ready does not count as a full, ready lobby.
int psx_lobby_all_ready(void) { return g_lc.all_ready && g_lc.in_lobby && g_lc.join.player_count > 1 ? 1 : 0; }

/* ---------------------------------------------------------------------------------------------
 * Session BIOS and the match start
 * ------------------------------------------------------------------------------------------- */

void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer) {
    if (!offer) {
        std::memset(&g_lc.bios_offer, 0, sizeof g_lc.bios_offer);
        return;
    }
    g_lc.bios_offer = *offer;
    // An offer that claims neither BIOS is turned into one for OpenBIOS, so a present offer always
    // names at least one that can run.
    if (g_lc.bios_offer.present && !g_lc.bios_offer.can_openbios && !g_lc.bios_offer.can_scph1001)
        g_lc.bios_offer.can_openbios = 1;
}

const PsxLobbyBiosOffer* psx_lobby_bios_offer(void) { return &g_lc.bios_offer; }

// The retail BIOS is agreed only when every counted member can run it; OpenBIOS is the fallback
// every peer has.
static const char* settled_session_bios() {
    bool counted = false, lacking = false, prefers_openbios = false, host_prefers_retail = false;
    for (int32_t i = 0; i < g_lc.member_count; ++i) {
        const PsxLobbyMember& m = g_lc.members[i];
        // Blank entries, with neither id nor name, are skipped; counted as members they would lack
        // an offer and force OpenBIOS on everyone.
        if (!m.player_id[0] && !m.display_name[0]) continue;
        counted = true;
        if (!m.offer_present || !m.can_scph1001) lacking = true;
        if (m.offer_present && m.prefer_openbios) prefers_openbios = true;
        if (g_lc.host_player_id[0] && std::strcmp(m.player_id, g_lc.host_player_id) == 0 && m.offer_present &&
            m.can_scph1001 && !m.prefer_openbios)
            host_prefers_retail = true;
    }
    const PsxLobbyBiosOffer& own = g_lc.bios_offer;
    if (!own.present) {
        // counted is needed because an empty list leaves lacking false, which would otherwise
        // choose the retail BIOS with nobody having offered it.
        if (!counted || lacking) return "openbios";
        if (host_prefers_retail) return "scph1001";
        return prefers_openbios ? "openbios" : "scph1001";
    }
    // A local preference for OpenBIOS gives way when the host prefers retail and everyone can run
    // it. Say all can run it and only the guest prefers OpenBIOS: the guest gets "scph1001" here,
    // and the host reaches the same answer through its own branch below.
    if (own.prefer_openbios) return own.can_scph1001 && !lacking && host_prefers_retail ? "scph1001" : "openbios";
    if (!own.can_scph1001) return "openbios";
    // The host gets here only when it can run retail and did not prefer OpenBIOS; guests'
    // preferences no longer matter to it, only whether one of them lacks the BIOS.
    if (g_lc.is_host) return lacking ? "openbios" : "scph1001";
    if (lacking) return "openbios";
    if (host_prefers_retail) return "scph1001";
    return prefers_openbios ? "openbios" : "scph1001";
}

int psx_lobby_settle_session_bios(char* out, size_t capacity) {
    // Both names have eight characters, so nine bytes hold either with its terminator and
    // copy_text never cuts one.
    if (!out || capacity < 9) return -1;
    copy_text(out, capacity, settled_session_bios());
    return 0;
}

// Sends the BIOS offer along with the ready flag, so an offer changed after this call reaches the
// server only with the next one. local_ready is not changed here.
int psx_lobby_set_ready(int ready) {
    if (!lobby_ready_to_send() || !g_lc.in_lobby) return -1;
    char msg[LOBBY_READY_BYTES];
    const char* flag = ready ? "true" : "false";
    const PsxLobbyBiosOffer& o = g_lc.bios_offer;
    if (o.present)
        std::snprintf(msg, sizeof msg,
                      "{\"op\":\"set_ready\",\"ready\":%s,\"bios_offer\":{\"v\":1,\"prefer\":\"%s\",\"can_openbios\":%s,"
                      "\"can_scph1001\":%s}}",
                      flag, o.prefer_openbios ? "openbios" : "scph1001", o.can_openbios ? "true" : "false",
                      o.can_scph1001 ? "true" : "false");
    else
        std::snprintf(msg, sizeof msg, "{\"op\":\"set_ready\",\"ready\":%s}", flag);
    lobby_send_message(msg);
    return 0;
}

// Zero stands for no id, so a drawn zero is drawn again, up to four times. A failing random source
// returns zero at once, and psx_lobby_request_start then refuses to start.
uint32_t psx_lobby_draw_session_id(void) {
    uint32_t id = 0;
    for (int tries = 0; tries < 4 && !id; ++tries)
        if (qnet_os_random_bytes(&id, sizeof id) != 0) return 0;
    return id;
}

// The match's id travels in the start's capabilities, which the server hands to the lobby's
// members only, in their "launch".
int psx_lobby_request_start(const PsxLobbyMatchCaps* caps) {
    if (!host_in_lobby()) return -1;
    PsxLobbyMatchCaps copy{};
    if (caps && caps->present) {
        copy = *caps;
    } else {
        copy = g_lc.match_caps;
        // Absent capabilities format to an empty fragment and the session id would not travel, so
        // defaults are marked present before sending.
        if (!copy.present) lobby_match_caps_reset(&copy), copy.present = 1;
    }
    // Drawn anew for each start, replacing any id that came with the capabilities, so a rematch
    // does not reuse the previous match's id. A BIOS name already set is kept instead.
    copy.match_session_id = psx_lobby_draw_session_id();
    if (!copy.match_session_id) return -1;
    if (!copy.session_bios[0]) psx_lobby_settle_session_bios(copy.session_bios, sizeof copy.session_bios);
    g_lc.match_caps = copy;
    return send_with_caps("start", &copy);
}

int psx_lobby_launch_pending(void) { return g_lc.launch_pending; }

void psx_lobby_clear_launch_pending(void) {
    g_lc.launch_pending = 0;
    lobby_stop_waiting_room_probes();
}

// Also clears match_started, which psx_lobby_clear_launch_pending leaves as it is.
void psx_lobby_resume_waiting_room_rtt(void) {
    g_lc.match_started = 0;
    lobby_stop_waiting_room_probes();
}

/* ---------------------------------------------------------------------------------------------
 * ICE signals
 * ------------------------------------------------------------------------------------------- */

int psx_lobby_send_signal(int type, int flag, const char* text) {
    if (!lobby_ready_to_send() || !g_lc.in_lobby) return -1;
    // Static, to keep almost 9 KB off the stack; two calls running at once would overwrite each
    // other's text.
    static char s_escaped[LOBBY_SIGNAL_ESCAPED_MAX + 1];
    static char s_msg[LOBBY_SIGNAL_BYTES];
    char id[2 * sizeof g_lc.join.lobby_id];
    lobby_json_escape(text, s_escaped, sizeof s_escaped);
    lobby_json_escape(g_lc.join.lobby_id, id, sizeof id);
    if (!format_message(s_msg, sizeof s_msg,
                        "{\"op\":\"signal\",\"lobby_id\":\"%s\",\"to_player_id\":\"\",\"type\":%d,\"flag\":%d,"
                        "\"text\":\"%s\"}",
                        id, type, flag, s_escaped))
        return -1;
    // With the WebSocket open the signal is written directly, past the queue, so a failed write is
    // returned to the caller. Before that it is queued, and 0 means only that it waits.
    if (g_lc.ws_open) return qnet_ws_write_text(g_lc.fd, s_msg, 1) == 0 ? 0 : -1;
    lobby_queue_message(s_msg);
    return 0;
}

void lobby_signal_push(int32_t type, int32_t flag, const char* text) {
    // A full ring gives up its oldest signal. Head and tail are then the same slot, so moving the
    // head on frees exactly the one written below, and polling still goes from oldest to newest.
    if (g_lc.signal_count >= int32_t(PSX_LOBBY_SIGNAL_SLOTS)) {
        g_lc.signal_head = (g_lc.signal_head + 1) % int32_t(PSX_LOBBY_SIGNAL_SLOTS);
        --g_lc.signal_count;
    }
    PsxLobbySignal& s = g_lc.signals[g_lc.signal_tail];
    s.type = type;
    s.flag = flag;
    copy_text(s.text, sizeof s.text, text);
    g_lc.signal_tail = (g_lc.signal_tail + 1) % int32_t(PSX_LOBBY_SIGNAL_SLOTS);
    ++g_lc.signal_count;
}

// Resets the positions only; old texts stay in their slots but cannot be reached while the count
// is zero.
void lobby_signals_clear(void) {
    g_lc.signal_head = 0;
    g_lc.signal_tail = 0;
    g_lc.signal_count = 0;
}

// Takes out the oldest signal, or returns 0 when there is none. Each output may be null. The
// signal is used up even if its text was cut to capacity or not asked for.
int psx_lobby_poll_signal(int* type, int* flag, char* text, size_t capacity) {
    if (g_lc.signal_count <= 0) return 0;
    const PsxLobbySignal& s = g_lc.signals[g_lc.signal_head];
    if (type) *type = s.type;
    if (flag) *flag = s.flag;
    if (text && capacity) copy_text(text, capacity, s.text);
    g_lc.signal_head = (g_lc.signal_head + 1) % int32_t(PSX_LOBBY_SIGNAL_SLOTS);
    --g_lc.signal_count;
    return 1;
}

void psx_lobby_clear_signals(void) { lobby_signals_clear(); }

void psx_lobby_set_ice_signal_accept(int accept) { g_lc.ice_signal_accept = accept != 0; }

/* ---------------------------------------------------------------------------------------------
 * TURN credentials
 * ------------------------------------------------------------------------------------------- */

// Seconds the stored credentials stay valid, or -1 when they are not (none, or the clock is
// outside their lifetime).
static int64_t turn_seconds_left(int64_t now) {
    const PsxLobbyTurnCredentials& t = g_lc.turn;
    if (!t.ok || g_lc.turn_received_at <= 0 || t.ttl_secs <= 0) return -1;
    // A clock set back to before the arrival makes the credentials invalid, as their remaining
    // time can no longer be told.
    if (now < g_lc.turn_received_at) return -1;
    // Received at 1000 with a lifetime of 600: at 1500 there are 100 seconds left, at 1600 none,
    // which is reported as -1. Zero is never returned.
    int64_t left = g_lc.turn_received_at + t.ttl_secs - now;
    return left > 0 ? left : -1;
}

// A server without TURN answers every request at once with a refusal; asking again at once
// would flood it (and the log) for as long as the waiting room runs.
bool lobby_turn_refused(void) {
    uint64_t delay = LOBBY_TURN_RETRY_FIRST_MS;
    // Doubles once per earlier refusal: the first waits 1 s, the second 2 s, the sixth 32 s, and
    // from the seventh on 64 s is cut to 60 s. Stopping at the limit keeps the loop short and the
    // delay from overflowing.
    for (int32_t i = 0; i < g_lc.turn_refusals && delay < LOBBY_TURN_RETRY_MAX_MS; ++i) delay *= 2;
    if (delay > LOBBY_TURN_RETRY_MAX_MS) delay = LOBBY_TURN_RETRY_MAX_MS;
    g_lc.turn_retry_at_ms = qnet_os_monotonic_ms() + delay;
    if (g_lc.turn_refusals < INT32_MAX) ++g_lc.turn_refusals;
    // True for the first refusal of a row only, so a caller can report it once.
    return g_lc.turn_refusals == 1;
}

bool lobby_queue_turn_request(void) {
    // Inside the wait after a refusal nothing is queued and turn_requested is left as it was.
    if (g_lc.turn_refusals > 0 && qnet_os_monotonic_ms() < g_lc.turn_retry_at_ms) return false;
    lobby_queue_message("{\"op\":\"get_turn_credentials\"}");
    g_lc.turn_requested = 1;
    return true;
}

int psx_lobby_request_turn_credentials(void) {
    if (!lobby_ready_to_send()) return -1;
    // Credentials with more than 60 seconds left are kept; at 60 or fewer, or with none, new ones
    // are asked for. The request is only queued, so the connection must be pumped afterwards, as
    // start_ice does. 0 is returned even when the retry wait held the request back.
    if (turn_seconds_left(lobby_wall_seconds()) > LOBBY_TURN_RENEW_MARGIN_S) return 0;
    lobby_queue_turn_request();
    return 0;
}

const PsxLobbyTurnCredentials* psx_lobby_turn_credentials(void) {
    // Wiping only what is held keeps turn_requested set while a first request is still unanswered.
    // Expired credentials are cleared on reading, so the caller sees ok as 0. The pointer leads
    // into g_lc, so texts needed for longer must be copied.
    const bool held = g_lc.turn.ok || g_lc.turn_received_at > 0;
    if (held && turn_seconds_left(lobby_wall_seconds()) < 0) {
        std::memset(&g_lc.turn, 0, sizeof g_lc.turn);
        g_lc.turn_received_at = 0;
        g_lc.turn_requested = 0;
    }
    return &g_lc.turn;
}
