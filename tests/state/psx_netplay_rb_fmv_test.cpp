// FMV lockstep: the media window's entry, its settle and lockstep release with matching digests,
// the desync hold when they never match, and its expiry; media keyframes: a peer probe that finds
// the local snapshot equal installs it without a transfer, a keyframe of another BIOS is refused,
// and the switch that turns media keyframes off makes movies a no-episode zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gpu/gpu.h"
#include "net/qnet_protocol.h"
#include "state/boot_state.h"
#include "state/netplay_snap_ring.h"
#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"
#include "tests/state/rb_layer_fixture.h"
#include "tests/support/scoped_env.h"

namespace {

// Both values are the same display mode command and differ only in bit 4, the 24-bit colour flag,
// so switching between them starts and ends a movie as the layer sees it.
constexpr uint32_t kDisplay24 = 0x08000010, kDisplay15 = 0x08000000;  // GP1(08h) with and without 24-bit

// A plain substring search, so an expected text may be just part of a log line and may match
// anywhere in the captured output.
bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

class RbFmv : public RbLayerFixture {
protected:
    // The GPU's display mode is not part of the layer, so a test that ends in 24-bit mode would
    // hand the next test a running movie.
    void TearDown() override {
        gpu_write_gp1(kDisplay15);
        RbLayerFixture::TearDown();
    }
    // A movie from tick 990 to tick 1000.
    std::string play_movie() {
        // Each mode write is followed by a query because the layer notices the change only when it
        // is asked. The second query, at tick 1000, is the one that sees the movie end, and the
        // windows in the tests below count from there.
        return capture_stderr([this] {
            session.sim = 990;
            gpu_write_gp1(kDisplay24);
            EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1);
            session.sim = 1000;
            gpu_write_gp1(kDisplay15);
            EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1);
        });
    }
    void store_snapshot(uint32_t tick, uint32_t bios) {
        // Saving from a copy leaves s_ctx as it was, whatever the save does with its argument.
        GuestCpuContext copy = s_ctx;
        ASSERT_EQ(netplay_snap_ring_save(psx_netplay_rb_ring(), tick, &copy, bios, s_entry), 1);
    }
    // A media keyframe episode loading tick 32.
    void open_media_episode() {
        // The leading values are epoch 8, mismatch 40, load 32 and target 44. The load must equal
        // the tick given to store_snapshot, or a probe has no local snapshot to compare.
        QNetRbEpisode e{8, 40, 32, 44, 1, 0, 1, 0};
        qnet_rb_begin_episode(psx_netplay_rb_machine(), &e);
        g_media_kf_episode = 1;
        g_media_kf_ready = 0;
    }
};

TEST_F(RbFmv, MatchingDigestsReleaseTheLockstepAtTheMinimumThenAGraceFollows) {
    start();
    std::string err = play_movie();
    EXPECT_TRUE(has(err, "krovaneth: rb FMV rewind-defer ON (depth24/mdec; no invent)")) << err;
    // All bounds count from the movie's end at 1000: settle lasts 24 ticks (1024), the lockstep at
    // least 180 (1180) and at most 300 (1300).
    EXPECT_TRUE(has(err, "krovaneth: rb FMV settle until sim=1024 invent_hold=1180 dense_lockstep min=1180 max=1300 "
                         "confirm=16"))
        << err;
    uint32_t released_at = 0;
    err = capture_stderr([&] {
        // Tick s - 1 is the last one finished when the session stands at s, so its digests are
        // noted before the queries of s. The loop stops at the release; without one released_at
        // stays 0 and the check after it fails.
        for (uint32_t s = 1001; s <= 1300 && !released_at; ++s) {
            rbe_hc_note_local(&s_hc, s - 1, 0x1234);  // both peers' digests agree at every tick
            rbe_hc_note_peer(&s_hc, s - 1, 0x1234);
            session.sim = s;
            EXPECT_EQ(psx_netplay_rb_fmv_settle_active(), s < 1024 ? 1 : 0) << s;
            if (s < 1180) EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1) << s;
            if (psx_netplay_rb_fmv_unlock_grace_active()) released_at = s;
        }
    });
    // The digests have agreed since tick 1000, far longer than the 16 confirmations asked for, so
    // the minimum alone decides the release tick.
    EXPECT_EQ(released_at, 1180u) << err;
    // The streak counts settle steps (every query runs one), so it is well above 15 by then.
    EXPECT_TRUE(has(err, "krovaneth: rb FMV lockstep RELEASE sim=1180 streak=")) << err;
    // The grace runs 64 ticks from the release, 1180 + 64 = 1244. The literal is split before 113
    // because a hex escape would otherwise take those digits as its own.
    EXPECT_TRUE(has(err, " cap=1300 dense_until=1244 (unlock_grace=64; promote_sweep; cores matched; invent off through "
                         "unlock_grace \xC2\xA7" "113)"))
        << err;
    // The end is exclusive: 1243 is the last tick without invented inputs and 1244 the first that
    // allows them.
    session.sim = 1243;
    EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1);  // the unlock grace
    session.sim = 1244;
    EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 0);
    EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 0);
}

TEST_F(RbFmv, DigestsThatNeverMatchArmTheDesyncHoldWhichExpires) {
    start();
    play_movie();
    std::string err = capture_stderr([&] {
        // No digest is noted here, so the streak stays 0 and each query from 1180 on pushes the
        // end one tick further. The loop stops at 1299 to leave the cap to a capture of its own.
        for (uint32_t s = 1001; s < 1300; ++s) {
            session.sim = s;
            psx_netplay_rb_lockstep_no_invent();
        }
    });
    EXPECT_TRUE(has(err, "krovaneth: rb FMV lockstep EXTEND until=1181 sim=1180 streak=0 (waiting core confirm)")) << err;
    EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 0);
    session.sim = 1300;
    // At the cap the answer is still 1: the lockstep ends unmatched, and the desync hold takes
    // over keeping invention off.
    err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_lockstep_no_invent(), 1); });
    EXPECT_TRUE(has(err, "krovaneth: rb DESYNC \xE2\x80\x94 FMV lockstep MAX unmatched sim=1300 streak=0 cap=1300")) << err;
    EXPECT_TRUE(has(err, "krovaneth: rb rewind cooldown until sim=1900 (FMV lockstep MAX unmatched (cores never "
                         "confirmed))"));
    EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 1);
    // The cooldown is 600 ticks from the cap, 1300 + 600 = 1900, and the hold ends with it, so
    // 1899 is the last tick of both.
    session.sim = 1899;
    EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 1);
    EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 1);
    session.sim = 1900;
    // The query itself clears the expired hold and logs that, which is why it runs inside the
    // capture.
    err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 0); });
    EXPECT_TRUE(has(err, "krovaneth: rb FMV DESYNC invent-hold cleared (invent-hold expired (no rematch))")) << err;
    EXPECT_EQ(psx_netplay_rb_rewind_suppressed(), 0);
}

TEST_F(RbFmv, AProbeOfAnEqualSnapshotInstallsTheLocalKeyframe) {
    start();
    store_snapshot(32, s_bios);
    open_media_episode();
    uint64_t size = 0;
    // The blob is compared with the pin further down, so the ring's entry for tick 32 must stay in
    // place until then.
    const void* blob = rbe_snap_ring_peek(psx_netplay_rb_ring(), 32, &size);
    ASSERT_NE(blob, nullptr);
    const uint32_t checksum = qnet_checksum(blob, size_t(size));
    EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 1);
    // Same size, another checksum: no match, nothing installed.
    EXPECT_EQ(psx_netplay_rb_media_kf_probe_match(size, checksum ^ 1), 0);
    EXPECT_EQ(g_pin_valid, 0u);
    EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 1);
    // Equal size and checksum: the local snapshot is the keyframe.
    EXPECT_EQ(psx_netplay_rb_media_kf_probe_match(size, checksum), 1);
    EXPECT_EQ(g_pin_valid, 1u);
    EXPECT_EQ(g_pin_tick, 32u);
    EXPECT_EQ(g_pin_size, size);
    EXPECT_EQ(std::memcmp(g_pin_data, blob, size_t(size)), 0);
    EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 0);
}

TEST_F(RbFmv, AKeyframeOfAnotherBiosIsRefused) {
    start();
    store_snapshot(32, s_bios);
    open_media_episode();
    void* foreign = nullptr;
    uint64_t size = 0;
    GuestCpuContext copy = s_ctx;
    ASSERT_EQ(boot_state_save_buffer_raw(&copy, s_bios ^ 0x1111, s_entry, &foreign, &size), 1);
    // The reason is taken from the checker rather than written out here. It must not be empty, or
    // the search for the reject line would pass without any reason in the log.
    char expected[160] = "";
    boot_state_check_buffer(foreign, size, s_bios, s_entry, expected, sizeof expected);
    ASSERT_NE(expected[0], '\0');
    // The call returns 1 for a refused keyframe too, so only the log and the empty pin show that
    // nothing was installed.
    const std::string err = capture_stderr([&] { EXPECT_EQ(psx_netplay_rb_media_kf_on_ready(foreign, size), 1); });
    std::free(foreign);
    EXPECT_TRUE(has(err, "krovaneth: rb MEDIA-KF install reject load=32 bytes=" + std::to_string(size) + " \xE2\x80\x94 " +
                             expected))
        << err;
    EXPECT_TRUE(has(err, "krovaneth: rb episode ABORT \xE2\x80\x94 MEDIA-KF install integrity reject")) << err;
    EXPECT_EQ(g_pin_valid, 0u);
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    ASSERT_FALSE(session.syncs.empty());
    EXPECT_EQ(session.syncs.back().op, 2u);
    // A keyframe of this BIOS installs.
    store_snapshot(32, s_bios);
    // The refusal ended the first episode, so the good keyframe needs a new one to be installed
    // into.
    open_media_episode();
    uint64_t own = 0;
    const void* blob = rbe_snap_ring_peek(psx_netplay_rb_ring(), 32, &own);
    // The bytes are copied out so that the install does not read from the ring it works beside.
    std::string good(static_cast<const char*>(blob), size_t(own));
    const std::string ok = capture_stderr([&] { psx_netplay_rb_media_kf_on_ready(good.data(), own); });
    EXPECT_TRUE(has(ok, "krovaneth: rb MEDIA-KF installed load=32 bytes=" + std::to_string(own))) << ok;
}

TEST_F(RbFmv, TheSwitchTurnsMediaKeyframesOff) {
    for (const char* value : {"0", "1"}) {
        SCOPED_TRACE(value);
        // Set before start() and restored only after the last shutdown, so both halves of a pass
        // run under the same value.
        ScopedEnv kf("PSX_NET_FMV_MEDIA_KF", value);
        const bool off = value[0] == '0';
        start();
        store_snapshot(16, s_bios);
        // Before any movie, the peer asks for a media keyframe episode.
        session.sim = 40;
        // From seat 1: epoch 9, mismatch 20, load 16, target 24, slot 1, and flag 4, which marks a
        // media keyframe episode.
        session.sync_in.push_back({1, 9, 20, 16, 24, 1, 4});
        std::string err = capture_stderr([] { psx_netplay_rb_pump(); });
        if (off) {
            EXPECT_TRUE(has(err, "krovaneth: rb follow REFUSED epoch=9 \xE2\x80\x94 MEDIA-KF disabled but peer requested "
                                 "media episode"))
                << err;
            ASSERT_FALSE(session.syncs.empty());
            EXPECT_EQ(session.syncs.back().op, 0u);  // the NACK
        } else {
            EXPECT_TRUE(has(err, "krovaneth: rb follow epoch=9 mismatch=20 load=16 target=24 media_kf=1")) << err;
        }
        // A fresh layer keeps the episode followed or refused above out of the movie half.
        psx_netplay_rb_shutdown();
        // During a movie: rewinds are deferred and episodes unsafe only without media keyframes.
        start();
        store_snapshot(16, s_bios);
        session.sim = 1000;
        gpu_write_gp1(kDisplay24);
        err = capture_stderr([off] {
            EXPECT_EQ(psx_netplay_rb_fmv_defer_rewind(), off ? 1 : 0);
            EXPECT_EQ(psx_netplay_rb_fmv_episode_unsafe(995), off ? 1 : 0);
        });
        // This line appears in both passes, even where the defer query answered 0: it reports the
        // movie, not a refused rewind.
        EXPECT_TRUE(has(err, "krovaneth: rb FMV rewind-defer ON (depth24/mdec; no invent)")) << err;
        if (off) {
            err = capture_stderr([] { EXPECT_EQ(psx_netplay_rb_begin_rewind(998, 1), 0); });
            EXPECT_TRUE(has(err, "krovaneth: rb begin REFUSED mismatch=998 \xE2\x80\x94 FMV lockstep (no tip episode; "
                                 "admit waits for wire)"))
                << err;
        }
        // TearDown runs only after both passes, so without this the second would begin with a
        // movie already on.
        gpu_write_gp1(kDisplay15);
        psx_netplay_rb_shutdown();
    }
}

}  // namespace
