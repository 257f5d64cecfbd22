#include "tests/support/free_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <bitset>
#include <cstdio>
#include <mutex>

namespace {

// One file shared by every test process: byte N locked means port N is taken.
constexpr const char* kReservationFile = "/tmp/psx-test-ports.lock";
constexpr int kLowestPort = 10000;

std::mutex s_mutex;
std::bitset<65536> s_handed_out;  // ports this process already gave out
int s_reservations = -1;
pid_t s_opened_by = 0;            // a forked child opens its own, so its locks are its own

int ephemeral_low(void) {
    int low = 32768, high = 60999;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
        std::fclose(f);
    }
    return low;
}

bool lock_port(int port, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = port;
    lock.l_len = 1;
    return fcntl(s_reservations, F_OFD_SETLK, &lock) == 0;
}

bool bindable(int port, int type) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// The kernel's pick, for a machine whose ephemeral range leaves no room below it.
int kernel_pick(int type) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    close(fd);
    return ok ? ntohs(addr.sin_port) : -1;
}

int free_loopback_port(int type) {
    std::lock_guard<std::mutex> hold(s_mutex);
    if (s_opened_by != getpid()) {
        if (s_reservations >= 0) close(s_reservations);
        s_reservations = open(kReservationFile, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        s_opened_by = getpid();
    }
    const int high = ephemeral_low();
    if (s_reservations < 0 || high - kLowestPort < 1000) return kernel_pick(type);
    const int span = high - kLowestPort;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int start = int((uint64_t(getpid()) * 7919u + uint64_t(now.tv_nsec)) % uint64_t(span));
    for (int i = 0; i < span; i++) {
        const int port = kLowestPort + (start + i) % span;
        if (s_handed_out[size_t(port)] || !lock_port(port, F_WRLCK)) continue;
        // Reserved for this process either way: one that another program holds stays skipped.
        s_handed_out[size_t(port)] = true;
        if (bindable(port, SOCK_DGRAM) && bindable(port, SOCK_STREAM)) return port;
    }
    return kernel_pick(type);
}

}  // namespace

int free_loopback_tcp_port(void) { return free_loopback_port(SOCK_STREAM); }

int free_loopback_udp_port(void) { return free_loopback_port(SOCK_DGRAM); }
