/*
 * Answers UDP datagrams on loopback from a background thread and builds the STUN messages sent
 * back. The thread polls the socket, stores each datagram, raises a counter and sends the sender
 * whatever the respond hook returns. The test's thread reads the stored datagrams under the mutex,
 * while the counter and the stop flag are atomics.
 */
#include "tests/support/stun_responder.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

// Shifts put the high byte first on any host: 0x2112 goes out as 21, then 12.
static void put16(std::string* out, uint16_t v) {
    out->push_back(char(v >> 8));
    out->push_back(char(v & 0xFF));
}

static void put32(std::string* out, uint32_t v) {
    put16(out, uint16_t(v >> 16));
    put16(out, uint16_t(v & 0xFFFF));
}

uint32_t stun_ipv4(int a, int b, int c, int d) { return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d); }

std::string stun_attribute(uint16_t type, const std::string& value) {
    std::string out;
    put16(&out, type);
    // The length field counts the value without its padding: a 5-byte value says 5 but takes 8
    // bytes after the 4-byte header.
    put16(&out, uint16_t(value.size()));
    out += value;
    while (out.size() % 4) out.push_back('\0');
    return out;
}

std::string stun_address_attribute(bool xored, uint32_t address, uint16_t port, uint8_t family) {
    std::string value;
    value.push_back('\0');
    value.push_back(char(family));
    // The port is XORed with the upper half of the magic cookie: 3478 (0x0D96) becomes 0x2C84. The
    // standard cookie is used here even when the message is built with another.
    put16(&value, xored ? uint16_t(port ^ 0x2112) : port);
    put32(&value, xored ? address ^ 0x2112A442u : address);
    return stun_attribute(xored ? 0x0020 : 0x0001, value);
}

std::string stun_message(uint16_t type, const std::string& transaction, const std::string& attributes,
                         int length_override, uint32_t cookie) {
    std::string out;
    put16(&out, type);
    put16(&out, uint16_t(length_override >= 0 ? length_override : int(attributes.size())));
    put32(&out, cookie);
    // A longer id is cut to 12 bytes and a shorter one is filled with zeros, so the attributes
    // start at byte 20.
    out += transaction.substr(0, 12);
    while (out.size() < 20) out.push_back('\0');
    return out + attributes;
}

std::vector<std::string> StunResponder::mirror(const StunRequest& request) {
    // Anything shorter than a STUN header or not of type 0x0001 gets an empty list, which means no
    // answer is sent.
    if (request.bytes.size() < 20 || request.bytes[0] != 0 || request.bytes[1] != 1) return {};
    const std::string attr =
        stun_address_attribute(true, ntohl(request.from.sin_addr.s_addr), ntohs(request.from.sin_port));
    return {stun_message(0x0101, request.transaction(), attr)};
}

StunResponder::StunResponder(Respond respond) : respond_(respond ? std::move(respond) : Respond(mirror)) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0, so the kernel picks one and getsockname writes it back into
    // addr.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

StunResponder::~StunResponder() {
    stop_ = true;
    // The join comes before the close, so the thread cannot use a closed descriptor.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
}

std::vector<StunRequest> StunResponder::received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
}

void StunResponder::serve() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 20 ms timeout brings the loop back to check stop_ even when nothing arrives.
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[2048];
        StunRequest request;
        socklen_t len = sizeof request.from;
        const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&request.from), &len);
        if (n < 0) continue;
        request.bytes.assign(buf, size_t(n));
        {
            std::lock_guard<std::mutex> lock(mu_);
            received_.push_back(request);
        }
        // Raised after the datagram is stored and before it is answered, so a test that has seen
        // the count or the answer also finds the datagram in received().
        ++count_;
        for (const std::string& answer : respond_(request))
            (void)sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&request.from),
                         sizeof request.from);
    }
}

bool StunResponder::wait_for_requests(size_t n, int ceiling_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ceiling_ms);
    while (count_.load() < n) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
