// A STUN server stand-in for the discovery tests (public STUN servers are out of reach): one
// thread serving a UDP socket on 127.0.0.1 at a port the kernel picks. By default it answers every
// Binding Request with a Binding Success Response carrying the sender's address and port as an
// XOR-MAPPED-ADDRESS (RFC 5389/8489); a test's respond hook may answer anything instead (several
// datagrams, garbage, nothing). The builders below make the messages such a hook returns.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct StunRequest {
    std::string bytes;    // the datagram as received
    sockaddr_in from{};
    std::string transaction() const { return bytes.size() >= 20 ? bytes.substr(8, 12) : std::string(); }
};

class StunResponder {
public:
    using Respond = std::function<std::vector<std::string>(const StunRequest& request)>;
    explicit StunResponder(Respond respond = nullptr);
    ~StunResponder();
    StunResponder(const StunResponder&) = delete;
    StunResponder& operator=(const StunResponder&) = delete;

    bool ok() const { return fd_ >= 0; }
    int port() const { return port_; }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
    // How many datagrams arrived so far.
    size_t requests() const { return count_.load(); }
    // True once n datagrams arrived; false after ceiling_ms (a loaded machine may serve a datagram
    // the client sent well after the client gave up waiting for the answer).
    bool wait_for_requests(size_t n, int ceiling_ms) const;
    std::vector<StunRequest> received();

    // The default answer: the sender's own endpoint as XOR-MAPPED-ADDRESS.
    static std::vector<std::string> mirror(const StunRequest& request);

private:
    void serve();
    Respond respond_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> count_{0};
    std::mutex mu_;
    std::vector<StunRequest> received_;
    std::thread thread_;
};

// Message builders (all fields in network order). An attribute: type, length, value padded to 4.
std::string stun_attribute(uint16_t type, const std::string& value);
// MAPPED-ADDRESS (0x0001) or XOR-MAPPED-ADDRESS (0x0020) of IPv4 address a.b.c.d (host order)
// and port; family other than 1 writes that family byte as it is.
std::string stun_address_attribute(bool xored, uint32_t address, uint16_t port, uint8_t family = 1);
// A message of type (0x0101 for success) with the transaction id (12 bytes) and attributes; the
// header's length field is the attributes' length unless length_override is not negative.
std::string stun_message(uint16_t type, const std::string& transaction, const std::string& attributes,
                         int length_override = -1, uint32_t cookie = 0x2112A442u);
uint32_t stun_ipv4(int a, int b, int c, int d);
