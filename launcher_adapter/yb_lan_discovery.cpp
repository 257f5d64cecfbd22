// LAN lobby discovery: a pass's socket, the beacon reader and the discovered-lobby table.
//
// A pass lives from yb_np_lan_browse_start to the first pump at or after its deadline; beacons that
// arrive after that are lost with the socket. The table outlives passes, lobbies joined and left;
// rows leave it only by age (at the end of a pass and when the list is read) or when a full table
// needs room. Socket failures end a pass attempt silently and malformed beacons are skipped.
#include "launcher_adapter/yb_lan_discovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher_adapter/yb_lan_lobby.h"
#include "launcher_adapter/yb_lan_protocol.h"
#include "launcher_adapter/yb_netplay_table.h"

// Browsing turns datagrams into table rows, and only the first g_lnch_lan_discovered_n entries are
// valid. A rescan opens a pass, each pump drains the socket through the beacon parser into the
// table, and the pump that finds the deadline reached closes the pass, prunes, and may add the
// state file's lobby. Socket, start tick, deadline and pending flag describe that one pass, so no
// second pass can run beside it.
YbLanDiscovered g_lnch_lan_discovered[YB_LAN_DISCOVERED_CAP];
int32_t g_lnch_lan_discovered_n = 0;
// Doubles as the running flag: a start returns early while it is 0 or more, and a pump returns
// early while it is negative.
int g_lan_browse_sock = -1;
uint32_t g_lan_browse_t0 = 0;
uint32_t g_lan_browse_deadline = 0;
// Set by a rescan outside any LAN lobby and consumed when the pass ends, which is when the state
// file's lobby may be added.
int32_t g_lan_browse_file_pending = 0;
int32_t g_lnch_lan_latency_ms = -1;

static uint32_t (*s_clock)(void) = nullptr;

enum : int32_t {
    BEACON_BYTES = 1023,
    BEACON_HEADER_BYTES = 13,  // "ZELK1 BEACON\n"
    SEATS_MIN = 2,
    SEATS_MAX = 8,
};

static const char kBrowse[] = "ZELK1 BROWSE\n";

uint32_t yb_np_lan_discovery_ticks(void) { return s_clock ? s_clock() : yb_np_lan_ticks(); }
void yb_np_lan_discovery_set_clock(uint32_t (*clock)(void)) { s_clock = clock; }

static int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
// Text without leading digits reads as 0, and the limits are applied before narrowing so that a
// huge number cannot wrap: "99999999999" gives 1000000.
static int32_t lenient(const char* s) {
    const long v = std::strtol(s, nullptr, 10);
    return (int32_t)(v < -1000000 ? -1000000 : v > 1000000 ? 1000000 : v);
}
static void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }
static bool in_lan(void) { return g_lnch_hosting_lan || g_lnch_joined_lan; }

// The local state file's record, read with the network guest's copy held aside.
static bool read_local_file(YbLanLobbyState* out) {
    // While this flag is set, yb_np_read_lan_state returns the in-memory copy instead of the file.
    // The flag is restored whether or not the read succeeds.
    const int32_t remote = g_lnch_remote_lan;
    g_lnch_remote_lan = 0;
    const bool ok = yb_np_read_lan_state(out);
    g_lnch_remote_lan = remote;
    return ok;
}

/* ---------------------------------------------------------------------------------------------
 * Table
 * ------------------------------------------------------------------------------------------- */

void yb_np_lan_discovered_upsert(const YbLanDiscovered& row) {
    // No search for an equal endpoint happens here, so callers look first; otherwise one lobby
    // could hold two rows.
    if (g_lnch_lan_discovered_n < YB_LAN_DISCOVERED_CAP) {
        g_lnch_lan_discovered[g_lnch_lan_discovered_n++] = row;
        return;
    }
    int oldest = 0;
    // The strict comparison keeps the lower index when two rows were seen at the same tick.
    for (int i = 1; i < YB_LAN_DISCOVERED_CAP; ++i)
        if (g_lnch_lan_discovered[i].last_seen_ms < g_lnch_lan_discovered[oldest].last_seen_ms) oldest = i;
    g_lnch_lan_discovered[oldest] = row;
}

static int find_row(const char* endpoint) {
    for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
        if (!std::strcmp(g_lnch_lan_discovered[i].endpoint, endpoint)) return i;
    return -1;
}

// The pointer leads into the table itself, so a later put, upsert or prune can change which lobby
// it shows.
const YbLanDiscovered* yb_np_lan_discovered_find(const char* endpoint) {
    const int i = endpoint ? find_row(endpoint) : -1;
    return i < 0 ? nullptr : &g_lnch_lan_discovered[i];
}

void yb_np_lan_discovered_put(const YbLanDiscovered& row) {
    // The endpoint is the key, so a row without one could not be told from another.
    if (!row.endpoint[0]) return;
    const int i = find_row(row.endpoint);
    if (i >= 0)
        g_lnch_lan_discovered[i] = row;
    else
        yb_np_lan_discovered_upsert(row);
}

void yb_np_lan_discovered_prune(void) {
    const uint32_t now = yb_np_lan_discovery_ticks();
    int kept = 0;
    // Unsigned subtraction keeps ages right when the tick wraps: now 100 and last seen 0xFFFFFF00
    // give 356, and the row stays. An age of exactly 8000 stays and 8001 goes. Since kept never
    // passes i, compacting in place overwrites no unread row.
    for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
        if (now - g_lnch_lan_discovered[i].last_seen_ms <= (uint32_t)YB_LAN_DISCOVERY_MAX_AGE_MS)
            g_lnch_lan_discovered[kept++] = g_lnch_lan_discovered[i];
    g_lnch_lan_discovered_n = kept;
}

/* ---------------------------------------------------------------------------------------------
 * The local state file's lobby
 * ------------------------------------------------------------------------------------------- */

// The row of the state file's lobby, with this launcher's own netplay values.
static YbLanDiscovered local_row(const YbLanLobbyState& r, int32_t latency_ms) {
    YbLanDiscovered row{};
    copy_text(row.endpoint, sizeof row.endpoint, r.host_endpoint.c_str());
    copy_text(row.lobby_name, sizeof row.lobby_name, r.lobby_name.empty() ? "LAN Lobby" : r.lobby_name.c_str());
    copy_text(row.game_id, sizeof row.game_id, r.game_id.empty() ? "PSX" : r.game_id.c_str());
    row.member_count = yb_np_lan_named_seats(r);
    row.seats = r.max_slots < SEATS_MIN ? SEATS_MIN : r.max_slots;
    row.has_password = r.password.empty() ? 0 : 1;
    // The caller supplies this because nothing was measured: 0 when hosting, -1 when the row is
    // promoted from the file.
    row.latency_ms = latency_ms;
    row.input_delay = g_lnch_lobby_input_delay;
    row.input_prediction = g_lnch_lobby_input_prediction;
    row.rollback = g_lnch_rollback ? 1 : 0;
    row.session_id = r.session_id ? r.session_id : 1u;
    row.last_seen_ms = yb_np_lan_discovery_ticks();
    return row;
}

void yb_np_lan_file_promote_without_rtt(void) {
    YbLanLobbyState r;
    const bool readable = read_local_file(&r);
    g_lnch_lan_latency_ms = -1;
    // A row already held for this endpoint wins, because it may carry a measured time that this
    // one would lack.
    if (!readable || r.started || find_row(r.host_endpoint.c_str()) >= 0) return;
    const YbLanDiscovered row = local_row(r, -1);
    if (row.endpoint[0]) yb_np_lan_discovered_upsert(row);
}

int yb_np_lan_list_visible(void) {
    YbLanLobbyState r;
    return read_local_file(&r) && !r.started ? 1 : 0;
}

/* ---------------------------------------------------------------------------------------------
 * Beacons
 * ------------------------------------------------------------------------------------------- */

// Cuts the next line at its line feed; false when no text is left. *lf tells whether it ended
// with one.
static bool next_line(char** p, char* end, char** line, bool* lf) {
    // Works in place: "a\nb" yields "a" with lf true, then "b" with lf false, then false. The last
    // piece gets no terminator here, which is why the datagram must already end in NUL.
    if (*p >= end) return false;
    *line = *p;
    char* nl = static_cast<char*>(std::memchr(*p, '\n', (size_t)(end - *p)));
    *lf = nl != nullptr;
    if (nl) *nl = 0;
    *p = nl ? nl + 1 : end;
    return true;
}

bool yb_np_lan_parse_beacon(char* text, size_t len, const sockaddr_in& from, uint32_t elapsed_ms, uint32_t now,
                            YbLanDiscovered* out) {
    // The length test comes first so that the comparison never reads past a short datagram.
    if (!text || !out || len < BEACON_HEADER_BYTES || std::memcmp(text, "ZELK1 BEACON\n", BEACON_HEADER_BYTES))
        return false;
    char* p = text + BEACON_HEADER_BYTES;
    char* end = text + len;
    char* field[6];
    bool lf = false;
    // Six fields are required: lobby name, game id, advertised endpoint, member count, seats and
    // password flag. Each needs its line feed, so a beacon cut off inside them is rejected.
    for (char*& f : field)
        if (!next_line(&p, end, &f, &lf) || !lf) return false;
    char* session = nullptr;
    char* delay = nullptr;
    char* prediction = nullptr;
    char* rollback = nullptr;
    char** optional[] = {&delay, &prediction, &rollback};
    // The session and the three values after it may be absent, and the last one present may lack a
    // line feed. Fields not reached stay null and take the defaults below: session 1, delay 2,
    // prediction 4, rollback on.
    if (next_line(&p, end, &session, &lf))
        for (char** o : optional)
            if (!lf || !next_line(&p, end, o, &lf)) break;

    YbLanDiscovered row{};
    copy_text(row.lobby_name, sizeof row.lobby_name, field[0]);
    copy_text(row.game_id, sizeof row.game_id, field[1]);
    const char* advertised = field[2];
    const char* colon = std::strrchr(advertised, ':');
    const long advertised_port = colon ? std::strtol(colon + 1, nullptr, 10) : 0;
    // Only the port is taken from the advertised text: "host:7790" gives 7790, while a missing
    // colon, 0 or 70000 gives the default. The address comes from the datagram's sender.
    const int port = advertised_port >= 1 && advertised_port <= 65535 ? (int)advertised_port : YB_LAN_DEFAULT_PORT;
    char source[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &from.sin_addr, source, sizeof source))
        std::snprintf(row.endpoint, sizeof row.endpoint, "%s:%d", source, port);
    else
        copy_text(row.endpoint, sizeof row.endpoint, advertised);
    row.member_count = lenient(field[3]);
    row.seats = clamp(lenient(field[4]), SEATS_MIN, SEATS_MAX);
    row.has_password = lenient(field[5]) != 0 ? 1 : 0;
    row.session_id = session ? (uint32_t)std::strtoul(session, nullptr, 10) : 0u;
    if (!row.session_id) row.session_id = 1;
    row.input_delay = clamp(delay ? lenient(delay) : 2, 2, 20);
    row.input_prediction = clamp(prediction ? lenient(prediction) : 4, 2, 16);
    row.rollback = !rollback || lenient(rollback) != 0 ? 1 : 0;
    // Elapsed time is taken when the pump reads the datagram, so waiting between pumps counts too.
    row.latency_ms = (int32_t)elapsed_ms;
    row.last_seen_ms = now;
    *out = row;
    return true;
}

/* ---------------------------------------------------------------------------------------------
 * Passes
 * ------------------------------------------------------------------------------------------- */

void yb_np_lan_browse_start(uint32_t duration_ms) {
    // A running pass keeps its own deadline; the new duration is ignored.
    if (g_lan_browse_sock >= 0) return;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const int on = 1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = yb_np_lan_bind_address();
    any.sin_port = 0;
    // Broadcast sends need SO_BROADCAST, and port 0 lets the system pick a free port for the
    // replies.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        close(fd);
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = yb_np_lan_broadcast_address();
    // Send results are ignored so that one failing port does not stop the requests to the others.
    for (int i = 0; i < YB_LAN_BROWSE_PORTS; ++i) {
        to.sin_port = htons((uint16_t)(YB_LAN_DEFAULT_PORT + i));
        (void)sendto(fd, kBrowse, sizeof kBrowse - 1, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // The socket is published only after setup has succeeded, so every failure above leaves it
    // negative, which the rescan tests for.
    g_lan_browse_sock = fd;
    g_lan_browse_t0 = yb_np_lan_discovery_ticks();
    g_lan_browse_deadline = g_lan_browse_t0 + duration_ms;
}

static void end_browse(void) {
    close(g_lan_browse_sock);
    g_lan_browse_sock = -1;
    g_lan_browse_t0 = 0;
    g_lan_browse_deadline = 0;
    // Pruning precedes promotion, since an expired row with the same endpoint would otherwise
    // block the file's lobby.
    yb_np_lan_discovered_prune();
    if (!g_lan_browse_file_pending) return;
    g_lan_browse_file_pending = 0;
    // A lobby hosted or joined while the pass ran cancels the promotion.
    if (!in_lan()) yb_np_lan_file_promote_without_rtt();
}

void yb_np_lan_browse_pump(void) {
    if (g_lan_browse_sock < 0) return;
    char text[BEACON_BYTES + 1];
    for (;;) {
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = recvfrom(g_lan_browse_sock, text, BEACON_BYTES, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &from_len);
        // A negative result ends the drain, whether the queue is empty or the call failed. An
        // empty datagram gives 0 and is merely rejected by the parser.
        if (n < 0) break;
        text[n] = 0;
        const uint32_t now = yb_np_lan_discovery_ticks();
        YbLanDiscovered row;
        if (yb_np_lan_parse_beacon(text, (size_t)n, from, now - g_lan_browse_t0, now, &row))
            yb_np_lan_discovered_put(row);
    }
    // Checked after the drain, so beacons already queued still count when a pump comes late. The
    // signed difference survives tick wrap: tick 0xFFFFFFF0 against deadline 50 gives -66, not yet
    // due.
    if ((int32_t)(yb_np_lan_discovery_ticks() - g_lan_browse_deadline) >= 0) end_browse();
}

void yb_np_lan_rescan(void) {
    if (g_lnch_hosting_lan) {
        g_lnch_lan_latency_ms = 0;
        yb_np_lan_browse_start(YB_LAN_BROWSE_HOST_MS);
        YbLanLobbyState r;
        // The host lists its own lobby at once, without waiting for a beacon.
        if (read_local_file(&r) && !r.started) yb_np_lan_discovered_put(local_row(r, 0));
        return;
    }
    if (g_lnch_joined_lan) return;
    // Set before the start because the end of a pass consumes it. If a pass is already running,
    // the request attaches to that one.
    g_lan_browse_file_pending = 1;
    yb_np_lan_browse_start(YB_LAN_BROWSE_MS);
    if (g_lan_browse_sock >= 0) {
        yb_np_lan_browse_pump();
        return;
    }
    // No socket means no pass end will come to handle the pending request, so the file's lobby is
    // promoted now.
    g_lan_browse_file_pending = 0;
    yb_np_lan_file_promote_without_rtt();
}
