// Round-trip probes: the UDP probe on loopback (two probes, and raw datagrams the test sends to
// one), on a scripted clock, and the ICE probe: two probes connecting over loopback, the one
// relay-only restart on a scripted clock, and the restart through a TURN server of our own
// (coturn on 127.0.0.1, tests/support/turn_server.h) when direct paths are blocked.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "net/qnet_ice_rtt.h"
#include "net/qnet_platform.h"
#include "net/qnet_rtt_probe.h"
#include "tests/net/ice_link.h"
#include "tests/support/free_port.h"
#include "tests/support/loopback_udp.h"
#include "tests/support/turn_server.h"

namespace {

std::atomic<uint64_t> s_clock{1000};
uint64_t scripted_clock() { return s_clock.load(); }

struct ScriptedClock {
    explicit ScriptedClock(uint64_t start) {
        s_clock = start;
        qnet_os_set_monotonic_clock_for_test(scripted_clock);
    }
    ~ScriptedClock() { qnet_os_set_monotonic_clock_for_test(nullptr); }
};

std::string endpoint_of(const QNetRttProbe* probe) { return "127.0.0.1:" + std::to_string(qnet_rtt_probe_local_port(probe)); }

// Pumps until a round trip is measured, for up to tries ms. Loopback delivers at once, so a
// pump that only answers needs few tries.
int pump_for_rtt(QNetRttProbe* probe, int* rtt, uint64_t* echo = nullptr, int tries = 2000) {
    for (int i = 0; i < tries; ++i) {
        const int got = qnet_rtt_probe_pump_ex(probe, rtt, echo);
        if (got != 0) return got;
        usleep(1000);
    }
    return 0;
}

int pump_quietly(QNetRttProbe* probe, int* rtt) { return pump_for_rtt(probe, rtt, nullptr, 20); }

// A plain socket standing in for a foreign peer.
struct RawPeer : LoopbackUdpSocket {
    void send_to(const QNetRttProbe* probe, const std::string& text) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(qnet_rtt_probe_local_port(probe));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next datagram within a bounded wait, "" when none came.
    std::string receive(int wait_ms = 2000) const {
        timeval tv{wait_ms / 1000, (wait_ms % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[512];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    }
};

TEST(QNetRttProbe, RoundTripArithmetic) {
    EXPECT_EQ(qnet_rtt_from_echo(1000, 1045), 45);
    EXPECT_EQ(qnet_rtt_from_echo(1000, 990), -1) << "the clock is behind the echo";
    EXPECT_EQ(qnet_rtt_from_echo(1000, 1000 + 70000), 60000);
    EXPECT_EQ(qnet_rtt_from_echo(1000, 1000), 0);
    EXPECT_EQ(qnet_rtt_from_echo(0, 0x80000000ull), 0) << "negative as a 32-bit number";
    uint64_t v = 0;
    EXPECT_TRUE(qnet_rtt_parse_stamp("18446744073709551615", &v));
    EXPECT_EQ(v, UINT64_MAX);
    for (const char* bad : {"", "18446744073709551616", "12a", "-1", " 1"}) EXPECT_FALSE(qnet_rtt_parse_stamp(bad, &v)) << bad;
}

TEST(QNetRttProbe, OpenAndPeerRules) {
    QNetRttProbe* p = nullptr;
    EXPECT_EQ(qnet_rtt_probe_open(&p, "127.0.0.1:0"), -1) << "port 0 is refused";
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(qnet_rtt_probe_open(&p, "name.invalid:7000"), -1);
    EXPECT_EQ(qnet_rtt_probe_open(&p, "127.0.0.1"), -1);
    ASSERT_EQ(qnet_rtt_probe_open(&p, nullptr), 0);
    EXPECT_FALSE(qnet_rtt_probe_peer_known(p));
    EXPECT_EQ(qnet_rtt_probe_ping(p), -1) << "no peer to ping";
    EXPECT_EQ(qnet_rtt_probe_set_peer(p, "127.0.0.1:9"), 0);
    EXPECT_TRUE(qnet_rtt_probe_peer_known(p));
    EXPECT_EQ(qnet_rtt_probe_set_peer(p, "10.0.0.5:0"), -1);
    EXPECT_FALSE(qnet_rtt_probe_peer_known(p)) << "a failed aim leaves no peer";
    EXPECT_EQ(qnet_rtt_probe_set_peer(p, "127.0.0.1:9"), 0);
    EXPECT_EQ(qnet_rtt_probe_set_peer(p, ""), 0);
    EXPECT_FALSE(qnet_rtt_probe_peer_known(p));
    EXPECT_EQ(qnet_rtt_probe_set_peer(p, ":7000"), -1);
    EXPECT_EQ(qnet_rtt_probe_set_peer(p, "name.invalid:7000"), -1);
    qnet_rtt_probe_close(&p);
    EXPECT_EQ(p, nullptr);
    qnet_rtt_probe_close(&p);
    // A bound endpoint is used as given.
    const int port = free_loopback_udp_port();
    const std::string bind = "127.0.0.1:" + std::to_string(port);
    if (qnet_rtt_probe_open(&p, bind.c_str()) == 0) {
        EXPECT_EQ(qnet_rtt_probe_local_port(p), port);
        qnet_rtt_probe_close(&p);
    }
}

// Two probes on loopback with a scripted clock: the pinger measures exactly the time the test
// let pass, and the answering side, which had no peer, adopts the pinger.
TEST(QNetRttProbe, LoopbackProbesMeasureAndAdoptTheFirstPinger) {
    ScriptedClock clock(100000);
    QNetRttProbe* host = nullptr;
    QNetRttProbe* guest = nullptr;
    ASSERT_EQ(qnet_rtt_probe_open(&host, nullptr), 0);
    ASSERT_EQ(qnet_rtt_probe_open(&guest, nullptr), 0);
    ASSERT_EQ(qnet_rtt_probe_set_peer(guest, endpoint_of(host).c_str()), 0);
    uint64_t sent = 0;
    ASSERT_EQ(qnet_rtt_probe_ping_ts(guest, &sent), 0);
    EXPECT_EQ(sent, 100000u);
    int rtt = -1;
    ASSERT_EQ(pump_quietly(host, &rtt), 0) << "the host only answers";
    EXPECT_TRUE(qnet_rtt_probe_peer_known(host)) << "the first pinger became the host's peer";
    s_clock = 100045;
    uint64_t echo = 0;
    ASSERT_EQ(pump_for_rtt(guest, &rtt, &echo), 1);
    EXPECT_EQ(rtt, 45);
    EXPECT_EQ(echo, 100000u);
    // The host pings back its adopted peer.
    ASSERT_EQ(qnet_rtt_probe_ping(host), 0);
    ASSERT_EQ(pump_quietly(guest, &rtt), 0);
    s_clock = 100075;
    ASSERT_EQ(pump_for_rtt(host, &rtt), 1);
    EXPECT_EQ(rtt, 30);
    // A late pong: the clock behind its echo is ignored; far later it is limited to 60 s.
    ASSERT_EQ(qnet_rtt_probe_ping(guest), 0);  // stamped 100075
    ASSERT_EQ(pump_quietly(host, &rtt), 0);
    s_clock = 100074;
    rtt = -7;
    EXPECT_EQ(pump_quietly(guest, &rtt), 0);
    EXPECT_EQ(rtt, -7);
    ASSERT_EQ(qnet_rtt_probe_ping(guest), 0);  // stamped 100074
    ASSERT_EQ(pump_quietly(host, &rtt), 0);
    s_clock = 100074 + 70000;
    ASSERT_EQ(pump_for_rtt(guest, &rtt), 1);
    EXPECT_EQ(rtt, 60000);
    qnet_rtt_probe_close(&host);
    qnet_rtt_probe_close(&guest);
}

TEST(QNetRttProbe, AnswersForeignPingsAndKeepsItsFirstPeer) {
    QNetRttProbe* probe = nullptr;
    ASSERT_EQ(qnet_rtt_probe_open(&probe, nullptr), 0);
    RawPeer first, second;
    struct Case {
        const RawPeer* from;
        std::string ping;
        std::string pong;  // "" when none is due
    } cases[] = {
        {&first, "QNETDJ1\nPING\n", "QNETDJ1\nPONG\n0\n"},  // no third line
        {&second, "QNETDJ1\nPING\n1234\n", "QNETDJ1\nPONG\n1234\n"},
        {&second, "QNETDJ1\r\nPING\r\nabc\r\n", "QNETDJ1\nPONG\nabc\n"},
        {&second, "QNETDJ1\nPING\n" + std::string(240, '7') + "\n", "QNETDJ1\nPONG\n" + std::string(240, '7') + "\n"},
        {&second, "QNETDJ1\nPING\n" + std::string(241, '7') + "\n", ""},  // the pong would pass 254 bytes
        {&second, "QNETDJ2\nPING\n1\n", ""},
        {&second, "QNETDJ1\n", ""},
        {&second, "QNETDJ1\nPINGX\n1\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ping.substr(0, 24));
        c.from->send_to(probe, c.ping);
        int rtt = -1;
        ASSERT_EQ(pump_quietly(probe, &rtt), 0);
        EXPECT_EQ(c.from->receive(c.pong.empty() ? 50 : 2000), c.pong);
    }
    // The peer is the first pinger: its own pings go there.
    ASSERT_EQ(qnet_rtt_probe_ping(probe), 0);
    EXPECT_EQ(first.receive().rfind("QNETDJ1\nPING\n", 0), 0u);
    EXPECT_EQ(second.receive(50), "");
    qnet_rtt_probe_close(&probe);
}

// A pong counts only when it answers a ping of ours, from the address that ping went to, and only
// once: a stranger's pong (with a made-up stamp of 0 it would read as 60 s) or a replay changes
// nothing.
TEST(QNetRttProbe, PongsCountOnlyFromThePingedPeerForAStampItWasSent) {
    ScriptedClock clock(500000);
    QNetRttProbe* probe = nullptr;
    ASSERT_EQ(qnet_rtt_probe_open(&probe, nullptr), 0);
    RawPeer peer, stranger;
    ASSERT_EQ(qnet_rtt_probe_set_peer(probe, peer.endpoint().c_str()), 0);
    uint64_t sent = 0;
    ASSERT_EQ(qnet_rtt_probe_ping_ts(probe, &sent), 0);
    ASSERT_EQ(peer.receive().rfind("QNETDJ1\nPING\n", 0), 0u);
    s_clock = sent + 25;
    const std::string pong = "QNETDJ1\nPONG\n" + std::to_string(sent) + "\n";
    struct Case {
        const char* what;
        const RawPeer* from;
        std::string text;
        int rtt;  // -1: ignored
    } cases[] = {
        {"a stranger's pong with stamp 0", &stranger, "QNETDJ1\nPONG\n0\n", -1},
        {"a stranger's pong with our stamp", &stranger, pong, -1},
        {"the peer's pong of a stamp never sent", &peer, "QNETDJ1\nPONG\n" + std::to_string(sent - 1) + "\n", -1},
        {"the peer's pong of our ping", &peer, pong, 25},
        {"the same pong again", &peer, pong, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.from->send_to(probe, c.text);
        int rtt = -1;
        EXPECT_EQ(pump_for_rtt(probe, &rtt, nullptr, c.rtt < 0 ? 50 : 2000), c.rtt < 0 ? 0 : 1);
        EXPECT_EQ(rtt, c.rtt);
    }
    // A ping to 0.0.0.0 reaches this machine; the answer from the port it went to counts, one
    // from another port does not.
    ASSERT_EQ(qnet_rtt_probe_set_peer(probe, ("0.0.0.0:" + std::to_string(peer.port)).c_str()), 0);
    ASSERT_EQ(qnet_rtt_probe_ping_ts(probe, &sent), 0);
    ASSERT_EQ(peer.receive().rfind("QNETDJ1\nPING\n", 0), 0u);
    s_clock = sent + 7;
    const std::string local_pong = "QNETDJ1\nPONG\n" + std::to_string(sent) + "\n";
    int rtt = -1;
    stranger.send_to(probe, local_pong);
    EXPECT_EQ(pump_for_rtt(probe, &rtt, nullptr, 50), 0);
    peer.send_to(probe, local_pong);
    EXPECT_EQ(pump_for_rtt(probe, &rtt), 1);
    EXPECT_EQ(rtt, 7);
    qnet_rtt_probe_close(&probe);
}

TEST(QNetRttProbe, OnceMeasuresAgainstAProbeThatAnswersOnAnotherThread) {
    QNetRttProbe* answerer = nullptr;
    ASSERT_EQ(qnet_rtt_probe_open(&answerer, nullptr), 0);
    std::atomic<bool> stop{false};
    std::thread serve([&] {
        int rtt = 0;
        while (!stop) {
            (void)qnet_rtt_probe_pump(answerer, &rtt);
            usleep(500);
        }
    });
    int rtt = -1;
    EXPECT_TRUE(qnet_rtt_probe_once(endpoint_of(answerer).c_str(), 5000, &rtt));
    EXPECT_GE(rtt, 0);
    EXPECT_FALSE(qnet_rtt_probe_once("", 10, &rtt));
    stop = true;
    serve.join();
    qnet_rtt_probe_close(&answerer);
}

/* ---------------------------------------------------------------------------------------------
 * ICE probe
 * ------------------------------------------------------------------------------------------- */

constexpr int kConnectCeilingMs = 60000;

QNetIceConfig loopback_ice(uint8_t offerer) {
    QNetIceConfig c{};
    c.bind_address = "127.0.0.1";
    c.offerer = offerer;
    return c;
}

std::string path_of(const QNetIceRtt* p) {
    char path[16];
    qnet_ice_rtt_selected_path(p, path, sizeof path);
    return path;
}

size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

struct IceProbePair {
    IceSignalQueue a_out, b_out;
    QNetIceRtt* a = nullptr;
    QNetIceRtt* b = nullptr;
    ~IceProbePair() {
        qnet_ice_rtt_close(&a);
        qnet_ice_rtt_close(&b);
    }
    void step() {
        qnet_ice_rtt_pump(a);
        qnet_ice_rtt_pump(b);
        ice_deliver(&a_out, [&](const QNetIceSignal* s) { qnet_ice_rtt_push_signal(b, s); });
        ice_deliver(&b_out, [&](const QNetIceSignal* s) { qnet_ice_rtt_push_signal(a, s); });
    }
    // Steps (the scripted clock advancing tick_ms per step) until both measured a round trip.
    bool run_until_measured(uint64_t tick_ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectCeilingMs);
        while (std::chrono::steady_clock::now() < deadline) {
            step();
            if (qnet_ice_rtt_ms(a) >= 0 && qnet_ice_rtt_ms(b) >= 0) return true;
            s_clock += tick_ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

TEST(QNetIceRtt, NullProbeAnswers) {
    EXPECT_EQ(qnet_ice_rtt_ms(nullptr), -1);
    EXPECT_EQ(qnet_ice_rtt_state(nullptr), 0);
    EXPECT_EQ(path_of(nullptr), "none");
    qnet_ice_rtt_pump(nullptr);
    qnet_ice_rtt_push_signal(nullptr, nullptr);
    QNetIceRtt* p = nullptr;
    EXPECT_EQ(qnet_ice_rtt_open(&p, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(p, nullptr);
    qnet_ice_rtt_close(&p);
}

TEST(QNetIceRtt, TwoProbesConnectOverLoopbackAndMeasure) {
    ScriptedClock clock(500000);
    IceProbePair pair;
    const QNetIceConfig ca = loopback_ice(1), cb = loopback_ice(0);
    ASSERT_EQ(qnet_ice_rtt_open(&pair.a, &ca, ice_queue_signal, &pair.a_out), 0);
    ASSERT_EQ(qnet_ice_rtt_open(&pair.b, &cb, ice_queue_signal, &pair.b_out), 0);
    EXPECT_EQ(qnet_ice_rtt_ms(pair.a), -1);
    EXPECT_EQ(path_of(pair.a), "pending");
    testing::internal::CaptureStdout();
    const bool measured = pair.run_until_measured(10);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(measured) << printed;
    for (QNetIceRtt* p : {pair.a, pair.b}) {
        EXPECT_GE(qnet_ice_rtt_ms(p), 0);
        EXPECT_LE(qnet_ice_rtt_ms(p), 60000);
        EXPECT_EQ(path_of(p), "host");
        const int state = qnet_ice_rtt_state(p);
        EXPECT_TRUE(state == QNET_ICE_CONNECTED || state == QNET_ICE_COMPLETED) << state;
    }
    EXPECT_EQ(count_of(printed, "auto TURN fallback"), 0u) << "no TURN: never a relay restart";
}

// The restart decision alone, on the scripted clock: a non-offerer without a peer never gathers,
// so nothing connects and the TURN server named here (a closed port) is never reached.
TEST(QNetIceRtt, RelayOnlyRestartComesOnceAfterThreeAndAHalfSecondsAndOnlyWithTurn) {
    for (const bool with_turn : {true, false}) {
        SCOPED_TRACE(with_turn ? "with TURN" : "without TURN");
        ScriptedClock clock(800000);
        QNetIceConfig c = loopback_ice(0);
        if (with_turn) {
            c.turn_host = "127.0.0.1";
            c.turn_port = 9;
            c.turn_user = "u";
            c.turn_password = "p";
        }
        IceSignalQueue out;
        QNetIceRtt* probe = nullptr;
        ASSERT_EQ(qnet_ice_rtt_open(&probe, &c, ice_queue_signal, &out), 0);
        testing::internal::CaptureStdout();
        for (s_clock = 800000; s_clock < 800000 + 3500; s_clock += 100) qnet_ice_rtt_pump(probe);
        const std::string before = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count_of(before, "auto TURN fallback"), 0u) << before;
        testing::internal::CaptureStdout();
        for (s_clock = 800000 + 3500; s_clock <= 800000 + 70000; s_clock += 100) qnet_ice_rtt_pump(probe);
        const std::string after = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count_of(after, "qnet_ice: auto TURN fallback — restarting ICE with force_relay"), with_turn ? 1u : 0u)
            << after;
        EXPECT_EQ(path_of(probe), "pending");
        EXPECT_EQ(qnet_ice_rtt_ms(probe), -1);
        qnet_ice_rtt_close(&probe);
    }
}

struct BlockDirectPaths {
    BlockDirectPaths() { qnet_ice_fault_block_direct(1); }
    ~BlockDirectPaths() { qnet_ice_fault_block_direct(0); }
};

// With host paths blocked, nothing connects until the offerer's one relay-only restart at 3.5 s;
// the peer adopts relay-only from the new description (no restart of its own), and both measure
// over the relay.
TEST(QNetIceRtt, BlockedHostPathsConnectThroughTheRelayAfterOneRestart) {
    if (!TurnServer::installed()) GTEST_SKIP() << "coturn's turnserver is not installed (scripts/install-deps)";
    TurnServer turn;
    ASSERT_TRUE(turn.ok()) << turn.error();
    BlockDirectPaths blocked;
    ScriptedClock clock(900000);
    QNetIceConfig ca = loopback_ice(1), cb = loopback_ice(0);
    for (QNetIceConfig* c : {&ca, &cb}) {
        c->turn_host = "127.0.0.1";
        c->turn_port = uint16_t(turn.port());
        c->turn_user = turn.user();
        c->turn_password = turn.password();
    }
    IceProbePair pair;
    testing::internal::CaptureStdout();
    ASSERT_EQ(qnet_ice_rtt_open(&pair.a, &ca, ice_queue_signal, &pair.a_out), 0);
    s_clock += 1000;  // the guest opens its probe a second later
    ASSERT_EQ(qnet_ice_rtt_open(&pair.b, &cb, ice_queue_signal, &pair.b_out), 0);
    // Until 3.5 s after the offerer opened nothing may restart.
    while (s_clock < 900000 + 3400) {
        pair.step();
        s_clock += 50;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string early = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(early, "auto TURN fallback"), 0u) << early;
    EXPECT_EQ(qnet_ice_rtt_ms(pair.a), -1);
    testing::internal::CaptureStdout();
    const bool measured = pair.run_until_measured(20);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(measured) << printed << "\n" << turn.log();
    EXPECT_EQ(count_of(printed, "qnet_ice: auto TURN fallback"), 1u) << printed;
    EXPECT_EQ(count_of(printed, "qnet_ice: peer ICE restart — adopting force_relay"), 1u) << printed;
    EXPECT_EQ(path_of(pair.a), "relay");
    EXPECT_EQ(path_of(pair.b), "relay");
}

}  // namespace
