// The lobby client's latency measurement, LAN publishing and host-endpoint advertisement: the
// work psx_lobby_pump does after the server's messages, all on the game thread.
//
// Lobby list: one UDP probe pings up to five candidate endpoints of every row (a fresh LAN
// beacon, LAN endpoints on this machine's own subnets, other private LAN endpoints, the public
// host endpoint), at most 160 pings, and the first answer of a row gives its RTT; after 1.5 s the
// rest count as unanswered. A pending ping is matched by its echoed stamp and the endpoint that
// answered, as pings sent in one millisecond share a stamp.
//
// Waiting room: a UDP probe towards the other member's endpoint only (pinging every 2.5 s,
// answering anyone's pings) and, once TURN credentials are at hand, an ICE probe along the path a
// match would take; each member's latency is its newest measurement (a path that got faster shows
// it), a guest reports its measurements to the host as type-102 signals, and the ICE path class
// ("direct", "relay", "fail") goes to the server as telemetry.
//
// Hosting: the LAN beacon announces a private local bind to the local network, and once after
// "created" the host asks STUN how the public network sees its bind port and advertises that
// endpoint (or keeps the server's) with "set_host_endpoint".
//
// Time is the networking library's monotonic clock (tests step it).
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "net/psx_lobby_internal.h"
#include "net/psx_lobby_json.h"
#include "net/qnet_address.h"
#include "net/qnet_ice_rtt.h"
#include "net/qnet_lan_beacon.h"
#include "net/qnet_platform.h"
#include "net/qnet_rtt_probe.h"
#include "net/qnet_stun.h"

enum : uint32_t {
    LIST_RTT_MAX_PINGS = 160,
    LIST_RTT_CANDIDATES = 5,
    LIST_RTT_WINDOW_MS = 1500,
    LOCAL_ADDRESSES_ENUMERATED = 16,
    LOCAL_PRIVATE_ADDRESSES_USED = 8,
    ICE_LOCAL_ADDRESSES_ENUMERATED = 8,
    WAITING_ROOM_PING_PERIOD_MS = 2500,
    ICE_STATE_LOG_PERIOD_MS = 3000,
    PATH_REPORT_REPEAT_MS = 9999,
    HOST_ADV_DELAY_MS = 500,
    HOST_ADV_ATTEMPTS = 4,
    STUN_PORT_DEFAULT = 3478,
    ENDPOINT_TEXT = 64,
    HOST_TEXT = 128,
};

QNetRttProbe* g_list_rtt_probe = nullptr;
int32_t g_list_rtt_active = 0;
uint64_t g_list_rtt_deadline_ms = 0;
int32_t g_list_rtt_pend_count = 0;
int32_t g_list_rtt_pend_active[LIST_RTT_MAX_PINGS];
uint64_t g_list_rtt_sent_ts[LIST_RTT_MAX_PINGS];
int32_t g_list_rtt_lobby_idx[LIST_RTT_MAX_PINGS];
static sockaddr_in s_list_rtt_peer[LIST_RTT_MAX_PINGS];  // where each pending ping went
enum ListRttStart { LIST_RTT_START_NONE, LIST_RTT_START_UNMEASURED, LIST_RTT_START_FORCED };
static ListRttStart s_list_rtt_start_pending = LIST_RTT_START_NONE;  // asked for by the last list
QNetRttProbe* g_rtt_probe = nullptr;
QNetIceRtt* g_ice_rtt = nullptr;
char g_ice_rtt_peer_id[40];
int32_t g_ice_rtt_force_relay = 0;
uint64_t g_ice_rtt_last_log_ms = 0;
char g_ice_path_reported[16];
uint64_t g_ice_path_report_ms = 0;
static int32_t s_last_report = -1;  // the ICE round trip this probe last sent its host
int32_t g_host_adv_state = 0;
uint64_t g_host_adv_deadline_ms = 0;
QNetLanBeacon* g_lan_beacon_pub = nullptr;
QNetLanBeacon* g_lan_beacon_listen = nullptr;

static uint64_t lobby_now() { return qnet_os_monotonic_ms(); }

static void copy_text(char* dst, size_t capacity, const char* src) {
    size_t n = std::strlen(src);
    if (n >= capacity) n = capacity - 1;
    std::memmove(dst, src, n);
    dst[n] = '\0';
}

/* ---------------------------------------------------------------------------------------------
 * Endpoint texts
 * ------------------------------------------------------------------------------------------- */

bool lobby_endpoint_is_public_ipv4(const char* endpoint) {
    char host[HOST_TEXT];
    int port = 0;
    uint8_t o[4];
    if (!lobby_endpoint_host_port(endpoint, host, sizeof host, &port) || !lobby_parse_ipv4_dotted(host, o)) return false;
    if (o[0] == 0 || o[0] == 10 || o[0] == 127 || o[0] >= 224) return false;
    if ((o[0] == 169 && o[1] == 254) || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168))
        return false;
    return true;
}

static bool endpoint_is_loopback(const char* endpoint) {
    return std::strncmp(endpoint, "127.", 4) == 0 || std::strncmp(endpoint, "::1:", 4) == 0 ||
           std::strncmp(endpoint, "localhost:", 10) == 0 || std::strcmp(endpoint, "::1") == 0 ||
           std::strcmp(endpoint, "localhost") == 0;
}

// The other member of a waiting room: the first row with a player id other than ours (without
// an id of our own, the first row with any id); null when there is none.
static const PsxLobbyMember* other_member() {
    for (int32_t i = 0; i < g_lc.member_count; ++i) {
        const PsxLobbyMember& m = g_lc.members[i];
        if (!m.player_id[0]) continue;
        if (g_lc.player_id[0] && std::strcmp(m.player_id, g_lc.player_id) == 0) continue;
        return &m;
    }
    return nullptr;
}

/* ---------------------------------------------------------------------------------------------
 * Lobby-list measurement
 * ------------------------------------------------------------------------------------------- */

static void list_rtt_clear() {
    qnet_rtt_probe_close(&g_list_rtt_probe);
    g_list_rtt_active = 0;
    g_list_rtt_pend_count = 0;
    std::memset(g_list_rtt_pend_active, 0, sizeof g_list_rtt_pend_active);
}

struct Candidates {
    char text[LIST_RTT_CANDIDATES][ENDPOINT_TEXT];
    int count;
    void add(const char* endpoint) {
        if (count >= int(LIST_RTT_CANDIDATES) || !endpoint[0]) return;
        for (int i = 0; i < count; ++i)
            if (std::strcmp(text[i], endpoint) == 0) return;
        copy_text(text[count++], ENDPOINT_TEXT, endpoint);
    }
};

// This machine's private IPv4 addresses (up to 8 of the first 16 enumerated).
static int local_private_addresses(uint8_t out[][4]) {
    QNetIpv4Entry entries[LOCAL_ADDRESSES_ENUMERATED];
    int n = qnet_ipv4_enumerate(entries, int(LOCAL_ADDRESSES_ENUMERATED));
    if (n > int(LOCAL_ADDRESSES_ENUMERATED)) n = int(LOCAL_ADDRESSES_ENUMERATED);
    int count = 0;
    for (int i = 0; i < n && count < int(LOCAL_PRIVATE_ADDRESSES_USED); ++i)
        if (lobby_host_is_private_ipv4(entries[i].address) && lobby_parse_ipv4_dotted(entries[i].address, out[count]))
            ++count;
    return count;
}

// A private IPv4 LAN endpoint with a non-zero port; its octets in o.
static bool private_lan_endpoint(const char* endpoint, uint8_t o[4]) {
    char host[HOST_TEXT];
    int port = 0;
    return lobby_endpoint_host_port(endpoint, host, sizeof host, &port) && lobby_host_is_private_ipv4(host) &&
           lobby_parse_ipv4_dotted(host, o);
}

static void gather_candidates(const PsxLobbyListEntry& row, const uint8_t local[][4], int local_count, Candidates* c) {
    c->count = 0;
    char beacon[QNET_LAN_BEACON_ENDPOINT_BYTES];
    if (g_lan_beacon_listen && row.lobby_id[0] && qnet_lan_beacon_lookup(g_lan_beacon_listen, row.lobby_id, beacon, sizeof beacon) &&
        lobby_endpoint_has_nonzero_port(beacon))
        c->add(beacon);
    for (int i = 0; i < row.lan_count; ++i) {
        uint8_t o[4];
        if (!private_lan_endpoint(row.lan_endpoints[i], o)) continue;
        for (int l = 0; l < local_count; ++l)
            if (std::memcmp(o, local[l], 3) == 0) {
                c->add(row.lan_endpoints[i]);
                break;
            }
    }
    for (int i = 0; i < row.lan_count; ++i) {
        uint8_t o[4];
        if (private_lan_endpoint(row.lan_endpoints[i], o)) c->add(row.lan_endpoints[i]);
    }
    if (lobby_endpoint_has_nonzero_port(row.host_endpoint)) c->add(row.host_endpoint);
}

static sockaddr_in endpoint_address(const char* endpoint) {
    sockaddr_in a{};
    char host[HOST_TEXT];
    uint16_t port = 0;
    if (qnet_os_parse_hostport(endpoint, host, sizeof host, &port) == 0) (void)qnet_os_resolve_sockaddr(host, port, &a);
    return a;
}

void lobby_list_rtt_start(int force) {
    s_list_rtt_start_pending = LIST_RTT_START_NONE;
    list_rtt_clear();
    if (g_lc.lobby_count <= 0) return;
    if (!g_lan_beacon_listen) (void)qnet_lan_beacon_listen_open(&g_lan_beacon_listen, 0);
    if (g_lan_beacon_listen) (void)qnet_lan_beacon_listen_pump(g_lan_beacon_listen);
    if (qnet_rtt_probe_open(&g_list_rtt_probe, nullptr) != 0) return;
    uint8_t local[LOCAL_PRIVATE_ADDRESSES_USED][4];
    const int local_count = local_private_addresses(local);
    for (int32_t row = 0; row < g_lc.lobby_count; ++row) {
        PsxLobbyListEntry& e = g_lc.lobbies[row];
        if (force) e.rtt_ms = -1;
        else if (e.rtt_ms >= 0) continue;
        Candidates c;
        gather_candidates(e, local, local_count, &c);
        for (int i = 0; i < c.count && g_list_rtt_pend_count < int32_t(LIST_RTT_MAX_PINGS); ++i) {
            uint64_t sent = 0;
            if (qnet_rtt_probe_set_peer(g_list_rtt_probe, c.text[i]) != 0 || qnet_rtt_probe_ping_ts(g_list_rtt_probe, &sent) != 0)
                continue;
            const int32_t k = g_list_rtt_pend_count++;
            g_list_rtt_sent_ts[k] = sent;
            g_list_rtt_lobby_idx[k] = row;
            g_list_rtt_pend_active[k] = 1;
            s_list_rtt_peer[k] = endpoint_address(c.text[i]);
        }
    }
    if (g_list_rtt_pend_count == 0) {
        list_rtt_clear();
        return;
    }
    g_list_rtt_active = 1;
    g_list_rtt_deadline_ms = lobby_now() + LIST_RTT_WINDOW_MS;
}

static void list_rtt_complete() {
    if (!g_list_rtt_active) return;
    int rtt = 0;
    uint64_t echo = 0;
    sockaddr_in from{};
    while (qnet_rtt_probe_pump_from(g_list_rtt_probe, &rtt, &echo, &from) == 1) {
        int32_t row = -1;
        for (int32_t k = 0; k < g_list_rtt_pend_count && row < 0; ++k)
            if (g_list_rtt_pend_active[k] && g_list_rtt_sent_ts[k] == echo &&
                s_list_rtt_peer[k].sin_addr.s_addr == from.sin_addr.s_addr && s_list_rtt_peer[k].sin_port == from.sin_port)
                row = g_list_rtt_lobby_idx[k];
        if (row < 0) continue;  // matches no pending ping
        if (row < g_lc.lobby_count && g_lc.lobbies[row].rtt_ms < 0) g_lc.lobbies[row].rtt_ms = rtt;
        for (int32_t k = 0; k < g_list_rtt_pend_count; ++k)
            if (g_list_rtt_lobby_idx[k] == row) g_list_rtt_pend_active[k] = 0;
    }
    bool waiting = false;
    for (int32_t k = 0; k < g_list_rtt_pend_count && !waiting; ++k) waiting = g_list_rtt_pend_active[k] != 0;
    if (!waiting || lobby_now() >= g_list_rtt_deadline_ms) list_rtt_clear();
}

static bool some_row_unmeasured() {
    for (int32_t i = 0; i < g_lc.lobby_count; ++i)
        if (g_lc.lobbies[i].rtt_ms < 0) return true;
    return false;
}

// The handler decides, the pump that handled the message starts it: every socket of the
// measurement is opened and written by the pump, never by a message handler.
void lobby_list_rtt_after_list(bool measure_afresh, bool array_closed) {
    if (measure_afresh) {
        s_list_rtt_start_pending = LIST_RTT_START_FORCED;
        return;
    }
    if (g_lc.lobby_count <= 0) return;
    if (array_closed) {
        if (!g_list_rtt_active && some_row_unmeasured()) s_list_rtt_start_pending = LIST_RTT_START_UNMEASURED;
        return;
    }
    for (int32_t i = 0; i < g_lc.lobby_count; ++i) {
        const PsxLobbyListEntry& e = g_lc.lobbies[i];
        if (e.rtt_ms < 0 && (e.host_endpoint[0] || e.lan_count > 0)) {
            s_list_rtt_start_pending = LIST_RTT_START_UNMEASURED;
            return;
        }
    }
}

/* ---------------------------------------------------------------------------------------------
 * LAN beacon
 * ------------------------------------------------------------------------------------------- */

void lobby_lan_beacon_publish_update(void) {
    if (!g_lc.in_lobby || !g_lc.is_host || g_lc.launch_pending || !g_lc.join.lobby_id[0]) return;
    char host[HOST_TEXT];
    int port = 0;
    if (!lobby_endpoint_host_port(g_lc.local_bind, host, sizeof host, &port) || !lobby_host_is_private_ipv4(host)) {
        qnet_lan_beacon_close(&g_lan_beacon_pub);
        return;
    }
    if (!g_lan_beacon_pub && qnet_lan_beacon_publish_open(&g_lan_beacon_pub, 0) != 0) return;
    char endpoint[HOST_TEXT + 8];
    std::snprintf(endpoint, sizeof endpoint, "%s:%d", host, port);
    if (qnet_lan_beacon_publish_set(g_lan_beacon_pub, g_lc.join.lobby_id, endpoint, g_lc.game_name) != 0) {
        qnet_lan_beacon_close(&g_lan_beacon_pub);
        return;
    }
    std::fprintf(stderr, "psx_lobby: LAN beacon publish %s → %s\n", g_lc.join.lobby_id, endpoint);
}

void lobby_lan_beacon_close_publisher(void) { qnet_lan_beacon_close(&g_lan_beacon_pub); }

static void lan_beacon_step() {
    if (g_lc.in_lobby && g_lc.is_host) {
        if (g_lc.launch_pending) qnet_lan_beacon_close(&g_lan_beacon_pub);
        else if (g_lan_beacon_pub) (void)qnet_lan_beacon_publish_tick(g_lan_beacon_pub);
        else lobby_lan_beacon_publish_update();
        return;
    }
    qnet_lan_beacon_close(&g_lan_beacon_pub);
    if (!g_lan_beacon_listen && qnet_lan_beacon_listen_open(&g_lan_beacon_listen, 0) != 0) return;
    if (qnet_lan_beacon_listen_pump(g_lan_beacon_listen) > 0 && g_lc.lobby_count > 0 && !g_list_rtt_active &&
        some_row_unmeasured())
        lobby_list_rtt_start(0);
}

/* ---------------------------------------------------------------------------------------------
 * Host-endpoint advertisement
 * ------------------------------------------------------------------------------------------- */

void lobby_host_adv_arm(void) {
    g_host_adv_state = 1;
    g_host_adv_deadline_ms = lobby_now() + HOST_ADV_DELAY_MS;
}

void lobby_host_adv_reset(void) {
    g_host_adv_state = 0;
    g_host_adv_deadline_ms = 0;
}

// A STUN or TURN port from the credentials; 3478 when it is not one.
static uint16_t lobby_server_port(int32_t port) {
    return port >= 1 && port <= 65535 ? uint16_t(port) : uint16_t(STUN_PORT_DEFAULT);
}

static bool turn_credentials_valid() { return psx_lobby_turn_credentials()->ok != 0; }

// Up to four STUN discoveries for the bind port; true when one found a public endpoint (then
// host_endpoint). Two through the lobby's STUN server when it names one, two through ours; each
// pair binds the exact local bind, then all interfaces on its port.
static bool discover_public_host_endpoint() {
    qnet_rtt_probe_close(&g_rtt_probe);  // it may hold the bind port
    const PsxLobbyTurnCredentials* t = psx_lobby_turn_credentials();
    const bool lobby_stun = t->ok && t->stun_host[0];
    char host[HOST_TEXT];
    int port = 0;
    if (!lobby_endpoint_host_port(g_lc.local_bind, host, sizeof host, &port)) port = 7777;
    char any_bind[ENDPOINT_TEXT];
    std::snprintf(any_bind, sizeof any_bind, "0.0.0.0:%d", port);
    int last = -1;
    for (int k = 0; k < int(HOST_ADV_ATTEMPTS); ++k) {
        QNetExternalIpv4Config config;
        qnet_external_ipv4_config_init(&config);
        if (k < 2 && lobby_stun) {
            config.server_host = t->stun_host;
            config.server_port = lobby_server_port(t->stun_port);
        }
        const char* bind = k % 2 == 0 ? g_lc.local_bind : any_bind;
        char mapped[ENDPOINT_TEXT];
        last = qnet_external_udp_endpoint_discover(&config, bind, mapped, sizeof mapped);
        if (last != 0) continue;
        if (lobby_endpoint_is_public_ipv4(mapped)) {
            copy_text(g_lc.join.host_endpoint, sizeof g_lc.join.host_endpoint, mapped);
            lobby_rtt_ensure();
            return true;
        }
        std::fprintf(stderr, "psx_lobby: STUN mapped private %s (bind=%s stun=%s) — retrying\n", mapped, bind,
                     lobby_stun ? t->stun_host : "(default)");
        last = -1;
    }
    const char* kept = g_lc.join.host_endpoint;
    std::fprintf(stderr, "psx_lobby: STUN advertise failed (%d) — keeping %s%s\n", last, kept[0] ? kept : "(none)",
                 lobby_endpoint_is_public_ipv4(kept) ? "" : " (use LAN beacon for local list RTT)");
    lobby_rtt_ensure();
    return false;
}

static void host_adv_step() {
    if (g_host_adv_state != 1) return;
    if (!g_lc.is_host || !g_lc.in_lobby || g_lc.launch_pending) {
        g_host_adv_state = 0;
        return;
    }
    if (lobby_using_server_input_relay()) {
        g_host_adv_state = 2;
        return;
    }
    if (!turn_credentials_valid() && lobby_now() < g_host_adv_deadline_ms) return;
    if (!g_lc.local_bind[0]) {
        g_host_adv_state = 2;
        return;
    }
    if (!endpoint_is_loopback(g_lc.join.host_endpoint)) (void)discover_public_host_endpoint();
    lobby_lan_beacon_publish_update();
    g_host_adv_state = 2;
    if (!g_lc.join.host_endpoint[0]) return;
    char escaped[2 * sizeof g_lc.join.host_endpoint], msg[384];
    lobby_json_escape(g_lc.join.host_endpoint, escaped, sizeof escaped);
    std::snprintf(msg, sizeof msg, "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"%s\"}", escaped);
    lobby_send_message(msg);
    std::fprintf(stderr, "psx_lobby: advertised host_endpoint=%s (LAN via local beacon)\n", g_lc.join.host_endpoint);
}

/* ---------------------------------------------------------------------------------------------
 * Waiting-room UDP probe
 * ------------------------------------------------------------------------------------------- */

static bool waiting_room_open() { return g_lc.in_lobby && !g_lc.launch_pending && !g_lc.match_started; }

// The endpoint the open probe was last aimed at: aiming again at the same text would only
// resolve it again (a name lookup every frame).
static char s_rtt_aimed[sizeof g_lc.join.peer_endpoint];

void lobby_rtt_ensure(void) {
    if (!waiting_room_open() || lobby_using_server_input_relay()) {
        qnet_rtt_probe_close(&g_rtt_probe);
        return;
    }
    if (!g_rtt_probe) {
        const char* bind = g_lc.local_bind[0] ? g_lc.local_bind : nullptr;
        if (!g_lc.is_host && g_lc.join.max_slots >= 3) bind = nullptr;
        if (qnet_rtt_probe_open(&g_rtt_probe, bind) != 0) return;
        // Only a member's endpoint is measured: a stranger's ping must not become the member's
        // latency.
        qnet_rtt_probe_adopt_pingers(g_rtt_probe, false);
        s_rtt_aimed[0] = '\0';
    }
    const char* target = nullptr;
    if (lobby_endpoint_has_nonzero_port(g_lc.join.peer_endpoint)) target = g_lc.join.peer_endpoint;
    else if (!g_lc.is_host && lobby_endpoint_has_nonzero_port(g_lc.join.host_endpoint)) target = g_lc.join.host_endpoint;
    if (!target || (std::strcmp(target, s_rtt_aimed) == 0 && qnet_rtt_probe_peer_known(g_rtt_probe))) return;
    if (qnet_rtt_probe_set_peer(g_rtt_probe, target) == 0) copy_text(s_rtt_aimed, sizeof s_rtt_aimed, target);
    else s_rtt_aimed[0] = '\0';
}

static void send_latency_report(int32_t rtt) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", rtt);
    (void)psx_lobby_send_signal(LOBBY_SIGNAL_LATENCY, 0, text);
}

static void udp_probe_step() {
    lobby_rtt_ensure();
    if (!g_rtt_probe) return;
    int rtt = -1;
    if (qnet_rtt_probe_pump(g_rtt_probe, &rtt) == 1) {
        if (const PsxLobbyMember* peer = other_member()) lobby_record_member_latency(peer->player_id, rtt);
        if (!g_lc.is_host) send_latency_report(rtt);
    }
    const uint64_t now = lobby_now();
    if (now >= g_lc.next_rtt_ping_ms && qnet_rtt_probe_peer_known(g_rtt_probe) && qnet_rtt_probe_ping(g_rtt_probe) == 0)
        g_lc.next_rtt_ping_ms = now + WAITING_ROOM_PING_PERIOD_MS;
}

/* ---------------------------------------------------------------------------------------------
 * Waiting-room ICE probe
 * ------------------------------------------------------------------------------------------- */

static void ice_probe_close() {
    qnet_ice_rtt_close(&g_ice_rtt);
    g_ice_rtt_peer_id[0] = '\0';
    g_ice_rtt_force_relay = 0;
    g_ice_rtt_last_log_ms = 0;
    g_ice_path_reported[0] = '\0';
    g_ice_path_report_ms = 0;
    // The next probe has another host, or the same one in a new room: it is told afresh.
    s_last_report = -1;
}

// Stopping the ICE half of the waiting-room probes.
static void ice_probe_stop() {
    ice_probe_close();
    if (!g_lc.launch_pending && !g_lc.match_started) g_lc.ice_signal_accept = 0;
}

void lobby_stop_waiting_room_probes(void) {
    ice_probe_stop();
    qnet_rtt_probe_close(&g_rtt_probe);
}

void lobby_ice_rtt_emit(const QNetIceSignal* signal, void*) {
    if (signal) (void)psx_lobby_send_signal(signal->kind, signal->flag, signal->text);
}

void lobby_ice_path_report(const char* path, uint64_t now) {
    const char* cls = nullptr;
    if (!std::strcmp(path, "host") || !std::strcmp(path, "srflx") || !std::strcmp(path, "prflx")) cls = "direct";
    else if (!std::strcmp(path, "relay")) cls = "relay";
    else if (!std::strcmp(path, "failed")) cls = "fail";
    if (!cls || g_lc.member_count != 2) return;
    if (std::strcmp(cls, g_ice_path_reported) == 0 && now - g_ice_path_report_ms <= PATH_REPORT_REPEAT_MS) return;
    char msg[96];
    std::snprintf(msg, sizeof msg, "{\"op\":\"path_report\",\"path\":\"%s\"}", cls);
    lobby_queue_message(msg);
    copy_text(g_ice_path_reported, sizeof g_ice_path_reported, cls);
    g_ice_path_report_ms = now ? now : 1;
    std::fprintf(stderr, "psx_lobby: path_report %s (telemetry)\n", cls);
}

// Opens the probe towards peer; false when it cannot run this pump.
static bool ice_probe_open(const PsxLobbyTurnCredentials* t, const PsxLobbyMember* peer, bool relay_only) {
    QNetIceConfig c{};
    if (t->stun_host[0]) {
        c.stun_host = t->stun_host;
        c.stun_port = lobby_server_port(t->stun_port);
    } else {
        c.stun_host = qnet_stun_default_host();
        c.stun_port = qnet_stun_default_port();
    }
    const bool turn = t->turn_host[0] && t->username[0] && t->password[0];
    if (turn) {
        c.turn_host = t->turn_host;
        c.turn_port = lobby_server_port(t->turn_port);
        c.turn_user = t->username;
        c.turn_password = t->password;
    }
    if (relay_only && !turn) return false;
    QNetIpv4Entry local[ICE_LOCAL_ADDRESSES_ENUMERATED];
    if (qnet_ipv4_enumerate(local, int(ICE_LOCAL_ADDRESSES_ENUMERATED)) > 0) c.bind_address = local[0].address;
    c.local_port = 0;
    c.offerer = g_lc.is_host ? 1 : 0;
    c.force_relay = relay_only ? 1 : 0;
    if (qnet_ice_rtt_open(&g_ice_rtt, &c, lobby_ice_rtt_emit, nullptr) != 0) return false;
    copy_text(g_ice_rtt_peer_id, sizeof g_ice_rtt_peer_id, peer->player_id);
    g_ice_rtt_force_relay = relay_only ? 1 : 0;
    std::fprintf(stderr, "psx_lobby: ICE RTT probe start (controlling=%d force_relay=%d)\n", c.offerer, c.force_relay);
    return true;
}

static void ice_probe_step() {
    if (!waiting_room_open() || g_lc.member_count < 2) {
        ice_probe_stop();
        return;
    }
    const PsxLobbyTurnCredentials* t = psx_lobby_turn_credentials();
    if (!t->ok) {
        if (!g_lc.turn_requested && psx_lobby_connected()) lobby_queue_turn_request();
        return;
    }
    const bool relay_only = g_lc.match_caps.present && g_lc.match_caps.force_turn;
    const PsxLobbyMember* peer = other_member();
    if (!peer) {
        ice_probe_stop();
        return;
    }
    g_lc.ice_signal_accept = 1;
    if (g_ice_rtt && (std::strcmp(g_ice_rtt_peer_id, peer->player_id) != 0 || g_ice_rtt_force_relay != (relay_only ? 1 : 0))) {
        ice_probe_close();
        lobby_signals_clear();
    }
    if (!g_ice_rtt && !ice_probe_open(t, peer, relay_only)) return;
    static QNetIceSignal s_signal;
    int type = 0, flag = 0;
    while (psx_lobby_poll_signal(&type, &flag, s_signal.text, sizeof s_signal.text)) {
        s_signal.kind = type == QNET_ICE_SIGNAL_LOCAL_DESCRIPTION ? QNET_ICE_SIGNAL_REMOTE_DESCRIPTION
                        : type == QNET_ICE_SIGNAL_LOCAL_CANDIDATE ? QNET_ICE_SIGNAL_REMOTE_CANDIDATE
                                                                  : type;
        s_signal.flag = uint8_t(flag);
        qnet_ice_rtt_push_signal(g_ice_rtt, &s_signal);
    }
    qnet_ice_rtt_pump(g_ice_rtt);
    const int rtt = qnet_ice_rtt_ms(g_ice_rtt);
    if (rtt >= 0) {
        lobby_record_member_latency(peer->player_id, rtt);
        if (!g_lc.is_host && rtt != s_last_report) {
            send_latency_report(rtt);
            s_last_report = rtt;
        }
    }
    char path[QNET_ICE_RTT_PATH_BYTES];
    qnet_ice_rtt_selected_path(g_ice_rtt, path, sizeof path);
    const uint64_t now = lobby_now();
    if (g_ice_rtt_last_log_ms == 0 || now - g_ice_rtt_last_log_ms >= ICE_STATE_LOG_PERIOD_MS) {
        std::fprintf(stderr, "psx_lobby: ICE RTT state=%s path=%s rtt=%d\n",
                     qnet_ice_state_name(qnet_ice_rtt_state(g_ice_rtt)), path, rtt);
        g_ice_rtt_last_log_ms = now ? now : 1;
    }
    lobby_ice_path_report(path, now);
}

/* ---------------------------------------------------------------------------------------------
 * The pump's share, and teardown
 * ------------------------------------------------------------------------------------------- */

void lobby_latency_pump(void) {
    host_adv_step();
    lan_beacon_step();
    udp_probe_step();
    ice_probe_step();
    if (s_list_rtt_start_pending != LIST_RTT_START_NONE)
        lobby_list_rtt_start(s_list_rtt_start_pending == LIST_RTT_START_FORCED ? 1 : 0);
    list_rtt_complete();
}

void lobby_latency_teardown(void) {
    s_list_rtt_start_pending = LIST_RTT_START_NONE;
    list_rtt_clear();
    lobby_stop_waiting_room_probes();
    qnet_lan_beacon_close(&g_lan_beacon_pub);
    qnet_lan_beacon_close(&g_lan_beacon_listen);
    lobby_host_adv_reset();
}
