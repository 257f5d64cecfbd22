// psx-debug-send: sends one request to the runtime's debug server and prints the reply.
//
//   echo '{"cmd":"ping","id":1}' | psx-debug-send [PORT]
//
// Standard input (one request line) goes to 127.0.0.1:PORT (4530 when not given); the reply
// lines are printed as they come until the server closes the connection, which it does after
// each reply. A runtime started in the background a moment ago may not listen yet: the connection
// is retried for up to ten seconds. Status 0 once the server closed after replying, 1 when
// nothing listened or the connection failed (one line on stderr says which), 2 for bad arguments.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr int kDefaultPort = 4530;
constexpr int kConnectWaitMs = 10000;
// Longer than the server's own wait for a busy main thread (30 s), which it answers itself.
constexpr int kReplyWaitMs = 60000;

int connect_loopback(int port) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectWaitMs);
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
        const int err = errno;
        ::close(fd);
        if (err != ECONNREFUSED || std::chrono::steady_clock::now() >= give_up) {
            errno = err;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool send_all(int fd, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int port = kDefaultPort;
    if (argc > 2 || (argc == 2 && (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")))) {
        std::fprintf(stderr, "usage: echo '{\"cmd\":\"ping\",\"id\":1}' | psx-debug-send [PORT]\n");
        return 2;
    }
    if (argc == 2) {
        char* end = nullptr;
        const long value = std::strtol(argv[1], &end, 10);
        if (*argv[1] == '\0' || *end != '\0' || value <= 0 || value > 65535) {
            std::fprintf(stderr, "psx-debug-send: the port must be a number from 1 to 65535, not \"%s\"\n", argv[1]);
            return 2;
        }
        port = int(value);
    }
    std::string request;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) request.append(buf, n);
    if (request.empty() || request.back() != '\n') request += '\n';

    const int fd = connect_loopback(port);
    if (fd < 0) {
        std::fprintf(stderr, "psx-debug-send: nothing answers on 127.0.0.1:%d (%s); is a runtime with --debug-port %d running?\n",
                     port, std::strerror(errno), port);
        return 1;
    }
    if (!send_all(fd, request)) {
        std::fprintf(stderr, "psx-debug-send: the request could not be sent to 127.0.0.1:%d: %s\n", port,
                     std::strerror(errno));
        ::close(fd);
        return 1;
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyWaitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&p, 1, int(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            std::fprintf(stderr, "psx-debug-send: no end of the reply from 127.0.0.1:%d within %d s\n", port,
                         kReplyWaitMs / 1000);
            ::close(fd);
            return 1;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::fprintf(stderr, "psx-debug-send: reading the reply failed: %s\n", std::strerror(errno));
            ::close(fd);
            return 1;
        }
        if (n == 0) break;
        std::fwrite(buf, 1, size_t(n), stdout);
        std::fflush(stdout);
    }
    ::close(fd);
    return 0;
}
