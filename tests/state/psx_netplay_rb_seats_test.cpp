// Episodes of three seats against scripted seats: every message names its sender, a follower takes
// an episode's word from its leader alone, and the leader waits for every follower (all baselines
// equal to its own, every ready bit, every POST) and ends the episode for all when any one
// differs or leaves; the peer's resolved tick and commit are the lowest of the seats that count.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "audio_input/sio.h"
#include "state/netplay_snap_ring.h"
#include "state/np_sched.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"
#include "tests/state/rb_layer_fixture.h"
#include "tests/support/scripted_rb_session.h"
#include "tests/support/scripted_sched_host.h"  // capture_stderr

namespace {

void apply_frame(int32_t slot, uint32_t, uint16_t buttons, int8_t, int8_t, uint8_t) {
    sio_set_pad_state_slot(slot, buttons);
}

class RbSeats : public RbLayerFixture {
protected:
    void TearDown() override {
        RbLayerFixture::TearDown();
        s_players = 2;
        s_local = 0;
    }
    // Three seats, this one at local; the digest exchange confirmed tick 16.
    void start_seat(int32_t local) {
        s_players = 3;
        s_local = local;
        rbe_ih_reset(&s_hist, 3);
        RbLayerFixture::start(apply_frame);
        rbe_hc_prime_after(&s_hc, 16);
    }
    void store_snapshot(uint32_t tick) {
        GuestCpuContext copy = s_ctx;
        ASSERT_EQ(netplay_snap_ring_save(psx_netplay_rb_ring(), tick, &copy, s_bios, s_entry), 1);
    }
    // The local seat (0 unless given) leads an episode (load 16, target 40) whose followers' seal
    // rows all came: its own baseline is out. Returns the epoch word.
    uint32_t lead_to_baseline(int32_t local = 0) {
        start_seat(local);
        store_snapshot(16);
        store_snapshot(32);
        session.sim = 40;
        capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(34, 1), 1); });
        const uint32_t epoch = session.syncs.back().epoch;
        EXPECT_EQ(epoch & 7u, uint32_t(local));
        for (int32_t seat = 0; seat < 3; ++seat)
            for (uint32_t first = 0; first < 25 && seat != local; first += 24) {
                PsxRbSealRowsMsg m{};
                m.epoch = epoch, m.base = 16, m.target = 40, m.seat = seat, m.first_row = first, m.from = seat;
                m.count = first ? 1 : 24;
                for (uint32_t i = 0; i < m.count; ++i) m.rows[i] = RbeInputFrame{16 + first + i, 0xFFFF, 0, 0, 0, 1, 0};
                session.seal_rows_in.push_back(m);
            }
        const std::string err = capture_stderr([] {
            psx_netplay_rb_pump();
            EXPECT_EQ(psx_netplay_rb_try_admit(), 0);  // applies the load: the baseline goes out
        });
        EXPECT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_BASELINE) << err;
        EXPECT_FALSE(session.baselines_sent.empty()) << err;
        return epoch;
    }
    // A follower's copy of the leader's baseline: ready, from seat, its core changed by flip.
    PsxRbBaselineMsg follower_baseline(int32_t seat, uint32_t flip = 0) const {
        PsxRbBaselineMsg m = session.baselines_sent[0];
        m.flags = 1;
        m.core ^= flip;
        m.from = seat;
        return m;
    }
    std::string pump() {
        return capture_stderr([] { psx_netplay_rb_pump(); });
    }
    size_t sent(uint32_t op) const {
        size_t n = 0;
        for (const auto& s : session.syncs) n += s.op == op;
        return n;
    }
    // A follower's episode of the leader seat's epoch, in the baseline phase.
    void follow_episode(uint32_t epoch) {
        QNetRbEpisode e{epoch, 17, 16, 40, 1, 0, 1, 0};
        qnet_rb_begin_episode(psx_netplay_rb_machine(), &e);
        qnet_rb_seal_inputs(psx_netplay_rb_machine(), 16, 40);
        qnet_rb_set_phase(psx_netplay_rb_machine(), QNET_RB_PHASE_BASELINE);
    }
};

// The leader replays only once every follower's baseline is in and ready, and any one that
// differs aborts the episode for all.
TEST_F(RbSeats, TheLeaderWaitsForEveryFollowersBaseline) {
    lead_to_baseline();
    session.baselines_in.push_back(follower_baseline(1));
    std::string err = pump();
    EXPECT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_BASELINE) << "seat 2 has not answered\n" << err;
    PsxRbBaselineMsg unready = follower_baseline(2);
    unready.flags = 0;
    session.baselines_in.push_back(unready);
    err = pump();
    EXPECT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_BASELINE) << "seat 2 is not ready\n" << err;
    session.baselines_in.push_back(follower_baseline(2));
    err = pump();
    EXPECT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_REPLAY) << err;

    struct Case { int32_t differing; } cases[] = {{1}, {2}};
    for (const Case& c : cases) {
        psx_netplay_rb_shutdown();
        session.syncs.clear();
        session.baselines_sent.clear();
        lead_to_baseline();
        session.baselines_in.push_back(follower_baseline(1, c.differing == 1 ? 1u : 0u));
        session.baselines_in.push_back(follower_baseline(2, c.differing == 2 ? 1u : 0u));
        err = pump();
        EXPECT_NE(err.find("rb episode ABORT \xE2\x80\x94 baseline core mismatch"), std::string::npos)
            << "seat " << c.differing << "\n" << err;
        EXPECT_EQ(psx_netplay_rb_active(), 0);
        EXPECT_GE(sent(2), 1u) << "the leader's ABORT reaches every seat";
    }
}

// The leader commits on every follower's POST equal to its own; one that differs aborts.
TEST_F(RbSeats, TheLeaderComparesEveryFollowersPost) {
    struct Case { uint32_t flip1, flip2; bool match; } cases[] = {{0, 0, true}, {0, 1, false}, {1, 0, false}};
    for (const Case& c : cases) {
        lead_to_baseline();
        session.baselines_in.push_back(follower_baseline(1));
        session.baselines_in.push_back(follower_baseline(2));
        pump();
        ASSERT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_REPLAY);
        capture_stderr([] { rb_enter_verify_at_tip(40); });
        PsxRbPostMsg p = session.posts_sent.back();
        p.from = 1;
        p.core ^= c.flip1;
        session.posts_in.push_back(p);
        std::string err = pump();
        EXPECT_EQ(err.find("rb post match"), std::string::npos) << "seat 2's POST is missing\n" << err;
        EXPECT_EQ(err.find("post core diverge"), std::string::npos) << err;
        p = session.posts_sent.back();
        p.from = 2;
        p.core ^= c.flip2;
        session.posts_in.push_back(p);
        err = pump();
        EXPECT_EQ(err.find("rb post match") != std::string::npos, c.match) << err;
        EXPECT_EQ(err.find("post core diverge") != std::string::npos, !c.match) << err;
        psx_netplay_rb_shutdown();
        session.syncs.clear();
        session.baselines_sent.clear();
        session.posts_sent.clear();
    }
}

// A follower takes its episode's GO, ABORT and BEGIN from the episode's leader only: another
// follower's copies (the hub hands them on) are not the leader's word.
TEST_F(RbSeats, AFollowerTakesTheEpisodeFromItsLeaderOnly) {
    start_seat(2);
    const uint32_t epoch = (5u << 3) | 1u;  // seat 1 leads
    follow_episode(epoch);
    PsxRbBaselineMsg go{epoch, 16, 0x1234, 1, 0, 0, 0};  // ready, from seat 0: another follower
    session.baselines_in.push_back(go);
    pump();
    EXPECT_EQ(g_peer_baseline_ok, 0u) << "seat 0's baseline is no GO";
    go.from = 1;
    session.baselines_in.push_back(go);
    pump();
    EXPECT_EQ(g_peer_baseline_ok, 1u);
    EXPECT_EQ(g_peer_baseline_ready, 1u);

    session.sync_in.push_back(PsxRbSyncMsg{2, epoch, 1, 0, 0, 0, 0, 0});  // seat 0's ABORT
    pump();
    EXPECT_EQ(psx_netplay_rb_active(), 1) << "another follower's ABORT";
    session.sync_in.push_back(PsxRbSyncMsg{2, epoch, 1, 0, 0, 0, 0, 1});
    std::string err = pump();
    EXPECT_EQ(psx_netplay_rb_active(), 0) << err;
    EXPECT_EQ(sent(2), 0u) << "a follower does not echo its leader's ABORT";

    // A BEGIN that does not come from the seat in its epoch word is dropped unanswered.
    const size_t before = session.syncs.size();
    session.sim = 60;
    session.sync_in.push_back(PsxRbSyncMsg{1, (7u << 3) | 1u, 50, 48, 56, 1, 0, 0});
    err = pump();
    EXPECT_EQ(session.syncs.size(), before) << err;
    EXPECT_EQ(psx_netplay_rb_peer_episode_announced(), 0);
    session.sync_in.push_back(PsxRbSyncMsg{1, (7u << 3) | 1u, 50, 48, 56, 1, 0, 1});
    err = pump();
    EXPECT_GT(session.syncs.size(), before) << "the leader's BEGIN is answered (here refused)\n" << err;
}

// A follower's ABORT reaches the leader, which ends the episode for every seat.
TEST_F(RbSeats, AFollowersAbortEndsTheEpisodeForAll) {
    const uint32_t epoch = lead_to_baseline();
    session.sync_in.push_back(PsxRbSyncMsg{2, epoch, 1, 0, 0, 0, 0, 2});
    const std::string err = pump();
    EXPECT_EQ(psx_netplay_rb_active(), 0) << err;
    ASSERT_GE(sent(2), 1u) << "sent on to every seat\n" << err;
    for (const auto& s : session.syncs)
        if (s.op == 2) EXPECT_EQ(s.epoch, epoch);
}

// Two leaders at once: a follower already following the higher seat yields to the lower one; one
// following the lower seat drops the higher seat's BEGIN. Every seat ends on the lower seat's.
TEST_F(RbSeats, AFollowerKeepsToTheLowerSeatsEpisode) {
    start_seat(2);
    const uint32_t low = (5u << 3) | 0u, high = (5u << 3) | 1u;
    follow_episode(low);
    session.sync_in.push_back(PsxRbSyncMsg{1, high, 17, 16, 40, 1, 0, 1});
    std::string err = pump();
    EXPECT_EQ(psx_netplay_rb_active(), 1) << err;
    EXPECT_EQ(qnet_rb_get_epoch_id(psx_netplay_rb_machine()), low) << err;

    psx_netplay_rb_shutdown();
    start_seat(2);
    store_snapshot(16);
    follow_episode(high);
    session.sync_in.push_back(PsxRbSyncMsg{1, low, 17, 16, 40, 1, 0, 0});
    err = pump();
    EXPECT_NE(err.find("tie-break YIELD"), std::string::npos) << err;
    EXPECT_FALSE(psx_netplay_rb_active() && qnet_rb_get_epoch_id(psx_netplay_rb_machine()) == high) << err;
}

// Seat 2 leads an episode when seat 1's BEGIN of a dual initiation comes with a load seat 2 would
// refuse (no snapshot of it here, or behind its agreed tick). Yielding would end both episodes
// (seat 1 aborts on the refusal): seat 2 keeps its own and refuses seat 1's.
TEST_F(RbSeats, ASeatKeepsItsEpisodeOverALowerSeatsItWouldRefuse) {
    struct Case { uint32_t load; bool agreed_32; const char* refusal; } cases[] = {
        {36, false, "load=36 \xE2\x80\x94 snap missing"},
        {16, true, "load=16 \xE2\x80\x94 behind agreed tip=32 (zombie load)"},
    };
    for (const Case& c : cases) {
        const uint32_t ours = lead_to_baseline(2);
        if (c.agreed_32) rb_set_agreed(32, 32);
        const uint32_t theirs = (ours & ~7u) + 8u + 1u;  // seat 1's next epoch
        session.sync_in.push_back(PsxRbSyncMsg{1, theirs, c.load + 1, c.load, 44, 0, 0, 1});
        const std::string err = pump();
        EXPECT_NE(err.find("tie-break KEEP our epoch=" + std::to_string(ours)), std::string::npos) << err;
        EXPECT_NE(err.find(c.refusal), std::string::npos) << err;
        EXPECT_EQ(psx_netplay_rb_active(), 1) << err;
        EXPECT_EQ(qnet_rb_get_epoch_id(psx_netplay_rb_machine()), ours) << err;
        bool nacked = false;
        for (const auto& m : session.syncs) nacked = nacked || (m.op == 0 && m.epoch == theirs && m.b == c.load);
        EXPECT_TRUE(nacked) << "seat 1 learns its load is refused\n" << err;
        EXPECT_EQ(sent(2), 0u) << "no ABORT of ours\n" << err;
        psx_netplay_rb_shutdown();
        session.syncs.clear();
        session.baselines_sent.clear();
        session.sync_in.clear();
    }
}

// Seat 2 has loaded its episode's snapshot (16) when seat 1's BEGIN wins the tie-break with a load
// (44) past what seat 2 confirmed: seat 2 yields, then refuses it, and nothing will load the
// winner's state while the machine holds tick 16's. It runs on from there, the session's tick back
// at 17, not on at 50; and when the seats have since agreed on a later snapshot (32), from that
// one, which it keeps.
TEST_F(RbSeats, AYieldAfterItsLoadToAnEpisodeNotFollowedRunsOnFromTheNewestSharedState) {
    struct Case { bool agreed_32; uint32_t from; } cases[] = {{false, 16}, {true, 32}};
    for (const Case& c : cases) {
        const uint32_t ours = lead_to_baseline(2);
        store_snapshot(44);
        session.sim = 50;
        if (c.agreed_32) rb_set_agreed(32, 32);
        const uint32_t theirs = (ours & ~7u) + 8u + 1u;  // seat 1's next epoch
        session.sync_in.push_back(PsxRbSyncMsg{1, theirs, 45, 44, 56, 0, 0, 1});
        const std::string err = pump();
        EXPECT_NE(err.find("tie-break YIELD our epoch=" + std::to_string(ours)), std::string::npos) << err;
        EXPECT_NE(err.find("; post-snap)"), std::string::npos) << err;
        ASSERT_NE(err.find("load=44 \xE2\x80\x94 past frontier"), std::string::npos) << err;
        const std::string queued = "rb realign queued tick=" + std::to_string(c.from) + " \xE2\x86\x92 sim=" +
                                   std::to_string(c.from + 1);
        EXPECT_NE(err.find(queued), std::string::npos) << c.from << "\n" << err;
        EXPECT_EQ(session.sim, c.from + 1) << err;
        EXPECT_TRUE(rbe_snap_ring_has(psx_netplay_rb_ring(), 32) == c.agreed_32) << err;
        psx_netplay_rb_shutdown();
        session.syncs.clear();
        session.baselines_sent.clear();
        session.sync_in.clear();
    }
}

// A realign moved the session back to tick 33 and queued tick 32's load when seat 0's episode
// took up that load as its own; the episode ends before its load applied. The machine still holds
// the state from before the realign: the realign stands again and its load applies, or the seat
// would play on at tick 33 from a state that is not tick 32's.
TEST_F(RbSeats, AnEpisodeThatTookUpARealignsLoadAndEndsBeforeLoadingGivesItBack) {
    start_seat(2);
    store_snapshot(16);
    store_snapshot(32);
    session.sim = 40;
    std::string err = capture_stderr([] { rb_schedule_live_realign(32, "test"); });
    ASSERT_EQ(session.sim, 33u) << err;
    const uint32_t epoch = (5u << 3) | 0u;
    session.sync_in.push_back(PsxRbSyncMsg{1, epoch, 33, 32, 33, 2, 0, 0});
    for (int32_t seat = 0; seat < 2; ++seat) {
        PsxRbSealRowsMsg m{};
        m.epoch = epoch, m.base = 32, m.target = 33, m.seat = seat, m.first_row = 0, m.count = 2, m.from = seat;
        for (uint32_t i = 0; i < m.count; ++i) m.rows[i] = RbeInputFrame{32 + i, 0xFFFF, 0, 0, 0, 1, 0};
        session.seal_rows_in.push_back(m);
    }
    err = pump();
    ASSERT_NE(err.find("rb episode load_tick=32 (snap pending)"), std::string::npos) << err;
    session.sync_in.push_back(PsxRbSyncMsg{2, epoch, 0, 0, 0, 0, 0, 0});
    err = pump();
    ASSERT_NE(err.find("rb episode ABORT"), std::string::npos) << err;
    EXPECT_EQ(psx_netplay_rb_active(), 0) << err;
    EXPECT_EQ(psx_netplay_rb_load_pending(), 1) << err;
    EXPECT_EQ(session.sim, 33u) << err;
    err = capture_stderr([] { psx_netplay_rb_try_admit(); });
    EXPECT_NE(err.find("rb realign applied tick=32"), std::string::npos) << err;
}

// The peer's resolved tick is the lowest of the other seats' (none until each reported), and its
// commit of an episode the lowest commit tick of the seats that committed it.
TEST_F(RbSeats, ResolvedAndCommitAreTheLowestSeats) {
    start_seat(0);
    struct Step { int32_t from; uint32_t tick, resolved; } steps[] = {{1, 50, 0}, {2, 40, 40}, {2, 60, 50}, {1, 45, 50}};
    for (const Step& s : steps) {
        session.resolved_in.push_back({s.tick, s.from});
        pump();
        EXPECT_EQ(g_peer_resolved_through, s.resolved) << s.from << " " << s.tick;
    }
    const uint32_t epoch = (9u << 3) | 0u;
    session.sync_in.push_back(PsxRbSyncMsg{3, epoch, 0, 70, 0, 0, 0, 1});
    session.sync_in.push_back(PsxRbSyncMsg{3, epoch, 0, 64, 0, 0, 0, 2});
    pump();
    EXPECT_EQ(g_peer_commit_epoch, int32_t(epoch));
    EXPECT_EQ(g_peer_commit_tick, 64u) << "one follower left the episode at 64";
}

// An extension raises the target only as far as every seat's input reached: the third seat's
// own rows past what it sampled would never come (it samples none while it replays).
TEST_F(RbSeats, ATipExtensionWaitsForEverySeatsInput) {
    lead_to_baseline();
    auto hold_pads = [&](int32_t seat, uint32_t from, uint32_t to) {
        for (uint32_t t = from; t <= to; ++t) {
            PsxNetPad pad{};
            pad.buttons = 0xFFFF;
            for (uint8_t& axis : pad.axes) axis = 0x80;
            pad.valid = 1;
            session.pads[{seat, np_sched_wire_for_sim(t)}] = pad;
        }
    };
    hold_pads(1, 17, 46);  // the corrected seat's input, through the mismatch and past it
    hold_pads(2, 17, 42);  // the third seat's reaches 42 only
    std::string err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_tip_extend(45, 1), 0); });
    EXPECT_EQ(psx_netplay_rb_episode_target(), 40u) << err;
    EXPECT_NE(err.find("rb tip-extend WAIT"), std::string::npos) << err;
    hold_pads(2, 43, 46);
    err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_tip_extend(45, 1), 1); });
    EXPECT_EQ(psx_netplay_rb_episode_target(), 45u) << err;

    // A mismatch inside every seat's input waits too while the live tick lies past that input:
    // around a hub a raise capped there replays on while the slowest seat's input still comes.
    psx_netplay_rb_shutdown();
    session.syncs.clear();
    session.pads.clear();
    lead_to_baseline();
    hold_pads(1, 17, 46);
    hold_pads(2, 17, 42);
    session.sim = 45;
    err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_tip_extend(41, 1), 0); });
    EXPECT_EQ(psx_netplay_rb_episode_target(), 40u) << err;
    EXPECT_NE(err.find("rb tip-extend WAIT"), std::string::npos) << err;
    session.sim = 40;

    // A held tip commits instead: while it holds, its live ticks run on past the slowest seat's
    // input, and a fresh episode takes the mismatch.
    psx_netplay_rb_shutdown();
    session.syncs.clear();
    session.baselines_sent.clear();
    session.posts_sent.clear();
    session.pads.clear();
    lead_to_baseline();
    session.baselines_in.push_back(follower_baseline(1));
    session.baselines_in.push_back(follower_baseline(2));
    pump();
    capture_stderr([] { rb_enter_verify_at_tip(40); });
    for (int32_t seat = 1; seat < 3; ++seat) {
        PsxRbPostMsg p = session.posts_sent.back();
        p.from = seat;
        session.posts_in.push_back(p);
    }
    err = pump();
    ASSERT_EQ(psx_netplay_rb_phase(), QNET_RB_PHASE_TIP_HOLD) << err;
    hold_pads(1, 17, 60);
    hold_pads(2, 17, 42);
    session.sim = 50;
    err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_tip_extend(45, 1), 0); });
    EXPECT_NE(err.find("(tip-hold commit)"), std::string::npos) << err;
    EXPECT_EQ(psx_netplay_rb_active(), 0) << err;
}

}  // namespace

// Around a hub the host's fork heal carries its state to every seat: a keyframe past a tick that
// ran on a guess of a seat's input (not come yet, or come and its correction refused) would keep
// that guess for good. The keyframe lies within every seat's input and below a correction owed.
TEST_F(RbSeats, AForkHealsKeyframeHoldsNoGuessOfASeatsInput) {
    struct Case {
        const char* what;
        uint32_t third_seat_through, owed, load;
    };
    const Case cases[] = {
        {"every seat's input came", 1010, 0, 1008},
        {"the third seat's input reaches 1003", 1003, 0, 1000},
        {"a correction of tick 1005 was refused", 1010, 1005, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_seat(0);
        session.sim = 1010;
        store_snapshot(992);
        store_snapshot(1000);
        store_snapshot(1008);
        for (int32_t seat = 0; seat < 3; ++seat)
            for (uint32_t t = 990; t <= (seat == 2 ? c.third_seat_through : 1010u); ++t) {
                PsxNetPad pad{};
                pad.buttons = 0xFFFF;
                for (uint8_t& axis : pad.axes) axis = 0x80;
                pad.valid = 1;
                session.pads[{seat, np_sched_wire_for_sim(t)}] = pad;
            }
        if (c.owed) {
            // The correction is refused: a cooldown after an episode that took its tick up.
            g_rewind_cooldown_until = 1012;
            qnet_rb_set_peer_convergence(psx_netplay_rb_machine(), c.owed);
            capture_stderr([&] { EXPECT_EQ(psx_netplay_rb_begin_rewind(c.owed, 1), 0); });
            qnet_rb_demote_resolved_through(psx_netplay_rb_machine(), 0);
            g_rewind_cooldown_until = 0;
        }
        g_bl_fork_cap = 950;  // the replays below the fork failed: the heal takes a late snapshot
        const std::string err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_fork_repair(993, 1), 1); });
        EXPECT_NE(err.find("rb begin fork heal KF apply-only load=" + std::to_string(c.load) + " "), std::string::npos)
            << err;
        capture_stderr([] { psx_netplay_rb_shutdown(); });
        session.syncs.clear();
        session.pads.clear();
    }
}
