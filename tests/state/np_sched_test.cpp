// The admit scheduler's binding to the console rollback layer: the host table it builds (and
// clears), the boot digest hold at the first admit, the lockstep tag precedence, and the forwards.
// The layer is a scripted stand-in (tests/support/fake_rb_layer.h).
#include "state/np_sched.h"

#include <gtest/gtest.h>

#include <string>

#include "base/env_switch.h"
#include "state/rbe_mono_ms.h"
#include "state/rbe_sched.h"
#include "state/rbe_sched_state.h"  // the host table is what the binding builds
#include "tests/support/fake_rb_layer.h"

namespace {

class NpSched : public ::testing::Test {
protected:
    void SetUp() override {
        env_switch_relatch_for_test();
        rbe_sched_forget_all_for_test();
        layer.install();
        NpSchedBinding record{&session, &delay, &prediction, &local_slot, 1};
        np_sched_bind(&record);
    }
    void TearDown() override {
        np_sched_bind(nullptr);
        layer.uninstall();
        rbe_sched_forget_all_for_test();
    }

    // One admit attempt: whether it held, and the stall tag.
    std::pair<bool, std::string> admit(uint32_t sim) {
        RbeSchedStats stats{};
        stats.sim_tick = sim;
        const int held = np_sched_pre_admit(sim, sim, &stats);
        return {held != 0, np_sched_admit_stall_tag()};
    }

    FakeRbLayer layer;
    QNetSession* session = nullptr;
    uint32_t delay = 2;
    int32_t prediction = 4;
    int32_t local_slot = 1;
};

TEST_F(NpSched, BindFillsTheHostTableFromTheRecordAndTheLayer) {
    const RbeSchedHost& h = g_rbe_host;
    EXPECT_EQ(h.session, &session);
    EXPECT_EQ(h.delay, &delay);
    EXPECT_EQ(h.prediction, &prediction);
    EXPECT_EQ(h.local_slot, &local_slot);
    EXPECT_EQ(h.relay_only, 1u);
    EXPECT_EQ(h.rollback_mode, nullptr);
    EXPECT_EQ(h.context, nullptr);
    ASSERT_NE(h.now_ms, nullptr);
    const uint32_t before = rbe_mono_ms();
    EXPECT_LE(h.now_ms(nullptr) - before, 1000u);  // the engine's clock

    // Every answer is read from the layer at use; booleans are exactly 0 or 1.
    layer.rtt_ms = 37;
    layer.active = 7;
    layer.tip_holding = -2;
    layer.lockstep_no_invent = 3;
    layer.media = 0;
    layer.desync_hold = 9;
    layer.episodes = 12;
    layer.replay_ticks = 1ull << 40;
    EXPECT_EQ(h.rtt_ms(nullptr), 37u);
    EXPECT_EQ(int(h.episode_active(nullptr)), 1);
    EXPECT_EQ(int(h.tip_holding(nullptr)), 1);
    EXPECT_EQ(int(h.lockstep_no_invent(nullptr)), 1);
    EXPECT_EQ(int(h.media_active(nullptr)), 0);
    EXPECT_EQ(int(h.desync_hold(nullptr)), 1);
    EXPECT_STREQ(h.lockstep_stall_tag(nullptr), "fmv_desync_hold");
    EXPECT_EQ(h.episode_count(nullptr), 12u);
    EXPECT_EQ(h.replay_ticks_total(nullptr), 1ull << 40);
    layer.active = 0;
    layer.tip_holding = 0;
    EXPECT_EQ(int(h.episode_active(nullptr)), 0);
    EXPECT_EQ(int(h.tip_holding(nullptr)), 0);
}

TEST_F(NpSched, UnboundEveryCallbackReadsAsMissing) {
    layer.lockstep_no_invent = 1;
    np_sched_bind(nullptr);
    const RbeSchedHost& h = g_rbe_host;
    EXPECT_EQ(h.session, nullptr);
    EXPECT_EQ(h.delay, nullptr);
    EXPECT_EQ(h.prediction, nullptr);
    EXPECT_EQ(h.local_slot, nullptr);
    EXPECT_EQ(h.relay_only, 0u);
    EXPECT_EQ(h.now_ms, nullptr);
    EXPECT_EQ(h.rtt_ms, nullptr);
    EXPECT_EQ(h.episode_active, nullptr);
    EXPECT_EQ(h.tip_holding, nullptr);
    EXPECT_EQ(h.lockstep_no_invent, nullptr);
    EXPECT_EQ(h.lockstep_stall_tag, nullptr);
    EXPECT_EQ(h.media_active, nullptr);
    EXPECT_EQ(h.desync_hold, nullptr);
    EXPECT_EQ(h.pre_admit_hold, nullptr);
    EXPECT_EQ(h.episode_count, nullptr);
    EXPECT_EQ(h.replay_ticks_total, nullptr);
    // What the scheduler makes of it: no delay, no session, no boot hold, no lockstep.
    EXPECT_EQ(rbe_sched_delay(), 0);
    EXPECT_EQ(rbe_sched_session(), nullptr);
    EXPECT_FALSE(admit(1).first);
    RbeSchedStats stats{};
    const char* reason = nullptr;
    np_sched_on_remote_miss(1, 5, 5, &stats, 8, &reason);
    EXPECT_STRNE(np_sched_admit_stall_tag(), "fmv_lockstep");
}

// The first admit waits for the tick-0 digests; nothing else waits on this gate.
TEST_F(NpSched, BootDigestHoldsOnlyTheFirstAdmitUntilTheDigestsAgree) {
    auto held = admit(1);
    EXPECT_TRUE(held.first);
    EXPECT_EQ(held.second, "boot_dig0_wait");
    layer.note_local_dig0(0xAAAA0001);
    EXPECT_EQ(admit(1), std::make_pair(true, std::string("boot_dig0_wait")));
    layer.note_peer_dig0(0xBBBB0002);  // a mismatch holds on
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(admit(1).first);
    // Later ticks never wait on the gate, nor does tick 1 during an episode.
    EXPECT_FALSE(admit(2).first);
    EXPECT_FALSE(admit(600).first);
    layer.active = 1;
    EXPECT_FALSE(admit(1).first);
    layer.active = 0;
    EXPECT_TRUE(admit(1).first);

    layer.note_peer_dig0(0xAAAA0001);
    EXPECT_FALSE(admit(1).first);
    np_sched_post_admit(false);
    EXPECT_STREQ(np_sched_admit_stall_tag(), "");
}

TEST_F(NpSched, BootGateTable) {
    struct Case { uint32_t sim; int active; bool gate; bool hold; } cases[] = {
        {0, 0, true, false}, {1, 0, true, true}, {1, 1, true, false}, {1, 0, false, false},
        {2, 0, true, false}, {0xFFFFFFFFu, 0, true, false},
    };
    for (const Case& c : cases) {
        FakeRbLayer l;
        l.active = c.active;
        if (!c.gate) {
            l.note_local_dig0(5);
            l.note_peer_dig0(5);
        }
        l.install();
        const char* tag = nullptr;
        EXPECT_EQ(np_sched_boot_gate_hold(c.sim, &tag), c.hold) << c.sim << " " << c.active << " " << c.gate;
        EXPECT_STREQ(tag ? tag : "", c.hold ? "boot_dig0_wait" : "");
        l.uninstall();
    }
    layer.install();
}

TEST_F(NpSched, LockstepTagPrecedence) {
    struct Case { int media, desync, heal, settle; const char* tag; } cases[] = {
        {0, 0, 0, 0, "fmv_lockstep"},   {1, 1, 1, 1, "fmv_media"},      {1, 0, 0, 0, "fmv_media"},
        {0, 1, 1, 1, "fmv_desync_hold"}, {0, 1, 1, 0, "fmv_desync_hold"}, {0, 1, 0, 0, "fmv_desync_hold"},
        {0, 0, 1, 1, "heal_sticky"},     {0, 0, 1, 0, "heal_sticky"},     {0, 0, 0, 1, "fmv_settle"},
    };
    for (const Case& c : cases) {
        layer.media = c.media;
        layer.desync_hold = c.desync;
        layer.heal_sticky = c.heal;
        layer.settle = c.settle;
        EXPECT_STREQ(np_sched_lockstep_tag(), c.tag) << c.media << c.desync << c.heal << c.settle;
    }
    // The scheduler's lockstep stall carries the tag.
    layer.media = layer.heal_sticky = layer.settle = 0;
    layer.desync_hold = 1;
    layer.lockstep_no_invent = 1;
    RbeSchedStats stats{};
    stats.remote_tip = 10;
    stats.sim_tick = 10;
    const char* reason = nullptr;
    EXPECT_TRUE(np_sched_on_remote_miss(1, 12, 12, &stats, 8, &reason));
    EXPECT_STREQ(np_sched_admit_stall_tag(), "fmv_desync_hold");
}

TEST_F(NpSched, EntryPointsForwardToTheScheduler) {
    for (uint32_t sim : {0u, 1u, 77u}) EXPECT_EQ(np_sched_wire_for_sim(sim), rbe_sched_wire_for_sim(sim));
    EXPECT_EQ(np_sched_real_delay_enabled(), rbe_sched_real_delay_enabled());
    np_sched_set_admit_stall("load_barrier");
    EXPECT_STREQ(np_sched_admit_stall_tag(), "load_barrier");
    np_sched_clear_admit_stall();
    EXPECT_STREQ(np_sched_admit_stall_tag(), "");
    EXPECT_FALSE(rbe_sched_cushion_rebuilding());
    psx_netplay_timesync_on_episode_boundary();
    EXPECT_TRUE(rbe_sched_cushion_rebuilding());
    np_sched_reset_session();
    EXPECT_FALSE(rbe_sched_cushion_rebuilding());
    np_sched_note_episode_boundary();
    EXPECT_TRUE(rbe_sched_cushion_rebuilding());
}

// Without a scripted layer the binding asks the console rollback layer, which without a
// rollback session never holds the first admit.
TEST_F(NpSched, DefaultLayerIsTheConsoleLayer) {
    layer.uninstall();
    NpSchedBinding record{&session, &delay, &prediction, &local_slot, 0};
    np_sched_bind(&record);
    EXPECT_FALSE(admit(1).first);
    EXPECT_STREQ(np_sched_lockstep_tag(), "fmv_lockstep");
    EXPECT_EQ(g_rbe_host.episode_count(nullptr), 0u);
    layer.install();
}

}  // namespace
