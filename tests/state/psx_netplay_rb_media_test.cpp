// Movies and rollback, the repair side: the host's media keyframe (probe, hash match, transfer and
// its refusals), the load path (a keyframe episode waits for its keyframe, a chained follower
// restores its pinned tip, a stale snapshot is dropped as poison, a realignment clamps the evidence
// and may serve as the episode's load, an episode load pins its snapshot), the post-FMV heal (apply-only
// episodes, the heal-loop storm, the platform keyframe stream and its cap, the accepted fork),
// the load choice's media walk, keyframe fallback and holdoff clamp, and the tip extension that a
// movie's lockstep refuses. The keyframe handshake between two peers runs in the two-peer harness,
// with the keyframe sent as a delta against a snapshot both seats hold, and whole when they do not.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "net/qnet_protocol.h"
#include "state/boot_state.h"
#include "state/netplay_kf_delta.h"
#include "state/netplay_snap_ring.h"
#include "state/netplay_state_digest.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"
#include "tests/state/rb_layer_fixture.h"
#include "tests/state/rb_two_peers.h"
#include "tests/support/scoped_env.h"

namespace {

constexpr uint32_t kDisplay24 = 0x08000010, kDisplay15 = 0x08000000;  // GP1(08h) with and without 24-bit
const std::string kDash = "\xE2\x80\x94", kArrow = "\xE2\x86\x92", kSect = "\xC2\xA7";

bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

class RbMedia : public RbLayerFixture {
protected:
    void TearDown() override {
        gpu_write_gp1(kDisplay15);
        s_bios = STATE_TEST_BIOS;
        s_local = 0;
        RbLayerFixture::TearDown();
    }
    // A snapshot of the context with register s0 = mark.
    void store_snapshot(uint32_t tick, uint32_t mark = 0, uint32_t bios = STATE_TEST_BIOS) {
        GuestCpuContext copy = s_ctx;
        copy.gpr[16] = mark;
        ASSERT_EQ(netplay_snap_ring_save(psx_netplay_rb_ring(), tick, &copy, bios, s_entry), 1);
    }
    // Whether the pin holds exactly these bytes.
    static bool pin_holds(const std::string& bytes) {
        return g_pin_data && g_pin_size == bytes.size() && std::memcmp(g_pin_data, bytes.data(), bytes.size()) == 0;
    }
    static std::string ring_blob(uint32_t tick) {
        uint64_t size = 0;
        const void* blob = rbe_snap_ring_peek(psx_netplay_rb_ring(), tick, &size);
        return blob ? std::string(static_cast<const char*>(blob), size_t(size)) : std::string();
    }
    std::string blob_of(uint32_t mark) {
        GuestCpuContext copy = s_ctx;
        copy.gpr[16] = mark;
        void* blob = nullptr;
        uint64_t size = 0;
        EXPECT_EQ(boot_state_save_buffer_raw(&copy, s_bios, s_entry, &blob, &size), 1);
        std::string out(static_cast<const char*>(blob), size_t(size));
        std::free(blob);
        return out;
    }
    // The layer's pinned baseline: a state marked 7 (a machine other than the ring's) for tick.
    void pin_marked_state(uint32_t tick) {
        const std::string pin = blob_of(7);
        g_pin_data = static_cast<uint8_t*>(std::malloc(pin.size()));
        std::memcpy(g_pin_data, pin.data(), pin.size());
        g_pin_size = pin.size();
        g_pin_tick = tick;
        g_pin_valid = 1;
    }
    // An active media keyframe episode loading load (phase baseline).
    void open_media_episode(uint32_t load = 32, uint32_t target = 44) {
        open_episode(load, target);
        g_media_kf_episode = 1;
    }
    void open_episode(uint32_t load, uint32_t target, int32_t phase = QNET_RB_PHASE_BASELINE) {
        QNetRbEpisode e{8, load + 1, load, target, 1, 1, 0, 0};
        qnet_rb_begin_episode(psx_netplay_rb_machine(), &e);
        qnet_rb_seal_inputs(psx_netplay_rb_machine(), load, target);
        qnet_rb_set_phase(psx_netplay_rb_machine(), phase);
    }
    // A movie from tick 990 to tick 1000; the session then stands at tick 1010.
    void play_movie() {
        capture_stderr([this] {
            session.sim = 990;
            gpu_write_gp1(kDisplay24);
            psx_netplay_rb_lockstep_no_invent();
            session.sim = 1000;
            gpu_write_gp1(kDisplay15);
            psx_netplay_rb_lockstep_no_invent();
        });
        session.sim = 1010;
    }
    std::string pump() {
        return capture_stderr([] { psx_netplay_rb_pump(); });
    }
};

// ---- the host's media keyframe ----

TEST_F(RbMedia, HostKeyframeStepTable) {
    enum Reply { NONE, MATCH, DIFFERENT };
    struct Case {
        const char* name;
        bool snap;
        uint32_t snap_bios, table_bios;
        int32_t local;
        bool refuse_probe, refuse_begin;
        Reply reply;
        size_t probes, transfers;
        uint32_t ready, sending, active;
        std::vector<std::string> lines;
    } cases[] = {
        {"no snapshot", false, STATE_TEST_BIOS, STATE_TEST_BIOS, 0, false, false, NONE, 0, 0, 0, 0, 1,
         {"krovaneth: rb MEDIA-KF host " + kDash + " no snap at load=32"}},
        {"not the host", true, STATE_TEST_BIOS, STATE_TEST_BIOS, 1, false, false, NONE, 0, 0, 0, 0, 1, {}},
        {"identity unset", true, STATE_TEST_BIOS, 0, 0, false, false, NONE, 0, 0, 0, 0, 0,
         {"krovaneth: rb MEDIA-KF host " + kDash + " integrity unset (bios=00000000 entry=",
          "krovaneth: rb episode ABORT " + kDash + " MEDIA-KF integrity unset"}},
        {"another BIOS", true, STATE_TEST_BIOS ^ 0x1111, STATE_TEST_BIOS, 0, false, false, NONE, 0, 0, 0, 0, 0,
         {"krovaneth: rb MEDIA-KF host " + kDash + " snap reject load=32 " + kDash + " ",
          "krovaneth: rb episode ABORT " + kDash + " MEDIA-KF snap integrity reject"}},
        {"probe refused", true, STATE_TEST_BIOS, STATE_TEST_BIOS, 0, true, false, NONE, 0, 0, 0, 0, 1, {}},
        {"probe waits", true, STATE_TEST_BIOS, STATE_TEST_BIOS, 0, false, false, NONE, 1, 0, 0, 0, 1,
         {"krovaneth: rb MEDIA-KF probe load=32 bytes="}},
        {"hash match", true, STATE_TEST_BIOS, STATE_TEST_BIOS, 0, false, false, MATCH, 1, 0, 1, 0, 1,
         {"krovaneth: rb MEDIA-KF hash match load=32 " + kDash + " local pin sealed"}},
        {"transfer", true, STATE_TEST_BIOS, STATE_TEST_BIOS, 0, false, false, DIFFERENT, 1, 1, 1, 1, 1,
         {"krovaneth: rb MEDIA-KF transfer start load=32 bytes="}},
        {"transfer refused", true, STATE_TEST_BIOS, STATE_TEST_BIOS, 0, false, true, DIFFERENT, 2, 0, 0, 0, 1,
         {"krovaneth: rb MEDIA-KF begin FAILED load=32"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        if (c.snap) store_snapshot(32, 0, c.snap_bios);
        open_media_episode();
        s_bios = c.table_bios;
        s_local = c.local;
        session.refuse_probe = c.refuse_probe;
        session.refuse_begin = c.refuse_begin;
        std::string err = pump();
        if (c.reply != NONE) session.probe_replies.push_back(c.reply == MATCH);
        err += pump();
        err += pump();  // a refused transfer re-arms: the probe goes out again
        for (const std::string& line : c.lines) EXPECT_TRUE(has(err, line)) << line << "\n" << err;
        EXPECT_EQ(session.probes.size(), c.probes);
        for (const auto& p : session.probes) EXPECT_EQ(p.op, PSX_RB_STATE_OP_MEDIA_KF);
        EXPECT_EQ(session.transfers.size(), c.transfers);
        EXPECT_EQ(g_media_kf_ready, c.ready);
        EXPECT_EQ(g_media_kf_sending, c.sending);
        EXPECT_EQ(uint32_t(psx_netplay_rb_active()), c.active);
        if (c.ready) {
            EXPECT_EQ(g_pin_valid, 1u);
            EXPECT_EQ(g_pin_tick, 32u);
        }
        if (!session.probes.empty()) {
            uint64_t size = 0;
            const void* blob = rbe_snap_ring_peek(psx_netplay_rb_ring(), 32, &size);
            EXPECT_EQ(session.probes[0].size, size);
            EXPECT_EQ(session.probes[0].checksum, qnet_checksum(blob, size_t(size)));
        }
        if (c.transfers) {
            // The transfer ends on the host without a blob: sending clears, the keyframe stands.
            EXPECT_EQ(psx_netplay_rb_media_kf_on_ready(nullptr, 0), 1);
            EXPECT_EQ(g_media_kf_sending, 0u);
        }
        psx_netplay_rb_shutdown();
        session = ScriptedRbSession{};
        session.install();
        s_bios = STATE_TEST_BIOS;
        s_local = 0;
    }
}

// A keyframe episode aborted while its probe waits for the answer (the peer refused to follow)
// closes the probe: the session sends no inputs while one is open.
TEST_F(RbMedia, AnEpisodeAbortedBeforeItsProbeIsAnsweredClosesTheProbe) {
    start();
    store_snapshot(32);
    open_media_episode();
    const std::string err = pump();
    ASSERT_TRUE(has(err, "krovaneth: rb MEDIA-KF probe load=32 bytes=")) << err;
    ASSERT_EQ(session.probes_finished, 0);
    capture_stderr([] { rb_abort_episode("peer follow NACK load=32 (peer tip=48 ahead)"); });
    EXPECT_FALSE(psx_netplay_rb_active());
    EXPECT_EQ(session.probes_finished, 1);
    EXPECT_EQ(g_media_kf_host_armed, 0u);
}

// ---- the load path ----

TEST_F(RbMedia, AKeyframeEpisodeLoadsOnlyOnceItsKeyframeIsInstalledAndThenFromThePin) {
    start();
    store_snapshot(32, 1);
    open_media_episode();
    g_pending_load_tick = 32;
    g_pending_load_valid = 1;
    std::string err = capture_stderr([] { rb_try_apply_pending_load(&s_ctx); });
    EXPECT_EQ(g_pending_load_valid, 1u) << err;
    EXPECT_FALSE(has(err, "snap applied")) << err;
    const std::string kf = blob_of(2);
    err = capture_stderr([&] { EXPECT_EQ(psx_netplay_rb_media_kf_on_ready(kf.data(), kf.size()), 1); });
    EXPECT_TRUE(has(err, "krovaneth: rb MEDIA-KF installed load=32 bytes=" + std::to_string(kf.size()))) << err;
    err = capture_stderr([] { rb_try_apply_pending_load(&s_ctx); });
    EXPECT_TRUE(has(err, "krovaneth: rb snap applied tick=32")) << err;
    EXPECT_EQ(g_pending_load_valid, 0u);
    EXPECT_EQ(s_ctx.gpr[16], 2u);  // the keyframe's state, not the local snapshot's
    EXPECT_FALSE(has(err, "krovaneth: rb baseline pinned tick=32")) << err;
    ASSERT_EQ(g_pin_valid, 1u);  // the pin still holds the keyframe
    EXPECT_TRUE(pin_holds(kf));
}

// A chain left its skip-snap flag and its pinned tip at the load of a keyframe episode: the
// episode still waits for its keyframe and loads that, not this seat's own pinned state.
TEST_F(RbMedia, AKeyframeEpisodeAtThePinnedChainTipWaitsForItsKeyframe) {
    start();
    session.sim = 50;
    store_snapshot(40, 1);
    open_media_episode(40, 40);
    pin_marked_state(40);
    rb_set_agreed(40, 40);
    g_ownership_skip_snap = 1;
    g_pending_load_tick = 40;
    g_pending_load_valid = 1;
    std::string err = capture_stderr([] { rb_try_apply_pending_load(&s_ctx); });
    EXPECT_FALSE(has(err, "skip-snap")) << err;
    EXPECT_EQ(g_pending_load_valid, 1u);
    EXPECT_EQ(g_ownership_skip_snap, 0u);
    const std::string kf = blob_of(2);
    capture_stderr([&] { EXPECT_EQ(psx_netplay_rb_media_kf_on_ready(kf.data(), kf.size()), 1); });
    err = capture_stderr([] { rb_try_apply_pending_load(&s_ctx); });
    EXPECT_TRUE(has(err, "krovaneth: rb snap applied tick=40")) << err;
    EXPECT_EQ(s_ctx.gpr[16], 2u);  // the keyframe's state
}

TEST_F(RbMedia, SkipSnapRestoresThePinnedTipWithoutARingSnapshot) {
    struct Case {
        const char* name;
        bool pin, agreed_at_load;
        std::string line;
        uint32_t applied, sim, mark;
    } cases[] = {
        {"pinned tip", true, true,
         "krovaneth: rb ownership continue skip-snap load=40 pc=0x" , 1, 41, 7},
        {"nothing to restore", false, true, "krovaneth: rb ownership skip-snap FAILED load=40 " + kDash + " fall through",
         0, 50, 0},
        {"not the agreed tip", true, false, "krovaneth: rb snap load FAILED tick=40 (pin=1 has=0", 0, 50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        session.sim = 50;
        store_snapshot(16);
        open_episode(40, 44);
        if (c.pin) pin_marked_state(40);
        place_agreed(c.agreed_at_load ? 40 : 16, 16);
        g_ownership_skip_snap = 1;
        g_pending_load_tick = 40;
        g_pending_load_valid = 1;
        s_ctx.gpr[16] = 0;
        const std::string err = capture_stderr([] { rb_try_apply_pending_load(&s_ctx); });
        EXPECT_TRUE(has(err, c.line)) << err;
        if (c.applied) { EXPECT_TRUE(has(err, "(pin restore; sim=41; resume deferred)")) << err; }
        EXPECT_EQ(g_ownership_skip_snap, 0u);
        EXPECT_EQ(g_episode_snap_applied, c.applied);
        EXPECT_EQ(session.sim, c.sim);
        EXPECT_EQ(s_ctx.gpr[16], c.mark);
        psx_netplay_rb_shutdown();
    }
}

TEST_F(RbMedia, AStaleSnapshotIsPoisonDuringATipExtendReReplay) {
    struct Case {
        const char* name;
        uint32_t load;  // the episode's load tick
        bool rereplay;
        std::string tail;
        bool dropped, aborted;
        uint32_t loaded_mark;
    } cases[] = {
        {"fallback to the load", 32, true, " " + kDash + " drop poison; fallback load=32", true, false, 1},
        {"no fallback", 44, true, " " + kDash + " drop poison; no fallback (abort)", true, true, 2},
        {"plain episode load", 44, false, "\n", false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        session.sim = 45;
        store_snapshot(32, 1);
        store_snapshot(44, 2);
        open_episode(c.load, 48, QNET_RB_PHASE_VERIFY);
        g_tip_extend_rereplay = c.rereplay ? 1 : 0;
        g_auth_snap_through = 44;
        g_resim_audit_valid = 1;
        g_resim_audit_sim = 44;
        g_resim_audit_core = 0xDEADBEEF;  // what tick 44 was just simulated into
        g_pending_load_tick = 44;
        g_pending_load_valid = 1;
        const std::string err = capture_stderr([] { rb_try_apply_pending_load(&s_ctx); });
        EXPECT_TRUE(has(err, "krovaneth: rb SNAP-STALE tick=44 snap_core=")) << err;
        EXPECT_TRUE(has(err, " fin_core=deadbeef pc=0x")) << err;
        EXPECT_TRUE(has(err, " src=ring " + kDash + " loaded snap differs from just-simulated state" + c.tail)) << err;
        EXPECT_EQ(rbe_snap_ring_has(psx_netplay_rb_ring(), 44), !c.dropped);
        if (c.dropped) { EXPECT_EQ(g_auth_snap_through, 43u); }
        EXPECT_EQ(psx_netplay_rb_active(), c.aborted ? 0 : 1);
        if (c.aborted) {
            EXPECT_TRUE(has(err, "krovaneth: rb episode ABORT " + kDash + " tip-extend SNAP-STALE: no safe fallback"));
        } else {
            EXPECT_EQ(s_ctx.gpr[16], c.loaded_mark);
        }
        psx_netplay_rb_shutdown();
    }
}

TEST_F(RbMedia, ARealignmentLoadClampsTheEvidenceAndServesAHandshakingEpisodeAtItsTick) {
    enum Episode { NONE, AT_LOAD, OTHER_LOAD, REPLAYING };
    struct Case {
        const char* name;
        Episode episode;
        bool pinned;  // the pin holds tick 32 (mark 7) before the load
        uint32_t applied, loaded_mark, pin_mark;  // pin_mark 0: no pin, else the loaded state's mark
    } cases[] = {
        {"live realignment", NONE, false, 0, 1, 0},
        {"handshake at its load", AT_LOAD, false, 1, 1, 1},
        {"handshake at its load from the pin", AT_LOAD, true, 1, 7, 7},
        {"handshake at another load", OTHER_LOAD, false, 0, 1, 0},
        {"episode past its handshake", REPLAYING, false, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        session.sim = 50;
        store_snapshot(32, 1);
        store_snapshot(40, 2);
        if (c.episode == AT_LOAD) open_episode(32, 44);
        if (c.episode == OTHER_LOAD) open_episode(24, 44);
        if (c.episode == REPLAYING) open_episode(32, 44, QNET_RB_PHASE_REPLAY);
        const std::string pin_bytes = blob_of(7);
        if (c.pinned) pin_marked_state(32);
        // Evidence of the timeline being left, gathered after the realignment was queued.
        rb_set_agreed(40, 40);
        g_peer_resolved_through = 44;
        g_local_advertised_through = 44;
        g_auth_snap_through = 40;
        g_pending_load_tick = 32;
        g_pending_load_valid = 1;
        g_live_realign_pending = 1;
        s_ctx.gpr[16] = 0;
        const std::string err = capture_stderr([] { rb_try_apply_pending_load(&s_ctx); });
        char applied[128];
        std::snprintf(applied, sizeof applied, "krovaneth: rb realign applied tick=32 pc=0x%08x core=%08x cd=%08x\n",
                      s_ctx.pc, netplay_core_digest(&s_ctx), netplay_cdrom_digest());
        EXPECT_TRUE(has(err, applied)) << err;
        EXPECT_TRUE(has(err, "krovaneth: rb realign evidence clamp tick=32 (snaps_dropped=1)")) << err;
        EXPECT_EQ(s_ctx.gpr[16], c.loaded_mark);
        EXPECT_EQ(g_pending_load_valid, 0u);
        EXPECT_EQ(g_live_realign_pending, 0u);
        EXPECT_EQ(g_pending_resume_valid, 1u);
        EXPECT_FALSE(rbe_snap_ring_has(psx_netplay_rb_ring(), 40));
        EXPECT_EQ(g_agreed_through, 32u);
        EXPECT_EQ(g_agreed_span_lo, 32u);
        EXPECT_EQ(g_peer_resolved_through, 32u);
        EXPECT_EQ(g_local_advertised_through, 32u);
        EXPECT_EQ(g_auth_snap_through, 32u);
        EXPECT_EQ(has(err, "krovaneth: rb realign also episode snap load=32 (handshake)"), c.applied == 1) << err;
        EXPECT_EQ(g_episode_snap_applied, c.applied);
        if (c.applied) {
            EXPECT_EQ(g_episode_load_tick, 32u);
            EXPECT_EQ(g_local_baseline_sent, 1u);  // the handshake goes on at once
        }
        // A pin already at the tick holds what was loaded and stays; otherwise the ring's snapshot is pinned.
        EXPECT_EQ(has(err, "krovaneth: rb baseline pinned tick=32 bytes="), c.applied && !c.pinned) << err;
        EXPECT_EQ(g_pin_valid, c.pin_mark ? 1u : 0u);
        if (c.pin_mark) {
            EXPECT_EQ(g_pin_tick, 32u);
            EXPECT_TRUE(pin_holds(c.pinned ? pin_bytes : ring_blob(32)));
        }
        psx_netplay_rb_shutdown();
    }
}

TEST_F(RbMedia, AnEpisodeLoadPinsItsSnapshotSoAFailedEpisodeRealignsThereAfterTheRingMovedOn) {
    struct Case {
        const char* name;
        bool matched;  // the episode's baselines matched before it failed
        std::string queued;
    } cases[] = {
        {"baseline matched", true, "krovaneth: rb realign queued tick=32 " + kArrow + " sim=33 pin=1 (verify timeout)"},
        {"baseline not matched", false, "krovaneth: rb realign queued tick=16 " + kArrow + " sim=17 pin=0 (verify timeout)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        session.sim = 50;
        store_snapshot(16, 3);
        store_snapshot(32, 1);
        rb_set_agreed(16, 16);
        open_episode(32, 44);
        g_pending_load_tick = 32;
        g_pending_load_valid = 1;
        std::string err = capture_stderr([] { rb_try_apply_pending_load(&s_ctx); });
        EXPECT_TRUE(has(err, "krovaneth: rb baseline pinned tick=32 bytes=")) << err;
        EXPECT_TRUE(has(err, "krovaneth: rb snap applied tick=32")) << err;
        ASSERT_EQ(g_pin_valid, 1u);
        EXPECT_EQ(g_pin_tick, 32u);
        EXPECT_TRUE(pin_holds(ring_blob(32)));
        // The ring moves on past the load before the episode fails.
        rbe_snap_ring_drop_tick(psx_netplay_rb_ring(), 32);
        g_episode_baseline_matched = c.matched ? 1 : 0;
        err = capture_stderr([] { rb_abort_episode_realign("verify timeout"); });
        EXPECT_TRUE(has(err, c.queued)) << err;
        psx_netplay_rb_shutdown();
    }
}

// ---- the post-FMV heal ----

TEST_F(RbMedia, AHealOpensApplyOnlyEpisodesAndTheFourthOnOneForkIsAStorm) {
    start();
    play_movie();
    store_snapshot(992);
    store_snapshot(1008);
    EXPECT_EQ(psx_netplay_rb_post_fmv_heal_eligible(), 1);
    for (uint32_t loop = 1; loop <= 3; ++loop) {
        SCOPED_TRACE(loop);
        std::string err = capture_stderr([] { psx_netplay_rb_request_post_fmv_heal_kf(); });
        EXPECT_TRUE(has(err, "krovaneth: rb post-FMV heal KF requested (hc-fork / silent core fork; sticky_until=0 loop=" +
                                 std::to_string(loop - 1) + " platform=0)"))
            << err;
        err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(1009, 1), 1); });
        EXPECT_TRUE(has(err, "krovaneth: rb begin post-FMV heal KF CAP target 1012" + kArrow +
                                 "1008 (apply-only; mismatch=1009 load=1008 loop=" + std::to_string(loop) + ")"))
            << err;
        EXPECT_TRUE(has(err, "mismatch=1009 load=1008 target=1008 slot=1 light=")) << err;
        EXPECT_TRUE(has(err, " media_kf=1 heal=1 (snaps=2 992..1008")) << err;
        ASSERT_FALSE(session.syncs.empty());
        EXPECT_EQ(session.syncs.back().flags & 4u, 4u);  // BEGIN marks a media keyframe episode
        capture_stderr([] { rb_abort_episode("test"); });
    }
    capture_stderr([] { psx_netplay_rb_request_post_fmv_heal_kf(); });
    std::string err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(1009, 1), 0); });
    EXPECT_TRUE(has(err, "krovaneth: rb DESYNC " + kDash + " post-FMV heal loop storm fork=1009 (4\xC3\x97) " + kDash +
                             " tip+1 platform nondet; " + kSect + "114 keep-live KF stream, cooldown 600 ticks"))
        << err;
    EXPECT_TRUE(has(err, "krovaneth: rb " + kSect + "114 platform nondet keep-live pin=1008 fork=1009 live=1010 " + kDash +
                             " invent off until rematch; KF stream iv=16 (heal loop storm)"))
        << err;
    EXPECT_TRUE(has(err, "krovaneth: rb rewind cooldown until sim=1610 (DESYNC post-FMV heal loop storm)")) << err;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(g_post_fmv_platform_nondet, 1u);
    EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 1);
    // The hold does not expire while platform non-determinism lasts.
    session.sim = 1010 + 600;
    EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 1);
    // An accepted fork is never repaired again.
    err = capture_stderr([] { rb_post_fmv_platform_accept(1608, 1009, "test accept"); });
    EXPECT_TRUE(has(err, "krovaneth: rb " + kSect + "115 platform fork accepted through=1608 fork=1009 (test accept) " +
                             kDash + " invent unlocked; no re-heal for this tip+1"))
        << err;
    EXPECT_TRUE(has(err, "krovaneth: rb FMV DESYNC invent-hold cleared (test accept)")) << err;
    EXPECT_EQ(psx_netplay_rb_platform_fork_accepted(1009), 1);
    g_request_post_fmv_heal = 1;
    err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(1009, 1), 0); });
    EXPECT_TRUE(has(err, "krovaneth: rb begin REFUSED mismatch=1009 " + kDash + " " + kSect +
                             "115 platform fork already accepted"))
        << err;
    EXPECT_EQ(g_request_post_fmv_heal, 0u);
}

// A fork whose replays kept failing (here until the ring moved past it) is healed at the newest
// snapshot kept, the fork cap of those replays set aside; so is one below a peer's NACK floor.
TEST_F(RbMedia, AForkOlderThanEverySnapshotKeptIsHealedAtTheNewest) {
    start();
    session.sim = 1010;
    store_snapshot(992);
    store_snapshot(1008);
    g_bl_fork_cap = 950;
    const std::string err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_fork_repair(813, 1), 1); });
    EXPECT_TRUE(has(err, "krovaneth: rb fork heal KF mismatch 813" + kArrow +
                             "1009 (replays failed below it: cap=950 floor=0 oldest=992)"))
        << err;
    EXPECT_TRUE(has(err, "krovaneth: rb begin fork heal KF apply-only load=1008 mismatch=1009 loop=1")) << err;
    EXPECT_EQ(g_bl_fork_cap, 0u);
    EXPECT_EQ(g_fork_heal_in_play, 1u);
    capture_stderr([] { rb_abort_episode("test"); });

    // A fork inside the ring whose loads the peer's NACK floor refuses.
    g_peer_nack_floor = 1000;
    const std::string floor = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_fork_repair(1000, 1), 1); });
    EXPECT_TRUE(has(floor, "krovaneth: rb fork heal KF mismatch 1000" + kArrow + "1009 (replays failed below it: "
                           "cap=0 floor=1000 oldest=992)"))
        << floor;
    EXPECT_TRUE(has(floor, "krovaneth: rb begin fork heal KF apply-only load=1008 mismatch=1009")) << floor;
}

// In normal play the host's fork repair opens the same apply-only keyframe episodes; when the
// fourth one at a fork is asked for, the fork is accepted as the platform's, with none of a
// movie's holds: no desync hold, no invent hold, no cool-down.
TEST_F(RbMedia, AForkHealInNormalPlayThatNeverHoldsIsAcceptedWithoutAMovieHold) {
    start();
    session.sim = 1010;
    store_snapshot(992);
    store_snapshot(1008);
    EXPECT_EQ(psx_netplay_rb_post_fmv_heal_eligible(), 0);
    for (uint32_t loop = 1; loop <= 3; ++loop) {
        SCOPED_TRACE(loop);
        const std::string err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_fork_repair(1009, 1), 1); });
        EXPECT_TRUE(has(err, "krovaneth: rb begin fork heal KF apply-only load=1008 mismatch=1009 loop=" +
                                 std::to_string(loop) + " (target 1012" + kArrow + "1008)"))
            << err;
        EXPECT_TRUE(has(err, "mismatch=1009 load=1008 target=1008 slot=1 light=")) << err;
        EXPECT_TRUE(has(err, " media_kf=1 heal=1 (snaps=2 992..1008")) << err;
        ASSERT_FALSE(session.syncs.empty());
        EXPECT_EQ(session.syncs.back().flags & 4u, 4u);
        EXPECT_EQ(g_fork_heal_in_play, 1u);
        capture_stderr([] { rb_abort_episode("test"); });
        EXPECT_EQ(g_post_fmv_heal_kf, 0u);
    }
    const std::string err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_fork_repair(1009, 1), 0); });
    EXPECT_TRUE(has(err, "krovaneth: rb fork heal loop storm fork=1009 (4\xC3\x97) " + kDash +
                             " accept platform fork (no movie hold)"))
        << err;
    EXPECT_TRUE(has(err, "krovaneth: rb " + kSect + "115 platform fork accepted through=1009 fork=1009 (fork heal loop "
                             "storm)"))
        << err;
    EXPECT_FALSE(has(err, "DESYNC")) << err;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(psx_netplay_rb_platform_fork_accepted(1009), 1);
    EXPECT_EQ(g_request_post_fmv_heal, 0u);
    EXPECT_EQ(g_post_fmv_heal_kf, 0u);
    EXPECT_EQ(g_post_fmv_platform_nondet, 0u);
    EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 0);
    EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 0);
    EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 0);
    // A mispredicted input at another tick opens a plain episode.
    const std::string next = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(1010, 1), 1); });
    EXPECT_TRUE(has(next, " media_kf=0 heal=0 ")) << next;
}

TEST_F(RbMedia, TheKeyframeStreamRidesTheStaleTipAndAcceptsItAfterSixRepeats) {
    start();
    capture_stderr([] { rb_post_fmv_platform_nondet_enter(1000, 1001, 1000, "test"); });
    EXPECT_EQ(g_platform_kf_next_sim, 1016u);
    rbe_hc_prime_after(&s_hc, 1000);  // the tips agree through 1000 and fork at 1001
    rbe_hc_note_local(&s_hc, 1001, 0x1111);
    rbe_hc_note_peer(&s_hc, 1001, 0x2222);
    // Seat 1 and an early tick do nothing.
    s_local = 1;
    session.sim = 1016;
    EXPECT_FALSE(has(pump(), "KF stream"));
    s_local = 0;
    session.sim = 1015;
    EXPECT_FALSE(has(pump(), "KF stream"));
    std::string err;
    for (uint32_t n = 1; n <= 6; ++n) {
        session.sim = 1000 + 16 * n;
        err = pump();
        const std::string s = std::to_string(session.sim);
        EXPECT_TRUE(has(err, "krovaneth: rb " + kSect + "115 KF stream ride host tip fork=1001" + kArrow + s + " sim=" + s +
                                 " (stale tip+1)"))
            << err;
        EXPECT_TRUE(has(err, "krovaneth: rb " + kSect + "114 KF stream begin fork=1001 stream_mm=" + s + " sim=" + s +
                                 " (platform nondet; stream=" + std::to_string(n) + ")"))
            << err;
        EXPECT_EQ(g_platform_kf_next_sim, session.sim + 16);
    }
    session.sim = 1112;
    err = pump();
    EXPECT_TRUE(has(err, "krovaneth: rb " + kSect + "115 KF stream CAP fork=1001 count=7 sim=1112 " + kDash +
                             " accept platform tip+1"))
        << err;
    EXPECT_TRUE(has(err, "platform fork accepted through=1111 fork=1001 (KF stream limit at stale tip+1)")) << err;
    EXPECT_EQ(g_post_fmv_platform_nondet, 0u);
    EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 0);
    EXPECT_EQ(psx_netplay_rb_platform_fork_accepted(1001), 1);
    // Matching digests: the stream only moves on.
    capture_stderr([] { rb_post_fmv_platform_nondet_enter(0, 0, 1200, "again"); });
    rbe_hc_reset(&s_hc);
    session.sim = 1216;
    EXPECT_FALSE(has(pump(), "KF stream begin"));
    EXPECT_EQ(g_platform_kf_next_sim, 1232u);
}

TEST_F(RbMedia, AResimDivergenceDuringAHealKeepsThePinAndAFirstOneAfterAMovieEscalates) {
    start();
    store_snapshot(32);
    open_episode(32, 44, QNET_RB_PHASE_REPLAY);
    g_post_fmv_heal_kf = 1;
    session.sim = 41;
    std::string err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(40, 1, 2), 1); });
    EXPECT_TRUE(has(err, "krovaneth: rb " + kSect + "114 resim diverge during heal sim=40 load=32 " + kDash +
                             " keep matched pin (no load-1 realign)"))
        << err;
    EXPECT_TRUE(has(err, "krovaneth: rb realign queued tick=32")) << err;
    EXPECT_EQ(g_post_fmv_platform_nondet, 1u);
    EXPECT_EQ(psx_netplay_rb_baseline_fork_cap(), 0u);
    psx_netplay_rb_shutdown();

    start();
    play_movie();
    store_snapshot(992);
    store_snapshot(1008);
    open_episode(992, 1012, QNET_RB_PHASE_REPLAY);
    err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(1009, 1, 2), 1); });
    EXPECT_TRUE(has(err, "krovaneth: rb post-FMV heal escalate (resim diverge sim=1009 load=992 " + kDash +
                             " next begin apply-only KF)"))
        << err;
    EXPECT_TRUE(has(err, "krovaneth: rb rewind cooldown cleared (post-FMV heal escalate)")) << err;
    // Seat 0 reopens at once, apply-only.
    EXPECT_TRUE(has(err, "krovaneth: rb begin post-FMV heal KF CAP target")) << err;
    EXPECT_EQ(psx_netplay_rb_active(), 1);
    EXPECT_EQ(psx_netplay_rb_episode_target(), qnet_rb_get_load_tick(psx_netplay_rb_machine()));
}

TEST_F(RbMedia, AResimDivergenceStormKeepsTheLiveTipUnderPlatformNonDeterminism) {
    start();
    store_snapshot(24);
    session.sim = 60;
    for (int n = 0; n < 2; ++n) {
        open_episode(24, 40, QNET_RB_PHASE_REPLAY);
        g_pending_load_valid = g_live_realign_pending = 0;
        session.sim = 60;
        const std::string err =
            capture_stderr([] { rb_abort_episode_realign("resim core diverge sim=46 local=00000001 peer=00000002"); });
        if (n == 0) continue;
        EXPECT_TRUE(has(err, "krovaneth: rb DESYNC " + kDash + " resim diverge storm sim=46 (2\xC3\x97 same tick")) << err;
        EXPECT_TRUE(has(err, "krovaneth: rb " + kSect + "114 platform nondet keep-live pin=24 fork=46 live=60 " + kDash +
                                 " invent off until rematch; KF stream iv=16 (resim diverge storm)"))
            << err;
        EXPECT_TRUE(has(err, "krovaneth: rb realign queued tick=24")) << err;
        EXPECT_TRUE(has(err, "krovaneth: rb rewind cooldown until sim=660 (DESYNC resim diverge storm)")) << err;
    }
    EXPECT_EQ(g_post_fmv_platform_nondet, 1u);
    EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 1);
    EXPECT_EQ(g_platform_kf_next_sim, 76u);
}

TEST_F(RbMedia, AHealedTipGoesLiveUnderPlatformWatch) {
    start();
    play_movie();
    open_episode(1008, 1008, QNET_RB_PHASE_VERIFY);
    g_post_fmv_heal_kf = 1;
    g_last_begin_mismatch = 1009;
    const std::string err = capture_stderr([] { rb_ownership_on_post_match(1008); });
    EXPECT_TRUE(has(err, "krovaneth: rb post-FMV heal KF tip=1008 frontier=")) << err;
    EXPECT_TRUE(has(err, "(post-FMV heal KF) " + kDash + " no TipHold")) << err;
    EXPECT_TRUE(has(err, "platform nondet keep-live pin=1008 fork=1009 live=1008")) << err;
    EXPECT_EQ(g_post_fmv_heal_kf, 0u);
    EXPECT_EQ(psx_netplay_rb_active(), 0);
}

TEST_F(RbMedia, TheHealWindowClosesOnlyOnceTheRematchedTipWalkedPastItsFork) {
    start();
    play_movie();
    g_post_fmv_heal_sticky_until = 1400;
    g_post_fmv_heal_fork_tick = 1250;
    g_post_fmv_heal_loop_fork = 1250;
    g_post_fmv_heal_loop_count = 2;
    std::string err = capture_stderr([this] {
        for (uint32_t s = 1001; s <= 1251 && g_post_fmv_heal_sticky_until; ++s) {
            rbe_hc_note_local(&s_hc, s - 1, 0x1234);
            rbe_hc_note_peer(&s_hc, s - 1, 0x1234);
            session.sim = s;
            EXPECT_EQ(psx_netplay_rb_post_fmv_heal_sticky(), 1) << s;
            psx_netplay_rb_lockstep_no_invent();
        }
    });
    EXPECT_TRUE(has(err, "krovaneth: rb FMV lockstep RELEASE sim=1180 ")) << err;
    EXPECT_TRUE(has(err, "krovaneth: rb post-FMV heal sticky hold (tip rematch sim=1250 fork=1250 " + kDash +
                             " need walk past fork before clear)"))
        << err;
    EXPECT_TRUE(has(err, "krovaneth: rb post-FMV heal sticky cleared (cores rematched streak=")) << err;
    EXPECT_TRUE(has(err, " sim=1251)")) << err;
    EXPECT_EQ(g_post_fmv_heal_sticky_until, 0u);
    EXPECT_EQ(g_post_fmv_heal_loop_count, 0u);
    EXPECT_EQ(psx_netplay_rb_post_fmv_heal_sticky(), 0);
}

TEST_F(RbMedia, AHealedTipPastThePlatformKeepAcceptsTheFork) {
    start();
    play_movie();
    capture_stderr([] { rb_post_fmv_platform_nondet_enter(1000, 1001, 1000, "test"); });
    open_episode(1008, 1008, QNET_RB_PHASE_VERIFY);
    g_post_fmv_heal_kf = 1;
    g_last_begin_mismatch = 1009;
    const std::string err = capture_stderr([] { rb_ownership_on_post_match(1008); });
    EXPECT_TRUE(has(err, "krovaneth: rb " + kSect + "115 platform fork accepted through=1008 fork=1009 (heal Live past "
                         "platform keep)"))
        << err;
    EXPECT_EQ(g_post_fmv_platform_nondet, 0u);
    EXPECT_EQ(psx_netplay_rb_platform_fork_accepted(1009), 1);
}

TEST_F(RbMedia, AfterAMovieEveryTickIsSnapshottedUntilTheLockstepEndsPlus32) {
    struct Case {
        const char* name;
        bool movie;
        uint32_t sim;
        bool post_window;
    } cases[] = {
        {"no movie", false, 1100, false},
        {"settle", true, 1010, true},
        {"lockstep", true, 1150, true},
        {"lockstep end + 31", true, 1211, true},
        {"lockstep end + 32", true, 1212, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        if (c.movie) play_movie();
        session.sim = c.sim;
        g_fmv_lockstep_until = c.movie ? 1180 : 0;
        g_fmv_dense_through = 0;
        psx_netplay_rb_request_snap(c.sim - 1);
        EXPECT_EQ(g_pending_save_valid, 1u);
        EXPECT_EQ(g_pending_save_tick, c.sim - 1);
        EXPECT_EQ(g_fmv_dense_through, c.post_window ? c.sim - 1 : 0u);
        psx_netplay_rb_shutdown();
    }
}

TEST_F(RbMedia, AFollowerOfAKeyframeEpisodeNeedsNoSnapshotAndMayLoadPastItsFrontier) {
    struct Case {
        const char* name;
        bool movie;
        PsxRbSyncMsg begin;
        std::vector<std::string> lines;
        uint32_t heal_kf, heal_fork;
    } cases[] = {
        {"plain keyframe episode", false, {1, 9, 20, 16, 24, 1, 4},
         {"krovaneth: rb follow skip-snap load=16 (ownership chain tip)",
          "krovaneth: rb follow MEDIA-KF allow load=16 past frontier=8 (keyframe reconciles)",
          "krovaneth: rb follow epoch=9 mismatch=20 load=16 target=24 media_kf=1"},
         0, 0},
        {"post-movie heal", true, {1, 9, 1009, 1008, 1008, 1, 4},
         {"krovaneth: rb follow skip-snap load=1008 (ownership chain tip)",
          "krovaneth: rb follow MEDIA-KF allow load=1008 past frontier=1000 (keyframe reconciles)",
          "krovaneth: rb follow epoch=9 mismatch=1009 load=1008 target=1008 media_kf=1"},
         1, 1009},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        if (c.movie) {
            play_movie();
        } else {
            session.sim = 40;
            place_agreed(8, 8);
        }
        session.sync_in.push_back(c.begin);
        const std::string err = pump();
        for (const std::string& line : c.lines) EXPECT_TRUE(has(err, line)) << line << "\n" << err;
        EXPECT_EQ(psx_netplay_rb_active(), 1);
        EXPECT_EQ(g_media_kf_episode, 1u);
        EXPECT_EQ(g_post_fmv_heal_kf, c.heal_kf);
        EXPECT_EQ(g_post_fmv_heal_fork_tick, c.heal_fork);
        psx_netplay_rb_shutdown();
    }
}

// ---- the load choice ----

TEST_F(RbMedia, LoadChoiceMediaWalkFallbackAndHoldoffTable) {
    struct Case {
        const char* name;
        std::vector<uint32_t> snaps, crc;  // ring ticks; ticks recorded in the media checksum ring
        uint32_t agreed, span_lo, resolved;
        bool movie, holdoff;
        uint32_t mismatch, load;
        std::string line;
    } cases[] = {
        {"media walk past the frontier", {992, 1006, 1008}, {}, 992, 992, 0, true, false, 1009, 1008,
         "krovaneth: rb choose_load MEDIA-KF raise walk 992" + kArrow + "1008 (mismatch=1009 agreed=992 hc_iv=992)"},
        {"keyframe fallback", {1002, 1004, 1006}, {1004}, 0, 0, 0, true, false, 1009, 1004, ""},
        {"fallback takes the first held", {1002, 1006}, {}, 0, 0, 0, true, false, 1009, 1006, ""},
        {"no holdoff", {960, 992}, {}, 992, 960, 960, false, false, 1000, 992, ""},
        {"holdoff clamp", {960, 992}, {}, 992, 960, 960, false, true, 1000, 960,
         "krovaneth: rb choose_load clamp 992" + kArrow + "960 (commit frontier; tip-hold agreed holdoff)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        if (c.movie) {
            play_movie();
            capture_stderr([] { rb_post_fmv_platform_nondet_enter(0, 0, 1010, "test"); });
            if (!c.agreed) rbe_hc_reset(&s_hc);  // nothing confirmed: no walk, only the fallbacks
        } else {
            session.sim = 1002;
        }
        for (uint32_t t : c.snaps) store_snapshot(t);
        for (uint32_t t : c.crc) rb_media_crc_record_snap(t);
        if (c.agreed) rb_set_agreed(c.agreed, c.span_lo);
        if (c.resolved) qnet_rb_set_peer_convergence(psx_netplay_rb_machine(), c.resolved);
        if (c.holdoff) g_post_tip_hold_holdoff_t0_ms = session.now_ms;
        const std::string err = capture_stderr([&] { EXPECT_EQ(psx_netplay_rb_begin_rewind(c.mismatch, 1), 1); });
        EXPECT_TRUE(has(err, "rb begin epoch=")) << err;
        EXPECT_TRUE(has(err, "mismatch=" + std::to_string(c.mismatch) + " load=" + std::to_string(c.load) + " ")) << err;
        if (!c.line.empty()) { EXPECT_TRUE(has(err, c.line)) << err; }
        if (c.movie) { EXPECT_TRUE(has(err, " media_kf=1 ")) << err; }
        psx_netplay_rb_shutdown();
    }
}

TEST_F(RbMedia, WithKeyframesOffALoadIntoTheMovieIsRefused) {
    ScopedEnv kf("PSX_NET_FMV_MEDIA_KF", "0");
    start();
    play_movie();
    store_snapshot(1008);
    // The cores match after the movie: the lockstep ends with its grace.
    capture_stderr([this] {
        for (uint32_t s = 1001; s < 1300; ++s) {
            rbe_hc_note_local(&s_hc, s - 1, 0x1234);
            rbe_hc_note_peer(&s_hc, s - 1, 0x1234);
            session.sim = s;
            psx_netplay_rb_lockstep_no_invent();
        }
    });
    ASSERT_EQ(psx_netplay_rb_lockstep_no_invent(), 0);
    const std::string err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(1300, 1), 0); });
    EXPECT_TRUE(has(err, "krovaneth: rb begin REFUSED mismatch=1300 load=1008 " + kDash +
                             " FMV media-range load (lo=990 hi=1000 settle_until=1024)"))
        << err;
}

// ---- tip extension through a movie ----

TEST_F(RbMedia, TheLockstepRefusesTipExtensions) {
    start();
    play_movie();
    open_episode(1008, 1012, QNET_RB_PHASE_REPLAY);
    std::string err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_tip_extend(1011, 1), 0); });
    EXPECT_TRUE(has(err, "krovaneth: rb tip-extend REFUSED mismatch=1011 " + kDash +
                             " FMV lockstep (keep target=1012; no raise through media)"))
        << err;
    EXPECT_EQ(psx_netplay_rb_episode_target(), 1012u);
    err = capture_stderr([] { rb_follow_tip_extend(8, 1011, 1016, 1, 0); });
    EXPECT_TRUE(has(err, "krovaneth: rb tip-extend FOLLOW REFUSED epoch=8 1012" + kArrow + "1016 " + kDash +
                             " FMV lockstep (keep target)"))
        << err;
    EXPECT_EQ(psx_netplay_rb_episode_target(), 1012u);
    qnet_rb_set_phase(psx_netplay_rb_machine(), QNET_RB_PHASE_VERIFY);
    capture_stderr([] { rb_enter_tip_hold(1012); });
    ASSERT_EQ(psx_netplay_rb_tip_holding(), 1);
    err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_tip_extend(1013, 1), 1); });
    EXPECT_TRUE(has(err, "krovaneth: rb tip-extend REFUSED mismatch=1013 " + kDash + " FMV lockstep (tip-hold commit)"))
        << err;
    EXPECT_EQ(psx_netplay_rb_tip_holding(), 0);
}

// ---- two peers: the keyframe handshake ----

using rb_two_peers::TwoPeers;

// Both peers in the same media keyframe episode (load 32), each with its own snapshot of tick 32.
void open_media_on_both(TwoPeers& tp, uint32_t peer1_mark) {
    for (int i = 0; i < 2; ++i) {
        tp.peer[i].ctx.gpr[16] = i == 1 ? peer1_mark : 0;
        tp.store_snapshot(i, 32);
        tp.as(i, [] {
            QNetRbEpisode e{8, 33, 32, 44, 1, 1, 0, 0};
            qnet_rb_begin_episode(psx_netplay_rb_machine(), &e);
            qnet_rb_set_phase(psx_netplay_rb_machine(), QNET_RB_PHASE_BASELINE);
            g_media_kf_episode = 1;
        });
    }
}

// The host's probe reaches the peer, whose answer reaches the host.
void carry_probe(TwoPeers& tp) {
    ASSERT_EQ(tp.peer[0].session.probes.size(), 1u);
    const auto probe = tp.peer[0].session.probes[0];
    int match = 0;
    tp.as(1, [&] { match = psx_netplay_rb_media_kf_probe_match(probe.size, probe.checksum); });
    tp.peer[0].session.probe_replies.push_back(match != 0);
}

TEST(RbMediaPeers, EqualSnapshotsNeedNoTransferAndADifferentOneIsSentAndInstalled) {
    for (uint32_t mark : {0u, 5u}) {
        SCOPED_TRACE(mark);
        TwoPeers tp;
        tp.start();
        open_media_on_both(tp, mark);
        tp.step();
        carry_probe(tp);
        tp.step();
        std::string host_pin, peer_pin;
        tp.as(0, [&] { host_pin.assign(reinterpret_cast<const char*>(g_pin_data), size_t(g_pin_size)); });
        if (mark == 0) {
            EXPECT_TRUE(has(tp.peer[0].log, "krovaneth: rb MEDIA-KF hash match load=32 " + kDash + " local pin sealed"))
                << tp.peer[0].log;
            EXPECT_TRUE(tp.peer[0].session.transfers.empty());
        } else {
            EXPECT_TRUE(has(tp.peer[0].log, "krovaneth: rb MEDIA-KF transfer start load=32 bytes=")) << tp.peer[0].log;
            ASSERT_EQ(tp.peer[0].session.transfers.size(), 1u);
            tp.as(1, [&] { EXPECT_EQ(g_media_kf_ready, 0u); });
            // The session delivers the host's blob to the peer, and ends the host's send.
            tp.as(1, [&] { psx_netplay_rb_media_kf_on_ready(host_pin.data(), host_pin.size()); });
            EXPECT_TRUE(has(tp.peer[1].log, "krovaneth: rb MEDIA-KF installed load=32")) << tp.peer[1].log;
            tp.as(0, [] { psx_netplay_rb_media_kf_on_ready(nullptr, 0); });
            tp.as(0, [] { EXPECT_EQ(g_media_kf_sending, 0u); });
        }
        tp.as(1, [&] {
            EXPECT_EQ(g_media_kf_ready, 1u);
            peer_pin.assign(reinterpret_cast<const char*>(g_pin_data), size_t(g_pin_size));
        });
        tp.as(0, [] { EXPECT_EQ(g_media_kf_ready, 1u); });
        EXPECT_EQ(peer_pin, host_pin);  // both peers load the same machine state
        tp.stop();
    }
}


// ---- two peers: a fork in normal play ----

// Runs the link until both peers left the seal and baseline phases, then lets each take its
// resume (an apply-only episode verifies at once) and exchanges the POSTs (bounded).
void run_episode_through(TwoPeers& tp) {
    for (int n = 0; n < 200; ++n) {
        tp.step(5);
        bool past = true;
        for (int i = 0; i < 2; ++i)
            tp.as(i, [&past] {
                if (psx_netplay_rb_phase() == QNET_RB_PHASE_BASELINE) psx_netplay_rb_try_admit();
                past = past && psx_netplay_rb_phase() != QNET_RB_PHASE_SEAL &&
                       psx_netplay_rb_phase() != QNET_RB_PHASE_BASELINE;
            });
        if (past) break;
    }
    tp.replay(0);
    tp.replay(1);
    for (int n = 0; n < 20; ++n) tp.step(5);
}

// No movie anywhere, and seat 1's snapshot of the load tick already differs from the host's, so
// a replay from it could repair nothing. The host's fork repair makes the episode an apply-only
// keyframe one: seat 1 takes the host's state of the load tick, both commit there, say so once,
// and go live without any of a movie's holds; the next episode is a plain one again. The commit
// is the same whether the follower's POST reaches the host or only its RESOLVED does.
TEST(RbMediaPeers, AForkInNormalPlayIsHealedWithTheHostsStateAndNoMovieHoldFollows) {
    struct Case {
        bool post_lost, slow_transfer;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        const bool post_lost = c.post_lost;
        SCOPED_TRACE(post_lost ? "POST lost" : c.slow_transfer ? "the state takes 10 s to travel" : "POST arrives");
        TwoPeers tp;
        tp.start();
        // Without a snapshot to load the begin is refused, and its request goes with it.
        std::string out = tp.as(0, [] {
            EXPECT_EQ(psx_netplay_rb_begin_fork_repair(33, 1), 0);
            EXPECT_EQ(g_request_post_fmv_heal, 0u);
            EXPECT_EQ(g_fork_heal_requested, 0u);
        });
        EXPECT_TRUE(has(out, "krovaneth: rb begin REFUSED mismatch=33 slot=1 " + kDash + " no confirmed snap")) << out;
        for (int i = 0; i < 2; ++i) {
            rbe_hc_prime_after(&tp.peer[i].hc, 16);
            tp.store_snapshot(i, 16);
            tp.peer[i].ctx.gpr[16] = i == 1 ? 5 : 0;  // seat 1 forked before tick 32
            tp.store_snapshot(i, 32);
            tp.peer[i].session.sim = 50;
        }
        if (post_lost)
            tp.drop = [](int from, const rb_two_peers::InFlight& m, uint64_t) {
                return from == 1 && m.kind == rb_two_peers::POST;
            };
        out = tp.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_fork_repair(33, 1), 1); });
        EXPECT_TRUE(has(out, "krovaneth: rb fork heal KF requested (hc-fork in play mismatch=33 " + kDash +
                                 " host state)"))
            << out;
        EXPECT_TRUE(has(out, "krovaneth: rb begin fork heal KF apply-only load=32 mismatch=33 loop=1")) << out;
        EXPECT_TRUE(has(out, "krovaneth: rb begin epoch=8 mismatch=33 load=32 target=32 slot=1")) << out;
        EXPECT_TRUE(has(out, " media_kf=1 heal=1 ")) << out;
        const auto begins = tp.sent_syncs(0, 1);
        ASSERT_EQ(begins.size(), 1u);
        EXPECT_EQ(begins[0].flags & 4u, 4u);  // a media keyframe episode
        tp.step();
        EXPECT_TRUE(has(tp.peer[1].log, "krovaneth: rb follow epoch=8 mismatch=33 load=32 target=32 media_kf=1"))
            << tp.peer[1].log;
        // The host offers its snapshot of 32; seat 1's differs, so the state travels.
        carry_probe(tp);
        tp.step();
        ASSERT_EQ(tp.peer[0].session.transfers.size(), 1u) << tp.peer[0].log;
        // Seat 1 sends its episode state once the host's has arrived: a slow link is no reason to
        // give the handshake up.
        if (c.slow_transfer) {
            tp.as(0, [] { psx_netplay_rb_try_admit(); });  // the host loads its own state and waits
            for (int n = 0; n < 100; ++n) tp.step(100);
            EXPECT_TRUE(has(tp.peer[0].log, "krovaneth: rb waiting peer baseline")) << tp.peer[0].log;
        }
        EXPECT_FALSE(has(tp.peer[0].log, "peer baseline timeout")) << tp.peer[0].log;
        std::string host_state;
        tp.as(0, [&] { host_state.assign(reinterpret_cast<const char*>(g_pin_data), size_t(g_pin_size)); });
        tp.as(1, [&] { psx_netplay_rb_media_kf_on_ready(host_state.data(), host_state.size()); });
        tp.as(0, [] { psx_netplay_rb_media_kf_on_ready(nullptr, 0); });
        EXPECT_TRUE(has(tp.peer[1].log, "krovaneth: rb MEDIA-KF installed load=32")) << tp.peer[1].log;

        run_episode_through(tp);
        if (post_lost) {
            EXPECT_TRUE(has(tp.peer[0].log, "krovaneth: rb verify accept peer RESOLVED tip=32")) << tp.peer[0].log;
        }
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE("seat " + std::to_string(i));
            const std::string& log = tp.peer[i].log;
            // The digests were confirmed through 16 and none after: the fork is 17, not the load + 1.
            const std::string line = "krovaneth: rb fork repaired at tick=32 (fork=17, host state) in ";
            ASSERT_TRUE(has(log, line)) << log;
            EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "once\n" << log;
            // A repair that outlasts its bound says so, once, on the seat that waited it out.
            const std::string over = "krovaneth: rb fork repair over its bound fork=17 (";
            if (c.slow_transfer && i == 0) {
                EXPECT_TRUE(has(log, over)) << log;
                EXPECT_EQ(log.find(over, log.find(over) + 1), std::string::npos) << "once\n" << log;
            } else if (!c.slow_transfer) {
                EXPECT_FALSE(has(log, over)) << log;
            }
            EXPECT_TRUE(has(log, "krovaneth: rb ownership Live tip=32 frontier=")) << log;
            EXPECT_FALSE(has(log, "platform nondet")) << log;
            EXPECT_FALSE(has(log, "DESYNC")) << log;
            EXPECT_EQ(tp.peer[i].ctx.gpr[16], 0u);  // the host's state
            tp.as(i, [] {
                EXPECT_EQ(psx_netplay_rb_active(), 0);
                EXPECT_EQ(g_post_fmv_heal_kf, 0u);
                EXPECT_EQ(g_request_post_fmv_heal, 0u);
                EXPECT_EQ(g_fork_heal_in_play, 0u);
                EXPECT_EQ(g_post_fmv_platform_nondet, 0u);
                EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 0);
                EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 0);
                EXPECT_EQ(psx_netplay_rb_post_fmv_heal_eligible(), 0);
            });
        }
        // The next episode, for a mispredicted input, is a plain one.
        for (int i = 0; i < 2; ++i) {
            tp.store_snapshot(i, 48);
            tp.peer[i].session.sim = 60;
        }
        out = tp.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_rewind(52, 1), 1); });
        EXPECT_TRUE(has(out, " media_kf=0 heal=0 ")) << out;
        tp.stop();
    }
}

}  // namespace

// ---- keyframe deltas ----

uint32_t delta_checksum(const void* data, uint64_t size) { return qnet_checksum(data, size_t(size)); }

// A delta carries the runs of 1 KiB blocks that differ and rebuilds the blob from an equal base;
// against any other base, or cut or altered, it rebuilds nothing.
TEST(NetplayKfDelta, RebuildsTheBlobFromItsBaseAndNothingFromAnotherBase) {
    std::vector<uint8_t> base(100000);
    for (size_t i = 0; i < base.size(); ++i) base[i] = uint8_t(i * 31 + 7);
    struct Case {
        const char* what;
        std::vector<size_t> changed;  // offsets of full that differ from base
        size_t full_size;
        size_t runs;
    } cases[] = {
        {"the same blob", {}, 100000, 0},
        {"one byte in the middle", {50000}, 100000, 1},
        {"the first and the last byte", {0, 99999}, 100000, 2},
        {"two neighbouring blocks", {2047, 2048}, 100000, 1},
        {"a longer blob", {}, 103000, 1},
        {"a shorter blob", {10}, 90000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> full(c.full_size);
        for (size_t i = 0; i < full.size(); ++i) full[i] = i < base.size() ? base[i] : uint8_t(i);
        for (size_t at : c.changed) full[at] ^= 0x5A;
        uint64_t size = 0;
        uint8_t* delta = netplay_kf_delta_build(base.data(), base.size(), 77, full.data(), full.size(), delta_checksum,
                                                full.size(), &size);
        ASSERT_NE(delta, nullptr);
        NetplayKfDeltaHeader h{};
        ASSERT_TRUE(netplay_kf_delta_header(delta, size, &h));
        EXPECT_EQ(h.base_tick, 77u);
        EXPECT_EQ(h.runs, c.runs);
        EXPECT_LE(size, sizeof h + c.runs * 8 + c.runs * 2 * NETPLAY_KF_DELTA_BLOCK + 3000);
        uint64_t rebuilt_size = 0;
        const char* why = nullptr;
        uint8_t* rebuilt = netplay_kf_delta_apply(delta, size, base.data(), base.size(), delta_checksum, &rebuilt_size, &why);
        ASSERT_NE(rebuilt, nullptr) << why;
        EXPECT_EQ(std::vector<uint8_t>(rebuilt, rebuilt + rebuilt_size), full);
        std::free(rebuilt);
        // Another base, a cut delta, an altered run: nothing is rebuilt.
        std::vector<uint8_t> other = base;
        other[60000] ^= 1;
        EXPECT_EQ(netplay_kf_delta_apply(delta, size, other.data(), other.size(), delta_checksum, &rebuilt_size, &why),
                  nullptr);
        EXPECT_STREQ(why, "base differs");
        if (c.runs) {
            EXPECT_EQ(netplay_kf_delta_apply(delta, size - 1, base.data(), base.size(), delta_checksum, &rebuilt_size, &why),
                      nullptr);
            delta[size - 1] ^= 1;
            EXPECT_EQ(netplay_kf_delta_apply(delta, size, base.data(), base.size(), delta_checksum, &rebuilt_size, &why),
                      nullptr);
            EXPECT_STREQ(why, "rebuilt blob differs");
        }
        std::free(delta);
    }
    // A state blob is no delta, and a delta no smaller than its limit is not made.
    EXPECT_FALSE(netplay_kf_delta_header(base.data(), base.size(), nullptr));
    uint64_t size = 0;
    std::vector<uint8_t> unlike(base.size(), 0);
    EXPECT_EQ(netplay_kf_delta_build(base.data(), base.size(), 1, unlike.data(), unlike.size(), delta_checksum,
                                     base.size() / 2, &size),
              nullptr);
}

// A fork heal in normal play between two peers, the host's keyframe sent as a delta against its
// snapshot of 16, which seat 1 holds alike: seat 1 rebuilds the host's state of 32 from it and
// takes it. When seat 1's 16 differs too, it refuses the delta and gives the episode up; the
// host's next keyframe is a delta once more, and after a second refusal the keyframe goes whole.
TEST(RbMediaPeers, AHealSendsWhatDiffersFromASnapshotBothHoldAndTheWholeStateWhenTheyDoNot) {
    for (const bool base_differs : {false, true}) {
        SCOPED_TRACE(base_differs ? "seat 1's 16 differs too" : "both hold 16 alike");
        TwoPeers tp;
        tp.start();
        for (int i = 0; i < 2; ++i) {
            rbe_hc_prime_after(&tp.peer[i].hc, 16);
            tp.peer[i].ctx.gpr[18] = i == 1 && base_differs ? 9 : 0;
            tp.store_snapshot(i, 16);
            tp.peer[i].ctx.gpr[16] = i == 1 ? 5 : 0;  // seat 1 forked before 32
            tp.store_snapshot(i, 32);
            tp.peer[i].session.sim = 50;
        }
        tp.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_fork_repair(33, 1), 1); });
        tp.step();
        carry_probe(tp);
        tp.step();
        ASSERT_EQ(tp.peer[0].session.transfer_blobs.size(), 1u) << tp.peer[0].log;
        const std::vector<uint8_t> sent = tp.peer[0].session.transfer_blobs[0];
        std::string host_state;
        tp.as(0, [&] { host_state.assign(reinterpret_cast<const char*>(g_pin_data), size_t(g_pin_size)); });
        EXPECT_TRUE(has(tp.peer[0].log, "krovaneth: rb MEDIA-KF delta load=32 base=16 bytes=")) << tp.peer[0].log;
        EXPECT_LT(sent.size() * 20, host_state.size()) << "two registers differ: the delta is a few blocks";
        tp.as(1, [&] { psx_netplay_rb_media_kf_on_ready(sent.data(), sent.size()); });
        if (!base_differs) {
            EXPECT_TRUE(has(tp.peer[1].log, "krovaneth: rb MEDIA-KF delta rebuilt load=32 base=16")) << tp.peer[1].log;
            EXPECT_TRUE(has(tp.peer[1].log, "krovaneth: rb MEDIA-KF installed load=32")) << tp.peer[1].log;
            std::string peer_state;
            tp.as(1, [&] {
                EXPECT_EQ(g_media_kf_ready, 1u);
                peer_state.assign(reinterpret_cast<const char*>(g_pin_data), size_t(g_pin_size));
            });
            EXPECT_EQ(peer_state, host_state);
        } else {
            EXPECT_TRUE(has(tp.peer[1].log, "krovaneth: rb MEDIA-KF delta refused load=32 base=16 bytes=")) << tp.peer[1].log;
            EXPECT_TRUE(has(tp.peer[1].log, "krovaneth: rb episode ABORT \xE2\x80\x94 MEDIA-KF delta base differs"))
                << tp.peer[1].log;
            tp.as(1, [] { EXPECT_EQ(psx_netplay_rb_active(), 0); });
            for (int n = 0; n < 20; ++n) tp.step(5);
            tp.as(0, [] { EXPECT_EQ(psx_netplay_rb_active(), 0); });
            // The next repair of the fork sends a delta once more (an episode also ends so when
            // only its handshake timed out); when that is refused too, the one after sends the
            // whole state.
            const auto repair_again = [&tp](size_t blobs) {
                tp.as(0, [] {
                    g_rewind_cooldown_until = 0;
                    EXPECT_EQ(psx_netplay_rb_begin_fork_repair(33, 1), 1);
                });
                tp.step();
                tp.peer[0].session.probes.erase(tp.peer[0].session.probes.begin());
                carry_probe(tp);
                tp.step();
                EXPECT_EQ(tp.peer[0].session.transfer_blobs.size(), blobs) << tp.peer[0].log;
            };
            repair_again(2);
            ASSERT_EQ(tp.peer[0].session.transfer_blobs.size(), 2u);
            const std::vector<uint8_t> again = tp.peer[0].session.transfer_blobs[1];
            EXPECT_TRUE(netplay_kf_delta_header(again.data(), again.size(), nullptr));
            tp.as(1, [&] { psx_netplay_rb_media_kf_on_ready(again.data(), again.size()); });
            for (int n = 0; n < 20; ++n) tp.step(5);
            tp.as(0, [] { EXPECT_EQ(psx_netplay_rb_active(), 0); });
            repair_again(3);
            ASSERT_EQ(tp.peer[0].session.transfer_blobs.size(), 3u);
            EXPECT_EQ(tp.peer[0].session.transfer_blobs[2].size(), host_state.size());
            EXPECT_FALSE(netplay_kf_delta_header(tp.peer[0].session.transfer_blobs[2].data(),
                                                 tp.peer[0].session.transfer_blobs[2].size(), nullptr));
        }
        tp.stop();
    }
}

// A heal loaded well past its fork (the seats confirmed their digests through 16, seat 1 forked
// before 32, the heal loads 48): the delta's base is the newest snapshot of a tick both seats
// matched, 16, not the newest before the load, 32, which seat 1 computed differently and would
// refuse, sending the whole state after it.
TEST(RbMediaPeers, AHealPastItsForkSendsItsDeltaAgainstATickBothSeatsMatched) {
    TwoPeers tp;
    tp.start();
    for (int i = 0; i < 2; ++i) {
        rbe_hc_prime_after(&tp.peer[i].hc, 16);
        tp.store_snapshot(i, 16);
        tp.peer[i].ctx.gpr[16] = i == 1 ? 5 : 0;  // seat 1 forked before 32
        tp.store_snapshot(i, 32);
        tp.peer[i].ctx.gpr[17] = 3;
        tp.store_snapshot(i, 48);
        tp.peer[i].session.sim = 60;
    }
    tp.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_fork_repair(49, 1), 1); });
    tp.step();
    carry_probe(tp);
    tp.step();
    ASSERT_EQ(tp.peer[0].session.transfer_blobs.size(), 1u) << tp.peer[0].log;
    const std::vector<uint8_t> sent = tp.peer[0].session.transfer_blobs[0];
    std::string host_state, peer_state;
    tp.as(0, [&] { host_state.assign(reinterpret_cast<const char*>(g_pin_data), size_t(g_pin_size)); });
    EXPECT_TRUE(has(tp.peer[0].log, "krovaneth: rb MEDIA-KF delta load=48 base=16 bytes=")) << tp.peer[0].log;
    tp.as(1, [&] { psx_netplay_rb_media_kf_on_ready(sent.data(), sent.size()); });
    EXPECT_TRUE(has(tp.peer[1].log, "krovaneth: rb MEDIA-KF delta rebuilt load=48 base=16")) << tp.peer[1].log;
    tp.as(1, [&] {
        EXPECT_EQ(g_media_kf_ready, 1u);
        peer_state.assign(reinterpret_cast<const char*>(g_pin_data), size_t(g_pin_size));
    });
    EXPECT_EQ(peer_state, host_state);
    tp.stop();
}

// The host's keyframe probe overtakes its episode's BEGIN: seat 1 answers it once it follows the
// episode (a match, as the snapshots agree, and nothing travels), not at once with a miss. A probe
// whose episode never comes is answered miss after the bound, so the host is not held for good.
TEST(RbMediaPeers, AProbeAheadOfItsBeginIsAnsweredOnceTheSeatFollows) {
    TwoPeers tp;
    tp.start();
    for (int i = 0; i < 2; ++i) {
        rbe_hc_prime_after(&tp.peer[i].hc, 16);
        tp.store_snapshot(i, 16);
        tp.store_snapshot(i, 32);
        tp.peer[i].session.sim = 50;
    }
    tp.hold = [](int from, const rb_two_peers::InFlight& m) -> uint64_t {
        return from == 0 && m.kind == rb_two_peers::SYNC && m.sync.op == 1 ? 300 : 0;
    };
    tp.as(0, [] { EXPECT_EQ(psx_netplay_rb_begin_fork_repair(33, 1), 1); });
    tp.step();
    ASSERT_EQ(tp.peer[0].session.probes.size(), 1u) << tp.peer[0].log;
    const auto probe = tp.peer[0].session.probes[0];
    int answer = 7;
    tp.as(1, [&] { answer = psx_netplay_rb_media_kf_probe_answer(probe.size, probe.checksum); });
    EXPECT_EQ(answer, -1) << "not yet: seat 1 has not followed the episode";
    EXPECT_TRUE(has(tp.peer[1].log, "krovaneth: rb MEDIA-KF probe before its episode")) << tp.peer[1].log;
    for (int n = 0; n < 80 && answer < 0; ++n) {
        tp.step(5);
        tp.as(1, [&] { answer = psx_netplay_rb_media_kf_probe_answer(probe.size, probe.checksum); });
    }
    EXPECT_TRUE(has(tp.peer[1].log, "krovaneth: rb follow epoch=8 mismatch=33 load=32 target=32 media_kf=1"))
        << tp.peer[1].log;
    EXPECT_EQ(answer, 1) << "the seats' snapshots of 32 agree";
    tp.peer[0].session.probe_replies.push_back(true);
    tp.step();
    EXPECT_TRUE(has(tp.peer[0].log, "krovaneth: rb MEDIA-KF hash match load=32")) << tp.peer[0].log;
    EXPECT_TRUE(tp.peer[0].session.transfers.empty());
    tp.stop();

    // No episode follows: after the bound the probe is a miss.
    TwoPeers lone;
    lone.start();
    lone.as(1, [&] { answer = psx_netplay_rb_media_kf_probe_answer(1000, 0x1234); });
    EXPECT_EQ(answer, -1);
    lone.now += 900;
    lone.as(1, [&] { answer = psx_netplay_rb_media_kf_probe_answer(1000, 0x1234); });
    EXPECT_EQ(answer, -1);
    lone.now += 200;
    lone.as(1, [&] { answer = psx_netplay_rb_media_kf_probe_answer(1000, 0x1234); });
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(has(lone.peer[1].log, "krovaneth: rb MEDIA-KF probe answered miss")) << lone.peer[1].log;
    lone.stop();
}
