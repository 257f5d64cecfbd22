// The UDP round-trip probe (see qnet_rtt_probe.h).
#include "net/qnet_rtt_probe.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/qnet_platform.h"

static constexpr char kMagic[] = "QNETDJ1";
static constexpr size_t kHostBytes = 128;
static constexpr int kOnceWaitMs = 5;

// A ping still waiting for its pong: the stamp it carried and where it went. A pong counts only
// when it echoes such a stamp from that address, once, so a stranger (or a replay) cannot make up
// a round trip of 60 s.
struct QNetRttPing {
    uint64_t stamp;
    sockaddr_in to;
    bool waiting;
};

// Created zeroed by calloc, and zero is the meaningful start: no peer, pingers adopted, no ping
// waiting, slot 0 next.
struct QNetRttProbe {
    qnet_socket_t sock;
    sockaddr_in peer;
    bool peer_known;
    bool keep_pingers_out;  // a pinger never becomes the peer
    QNetRttPing pings[QNET_RTT_OUTSTANDING];
    uint32_t next_ping;  // the slot the next ping takes; the oldest is forgotten first
};

// Both sides are in network byte order, so they compare without conversion.
static bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// A ping sent to 0.0.0.0 reaches this machine, whose answer comes from one of its own addresses:
// there the port alone names the sender.
static bool answered_by(const sockaddr_in& to, const sockaddr_in& from) {
    return same_address(to, from) || (to.sin_addr.s_addr == htonl(INADDR_ANY) && to.sin_port == from.sin_port);
}

// Returns a pointer into the probe's own table so the caller can clear the waiting mark. If two
// pings to one address share a stamp, the first pong takes one entry and the second pong the
// other.
static QNetRttPing* waiting_ping(QNetRttProbe* probe, uint64_t stamp, const sockaddr_in& from) {
    for (QNetRttPing& ping : probe->pings)
        if (ping.waiting && ping.stamp == stamp && answered_by(ping.to, from)) return &ping;
    return nullptr;
}

int qnet_rtt_from_echo(uint64_t sent_ms, uint64_t now_ms) {
    if (now_ms < sent_ms) return -1;
    // Only the low 32 bits of the difference count: 2,147,483,648 ms turns negative and gives 0,
    // while 70,000 is cut to 60,000.
    const int32_t difference = int32_t(uint32_t(now_ms - sent_ms));
    if (difference < 0) return 0;
    return difference > int32_t(QNET_RTT_LIMIT_MS) ? int(QNET_RTT_LIMIT_MS) : difference;
}

bool qnet_rtt_parse_stamp(const char* text, uint64_t* out) {
    if (!text || !*text) return false;
    // Built up locally, so *out keeps its old value when the text is refused.
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = uint64_t(*p - '0');
        // Tested before multiplying, since the product could already have wrapped. At
        // 1844674407370955161 a further digit 5 still fits (it makes UINT64_MAX exactly), but a 6
        // is refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

int qnet_rtt_probe_open(QNetRttProbe** out, const char* bind) {
    if (!out) return -1;
    *out = nullptr;
    // Left zeroed, this means any interface and port 0, which lets the system pick a free port.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (bind) {
        char host[kHostBytes];
        uint16_t port = 0;
        if (qnet_os_parse_hostport(bind, host, sizeof host, &port) != 0 || port == 0 ||
            qnet_os_resolve_sockaddr(host, port, &local) != 0)
            return -1;
    }
    auto* p = static_cast<QNetRttProbe*>(std::calloc(1, sizeof(QNetRttProbe)));
    if (!p) return -1;
    p->sock = qnet_os_socket_create_dgram();
    if (!qnet_os_socket_valid(p->sock)) {
        std::free(p);
        return -1;
    }
    // Address reuse has to be set before the bind to affect it.
    qnet_os_setsockopt_reuseaddr(p->sock, 1);
    if (qnet_os_set_nonblocking(p->sock) != 0 || qnet_os_bind(p->sock, &local) != 0) {
        // The socket handle lives inside the allocation, so it is closed before the memory is
        // freed.
        qnet_os_socket_destroy(&p->sock);
        std::free(p);
        return -1;
    }
    *out = p;
    return 0;
}

void qnet_rtt_probe_close(QNetRttProbe** handle) {
    if (!handle || !*handle) return;
    qnet_os_socket_destroy(&(*handle)->sock);
    std::free(*handle);
    *handle = nullptr;
}

uint16_t qnet_rtt_probe_local_port(const QNetRttProbe* probe) {
    if (!probe || !qnet_os_socket_valid(probe->sock)) return 0;
    // Asks the system rather than remembering the bind text, so a port the system picked is
    // reported too.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(probe->sock, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

int qnet_rtt_probe_set_peer(QNetRttProbe* probe, const char* endpoint) {
    if (!probe) return -1;
    // Cleared before anything can fail, so a bad endpoint never leaves the old peer in use. Pings
    // already sent keep their own copy of the address, and their pongs can still match.
    probe->peer_known = false;
    std::memset(&probe->peer, 0, sizeof probe->peer);
    if (!endpoint || !*endpoint) return 0;
    char host[kHostBytes];
    uint16_t port = 0;
    const char* colon = std::strrchr(endpoint, ':');
    // Unlike the bind text, a peer such as ":7000" is refused, because a ping needs a definite
    // destination.
    if (!colon || colon == endpoint) return -1;  // an empty host
    if (qnet_os_parse_hostport(endpoint, host, sizeof host, &port) != 0 || port == 0) return -1;
    sockaddr_in peer{};
    if (qnet_os_resolve_sockaddr(host, port, &peer) != 0) return -1;
    probe->peer = peer;
    probe->peer_known = true;
    return 0;
}

bool qnet_rtt_probe_peer_known(const QNetRttProbe* probe) { return probe && probe->peer_known; }

int qnet_rtt_probe_ping_ts(QNetRttProbe* probe, uint64_t* sent_ms) {
    if (!probe || !probe->peer_known || !qnet_os_socket_valid(probe->sock)) return -1;
    // Read before the send, so the time spent sending is part of the measured round trip.
    const uint64_t now = qnet_os_monotonic_ms();
    char ping[QNET_RTT_DATAGRAM_MAX];
    const int n = std::snprintf(ping, sizeof ping, "%s\nPING\n%llu\n", kMagic, static_cast<unsigned long long>(now));
    // A partial send counts as a failure too, and a failed ping takes no slot in the table.
    if (qnet_os_sendto(probe->sock, ping, size_t(n), &probe->peer) != n) return -1;
    // Stores the destination as it is now, so a later change of peer does not break the match. The
    // 161st ping overwrites the first, whose pong is then ignored.
    probe->pings[probe->next_ping] = {now, probe->peer, true};
    probe->next_ping = (probe->next_ping + 1) % QNET_RTT_OUTSTANDING;
    if (sent_ms) *sent_ms = now;
    return 0;
}

int qnet_rtt_probe_ping(QNetRttProbe* probe) { return qnet_rtt_probe_ping_ts(probe, nullptr); }

// Splits a datagram in place into its first three lines (missing ones stay null); trailing
// carriage returns are dropped.
static void split_three(char* text, char* lines[3]) {
    char* p = text;
    // Stops early when the text runs out, so "QNETDJ1\nPING\n" leaves lines[2] null, whereas an
    // empty line in between is kept as an empty string.
    for (int i = 0; i < 3 && *p; ++i) {
        lines[i] = p;
        char* end = std::strchr(p, '\n');
        char* next = end ? end + 1 : p + std::strlen(p);
        if (end) *end = '\0';
        for (size_t n = std::strlen(p); n > 0 && p[n - 1] == '\r'; --n) p[n - 1] = '\0';
        p = next;
    }
}

static void answer_ping(QNetRttProbe* probe, const char* stamp, const sockaddr_in& from) {
    char pong[QNET_RTT_DATAGRAM_MAX + 16];
    // The stamp is echoed as text, without being parsed. The fixed part takes 14 characters, so a
    // stamp of 240 makes exactly 254, the longest pong sent.
    const int n = std::snprintf(pong, sizeof pong, "%s\nPONG\n%.*s\n", kMagic, int(QNET_RTT_DATAGRAM_MAX), stamp);
    if (n > 0 && n <= int(QNET_RTT_PONG_MAX)) (void)qnet_os_sendto(probe->sock, pong, size_t(n), &from);
    // Adoption does not depend on the pong having gone out. Once a peer is known, later pingers
    // are answered but do not replace it.
    if (!probe->peer_known && !probe->keep_pingers_out) {
        probe->peer = from;
        probe->peer_known = true;
    }
}

// Stored inverted so that a zeroed probe adopts by default. Turning adoption off does not drop a
// peer already taken.
void qnet_rtt_probe_adopt_pingers(QNetRttProbe* probe, bool adopt) {
    if (probe) probe->keep_pingers_out = !adopt;
}

// Loops past pings, foreign datagrams and unmatched pongs until the socket is empty or one pong
// yields a round trip. Later datagrams then stay queued, so a caller wanting every result pumps
// again until it gets 0.
int qnet_rtt_probe_pump_from(QNetRttProbe* probe, int* rtt_ms, uint64_t* echo_ms, sockaddr_in* sender) {
    if (!probe || !qnet_os_socket_valid(probe->sock)) return -1;
    for (;;) {
        // One byte more than is ever received, leaving room for the terminator that the string
        // functions need.
        char datagram[QNET_RTT_DATAGRAM_MAX + 1];
        sockaddr_in from{};
        int would_block = 0;
        const int n = qnet_os_recvfrom(probe->sock, datagram, QNET_RTT_DATAGRAM_MAX, &from, &would_block);
        if (n < 0) return would_block ? 0 : -1;
        // An empty datagram is legal in UDP and does not mean the end of the queue.
        if (n == 0) continue;
        datagram[n] = '\0';
        char* lines[3] = {};
        split_three(datagram, lines);
        if (!lines[0] || std::strcmp(lines[0], kMagic) != 0 || !lines[1]) continue;
        if (std::strcmp(lines[1], "PING") == 0) {
            answer_ping(probe, lines[2] ? lines[2] : "0", from);
            continue;
        }
        if (std::strcmp(lines[1], "PONG") != 0) continue;
        uint64_t stamp = 0;
        // A pong without a third line passes null here, which the parser refuses.
        if (!qnet_rtt_parse_stamp(lines[2], &stamp)) continue;
        QNetRttPing* ping = waiting_ping(probe, stamp, from);
        if (!ping) continue;  // not an answer to a ping of ours to that sender
        // Written before the round trip is known, so it can change even when the pump goes on to
        // return 0; it belongs to a result only with a return of 1.
        if (echo_ms) *echo_ms = stamp;
        // The ping is left waiting here, although its pong has been consumed.
        if (!rtt_ms) continue;
        const int rtt = qnet_rtt_from_echo(stamp, qnet_os_monotonic_ms());
        if (rtt < 0) continue;
        // Cleared only once a round trip is certain; a duplicate of the same pong then finds no
        // waiting ping.
        ping->waiting = false;
        *rtt_ms = rtt;
        if (sender) *sender = from;
        return 1;
    }
}

int qnet_rtt_probe_pump_ex(QNetRttProbe* probe, int* rtt_ms, uint64_t* echo_ms) {
    return qnet_rtt_probe_pump_from(probe, rtt_ms, echo_ms, nullptr);
}

int qnet_rtt_probe_pump(QNetRttProbe* probe, int* rtt_ms) { return qnet_rtt_probe_pump_ex(probe, rtt_ms, nullptr); }

bool qnet_rtt_probe_once(const char* peer, int timeout_ms, int* rtt_ms) {
    QNetRttProbe* probe = nullptr;
    if (qnet_rtt_probe_open(&probe, nullptr) != 0) return false;
    bool measured = false;
    // Aiming at an empty text also succeeds, so peer_known is checked separately.
    if (qnet_rtt_probe_set_peer(probe, peer) == 0 && probe->peer_known && qnet_rtt_probe_ping(probe) == 0) {
        const uint64_t start = qnet_os_monotonic_ms();
        const uint64_t budget = uint64_t(timeout_ms > 0 ? timeout_ms : 1);
        int rtt = -1;
        while (!measured) {
            // Pumped before the clock is checked, so a pong already waiting counts even if the
            // budget has just run out.
            const int got = qnet_rtt_probe_pump(probe, &rtt);
            if (got < 0) break;
            if (got == 1) {
                measured = true;
                if (rtt_ms) *rtt_ms = rtt;
                break;
            }
            if (qnet_os_monotonic_ms() - start >= budget) break;
            (void)qnet_os_poll_recv(probe->sock, kOnceWaitMs);
        }
    }
    // Failure, timeout and success all leave the loop by break to reach this close.
    qnet_rtt_probe_close(&probe);
    return measured;
}
