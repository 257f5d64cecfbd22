// The agreed watermark (bootstrap at the first load choice, heal or force when it aged out of the
// ring, a peer realignment below it) and the commit after a matching POST by the confirmed
// frontier: the tip hold, live with chain suppression, the ownership chain and its budget, and the
// chain switches, which act at once.
#include <gtest/gtest.h>

#include <string>

#include "state/netplay_snap_ring.h"
#include "state/np_sched.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"
#include "tests/state/rb_layer_fixture.h"
#include "tests/support/scoped_env.h"

namespace {

bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

class RbWatermark : public RbLayerFixture {
protected:
    void store_snapshot(uint32_t tick) {
        GuestCpuContext copy = s_ctx;
        ASSERT_EQ(netplay_snap_ring_save(psx_netplay_rb_ring(), tick, &copy, s_bios, s_entry), 1);
    }
    // Both seats' inputs received through tick last.
    void confirm_inputs_through(uint32_t last) {
        for (int32_t seat = 0; seat < 2; ++seat)
            for (uint32_t t = 0; t <= last; ++t) {
                PsxNetPad pad{};
                pad.buttons = 0xFFFF;
                for (uint8_t& axis : pad.axes) axis = 0x80;
                pad.valid = 1;
                session.pads[{seat, np_sched_wire_for_sim(t)}] = pad;
            }
    }
    // An episode (load 16, target 40, seat 1 corrected) whose POSTs just matched.
    std::string post_match(uint32_t epoch = 8) {
        QNetRbEpisode e{epoch, 34, 16, 40, 1, 1, 0, 0};
        qnet_rb_begin_episode(psx_netplay_rb_machine(), &e);
        qnet_rb_seal_inputs(psx_netplay_rb_machine(), 16, 40);
        qnet_rb_set_phase(psx_netplay_rb_machine(), QNET_RB_PHASE_VERIFY);
        return capture_stderr([] { rb_on_post_match(40); });
    }
};

// No digest of the seats was matched yet: no snapshot is known to be shared, so the watermark
// stays unset (an agreed tick there could be where the seats differ) and the load is the plain
// choice, an interval below the newest.
TEST_F(RbWatermark, TheFirstLoadChoiceWithoutMatchedDigestsLeavesTheWatermarkUnset) {
    start();
    for (uint32_t t : {16u, 32u, 40u, 44u}) store_snapshot(t);
    session.sim = 50;
    const std::string err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(46, 1), 1); });
    EXPECT_FALSE(has(err, "BOOTSTRAP")) << err;
    EXPECT_TRUE(has(err, "krovaneth: rb begin epoch=8 mismatch=46 load=16 target=40 slot=1")) << err;
    EXPECT_EQ(g_agreed_valid, 0u);
}

// A watermark whose snapshot left the ring heals onto the newest snapshot whose digests the seats
// matched; without one it stays (a forced raise could land where the seats differ).
TEST_F(RbWatermark, AnAgedOutWatermarkHealsOnlyToAConfirmedSnapshot) {
    struct Case {
        uint32_t hc;  // digests confirmed through this tick (0: none)
        const char* line;
        uint32_t agreed;
        size_t resolved_sends;
    } cases[] = {
        {64, "krovaneth: rb agreed HEAL 16\xE2\x86\x92" "64 (aged out of ring; hc=64 oldest=48)", 64, 3},
        {0, "", 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        start();
        rbe_hc_reset(&s_hc);
        if (c.hc) rbe_hc_prime_after(&s_hc, c.hc);
        store_snapshot(16);
        rb_set_agreed(16, 16);
        ASSERT_EQ(rbe_snap_ring_drop_tick(psx_netplay_rb_ring(), 16), 1);  // 16 left the ring
        for (uint32_t t : {48u, 64u, 70u}) store_snapshot(t);
        session.sim = 75;
        session.resolved_sent.clear();
        const std::string err = capture_stderr([] { psx_netplay_rb_begin_rewind(72, 1); });
        EXPECT_TRUE(has(err, c.line)) << err;
        EXPECT_FALSE(has(err, "HEAL-FORCE")) << err;
        EXPECT_EQ(g_agreed_through, c.agreed);
        EXPECT_EQ(session.resolved_sent.size() >= c.resolved_sends, true);
        psx_netplay_rb_shutdown();
    }
}

TEST_F(RbWatermark, APeerAbortBelowTheWatermarkRollsTheTipBack) {
    start();
    for (uint32_t t : {32u, 48u, 64u, 70u}) store_snapshot(t);
    rb_set_agreed(64, 64);
    session.sim = 75;
    session.sync_in.push_back({2, 16, 0, 50, 0, 0, 0});  // class 0, realign to 50
    const std::string err = capture_stderr([] { psx_netplay_rb_pump(); });
    EXPECT_TRUE(has(err, "krovaneth: rb peer abort realign honor 50 (snap=48, agreed was 64 \xE2\x80\x94 unilateral tip "
                         "rolled back)"))
        << err;
    EXPECT_TRUE(has(err, "krovaneth: rb realign evidence clamp tick=48 (snaps_dropped=2)")) << err;
    EXPECT_TRUE(has(err, "krovaneth: rb realign queued tick=48 \xE2\x86\x92 sim=49")) << err;
    EXPECT_EQ(g_agreed_through, 48u);  // lowered to the realignment, span with it
    EXPECT_EQ(g_agreed_span_lo, 48u);
    EXPECT_FALSE(rbe_snap_ring_has(psx_netplay_rb_ring(), 64));
    EXPECT_FALSE(rbe_snap_ring_has(psx_netplay_rb_ring(), 70));
    EXPECT_TRUE(rbe_snap_ring_has(psx_netplay_rb_ring(), 48));
    EXPECT_EQ(psx_netplay_rb_load_pending(), 1);
    EXPECT_EQ(session.sim, 49u);
}

// A fork cap left by a replay that diverged from load 48: the ring has moved on past it, and the
// digest exchange confirmed tick 96 since. Once the agreed watermark reaches past the cap the fork
// is behind both peers: the cap clears and the next misprediction opens an episode from 96
// (kept, every load would have to lie below 48 and every episode would be refused).
TEST_F(RbWatermark, AForkCapClearsOnceTheAgreedWatermarkPassesIt) {
    start();
    for (uint32_t t : {64u, 80u, 96u, 100u}) store_snapshot(t);
    rb_set_agreed(64, 64);
    g_bl_fork_cap = 48;
    rbe_hc_prime_after(&s_hc, 96);
    session.sim = 105;
    const std::string pumped = capture_stderr([] { psx_netplay_rb_pump(); });
    EXPECT_TRUE(has(pumped, "krovaneth: rb agreed ADVANCE 64\xE2\x86\x92" "96 (hc=96 live confirm)")) << pumped;
    EXPECT_TRUE(has(pumped, "krovaneth: rb fork cap 48 cleared (agreed 96")) << pumped;
    EXPECT_EQ(g_bl_fork_cap, 0u);
    const std::string err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(100, 1), 1); });
    EXPECT_TRUE(has(err, "krovaneth: rb begin epoch=8 mismatch=100 load=96")) << err;
}

TEST_F(RbWatermark, TheConfirmedFrontierDecidesAfterAMatchingPost) {
    start();
    store_snapshot(16);
    session.sim = 41;
    // At the tip: the tip is held.
    confirm_inputs_through(40);
    std::string err = post_match();
    EXPECT_TRUE(has(err, "krovaneth: rb ownership final tip=40 frontier=40 min_ahead=6 \xE2\x86\x92 tip-hold")) << err;
    EXPECT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_TIP_HOLD);
    EXPECT_EQ(psx_netplay_rb_episode_count(), 0u);  // episodes count when they commit, not when they begin
    capture_stderr([] { rb_finalize_tip_hold(); });
    EXPECT_EQ(psx_netplay_rb_episode_count(), 1u);

    // Ahead within the minimum lead: commit, live, chains suppressed for 48 ticks and 800 ms.
    confirm_inputs_through(43);
    err = post_match(16);
    EXPECT_TRUE(has(err, "krovaneth: rb ownership final tip=40 frontier=43 min_ahead=6 \xE2\x86\x92 Live (confirmed "
                         "ahead)"))
        << err;
    EXPECT_TRUE(has(err, "krovaneth: rb ownership Live tip=40 frontier=43 (final confirmed ahead) \xE2\x80\x94 no TipHold"));
    EXPECT_TRUE(has(err, "krovaneth: rb episode commit through=40 (tip-hold)"));
    EXPECT_TRUE(has(err, "krovaneth: rb ownership chain suppress until tip=88 +800ms (from tip=40)")) << err;
    EXPECT_EQ(psx_netplay_rb_active(), 0);

    // Beyond the lead while suppressed: live without a new suppression.
    confirm_inputs_through(60);
    err = post_match(24);
    EXPECT_TRUE(has(err, "krovaneth: rb ownership chain SUPPRESS tip=40 frontier=60 min_ahead=6 (until_tip=88) "
                         "\xE2\x86\x92 Live"))
        << err;
    EXPECT_FALSE(has(err, "chain suppress until"));

    // Suppression over: seat 0 commits, pins and opens the next episode from the tip at once.
    g_chain_suppress_until_tip = 0;
    g_chain_suppress_until_ms = 0;
    g_post_tip_hold_holdoff_t0_ms = 0;
    session.syncs.clear();
    err = post_match(32);
    EXPECT_TRUE(has(err, "krovaneth: rb ownership chain tip=40 frontier=60 mismatch=41 (Replay owns catch-up \xE2\x80\x94 "
                         "no TipHold; skip-snap pin=1 hop=1)"))
        << err;
    EXPECT_TRUE(has(err, "krovaneth: rb begin epoch=")) << err;
    EXPECT_TRUE(has(err, "mismatch=41 load=40 target=60")) << err;
    ASSERT_GE(session.syncs.size(), 4u);
    EXPECT_EQ(session.syncs[0].op, 3u);  // the COMMIT of epoch 32 at 40, three times
    EXPECT_EQ(session.syncs[0].epoch, 32u);
    EXPECT_EQ(session.syncs[0].b, 40u);
    EXPECT_EQ(session.syncs[3].op, 1u);  // then the chained BEGIN
    EXPECT_EQ(session.syncs[3].b, 40u);
    EXPECT_EQ(session.syncs[3].c, 60u);
    EXPECT_EQ(g_ownership_chain_hops, 1u);
    EXPECT_EQ(g_ownership_chain_origin_tip, 40u);
}

TEST_F(RbWatermark, TheChainBudgetAndTheSwitchesActAtOnce) {
    start();
    store_snapshot(16);
    session.sim = 41;
    confirm_inputs_through(60);
    // Two hops made: the default budget of 2 ends the chain.
    g_ownership_chain_hops = 2;
    g_ownership_chain_origin_tip = 30;
    std::string err = post_match();
    EXPECT_TRUE(has(err, "krovaneth: rb ownership chain BUDGET tip=40 frontier=60 hops=2 span=10 (max_hops=2 "
                         "max_ticks=48) \xE2\x86\x92 Live"))
        << err;
    EXPECT_TRUE(has(err, "krovaneth: rb ownership Live tip=40 frontier=60 (chain budget)"));
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    g_chain_suppress_until_tip = 0;
    g_chain_suppress_until_ms = 0;
    // The switches are read at every use.
    {
        ScopedEnv hops("PSX_RB_CHAIN_MAX_HOPS", "1");
        g_ownership_chain_hops = 1;
        g_ownership_chain_origin_tip = 30;
        err = post_match(16);
        EXPECT_TRUE(has(err, "hops=1 span=10 (max_hops=1 max_ticks=48)")) << err;
    }
    g_chain_suppress_until_tip = 0;
    g_chain_suppress_until_ms = 0;
    {
        ScopedEnv ticks("PSX_RB_CHAIN_MAX_TICKS", "5");
        ScopedEnv hops("PSX_RB_CHAIN_MAX_HOPS", "0");  // no hop limit
        g_ownership_chain_hops = 7;
        g_ownership_chain_origin_tip = 30;
        err = post_match(24);
        EXPECT_TRUE(has(err, "hops=7 span=10 (max_hops=0 max_ticks=5)")) << err;
    }
    g_chain_suppress_until_tip = 0;
    g_chain_suppress_until_ms = 0;
    {
        ScopedEnv lead("PSX_RB_CHAIN_MIN_AHEAD", "30");
        ScopedEnv window("PSX_RB_CHAIN_SUPPRESS_TICKS", "0");
        ScopedEnv ms("PSX_RB_CHAIN_SUPPRESS_MS", "250");
        err = post_match(32);
        EXPECT_TRUE(has(err, "krovaneth: rb ownership final tip=40 frontier=60 min_ahead=30 \xE2\x86\x92 Live (confirmed "
                             "ahead)"))
            << err;
        EXPECT_TRUE(has(err, "krovaneth: rb ownership chain suppress until tip=0 +250ms (from tip=40)")) << err;
    }
    // An input delay of 10 makes the minimum lead 9.
    s_delay = 10;
    rbe_ih_reset(&s_hist, 2);
    session.pads.clear();
    confirm_inputs_through(49);
    g_chain_suppress_until_tip = 0;
    g_chain_suppress_until_ms = 0;
    err = post_match(40);
    EXPECT_TRUE(has(err, "krovaneth: rb ownership final tip=40 frontier=49 min_ahead=9 \xE2\x86\x92 Live")) << err;
    s_delay = 2;
}

}  // namespace
