// The LAN beacon: its endpoint rule, what a listener accepts and remembers (datagrams sent to it
// from private addresses of a network namespace the test makes, time on a scripted clock), and a
// publisher heard by a listener across a veth pair between two such namespaces
// (tests/support/net_namespace.h).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "net/qnet_lan_beacon.h"
#include "net/qnet_platform.h"
#include "tests/support/free_port.h"
#include "tests/support/loopback_udp.h"
#include "tests/support/net_namespace.h"

namespace {

uint64_t s_clock = 1000000;
uint64_t scripted_clock() { return s_clock; }

struct ScriptedClock {
    ScriptedClock() { qnet_os_set_monotonic_clock_for_test(scripted_clock); }
    ~ScriptedClock() { qnet_os_set_monotonic_clock_for_test(nullptr); }
};

// A listener inside a network namespace of the test's own in which every private address is
// local, and senders bound to whichever of them a datagram should come from: one machine plays
// the hosts of a whole LAN. Needs root (ok() false otherwise, and the test skips).
struct PrivateNetListener {
    NetNamespacePair lan;
    std::unique_ptr<NetNamespacePair::Inside> inside;
    QNetLanBeacon* listener = nullptr;
    int port = 0;
    PrivateNetListener() {
        if (!lan.ok() || !lan.make_private_ranges_local(0)) return;
        inside = std::make_unique<NetNamespacePair::Inside>(lan, 0);
        if (!inside->ok()) return;
        port = free_loopback_udp_port();
        if (port > 0 && qnet_lan_beacon_listen_open(&listener, uint16_t(port)) != 0) listener = nullptr;
    }
    ~PrivateNetListener() { qnet_lan_beacon_close(&listener); }
    bool ok() const { return listener != nullptr; }
    std::string why() const { return lan.ok() ? "the namespace's private routes or listener failed" : lan.error(); }
    // Sends the datagram from a socket bound to the address "from" (to that address, which the
    // listener's any-address bind hears).
    void send(const std::string& datagram, const char* from) const {
        LoopbackUdpSocket sender(from);
        ASSERT_EQ(sender.address, from);
        EXPECT_EQ(sender.send_to(port, datagram), ssize_t(datagram.size())) << from;
    }
    // Sends and pumps until the datagram was read (local delivery is at once; bounded anyway).
    int send_and_pump(const std::string& datagram, const char* from) const {
        send(datagram, from);
        int accepted = 0;
        for (int i = 0; i < 200; ++i) {
            usleep(1000);
            accepted += qnet_lan_beacon_listen_pump(listener);
            if (accepted) break;
        }
        return accepted;
    }
    std::string lookup(const char* id) const {
        char out[64] = "junk";
        return qnet_lan_beacon_lookup(listener, id, out, sizeof out) ? std::string(out) : std::string("<none:") + out + ">";
    }
};

std::string beacon(const std::string& id, const std::string& endpoint, const std::string& label = "Game") {
    return "QNETBC1\nANNOUNCE\n" + id + "\n" + endpoint + "\n" + label + "\n";
}

TEST(QNetLanBeacon, EndpointRule) {
    struct Case {
        const char* endpoint;
        bool ok;
    } cases[] = {
        {"192.168.1.20:7777", true}, {"10.0.0.1:1", true},        {"172.16.0.1:65535", true},
        {"172.31.0.1:1", true},      {"172.32.0.1:1", false},     {"172.15.255.255:9", false},
        {"203.0.113.5:7777", false}, {"192.168.1.20", false},     {"192.168.1.20:0", false},
        {"192.168.1.20:7777x", false}, {"192.168.1.20:65536", false}, {"192.168.1.256:1", false},
        {"192.168.1:7777", false},   {"192.168.1.20.5:7777", false}, {"127.0.0.1:7777", false},
        {" 192.168.1.20:7777", false}, {"192.168.01.020:7777", true}, {"", false},
        {"192.168.1.1234:1", false}, {"10.0.0.1:", false},
    };
    for (const Case& c : cases) EXPECT_EQ(qnet_lan_beacon_endpoint_ok(c.endpoint), c.ok) << c.endpoint;
    EXPECT_FALSE(qnet_lan_beacon_endpoint_ok(nullptr));
}

// Each announcement comes from the address its row names: only a host announcing its own
// address is heard.
TEST(QNetLanBeacon, ListenerAcceptsOnlyWellFormedPrivateAnnouncementsOfTheirSender) {
    ScriptedClock clock;
    PrivateNetListener l;
    if (!l.ok()) GTEST_SKIP() << l.why();
    struct Case {
        std::string datagram;
        const char* from;
        int accepted;
    } cases[] = {
        {beacon("lobby-a", "192.168.1.20:7777"), "192.168.1.20", 1},
        {beacon("lobby-b", "203.0.113.5:7777"), "192.168.1.20", 0},
        {beacon("lobby-c", "192.168.1.20"), "192.168.1.20", 0},
        {beacon("lobby-d", "192.168.1.20:0"), "192.168.1.20", 0},
        {beacon("lobby-e", "192.168.1.20:7777x"), "192.168.1.20", 0},
        {beacon("lobby-f", "172.31.0.1:1"), "172.31.0.1", 1},
        {beacon("lobby-g", "172.32.0.1:1"), "172.31.0.1", 0},
        {beacon("", "192.168.1.20:7777"), "192.168.1.20", 0},
        {"QNETBC1\nANNOUNCE\nlobby-h\n10.1.2.3:4000\n", "10.1.2.3", 1},         // no label line
        {"QNETBC1\r\nANNOUNCE\r\nlobby-i\r\n10.1.2.3:4001\r\n", "10.1.2.3", 1},  // carriage returns dropped
        {"QNETBC2\nANNOUNCE\nlobby-j\n10.1.2.3:4000\n", "10.1.2.3", 0},
        {"qNETBC1\nANNOUNCE\nlobby-k\n10.1.2.3:4000\n", "10.1.2.3", 0},
        {"QNETBC1\nANNOUNCED\nlobby-l\n10.1.2.3:4000\n", "10.1.2.3", 0},
        {"QNETBC1\nANNOUNCE\nlobby-m\n", "10.1.2.3", 0},
        // A stranger naming another machine (a listed host, a victim) is not heard.
        {beacon("lobby-n", "192.168.1.30:7777"), "192.168.1.31", 0},
        {beacon("lobby-o", "10.1.2.3:4000"), "10.1.2.4", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.datagram);
        l.send(c.datagram, c.from);
    }
    int accepted = 0;
    for (int i = 0; i < 200 && accepted < 4; ++i) {
        usleep(1000);
        accepted += qnet_lan_beacon_listen_pump(l.listener);
    }
    usleep(5000);
    accepted += qnet_lan_beacon_listen_pump(l.listener);
    EXPECT_EQ(accepted, 4);
    EXPECT_EQ(l.lookup("lobby-a"), "192.168.1.20:7777");
    EXPECT_EQ(l.lookup("lobby-f"), "172.31.0.1:1");
    EXPECT_EQ(l.lookup("lobby-h"), "10.1.2.3:4000");
    EXPECT_EQ(l.lookup("lobby-i"), "10.1.2.3:4001");
    for (const char* dropped : {"lobby-b", "lobby-c", "lobby-d", "lobby-e", "lobby-g", "lobby-j", "lobby-k", "lobby-l",
                                "lobby-m", "lobby-n", "lobby-o"})
        EXPECT_EQ(l.lookup(dropped), "<none:>") << dropped;
    EXPECT_EQ(l.lookup(""), "<none:>");
    EXPECT_FALSE(qnet_lan_beacon_lookup(l.listener, nullptr, nullptr, 0));
    // A long id is kept to 39 characters.
    const std::string long_id(60, 'x');
    EXPECT_EQ(l.send_and_pump(beacon(long_id, "10.9.9.9:9"), "10.9.9.9"), 1);
    EXPECT_EQ(l.lookup(long_id.substr(0, 39).c_str()), "10.9.9.9:9");
    // A stranger cannot move a heard lobby elsewhere either.
    EXPECT_EQ(l.send_and_pump(beacon("lobby-a", "192.168.1.99:7777"), "192.168.1.98"), 0);
    EXPECT_EQ(l.lookup("lobby-a"), "192.168.1.20:7777");
}

TEST(QNetLanBeacon, LookupAgesOutAfterFiveSecondsAndTheLaterEndpointWins) {
    ScriptedClock clock;
    PrivateNetListener l;
    if (!l.ok()) GTEST_SKIP() << l.why();
    s_clock = 2000000;
    ASSERT_EQ(l.send_and_pump(beacon("room", "192.168.1.20:7777"), "192.168.1.20"), 1);
    s_clock += 1000;
    ASSERT_EQ(l.send_and_pump(beacon("room", "192.168.1.21:7778"), "192.168.1.21"), 1);
    EXPECT_EQ(l.lookup("room"), "192.168.1.21:7778") << "the same id from a second endpoint keeps only the later";
    s_clock += 5000;
    EXPECT_EQ(l.lookup("room"), "192.168.1.21:7778") << "heard exactly 5,000 ms ago";
    s_clock += 1;
    EXPECT_EQ(l.lookup("room"), "<none:>") << "heard 5,001 ms ago";
    ASSERT_EQ(l.send_and_pump(beacon("room", "192.168.1.21:7778"), "192.168.1.21"), 1);
    EXPECT_EQ(l.lookup("room"), "192.168.1.21:7778") << "heard again";
}

TEST(QNetLanBeacon, AThirtyThirdLobbyReplacesTheOneHeardLongestAgo) {
    ScriptedClock clock;
    PrivateNetListener l;
    if (!l.ok()) GTEST_SKIP() << l.why();
    s_clock = 3000000;
    for (int i = 0; i < 32; ++i) {
        // lobby 5 is heard first of all; the rest later, in order.
        const int id = i == 0 ? 5 : i <= 5 ? i - 1 : i;
        s_clock += 10;
        const std::string host = "10.0.0." + std::to_string(id + 1);
        ASSERT_EQ(l.send_and_pump(beacon("l" + std::to_string(id), host + ":1000"), host.c_str()), 1);
    }
    s_clock += 10;
    ASSERT_EQ(l.send_and_pump(beacon("newcomer", "10.0.1.1:1000"), "10.0.1.1"), 1);
    EXPECT_EQ(l.lookup("newcomer"), "10.0.1.1:1000");
    EXPECT_EQ(l.lookup("l5"), "<none:>") << "the oldest gave way";
    for (int id = 0; id < 32; ++id) {
        if (id == 5) continue;
        EXPECT_EQ(l.lookup(("l" + std::to_string(id)).c_str()), "10.0.0." + std::to_string(id + 1) + ":1000");
    }
}

TEST(QNetLanBeacon, PublisherRulesOnAScriptedClock) {
    ScriptedClock clock;
    s_clock = 4000000;
    QNetLanBeacon* listener = nullptr;
    QNetLanBeacon* publisher = nullptr;
    const int port = free_loopback_udp_port();
    ASSERT_EQ(qnet_lan_beacon_listen_open(&listener, uint16_t(port)), 0);
    ASSERT_EQ(qnet_lan_beacon_publish_open(&publisher, uint16_t(port)), 0);
    EXPECT_EQ(qnet_lan_beacon_publish_set(listener, "x", "10.0.0.1:1", "y"), -1) << "a listener does not publish";
    EXPECT_EQ(qnet_lan_beacon_publish_tick(listener), -1);
    EXPECT_EQ(qnet_lan_beacon_listen_pump(publisher), 0);
    EXPECT_EQ(qnet_lan_beacon_publish_tick(publisher), 0) << "nothing set: nothing sent";
    EXPECT_EQ(qnet_lan_beacon_publish_set(publisher, "room", "203.0.113.5:7777", "Game"), -1);
    EXPECT_EQ(qnet_lan_beacon_publish_set(publisher, "", "192.168.1.2:7777", "Game"), -1);
    EXPECT_EQ(qnet_lan_beacon_publish_set(publisher, "room", "192.168.1.2:7777", nullptr), 0);
    EXPECT_EQ(qnet_lan_beacon_publish_set(publisher, "room", "8.8.8.8:53", "Game"), -1) << "a public endpoint stops it";
    EXPECT_EQ(qnet_lan_beacon_publish_tick(publisher), 0);
    EXPECT_NE(qnet_lan_beacon_local_port(publisher), 0);
    qnet_lan_beacon_close(&publisher);
    qnet_lan_beacon_close(&listener);
    EXPECT_EQ(publisher, nullptr);
    qnet_lan_beacon_close(&publisher);  // a null handle is ignored
    qnet_lan_beacon_close(nullptr);
}

// Publisher in one namespace, listener in the other: the broadcast crosses the veth, the listener
// takes the endpoint from the datagram, and the publisher sends once per second of its clock.
TEST(QNetLanBeacon, ListenerHearsThePublisherAcrossAVethPair) {
    NetNamespacePair lan;
    if (!lan.ok()) GTEST_SKIP() << "no network namespaces here: " << lan.error();
    QNetLanBeacon* publisher = nullptr;
    QNetLanBeacon* listener = nullptr;
    ASSERT_TRUE(lan.run_in(0, [&] { ASSERT_EQ(qnet_lan_beacon_publish_open(&publisher, 0), 0); }));
    ASSERT_TRUE(lan.run_in(1, [&] { ASSERT_EQ(qnet_lan_beacon_listen_open(&listener, 0), 0); }));
    ASSERT_NE(publisher, nullptr);
    ASSERT_NE(listener, nullptr);
    ScriptedClock clock;
    s_clock = 5000000;
    const std::string endpoint = std::string(NetNamespacePair::address(0)) + ":7777";
    ASSERT_EQ(qnet_lan_beacon_publish_set(publisher, "lan-room", endpoint.c_str(), "Game"), 0);
    // Waits (bounded) for the listener to accept n announcements in all.
    int heard = 0;
    auto hear = [&](int n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (heard < n && std::chrono::steady_clock::now() < deadline) {
            heard += qnet_lan_beacon_listen_pump(listener);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return heard;
    };
    ASSERT_EQ(qnet_lan_beacon_publish_tick(publisher), 0);
    ASSERT_EQ(hear(1), 1);
    char out[64];
    ASSERT_TRUE(qnet_lan_beacon_lookup(listener, "lan-room", out, sizeof out));
    EXPECT_EQ(std::string(out), endpoint);
    // Not due again before 1,000 ms of the publisher's clock.
    s_clock += 999;
    ASSERT_EQ(qnet_lan_beacon_publish_tick(publisher), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(hear(1) + qnet_lan_beacon_listen_pump(listener), 1) << "a second beacon before its time";
    s_clock += 1;
    ASSERT_EQ(qnet_lan_beacon_publish_tick(publisher), 0);
    EXPECT_EQ(hear(2), 2);
    // A public endpoint stops the beacon until a valid one is set again.
    EXPECT_EQ(qnet_lan_beacon_publish_set(publisher, "lan-room", "203.0.113.5:7777", "Game"), -1);
    s_clock += 5001;
    ASSERT_EQ(qnet_lan_beacon_publish_tick(publisher), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(qnet_lan_beacon_listen_pump(listener), 0);
    EXPECT_FALSE(qnet_lan_beacon_lookup(listener, "lan-room", out, sizeof out)) << "last heard 5,001 ms ago";
    ASSERT_EQ(qnet_lan_beacon_publish_set(publisher, "lan-room", endpoint.c_str(), "Game"), 0);
    ASSERT_EQ(qnet_lan_beacon_publish_tick(publisher), 0);
    EXPECT_EQ(hear(3), 3);
    EXPECT_TRUE(qnet_lan_beacon_lookup(listener, "lan-room", out, sizeof out));
    // Announcements of a public or a port-0 endpoint broadcast by another program on side 0 are
    // dropped; a good one sent after them arrives, so the bad ones were read and refused.
    int raw = -1;
    ASSERT_TRUE(lan.run_in(0, [&] { raw = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }));
    ASSERT_GE(raw, 0);
    const int on = 1;
    setsockopt(raw, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(QNET_LAN_BEACON_PORT);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    for (const std::string& text : {std::string("QNETBC1\nANNOUNCE\npublic\n203.0.113.5:7777\nGame\n"),
                                    std::string("QNETBC1\nANNOUNCE\nportless\n192.168.77.1:0\nGame\n"),
                                    std::string("QNETBC1\nANNOUNCE\ngood\n192.168.77.1:7000\nGame\n")})
        ASSERT_EQ(sendto(raw, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), ssize_t(text.size()));
    close(raw);
    EXPECT_EQ(hear(4), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(qnet_lan_beacon_listen_pump(listener), 0);
    EXPECT_TRUE(qnet_lan_beacon_lookup(listener, "good", out, sizeof out));
    EXPECT_FALSE(qnet_lan_beacon_lookup(listener, "public", out, sizeof out));
    EXPECT_FALSE(qnet_lan_beacon_lookup(listener, "portless", out, sizeof out));
    qnet_lan_beacon_close(&publisher);
    qnet_lan_beacon_close(&listener);
}

}  // namespace
