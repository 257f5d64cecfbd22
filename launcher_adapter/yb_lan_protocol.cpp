// LAN lobby datagrams: the socket, the host's peer table, message formats and the per-frame pump.
// Malformed datagrams are dropped one by one without an answer; send errors are ignored because
// the next JOIN pulse and beacon repair anything lost.
#include "launcher_adapter/yb_lan_protocol.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "launcher_adapter/yb_netplay_table.h"
#include "launcher_adapter/yb_session_bios.h"
#include "net/psx_lobby_client.h"

// Open descriptor, or -1 when closed. The functions below test it for >= 0, so every close has to
// put -1 back. Both roles share this one socket.
int g_lnch_lan_udp = -1;
// Address from which the guest in each seat was accepted. An entry means something only while the
// flag of the same index in g_lnch_lan_peer_ok is 1.
sockaddr_in g_lnch_lan_peers[YB_LAN_MAX_SEATS];
int32_t g_lnch_lan_peer_ok[YB_LAN_MAX_SEATS];
// Zero makes the next host pump beacon at once instead of waiting out the interval.
uint32_t g_lnch_lan_beacon_announce_ms = 0;
uint32_t g_lnch_lan_join_pulse_ms = 0;

// When set, it confines both the bind address and the broadcast address to this machine.
static int s_loopback_only = 0;

enum : int32_t {
    BEACON_TEXT_BYTES = 768,
    ZELK3_UPDATE_BYTES = 1536,
    // A seat is appended only while the text so far is no longer than this mark. Eight full seats
    // end at 30 + 8 * (63 + 95 + 2) = 1310, so the mark is not reached within the limits.
    ZELK3_UPDATE_LAST_SEAT_AT = 1407,
    ZELK4_UPDATE_BYTES = 2048,
    ZELK4_UPDATE_LAST_SEAT_AT = 1887,
    ENDPOINT_ADDRESS_MAX = 63,
    UPDATE_HEADER_MAX = 30,      // "ZELK4 UPDATE\n" and four numbers at their widest
};
// Eight seats at the name and id limits fit each UPDATE before its last-seat mark and within
// what a guest reads, so no roster is ever cut.
static_assert(UPDATE_HEADER_MAX + YB_LAN_MAX_SEATS * (YB_LAN_ID_MAX_CHARS + YB_LAN_NAME_MAX_CHARS + 2) <=
              ZELK3_UPDATE_LAST_SEAT_AT);
// The 10 covers a seat's two line feeds and four flags of one digit with a line feed each: 30 + 8
// * (63 + 95 + 10) = 1374 bytes. Adding a per-seat field means raising it.
static_assert(UPDATE_HEADER_MAX + YB_LAN_MAX_SEATS * (YB_LAN_ID_MAX_CHARS + YB_LAN_NAME_MAX_CHARS + 10) <=
              YB_LAN_DATAGRAM_BYTES);

// Milliseconds that wrap after about 49.7 days. Callers compare by unsigned subtraction, which
// survives the wrap: now 5 minus an earlier 4294967290 gives 11.
uint32_t yb_np_lan_ticks(void) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

void yb_np_lan_confine_to_loopback(int on) { s_loopback_only = on ? 1 : 0; }
// In network byte order, ready to be stored in sin_addr.
uint32_t yb_np_lan_bind_address(void) { return htonl(s_loopback_only ? INADDR_LOOPBACK : INADDR_ANY); }
// The broadcast setting when it names an IPv4 address, else the limited broadcast.
uint32_t yb_np_lan_broadcast_address(void) {
    // Loopback mode is tested first, so a configured broadcast address cannot lead traffic off the
    // machine.
    if (s_loopback_only) return htonl(INADDR_LOOPBACK);
    in_addr chosen{};
    if (!g_lnch_lan_broadcast.empty() && inet_pton(AF_INET, g_lnch_lan_broadcast.c_str(), &chosen) == 1)
        return chosen.s_addr;
    return htonl(INADDR_BROADCAST);
}

static int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
// The length is checked before the bytes are compared, so a datagram shorter than the header never
// matches on what lies behind it in the buffer.
static bool starts_with(const char* text, size_t len, const char* header) {
    const size_t n = std::strlen(header);
    return len >= n && std::memcmp(text, header, n) == 0;
}
static const char* display_name() {
    const char* name = psx_lobby_display_name();
    return name && *name ? name : "Player";
}

/* ---------------------------------------------------------------------------------------------
 * Socket
 * ------------------------------------------------------------------------------------------- */

bool yb_np_lan_udp_ensure(bool bind_port, int port) {
    // An open socket is kept whatever the arguments say. To change the port or go from guest to
    // host, close it first.
    if (g_lnch_lan_udp >= 0) return true;
    g_lnch_lan_udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (g_lnch_lan_udp < 0) return false;
    // The pump runs once per frame and must not stall in a socket call, so non-blocking mode is
    // added to the flags already set.
    bool ok = fcntl(g_lnch_lan_udp, F_SETFL, fcntl(g_lnch_lan_udp, F_GETFL) | O_NONBLOCK) == 0;
    if (ok && bind_port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = yb_np_lan_bind_address();
        addr.sin_port = htons((uint16_t)port);
        ok = bind(g_lnch_lan_udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    // A socket that could not be set up or bound is closed again, which puts -1 back and lets the
    // next pump try afresh.
    if (!ok) yb_np_lan_udp_close();
    return ok;
}

// Also forgets the peer addresses, so a host that closes its socket sends no roster to a guest
// until that guest has joined again. Calling it when already closed does no harm.
void yb_np_lan_udp_close(void) {
    if (g_lnch_lan_udp >= 0) close(g_lnch_lan_udp);
    g_lnch_lan_udp = -1;
    for (int32_t& ok : g_lnch_lan_peer_ok) ok = 0;
}

// Sends the text without its terminating zero; the receiver adds its own. Returns 0 when there is
// no socket or text, otherwise the result of sendto, which is negative on failure.
long yb_np_lan_udp_sendto(const sockaddr_in& to, const char* text) {
    if (g_lnch_lan_udp < 0 || !text) return 0;
    return (long)sendto(g_lnch_lan_udp, text, std::strlen(text), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                        sizeof to);
}

int yb_np_lan_endpoint_port(const char* endpoint) {
    const char* colon = endpoint ? std::strrchr(endpoint, ':') : nullptr;
    if (!colon) return YB_LAN_DEFAULT_PORT;
    const long port = std::strtol(colon + 1, nullptr, 10);
    return port >= 1 && port <= 65535 ? (int)port : YB_LAN_DEFAULT_PORT;
}

bool yb_np_lan_endpoint_address(const char* endpoint, sockaddr_in* out) {
    const char* colon = endpoint ? std::strrchr(endpoint, ':') : nullptr;
    if (!colon) return false;
    const size_t n = (size_t)(colon - endpoint);
    // Keeps the copy and its terminator within the 64-byte array below.
    if (n < 1 || n > ENDPOINT_ADDRESS_MAX) return false;
    char address[ENDPOINT_ADDRESS_MAX + 1];
    std::memcpy(address, endpoint, n);
    address[n] = 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (inet_pton(AF_INET, address, &addr.sin_addr) != 1) return false;
    addr.sin_port = htons((uint16_t)yb_np_lan_endpoint_port(endpoint));
    if (out) *out = addr;
    return true;
}

/* ---------------------------------------------------------------------------------------------
 * Message texts
 * ------------------------------------------------------------------------------------------- */

// Lines of a received body: each line is cut at its line feed; the last may end without one.
struct LineReader {
    // The reader cuts the body in place, so the lines it hands out are pointers into the caller's
    // buffer. They last as long as that buffer, and the body cannot be read a second time.
    char* p;
    char* end;
    // False when no line is left at all; *lf tells whether the line ended with a line feed.
    bool next(char** line, bool* lf) {
        // A line feed at the very end starts no further line: "a\nb\n" yields "a" and "b", not a
        // third empty line.
        if (p >= end) return false;
        *line = p;
        char* nl = static_cast<char*>(std::memchr(p, '\n', (size_t)(end - p)));
        if (nl) {
            *nl = 0;
            p = nl + 1;
            *lf = true;
        } else {
            // The last line needs no cut, because end is the position of the body's terminating
            // zero.
            p = end;
            *lf = false;
        }
        return true;
    }
    // A line that must end with a line feed.
    bool need(char** line) {
        // An unterminated line is used up even though the result is false, so callers give up on
        // the message instead of reading on.
        bool lf = false;
        return next(line, &lf) && lf;
    }
};

// The length comes from strlen, so a zero byte inside a datagram ends the body there.
static LineReader lines_of(char* body) { return LineReader{body, body + std::strlen(body)}; }
// Text that is no number reads as 0, and trailing characters are ignored ("7x" is 7). Callers
// therefore put the result into range themselves.
static long lenient(const char* s) { return std::strtol(s, nullptr, 10); }
static uint32_t lenient_unsigned(const char* s) { return (uint32_t)std::strtoul(s, nullptr, 10); }

int yb_np_lan_format_beacon(char* buffer, size_t size, const YbLanLobbyState& r) {
    return std::snprintf(buffer, size, "ZELK1 BEACON\n%s\n%s\n%s\n%d\n%d\n%d\n%u\n%d\n%d\n%d\n",
                         r.lobby_name.empty() ? "LAN Lobby" : r.lobby_name.c_str(),
                         r.game_id.empty() ? "PSX" : r.game_id.c_str(), r.host_endpoint.c_str(),
                         yb_np_lan_named_seats(r), r.max_slots < 2 ? 2 : r.max_slots, r.password.empty() ? 0 : 1,
                         r.session_id ? r.session_id : 1u, clamp(g_lnch_lobby_input_delay, 2, 20),
                         clamp(g_lnch_lobby_input_prediction, 2, 16), g_lnch_rollback ? 1 : 0);
}

// The four header fields shared by every roster form.
static int parse_roster_header(LineReader& in, YbLanLobbyState* r) {
    char *seats, *host, *started, *session;
    // All four lines are read before anything is stored, so a short header leaves the record
    // unchanged.
    if (!in.need(&seats) || !in.need(&host) || !in.need(&started) || !in.need(&session)) return -1;
    // A count of 1 becomes 2 and 12 becomes 8. The seat loops of the callers rely on this to stay
    // inside the arrays.
    r->max_slots = clamp((int32_t)clamp((int32_t)lenient(seats), -1000, 1000), 2, 8);
    const long h = lenient(host);
    // The unsigned comparison refuses negative seats as well: -1 turns into 4294967295, which is
    // not below max_slots, so seat 0 is taken.
    r->host_slot = (uint32_t)h < (uint32_t)r->max_slots ? (int32_t)h : 0;
    r->started = lenient(started) != 0;
    r->session_id = lenient_unsigned(session);
    if (!r->session_id) r->session_id = 1;
    if (!r->started) r->match_session_id = 0;  // a START told it for a round that is over
    // Clears all eight seats, not just max_slots, so no name survives from an earlier, larger
    // roster.
    for (int i = 0; i < YB_LAN_MAX_SEATS; ++i) r->slot_names[i].clear(), r->slot_ids[i].clear();
    return 0;
}

int yb_np_lan_parse_zelk3_update(char* body, YbLanLobbyState* r) {
    LineReader in = lines_of(body);
    if (parse_roster_header(in, r) != 0) return -1;
    for (int i = 0; i < r->max_slots; ++i) {
        char *id, *name;
        bool lf = false;
        // A missing id ends the parse with the record already partly overwritten. Pass a copy and
        // keep it only when the result is 0.
        if (!in.need(&id)) return -1;
        r->slot_ids[i] = id;
        // Only the final seat can do without a terminated name; for an earlier seat, the next id
        // would then be missing.
        if (in.next(&name, &lf)) r->slot_names[i] = name;
    }
    yb_np_lan_sync_legacy_names(*r);
    return 0;
}

int yb_np_lan_parse_zelk2_update(char* body, YbLanLobbyState* r) {
    LineReader in = lines_of(body);
    if (parse_roster_header(in, r) != 0) return -1;
    // This form carries names only, so the ids stay empty as the header parse left them. A roster
    // that ends early is accepted, and the remaining seats count as empty.
    for (int i = 0; i < r->max_slots; ++i) {
        char* name;
        bool lf = false;
        if (!in.next(&name, &lf)) break;
        r->slot_names[i] = name;
        if (!lf) break;
    }
    yb_np_lan_sync_legacy_names(*r);
    return 0;
}

int yb_np_lan_format_join(char* buffer, size_t size, const char* password) {
    // The password line is always sent, even when empty, because the host looks for the BIOS lines
    // only after a terminated password line.
    int n = std::snprintf(buffer, size, "ZELK3 JOIN\n%s\n%s\n%s\n", yb_np_lan_local_player_id(), display_name(),
                          password ? password : "");
    if (n < 0) return n;
    // A text that filled the buffer has no room for BIOS lines. The length of what really lies in
    // the buffer is returned.
    if ((size_t)n >= size) return (int)size - 1;
    yb_np_append_lan_bios_join(buffer, size, &n);
    return n;
}

// Builds both roster forms in one pass. The buffers must have the two UPDATE sizes, since those
// constants are used as their bounds.
static int format_updates(const YbLanLobbyState& r, char* z3, char* z4) {
    const unsigned session = r.session_id ? r.session_id : 1u;
    int n3 = std::snprintf(z3, ZELK3_UPDATE_BYTES, "ZELK3 UPDATE\n%d\n%d\n%d\n%u\n", r.max_slots, r.host_slot,
                           r.started ? 1 : 0, session);
    int n4 = std::snprintf(z4, ZELK4_UPDATE_BYTES, "ZELK4 UPDATE\n%d\n%d\n%d\n%u\n", r.max_slots, r.host_slot,
                           r.started ? 1 : 0, session);
    for (int i = 0; i < r.max_slots && i < YB_LAN_MAX_SEATS; ++i) {
        if (n3 > 0 && n3 <= ZELK3_UPDATE_LAST_SEAT_AT) {
            const int k = std::snprintf(z3 + n3, (size_t)(ZELK3_UPDATE_BYTES - n3), "%s\n%s\n", r.slot_ids[i].c_str(),
                                        r.slot_names[i].c_str());
            // snprintf returns the length it wanted, not what it wrote. Holding the sum at the
            // last byte keeps the next write position and the remaining size within the buffer.
            if (k > 0) n3 = n3 + k < ZELK3_UPDATE_BYTES ? n3 + k : ZELK3_UPDATE_BYTES - 1;
        }
        if (n4 > 0 && n4 <= ZELK4_UPDATE_LAST_SEAT_AT) {
            const YbLanSlotBios& b = g_lnch_lan_slot_bios[i];
            // guest_zelk4_update reads these six lines in this order, so the two must change
            // together.
            const int k = std::snprintf(z4 + n4, (size_t)(ZELK4_UPDATE_BYTES - n4), "%s\n%s\n%d\n%d\n%d\n%d\n",
                                        r.slot_ids[i].c_str(), r.slot_names[i].c_str(), b.has_offer ? 1 : 0,
                                        b.prefer_openbios ? 1 : 0, b.can_openbios ? 1 : 0, b.can_scph1001 ? 1 : 0);
            if (k > 0) n4 = n4 + k < ZELK4_UPDATE_BYTES ? n4 + k : ZELK4_UPDATE_BYTES - 1;
        }
    }
    return n3 > 0 && n4 > 0 ? 0 : -1;
}

void yb_np_lan_send_update_to_peers(const YbLanLobbyState& record) {
    // The legacy names are brought up to date in a copy, leaving the caller's record as it was.
    YbLanLobbyState copy = record;
    yb_np_lan_sync_legacy_names(copy);
    if (g_lnch_hosting_lan) yb_np_lan_sync_local_slot_bios();
    // Static buffers, so this must not run on two threads at once.
    static char z3[ZELK3_UPDATE_BYTES], z4[ZELK4_UPDATE_BYTES];
    z3[0] = z4[0] = 0;
    format_updates(copy, z3, z4);
    for (int i = 0; i < YB_LAN_MAX_SEATS; ++i) {
        if (!g_lnch_lan_peer_ok[i]) continue;
        // Each peer gets both forms. A guest that knows both applies the same roster twice, but
        // only ZELK4 fills the BIOS table.
        if (z3[0]) yb_np_lan_udp_sendto(g_lnch_lan_peers[i], z3);
        if (z4[0]) yb_np_lan_udp_sendto(g_lnch_lan_peers[i], z4);
    }
}

/* ---------------------------------------------------------------------------------------------
 * Host handlers
 * ------------------------------------------------------------------------------------------- */

// The BIOS entry of a JOIN's optional lines: token, can-OpenBIOS, can-SCPH-1001.
static YbLanSlotBios bios_from_join(LineReader& in) {
    char *token, *open, *scph;
    bool lf = false;
    // The token and the first flag need their line feeds; the second flag may end the datagram
    // without one.
    if (!in.next(&token, &lf) || !lf || !in.next(&open, &lf) || !lf || !in.next(&scph, &lf))
        return kYbLanDefaultSlotBios;
    if (!*token || !*open || !*scph) return kYbLanDefaultSlotBios;
    const bool prefers_open = !std::strcmp(token, "openbios");
    // Only the two known tokens count as an offer. With any other, the whole entry falls back to
    // the default, flags included.
    if (!prefers_open && std::strcmp(token, "scph1001")) return kYbLanDefaultSlotBios;
    YbLanSlotBios e{1, prefers_open ? 1 : 0, lenient(open) != 0, lenient(scph) != 0};
    // An offer that can boot neither is taken as able to boot OpenBIOS, so "scph1001", 0, 0
    // becomes {1, 0, 1, 0}.
    if (!e.can_openbios && !e.can_scph1001) e.can_openbios = 1;
    return e;
}

// Both sides are in network byte order, so they can be compared without conversion.
static bool same_endpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// A seat whose guest's address the host holds speaks only from that address.
static bool seat_bound_elsewhere(int seat, const sockaddr_in& from) {
    // Seat -1, an id not yet seated, is never bound, so new guests pass. Neither is a seat with no
    // address on record, as after the socket was closed.
    return seat >= 0 && seat < YB_LAN_MAX_SEATS && g_lnch_lan_peer_ok[seat] && !same_endpoint(g_lnch_lan_peers[seat], from);
}

// Seats a guest whose password was already read; answers ERR or records the peer and updates all.
// An empty id, or one longer than any player id a launcher makes, is malformed: cutting it would
// seat the guest under an id it does not know, so it would never find itself in the roster. A
// seated guest's id from another address is refused: the seat is bound to the address that took
// it, so nobody else takes over its rosters and its START.
static void host_seat_guest(const char* id, const char* name, const char* password, const YbLanSlotBios& bios,
                            const sockaddr_in& from) {
    if (!*id || std::strlen(id) > YB_LAN_ID_MAX_CHARS) {
        yb_np_lan_udp_sendto(from, "ZELK1 ERR\nbad_player_id\n");
        return;
    }
    YbLanLobbyState record;
    if (!yb_np_read_lan_state(&record)) return;
    // Checked before anything about the seats is answered, so a wrong password learns neither
    // whether the id is known nor whether the lobby is full.
    if (record.password != password) {
        yb_np_lan_udp_sendto(from, "ZELK1 ERR\nbad_password\n");
        return;
    }
    if (seat_bound_elsewhere(yb_np_lan_find_slot_by_id(record, id), from)) {
        yb_np_lan_udp_sendto(from, "ZELK1 ERR\nid_in_use\n");
        return;
    }
    // A known id keeps its seat, so the JOIN pulses of a seated guest end here again and again
    // without using up seats.
    const int seat = yb_np_lan_seat_guest(record, id, name);
    if (seat < 0) {
        yb_np_lan_udp_sendto(from, "ZELK1 ERR\nfull\n");
        return;
    }
    if (seat < YB_LAN_MAX_SEATS) g_lnch_lan_slot_bios[seat] = bios;
    // A lobby that has just seated a guest counts as not started, which makes it beacon and answer
    // BROWSE again.
    record.started = false;
    yb_np_lan_sync_legacy_names(record);
    // If the record cannot be stored, the guest gets no answer and no peer entry; its next pulse
    // tries again.
    if (!yb_np_write_lan_state(record)) return;
    if (seat < YB_LAN_MAX_SEATS) {
        // Recorded before the update goes out, so that the newcomer is among those who receive the
        // roster.
        g_lnch_lan_peers[seat] = from;
        g_lnch_lan_peer_ok[seat] = 1;
    }
    yb_np_lan_send_update_to_peers(record);
}

static void host_zelk3_join(char* body, const sockaddr_in& from) {
    LineReader in = lines_of(body);
    char *id, *name, *password = nullptr;
    bool lf = false;
    if (!in.need(&id) || !in.need(&name)) return;
    // A JOIN that stops after the name counts as one with an empty password, which fits a lobby
    // without one.
    if (!in.next(&password, &lf)) password = const_cast<char*>("");
    // lf is true only when the password line was terminated, so only then can BIOS lines follow.
    const YbLanSlotBios bios = lf ? bios_from_join(in) : kYbLanDefaultSlotBios;
    host_seat_guest(id, name, password, bios, from);
}

static void host_zelk1_join(char* body, const sockaddr_in& from) {
    LineReader in = lines_of(body);
    char *name, *password = nullptr;
    bool lf = false;
    if (!in.need(&name)) return;
    if (!in.next(&password, &lf)) password = const_cast<char*>("");
    char id[32];
    std::snprintf(id, sizeof id, "zelk1-%08x-%04x", ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
    host_seat_guest(id, name, password, kYbLanDefaultSlotBios, from);
}

// A LEAVE frees the seat of the guest that sends it, and nothing else: the seat the sender's
// address holds, when the id or name the LEAVE gives (if any) is that seat's. Anything else,
// the host's own id included, changes nothing and is not answered.
static void host_leave(char* body, bool by_id, const sockaddr_in& from) {
    // Only the first line of the body matters; it is cut here so that it can be compared whole.
    char* nl = std::strchr(body, '\n');
    if (nl) *nl = 0;
    YbLanLobbyState record;
    if (!yb_np_read_lan_state(&record)) return;
    int seat = -1;
    // The sender's address picks the seat. The host's own seat is passed over, and the search
    // stops at the first match.
    for (int i = 0; i < record.max_slots && i < YB_LAN_MAX_SEATS && seat < 0; ++i)
        if (i != record.host_slot && g_lnch_lan_peer_ok[i] && same_endpoint(g_lnch_lan_peers[i], from)) seat = i;
    if (seat < 0 || record.slot_names[seat].empty()) return;
    // An empty body leaves by address alone. Otherwise the text must equal the seat's id, or its
    // name for the older form.
    if (*body && (by_id ? record.slot_ids[seat] != body : record.slot_names[seat] != body)) return;
    record.slot_names[seat].clear();
    record.slot_ids[seat].clear();
    g_lnch_lan_slot_bios[seat] = kYbLanDefaultSlotBios;
    // The name, id, BIOS entry and address of a seat are released together. With the flag cleared
    // before the update below, the guest that left gets no further roster.
    g_lnch_lan_peer_ok[seat] = 0;
    record.started = false;
    yb_np_lan_sync_legacy_names(record);
    (void)yb_np_write_lan_state(record);
    yb_np_lan_send_update_to_peers(record);
}

/* ---------------------------------------------------------------------------------------------
 * Network guest handlers
 * ------------------------------------------------------------------------------------------- */

void yb_np_lan_drop_out(void) {
    // Ends the guest role but leaves g_lnch_remote_lan_state as it was. Closing the socket also
    // stops the receive loop this may be called from.
    g_lnch_joined_lan = 0;
    g_lnch_lan_endpoint.clear();
    g_lnch_remote_lan = 0;
    g_lnch_lan_my_slot = -1;
    yb_np_lan_udp_close();
}

// After a roster by player id: the own seat, or drop out when it is gone.
static void adopt_roster_by_id(YbLanLobbyState& copy) {
    // Rosters do not carry the endpoint, and a record without one is not valid, so the address
    // this guest joined is filled in.
    copy.host_endpoint = g_lnch_lan_endpoint;
    g_lnch_remote_lan_state = copy;
    g_lnch_lan_my_slot = yb_np_lan_find_slot_by_id(copy, yb_np_lan_local_player_id());
    if (g_lnch_lan_my_slot < 0) yb_np_lan_drop_out();
}

static void guest_zelk4_update(char* body) {
    // Starts from the current record, so that fields the roster lacks, such as the lobby name and
    // password, are kept. Work on the copy lets a bad message leave the record alone.
    YbLanLobbyState copy = g_lnch_remote_lan_state;
    LineReader in = lines_of(body);
    if (parse_roster_header(in, &copy) != 0) return;
    yb_np_lan_reset_slot_bios();
    for (int i = 0; i < copy.max_slots; ++i) {
        char *id, *name, *offer, *prefer, *open, *scph;
        // Each seat must bring all six lines, every one terminated. A roster that falls short is
        // dropped before the copy is adopted.
        if (!in.need(&id) || !in.need(&name) || !in.need(&offer) || !in.need(&prefer) || !in.need(&open) ||
            !in.need(&scph))
            return;
        copy.slot_ids[i] = id;
        copy.slot_names[i] = name;
        // A seat without an offer keeps the entry the reset above gave it, and its other three
        // flags are ignored.
        if (lenient(offer)) {
            YbLanSlotBios e{1, lenient(prefer) != 0, lenient(open) != 0, lenient(scph) != 0};
            if (!e.can_openbios && !e.can_scph1001) e.can_openbios = 1;
            g_lnch_lan_slot_bios[i] = e;
        }
    }
    yb_np_lan_sync_legacy_names(copy);
    adopt_roster_by_id(copy);
    // adopt_roster_by_id may just have dropped out and cleared the flag; the local entry is
    // refreshed only while still in the lobby.
    if (g_lnch_joined_lan) yb_np_lan_sync_local_slot_bios();
}

static void guest_zelk3_update(char* body) {
    YbLanLobbyState copy = g_lnch_remote_lan_state;
    if (yb_np_lan_parse_zelk3_update(body, &copy) != 0) return;
    adopt_roster_by_id(copy);
}

static void guest_zelk2_update(char* body) {
    YbLanLobbyState copy = g_lnch_remote_lan_state;
    if (yb_np_lan_parse_zelk2_update(body, &copy) != 0) return;
    copy.host_endpoint = g_lnch_lan_endpoint;
    g_lnch_remote_lan_state = copy;
    const int own = g_lnch_lan_my_slot;
    // Without ids in this form, the known seat is kept as long as it is in range and named. Only
    // otherwise is the seat looked up by display name, and a miss ends the membership.
    if (own < 0 || own >= copy.max_slots || copy.slot_names[own].empty()) {
        g_lnch_lan_my_slot = yb_np_lan_find_guest_slot_by_name(copy, display_name());
        if (g_lnch_lan_my_slot < 0) yb_np_lan_drop_out();
    }
}

static void guest_zelk1_update(char* body) {
    LineReader in = lines_of(body);
    char *host, *guest, *host_seat, *started = nullptr;
    bool lf = false;
    // The record is changed in place, so the three required lines are read first. Only the started
    // line may be missing, which reads as not started.
    if (!in.need(&host) || !in.need(&guest) || !in.need(&host_seat)) return;
    if (!in.next(&started, &lf)) started = const_cast<char*>("");
    YbLanLobbyState& r = g_lnch_remote_lan_state;
    r.host_name = host;
    r.guest_name = guest;
    r.host_slot = lenient(host_seat) == 1 ? 1 : 0;
    r.started = lenient(started) != 0;
    r.max_slots = 2;
    r.slot_names[0].clear();
    r.slot_names[1].clear();
    // This form knows two seats: with the host in seat 1, its name goes to slot 1 and the guest's
    // to slot 0.
    r.slot_names[r.host_slot] = host;
    r.slot_names[1 - r.host_slot] = guest;
    // The only guest named must be this player; any other name means the seat is lost.
    if (r.guest_name == display_name())
        g_lnch_lan_my_slot = 1 - r.host_slot;
    else
        yb_np_lan_drop_out();
}

static void guest_start(char* body) {
    g_lnch_remote_lan_state.started = true;
    LineReader in = lines_of(body);
    char* line;
    bool lf = false;
    // A START without a body still starts the match, with the settings already held and OpenBIOS.
    if (!in.next(&line, &lf)) {
        yb_np_set_session_bios_token("openbios");
        return;
    }
    // Zero or an unreadable number keeps the id already held, since 0 stands for no id known.
    if (*line && lenient_unsigned(line)) g_lnch_remote_lan_state.match_session_id = lenient_unsigned(line);
    if (!lf) return;  // only the session id came
    // From here each line is optional, and an empty one keeps the current setting. After the id,
    // the lines "30", "", "1" set the delay to 20, leave the prediction alone, turn rollback on
    // and, with no token left, choose OpenBIOS.
    if (in.next(&line, &lf) && *line) g_lnch_lobby_input_delay = clamp((int32_t)clamp(lenient(line), -99, 99), 2, 20);
    if (lf && in.next(&line, &lf) && *line)
        g_lnch_lobby_input_prediction = clamp((int32_t)clamp(lenient(line), -99, 99), 2, 16);
    if (lf && in.next(&line, &lf) && *line) g_lnch_rollback = lenient(line) != 0;
    if (lf && in.next(&line, &lf) && *line)
        yb_np_set_session_bios_token(line);
    else
        yb_np_set_session_bios_token("openbios");
}

static void guest_kicked(void) {
    g_lnch_joined_lan = 0;
    g_lnch_remote_lan = 0;
    g_lnch_lan_endpoint.clear();
    // Resets the whole record, the password included. With both flags cleared, the pump sends no
    // further JOIN.
    g_lnch_remote_lan_state = YbLanLobbyState();
    yb_np_lan_udp_close();
}

/* ---------------------------------------------------------------------------------------------
 * Pump
 * ------------------------------------------------------------------------------------------- */

static bool from_joined_host(const sockaddr_in& from) {
    // The port must match as well as the address. An endpoint that does not parse matches no
    // sender, so host messages are then ignored.
    sockaddr_in host{};
    return yb_np_lan_endpoint_address(g_lnch_lan_endpoint.c_str(), &host) && same_endpoint(host, from);
}

// The text must be writable and end with a zero byte at len, since the handlers cut it into lines
// in place. Requests to a host are matched first and come from any address; everything below the
// from_joined_host test is for a network guest only.
void yb_np_lan_handle_datagram(char* text, size_t len, const sockaddr_in& from) {
    const bool host = g_lnch_hosting_lan != 0;
    const bool guest = g_lnch_joined_lan && g_lnch_remote_lan;
    if (starts_with(text, len, "ZELK1 PING")) {
        if (host) yb_np_lan_udp_sendto(from, "ZELK1 PONG\n");
    } else if (starts_with(text, len, "ZELK1 BROWSE")) {
        YbLanLobbyState record;
        char beacon[BEACON_TEXT_BYTES];
        // A started lobby does not answer BROWSE, just as it sends no beacons.
        if (host && yb_np_read_lan_state(&record) && !record.started &&
            yb_np_lan_format_beacon(beacon, sizeof beacon, record) > 0)
            yb_np_lan_udp_sendto(from, beacon);
    } else if (starts_with(text, len, "ZELK3 JOIN\n")) {
        // The offsets in these branches are the header lengths, line feed included: "ZELK3 JOIN\n"
        // has 11 characters. A changed header needs a changed offset.
        if (host) host_zelk3_join(text + 11, from);
    } else if (starts_with(text, len, "ZELK1 JOIN\n")) {
        if (host) host_zelk1_join(text + 11, from);
    } else if (starts_with(text, len, "ZELK3 LEAVE\n")) {
        if (host) host_leave(text + 12, true, from);
    } else if (starts_with(text, len, "ZELK1 LEAVE\n")) {
        if (host) host_leave(text + 12, false, from);
    } else if (!guest || !from_joined_host(from)) {
        return;  // the roster, the start and the kick come only from the host this guest joined
    } else if (starts_with(text, len, "ZELK4 UPDATE\n")) {
        guest_zelk4_update(text + 13);
    } else if (starts_with(text, len, "ZELK3 UPDATE\n")) {
        guest_zelk3_update(text + 13);
    } else if (starts_with(text, len, "ZELK2 UPDATE\n")) {
        guest_zelk2_update(text + 13);
    } else if (starts_with(text, len, "ZELK1 UPDATE\n")) {
        guest_zelk1_update(text + 13);
    } else if (starts_with(text, len, "ZELK1 START\n")) {
        guest_start(text + 12);
    } else if (starts_with(text, len, "ZELK1 KICK\n") || starts_with(text, len, "ZELK1 ERR\n")) {
        // An ERR ends the attempt exactly as a kick does, so a guest refused for its password or a
        // full lobby stops pulsing.
        guest_kicked();
    }
}

static void receive_all(void) {
    // One byte more than is ever received, for the terminator written below.
    char text[YB_LAN_DATAGRAM_BYTES + 1];
    // Tested on every pass, because a handled datagram can make the guest drop out and close the
    // socket.
    while (g_lnch_lan_udp >= 0) {
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = recvfrom(g_lnch_lan_udp, text, YB_LAN_DATAGRAM_BYTES, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &from_len);
        // Nothing waiting and a real error both end the loop until the next pump. An empty
        // datagram gives 0, matches no header and the loop goes on.
        if (n < 0) return;
        text[n] = 0;
        yb_np_lan_handle_datagram(text, (size_t)n, from);
    }
}

static void host_pump(void) {
    YbLanLobbyState record;
    if (!yb_np_read_lan_state(&record)) return;
    const int port = yb_np_lan_endpoint_port(record.host_endpoint.c_str());
    // Guests send to the port in the endpoint, so the host binds that one. A failed bind is tried
    // again on each pump.
    if (g_lnch_lan_udp < 0) yb_np_lan_udp_ensure(true, port);
    if (g_lnch_lan_udp < 0) return;
    const uint32_t now = yb_np_lan_ticks();
    if (!record.started && (g_lnch_lan_beacon_announce_ms == 0 || now - g_lnch_lan_beacon_announce_ms >= YB_LAN_BEACON_MS)) {
        g_lnch_lan_beacon_announce_ms = now;
        const int on = 1;
        // Without this option the system refuses to send to a broadcast address. It is set before
        // each beacon because the socket may have been reopened since.
        setsockopt(g_lnch_lan_udp, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        char beacon[BEACON_TEXT_BYTES];
        if (yb_np_lan_format_beacon(beacon, sizeof beacon, record) > 0) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = yb_np_lan_broadcast_address();
            to.sin_port = htons((uint16_t)port);
            yb_np_lan_udp_sendto(to, beacon);
        }
    }
    // Runs for a started lobby too, so joins and leaves are still handled. Those handlers read the
    // record again rather than use the one loaded above.
    receive_all();
}

static void guest_pump(void) {
    // The guest needs no fixed port: the system picks one at the first send, and the host replies
    // to the address it sees.
    if (g_lnch_lan_udp < 0) yb_np_lan_udp_ensure(false, 0);
    if (g_lnch_lan_udp < 0) return;
    const uint32_t now = yb_np_lan_ticks();
    if (now - g_lnch_lan_join_pulse_ms >= YB_LAN_JOIN_PULSE_MS) {
        // The time is noted even if the endpoint does not parse, so a bad one is tried once per
        // interval rather than every frame.
        g_lnch_lan_join_pulse_ms = now;
        sockaddr_in host{};
        if (yb_np_lan_endpoint_address(g_lnch_lan_endpoint.c_str(), &host)) {
            char join[YB_LAN_JOIN_TEXT_BYTES];
            // The pulse repeats while joined. The host answers each accepted JOIN with a full
            // roster, which makes up for a lost UPDATE.
            if (yb_np_lan_format_join(join, sizeof join, g_lnch_remote_lan_state.password.c_str()) > 0)
                yb_np_lan_udp_sendto(host, join);
        }
    }
    receive_all();
}

void yb_np_lan_udp_pump(void) {
    // Hosting takes precedence over the guest role. A guest that shares the host's file has
    // g_lnch_remote_lan at 0 and needs no network traffic.
    if (g_lnch_hosting_lan)
        host_pump();
    else if (g_lnch_joined_lan && g_lnch_remote_lan)
        guest_pump();
}
