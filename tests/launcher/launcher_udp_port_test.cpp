// Port probes and endpoint texts of the netplay pages: the endpoint helpers as tables, and the
// probes against ports this test holds bound itself (a held port is never offered).
#include "launcher/launcher_udp_port.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A UDP socket bound to the wildcard address, as another program holding the port would be.
class HeldPort {
public:
    explicit HeldPort(int port) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons((uint16_t)port);
        socklen_t len = sizeof a;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~HeldPort() {
        if (fd_ >= 0) close(fd_);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int port() const { return port_; }  // 0 when the bind failed (someone else holds it)

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(LauncherUdpPort, EndpointPortTable) {
    const struct {
        const char* text;
        int port;
    } cases[] = {
        {"192.168.1.5:9000", 9000}, {"192.168.1.5:", 7777}, {"7777", 7777},      {"10.0.0.1:70000", 7777},
        {"", 7777},                 {nullptr, 7777},        {"h:0", 7777},       {"h:65535", 65535},
        {"h:1", 1},                 {"a:b:123", 123},       {"host:12ab", 12},   {"host:-5", 7777},
    };
    for (const auto& c : cases) EXPECT_EQ(launcher_endpoint_port(c.text), c.port) << (c.text ? c.text : "(null)");
}

TEST(LauncherUdpPort, EndpointSetPortTable) {
    const struct {
        const char* before;
        size_t size;
        int port;
        int result;
        const char* after;
    } cases[] = {
        {"", 64, 7790, 0, "0.0.0.0:7790"},
        {":7777", 64, 7790, 0, "0.0.0.0:7790"},
        {"myhost", 64, 7790, 0, "myhost:7790"},
        {"192.168.1.5:7777", 64, 9000, 0, "192.168.1.5:9000"},
        {"a:b:7777", 64, 1, 0, "a:b:1"},
        {"host:1", 8, 65535, -1, "host:65"},  // cut to the buffer
        {"h:1", 4, 5, 0, "h:5"},  // the smallest size taken; 3 or less is refused
        {"h:1", 3, 5, -1, "h:1"},
        {"h:1", 64, 0, -1, "h:1"},
        {"h:1", 64, 65536, -1, "h:1"},
    };
    for (const auto& c : cases) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c.before);
        EXPECT_EQ(launcher_endpoint_set_port(buf, c.size, c.port), c.result) << c.before << " " << c.port;
        EXPECT_STREQ(buf, c.after) << c.before << " " << c.port;
    }
    EXPECT_EQ(launcher_endpoint_set_port(nullptr, 64, 7777), -1);
    // A host longer than 63 characters keeps its first 63.
    char longer[128];
    std::snprintf(longer, sizeof longer, "%s:1", std::string(70, 'x').c_str());
    EXPECT_EQ(launcher_endpoint_set_port(longer, sizeof longer, 2), 0);
    EXPECT_EQ(std::string(longer), std::string(63, 'x') + ":2");
}

TEST(LauncherUdpPort, AHeldPortIsNeverOffered) {
    HeldPort held(0);
    ASSERT_GT(held.port(), 0);
    EXPECT_EQ(launcher_udp_port_available(held.port()), 0);
    EXPECT_EQ(launcher_udp_find_free_port(held.port(), 1), -1);
    const int next = launcher_udp_find_free_port(held.port(), 8);
    EXPECT_NE(next, held.port());
    if (next != -1) {
        EXPECT_GT(next, held.port());
        EXPECT_LT(next, held.port() + 8);
    }
    for (int port : {0, -1, 65536, 100000}) EXPECT_EQ(launcher_udp_port_available(port), 0) << port;
}

TEST(LauncherUdpPort, TheSearchStopsAtTheLastPortAndDefaultsItsRange) {
    // Every port from 65530 up is held (by this test, or by whoever else has it): a span of 32
    // must not wander past 65535 and finds nothing.
    std::vector<std::unique_ptr<HeldPort>> held;
    for (int port = 65530; port <= 65535; ++port) held.push_back(std::make_unique<HeldPort>(port));
    EXPECT_EQ(launcher_udp_find_free_port(65530, 32), -1);
    held.clear();

    const struct {
        int start, span, lo, hi;
    } ranges[] = {{0, 0, 7777, 7808}, {70000, -3, 7777, 7808}, {7777, 1, 7777, 7777}, {40000, 4, 40000, 40003}};
    for (const auto& r : ranges) {
        const int port = launcher_udp_find_free_port(r.start, r.span);
        if (port == -1) continue;  // all held elsewhere: nothing to check
        EXPECT_GE(port, r.lo) << r.start;
        EXPECT_LE(port, r.hi) << r.start;
    }
}

TEST(LauncherUdpPort, AGuestBindNamesAPortAboveTheLobbyPort) {
    char text[16];
    const int rc = launcher_udp_prepare_guest_bind(text, sizeof text);
    if (rc == 0) {
        const int port = launcher_endpoint_port(text);
        EXPECT_EQ(std::string(text).rfind("0.0.0.0:", 0), 0u) << text;
        EXPECT_GE(port, 7778);
        EXPECT_LE(port, 7809);
    }
    EXPECT_EQ(launcher_udp_prepare_guest_bind(text, 15), -1);
    EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 64), -1);
}

}  // namespace
