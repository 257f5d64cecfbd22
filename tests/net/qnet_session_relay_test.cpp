// Two sessions through the lossy relay for 3,000 ticks: both publish the same rows and neither
// records a desync, although datagrams are lost, delayed, overtaken and duplicated on the way.
// The run is long by design: about 41 s of virtual time and 360,000 relayed datagrams, some 4 s of
// real time, nearly all of it in the kernel's loopback path.
#include <gtest/gtest.h>

#include "net/qnet_session.h"
#include "tests/net/session_pair.h"

namespace {

TEST(QnetSessionRelay, ThreeThousandTicksThroughLossJitterAndReorderingAgree) {
    SessionMeshOptions options;
    options.delay = 2;
    options.relay.seed = 20261216;
    options.relay.drop_rate = 0.05;
    options.relay.jitter_min_ms = 0;
    options.relay.jitter_max_ms = 40;
    options.relay.reorder_rate = 0.05;
    options.relay.reorder_hold_ms = 30;
    options.relay.duplicate_rate = 0.02;
    SessionMesh mesh(options);
    ASSERT_TRUE(mesh.ok());

    constexpr uint32_t kTicks = 3000;
    const bool finished = mesh.run_ticks(kTicks, 2000000);
    const UdpRelayCounters relay = udp_relay_counters(mesh.relay());
    ASSERT_TRUE(finished) << udp_relay_log_text(mesh.relay(), 40);

    SessionPeer& a = mesh.peer(0);
    SessionPeer& b = mesh.peer(1);
    ASSERT_GE(a.published_ticks.size(), kTicks);
    ASSERT_GE(b.published_ticks.size(), kTicks);
    for (uint32_t t = 0; t < kTicks; ++t) {
        ASSERT_EQ(a.published_ticks[t], t);
        ASSERT_EQ(b.published_ticks[t], t);
    }
    EXPECT_EQ(qnet_session_input_desync(a.session, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(qnet_session_input_desync(b.session, nullptr, nullptr, nullptr), 0);
    // One hash over all 3,000 rows (one side may already have admitted a tick more).
    EXPECT_NE(a.rows_hash(kTicks), 0u);
    EXPECT_EQ(a.rows_hash(kTicks), b.rows_hash(kTicks));

    QNetSessionStats sa, sb;
    qnet_session_get_stats(a.session, &sa);
    qnet_session_get_stats(b.session, &sb);
    EXPECT_EQ(sa.desync, 0u);
    EXPECT_EQ(sb.desync, 0u);
    EXPECT_GE(sa.admitted, kTicks);

    EXPECT_GT(relay.dropped, 0u);
    EXPECT_GT(relay.overtaken, 0u);
    EXPECT_GT(relay.duplicated, 0u);
    RecordProperty("relay_dropped", int(relay.dropped));
    RecordProperty("relay_overtaken", int(relay.overtaken));
}

}  // namespace
