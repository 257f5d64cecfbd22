/*
 * Runs a coturn server on loopback for the relay tests and reports whether it came up. The
 * constructor picks ports, writes a config into the temporary directory, starts the child and
 * probes it with STUN requests until it answers, trying again with new ports if it does not. A
 * port that is still negative afterwards means failure, with the reason in the error text.
 */
#include "tests/support/turn_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/support/free_port.h"

namespace {

constexpr int kAttempts = 3;
constexpr int kProbes = 200;          // per attempt
constexpr int kProbeWaitMs = 50;      // per probe: 10 s an attempt
constexpr int kRelayPorts = 32;

// True when a STUN binding request to 127.0.0.1:port gets a binding success response.
bool answers_stun(int fd, int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint8_t request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    for (int i = 8; i < 20; ++i) request[i] = uint8_t(i * 7 + port);
    if (sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != sizeof request)
        return false;
    pollfd p{fd, POLLIN, 0};
    // The timeout also paces the caller's probe loop, which has no sleep of its own. A request
    // sent before the server listens is lost, so the caller has to keep sending new ones.
    if (poll(&p, 1, kProbeWaitMs) != 1) return false;
    uint8_t reply[512];
    const ssize_t n = recv(fd, reply, sizeof reply, 0);
    return n >= 20 && reply[0] == 0x01 && reply[1] == 0x01;
}

}  // namespace

bool TurnServer::installed() {
    for (const char* dir : {"/usr/bin/turnserver", "/usr/local/bin/turnserver", "/usr/sbin/turnserver"})
        if (access(dir, X_OK) == 0) return true;
    return false;
}

TurnServer::TurnServer(const std::string& also_listen) : also_listen_(also_listen) {
    if (!installed()) {
        error_ = "turnserver (coturn) is not installed";
        return;
    }
    // A port found free can be taken before the server binds it, so each attempt picks a new pair.
    for (int attempt = 0; attempt < kAttempts && port_ < 0; ++attempt) {
        const int port = free_loopback_tcp_port();
        const int relay = free_loopback_tcp_port();
        // Keeps the whole relay range within valid ports: a base of 65503 passes and 65504 does
        // not.
        if (port <= 0 || relay <= 0 || relay + kRelayPorts > 65535) continue;
        if (start_on(port, relay)) port_ = port;
    }
    // A more specific reason set earlier is kept; the general one carries the server's log.
    if (port_ < 0 && error_.empty()) error_ = "turnserver did not answer on 127.0.0.1: " + log();
}

TurnServer::~TurnServer() = default;

// Its log file (written line by line, so whole while the server runs), then its errors.
std::string TurnServer::log() const {
    if (!child_) return {};
    std::ifstream in(dir_.path() / "turn.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {}) + child_->err();
}

bool TurnServer::start_on(int port, int relay_base) {
    child_.reset();
    const std::string dir = dir_.path().string();
    const std::string config = dir + "/turnserver.conf";
    {
        // The block closes the stream, so the config is written out before the server starts and
        // reads it.
        std::ofstream out(config);
        out << "listening-ip=127.0.0.1\nrelay-ip=127.0.0.1\n";
        if (!also_listen_.empty()) out << "listening-ip=" << also_listen_ << "\n";
        // The relay range includes both ends: a base of 50000 gives 50000 to 50031, which is 32
        // ports.
        out << "listening-port=" << port << "\n"
            << "min-port=" << relay_base << "\nmax-port=" << relay_base + kRelayPorts - 1 << "\n"
            << "lt-cred-mech\nuser=" << user() << ":" << password() << "\nrealm=psx.test\n"
            << "no-tls\nno-dtls\nno-cli\nno-tcp-relay\nno-multicast-peers\nallow-loopback-peers\n"
            << "relay-threads=1\nlog-file=" << dir << "/turn.log\nsimple-log\nverbose\nno-software-attribute\n"
            << "pidfile=" << dir << "/turnserver.pid\nuserdb=" << dir << "/turndb\n";
    }
    child_ = std::make_unique<BackgroundChild>(std::vector<std::string>{"turnserver", "-c", config});
    if (!child_->started()) {
        error_ = "turnserver could not be started";
        return false;
    }
    // One socket serves all probes, so a late answer to an earlier probe still counts.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    bool up = false;
    for (int i = 0; i < kProbes && !up; ++i) up = answers_stun(fd, port);
    close(fd);
    // On failure child_ stays set, so log() can still read what the last attempt wrote.
    return up;
}
