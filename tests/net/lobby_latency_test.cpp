// The lobby client's latency work against the stand-in lobby server, on a scripted clock: the
// lobby-list measurement (its ping budget inside a test-made network namespace, and two loopback
// responders that must not get each other's RTTs), the guest's waiting-room probe and its latency
// reports, the host-endpoint advertisement with a loopback STUN stand-in, and the ICE path report.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/psx_lobby_client.h"
#include "net/psx_lobby_internal.h"
#include "net/qnet_platform.h"
#include "net/qnet_stun.h"
#include "tests/support/lobby_standin.h"
#include "net/qnet_ice_rtt.h"
#include "net/qnet_lan_beacon.h"
#include "tests/net/ice_link.h"
#include "tests/support/free_port.h"
#include "tests/support/json_value.h"
#include "tests/support/loopback_udp.h"
#include "tests/support/lobby_socket_pair.h"
#include "tests/support/net_namespace.h"
#include "tests/support/stun_responder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWaitMs = 10000;

std::atomic<uint64_t> s_clock{1000000};
uint64_t scripted_clock() { return s_clock.load(); }

template <typename Cond>
bool pump_until(Cond cond, int timeout_ms = kWaitMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
        psx_lobby_pump();
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// A UDP socket on 127.0.0.1 (or another local address) standing in for a remote probe the test
// answers by hand.
struct UdpPeer : LoopbackUdpSocket {
    explicit UdpPeer(const char* address = "127.0.0.1") : LoopbackUdpSocket(address) {}
    sockaddr_in last_from{};
    // The next datagram within a bounded wait (the client is pumped meanwhile), "" when none.
    std::string receive() {
        const auto end = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (Clock::now() < end) {
            char buf[512];
            socklen_t len = sizeof last_from;
            const ssize_t n =
                recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&last_from), &len);
            if (n > 0) return std::string(buf, size_t(n));
            psx_lobby_pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return "";
    }
    // The stamp of a "QNETDJ1\nPING\n<stamp>\n" datagram, or 0.
    static uint64_t stamp_of(const std::string& ping) {
        if (ping.rfind("QNETDJ1\nPING\n", 0) != 0) return 0;
        return std::stoull(ping.substr(13));
    }
    void pong(uint64_t stamp) const {
        const std::string text = "QNETDJ1\nPONG\n" + std::to_string(stamp) + "\n";
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&last_from), sizeof last_from);
    }
};

// Each test: a scripted clock, the default STUN server on a closed loopback port (nothing leaves
// the machine), and a client connected to a stand-in server that has welcomed it as "p-42".
class LobbyLatency : public ::testing::Test {
protected:
    void SetUp() override {
        s_clock = 1000000;
        qnet_os_set_monotonic_clock_for_test(scripted_clock);
        qnet_stun_set_default_server(("127.0.0.1:" + std::to_string(free_loopback_udp_port())).c_str());
        psx_lobby_disconnect();
        psx_lobby_set_display_name("");
        psx_lobby_set_game_identity("", "");
    }
    void TearDown() override {
        psx_lobby_disconnect();
        pump_until([] { return !psx_lobby_connecting(); }, 8000);
        server_.reset();
        qnet_stun_set_default_server(nullptr);
        qnet_os_set_monotonic_clock_for_test(nullptr);
    }
    void connect(LobbyStandinOptions options = {}) {
        server_ = std::make_unique<LobbyStandin>(std::move(options));
        ASSERT_EQ(psx_lobby_connect(server_->url().c_str()), 0);
        ASSERT_TRUE(pump_until([] { return std::strcmp(psx_lobby_player_id(), "p-42") == 0; }));
        psx_lobby_pump();  // writes out what the welcome queued
        ASSERT_TRUE(server_->wait_for_texts(2, kWaitMs));
    }
    LobbyStandin& server() { return *server_; }
    std::unique_ptr<LobbyStandin> server_;
};

std::string row(const std::string& id, const std::string& host, const std::vector<std::string>& lan = {}) {
    std::string lans;
    for (const std::string& l : lan) lans += (lans.empty() ? "\"" : ",\"") + l + "\"";
    return "{\"lobby_id\":\"" + id + "\",\"host_endpoint\":\"" + host + "\",\"lan_endpoints\":[" + lans + "]}";
}

std::string list_of(const std::vector<std::string>& rows) {
    std::string joined;
    for (const std::string& r : rows) joined += (joined.empty() ? "" : ",") + r;
    return "{\"op\":\"lobby_list\",\"lobbies\":[" + joined + "]}";
}

// 32 rows (the list's limit) of four private LAN endpoints and a public host endpoint each give
// 160 pings, the measurement's budget. The pings leave for addresses that exist nowhere, so the
// test runs inside a network namespace of its own; unanswered rows end at 1.5 s.
TEST_F(LobbyLatency, ListMeasurementStopsAtItsPingBudgetAndEndsAfterItsWindow) {
    NetNamespacePair lan;
    if (!lan.ok()) GTEST_SKIP() << "no network namespaces here: " << lan.error();
    NetNamespacePair::Inside inside(lan, 0);
    ASSERT_TRUE(inside.ok());
    connect();
    std::vector<std::string> rows;
    for (int r = 0; r < 32; ++r) {
        const std::string net = "10." + std::to_string(r + 1) + ".";
        rows.push_back(row("L" + std::to_string(r), "198.51.100." + std::to_string(r + 1) + ":7",
                           {net + "0.1:7", net + "0.2:7", net + "0.3:7", net + "0.4:7"}));
    }
    ASSERT_LT(list_of(rows).size(), size_t(PSX_LOBBY_BUFFER_BYTES - 4)) << "one frame the client can hold";
    server().say(list_of(rows));
    ASSERT_TRUE(pump_until([] { return psx_lobby_list_count() == 32 && g_list_rtt_active; }));
    EXPECT_EQ(g_list_rtt_pend_count, 160);
    int per_row[32] = {};
    for (int k = 0; k < g_list_rtt_pend_count; ++k) ++per_row[g_list_rtt_lobby_idx[k]];
    for (int r = 0; r < 32; ++r) EXPECT_EQ(per_row[r], 5) << "row " << r << ": 4 LAN endpoints and the host";
    s_clock += 1499;
    psx_lobby_pump();
    EXPECT_EQ(g_list_rtt_active, 1);
    s_clock += 1;
    psx_lobby_pump();
    EXPECT_EQ(g_list_rtt_active, 0) << "the window closed";
    PsxLobbyListEntry e{};
    for (int r = 0; r < 32; ++r) {
        ASSERT_EQ(psx_lobby_list_get(r, &e), 1);
        EXPECT_EQ(e.rtt_ms, -1);
    }
}

// Both pings go out in the same millisecond, so they carry the same stamp; the second row's
// responder answers first. Each row gets the RTT of its own responder.
TEST_F(LobbyLatency, TwoRespondersWithDifferentDelaysGetTheirOwnRtts) {
    connect();
    UdpPeer slow, fast;
    server().say(list_of({row("SLOW", slow.endpoint()), row("FAST", fast.endpoint())}));
    const uint64_t sent = s_clock;
    const std::string ping_fast = fast.receive();
    const std::string ping_slow = slow.receive();
    ASSERT_EQ(UdpPeer::stamp_of(ping_fast), sent) << ping_fast;
    ASSERT_EQ(UdpPeer::stamp_of(ping_slow), sent) << ping_slow;
    PsxLobbyListEntry e{};
    s_clock = sent + 20;
    fast.pong(sent);
    ASSERT_TRUE(pump_until([&] { return psx_lobby_list_get(1, &e) && e.rtt_ms >= 0; }));
    EXPECT_EQ(e.rtt_ms, 20);
    ASSERT_EQ(psx_lobby_list_get(0, &e), 1);
    EXPECT_EQ(e.rtt_ms, -1) << "the fast answer was not the slow row's";
    s_clock = sent + 70;
    slow.pong(sent);
    ASSERT_TRUE(pump_until([&] { return psx_lobby_list_get(0, &e) && e.rtt_ms >= 0; }));
    EXPECT_EQ(e.rtt_ms, 70);
    ASSERT_EQ(psx_lobby_list_get(1, &e), 1);
    EXPECT_EQ(e.rtt_ms, 20);
    EXPECT_EQ(g_list_rtt_active, 0) << "every row answered";
}

// A LAN beacon counts only from the host it announces. Inside a namespace of the test's own whose
// private addresses are all local: a stranger at 10.5.0.2 announces lobby L1 at 10.5.0.1 (where
// something would answer pings, to make L1 look near), and the host of L2 at 10.5.0.3 announces
// itself. Only L2 is measured through its beacon; nothing is sent to 10.5.0.1 and L1 keeps no
// latency.
TEST_F(LobbyLatency, AStrangersBeaconChangesNoLatency) {
    NetNamespacePair lan;
    if (!lan.ok()) GTEST_SKIP() << "no network namespaces here: " << lan.error();
    ASSERT_TRUE(lan.make_private_ranges_local(0)) << lan.error();
    NetNamespacePair::Inside inside(lan, 0);
    ASSERT_TRUE(inside.ok());
    connect();
    UdpPeer victim("10.5.0.1"), host("10.5.0.3");
    LoopbackUdpSocket stranger("10.5.0.2");
    server().say(list_of({row("L1", "198.51.100.1:7"), row("L2", "198.51.100.2:7")}));
    ASSERT_TRUE(pump_until([] { return psx_lobby_list_count() == 2 && g_list_rtt_active; }));
    s_clock += 1500;  // the first measurement (the unreachable host endpoints) ends unanswered
    psx_lobby_pump();
    ASSERT_EQ(g_list_rtt_active, 0);
    const std::string forged = "QNETBC1\nANNOUNCE\nL1\n" + victim.endpoint() + "\nGame\n";
    const std::string honest = "QNETBC1\nANNOUNCE\nL2\n" + host.endpoint() + "\nGame\n";
    ASSERT_EQ(stranger.send_to(QNET_LAN_BEACON_PORT, forged), ssize_t(forged.size()));
    ASSERT_EQ(host.send_to(QNET_LAN_BEACON_PORT, honest), ssize_t(honest.size()));
    const std::string ping = host.receive();  // the honest beacon starts a new measurement
    const uint64_t stamp = UdpPeer::stamp_of(ping);
    ASSERT_NE(stamp, 0u) << ping;
    s_clock = stamp + 7;
    host.pong(stamp);
    PsxLobbyListEntry e{};
    ASSERT_TRUE(pump_until([&] { return psx_lobby_list_get(1, &e) && e.rtt_ms >= 0; }));
    EXPECT_EQ(e.rtt_ms, 7);
    char buf[256] = {};
    EXPECT_LT(recv(victim.fd, buf, sizeof buf - 1, MSG_DONTWAIT), 0) << "the forged beacon aimed a ping: " << buf;
    ASSERT_EQ(psx_lobby_list_get(0, &e), 1);
    EXPECT_EQ(e.rtt_ms, -1) << "the stranger's beacon gave L1 a latency";
}

// A guest's waiting-room probe pings the host every 2.5 s; replies of 40, 30 and 50 ms show as
// 40, 30, 50 for the host's seat, and each is reported to the host through the server.
TEST_F(LobbyLatency, GuestProbeShowsTheNewestRttAndReportsEveryReply) {
    connect();
    UdpPeer host;
    const std::string bind = "127.0.0.1:" + std::to_string(free_loopback_udp_port());
    ASSERT_EQ(psx_lobby_join("L1", "", bind.c_str()), 0);
    server().say("{\"op\":\"joined\",\"lobby_id\":\"L1\",\"local_slot\":1,\"host_endpoint\":\"" + host.endpoint() +
                 "\",\"guest_endpoint\":\"" + bind +
                 "\",\"player_count\":2,\"max_slots\":2,\"slots\":[{\"slot\":0,\"player_id\":\"p-host\"},"
                 "{\"slot\":1,\"player_id\":\"p-42\"}]}");
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() == 1; }));
    const int replies[] = {40, 30, 50};
    const int shown[] = {40, 30, 50};  // a path that got faster shows it
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string ping = host.receive();
        const uint64_t stamp = UdpPeer::stamp_of(ping);
        ASSERT_EQ(stamp, s_clock.load()) << ping;
        EXPECT_EQ(ntohs(host.last_from.sin_port), std::stoi(bind.substr(10))) << "the probe is bound to the guest's bind";
        s_clock = stamp + uint64_t(replies[i]);
        host.pong(stamp);
        const size_t reports = size_t(i) + 1;
        ASSERT_TRUE(pump_until([&] { return server().texts_with("\"type\":102").size() >= reports; }));
        EXPECT_EQ(psx_lobby_member_latency_ms(0), shown[i]);
        EXPECT_EQ(server().texts_with("\"type\":102").back(),
                  "{\"op\":\"signal\",\"lobby_id\":\"L1\",\"to_player_id\":\"\",\"type\":102,\"flag\":0,\"text\":\"" +
                      std::to_string(replies[i]) + "\"}");
        // The next ping is due 2.5 s after the last one.
        s_clock = stamp + 2499;
        for (int k = 0; k < 5; ++k) psx_lobby_pump();
        s_clock = stamp + 2500;
    }
    EXPECT_EQ(server().texts_with("\"type\":102").size(), 3u);
    EXPECT_EQ(psx_lobby_member_latency_ms(1), -1) << "the own seat";
}

// A host's waiting room does not know its guest's endpoint yet. A stranger's ping is answered,
// but the stranger does not become the one the host measures: no ping goes back to it, and no
// latency shows for the guest's seat.
TEST_F(LobbyLatency, HostProbeMeasuresOnlyAMembersEndpointNotAStrangerThatPings) {
    connect();
    const std::string bind = "127.0.0.1:" + std::to_string(free_loopback_udp_port());
    ASSERT_EQ(psx_lobby_create("Room", "", "", "", bind.c_str(), nullptr), 0);
    server().say("{\"op\":\"created\",\"lobby_id\":\"L5\",\"local_slot\":0,\"host_endpoint\":\"" + bind +
                 "\",\"player_count\":2,\"max_slots\":2,\"slots\":[{\"slot\":0,\"player_id\":\"p-42\"},"
                 "{\"slot\":1,\"player_id\":\"p-guest\"}]}");
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() == 1; }));
    for (int k = 0; k < 5; ++k) psx_lobby_pump();
    UdpPeer stranger;
    sockaddr_in host{};
    host.sin_family = AF_INET;
    host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    host.sin_port = htons(uint16_t(std::stoi(bind.substr(10))));
    const std::string ping = "QNETDJ1\nPING\n" + std::to_string(s_clock.load() - 3000) + "\n";
    ASSERT_EQ(sendto(stranger.fd, ping.data(), ping.size(), 0, reinterpret_cast<const sockaddr*>(&host), sizeof host),
              ssize_t(ping.size()));
    EXPECT_EQ(stranger.receive().rfind("QNETDJ1\nPONG\n", 0), 0u) << "a ping is still answered";
    for (int period = 0; period < 3; ++period) {
        s_clock += 2500;
        for (int k = 0; k < 5; ++k) psx_lobby_pump();
    }
    char buf[256] = {};
    EXPECT_LT(recv(stranger.fd, buf, sizeof buf - 1, MSG_DONTWAIT), 0) << "the stranger was pinged: " << buf;
    EXPECT_EQ(psx_lobby_member_latency_ms(1), -1);
}

// A host endpoint on loopback needs no STUN: the advertisement waits out its 500 ms (no TURN
// credentials) and sends the server's endpoint back as it is.
TEST_F(LobbyLatency, LoopbackHostEndpointSkipsStunAndAdvertises) {
    StunResponder stun;
    ASSERT_TRUE(stun.ok());
    qnet_stun_set_default_server(stun.endpoint().c_str());
    connect();
    const std::string bind = "127.0.0.1:" + std::to_string(free_loopback_udp_port());
    ASSERT_EQ(psx_lobby_create("Room", "", "", "", bind.c_str(), nullptr), 0);
    const uint64_t created = s_clock;
    server().say("{\"op\":\"created\",\"lobby_id\":\"L2\",\"host_endpoint\":\"127.0.0.1:7777\"}");
    ASSERT_TRUE(pump_until([] { return psx_lobby_is_host() == 1; }));
    EXPECT_EQ(g_host_adv_state, 1);
    s_clock = created + 499;
    for (int i = 0; i < 5; ++i) psx_lobby_pump();
    EXPECT_EQ(g_host_adv_state, 1) << "not before 500 ms without TURN credentials";
    testing::internal::CaptureStderr();
    s_clock = created + 500;
    psx_lobby_pump();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_host_adv_state, 2);
    EXPECT_NE(printed.find("psx_lobby: advertised host_endpoint=127.0.0.1:7777 (LAN via local beacon)"), std::string::npos)
        << printed;
    ASSERT_TRUE(pump_until([&] { return !server().texts_with("set_host_endpoint").empty(); }));
    EXPECT_EQ(server().texts_with("set_host_endpoint")[0], "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"127.0.0.1:7777\"}");
    EXPECT_EQ(stun.requests(), 0u);
    EXPECT_EQ(printed.find("LAN beacon publish"), std::string::npos) << "a loopback bind is not published";
}

// A STUN server that maps every request to a private address: four attempts (the lobby's STUN
// server twice, the default twice; the exact bind, then all interfaces on its port), the
// failure line, and the server's endpoint advertised all the same.
TEST_F(LobbyLatency, PrivateStunAnswersGiveFourAttemptsAndStillAdvertise) {
    StunResponder stun([](const StunRequest& r) {
        return std::vector<std::string>{
            stun_message(0x0101, r.transaction(), stun_address_attribute(true, stun_ipv4(192, 168, 1, 5), 7777))};
    });
    ASSERT_TRUE(stun.ok());
    qnet_stun_set_default_server(stun.endpoint().c_str());
    connect();
    const int port = free_loopback_udp_port();
    const std::string bind = "127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(psx_lobby_create("Room", "", "", "", bind.c_str(), nullptr), 0);
    server().say("{\"op\":\"turn_credentials\",\"ok\":true,\"stun_host\":\"127.0.0.1\",\"stun_port\":" +
                 std::to_string(stun.port()) +
                 ",\"turn_host\":\"127.0.0.1\",\"turn_port\":9,\"username\":\"u\",\"password\":\"p\",\"ttl_secs\":3600}");
    ASSERT_TRUE(pump_until([] { return psx_lobby_turn_credentials()->ok == 1; }));
    testing::internal::CaptureStderr();
    server().say("{\"op\":\"created\",\"lobby_id\":\"L3\",\"host_endpoint\":\"198.51.100.1:7777\"}");
    const bool done = pump_until([] { return g_host_adv_state == 2; });
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << printed;
    const std::string binds[] = {bind, "0.0.0.0:" + std::to_string(port), bind, "0.0.0.0:" + std::to_string(port)};
    size_t at = 0;
    for (const std::string& b : binds) {
        const std::string line = "psx_lobby: STUN mapped private 192.168.1.5:7777 (bind=" + b + " stun=127.0.0.1) — retrying";
        at = printed.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << printed;
        ++at;
    }
    EXPECT_NE(printed.find("psx_lobby: STUN advertise failed (-1) — keeping 198.51.100.1:7777\n"), std::string::npos)
        << printed;
    // Four attempts, each its own transaction; on a loaded machine an answer that comes late makes
    // an attempt send its request again, under the same transaction.
    std::set<std::string> attempts;
    for (const StunRequest& r : stun.received()) {
        attempts.insert(r.transaction());
        EXPECT_EQ(ntohs(r.from.sin_port), port) << "every attempt binds the bind port";
    }
    EXPECT_EQ(attempts.size(), 4u) << stun.requests() << " requests";
    EXPECT_STREQ(psx_lobby_join_info()->host_endpoint, "198.51.100.1:7777");
    ASSERT_TRUE(pump_until([&] { return !server().texts_with("set_host_endpoint").empty(); }));
    EXPECT_EQ(server().texts_with("set_host_endpoint")[0],
              "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"198.51.100.1:7777\"}");
}

std::string json_escaped(const std::string& text) {
    std::string out;
    for (char ch : text) {
        if (ch == '"' || ch == '\\') out += '\\', out += ch;
        else if (ch == '\n') out += "\\n";
        else if (ch == '\r') out += "\\r";
        else out += ch;
    }
    return out;
}

// A guest's waiting room end to end: once TURN credentials arrived the client opens its ICE
// probe, whose signals travel through the stand-in server to the host's probe (played by the test)
// and back; both measure, the guest reports its ICE round trip, and the path class goes to the
// server when first known and again 10 s later. Inside a network namespace, where this machine's
// first address is the veth's. Two rooms one after the other: the second measures the same round
// trip, and its host, who never heard it, is told all the same.
TEST_F(LobbyLatency, WaitingRoomIceProbeMeasuresThroughServerSignalsAndReportsItsPath) {
    NetNamespacePair lan;
    if (!lan.ok()) GTEST_SKIP() << "no network namespaces here: " << lan.error();
    NetNamespacePair::Inside inside(lan, 0);
    ASSERT_TRUE(inside.ok());
    const auto play_room = [&] {
        connect();
        ASSERT_EQ(psx_lobby_join("L5", "", "192.168.77.1:7778"), 0);
        server().say("{\"op\":\"turn_credentials\",\"ok\":true,\"turn_host\":\"127.0.0.1\",\"turn_port\":9,"
                     "\"username\":\"u\",\"password\":\"p\",\"ttl_secs\":3600}");
        server().say("{\"op\":\"joined\",\"lobby_id\":\"L5\",\"local_slot\":1,\"host_endpoint\":\"\","
                     "\"player_count\":2,\"slots\":[{\"slot\":0,\"player_id\":\"p-host\"},"
                     "{\"slot\":1,\"player_id\":\"p-42\"}]}");
        // The client takes ICE signals once its probe runs; the host's offer comes after that.
        testing::internal::CaptureStderr();
        const bool accepting = pump_until([] { return g_lc.ice_signal_accept == 1; });
        if (!accepting) std::fprintf(stderr, "%s", testing::internal::GetCapturedStderr().c_str());
        ASSERT_TRUE(accepting);
        QNetIceConfig host_config{};
        host_config.bind_address = NetNamespacePair::address(0);
        host_config.offerer = 1;
        IceSignalQueue host_out;
        QNetIceRtt* host = nullptr;
        ASSERT_EQ(qnet_ice_rtt_open(&host, &host_config, ice_queue_signal, &host_out), 0);
        size_t relayed = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(60000);
        while (Clock::now() < deadline &&
               (server().texts_with("path_report").empty() || psx_lobby_member_latency_ms(0) < 0 ||
                qnet_ice_rtt_ms(host) < 0)) {
            psx_lobby_pump();
            qnet_ice_rtt_pump(host);
            const std::vector<std::string> sent = server().texts_with("\"op\":\"signal\"");
            for (; relayed < sent.size(); ++relayed) {
                JsonValue v;
                std::string error;
                ASSERT_TRUE(json_parse(sent[relayed], &v, &error)) << error;
                const int type = std::stoi(v.get("type")->text);
                if (type == 102) continue;
                QNetIceSignal signal{};
                signal.kind = type == 1 ? 2 : type == 3 ? 4 : type;
                signal.flag = uint8_t(std::stoi(v.get("flag")->text));
                std::snprintf(signal.text, sizeof signal.text, "%s", v.get("text")->text.c_str());
                qnet_ice_rtt_push_signal(host, &signal);
            }
            ice_deliver(&host_out, [&](const QNetIceSignal* s) {
                const int type = s->kind == 2 ? 1 : s->kind == 4 ? 3 : s->kind;
                server().say("{\"op\":\"signal\",\"type\":" + std::to_string(type) + ",\"flag\":" +
                             std::to_string(s->flag) + ",\"from_player_id\":\"p-host\",\"text\":\"" +
                             json_escaped(s->text) + "\"}");
            });
            s_clock += 10;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::string printed = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(server().texts_with("path_report").empty()) << printed;
        EXPECT_GE(psx_lobby_member_latency_ms(0), 0);
        EXPECT_GE(qnet_ice_rtt_ms(host), 0);
        EXPECT_NE(printed.find("psx_lobby: ICE RTT probe start (controlling=0 force_relay=0)"), std::string::npos)
            << printed;
        EXPECT_NE(printed.find("psx_lobby: path_report direct (telemetry)"), std::string::npos) << printed;
        EXPECT_EQ(server().texts_with("path_report")[0], "{\"op\":\"path_report\",\"path\":\"direct\"}");
        // The report goes out on the pump that saw the round trip and may still be on its way.
        EXPECT_TRUE(pump_until([&] { return !server().texts_with("\"type\":102").empty(); }))
            << "the guest reports its ICE round trip";
        // The same class again only after 10 s.
        s_clock += 9000;
        for (int i = 0; i < 5; ++i) psx_lobby_pump();
        s_clock += 1000;
        ASSERT_TRUE(pump_until([&] { return server().texts_with("path_report").size() == 2; }));
        EXPECT_EQ(server().texts_with("path_report")[1], "{\"op\":\"path_report\",\"path\":\"direct\"}");
        qnet_ice_rtt_close(&host);
    };
    for (const char* room : {"first room", "second room"}) {
        SCOPED_TRACE(room);
        play_room();
        if (HasFatalFailure()) return;
        psx_lobby_disconnect();
    }
}

TEST(LobbyEndpoints, PublicIpv4Rule) {
    struct Case {
        const char* endpoint;
        bool is_public;
    } cases[] = {
        {"203.0.113.50:7777", true}, {"8.8.8.8:53", true},         {"172.32.0.1:1", true},
        {"10.0.0.1:7777", false},    {"127.0.0.1:7777", false},    {"0.1.2.3:7777", false},
        {"224.0.0.1:7777", false},   {"169.254.1.1:7777", false},  {"172.16.0.1:7777", false},
        {"172.31.255.255:1", false}, {"192.168.1.5:7777", false},  {"203.0.113.50:0", false},
        {"203.0.113.50", false},     {"host.example:7777", false}, {"203.0.113.50:65536", false},
    };
    for (const Case& c : cases) EXPECT_EQ(lobby_endpoint_is_public_ipv4(c.endpoint), c.is_public) << c.endpoint;
}

// The path report goes out on a class change, and again once the last report is more than
// 9,999 ms old; only in a lobby of exactly two.
TEST(LobbyPathReport, QueuedOnAClassChangeAndAgainAfterItsInterval) {
    psx_lobby_disconnect();
    LobbySocketPair pair;
    lobby_server_says("{\"op\":\"joined\",\"lobby_id\":\"L4\",\"host_endpoint\":\"198.51.100.1:7777\",\"slots\":["
                      "{\"slot\":0,\"player_id\":\"host\"},{\"slot\":1,\"player_id\":\"me\"}]}");
    ASSERT_EQ(psx_lobby_member_count(), 2);
    (void)pair.sent();
    struct Step {
        const char* path;
        uint64_t now;
        const char* report;  // "" when none is due
    } steps[] = {
        {"pending", 1000, ""},
        {"host", 1000, "direct"},
        {"srflx", 2000, ""},
        {"prflx", 1000 + 9999, ""},
        {"host", 1000 + 10000, "direct"},
        {"relay", 11001, "relay"},
        {"relay", 11002, ""},
        {"failed", 11003, "fail"},
        {"unknown", 40000, ""},
        {"failed", 40000, "fail"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.path) + " at " + std::to_string(s.now));
        testing::internal::CaptureStderr();
        lobby_ice_path_report(s.path, s.now);
        const std::string printed = testing::internal::GetCapturedStderr();
        lobby_flush_send_queue();
        const std::vector<std::string> sent = pair.sent();
        if (!*s.report) {
            EXPECT_TRUE(sent.empty()) << sent[0];
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], std::string("{\"op\":\"path_report\",\"path\":\"") + s.report + "\"}");
        EXPECT_EQ(printed, std::string("psx_lobby: path_report ") + s.report + " (telemetry)\n");
        EXPECT_STREQ(g_ice_path_reported, s.report);
    }
    // Three members: no report at all.
    lobby_server_says("{\"op\":\"lobby_update\",\"slots\":[{\"slot\":0,\"player_id\":\"host\"},"
                      "{\"slot\":1,\"player_id\":\"me\"},{\"slot\":2,\"player_id\":\"third\"}]}");
    lobby_ice_path_report("relay", 90000);
    lobby_flush_send_queue();
    EXPECT_TRUE(pair.sent().empty());
}

// A server without TURN refuses every request at once. The waiting room asks again only after a
// back-off on the scripted clock (1 s after the first refusal, then 2 s, 4 s ...), and the refusal
// is one line, not one per request.
TEST_F(LobbyLatency, RefusedTurnCredentialsAreAskedForAgainSpacedOutWithOneLine) {
    LobbyStandinOptions options;
    options.respond = [](const std::string& text) -> std::vector<std::string> {
        if (text.find("get_turn_credentials") == std::string::npos) return {};
        return {"{\"op\":\"turn_credentials\",\"ok\":false,\"error\":\"no_turn\"}"};
    };
    testing::internal::CaptureStderr();
    connect(std::move(options));
    server().say("{\"op\":\"joined\",\"lobby_id\":\"L6\",\"local_slot\":1,\"host_endpoint\":\"\",\"player_count\":2,"
                 "\"slots\":[{\"slot\":0,\"player_id\":\"p-host\"},{\"slot\":1,\"player_id\":\"p-42\"}]}");
    const bool first_refused =
        pump_until([] { return g_lc.in_lobby && g_lc.member_count == 2 && g_lc.turn_refusals == 1; });
    // Ten seconds in 20 ms steps; a request that went out is answered before the clock moves on.
    bool answered = true;
    for (int step = 0; step < 500 && answered && first_refused; ++step) {
        s_clock += 20;
        psx_lobby_pump();
        if (g_lc.turn_requested) answered = pump_until([] { return !g_lc.turn_requested; });
    }
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first_refused) << "the welcome's request was refused";
    ASSERT_TRUE(answered) << "every request was answered";
    EXPECT_EQ(server().texts_with("get_turn_credentials").size(), 4u) << "at the welcome, then 1, 3 and 7 s later";
    EXPECT_EQ(g_lc.turn_refusals, 4);
    size_t lines = 0;
    for (size_t at = err.find("turn_credentials failed"); at != std::string::npos;
         at = err.find("turn_credentials failed", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << err;
    EXPECT_NE(err.find("psx_lobby: turn_credentials failed (no_turn)"), std::string::npos) << err;
}

}  // namespace
