// The session's ICE road: two sessions connected by real ICE agents over loopback, their signals
// crossing through in-memory queues, and the automatic TURN fallback, both on a scripted clock
// (no traffic) and end to end through a TURN server of our own (coturn on 127.0.0.1).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "net/qnet_ice_state.h"
#include "net/qnet_protocol.h"
#include "net/qnet_session.h"
#include "tests/net/ice_link.h"
#include "tests/net/session_pair.h"
#include "tests/support/scoped_env.h"
#include "tests/support/turn_server.h"

namespace {

constexpr uint32_t kSessionId = 0x1CE5;
constexpr uint64_t kRoundCap = 600000;  // rounds of about a millisecond: a generous ceiling

struct IcePeer {
    SessionPeer record;
    IceSignalQueue out;
    uint64_t* clock = nullptr;  // null: the session's own monotonic clock
};

uint64_t ice_peer_clock(void* user) { return *static_cast<IcePeer*>(user)->clock; }

void ice_peer_sample(uint32_t tick, QNetInputFrame* frame, void* user) {
    session_test_payload(static_cast<IcePeer*>(user)->record.seat, tick, frame);
}

void ice_peer_publish(uint32_t tick, const QNetInputFrame* frames, int count, void* user) {
    SessionPeer& peer = static_cast<IcePeer*>(user)->record;
    peer.published_ticks.push_back(tick);
    for (int i = 0; i < count; ++i) {
        peer.published_bytes.push_back(uint8_t(frames[i].length));
        peer.published_bytes.insert(peer.published_bytes.end(), frames[i].payload, frames[i].payload + frames[i].length);
    }
    peer.row_ends.push_back(peer.published_bytes.size());
}

// on_signal's user is the IcePeer: its records go to its queue.
void route_signal(const QNetIceSignal* signal, void* user) { ice_queue_signal(signal, &static_cast<IcePeer*>(user)->out); }

QNetSession* make_session(IcePeer* peer, uint8_t seat) {
    peer->record.seat = seat;
    QNetSessionConfig config{};
    config.players = 2;
    config.local_slot = seat;
    config.input_delay = 2;
    config.resend_depth = 3;
    config.session_id = kSessionId;
    config.magic = QNET_PROTO_MAGIC;
    QNetSessionCallbacks callbacks{};
    callbacks.sample_local = ice_peer_sample;
    callbacks.publish = ice_peer_publish;
    callbacks.now_ms = peer->clock ? ice_peer_clock : nullptr;
    callbacks.on_signal = route_signal;
    callbacks.user = peer;
    peer->record.session = qnet_session_create(&config, &callbacks);
    return peer->record.session;
}

// Two seats on the ICE road. With a clock, every round moves it by step_ms.
class IceSessionPair {
public:
    IceSessionPair(const QNetIceConfig& base, bool scripted_clock, uint64_t step_ms = 0) : step_ms_(step_ms) {
        for (int seat = 0; seat < 2; ++seat) {
            peers_[seat] = std::make_unique<IcePeer>();
            if (scripted_clock) peers_[seat]->clock = &clock_;
            QNetSession* s = make_session(peers_[seat].get(), uint8_t(seat));
            if (!s) return;
            QNetIceConfig ice = base;
            ice.offerer = seat == 0 ? 1 : 0;
            if (qnet_session_start_ice(s, &ice) != 0) return;
        }
        ok_ = true;
    }
    ~IceSessionPair() {
        for (auto& p : peers_)
            if (p) qnet_session_destroy(p->record.session);
    }
    bool ok() const { return ok_; }
    QNetSession* session(int i) { return peers_[i]->record.session; }
    SessionPeer& record(int i) { return peers_[i]->record; }
    uint64_t now() const { return clock_; }

    void round(bool admit) {
        for (int i = 0; i < 2; ++i) {
            QNetSession* s = session(i);
            qnet_session_pump(s);
            ice_deliver(&peers_[i]->out, [&](const QNetIceSignal* sig) { qnet_session_push_signal(session(1 - i), sig); });
            if (!admit || !qnet_session_is_running(s)) continue;
            const uint32_t tick = qnet_session_sim_tick(s);
            qnet_session_prepare_local_tip(s, tick);
            if (qnet_session_try_admit(s, tick)) qnet_session_advance(s);
        }
        clock_ += step_ms_;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    bool run_until_running() {
        for (uint64_t r = 0; r < kRoundCap; ++r) {
            if (qnet_session_is_running(session(0)) && qnet_session_is_running(session(1))) return true;
            round(false);
        }
        return false;
    }
    bool run_ticks(size_t ticks) {
        for (uint64_t r = 0; r < kRoundCap; ++r) {
            if (record(0).published_ticks.size() >= ticks && record(1).published_ticks.size() >= ticks) return true;
            round(true);
        }
        return false;
    }

private:
    std::unique_ptr<IcePeer> peers_[2];
    uint64_t clock_ = 1000000;
    uint64_t step_ms_;
    bool ok_ = false;
};

QNetIceConfig loopback_ice() {
    QNetIceConfig c{};
    c.bind_address = "127.0.0.1";
    return c;
}

QNetSessionStats stats_of(QNetSession* s) {
    QNetSessionStats st;
    qnet_session_get_stats(s, &st);
    return st;
}

size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

struct BlockDirectPaths {
    BlockDirectPaths() { qnet_ice_fault_block_direct(1); }
    ~BlockDirectPaths() { qnet_ice_fault_block_direct(0); }
};

TEST(QNetSessionIce, TwoSessionsReachRunningAndAdmitSixHundredTicks) {
    IceSessionPair pair(loopback_ice(), false);
    ASSERT_TRUE(pair.ok());
    const QNetSessionStats early = stats_of(pair.session(0));
    EXPECT_STREQ(early.path, "pending");
    EXPECT_EQ(early.running, 0u);
    ASSERT_TRUE(pair.run_until_running()) << "ICE states " << qnet_session_ice_state(pair.session(0)) << " "
                                          << qnet_session_ice_state(pair.session(1));
    ASSERT_TRUE(pair.run_ticks(600));
    EXPECT_EQ(pair.record(0).rows_hash(600), pair.record(1).rows_hash(600)) << "both admitted the same rows";
    for (int i = 0; i < 2; ++i) {
        const QNetSessionStats st = stats_of(pair.session(i));
        EXPECT_EQ(st.ice_state, QNET_ICE_COMPLETED);
        EXPECT_STREQ(st.path, "host");
        EXPECT_EQ(std::string(st.local_addr).rfind("127.0.0.1:", 0), 0u) << st.local_addr;
        EXPECT_EQ(std::string(st.remote_addr).rfind("127.0.0.1:", 0), 0u) << st.remote_addr;
    }
}

// The fallback decision on a scripted clock. The agents never gather (the non-offerer waits for a
// description that never comes), so the TURN server named here is never contacted.
TEST(QNetSessionIce, RelayFallbackTimesComeFromTheSwitches) {
    struct Case {
        const char* fallback;
        const char* privately;
        const char* disabled;
        bool private_candidate;
        uint64_t fires_at;  // 0: never within 70 s
        const char* line;
    } cases[] = {
        {nullptr, nullptr, nullptr, true, 2500, "RFC1918-only remotes so far — restarting force_relay so both sides can gather typ relay (early=2500ms stall=5000ms)"},
        {"1000", "8000", nullptr, true, 5000, "(early=5000ms stall=5000ms)"},
        {"3000abc", nullptr, nullptr, true, 2500, "(early=2500ms stall=3000ms)"},
        {nullptr, nullptr, nullptr, false, 5000, "qnet_ice: TURN fallback after host/STUN stall (5000ms) — restarting force_relay"},
        {"2000", "", nullptr, false, 2000, "host/STUN stall (2000ms)"},
        {"60001", "999", nullptr, true, 2500, "(early=2500ms stall=5000ms)"},
        {nullptr, nullptr, "1", true, 0, ""},
        {nullptr, nullptr, "0", false, 5000, "host/STUN stall (5000ms)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(env_case_name("QNET_ICE_RELAY_FALLBACK_MS", c.fallback) + " " +
                     env_case_name("QNET_ICE_RELAY_PRIVATE_MS", c.privately) + " " +
                     env_case_name("QNET_ICE_NO_RELAY_FALLBACK", c.disabled));
        ScopedEnv fallback("QNET_ICE_RELAY_FALLBACK_MS", c.fallback);
        ScopedEnv privately("QNET_ICE_RELAY_PRIVATE_MS", c.privately);
        ScopedEnv disabled("QNET_ICE_NO_RELAY_FALLBACK", c.disabled);
        uint64_t clock = 5000000;
        IcePeer peer;
        peer.clock = &clock;
        QNetSession* s = make_session(&peer, 1);
        ASSERT_NE(s, nullptr);
        QNetIceConfig ice{};
        ice.bind_address = "127.0.0.1";
        ice.turn_host = "127.0.0.1";
        ice.turn_port = 9;
        ice.turn_user = "u";
        ice.turn_password = "p";
        ASSERT_EQ(qnet_session_start_ice(s, &ice), 0);
        if (c.private_candidate) {
            QNetIceSignal candidate{};
            candidate.kind = QNET_ICE_SIGNAL_REMOTE_CANDIDATE;
            std::strcpy(candidate.text, "a=candidate:1 1 UDP 2015363327 192.168.7.7 4000 typ host");
            qnet_session_push_signal(s, &candidate);
        }
        // Pumps every 100 ms of the scripted clock from `from` to `to`; what was printed.
        auto pump_until = [&](uint64_t from, uint64_t to) {
            testing::internal::CaptureStdout();
            for (uint64_t elapsed = from; elapsed <= to; elapsed += 100) {
                clock = 5000000 + elapsed;
                qnet_session_pump(s);
            }
            return testing::internal::GetCapturedStdout();
        };
        const uint64_t quiet_until = c.fires_at ? c.fires_at - 100 : 70000;
        const std::string before = pump_until(0, quiet_until);
        EXPECT_EQ(before.find("TURN fallback"), std::string::npos) << before;
        if (c.fires_at) {
            const std::string printed = pump_until(c.fires_at, c.fires_at + 3000);
            EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
            EXPECT_EQ(count_of(printed, "qnet_ice: TURN fallback"), 1u) << printed;
            EXPECT_NE(printed.find("qnet_ice: auto TURN fallback — restarting ICE with force_relay"), std::string::npos);
            EXPECT_EQ(qnet_session_ice_state(s), QNET_ICE_IDLE) << "the restarted non-offerer waits for a description";
        }
        qnet_session_destroy(s);
    }
}

TEST(QNetSessionIce, BlockedDirectPathFallsBackToTheRelayOnceAndRuns) {
    if (!TurnServer::installed()) GTEST_SKIP() << "coturn's turnserver is not installed (scripts/install-deps)";
    TurnServer turn;
    ASSERT_TRUE(turn.ok()) << turn.error();
    ScopedEnv fallback("QNET_ICE_RELAY_FALLBACK_MS", "2000");
    BlockDirectPaths blocked;
    QNetIceConfig ice = loopback_ice();
    ice.turn_host = "127.0.0.1";
    ice.turn_port = uint16_t(turn.port());
    ice.turn_user = turn.user();
    ice.turn_password = turn.password();
    testing::internal::CaptureStdout();
    // The scripted clock runs ten times faster than the real one, so the 2 s wait is short.
    IceSessionPair pair(ice, true, 3);
    ASSERT_TRUE(pair.ok());
    const uint64_t started = pair.now();
    const bool running = pair.run_until_running();
    const bool ticks = running && pair.run_ticks(60);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(running) << printed << "\n" << turn.log();
    EXPECT_TRUE(ticks);
    EXPECT_EQ(count_of(printed, "qnet_ice: TURN fallback after host/STUN stall (2000ms) — restarting force_relay"), 1u)
        << printed;
    EXPECT_EQ(count_of(printed, "qnet_ice: TURN fallback"), 1u) << printed;
    EXPECT_EQ(count_of(printed, "qnet_ice: peer ICE restart — adopting force_relay"), 1u) << printed;
    EXPECT_GE(pair.now() - started, 2000u) << "nothing connected before the fallback time";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(qnet_session_ice_state(pair.session(i)), QNET_ICE_COMPLETED);
        EXPECT_STREQ(stats_of(pair.session(i)).path, "relay");
    }
}

}  // namespace
