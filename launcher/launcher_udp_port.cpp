// UDP port probes and endpoint texts: see the header.
#include "launcher/launcher_udp_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

enum : int {
    PORT_MAX = 65535,
    GUEST_BIND_MIN_BYTES = 16,  // "0.0.0.0:65535" and its NUL fit
    ENDPOINT_SET_MIN_BYTES = 4,
    HOST_TEXT_MAX = 63,
};

// Takes a long so that a strtol result is checked before it is narrowed to int. Port 0 is refused
// because binding it asks the system to choose a port.
static bool port_in_range(long port) { return port >= 1 && port <= PORT_MAX; }

// Binds and closes at once; a socket that cannot be made counts as a port that cannot be bound.
static int probe(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The wildcard address makes the test cover all local IPv4 interfaces, not just one.
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons((uint16_t)port);
    const int ok = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// The range check must come first: the cast in probe would turn 65536 into 0, and that bind could
// succeed.
int launcher_udp_port_available(int port) { return port_in_range(port) ? probe(port) : 0; }

int launcher_udp_find_free_port(int start, int span) {
    if (!port_in_range(start)) start = LAUNCHER_UDP_DEFAULT_PORT;
    if (span <= 0) span = LAUNCHER_UDP_DEFAULT_SPAN;
    // The second condition ends the scan at the last port: start 65530 with span 32 tries only six
    // ports.
    for (int i = 0; i < span && start + i <= PORT_MAX; ++i)
        if (probe(start + i)) return start + i;
    return -1;
}

int launcher_udp_prepare_guest_bind(char* buf, size_t size) {
    for (int i = 0; i < LAUNCHER_UDP_DEFAULT_SPAN; ++i) {
        const int port = LAUNCHER_UDP_GUEST_FIRST_PORT + i;
        if (!probe(port)) continue;
        if (!buf || size < GUEST_BIND_MIN_BYTES) return -1;
        const int n = std::snprintf(buf, size, "0.0.0.0:%d", port);
        return n > 0 && (size_t)n < size ? 0 : -1;
    }
    return -1;
}

int launcher_endpoint_port(const char* endpoint) {
    if (!endpoint || !*endpoint) return LAUNCHER_UDP_DEFAULT_PORT;
    const char* colon = std::strrchr(endpoint, ':');
    if (!colon || !colon[1]) return LAUNCHER_UDP_DEFAULT_PORT;
    // Digits are read up to the first other character, so ":80x" gives 80. Text without a number
    // gives 0, which falls to the default below.
    const long port = std::strtol(colon + 1, nullptr, 10);
    return port_in_range(port) ? (int)port : LAUNCHER_UDP_DEFAULT_PORT;
}

int launcher_endpoint_set_port(char* buf, size_t size, int port) {
    if (!buf || size < ENDPOINT_SET_MIN_BYTES || !port_in_range(port)) return -1;
    // The host is copied out first, so the buffer can be rewritten in place.
    char host[HOST_TEXT_MAX + 1];
    // strnlen and memrchr stay within size, so the search does not depend on a terminator being
    // present.
    const size_t len = strnlen(buf, size);
    const char* colon = static_cast<const char*>(memrchr(buf, ':', len));
    size_t n = colon ? (size_t)(colon - buf) : len;
    if (n > HOST_TEXT_MAX) n = HOST_TEXT_MAX;
    std::memcpy(host, buf, n);
    host[n] = 0;
    const int written = std::snprintf(buf, size, "%s:%d", n ? host : "0.0.0.0", port);
    return written > 0 && (size_t)written < size ? 0 : -1;
}
