// The LAN beacon's publisher and listener (see qnet_lan_beacon.h).
#include "net/qnet_lan_beacon.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/qnet_platform.h"

// Advertises a lobby to the local network by UDP broadcast and collects such adverts from other
// hosts. One handle type serves both roles, and the role fixed at opening decides which functions
// accept it. A publisher is first given its lobby with publish_set, after which repeated
// publish_tick calls send a five-line text datagram at a fixed period. A listener drains its
// socket in listen_pump into a small table keyed by lobby id, and lookup answers from that table
// alone, so it knows nothing newer than the last pump. Nothing here takes a lock, so calls on one
// handle must not overlap.
static constexpr char kMagic[] = "QNETBC1";
static constexpr char kVerb[] = "ANNOUNCE";
static constexpr int kLines = 5;

enum BeaconRole { BEACON_PUBLISHER, BEACON_LISTENER };

// One announced lobby as last heard; the id is the key, and heard_ms serves both to expire the
// entry in lookup and to pick the one to replace when the table is full.
struct LanBeaconEntry {
    char lobby_id[QNET_LAN_BEACON_ID_BYTES];
    char endpoint[QNET_LAN_BEACON_ENDPOINT_BYTES];
    char label[QNET_LAN_BEACON_LABEL_BYTES];
    uint64_t heard_ms;
};

struct QNetLanBeacon {
    qnet_socket_t sock;
    // The port announcements travel to: a publisher's destination, a listener's bound port. It is
    // not the publisher's own source port.
    uint16_t port;
    BeaconRole role;
    // publisher
    char lobby_id[QNET_LAN_BEACON_ID_BYTES];
    char endpoint[QNET_LAN_BEACON_ENDPOINT_BYTES];
    char label[QNET_LAN_BEACON_LABEL_BYTES];
    uint64_t next_send_ms;  // 0: at once
    // listener
    LanBeaconEntry entries[QNET_LAN_BEACON_ENTRIES];
    // Entries fill from index 0 and are never removed, so this only grows until the table is full.
    int32_t entry_count;
};

// Copies with truncation and always terminates; a null source gives an empty string. The capacity
// must be at least 1, or capacity - 1 would wrap.
static void copy_cut(char* dst, size_t capacity, const char* src) {
    size_t n = src ? std::strlen(src) : 0;
    if (n >= capacity) n = capacity - 1;
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// The endpoint's address in network byte order, when the endpoint passes the rule.
static bool endpoint_address(const char* endpoint, uint32_t* address);

bool qnet_lan_beacon_endpoint_ok(const char* endpoint) { return endpoint_address(endpoint, nullptr); }

static bool endpoint_address(const char* endpoint, uint32_t* address) {
    if (!endpoint) return false;
    const char* p = endpoint;
    unsigned octets[4];
    for (int i = 0; i < 4; ++i) {
        int digits = 0;
        // Reading stops at a fourth digit, which is enough to refuse the octet and keeps the value
        // from overflowing: "1921.0.0.1" stops with digits at 4.
        unsigned value = 0;
        while (*p >= '0' && *p <= '9' && digits < 4) value = value * 10 + unsigned(*p++ - '0'), ++digits;
        if (digits == 0 || digits > 3 || value > 255) return false;
        octets[i] = value;
        if (*p++ != (i < 3 ? '.' : ':')) return false;
    }
    unsigned port = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 6) port = port * 10 + unsigned(*p++ - '0'), ++digits;
    // The text must end right after the port, so trailing characters are refused, as are port 0
    // and anything above 65535.
    if (digits == 0 || *p != '\0' || port < 1 || port > 65535) return false;
    // Written before the range test below, so the caller may use it only when the result is true.
    // Network order lets it be compared directly with a socket address.
    if (address) *address = htonl(octets[0] << 24 | octets[1] << 16 | octets[2] << 8 | octets[3]);
    return octets[0] == 10 || (octets[0] == 172 && octets[1] >= 16 && octets[1] <= 31) ||
           (octets[0] == 192 && octets[1] == 168);
}

static int beacon_open(QNetLanBeacon** out, uint16_t port, BeaconRole role) {
    if (!out) return -1;
    *out = nullptr;
    // Zeroed memory is the valid starting state: no lobby set, next send at once, empty table.
    auto* b = static_cast<QNetLanBeacon*>(std::calloc(1, sizeof(QNetLanBeacon)));
    if (!b) return -1;
    b->role = role;
    b->port = port ? port : uint16_t(QNET_LAN_BEACON_PORT);
    b->sock = qnet_os_socket_create_dgram();
    if (!qnet_os_socket_valid(b->sock)) {
        std::free(b);
        return -1;
    }
    // Must come before the bind to have any effect on it.
    if (role == BEACON_LISTENER) qnet_os_setsockopt_reuseaddr(b->sock, 1);
    qnet_os_setsockopt_broadcast(b->sock, 1);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // A publisher leaves the port at 0, so the system picks a free one and it does not compete
    // with a listener for the beacon port.
    if (role == BEACON_LISTENER) local.sin_port = htons(b->port);
    // Non-blocking mode is essential: the pump reads until a receive fails, and would otherwise
    // hang on an empty socket.
    if (qnet_os_set_nonblocking(b->sock) != 0 || qnet_os_bind(b->sock, &local) != 0) {
        qnet_os_socket_destroy(&b->sock);
        std::free(b);
        return -1;
    }
    *out = b;
    return 0;
}

int qnet_lan_beacon_publish_open(QNetLanBeacon** out, uint16_t port) { return beacon_open(out, port, BEACON_PUBLISHER); }

int qnet_lan_beacon_listen_open(QNetLanBeacon** out, uint16_t port) { return beacon_open(out, port, BEACON_LISTENER); }

void qnet_lan_beacon_close(QNetLanBeacon** handle) {
    if (!handle || !*handle) return;
    qnet_os_socket_destroy(&(*handle)->sock);
    std::free(*handle);
    *handle = nullptr;
}

uint16_t qnet_lan_beacon_local_port(const QNetLanBeacon* beacon) {
    if (!beacon || !qnet_os_socket_valid(beacon->sock)) return 0;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Asks the socket rather than returning the port field, because a publisher's port is chosen
    // by the system at bind.
    if (getsockname(beacon->sock, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

/* ---------------------------------------------------------------------------------------------
 * Publisher
 * ------------------------------------------------------------------------------------------- */

int qnet_lan_beacon_publish_set(QNetLanBeacon* publisher, const char* lobby_id, const char* endpoint, const char* label) {
    if (!publisher || publisher->role != BEACON_PUBLISHER) return -1;
    // A refused announcement also clears the previous one, so the publisher falls silent instead
    // of advertising a stale lobby.
    if (!lobby_id || !lobby_id[0] || !qnet_lan_beacon_endpoint_ok(endpoint)) {
        publisher->lobby_id[0] = '\0';
        publisher->endpoint[0] = '\0';
        return -1;
    }
    copy_cut(publisher->lobby_id, sizeof publisher->lobby_id, lobby_id);
    copy_cut(publisher->endpoint, sizeof publisher->endpoint, endpoint);
    copy_cut(publisher->label, sizeof publisher->label, label ? label : "");
    // Makes the next tick send without waiting out the period. Calling this before every tick
    // would therefore defeat the pacing.
    publisher->next_send_ms = 0;
    return 0;
}

int qnet_lan_beacon_publish_tick(QNetLanBeacon* publisher) {
    if (!publisher || publisher->role != BEACON_PUBLISHER || !qnet_os_socket_valid(publisher->sock)) return -1;
    // Having nothing to announce is not an error.
    if (!publisher->lobby_id[0] || !publisher->endpoint[0]) return 0;
    const uint64_t now = qnet_os_monotonic_ms();
    if (publisher->next_send_ms != 0 && now < publisher->next_send_ms) return 0;
    char datagram[QNET_LAN_BEACON_DATAGRAM_MAX + 1];
    const int n = std::snprintf(datagram, sizeof datagram, "%s\n%s\n%s\n%s\n%s\n", kMagic, kVerb, publisher->lobby_id,
                                publisher->endpoint, publisher->label);
    // snprintf returns the full length it needed, so an oversized announcement is refused here
    // rather than sent cut short.
    if (n < 0 || n > int(QNET_LAN_BEACON_DATAGRAM_MAX)) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(publisher->port);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (qnet_os_sendto(publisher->sock, datagram, size_t(n), &to) != n) return -1;
    // Advanced only after a complete send, so a failed one is retried on the next tick.
    publisher->next_send_ms = now + QNET_LAN_BEACON_PERIOD_MS;
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * Listener
 * ------------------------------------------------------------------------------------------- */

// Splits the datagram in place into up to kLines lines; carriage returns and line feeds at a
// line's end are dropped. How many lines there are.
static int split_lines(char* text, char* lines[kLines]) {
    int count = 0;
    char* p = text;
    // Empty lines count: an announcement with an empty label still yields five lines, the last one
    // "". Text after the fifth line is ignored.
    while (*p && count < kLines) {
        lines[count++] = p;
        char* end = std::strchr(p, '\n');
        char* next = end ? end + 1 : p + std::strlen(p);
        if (end) *end = '\0';
        for (size_t n = std::strlen(p); n > 0 && p[n - 1] == '\r'; --n) p[n - 1] = '\0';
        p = next;
    }
    return count;
}

static void remember(QNetLanBeacon* b, const char* id, const char* endpoint, const char* label, uint64_t now) {
    LanBeaconEntry* slot = nullptr;
    // A known id reuses its slot, which keeps ids unique in the table; lookup relies on that by
    // stopping at the first match.
    for (int32_t i = 0; i < b->entry_count && !slot; ++i)
        if (std::strcmp(b->entries[i].lobby_id, id) == 0) slot = &b->entries[i];
    if (!slot && b->entry_count < int32_t(QNET_LAN_BEACON_ENTRIES)) {
        slot = &b->entries[b->entry_count++];
    } else if (!slot) {
        // With the table full, the entry heard longest ago gives way. Scanning the whole array is
        // valid because every slot is in use here.
        slot = &b->entries[0];
        for (LanBeaconEntry& e : b->entries)
            if (e.heard_ms < slot->heard_ms) slot = &e;
    }
    copy_cut(slot->lobby_id, sizeof slot->lobby_id, id);
    copy_cut(slot->endpoint, sizeof slot->endpoint, endpoint);
    copy_cut(slot->label, sizeof slot->label, label);
    slot->heard_ms = now;
}

// Returns how many announcements were accepted, repeats from a known lobby included, not how many
// lobbies are new.
int qnet_lan_beacon_listen_pump(QNetLanBeacon* listener) {
    if (!listener || listener->role != BEACON_LISTENER || !qnet_os_socket_valid(listener->sock)) return 0;
    int accepted = 0;
    for (;;) {
        // One byte more than the receive limit, leaving room for the terminator even after a
        // datagram of maximum size.
        char datagram[QNET_LAN_BEACON_DATAGRAM_MAX + 1];
        int would_block = 0;
        sockaddr_in sender{};
        const int n = qnet_os_recvfrom(listener->sock, datagram, QNET_LAN_BEACON_DATAGRAM_MAX, &sender, &would_block);
        // Any failure ends the pump, whether the queue is empty or the receive went wrong. An
        // empty datagram gives 0 and is skipped below for having no lines.
        if (n < 0) break;
        datagram[n] = '\0';
        char* lines[kLines] = {};
        const int count = split_lines(datagram, lines);
        uint32_t announced = 0;
        // The count is tested first because lines that were not found are null pointers. Four
        // lines suffice, since the label is optional.
        if (count < 4 || std::strcmp(lines[0], kMagic) != 0 || std::strcmp(lines[1], kVerb) != 0 || !lines[2][0] ||
            !endpoint_address(lines[3], &announced))
            continue;
        // A host announces itself: an endpoint at another address than the sender's would aim
        // every lister's pings wherever the sender likes.
        if (announced != sender.sin_addr.s_addr) continue;
        char id[QNET_LAN_BEACON_ID_BYTES];
        // Cut to the table's id size before the search, so an overlong id matches its own stored,
        // equally cut entry instead of taking a new slot each time.
        copy_cut(id, sizeof id, lines[2]);
        remember(listener, id, lines[3], count >= 5 ? lines[4] : "", qnet_os_monotonic_ms());
        ++accepted;
    }
    return accepted;
}

bool qnet_lan_beacon_lookup(QNetLanBeacon* listener, const char* lobby_id, char* out, size_t size) {
    if (!out || size == 0) return false;
    // Emptied before any other check, so the caller has a valid string even when the lookup fails.
    out[0] = '\0';
    if (!listener || listener->role != BEACON_LISTENER || !lobby_id || !lobby_id[0]) return false;
    const uint64_t now = qnet_os_monotonic_ms();
    for (int32_t i = 0; i < listener->entry_count; ++i) {
        const LanBeaconEntry& e = listener->entries[i];
        if (std::strcmp(e.lobby_id, lobby_id) != 0) continue;
        // The subtraction is unsigned, so it is done only when now is later than heard_ms;
        // otherwise it could wrap into a huge age. An expired entry stays in the table and becomes
        // usable again once its host is heard.
        if (!e.endpoint[0] || (now > e.heard_ms && now - e.heard_ms > QNET_LAN_BEACON_FRESH_MS)) return false;
        copy_cut(out, size, e.endpoint);
        return true;
    }
    return false;
}
