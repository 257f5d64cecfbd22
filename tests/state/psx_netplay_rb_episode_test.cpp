// Rollback episodes against a scripted peer: the begin (load below the mismatch, target within the
// span, BEGIN and seal rows on the wire), the seal timeout, the classifying abort's routes by
// reason text (class, cool-down, fork cap, escalation), a peer ABORT that is not echoed, and the
// pure tables of the tip-hold caps and the ready budget; the verify's tip pin and what a replay
// and a failed proof log (audit, register split, part digests, the divergence report). The whole
// episode on the test machine (baselines, GO, replay, POST equal to a reference run) is in the
// second half.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "audio_input/sio.h"
#include "base/crc32.h"
#include "base/frame_count.h"
#include "core/bios_backend.h"
#include "core/machine_hooks.h"
#include "core/scheduler.h"
#include "gpu/gte.h"
#include "state/netplay_snap_ring.h"
#include "state/netplay_state_digest.h"
#include "state/np_sched.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"
#include "tests/state/rb_layer_fixture.h"
#include "tests/state/state_machine.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_rb_session.h"
#include "tests/support/scripted_sched_host.h"  // capture_stderr
#include "tests/test_rom/test_rom_machine.h"

namespace {

void apply_frame(int32_t slot, uint32_t, uint16_t buttons, int8_t, int8_t, uint8_t) {
    sio_set_pad_state_slot(slot, buttons);
}

class RbEpisode : public RbLayerFixture {
protected:
    // The digest exchange confirmed tick 16, so a first load choice finds its watermark there
    // (nothing to bootstrap).
    void start() {
        RbLayerFixture::start(apply_frame);
        rbe_hc_prime_after(&s_hc, 16);
    }
    void store_snapshot(uint32_t tick) {
        GuestCpuContext copy = s_ctx;
        ASSERT_EQ(netplay_snap_ring_save(psx_netplay_rb_ring(), tick, &copy, s_bios, s_entry), 1);
    }
    // An active episode as the machine holds it after the seal phase.
    void open_episode(uint32_t epoch, uint32_t load, uint32_t target) {
        QNetRbEpisode e{epoch, load + 1, load, target, 1, 1, 0, 0};
        qnet_rb_begin_episode(psx_netplay_rb_machine(), &e);
        qnet_rb_seal_inputs(psx_netplay_rb_machine(), load, target);
        qnet_rb_set_phase(psx_netplay_rb_machine(), QNET_RB_PHASE_BASELINE);
    }
    std::vector<ScriptedRbSession::Sync> aborts() const {
        std::vector<ScriptedRbSession::Sync> out;
        for (const auto& s : session.syncs)
            if (s.op == 2) out.push_back(s);
        return out;
    }
};

// ---- pure tables ----

TEST(RbReadyBudget, TenTimesTheRttWithinFourToTwelveSeconds) {
    struct Case { uint32_t rtt, budget; } cases[] = {
        {0, 4000}, {3, 4000}, {4, 4000}, {300, 4000}, {400, 4000}, {401, 4010},
        {1000, 10000}, {1200, 12000}, {1500, 12000}, {0xFFFFFFFF, 12000},
    };
    for (const Case& c : cases) EXPECT_EQ(psx_rb_ready_budget_ms(c.rtt), c.budget) << c.rtt;
}

TEST(RbTipHoldCaps, DecisionTable) {
    constexpr uint32_t T = 100;
    struct Case {
        const char* name;
        uint32_t sim, remote_tip;
        int held_local, held_remote, rereplay;
        uint32_t coalesce, runway, until;
        uint64_t enter, quiet_t0, now;
        int32_t action;
        const char* label;
        uint32_t value;
        const char* wait_line;
    } cases[] = {
        // Quiet rule (no entry time): commits after 150 ms of quiet once s >= T + k.
        {"quiet 149", T + 2, 0, 0, 0, 0, 0, 24, 0, 0, 1000, 1149, PSX_RB_TIP_WAIT, nullptr, 0, nullptr},
        {"quiet 150", T + 2, 0, 0, 0, 0, 0, 24, 0, 0, 1000, 1150, PSX_RB_TIP_COMMIT, "QUIET", 150, nullptr},
        {"quiet below T+k", T + 1, 0, 0, 0, 0, 0, 24, 0, 0, 1000, 5000, PSX_RB_TIP_WAIT, nullptr, 0, nullptr},
        {"quiet runway 5", T + 2, 0, 0, 0, 0, 0, 5, 0, 0, 1000, 1100, PSX_RB_TIP_COMMIT, "QUIET", 100, nullptr},
        {"quiet runway 8", T + 2, 0, 0, 0, 0, 0, 8, 0, 0, 1000, 1133, PSX_RB_TIP_COMMIT, "QUIET", 133, nullptr},
        {"quiet runway 0", T + 2, 0, 0, 0, 0, 0, 0, 0, 0, 1000, 9000, PSX_RB_TIP_WAIT, nullptr, 0, nullptr},
        {"hold until passed", T + 1, 0, 0, 0, 0, 0, 24, T, 0, 0, 1000, PSX_RB_TIP_COMMIT, "UNTIL", 0, nullptr},
        // While s < T + k the quiet rule waits; the SAFETY cap commits at 250 ms.
        {"safety 249", T + 1, 0, 0, 0, 0, 0, 24, 0, 1000, 0, 1249, PSX_RB_TIP_WAIT, nullptr, 0, nullptr},
        {"safety 250", T + 1, 0, 0, 0, 0, 0, 24, 0, 1000, 0, 1250, PSX_RB_TIP_COMMIT, "SAFETY", 250, nullptr},
        {"safety late", T + 1, 0, 0, 0, 0, 0, 24, 0, 1000, 0, 3000, PSX_RB_TIP_COMMIT, "ABSOLUTE", 2000, nullptr},
        // Held buttons.
        {"local held 1999", T + 2, 0, 1, 0, 0, 0, 24, 0, 1000, 0, 2999, PSX_RB_TIP_HOLD_SAFETY, nullptr, 0, "SAFETY"},
        {"local held 2000", T + 2, 0, 1, 0, 0, 0, 24, 0, 1000, 0, 3000, PSX_RB_TIP_COMMIT, "ABSOLUTE", 2000, nullptr},
        {"remote held 499", T + 2, 0, 0, 1, 0, 0, 24, 0, 1000, 0, 1499, PSX_RB_TIP_HOLD_SAFETY, nullptr, 0, "SAFETY"},
        {"remote held 500", T + 2, 0, 0, 1, 0, 0, 24, 0, 1000, 0, 1500, PSX_RB_TIP_COMMIT, "REMOTE-HELD", 500, nullptr},
        // The peer beyond the runway.
        {"race 249", T + 2, T + 30, 0, 0, 0, 0, 24, 0, 1000, 0, 1249, PSX_RB_TIP_WAIT, nullptr, 0, nullptr},
        {"race 250", T + 2, T + 30, 0, 0, 0, 0, 24, 0, 1000, 0, 1250, PSX_RB_TIP_COMMIT, "RACE", 24, nullptr},
        {"race rereplay 399", T + 2, T + 30, 0, 0, 1, 0, 24, 0, 1000, 0, 1399, PSX_RB_TIP_WAIT, nullptr, 0, "RACE"},
        {"race rereplay 400", T + 2, T + 30, 0, 0, 1, 0, 24, 0, 1000, 0, 1400, PSX_RB_TIP_COMMIT, "DEFER-PEER", 400, nullptr},
        // The peer ahead within the runway.
        {"peer +4 at 250", T + 2, T + 4, 0, 0, 0, 0, 24, 0, 1000, 0, 1250, PSX_RB_TIP_WAIT, nullptr, 0, "DEFER-PEER"},
        {"peer +4 at 399", T + 2, T + 4, 0, 0, 0, 0, 24, 0, 1000, 0, 1399, PSX_RB_TIP_WAIT, nullptr, 0, "DEFER-PEER"},
        {"peer +4 at 400", T + 2, T + 4, 0, 0, 0, 0, 24, 0, 1000, 0, 1400, PSX_RB_TIP_COMMIT, "DEFER-PEER", 400, nullptr},
        {"peer +4 held", T + 2, T + 4, 1, 0, 0, 0, 24, 0, 1000, 0, 1400, PSX_RB_TIP_HOLD_SAFETY, nullptr, 0, "SAFETY"},
        {"peer +4 held late", T + 2, T + 4, 1, 0, 0, 0, 24, 0, 1000, 0, 3000, PSX_RB_TIP_COMMIT, "ABSOLUTE", 2000, nullptr},
        {"peer +4 remote late", T + 2, T + 4, 0, 1, 0, 0, 24, 0, 1000, 0, 3000, PSX_RB_TIP_COMMIT, "REMOTE-HELD", 500, nullptr},
        {"peer +10 held", T + 2, T + 10, 0, 1, 0, 0, 24, 0, 1000, 0, 1400, PSX_RB_TIP_COMMIT, "DEFER-PEER", 400, nullptr},
        {"peer +10 held late", T + 2, T + 10, 0, 1, 0, 0, 24, 0, 1000, 0, 3000, PSX_RB_TIP_COMMIT, "PEER-AHEAD", 400, nullptr},
        // Coalesced re-holds: the thrash cap.
        {"thrash 99", T + 1, 0, 0, 0, 0, 2, 24, 0, 1000, 0, 1099, PSX_RB_TIP_WAIT, nullptr, 0, nullptr},
        {"thrash 100", T + 1, 0, 0, 0, 0, 2, 24, 0, 1000, 0, 1100, PSX_RB_TIP_COMMIT, "THRASH", 100, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsxRbTipHoldIn in{};
        in.sim = c.sim, in.target = T, in.slack = 2, in.runway = c.runway, in.remote_tip = c.remote_tip;
        in.held_local = c.held_local, in.held_remote = c.held_remote, in.rereplay_pending = c.rereplay;
        in.coalesce_n = c.coalesce, in.hold_until = c.until, in.enter_ms = c.enter, in.quiet_t0_ms = c.quiet_t0;
        in.now_ms = c.now;
        PsxRbTipHoldOut out{};
        psx_rb_tip_hold_decide(&in, &out);
        EXPECT_EQ(out.action, c.action);
        EXPECT_STREQ(out.label, c.label);
        EXPECT_EQ(out.value, c.value);
        EXPECT_STREQ(out.wait_line, c.wait_line);
        if (c.action == PSX_RB_TIP_HOLD_SAFETY) {
            EXPECT_EQ(out.quiet_t0_ms, 0u);
        }
    }
    // The quiet timer starts at the first quiet reading and is kept by the caller.
    PsxRbTipHoldIn in{};
    in.sim = T + 2, in.target = T, in.slack = 2, in.runway = 24, in.now_ms = 5000;
    PsxRbTipHoldOut out{};
    psx_rb_tip_hold_decide(&in, &out);
    EXPECT_EQ(out.action, PSX_RB_TIP_WAIT);
    EXPECT_EQ(out.quiet_t0_ms, 5000u);
    in.held_remote = 1, in.quiet_t0_ms = 5000, in.now_ms = 5100;  // a press restarts it
    psx_rb_tip_hold_decide(&in, &out);
    EXPECT_EQ(out.quiet_t0_ms, 0u);
}

// ---- opening and the seal phase ----

TEST_F(RbEpisode, MispredictOpensWithTheBeginLineAndTimesOutWithoutThePeer) {
    start();
    for (uint32_t t : {16u, 32u, 40u, 44u}) store_snapshot(t);
    session.sim = 50;
    std::string err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(46, 1), 1); });
    // The newest snapshot below the mismatch (no confirmations: the plain fallback's interval
    // snapshot one interval below the newest), target max(M, S) + 2 within 24 of the load.
    EXPECT_NE(err.find("krovaneth: rb begin epoch=8 mismatch=46 load=16 target=40 slot=1 light=0 media_kf=0 heal=0 "
                       "(snaps=4 16..44 local_slot=0)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("rb begin SPAN CAP mismatch=46 load=16 target 52\xE2\x86\x92" "40 (max_span=24)"),
              std::string::npos)
        << err;
    EXPECT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_SEAL);
    ASSERT_EQ(session.syncs.size(), 1u);
    EXPECT_EQ(session.syncs[0].op, 1u);
    EXPECT_EQ(session.syncs[0].epoch, 8u);
    EXPECT_EQ(session.syncs[0].a, 46u);
    EXPECT_EQ(session.syncs[0].b, 16u);
    EXPECT_EQ(session.syncs[0].c, 40u);
    EXPECT_EQ(session.syncs[0].slot, 1);
    // The local seat's 25 rows in chunks of at most 24.
    ASSERT_EQ(session.seal_rows_sent.size(), 2u);
    EXPECT_EQ(session.seal_rows_sent[0].count, 24u);
    EXPECT_EQ(session.seal_rows_sent[0].base, 16u);
    EXPECT_EQ(session.seal_rows_sent[0].target, 40u);
    EXPECT_EQ(session.seal_rows_sent[1].first_row, 24u);
    EXPECT_EQ(session.seal_rows_sent[1].count, 1u);

    // The peer stays silent: BEGIN goes out again every 40 ms, the episode ends at 4 s.
    const uint64_t t0 = session.now_ms;
    err = capture_stderr([&] {
        for (uint64_t ms = 10; ms < 4000; ms += 10) {
            session.now_ms = t0 + ms;
            psx_netplay_rb_pump();
        }
    });
    EXPECT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_SEAL);
    size_t begins = 0;
    for (const auto& m : session.syncs) begins += m.op == 1;
    EXPECT_EQ(begins, 1u + 3990 / 40);
    EXPECT_NE(err.find("krovaneth: rb BEGIN rexmit epoch=8 load=16 target=40"), std::string::npos) << err;
    session.now_ms = t0 + 4000;
    err = capture_stderr([] { psx_netplay_rb_pump(); });
    EXPECT_NE(err.find("krovaneth: rb episode ABORT \xE2\x80\x94 seal timeout (peer missing snap / NACK lost)"),
              std::string::npos)
        << err;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    ASSERT_EQ(aborts().size(), 3u);
    EXPECT_EQ(aborts()[0].epoch, 8u);
    EXPECT_EQ(aborts()[0].a, 1u);  // a plain abort carries class 1, no realignment
    EXPECT_EQ(aborts()[0].b, 0u);
    EXPECT_EQ(psx_netplay_rb_rewind_cooldown_until(), 0u);  // a plain abort leaves the cool-down alone
}

TEST_F(RbEpisode, RefusalsAndTheCoolDown) {
    start();
    session.sim = 50;
    std::string err = capture_stderr([] {
        EXPECT_EQ(psx_netplay_rb_begin_rewind(46, 1), 0);  // empty ring
        EXPECT_EQ(psx_netplay_rb_begin_rewind(46, 1), 0);
        EXPECT_EQ(psx_netplay_rb_begin_rewind(47, 1), 0);
    });
    EXPECT_NE(err.find("rb begin REFUSED mismatch=46 slot=1 \xE2\x80\x94 no confirmed snap (ring count=0"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("rb begin REFUSED (+1 similar for mismatch=46)"), std::string::npos) << err;
    store_snapshot(32);
    g_rewind_cooldown_until = 60;
    err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(46, 1), 0); });
    EXPECT_NE(err.find("krovaneth: rb begin COOLDOWN mismatch=46 sim=50 until=60 streak=0"), std::string::npos) << err;
    session.sim = 60;
    g_bl_fork_cap = 32;  // the only snapshot is not below the cap: seat 1 refuses...
    s_local = 1;
    err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(46, 1), 0); });
    s_local = 0;
    EXPECT_NE(err.find("rb begin REFUSED mismatch=46 slot=1"), std::string::npos) << err;
    EXPECT_EQ(err.find("fork heal"), std::string::npos) << err;
    // ...and the host repairs the fork with its own state instead.
    err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(46, 1), 1); });
    EXPECT_NE(err.find("krovaneth: rb fork heal KF requested (hc-fork in play mismatch=46"), std::string::npos) << err;
    EXPECT_NE(err.find("krovaneth: rb begin fork heal KF apply-only load=32 mismatch=46"), std::string::npos) << err;
    EXPECT_EQ(g_bl_fork_cap, 0u);
    capture_stderr([] { rb_abort_episode("test"); });
    g_rewind_cooldown_until = 0;
    g_bl_fork_cap = 0;
    g_peer_nack_floor = 32;  // the peer refused this load before
    err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(46, 1), 0); });
    EXPECT_NE(err.find("rb choose_load refuse load=32 \xE2\x89\xA4 peer NACK floor 32"), std::string::npos) << err;
    g_peer_nack_floor = 0;
    g_bl_fork_cap = 0;
    capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(46, -1), 1); });
    EXPECT_EQ(session.syncs.back().slot, 0);  // a negative edge slot goes out as 0
    // One episode at a time: a second mismatch of the same seat during the seal phase is absorbed by
    // the open episode (its replay will cover it). Seat 1's input has not come past the target, so
    // the episode keeps it (seat 1 could not seal a row it never sampled): no BEGIN goes out.
    const size_t begins = session.syncs.size();
    err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(47, 1), 1); });
    EXPECT_NE(err.find("krovaneth: rb tip-extend defer-rereplay epoch=16 mismatch=47 target=56 (handshake phase=1)"),
              std::string::npos)
        << err;
    EXPECT_EQ(session.syncs.size(), begins);
    EXPECT_EQ(psx_netplay_rb_episode_target(), 56u);
    // Once seat 1's input through the live tick came, the episode widens to it.
    for (uint32_t t = 57; t <= 60; ++t) {
        PsxNetPad pad{};
        pad.buttons = 0xFFFF;
        for (uint8_t& axis : pad.axes) axis = 0x80;
        pad.valid = 1;
        session.pads[{1, np_sched_wire_for_sim(t)}] = pad;
    }
    err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(47, 1), 1); });
    EXPECT_NE(err.find("rb tip-extend epoch=16 56\xE2\x86\x92" "60 mismatch=47 slot=1 (light="),
              std::string::npos)
        << err;
    ASSERT_EQ(session.syncs.size(), begins + 1);  // the same episode's BEGIN, widened to the live tick
    EXPECT_EQ(session.syncs.back().epoch, 16u);
    EXPECT_EQ(session.syncs.back().c, 60u);
    EXPECT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_SEAL);
}

// A load further behind live than the inputs kept is refused by seat 1 (a replay there would run on
// inputs both seats have dropped); the host heals such a fork with its state at its newest snapshot.
TEST_F(RbEpisode, ALoadPastTheInputsKeptIsRefusedAndTheHostHealsAtItsNewestSnapshot) {
    start();
    store_snapshot(32);
    session.sim = 300;
    s_local = 1;
    std::string err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(46, 0), 0); });
    s_local = 0;
    EXPECT_NE(err.find("krovaneth: rb begin REFUSED mismatch=46 load=32 \xE2\x80\x94 268 ticks behind live, past the "
                       "inputs kept"),
              std::string::npos)
        << err;
    EXPECT_FALSE(psx_netplay_rb_active());
    store_snapshot(288);
    err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(46, 1), 1); });
    EXPECT_NE(err.find("krovaneth: rb fork heal KF mismatch 46\xE2\x86\x92" "289"), std::string::npos) << err;
    EXPECT_NE(err.find("krovaneth: rb begin fork heal KF apply-only load=288 mismatch=289"), std::string::npos) << err;
}

// A frontier past the peer's RESOLVED tick waits at what the peer or a confirmed interval snapshot
// vouches for; otherwise the load past the peer would only be deferred by the peer gate. Where a
// NACK's floor refuses that load (a seat that committed an agreed tick off the interval refuses
// every load behind it), an agreed tick the digests confirmed is loaded itself.
TEST_F(RbEpisode, TheLoadChoiceClampsItsFrontierToThePeersResolvedTick) {
    struct Case {
        const char* name;
        uint32_t peer_resolved, hc_through, agreed, nack_floor;
        bool gate_expired;
        uint32_t load;
        const char* clamp;  // the clamp line, or none
    } cases[] = {
        {"no peer RESOLVED", 0, 16, 48, 0, false, 48, nullptr},
        {"peer behind the frontier", 32, 16, 48, 0, false, 32,
         "krovaneth: rb choose_load clamp 48\xE2\x86\x92" "32 (peer RESOLVED; hc_iv=16)"},
        {"peer at the frontier", 48, 16, 48, 0, false, 48, nullptr},
        {"peer gate expired", 32, 16, 48, 0, true, 48, nullptr},
        {"confirmed interval snapshot above the peer", 24, 40, 48, 0, false, 32,
         "krovaneth: rb choose_load clamp 48\xE2\x86\x92" "32 (peer RESOLVED; hc_iv=32)"},
        {"agreed tick off the interval, no NACK", 32, 52, 52, 0, false, 48,
         "krovaneth: rb choose_load clamp 52\xE2\x86\x92" "48 (peer RESOLVED; hc_iv=48)"},
        {"agreed tick off the interval, a NACK's floor at the snapshot below", 32, 52, 52, 48, false, 52, nullptr},
        {"the same, the agreed tick's digests not yet in", 32, 50, 52, 48, false, 0,
         "krovaneth: rb choose_load refuse load=48 \xE2\x89\xA4 peer NACK floor 48"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        rbe_hc_prime_after(&s_hc, c.hc_through);
        session.sim = 60;
        for (uint32_t t : {16u, 32u, 48u}) store_snapshot(t);
        if (c.agreed % 16) store_snapshot(c.agreed);
        rb_set_agreed(c.agreed, c.agreed);
        g_peer_resolved_through = c.peer_resolved;
        g_peer_resolved_gate_expired = c.gate_expired ? 1 : 0;
        g_peer_nack_floor = c.nack_floor;
        const int want = c.load ? 1 : 0;  // load 0: refused
        const std::string err = capture_stderr([&] { EXPECT_EQ(psx_netplay_rb_begin_rewind(58, 1), want); });
        if (c.load) {
            EXPECT_NE(err.find("rb begin epoch="), std::string::npos) << err;
            EXPECT_NE(err.find("mismatch=58 load=" + std::to_string(c.load) + " "), std::string::npos) << err;
        }
        if (c.clamp)
            EXPECT_NE(err.find(c.clamp), std::string::npos) << err;
        else
            EXPECT_EQ(err.find("(peer RESOLVED; hc_iv="), std::string::npos) << err;
        psx_netplay_rb_shutdown();
    }
}

// ---- the classifying abort ----

struct Route {
    const char* reason;
    bool matched;         // the episode's baseline matched before the failure
    uint32_t cls;         // carried by the ABORT
    uint32_t realign;     // realign tick carried by the ABORT
    uint32_t cooldown;    // cool-down end (sim 60), 0 when cleared
    uint32_t fork_cap;
    const char* line;     // a line the route prints
};

// The episode loads 40 (target 50); the ring holds 16, 32 and 40; the simulation is at 60.
const Route kRoutes[] = {
    {"baseline core mismatch local=00000001 peer=00000002", false, 1, 32, 84, 40,
     "rb fork cap \xE2\x80\x94 next load must be < 40 (baseline mismatch there)"},
    {"baseline av mismatch local=00000001 peer=00000002", false, 1, 32, 84, 40, "rb realign tip below fork cap 40 \xE2\x86\x92 32"},
    {"baseline ext mismatch local=00000001 peer=00000002 (aux=0 cd=0 spad=0 dma=0 sio=0)", false, 1, 32, 84, 40,
     "rb realign queued tick=32"},
    {"ready timeout (peer never ACK'd baseline)", false, 1, 32, 84, 40, "(baseline mismatch there)"},
    {"post core diverge local=00000001 peer=00000002", true, 0, 40, 0, 0, "rb rewind cooldown cleared (post core"},
    {"post av diverge local=00000001 peer=00000002", true, 0, 40, 0, 0, "rb POST-DIVERGE diag epoch=8 load=40 tip=50"},
    {"post core diverge local=00000001 peer=00000002", false, 3, 0, 150, 0, "(live=60 streak=1 class=3)"},
    {"resim core diverge sim=45 local=00000001 peer=00000002", false, 1, 32, 84, 40, "(resim diverge there)"},
    {"episode load into FMV media (load=40)", false, 1, 32, 84, 40, "(FMV media load)"},
    {"ready timeout (initiator never sent GO)", false, 3, 0, 150, 0, "class=3"},
    {"verify timeout (peer POST missing)", true, 1, 40, 84, 0, "(live=60 streak=0 class=1)"},
};

TEST_F(RbEpisode, ReasonRoutingTable) {
    for (const Route& r : kRoutes) {
        SCOPED_TRACE(r.reason);
        start();
        for (uint32_t t : {16u, 32u, 40u}) store_snapshot(t);
        session.syncs.clear();
        session.sim = 60;
        open_episode(8, 40, 50);
        if (r.matched) {
            g_episode_baseline_matched = 1;
            g_episode_load_tick = 40;
        }
        const std::string err = capture_stderr([&] { rb_abort_episode_realign(r.reason); });
        EXPECT_NE(err.find(std::string("krovaneth: rb episode ABORT \xE2\x80\x94 ") + r.reason), std::string::npos) << err;
        EXPECT_NE(err.find(r.line), std::string::npos) << err;
        ASSERT_EQ(aborts().size(), 3u);
        EXPECT_EQ(aborts()[0].a, r.cls);
        EXPECT_EQ(aborts()[0].b, r.realign);
        EXPECT_EQ(psx_netplay_rb_rewind_cooldown_until(), r.cooldown);
        EXPECT_EQ(psx_netplay_rb_baseline_fork_cap(), r.fork_cap);
        EXPECT_EQ(psx_netplay_rb_active(), 0);
        EXPECT_EQ(psx_netplay_rb_load_pending(), r.realign ? 1 : 0);  // a realignment is queued
        psx_netplay_rb_shutdown();
    }
}

TEST_F(RbEpisode, RepeatedBaselineFailuresEscalateToAnUnrecoverableFork) {
    start();
    for (uint32_t t : {16u, 32u, 40u}) store_snapshot(t);
    const uint32_t expected_class[] = {1, 2, 2, 2};
    const uint32_t expected_cooldown[] = {84, 108, 108, 660};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        session.syncs.clear();
        session.sim = 60;
        open_episode(8 + 8 * i, 40, 50);
        const std::string err =
            capture_stderr([] { rb_abort_episode_realign("baseline core mismatch local=00000001 peer=00000002"); });
        ASSERT_EQ(aborts().size(), 3u);
        EXPECT_EQ(aborts()[0].a, expected_class[i]);
        EXPECT_EQ(psx_netplay_rb_rewind_cooldown_until(), expected_cooldown[i]);
        const bool storm = err.find("rb DESYNC \xE2\x80\x94 unrecoverable fork at tick=32 (4 consecutive baseline "
                                    "mismatches: baseline core mismatch") != std::string::npos;
        EXPECT_EQ(storm, i == 3) << err;
        if (i == 3) {
            EXPECT_NE(err.find("rb rewind cooldown until sim=660 (DESYNC fork storm)"), std::string::npos) << err;
            EXPECT_EQ(aborts()[0].b, 0u);  // keep live: no realignment
        }
        if (!rbe_snap_ring_has(psx_netplay_rb_ring(), 40)) store_snapshot(40);
        g_pending_load_valid = g_live_realign_pending = 0;
    }
    EXPECT_EQ(psx_netplay_rb_take_promote_sweep(), 1);
    EXPECT_EQ(psx_netplay_rb_take_promote_sweep(), 0);
}

TEST_F(RbEpisode, ResimDivergenceTwiceAtOneTickIsAStorm) {
    start();
    for (uint32_t t : {16u, 32u, 40u}) store_snapshot(t);
    session.sim = 60;
    open_episode(8, 40, 50);
    capture_stderr([] { rb_abort_episode_realign("resim core diverge sim=45 local=00000001 peer=00000002"); });
    EXPECT_EQ(aborts().back().a, 1u);
    g_pending_load_valid = g_live_realign_pending = 0;
    store_snapshot(40);
    session.sim = 60;  // the realignment moved it back
    open_episode(16, 40, 50);
    session.syncs.clear();
    std::string err = capture_stderr([] { rb_abort_episode_realign("resim core diverge sim=46 local=1 peer=2"); });
    EXPECT_EQ(err.find("storm"), std::string::npos) << err;  // another tick restarts the streak
    g_pending_load_valid = g_live_realign_pending = 0;
    if (!rbe_snap_ring_has(psx_netplay_rb_ring(), 40)) store_snapshot(40);
    session.sim = 60;
    open_episode(24, 40, 50);
    session.syncs.clear();
    err = capture_stderr([] { rb_abort_episode_realign("resim core diverge sim=46 local=1 peer=2"); });
    EXPECT_NE(err.find("rb DESYNC \xE2\x80\x94 resim diverge storm sim=46 (2\xC3\x97 same tick"), std::string::npos) << err;
    EXPECT_NE(err.find("rb rewind cooldown until sim=660 (DESYNC resim diverge storm)"), std::string::npos) << err;
    ASSERT_EQ(aborts().size(), 3u);
    EXPECT_EQ(aborts()[0].a, 2u);
}

TEST_F(RbEpisode, PeerAbortIsNotEchoedAndSetsItsCoolDown) {
    start();
    for (uint32_t t : {16u, 32u, 40u}) store_snapshot(t);
    session.sim = 60;
    open_episode(8, 40, 50);
    g_episode_snap_applied = 1;
    session.sync_in.push_back({2, 8, 1, 32, 0, 0, 0});
    session.sync_in.push_back({2, 8, 1, 32, 0, 0, 0});  // the second copy of the same ABORT
    std::string err = capture_stderr([] { psx_netplay_rb_pump(); });
    EXPECT_NE(err.find("krovaneth: rb episode ABORT \xE2\x80\x94 peer abort epoch=8 class=1"), std::string::npos) << err;
    EXPECT_NE(err.find("rb peer abort realign follow 32 (snap=32)"), std::string::npos) << err;
    EXPECT_TRUE(aborts().empty());  // never sent back
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(psx_netplay_rb_rewind_cooldown_until(), 84u);
    EXPECT_EQ(psx_netplay_rb_load_pending(), 1);
    // While idle: a class 2 ABORT with an unusable realign tick still cools down 48 ticks; class 1 does not.
    psx_netplay_rb_shutdown();
    start();
    session.sim = 60;
    session.sync_in.push_back({2, 16, 2, 0, 0, 0, 0});
    capture_stderr([] { psx_netplay_rb_pump(); });
    EXPECT_EQ(psx_netplay_rb_rewind_cooldown_until(), 108u);
    psx_netplay_rb_shutdown();
    start();
    session.sim = 60;
    session.sync_in.push_back({2, 24, 1, 0, 0, 0, 0});
    capture_stderr([] { psx_netplay_rb_pump(); });
    EXPECT_EQ(psx_netplay_rb_rewind_cooldown_until(), 0u);
}

// ---- the baseline handshake and the verify, without running the guest ----

// Opens an episode (load 16, target 40), lets the peer's seal rows complete it and applies the load:
// the local baseline is out. Returns the episode's epoch word.
uint32_t open_to_baseline(ScriptedRbSession& session) {
    session.sim = 40;
    capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(34, 1), 1); });
    const uint32_t epoch = session.syncs.back().epoch;
    for (uint32_t first = 0; first < 25; first += 24) {
        PsxRbSealRowsMsg m{};
        m.epoch = epoch, m.base = 16, m.target = 40, m.seat = 1, m.first_row = first;
        m.count = first ? 1 : 24;
        for (uint32_t i = 0; i < m.count; ++i) m.rows[i] = RbeInputFrame{16 + first + i, 0xFFFF, 0, 0, 0, 1, 0};
        session.seal_rows_in.push_back(m);
    }
    capture_stderr([] {
        psx_netplay_rb_pump();
        EXPECT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_BASELINE);
        EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
    });
    return epoch;
}

TEST_F(RbEpisode, BaselineMismatchAndReadyTimeoutAbortWithRealignment) {
    start();
    store_snapshot(16);
    store_snapshot(32);
    uint32_t epoch = open_to_baseline(session);
    ASSERT_EQ(session.baselines_sent.size(), 8u);  // the first burst, ready bit clear
    EXPECT_EQ(session.baselines_sent[0].epoch, epoch);
    EXPECT_EQ(session.baselines_sent[0].load, 16u);
    EXPECT_EQ(session.baselines_sent[0].flags, 0u);
    PsxRbBaselineMsg peer = session.baselines_sent[0];
    peer.core ^= 1;
    session.baselines_in.push_back(peer);
    std::string err = capture_stderr([] { psx_netplay_rb_pump(); });
    char line[128];
    std::snprintf(line, sizeof line, "rb episode ABORT \xE2\x80\x94 baseline core mismatch local=%08x peer=%08x",
                  session.baselines_sent[0].core, peer.core);
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(psx_netplay_rb_baseline_fork_cap(), 16u);
    EXPECT_EQ(aborts().back().a, 3u);  // nothing held below the cap: no realignment
    EXPECT_EQ(psx_netplay_rb_rewind_cooldown_until(), 40u + 90u);

    // An equal baseline without the ready bit: the leader waits out the 4 s budget.
    psx_netplay_rb_shutdown();
    start();
    store_snapshot(16);
    store_snapshot(32);
    session.syncs.clear();
    session.baselines_sent.clear();
    epoch = open_to_baseline(session);
    session.baselines_in.push_back(session.baselines_sent[0]);
    const uint64_t t0 = session.now_ms;
    err = capture_stderr([&] {
        for (uint64_t ms = 0; ms < 4000; ms += 20) {
            session.now_ms = t0 + ms;
            psx_netplay_rb_pump();
        }
    });
    EXPECT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_BASELINE) << err;
    session.now_ms = t0 + 4000;
    err = capture_stderr([] { psx_netplay_rb_pump(); });
    EXPECT_NE(err.find("rb ready timeout \xE2\x80\x94 abort (no peer ready-ACK) waited=4000ms budget=4000"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("rb episode ABORT \xE2\x80\x94 ready timeout (peer never ACK'd baseline)"), std::string::npos);
    EXPECT_EQ(psx_netplay_rb_baseline_fork_cap(), 16u);  // no digest differed, yet the load is capped
}

// A matched episode holds its tip (nothing is confirmed past it); with nothing held and the peer
// not ahead, the SAFETY cap commits it 250 ms later.
void commit_tip_hold(ScriptedRbSession& session) {
    ASSERT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_TIP_HOLD);
    session.now_ms += 250;
    const std::string err = capture_stderr([] { psx_netplay_rb_pump(); });
    EXPECT_NE(err.find("rb tip-hold SAFETY CAP 250"), std::string::npos) << err;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(session.syncs.back().op, 3u);
}

TEST_F(RbEpisode, VerifyIgnoresStaleTipsFoldsTheRttAndTimesOut) {
    start();
    store_snapshot(16);
    store_snapshot(32);
    const uint32_t epoch = open_to_baseline(session);
    PsxRbBaselineMsg ack = session.baselines_sent[0];
    ack.flags = 1;
    session.baselines_in.push_back(ack);
    capture_stderr([] { psx_netplay_rb_pump(); });
    ASSERT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_REPLAY);
    EXPECT_EQ(session.sim, 17u);
    // Pretend the replay reached the target.
    capture_stderr([] { rb_enter_verify_at_tip(40); });
    ASSERT_EQ(session.posts_sent.size(), 1u);
    const PsxRbPostMsg ours = session.posts_sent[0];
    EXPECT_EQ(ours.epoch, epoch);
    EXPECT_EQ(ours.tip, 40u);

    PsxRbPostMsg stale = ours;
    stale.tip = 39;
    session.posts_in.push_back(stale);
    session.now_ms += 300;
    std::string err = capture_stderr([] { psx_netplay_rb_pump(); });
    EXPECT_NE(err.find("rb post ignore stale tip=39 (episode tip=40"), std::string::npos) << err;
    EXPECT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_VERIFY);
    EXPECT_EQ(session.posts_sent.size(), 2u);  // resent while waiting
    session.posts_in.push_back(ours);
    err = capture_stderr([] { psx_netplay_rb_pump(); });
    EXPECT_EQ(psx_netplay_rb_rtt_estimate_ms(), 300u);  // the first sample as it is
    EXPECT_NE(err.find("rb post match"), std::string::npos) << err;
    commit_tip_hold(session);

    // A second episode: a 2,500 ms sample leaves the estimate alone; a later 100 ms one is folded in.
    for (uint64_t sample : {2500u, 100u}) {
        // Forget the committed tip: its pinned snapshot, the digest confirmation primed after it and
        // the agreed watermark it set.
        rbe_snap_ring_clear(psx_netplay_rb_ring());
        rbe_hc_prime_after(&s_hc, 16);
        g_agreed_valid = 0;
        store_snapshot(16);
        store_snapshot(32);
        open_to_baseline(session);
        ack = session.baselines_sent.back();
        ack.epoch = session.syncs.back().epoch;
        for (auto it = session.syncs.rbegin(); it != session.syncs.rend(); ++it)
            if (it->op == 1) { ack.epoch = it->epoch; break; }
        ack.flags = 1;
        session.baselines_in.push_back(ack);
        capture_stderr([] {
            psx_netplay_rb_pump();
            rb_enter_verify_at_tip(40);
        });
        PsxRbPostMsg p = session.posts_sent.back();
        session.now_ms += sample;
        session.posts_in.push_back(p);
        capture_stderr([] { psx_netplay_rb_pump(); });
        commit_tip_hold(session);
        EXPECT_EQ(psx_netplay_rb_active(), 0);
    }
    EXPECT_EQ(psx_netplay_rb_rtt_estimate_ms(), (3u * 300u + 100u) / 4u);

    // No POST from the peer: the verify times out after 4 s and realigns.
    rbe_snap_ring_clear(psx_netplay_rb_ring());
    rbe_hc_prime_after(&s_hc, 16);
    g_agreed_valid = 0;
    store_snapshot(16);
    store_snapshot(32);
    open_to_baseline(session);
    ack = session.baselines_sent.back();
    for (auto it = session.syncs.rbegin(); it != session.syncs.rend(); ++it)
        if (it->op == 1) { ack.epoch = it->epoch; break; }
    ack.flags = 1;
    session.baselines_in.push_back(ack);
    capture_stderr([] {
        psx_netplay_rb_pump();
        rb_enter_verify_at_tip(40);
    });
    const uint64_t t0 = session.now_ms;
    session.now_ms = t0 + 3999;
    capture_stderr([] { psx_netplay_rb_pump(); });
    EXPECT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_VERIFY);
    session.now_ms = t0 + 4000;
    err = capture_stderr([] { psx_netplay_rb_pump(); });
    EXPECT_NE(err.find("rb episode ABORT \xE2\x80\x94 verify timeout (peer POST missing)"), std::string::npos) << err;
    EXPECT_NE(err.find("rb realign queued tick=16"), std::string::npos) << err;  // the matched load
}

// The stale-tip line is said once a tip within a session: a new session in this process, whose
// episode has the same tip, says it again.
TEST_F(RbEpisode, ANewSessionSaysAStaleTipAgain) {
    for (int match = 0; match < 2; match++) {
        SCOPED_TRACE(match);
        if (match) {
            psx_netplay_rb_shutdown();
            rbe_hc_reset(&s_hc);
        }
        start();
        store_snapshot(16);
        store_snapshot(32);
        const uint32_t epoch = open_to_baseline(session);
        PsxRbBaselineMsg ack = session.baselines_sent.back();
        ack.epoch = epoch;
        ack.flags = 1;
        session.baselines_in.push_back(ack);
        capture_stderr([] {
            psx_netplay_rb_pump();
            rb_enter_verify_at_tip(40);
        });
        ASSERT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_VERIFY);
        PsxRbPostMsg stale = session.posts_sent.back();
        stale.tip = 39;
        session.posts_in.push_back(stale);
        const std::string err = capture_stderr([] { psx_netplay_rb_pump(); });
        EXPECT_NE(err.find("rb post ignore stale tip=39 (episode tip=40"), std::string::npos) << err;
    }
}

// ---- what a proof leaves in the log ----

// open_to_baseline, then the peer's ready-ACK: the GO goes out and tick 17 is armed.
void open_to_replay(ScriptedRbSession& session) {
    open_to_baseline(session);
    PsxRbBaselineMsg ack = session.baselines_sent[0];
    ack.flags = 1;
    session.baselines_in.push_back(ack);
    capture_stderr([] { psx_netplay_rb_pump(); });
    ASSERT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_REPLAY);
    ASSERT_EQ(session.sim, 17u);
}

// The 8 hex digits after key in text ("" when key is missing).
std::string hex_after(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    return at == std::string::npos ? std::string() : text.substr(at + key.size(), 8);
}

std::string hex8(uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

// Every replayed tick is audited when it is armed and when it has finished: the finished tick's
// digest is recorded and the next tick's arm line reuses it. A resimulation divergence logs the
// register groups, every register and every part digest of the machine before it aborts.
TEST_F(RbEpisode, ReplayedTicksAreAuditedAndAResimDivergenceLogsEveryPart) {
    start();
    store_snapshot(16);
    store_snapshot(32);
    open_to_replay(session);
    s_ctx.gpr[16] = 0x12345678;
    std::string err = capture_stderr([] { psx_netplay_rb_finish_frame(); });
    const std::string fin = hex_after(err, "krovaneth: rb audit fin sim=17 dig=");
    ASSERT_EQ(fin.size(), 8u) << err;
    EXPECT_NE(err.find("krovaneth: rb audit fin sim=17 dig=" + fin + " core=" + fin +
                       " av=00000000 cd=00000000 cyc="),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("krovaneth: rb audit arm sim=18 dig=" + fin + " core=" + fin), std::string::npos) << err;
    const size_t arm = err.find("krovaneth: rb audit arm sim=18");
    ASSERT_NE(arm, std::string::npos);
    const std::string arm_line = err.substr(arm, err.find('\n', arm) - arm);
    EXPECT_NE(arm_line.find(" s0="), std::string::npos) << arm_line;
    EXPECT_NE(arm_line.find(" s1=ffff"), std::string::npos) << arm_line << "  (the peer's sealed row)";
    ASSERT_EQ(session.sim, 18u);

    s_ctx.pc = 0x80012340;
    err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(18, 1, 2), 1); });
    const size_t split = err.find("krovaneth: rb cpu-split abort raw_pc=80012340 sticky=" +
                                  hex8(psx_netplay_rb_sticky_bb_pc()) + " gpr=" +
                                  hex8(crc32_compute(s_ctx.gpr, sizeof s_ctx.gpr)) + " hi_lo=");
    const size_t dump = err.find("krovaneth: rb gpr-dump abort r00=00000000 r01=");
    GuestCpuContext copy = s_ctx;
    copy.pc = 0;
    NetplayCoreDigestParts parts{};
    netplay_core_digest_parts(&copy, &parts);
    const size_t all = err.find("krovaneth: rb abort-parts sim=18 cpu=" + hex8(parts.cpu) + " clk=" +
                                hex8(parts.clocks) + " tim=" + hex8(parts.timers) + " ram=" + hex8(parts.ram));
    const size_t aborted = err.find("krovaneth: rb episode ABORT \xE2\x80\x94 resim core diverge sim=18");
    ASSERT_NE(split, std::string::npos) << err;
    ASSERT_NE(dump, std::string::npos) << err;
    ASSERT_NE(all, std::string::npos) << err;
    ASSERT_NE(aborted, std::string::npos) << err;
    EXPECT_NE(err.find(" r16=12345678 ", dump), std::string::npos) << err;
    EXPECT_LT(split, dump);
    EXPECT_LT(dump, all);
    EXPECT_LT(all, aborted);
}

// The verify pins the tip it proves (the tip hold and the chain keep that pin), and a failed pin
// is only reported: the POST still goes out.
TEST_F(RbEpisode, TheVerifyPinsItsTipAndGoesOnWhenThePinFails) {
    for (const bool pin_fails : {false, true}) {
        SCOPED_TRACE(pin_fails ? "pin fails" : "pinned");
        start();
        store_snapshot(16);
        store_snapshot(32);
        session.posts_sent.clear();
        open_to_replay(session);
        ASSERT_EQ(g_pin_tick, 16u);  // the episode's load
        if (pin_fails) g_b.entry_pc = nullptr;  // no state can be written without the BIOS identity
        const std::string err = capture_stderr([] { rb_enter_verify_at_tip(40); });
        g_b.entry_pc = &s_entry;
        EXPECT_EQ(err.find("krovaneth: rb verify tip pin FAILED tip=40\n") != std::string::npos, pin_fails) << err;
        EXPECT_EQ(err.find("krovaneth: rb baseline pinned from CPU tick=40 ") != std::string::npos, !pin_fails) << err;
        EXPECT_EQ(g_pin_tick, pin_fails ? 16u : 40u);
        EXPECT_NE(err.find("krovaneth: rb cpu-split post raw_pc="), std::string::npos) << err;
        EXPECT_NE(err.find("krovaneth: rb gpr-dump post r00="), std::string::npos) << err;
        EXPECT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_VERIFY);
        ASSERT_EQ(session.posts_sent.size(), 1u);
        EXPECT_EQ(session.posts_sent[0].tip, 40u);
        psx_netplay_rb_shutdown();
    }
}

// A POST divergence reports the episode's rows (sealed beside the input history, "!" where they
// differ) and both peers' frame digests from the load to the tip, naming the first tick where they
// differ. It realigns to the matched load: the tip the verify pinned is this peer's replay alone.
TEST_F(RbEpisode, APostDivergenceReportsRowsAndDigestsAndRealignsToTheMatchedLoad) {
    start();
    store_snapshot(16);
    store_snapshot(32);
    RbeInputFrame history{20, 0xFFFE, 0, 0, 0, 1, 0};  // seat 1 as predicted here; the peer sealed 0xFFFF
    ASSERT_EQ(rbe_ih_put(&s_hist, 1, &history), 1);
    open_to_replay(session);
    for (uint32_t t = 17; t <= 40; ++t) {
        rbe_hc_note_local(&s_hc, t, t);
        if (t >= 25) rbe_hc_note_peer(&s_hc, t, t < 30 ? t : t + 1000);
    }
    capture_stderr([] { rb_enter_verify_at_tip(40); });
    ASSERT_EQ(g_pin_tick, 40u);
    PsxRbPostMsg peer = session.posts_sent.back();
    peer.core ^= 1;
    session.posts_in.push_back(peer);
    session.syncs.clear();
    const std::string err = capture_stderr([] { psx_netplay_rb_pump(); });
    const char* const lines[] = {
        "krovaneth: rb POST-DIVERGE diag epoch=",
        " load=16 tip=40 seal_base=16 span=",
        " sealed=1 why=post core diverge local=",
        "krovaneth: rb POST-DIVERGE seals (btn; P=predicted):\n  t=16 s0=",
        "\n  t=20 s0=",
        " s1=ffff/h=fffe!\n  t=21 s0=",
        "\n  t=40 s0=",
        "krovaneth: rb POST-DIVERGE fc (local/peer core):\n  t=16 L=00000000? P=00000000?\n"
        "  t=17 L=00000011 P=00000000?\n",
        "  t=29 L=0000001d P=0000001d ok\n  t=30 L=0000001e P=00000406 MISMATCH\n",
        "  t=40 L=00000028 P=00000410 MISMATCH\n",
        "krovaneth: rb POST-DIVERGE fc coverage local=24 peer=16 both=16 ok=5 span=25\n",
        "krovaneth: rb POST-DIVERGE fc FIRST_MISMATCH t=30 local=0000001e peer=00000406 (POST tip=40 \xE2\x80\x94 fork "
        "was 10 ticks earlier)\n",
        "krovaneth: rb realign queued tick=16 ",
    };
    size_t at = 0;
    for (const char* line : lines) {
        const size_t found = err.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order: " << line << "\n" << err;
        at = found;
    }
    ASSERT_EQ(aborts().size(), 3u);
    EXPECT_EQ(aborts()[0].a, 0u);   // a POST divergence with a realignment: no penalty
    EXPECT_EQ(aborts()[0].b, 16u);  // the tick both peers hold
}

// Without a first differing tick the report says why: the peer's digests never came, the two
// sides' digests never overlap, or they all agree (the fork lies in what the frame digest leaves
// out). An episode without sealed rows says it has none.
TEST_F(RbEpisode, TheDivergenceReportSaysWhyItFoundNoDifferingTick) {
    struct Case {
        const char* name;
        bool sealed;
        uint32_t local_lo, local_hi, peer_lo, peer_hi;  // digests t noted over each range (0, 0: none)
        const char* line;
    };
    const Case cases[] = {
        {"no peer digest", true, 41, 50, 0, 0,
         "FIRST_MISMATCH: none \xE2\x80\x94 peer FC hole (0 peer digests in load..tip; relay loss?)\n"},
        {"no overlap", true, 41, 45, 46, 50,
         "FIRST_MISMATCH: none \xE2\x80\x94 no overlapping local+peer FC ticks in ring\n"},
        {"all agree", true, 41, 50, 41, 50,
         "FIRST_MISMATCH: none in ring (10 overlapping FC ok \xE2\x80\x94 tip cores matched; wire dig_m is "
         "core-only)\n"},
        {"not sealed", false, 41, 50, 41, 50, "rb POST-DIVERGE seals: (none \xE2\x80\x94 inputs not sealed or empty span)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        for (uint32_t t : {16u, 32u, 40u}) store_snapshot(t);
        session.sim = 60;
        if (c.sealed) {
            open_episode(8, 40, 50);
        } else {
            QNetRbEpisode e{8, 41, 40, 50, 1, 1, 0, 0};
            qnet_rb_begin_episode(psx_netplay_rb_machine(), &e);
            qnet_rb_set_phase(psx_netplay_rb_machine(), QNET_RB_PHASE_VERIFY);
        }
        rbe_hc_prime_after(&s_hc, 40);
        for (uint32_t t = c.local_lo; c.local_lo && t <= c.local_hi; ++t) rbe_hc_note_local(&s_hc, t, t);
        for (uint32_t t = c.peer_lo; c.peer_lo && t <= c.peer_hi; ++t) rbe_hc_note_peer(&s_hc, t, t);
        const std::string err =
            capture_stderr([] { rb_abort_episode_realign("post core diverge local=00000001 peer=00000002"); });
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_EQ(err.find(" MISMATCH\n"), std::string::npos) << err;
        psx_netplay_rb_shutdown();
    }
}

// ---- a whole episode on the test machine ----
//
// The live run records the POST digest of every tick (the reference). At tick 128 a misprediction
// of seat 1 at tick 124 opens an episode (load 120, target 130); the scripted peer answers with its
// seal rows, its baseline (equal to ours, ready bit set) and, after our POST, its own. The live run
// goes on to tick 132, then the load, the handshake and the replay of 121..130 run, and the POST
// sent at 130 must equal the reference's digest at 130.

constexpr uint32_t kLoad = 120, kMismatch = 124, kBegin = 128, kTarget = 130, kLiveEnd = 132;
constexpr uint32_t kFrameCap = 100000;

enum class Phase { Live, Replay, Done };
Phase s_phase;
bool s_rollback_due, s_resumed;
uint32_t s_ref_post[kLiveEnd + 1];
uint16_t s_pad0[kLiveEnd + 2], s_pad1[kLiveEnd + 2];
ScriptedRbSession* s_peer;
uint32_t s_epoch;

uint32_t post_digest_now(void) {
    GuestCpuContext copy = s_ctx;
    copy.pc = 0;
    NetplayCoreDigestParts parts{};
    netplay_core_digest_parts(&copy, &parts);
    return parts.core;
}

// The peer's seal rows of seat 1: the inputs it really played.
void peer_sends_seal_rows(void) {
    PsxRbSealRowsMsg m{};
    m.epoch = s_epoch, m.base = kLoad, m.target = kTarget, m.seat = 1, m.first_row = 0;
    m.count = kTarget - kLoad + 1;
    for (uint32_t i = 0; i < m.count; ++i) m.rows[i] = RbeInputFrame{kLoad + i, s_pad1[kLoad + i], 0, 0, 0, 1, 0};
    s_peer->seal_rows_in.push_back(m);
}

void episode_frame_hook(void) {
    const uint32_t f = uint32_t(s_frame_count);
    if (s_phase == Phase::Live) {
        s_peer->sim = f;
        s_ref_post[f] = post_digest_now();
        sio_set_pad_state_slot(0, s_pad0[f + 1]);
        sio_set_pad_state_slot(1, s_pad1[f + 1]);
        if (f == kLoad) {
            // A load leaves the GTE registers in their canonical form; the reference run takes the
            // same form here, so both runs hold the same words from tick 120 on.
            gte_canonicalize_cpu_state(&s_ctx);
            psx_netplay_rb_request_snap(kLoad);
        }
        if (f == kBegin) {
            if (psx_netplay_rb_begin_rewind(kMismatch, 1) != 1) std::abort();
            s_epoch = s_peer->syncs.back().epoch;
            peer_sends_seal_rows();
            psx_netplay_rb_pump();  // all rows sealed: the baseline phase asks for the load
        }
        if (f == kLiveEnd) s_rollback_due = true;
        return;
    }
    if (s_phase == Phase::Replay) {
        psx_netplay_rb_finish_frame();
        if (f == kTarget) {
            s_phase = Phase::Done;
            psx_request_return_to_lobby();
        }
    }
}

void episode_poll(GuestCpuContext* ctx, uint32_t pc) {
    psx_netplay_rb_poll(ctx, pc);
    if (!s_rollback_due || s_resumed) return;
    // The front end's admit: applies the load and sends our baseline.
    psx_netplay_rb_try_admit();
    if (s_peer->baselines_sent.empty()) std::abort();
    PsxRbBaselineMsg ack = s_peer->baselines_sent.back();
    ack.flags = 1;  // the follower's ready-ACK
    s_peer->baselines_in.push_back(ack);
    psx_netplay_rb_pump();  // baselines match: the GO goes out and tick 121 is armed
    if (psx_netplay_rb_phase() != QNET_RB_PHASE_REPLAY) std::abort();
    s_resumed = true;
    s_phase = Phase::Replay;
    s_frame_count = kLoad;
    psx_netplay_rb_flush_resume();  // does not return
}

TEST_F(RbEpisode, MispredictReplaysToTheTargetAndVerifiesLikeTheReferenceRun) {
    for (uint32_t t = 0; t <= kLiveEnd + 1; ++t) {
        s_pad0[t] = uint16_t(0xFFFF ^ (t * 37 & 0x0FF0));
        s_pad1[t] = uint16_t(0xFFFF ^ (t * 91 & 0x00F7));
    }
    for (uint32_t t = 0; t <= kLiveEnd; ++t) session.pads[{0, np_sched_wire_for_sim(t)}] = PsxNetPad{};
    for (uint32_t t = 0; t <= kLiveEnd; ++t) {
        PsxNetPad pad{};
        pad.buttons = s_pad0[t];
        for (uint8_t& axis : pad.axes) axis = 0x80;
        pad.valid = 1;
        session.pads[{0, np_sched_wire_for_sim(t)}] = pad;  // our own inputs; seat 1's are not known here
    }
    start();
    s_peer = &session;
    s_phase = Phase::Live;
    s_rollback_due = s_resumed = false;
    MachineHookTable hooks = *machine_hooks_neutral();
    hooks.netplay_poll_snap = episode_poll;
    machine_hooks_install(&hooks);
    test_rom_set_frame_hook(episode_frame_hook);
    std::string err = capture_stderr([] {
        s_ctx = GuestCpuContext{};
        test_rom_run_frames(&s_ctx, kFrameCap);
    });
    machine_hooks_install(nullptr);
    test_rom_set_frame_hook(nullptr);
    ASSERT_TRUE(s_resumed) << err;
    ASSERT_EQ(s_phase, Phase::Done) << err;

    EXPECT_NE(err.find("krovaneth: rb begin epoch=8 mismatch=124 load=120 target=130 slot=1"), std::string::npos) << err;
    EXPECT_NE(err.find("krovaneth: rb episode load_tick=120 (snap pending)"), std::string::npos) << err;
    EXPECT_NE(err.find("krovaneth: rb baseline ready-ACK sent load=120 (burst=8)"), std::string::npos) << err;
    EXPECT_NE(err.find("krovaneth: rb replay 121..130"), std::string::npos) << err;
    // Every replayed tick ran with the sealed rows, each finished once.
    for (uint32_t t = kLoad + 1; t <= kTarget; ++t)
        EXPECT_NE(err.find("krovaneth: rb finish_frame sim=" + std::to_string(t) + " target=130"), std::string::npos) << t;
    EXPECT_EQ(psx_netplay_rb_take_replay_ticks(), uint64_t(kTarget - kLoad));

    // The begin went out once with the episode's identity, the seal rows of seat 0 with it.
    ASSERT_FALSE(session.syncs.empty());
    EXPECT_EQ(session.syncs[0].op, 1u);
    EXPECT_EQ(session.syncs[0].b, kLoad);
    EXPECT_EQ(session.syncs[0].c, kTarget);
    ASSERT_FALSE(session.seal_rows_sent.empty());
    EXPECT_EQ(session.seal_rows_sent[0].seat, 0);
    EXPECT_EQ(session.seal_rows_sent[0].count, kTarget - kLoad + 1);
    // Baselines: 8 non-ready, then the GO burst of 8 ready ones.
    size_t ready = 0;
    for (const auto& b : session.baselines_sent) ready += b.flags & 1;
    EXPECT_EQ(ready, 8u);

    // The POST equals the reference run's digest at the target.
    ASSERT_EQ(session.posts_sent.size(), 1u);
    EXPECT_EQ(session.posts_sent[0].tip, kTarget);
    EXPECT_EQ(session.posts_sent[0].core, s_ref_post[kTarget]);
    EXPECT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_VERIFY);

    // The peer's equal POST commits the episode.
    session.posts_in.push_back(session.posts_sent[0]);
    err = capture_stderr([] { psx_netplay_rb_pump(); });
    EXPECT_NE(err.find("krovaneth: rb post match epoch=8 tip=130"), std::string::npos) << err;
    // Nothing of seat 1 is confirmed past the tip: the episode holds it, then commits through 130.
    EXPECT_NE(err.find("krovaneth: rb ownership final tip=130 frontier=130 min_ahead=6 \xE2\x86\x92 tip-hold"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("krovaneth: rb tip-hold through=130 until=155 invent_slack=2"), std::string::npos) << err;
    commit_tip_hold(session);
    EXPECT_EQ(session.syncs.back().c, 0u);
    EXPECT_EQ(session.syncs.back().b, kTarget);
}

}  // namespace
