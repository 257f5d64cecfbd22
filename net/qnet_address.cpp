// Local IPv4 addresses and endpoint texts. Enumeration gathers one candidate per interface that
// is up and has an IPv4 address, learns which address the default route uses (by connecting a
// UDP socket, which sends nothing), and hands both to the normaliser, which does the ranking and
// writing so that tests can feed it invented interfaces.
#include "net/qnet_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/qnet_platform.h"

namespace {

constexpr char kUnnamed[] = "Unnamed interface";
constexpr size_t kInitialCandidates = 16;
constexpr size_t kEndpointHostMax = 63;
// The shortest result is a one-character host, a colon, one digit and the terminator, as in "h:1",
// which takes 4 bytes.
constexpr size_t kMinEndpointCapacity = 4;
// Any address outside the local networks: connecting a UDP socket to it only asks the routing
// table which local address would be used (a documentation range, so nothing is ever reached).
constexpr uint32_t kRouteProbeAddress = 0xC0000201u;  // 192.0.2.1
constexpr uint16_t kRouteProbePort = 53;

struct Ranked {
    QNetIpv4Candidate c;
    uint8_t preferred;
    int32_t rank;
};

int32_t rank_of(uint32_t a) {
    if ((a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8) return QNET_RANK_PRIVATE;
    if ((a >> 22) == (0x6440u >> 6)) return QNET_RANK_CGNAT;  // 100.64.0.0/10
    if ((a >> 16) == 0xA9FE) return QNET_RANK_LINK_LOCAL;
    if ((a >> 24) == 127) return QNET_RANK_LOOPBACK;
    return QNET_RANK_OTHER;
}

bool never_a_candidate(uint32_t a) { return (a >> 24) == 0 || (a >> 24) >= 224; }

bool ranked_before(const Ranked& x, const Ranked& y) {
    if (x.preferred != y.preferred) return x.preferred > y.preferred;
    if (x.rank != y.rank) return x.rank < y.rank;
    if (x.c.address != y.c.address) return x.c.address < y.c.address;
    return std::strcmp(x.c.name, y.c.name) < 0;
}

void copy_name(char* dst, const char* src) {
    const char* name = src && *src ? src : kUnnamed;
    std::snprintf(dst, QNET_IFNAME_BYTES, "%s", name);
}

// The local address the default route leaves from, or 0 when there is none.
uint32_t default_route_address() {
    qnet_socket_t s = qnet_os_socket_create_dgram();
    if (!qnet_os_socket_valid(s)) return 0;
    sockaddr_in probe{};
    probe.sin_family = AF_INET;
    probe.sin_port = htons(kRouteProbePort);
    probe.sin_addr.s_addr = htonl(kRouteProbeAddress);
    // Stays 0 if connect or getsockname fails, which the normaliser takes as no preference.
    uint32_t local = 0;
    if (connect(s, reinterpret_cast<sockaddr*>(&probe), sizeof probe) == 0) {
        sockaddr_in mine{};
        socklen_t len = sizeof mine;
        if (getsockname(s, reinterpret_cast<sockaddr*>(&mine), &len) == 0) local = ntohl(mine.sin_addr.s_addr);
    }
    qnet_os_socket_destroy(&s);
    return local;
}

}  // namespace

int qnet_ipv4_normalize_candidates(const QNetIpv4Candidate* candidates, size_t count, uint32_t preferred,
                                   QNetIpv4Entry* entries, int capacity) {
    if (count > size_t(INT_MAX)) return -1;
    if ((!candidates && count > 0) || (!entries && capacity > 0)) return -1;
    // Leaves before malloc(0), whose null result would otherwise read as a failure.
    if (count == 0) return 0;
    Ranked* ranked = static_cast<Ranked*>(std::malloc(count * sizeof(Ranked)));
    if (!ranked) return -1;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        uint32_t a = candidates[i].address;
        if (never_a_candidate(a)) continue;
        Ranked& r = ranked[kept++];
        r.c.address = a;
        copy_name(r.c.name, candidates[i].name);
        r.preferred = preferred != 0 && a == preferred;
        r.rank = rank_of(a);
    }
    std::sort(ranked, ranked + kept, ranked_before);
    int emitted = 0;
    for (size_t i = 0; i < kept; ++i) {
        if (i > 0 && ranked[i].c.address == ranked[i - 1].c.address) continue;
        // Counting goes on after the array is full: five distinct addresses with capacity 2 write
        // two entries and return 5.
        if (emitted < capacity) {
            uint32_t a = ranked[i].c.address;
            QNetIpv4Entry& e = entries[emitted];
            std::snprintf(e.address, sizeof e.address, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
            copy_name(e.name, ranked[i].c.name);
        }
        ++emitted;
    }
    std::free(ranked);
    return emitted;
}

int qnet_ipv4_enumerate(QNetIpv4Entry* entries, int capacity) {
    if (!entries && capacity > 0) return -1;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return -1;
    size_t cap = kInitialCandidates, count = 0;
    QNetIpv4Candidate* cands = static_cast<QNetIpv4Candidate*>(std::malloc(cap * sizeof *cands));
    bool ok = cands != nullptr;
    for (ifaddrs* i = list; ok && i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        if (count == cap) {
            // The result goes to a separate pointer because a failed realloc leaves the old block
            // allocated, and the free at the end still needs it.
            auto* grown = static_cast<QNetIpv4Candidate*>(std::realloc(cands, cap * 2 * sizeof *cands));
            if (!grown) {
                ok = false;
                break;
            }
            cands = grown;
            cap *= 2;
        }
        QNetIpv4Candidate& c = cands[count++];
        c.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        copy_name(c.name, i->ifa_name);
    }
    freeifaddrs(list);
    int rc = ok ? qnet_ipv4_normalize_candidates(cands, count, default_route_address(), entries, capacity) : -1;
    std::free(cands);
    return rc;
}

int qnet_udp_port_available(int port) {
    // Port 0 is refused because bind would take it as a request for some free port and succeed.
    if (port < 1 || port > 65535) return 0;
    qnet_socket_t s = qnet_os_socket_create_dgram();
    if (!qnet_os_socket_valid(s)) return 0;
    // The zeroed address is INADDR_ANY. The answer describes this moment only, since the socket is
    // destroyed before returning and the port can be taken again.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(uint16_t(port));
    int ok = qnet_os_bind(s, &any) == 0 ? 1 : 0;
    qnet_os_socket_destroy(&s);
    return ok;
}

int qnet_udp_find_free_port(int start, int count) {
    if (start < 1 || start > 65535) start = QNET_DEFAULT_PORT_FIRST;
    if (count <= 0) count = QNET_DEFAULT_PORT_TRIES;
    // The difference is tested rather than start + count, which could overflow for a large count.
    // From 65530 with 32 tries, six ports are tested before the limit ends the search.
    for (int port = start; port <= 65535 && port - start < count; ++port)
        if (qnet_udp_port_available(port)) return port;
    return -1;
}

int qnet_endpoint_set_port(char* text, size_t capacity, int port) {
    if (!text || capacity < kMinEndpointCapacity || port < 1 || port > 65535) return -1;
    char host[kEndpointHostMax + 1];
    uint16_t old_port = 0;
    // When the parser rejects the text, the host is still salvaged: "myhost:abc" is cut at its
    // last colon to "myhost", and "myhost" without a colon is kept whole. Empty text and text that
    // begins with a colon get the wildcard address.
    if (qnet_os_parse_hostport(text, host, sizeof host, &old_port) != 0 || text[0] == ':') {
        if (text[0] == '\0' || text[0] == ':') {
            std::snprintf(host, sizeof host, "0.0.0.0");
        } else {
            const char* colon = std::strrchr(text, ':');
            size_t len = colon ? size_t(colon - text) : std::strlen(text);
            len = std::min(len, kEndpointHostMax);
            std::memcpy(host, text, len);
            host[len] = '\0';
            if (len == 0) std::snprintf(host, sizeof host, "0.0.0.0");
        }
    }
    // 63 host characters, the colon, five digits and the terminator make 70 bytes, so the result
    // is not truncated here.
    char result[kEndpointHostMax + 8];
    int n = std::snprintf(result, sizeof result, "%s:%d", host, port);
    if (n < 0 || size_t(n) >= capacity) return -1;
    std::memcpy(text, result, size_t(n) + 1);
    return 0;
}
