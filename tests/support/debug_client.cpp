#include "tests/support/debug_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "debug/debug_server.h"

std::string debug_client_exchange(int port, const std::string& bytes) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) close(fd);
        return "<no connection>";
    }
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string reply;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[65536];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, size_t(n));
    }
    close(fd);
    return reply;
}

std::string debug_client_request_polled(int port, const std::string& bytes) {
    std::string reply;
    std::atomic<bool> done{false};
    std::thread client([&] {
        reply = debug_client_exchange(port, bytes);
        done = true;
    });
    while (!done) {
        debug_server_poll(nullptr, 0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    client.join();
    return reply;
}
