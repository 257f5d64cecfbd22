// Local IPv4 addresses and endpoint texts: the ranked list of this machine's addresses that the
// netplay front end and the lobby client offer as LAN endpoints, a free-UDP-port search, and the
// rewrite of the port in a "host:port" text.
//
// Addresses rank by class (smaller is better): private LAN ranges, then carrier-grade NAT, then
// everything else (public addresses included), then link-local, then loopback. The address the
// default route leaves from comes first of all. Addresses whose first octet is 0 or 224 and above
// never appear; an address found on several interfaces appears once.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum : uint32_t {
    QNET_IFNAME_BYTES = 128,
    QNET_IPV4_TEXT_BYTES = 16,
    QNET_DEFAULT_PORT_FIRST = 7777,  // where the free-port search starts by default
    QNET_DEFAULT_PORT_TRIES = 32,
};

enum QNetIpv4Rank : int32_t {
    QNET_RANK_PRIVATE = 0,    // 10/8, 172.16/12, 192.168/16
    QNET_RANK_CGNAT = 1,      // 100.64/10
    QNET_RANK_OTHER = 2,      // public and anything else
    QNET_RANK_LINK_LOCAL = 3, // 169.254/16
    QNET_RANK_LOOPBACK = 4,   // 127/8
};

// One address as gathered from an interface (address in host byte order).
struct QNetIpv4Candidate {
    uint32_t address;
    char name[QNET_IFNAME_BYTES];
};

// One line of the answer: the dotted address and the interface name.
struct QNetIpv4Entry {
    char address[QNET_IPV4_TEXT_BYTES];
    char name[QNET_IFNAME_BYTES];
};
static_assert(sizeof(QNetIpv4Entry) == 144, "an enumeration entry is 144 bytes");

// The machine's distinct IPv4 addresses, best first, up to capacity entries; answers how many
// there are (possibly more than the capacity), or -1 on failure.
int qnet_ipv4_enumerate(QNetIpv4Entry* entries, int capacity);
// Filters, ranks, sorts and de-duplicates candidates into entries (preferred 0 marks nothing);
// answers the number of distinct addresses, 0 for none, -1 for missing arrays or too many.
int qnet_ipv4_normalize_candidates(const QNetIpv4Candidate* candidates, size_t count, uint32_t preferred,
                                   QNetIpv4Entry* entries, int capacity);
// 1 when a fresh UDP socket can bind to the port on all interfaces.
int qnet_udp_port_available(int port);
// The first port from start upward that is available, trying at most count ports (32 when count
// is 0 or less) and never past 65535; a start outside 1..65535 means 7777. -1 when none is free.
int qnet_udp_find_free_port(int start, int count);
// Rewrites "host:port" in place with a new port (a missing host becomes "0.0.0.0"); 0, or -1
// when the text is missing, the capacity is below 4, the port is out of range or it does not fit.
int qnet_endpoint_set_port(char* text, size_t capacity, int port);

}  // extern "C"
