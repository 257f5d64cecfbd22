// The networking library's operating-system layer over POSIX sockets, poll, clock_gettime,
// usleep, getaddrinfo and getrandom.
#include "net/qnet_platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

// The parser tests this limit after each digit, so its running value never passes 655,359 (65,535
// * 10 + 9) and cannot wrap, however long the digits run.
static constexpr uint32_t kMaxPort = 65535;

void qnet_os_startup(void) {}

int qnet_os_socket_valid(qnet_socket_t handle) { return handle >= 0 ? 1 : 0; }

qnet_socket_t qnet_os_socket_create_dgram(void) { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP); }

void qnet_os_socket_destroy(qnet_socket_t* handle) {
    // The handle becomes -1 after the close, so a second destroy stops here instead of closing a
    // descriptor number the system may have handed out again.
    if (!handle || *handle < 0) return;
    close(*handle);
    *handle = -1;
}

static void set_int_option(qnet_socket_t handle, int level, int name, int value) {
    (void)setsockopt(handle, level, name, &value, sizeof value);
}

void qnet_os_setsockopt_reuseaddr(qnet_socket_t handle, int value) { set_int_option(handle, SOL_SOCKET, SO_REUSEADDR, value); }

void qnet_os_setsockopt_broadcast(qnet_socket_t handle, int flag) {
    set_int_option(handle, SOL_SOCKET, SO_BROADCAST, flag ? 1 : 0);
}

void qnet_os_setsockopt_recvbuf(qnet_socket_t handle, int bytes) { set_int_option(handle, SOL_SOCKET, SO_RCVBUF, bytes); }

int qnet_os_bind(qnet_socket_t handle, const sockaddr_in* address) {
    if (!address) return -1;
    return bind(handle, reinterpret_cast<const sockaddr*>(address), sizeof *address);
}

int qnet_os_set_nonblocking(qnet_socket_t handle) {
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
    int flags = fcntl(handle, F_GETFL, 0);
    if (flags < 0) return -1;
    return fcntl(handle, F_SETFL, flags | O_NONBLOCK);
}

int qnet_os_recvfrom(qnet_socket_t handle, void* buffer, size_t size, sockaddr_in* from, int* would_block) {
    // Cleared before the read, so that -1 with 0 here means a real error and -1 with 1 means an
    // empty queue.
    if (would_block) *would_block = 0;
    sockaddr_in sender{};
    socklen_t sender_len = sizeof sender;
    ssize_t n;
    do {
        n = recvfrom(handle, buffer, size, 0, reinterpret_cast<sockaddr*>(&sender), &sender_len);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
        return -1;
    }
    // The sender is written only on success. An empty datagram returns 0, so only a negative
    // result is a failure; a datagram longer than the buffer is cut to its size and the rest is
    // lost.
    if (from) *from = sender;
    return int(n);
}

int qnet_os_sendto(qnet_socket_t handle, const void* data, size_t length, const sockaddr_in* to) {
    if (!to) return -1;
    // One attempt only: a full send buffer and a hard error both give -1, and errno tells them
    // apart. MSG_NOSIGNAL keeps a send error from raising SIGPIPE.
    ssize_t n = sendto(handle, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(to), sizeof *to);
    return n < 0 ? -1 : int(n);
}

static uint64_t clock_ms(clockid_t id) {
    timespec ts{};
    if (clock_gettime(id, &ts) != 0) return 0;
    // The seconds are widened before the multiplication. 12 s and 345,678,901 ns give 12,000 + 345
    // = 12,345 ms; the remainder is dropped.
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// Any thread may read the clock while a test swaps it.
static std::atomic<uint64_t (*)(void)> s_monotonic_override{nullptr};

uint64_t qnet_os_monotonic_ms(void) {
    // Loaded once, so the null test and the call use the same pointer even if another thread swaps
    // the clock between them.
    uint64_t (*clock)(void) = s_monotonic_override.load(std::memory_order_acquire);
    return clock ? clock() : clock_ms(CLOCK_MONOTONIC);
}

void qnet_os_set_monotonic_clock_for_test(uint64_t (*clock)(void)) {
    s_monotonic_override.store(clock, std::memory_order_release);
}

uint64_t qnet_os_wall_ms(void) { return clock_ms(CLOCK_REALTIME); }

void qnet_os_sleep_micros(uint32_t micros) {
    if (micros) usleep(micros);
}

int qnet_os_poll_recv(qnet_socket_t handle, int timeout_ms) {
    if (handle < 0) return -1;
    pollfd p{handle, POLLIN, 0};
    // poll takes a negative timeout as "wait forever", so it is turned into an immediate check.
    int r = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (r < 0) return -1;
    // An error or hang-up counts as readable so that the caller goes on to receive and collects
    // the error there.
    return r > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP)) ? 1 : 0;
}

int qnet_os_last_error(void) { return errno; }

int qnet_os_random_bytes(void* buffer, size_t size) {
    if (size == 0) return 0;
    if (!buffer) return -1;
    auto* p = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until the buffer is full.
    while (got < size) {
        const ssize_t n = getrandom(p + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        got += size_t(n);
    }
    return 0;
}

int qnet_os_parse_hostport(const char* text, char* host, size_t host_size, uint16_t* port) {
    if (!text || !port) return -1;
    const char* colon = std::strrchr(text, ':');
    if (!colon) return -1;
    const char* digits = colon + 1;
    if (*digits == '\0') return -1;
    uint32_t value = 0;
    for (const char* c = digits; *c; ++c) {
        if (*c < '0' || *c > '9') return -1;
        value = value * 10 + uint32_t(*c - '0');
        if (value > kMaxPort) return -1;
    }
    if (host && host_size > 0) {
        size_t host_len = size_t(colon - text);
        const char* host_text = text;
        if (host_len == 0) {
            host_text = "0.0.0.0";
            host_len = std::strlen(host_text);
        }
        // The >= leaves room for the terminator. Both outputs are written only after the last
        // check, so a -1 leaves them as they were.
        if (host_len >= host_size) return -1;
        std::memcpy(host, host_text, host_len);
        host[host_len] = '\0';
    }
    *port = uint16_t(value);
    return 0;
}

int qnet_os_resolve_sockaddr(const char* host, uint16_t port, sockaddr_in* out) {
    if (!out) return -1;
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    // The address is still zero from the memset, which is already "any interface".
    if (!host || !*host || std::strcmp(host, "0.0.0.0") == 0) return 0;
    if (inet_pton(AF_INET, host, &out->sin_addr) == 1) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    char service[8];
    std::snprintf(service, sizeof service, "%u", unsigned(port));
    addrinfo* results = nullptr;
    // The port travels as the service string, so the resolved address comes back with it filled
    // in. This call can block on the network.
    if (getaddrinfo(host, service, &hints, &results) != 0 || !results) return -1;
    int rc = -1;
    for (addrinfo* r = results; r; r = r->ai_next) {
        if (r->ai_family != AF_INET || r->ai_addrlen < sizeof(sockaddr_in)) continue;
        std::memcpy(out, r->ai_addr, sizeof *out);
        rc = 0;
        break;
    }
    freeaddrinfo(results);
    return rc;
}
