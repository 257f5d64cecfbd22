// A UDP socket bound to 127.0.0.1 (or another local IPv4 address, such as one of a test
// namespace's, tests/support/net_namespace.h) on a port the kernel chose, for tests that play a
// remote peer by hand. Closed with the object.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

struct LoopbackUdpSocket {
    int fd = -1;
    int port = 0;
    std::string address;
    explicit LoopbackUdpSocket(const char* local_address = "127.0.0.1") : address(local_address) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, local_address, &a.sin_addr);
        socklen_t len = sizeof a;
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~LoopbackUdpSocket() { close(fd); }
    LoopbackUdpSocket(const LoopbackUdpSocket&) = delete;
    LoopbackUdpSocket& operator=(const LoopbackUdpSocket&) = delete;
    std::string endpoint() const { return address + ":" + std::to_string(port); }
    // Sends text to port at the address (the socket's own by default).
    ssize_t send_to(int to_port, const std::string& text, const char* to_address = nullptr) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(to_port));
        inet_pton(AF_INET, to_address ? to_address : address.c_str(), &to.sin_addr);
        return sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
};
