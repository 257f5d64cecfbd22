// The console rollback layer against a scripted session: the snapshot schedule (which ticks the
// ring holds after a run of live ticks, by switch), the safe resume PC and the repair of a loaded
// snapshot's PC, the boot digest gate (holds, resend interval, a mismatch holds for good), the
// replay stall abort, the confirmed headroom and the tip hold's invent slack, a resume that cannot
// jump, and on the test machine a save, 60 ticks, a load and a replay that ends on the same
// digests.
//
// The machine hooks run inside guest execution and leave it by longjmp (the resume and the end of
// the run): they keep their data in file-level variables and hold nothing with a destructor.
#include "state/psx_netplay_rb.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/frame_count.h"
#include "core/bios_backend.h"
#include "core/machine_hooks.h"
#include "core/scheduler.h"
#include "gpu/gte.h"
#include "audio_input/sio.h"
#include "state/netplay_snap_ring.h"
#include "state/netplay_state_digest.h"
#include "state/psx_netplay_rb_state.h"  // pending loads are set by episode steps; tests set them directly
#include "state/np_sched.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"
#include "tests/state/rb_layer_fixture.h"
#include "tests/state/state_machine.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_rb_session.h"
#include "tests/support/scripted_sched_host.h"  // capture_stderr, text_lines
#include "tests/test_rom/test_rom_machine.h"

namespace {

class RbLayer : public RbLayerFixture {
protected:
    // Finishes live ticks first..last: each asks for its snapshot, taken at the next check point.
    void run_live_ticks(uint32_t first, uint32_t last) {
        for (uint32_t t = first; t <= last; ++t) {
            session.sim = t;
            psx_netplay_rb_request_snap(t);
            psx_netplay_rb_poll(&s_ctx, kRomPc);
        }
    }
    std::set<uint32_t> ring_ticks(uint32_t upto) {
        std::set<uint32_t> held;
        for (uint32_t t = 0; t <= upto; ++t)
            if (rbe_snap_ring_has(psx_netplay_rb_ring(), t)) held.insert(t);
        return held;
    }
};

std::set<uint32_t> range(uint32_t lo, uint32_t hi, std::set<uint32_t> plus = {}) {
    for (uint32_t t = lo; t <= hi; ++t) plus.insert(t);
    return plus;
}

TEST_F(RbLayer, SnapshotScheduleByTheSwitches) {
    struct Case {
        const char* interval;  // PSX_NET_SNAP_INTERVAL (null: unset)
        const char* dense;     // PSX_NET_SNAP_DENSE
        uint32_t last_tick;
        std::set<uint32_t> held;
    } cases[] = {
        {nullptr, nullptr, 24, range(17, 24, {0, 16})},     // the defaults: interval 16, dense 8
        {nullptr, "0", 40, {0, 16, 32}},                    // dense snapshots off
        {"4", nullptr, 24, {0, 4, 8, 12, 16, 20, 24, 14, 15, 17, 18, 19, 21, 22, 23}},
        {"0", nullptr, 24, range(17, 24, {0, 16})},         // out of range: 16 stays
        {"33", "3", 24, {0, 16, 22, 23, 24}},
        {"x", "25", 24, range(17, 24, {0, 16})},            // unparsable and out of range
        {"1", nullptr, 44, range(6, 44, {0})},              // every tick; the ring evicts the oldest but
                                                            // the agreed tick 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("interval=") + (c.interval ? c.interval : "-") + " dense=" + (c.dense ? c.dense : "-"));
        ScopedEnv interval("PSX_NET_SNAP_INTERVAL", c.interval);
        ScopedEnv dense("PSX_NET_SNAP_DENSE", c.dense);
        start();
        run_live_ticks(0, c.last_tick);
        EXPECT_EQ(ring_ticks(c.last_tick + 8), c.held);
        psx_netplay_rb_shutdown();
    }
}

// Dense ticks that leave the window keep their snapshots while a load may still need them: the
// pinned tick and the agreed span (a commit pins its tick and agrees on it; live ticks pushed
// before the commit still sit in the window and must not take the committed snapshot along). While
// the tip is held, the window stops at the agreed watermark or a pending re-replay's start: it
// grows to 24 ticks, then drops only ticks at or below that bound, and a full window takes no
// A fork heal joins the seats' states at its tick; every older state is a forked one. Its
// snapshots (and a pin below it) are withdrawn and no realignment, an abort's included, goes
// below the heal again.
TEST_F(RbLayer, NoRealignGoesBelowAForkHeal) {
    start();
    session.sim = 60;
    run_live_ticks(16, 16);
    run_live_ticks(32, 32);
    run_live_ticks(48, 48);
    ASSERT_TRUE(rbe_snap_ring_has(psx_netplay_rb_ring(), 32));
    const std::string err = capture_stderr([] {
        rb_fork_heal_live(48);
        rb_schedule_live_realign(32, "resim core diverge");
    });
    EXPECT_NE(err.find("krovaneth: rb heal floor tick=48 (forked snapshots withdrawn="), std::string::npos) << err;
    EXPECT_NE(err.find("krovaneth: rb realign SKIPPED tick=32 \xE2\x80\x94 below the fork heal at tick 48"),
              std::string::npos)
        << err;
    EXPECT_FALSE(rbe_snap_ring_has(psx_netplay_rb_ring(), 16));
    EXPECT_FALSE(rbe_snap_ring_has(psx_netplay_rb_ring(), 32));
    EXPECT_TRUE(rbe_snap_ring_has(psx_netplay_rb_ring(), 48));
    EXPECT_EQ(g_pending_load_valid, 0u);
    EXPECT_EQ(g_agreed_through, 48u);
}

// more (their snapshots are still taken).
TEST_F(RbLayer, TheDenseWindowKeepsWhatALoadMayStillNeed) {
    enum Setup { kNothing, kPin, kAgreedSpan, kTipHoldAgreed, kTipHoldRereplay };
    struct Case {
        const char* name;
        Setup setup;
        std::set<uint32_t> held;  // of ticks 17..47 after live ticks 0..47
    } cases[] = {
        {"nothing kept", kNothing, range(40, 47, {32})},
        {"the pinned tick", kPin, range(40, 47, {20, 32})},
        {"the agreed span", kAgreedSpan, range(40, 47, {19, 20, 21, 32})},
        {"tip hold at the agreed watermark 23", kTipHoldAgreed, range(23, 47)},
        {"tip hold with a re-replay from 20", kTipHoldRereplay, range(21, 47)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        run_live_ticks(0, 23);
        QNetRb* rb = psx_netplay_rb_machine();
        switch (c.setup) {
        case kNothing: break;
        case kPin: ASSERT_EQ(rb_pin_baseline_from_ring(20), 1); break;
        case kAgreedSpan: rb_set_agreed(21, 19); break;
        case kTipHoldAgreed:
        case kTipHoldRereplay: {
            rb_set_agreed(23, 23);
            QNetRbEpisode e{8, 20, 16, 23, 1, 1, 0, 0};
            qnet_rb_begin_episode(rb, &e);
            qnet_rb_set_phase(rb, QNET_RB_PHASE_TIP_HOLD);
            if (c.setup == kTipHoldRereplay) {
                g_tip_hold_rereplay_pending = 1;
                g_tip_hold_rereplay_from = 20;
            }
            break;
        }
        }
        capture_stderr([&] { run_live_ticks(24, 47); });
        std::set<uint32_t> held;
        for (uint32_t t : ring_ticks(47))
            if (t >= 17) held.insert(t);
        EXPECT_EQ(held, c.held);
        g_tip_hold_rereplay_pending = g_tip_hold_rereplay_from = 0;
        qnet_rb_session_reset(rb);
        psx_netplay_rb_shutdown();
    }
}

// A full ring at the default depth stays inside the raw blob budget: 40 blobs of at most 5 MiB.
TEST_F(RbLayer, FullRingFitsTheBudget) {
    ScopedEnv interval("PSX_NET_SNAP_INTERVAL", "1");
    start();
    run_live_ticks(0, PSX_RB_SNAP_DEPTH + 4);
    RbeSnapRing* ring = psx_netplay_rb_ring();
    ASSERT_EQ(rbe_snap_ring_count(ring), uint32_t(PSX_RB_SNAP_DEPTH));
    uint64_t total = 0;
    for (uint32_t t = 0; t <= PSX_RB_SNAP_DEPTH + 4; ++t) {
        uint64_t size = 0;
        if (!rbe_snap_ring_peek(ring, t, &size)) continue;
        EXPECT_LE(size, 5u << 20) << t;
        total += size;
    }
    EXPECT_LE(total, uint64_t(PSX_RB_SNAP_DEPTH) * (5u << 20));
    std::printf("ring of %u snapshots: %.1f MiB\n", PSX_RB_SNAP_DEPTH, double(total) / (1 << 20));
}

TEST_F(RbLayer, ReplayedTicksAreAuthoritativeAndStaleSavesAreDropped) {
    start();
    QNetRb* rb = psx_netplay_rb_machine();
    QNetRbEpisode e{8, 30, 20, 35, 1, 1, 0, 0};
    qnet_rb_begin_episode(rb, &e);
    qnet_rb_set_phase(rb, QNET_RB_PHASE_REPLAY);
    run_live_ticks(21, 27);  // every replayed tick, interval or not
    EXPECT_EQ(ring_ticks(40), range(21, 27));
    qnet_rb_session_reset(rb);
    // A live request for an authoritative tick is ignored.
    session.sim = 25;
    rbe_snap_ring_drop_tick(psx_netplay_rb_ring(), 25);
    psx_netplay_rb_request_snap(25);
    psx_netplay_rb_poll(&s_ctx, kRomPc);
    EXPECT_FALSE(rbe_snap_ring_has(psx_netplay_rb_ring(), 25));
    // A scheduled save the simulation has passed is dropped, not taken later.
    psx_netplay_rb_request_snap(32);
    session.sim = 33;
    std::string err = capture_stderr([] { psx_netplay_rb_poll(&s_ctx, kRomPc); });
    EXPECT_NE(err.find("rb snap save DROP tick=32"), std::string::npos) << err;
    EXPECT_FALSE(rbe_snap_ring_has(psx_netplay_rb_ring(), 32));
    EXPECT_EQ(g_pending_save_valid, 0u);
}

TEST(RbSafeResume, AcceptedAndRefusedPcs) {
    struct Case { uint32_t pc; bool safe; } cases[] = {
        {0xBFC00000, true},  {0xBFC00100, true},  {0xBFCFFFFC, true},  {0x80001000, true},  {0xA0001000, true},
        {0x00001000, true},  {0x801FFFFC, true},  {0x8006CD54, true},  {0x80000080, false}, {0x80000000, false},
        {0xBFC00180, false}, {0x80000FFC, false}, {0x80000048, false}, {0x00000000, false}, {0x80200000, false},
        {0xA0200000, false}, {0x80001002, false}, {0x1F800000, false}, {0xBFD00000, false}, {0x9FC00000, false},
    };
    for (const Case& c : cases) EXPECT_EQ(psx_netplay_rb_safe_resume_pc(c.pc) != 0, c.safe) << std::hex << c.pc;
    EXPECT_EQ(psx_netplay_rb_loop_head(0x8006CD54), 0x8006CDA0u);
    EXPECT_EQ(psx_netplay_rb_loop_head(0x800768C8), 0x80076880u);
    EXPECT_EQ(psx_netplay_rb_loop_head(0x80010000), 0x80010000u);
}

TEST_F(RbLayer, TickZeroNeverResumesAtAGamePc) {
    start();
    s_ctx.pc = 0x80012340;
    session.sim = 0;
    EXPECT_EQ(psx_netplay_rb_pick_snap_resume_pc(&s_ctx, 0x80012340), 0u);  // no ROM candidate
    EXPECT_EQ(psx_netplay_rb_pick_snap_resume_pc(&s_ctx, kRomPc), kRomPc);
    session.sim = 9;
    EXPECT_EQ(psx_netplay_rb_pick_snap_resume_pc(&s_ctx, 0x8006CD54), 0x8006CDA0u);  // live: the loop head
}

// Stores a snapshot of the booted machine whose context holds pc, for tick.
void store_snapshot(uint32_t tick, uint32_t pc) {
    GuestCpuContext copy = s_ctx;
    copy.pc = pc;
    ASSERT_EQ(netplay_snap_ring_save(psx_netplay_rb_ring(), tick, &copy, s_bios, s_entry), 1);
}

std::string apply_load(uint32_t tick) {
    g_pending_load_tick = tick;
    g_pending_load_valid = 1;
    return capture_stderr([] { EXPECT_EQ(psx_netplay_rb_try_admit(), 0); });
}

TEST_F(RbLayer, LoadedSnapshotPcIsRepairedWithItsLine) {
    start();
    store_snapshot(5, 0x8006CD54);
    store_snapshot(0, 0x80012340);
    store_snapshot(7, 0x80000500);  // kernel area: never safe
    store_snapshot(9, 0x80013000);

    session.sim = 6;
    std::string err = apply_load(5);
    EXPECT_NE(err.find("krovaneth: rb snap pc rewrite tick=5 snap=0x8006cd54 -> 0x8006cda0"), std::string::npos) << err;
    EXPECT_NE(err.find("krovaneth: rb snap applied tick=5 pc=0x8006cda0 (resume deferred)"), std::string::npos) << err;
    EXPECT_EQ(s_ctx.pc, 0x8006CDA0u);
    EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), 0x8006CDA0u);
    EXPECT_EQ(psx_netplay_rb_load_pending(), 1);
    EXPECT_EQ(g_pending_resume_pc, 0x8006CDA0u);

    err = apply_load(9);  // a safe stored PC stands, without a rewrite line
    EXPECT_EQ(err.find("pc rewrite"), std::string::npos) << err;
    EXPECT_EQ(s_ctx.pc, 0x80013000u);

    err = apply_load(7);  // unsafe: the best candidate (the sticky PC) takes its place
    EXPECT_NE(err.find("rb snap pc rewrite tick=7 snap=0x80000500 -> 0x80013000"), std::string::npos) << err;

    session.sim = 1;
    err = apply_load(0);  // tick 0 never resumes in game RAM
    EXPECT_NE(err.find("krovaneth: rb snap tick=0 rejected game pc=0x80012340 -> 0xbfc00000"), std::string::npos) << err;
    EXPECT_EQ(s_ctx.pc, 0xBFC00000u);

    // A missing snapshot leaves the load pending and says so.
    err = apply_load(3);
    EXPECT_NE(err.find("rb snap load FAILED tick=3"), std::string::npos) << err;
}

// ---- boot digest gate ----

TEST_F(RbLayer, BootDigestGateHoldsResendsAndHoldsOnMismatch) {
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0);  // unbound
    start();
    std::string err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1); });
    EXPECT_NE(err.find("krovaneth: rb boot dig0 wait \xE2\x80\x94 local dig0 not published"), std::string::npos);
    EXPECT_TRUE(session.commits.empty());

    rbe_hc_note_local(&s_hc, 0, 0x1234ABCD);  // published through the hash confirm
    for (uint64_t ms = 0; ms <= 350; ms += 10) {
        session.now_ms = 1000 + ms;
        capture_stderr([] { EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1); });
    }
    // Resent as a tick-0 frame commit at most every 100 ms: at 0, 100, 200 and 300.
    ASSERT_EQ(session.commits.size(), 4u);
    for (size_t i = 0; i < session.commits.size(); ++i) {
        EXPECT_EQ(session.commits[i].tick, 0u);
        EXPECT_EQ(session.commits[i].digest, 0x1234ABCDu);
        EXPECT_EQ(session.commits[i].at_ms, 1000 + 100 * i);
    }

    psx_netplay_rb_boot_dig0_note_peer(0x99999999);
    session.now_ms += 1000;
    err = capture_stderr([&] {
        for (int i = 0; i < 50; ++i) {
            session.now_ms += 50;
            EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
        }
    });
    EXPECT_NE(err.find("krovaneth: rb boot dig0 MISMATCH local=1234abcd peer=99999999"), std::string::npos) << err;
    EXPECT_EQ(err.find("MISMATCH", err.find("MISMATCH") + 1), std::string::npos);  // once

    // A session rebuilt (shutdown, start) with agreeing digests passes from then on.
    psx_netplay_rb_shutdown();
    start();
    psx_netplay_rb_boot_dig0_note_local(0x0BADF00D);
    psx_netplay_rb_boot_dig0_note_peer(0x0BADF00D);
    err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0); });
    EXPECT_NE(err.find("krovaneth: rb boot dig0 synced core=0badf00d"), std::string::npos);
    psx_netplay_rb_boot_dig0_note_peer(0x1);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0);
}

TEST_F(RbLayer, ReplayStallAbortsAfterFiveSeconds) {
    start();
    QNetRb* rb = replay_episode({16, 30, 20, 35, 1, 1, 0, 0});
    g_replay_progress_ms = session.now_ms;  // as the resume into the replay sets it
    session.now_ms += PSX_RB_REPLAY_STALL_MS - 1;
    psx_netplay_rb_poll_replay_stall();
    EXPECT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_REPLAY);
    session.now_ms += 1;
    std::string err = capture_stderr([] { psx_netplay_rb_poll_replay_stall(); });
    EXPECT_NE(err.find("krovaneth: rb episode ABORT \xE2\x80\x94 replay stall (no finish_frame after resume)"),
              std::string::npos)
        << err;
    EXPECT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_LIVE);
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(qnet_rb_resolved_through(rb), 35u);  // the abort resolved through the target
    ASSERT_EQ(session.syncs.size(), 3u);  // RB_SYNC ABORT, three times
    for (const auto& s : session.syncs) {
        EXPECT_EQ(s.op, 2u);
        EXPECT_EQ(s.epoch, 16u);
        EXPECT_EQ(s.a, 1u);
    }
}

TEST(RbLayerUnbound, QueriesAnswerInactive) {
    psx_netplay_rb_bind(nullptr);
    psx_netplay_rb_start();  // unbound: only a shutdown
    EXPECT_EQ(psx_netplay_rb_machine(), nullptr);
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(psx_netplay_rb_phase(), 0);
    EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0);
    psx_netplay_rb_request_snap(16);
    psx_netplay_rb_poll(nullptr, 0);
    EXPECT_EQ(psx_netplay_rb_snap_count(), 0u);
}

PsxNetPad pad_with(uint16_t buttons) {
    PsxNetPad pad{};
    pad.buttons = buttons;
    for (uint8_t& axis : pad.axes) axis = 0x80;
    pad.valid = 1;
    return pad;
}

// The episode machine's input rows: the session's input (promoted into the history as confirmed),
// else the history's frame, else an invented idle frame.
// Only sampled rows are sealed: the session's pads and confirmed history; a predicted history row
// or a tick past the pads sampled leaves its row empty (not authoritative) for the local seat too.
TEST_F(RbLayer, InputRowsComeFromTheSessionOrTheConfirmedHistoryOnly) {
    start();
    session.idle_slot = -1;
    session.pads[{0, np_sched_wire_for_sim(11)}] = pad_with(0xFFF7);
    session.pads[{1, np_sched_wire_for_sim(11)}] = pad_with(0xFFEF);
    RbeInputFrame held{12, 0xFFFB, 5, 0, 1, 1, 0};
    ASSERT_EQ(rbe_ih_put(&s_hist, 0, &held), 1);
    QNetRb* rb = psx_netplay_rb_machine();
    QNetRbEpisode e{8, 11, 11, 13, 1, 1, 0, 0};
    qnet_rb_begin_episode(rb, &e);
    qnet_rb_seal_inputs(rb, 11, 13);
    RbeInputFrame f{};
    ASSERT_TRUE(qnet_rb_get_sealed_frame(rb, 0, 11, &f));
    EXPECT_EQ(f.buttons, 0xFFF7);
    EXPECT_EQ(f.predicted, 0);
    EXPECT_FALSE(qnet_rb_get_sealed_frame(rb, 0, 12, &f));  // predicted: not sealed
    EXPECT_FALSE(qnet_rb_get_sealed_frame(rb, 0, 13, &f));  // not sampled yet
    EXPECT_FALSE(qnet_rb_seat_row_authoritative(rb, 0, 13));
    EXPECT_FALSE(qnet_rb_local_rows_sampled(rb));
    EXPECT_FALSE(qnet_rb_seal_complete(rb));
    // Once the pads are sampled the rows fill.
    session.pads[{0, np_sched_wire_for_sim(12)}] = pad_with(0xFFFB);
    session.pads[{0, np_sched_wire_for_sim(13)}] = pad_with(0xFFFE);
    EXPECT_EQ(qnet_rb_refill_local_rows(rb), 2u);
    ASSERT_TRUE(qnet_rb_get_sealed_frame(rb, 0, 13, &f));
    EXPECT_EQ(f.buttons, 0xFFFE);
    EXPECT_EQ(f.predicted, 0);
    EXPECT_TRUE(qnet_rb_local_rows_sampled(rb));
    EXPECT_TRUE(qnet_rb_seat_row_authoritative(rb, 1, 11));
    EXPECT_FALSE(qnet_rb_seat_row_authoritative(rb, 1, 12));
    ASSERT_EQ(rbe_ih_get(&s_hist, 1, 11, &f), 1);  // promoted on the way
    EXPECT_EQ(f.buttons, 0xFFEF);
    EXPECT_EQ(f.predicted, 0);
}

// A re-replay loads the snapshot of tick 20 in the replay phase. The guest resumes from that state
// first, and the frame it then runs must be an armed tick: the admit does not report the armed
// tick 21 itself (the front end would let the guest run on from where the load caught it), and a
// resume whose next tick is not armed yet (its rows are not there) waits, however often the front
// end flushes it; the next admit pass arms the tick once its row arrived.
class RbReplayResume : public RbLayerFixture {
protected:
    void SetUp() override {
        RbLayerFixture::SetUp();
        start([](int32_t, uint32_t, uint16_t, int8_t, int8_t, uint8_t) {});
        store_snapshot(20, 0x80013000);
        for (uint32_t t = 16; t <= 30; ++t) session.pads[{0, np_sched_wire_for_sim(t)}] = pad_with(0xFFFF);
        for (uint32_t t = 16; t <= 20; ++t) {
            session.pads[{1, np_sched_wire_for_sim(t)}] = pad_with(0xFFEF);
        }
    }
    void rereplay_from_20(bool row_21_there) {
        if (row_21_there) session.pads[{1, np_sched_wire_for_sim(21)}] = pad_with(0xFFEF);
        replay_episode({8, 21, 16, 30, 1, 1, 0, 0});
        g_episode_snap_applied = 0;
        g_tip_extend_rereplay = 1;
        session.sim = 25;
        err = apply_load(20);
        EXPECT_NE(err.find("krovaneth: rb tip-extend snap applied tick=20"), std::string::npos) << err;
        EXPECT_EQ(g_pending_resume_valid, 1u);
        EXPECT_EQ(session.sim, 21u);
    }
    std::string err;
};

TEST_F(RbReplayResume, TheAdmitLeavesAnArmedTickToTheResume) {
    rereplay_from_20(true);  // apply_load: the admit answered 0
    EXPECT_EQ(g_needs_advance, 1u) << err;
    EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
    EXPECT_EQ(g_needs_advance, 1u);
}

TEST_F(RbReplayResume, AResumeWaitsUntilItsTickIsArmed) {
    rereplay_from_20(false);
    EXPECT_EQ(g_needs_advance, 0u) << err;
    EXPECT_NE(err.find("krovaneth: rb arm wait rows sim=21 slot=1"), std::string::npos) << err;
    psx_netplay_rb_flush_resume();  // would resume into a frame of no tick
    EXPECT_EQ(g_pending_resume_valid, 1u);
    session.pads[{1, np_sched_wire_for_sim(21)}] = pad_with(0xFFEF);
    qnet_rb_resign_slot_range(psx_netplay_rb_machine(), 1, 21, 21);
    capture_stderr([] { EXPECT_EQ(psx_netplay_rb_try_admit(), 0); });
    EXPECT_EQ(g_needs_advance, 1u);
    EXPECT_EQ(g_pending_resume_valid, 1u);
}

// A replayed tick's digest that differs from the peer's aborts the episode, unless the episode
// replays that tick again after a tip extension: the peer's digest may come from its replay before
// the extension reached it. The POST at the target still decides those ticks.
TEST_F(RbLayer, AResimDigestMismatchAbortsOnlyBeforeATickReplayedAgain) {
    start();
    replay_episode({8, 20, 16, 40, 1, 1, 0, 0});
    g_episode_rereplay_first = 30;  // an extension replays 30.. again
    const std::string err = capture_stderr([] {
        EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(32, 1, 2), 0);
        EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(30, 1, 2), 0);
        EXPECT_EQ(psx_netplay_rb_active(), 1);
        EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(25, 1, 2), 1);
    });
    EXPECT_NE(err.find("krovaneth: rb ABORT \xE2\x80\x94 resim core diverge sim=25 local=00000001 peer=00000002"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("resim core diverge sim=3"), std::string::npos) << err;
    EXPECT_EQ(g_episode_rereplay_first, 0u) << "the abort ends the episode and its re-replay";
}

// The same episode's re-replay meant to reload tick 29, but that snapshot was stale and the load
// fell back to the episode's own load, 16: ticks 17.. replay again, below the planned first tick
// 30. A peer digest of them that differs from this side's may come from the peer's earlier replay,
// so it aborts nothing; a tick at the load still does.
TEST_F(RbLayer, AResimDigestMismatchPastAFallenBackReReplayLoadIsNoAbort) {
    start();
    replay_episode({8, 20, 16, 40, 1, 1, 0, 0});
    g_episode_rereplay_first = 30;
    rbe_hc_prime_after(&s_hc, 16);
    g_tip_extend_prime_tick = 16;
    rbe_hc_note_local(&s_hc, 17, 1);
    const std::string err = capture_stderr([] {
        EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(17, 1, 2), 0);
        EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(25, 1, 2), 0);
        EXPECT_EQ(psx_netplay_rb_active(), 1);
        EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(16, 1, 2), 1);
    });
    EXPECT_EQ(err.find("resim core diverge sim=17"), std::string::npos) << err;
    EXPECT_EQ(err.find("resim core diverge sim=25"), std::string::npos) << err;
    EXPECT_NE(err.find("resim core diverge sim=16 local=00000001 peer=00000002"), std::string::npos) << err;
}

TEST_F(RbLayer, ConfirmedFrontierStopsAtTheFirstUnconfirmedSeat) {
    start();
    for (uint32_t t = 20; t <= 30; ++t) {
        RbeInputFrame f{t, 0xFFFF, 0, 0, 0, 1, 0};
        rbe_ih_put(&s_hist, 0, &f);
        if (t <= 25) rbe_ih_put(&s_hist, 1, &f);
    }
    RbeInputFrame guess{27, 0xFFFF, 0, 0, 1, 1, 0};  // predicted: not confirmed
    rbe_ih_put(&s_hist, 1, &guess);
    session.pads[{1, np_sched_wire_for_sim(26)}] = pad_with(0xFFFE);
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(20), 26u);
    RbeInputFrame f{};
    ASSERT_EQ(rbe_ih_get(&s_hist, 1, 26, &f), 1);  // promoted on the way
    EXPECT_EQ(f.predicted, 0);
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(40), 39u);
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(0), 0u);
    // At most 128 ticks are walked (the session holds many more).
    for (uint32_t t = 300; t < 600; ++t) {
        session.pads[{0, np_sched_wire_for_sim(t)}] = pad_with(0xFFFF);
        session.pads[{1, np_sched_wire_for_sim(t)}] = pad_with(0xFFFF);
    }
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(300), 300u + 127u);
}

TEST_F(RbLayer, TryAdmitInTheSealPhaseAndPastTheTarget) {
    start();
    QNetRb* rb = psx_netplay_rb_machine();
    QNetRbEpisode e{8, 30, 20, 35, 1, 1, 0, 0};
    qnet_rb_begin_episode(rb, &e);
    session.sim = 21;
    EXPECT_EQ(psx_netplay_rb_try_admit(), 0);  // seal phase: nothing happens
    EXPECT_EQ(psx_netplay_rb_load_pending(), 0);
    EXPECT_EQ(session.sim, 21u);
    qnet_rb_seal_inputs(rb, 20, 35);
    qnet_rb_set_phase(rb, QNET_RB_PHASE_REPLAY);
    session.sim = 40;
    std::string err = capture_stderr([] {
        EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
        EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
    });
    const std::string line = "krovaneth: rb try_admit stall sim=40 > target=35 (phase=Replay)";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos) << "once";
}

// The replay's catch-up headroom the host frame reads: the ticks past the simulation tick whose
// every seat is confirmed, never past the episode's target, and none while no episode runs.
TEST_F(RbLayer, ConfirmedRemainingCountsConfirmedTicksAheadUpToTheTarget) {
    start();
    for (uint32_t t = 10; t <= 26; ++t) {
        RbeInputFrame f{t, 0xFFFF, 0, 0, 0, 1, 0};
        rbe_ih_put(&s_hist, 0, &f);
        rbe_ih_put(&s_hist, 1, &f);
    }
    session.sim = 20;
    EXPECT_EQ(psx_netplay_rb_confirmed_remaining(), 0u) << "live: no episode";
    struct Case {
        uint32_t sim, target, remaining;
    };
    const Case cases[] = {
        {20, 40, 6},          // 21..26 confirmed
        {20, 24, 4},          // capped at the target
        {26, 40, 0},          // nothing confirmed past the tick
        {30, 28, 0},          // past the target
        {UINT32_MAX, 40, 0},  // no tick
    };
    QNetRb* rb = psx_netplay_rb_machine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sim);
        qnet_rb_session_reset(rb);
        replay_episode({8, 17, 16, c.target, 1, 1, 0, 0});
        session.sim = c.sim;
        EXPECT_EQ(psx_netplay_rb_confirmed_remaining(), c.remaining);
    }
}

// The admission's tip-hold readings: the invent slack is the machine's seal slack (2 with the
// layer's runway of 24), none while a deferred re-replay is pending, which also names its start.
TEST_F(RbLayer, InventSlackIsTheSealSlackUnlessADeferredReReplayIsPending) {
    start();
    EXPECT_EQ(psx_netplay_rb_tip_hold_invent_slack(), 2u);
    EXPECT_EQ(psx_netplay_rb_tip_hold_rereplay_pending(), 0);
    EXPECT_EQ(psx_netplay_rb_tip_hold_rereplay_from(), 0u);
    g_tip_hold_rereplay_pending = 1;
    g_tip_hold_rereplay_from = 30;
    EXPECT_EQ(psx_netplay_rb_tip_hold_invent_slack(), 0u);
    EXPECT_EQ(psx_netplay_rb_tip_hold_rereplay_pending(), 1);
    EXPECT_EQ(psx_netplay_rb_tip_hold_rereplay_from(), 30u);
    g_tip_hold_rereplay_pending = 0;
    psx_netplay_rb_shutdown();
    EXPECT_EQ(psx_netplay_rb_tip_hold_invent_slack(), 0u) << "no machine";
}

// Outside a running run loop the resume cannot jump: the flush says so and ends the episode
// instead of stopping the process, and nothing stays pending.
TEST_F(RbLayer, AResumeThatCannotJumpSaysSoAndLeavesNothingPending) {
    start();
    GuestCpuContext copy = s_ctx;
    ASSERT_EQ(netplay_snap_ring_save(psx_netplay_rb_ring(), 16, &copy, s_bios, s_entry), 1);
    session.sim = 20;
    const std::string err = capture_stderr([] {
        rb_schedule_live_realign(16, "test");
        psx_netplay_rb_try_admit();  // applies the load: a live resume waits
        ASSERT_EQ(psx_netplay_rb_resume_pending_live(), 1);
        psx_netplay_rb_note_live_tick_admitted();
        psx_netplay_rb_flush_resume();
    });
    const size_t resumed = err.find("krovaneth: rb flush_resume pc=0xbfc00100 ");
    const size_t returned = err.find("krovaneth: rb flush_resume RETURNED (resume failed)\n");
    const size_t aborted = err.find("krovaneth: rb episode ABORT \xE2\x80\x94 flush_resume returned (longjmp failed)\n");
    ASSERT_NE(resumed, std::string::npos) << err;
    ASSERT_NE(returned, std::string::npos) << err;
    ASSERT_NE(aborted, std::string::npos) << err;
    EXPECT_LT(resumed, returned);
    EXPECT_LT(returned, aborted);
    EXPECT_EQ(psx_netplay_rb_load_pending(), 0);
}

// ---- on the test machine ----

constexpr uint32_t kSaveTick = 120;
constexpr uint32_t kReplayTicks = 60;
constexpr uint32_t kRunCap = 100000;

enum class Run { First, Replay };
Run s_run;
MachineDigests s_first[kSaveTick + kReplayTicks + 1];
MachineDigests s_second[kSaveTick + kReplayTicks + 1];
uint16_t s_inputs[kSaveTick + kReplayTicks + 1];
bool s_loaded;
ScriptedRbSession* s_rb_session;
bool s_resume_marked[2];  // the layer reported a top-level resume during the first run / the replay

MachineDigests digests_now(void) {
    GuestCpuContext present;
    psx_netplay_rb_cpu_for_present_digest(&present, &s_ctx);
    gte_canonicalize_cpu_state(&present);
    return machine_digests(&present);
}

void frame_hook(void) {
    const uint64_t f = s_frame_count;
    s_rb_session->sim = uint32_t(f);
    if (f > kSaveTick + kReplayTicks) return;
    if (psx_netplay_rb_top_level_resume_active()) s_resume_marked[s_run == Run::Replay] = true;
    // The recorded inputs, delivered at every tick in both runs.
    sio_set_pad_state_slot(0, s_inputs[f]);
    (s_run == Run::First ? s_first : s_second)[f] = digests_now();
    if (f == kSaveTick && s_run == Run::First) psx_netplay_rb_request_snap(kSaveTick);
    if (f == kSaveTick + kReplayTicks) {
        if (s_run == Run::First && !s_loaded) {
            g_pending_load_tick = kSaveTick;
            g_pending_load_valid = 1;
        } else {
            psx_request_return_to_lobby();
        }
    }
}

void poll(GuestCpuContext* ctx, uint32_t pc) {
    psx_netplay_rb_poll(ctx, pc);
    if (g_pending_load_valid && !s_loaded) {
        psx_netplay_rb_try_admit();
        if (!g_pending_resume_valid) std::abort();
        s_loaded = true;
        s_run = Run::Replay;
        s_frame_count = kSaveTick;
        psx_netplay_rb_note_live_tick_admitted();  // the front end admitted the tick the resume runs
        psx_netplay_rb_flush_resume();             // does not return
    }
}

MachineHookTable s_hooks;

TEST_F(RbLayer, SaveRunLoadReplayReachesTheSameDigests) {
    for (uint32_t f = 0; f <= kSaveTick + kReplayTicks; ++f) s_inputs[f] = uint16_t(0xFFFF ^ (f * 37 & 0x0FF0));
    start();
    s_rb_session = &session;
    s_hooks = *machine_hooks_neutral();
    s_hooks.netplay_poll_snap = poll;
    machine_hooks_install(&s_hooks);
    test_rom_set_frame_hook(frame_hook);
    s_run = Run::First;
    s_loaded = false;
    s_resume_marked[0] = s_resume_marked[1] = false;
    std::string err = capture_stderr([] {
        s_ctx = GuestCpuContext{};
        test_rom_run_frames(&s_ctx, kRunCap);
    });
    machine_hooks_install(nullptr);
    test_rom_set_frame_hook(nullptr);
    ASSERT_TRUE(s_loaded) << err;
    EXPECT_NE(err.find("krovaneth: rb snap applied tick=120"), std::string::npos) << err;
    EXPECT_NE(err.find("krovaneth: rb flush_resume pc="), std::string::npos) << err;
    EXPECT_FALSE(s_resume_marked[0]) << "the first run entered from its boot PC";
    EXPECT_TRUE(s_resume_marked[1]) << "the replay runs from the resume at the loaded PC";
    const uint32_t t = kSaveTick + kReplayTicks;
    EXPECT_EQ(s_second[t].core, s_first[t].core) << describe(s_second[t]) << "\n" << describe(s_first[t]);
    EXPECT_EQ(s_second[t], s_first[t]) << describe(s_second[t]) << "\n" << describe(s_first[t]);
    for (uint32_t f = kSaveTick + 1; f < t; ++f) ASSERT_EQ(s_second[f], s_first[f]) << "tick " << f;
}

}  // namespace
