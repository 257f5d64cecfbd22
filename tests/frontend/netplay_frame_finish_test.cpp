// Pad continuity after a rollback snapshot load, through the hook the rollback layer calls after
// its load: the local seat's restored SIO word keeps every button that the local sample holds
// (and every button it already held), the other seats keep their restored words, and the pad
// traces start over from the restored words, so that the load itself reads as no edge. The front
// end holds an unstarted in-process session on the seat the case names.
#include <gtest/gtest.h>

#include <string>

#include "audio_input/sio.h"
#include "net/psx_netplay.h"
#include "net/psx_netplay_diag.h"
#include "net/psx_netplay_state.h"
#include "net/qnet_session.h"
#include "state/state_frontend_hooks.h"
#include "tests/support/netplay_bare_seat.h"
#include "tests/support/scoped_env.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class NetplaySnapLoadContinuity : public ::testing::Test {
protected:
    void start(int seat) {
        np_trace_reset_for_test();
        session_ = netplay_install_quiet_session(uint8_t(seat));
        ASSERT_NE(session_, nullptr);
        qnet_session_set_sim_tick(session_, 40);
    }
    void TearDown() override {
        g_np = PsxNetplayState{};
        if (session_) qnet_session_destroy(session_);
        for (int pad = 0; pad < int(SIO_PAD_COUNT); pad++) sio_set_pad_state_slot(pad, 0xFFFF);
        np_trace_reset_for_test();
    }
    // The machine state a snapshot load put back: the SIO words of its tick.
    static void restored(uint16_t seat0, uint16_t seat1) {
        sio_set_pad_state_slot(0, seat0);
        sio_set_pad_state_slot(1, seat1);
    }
    static int snap_loaded(void) { return g_state_frontend_hooks->on_rb_snap_loaded(); }
    QNetSession* session_ = nullptr;
};

struct Case {
    const char* what;
    int seat;
    int local_valid, live_valid;
    uint16_t local, live;     // the staged sample and the live pad
    uint16_t seat0, seat1;    // the restored SIO words
    uint16_t want0, want1;    // the SIO words after the hook
    const char* line;         // the continuity line, or null for none
};

// Active low: 0xFFF7 holds Start, 0xBFFF Cross, 0xFFBF Square.
const Case kCases[] = {
    {"held Start survives a load of a tick before it was pressed", 0, 1, 1, 0xFFF7, 0xFFF7, 0xFFFF, 0xFFEF, 0xFFF7,
     0xFFEF, "slot=0 sdl=ffff sample=fff7 seed=ffff sio=fff7 merged=fff7"},
    {"a button pressed in either stays pressed", 0, 1, 0, 0xFFF7, 0xFFFF, 0xFFBF, 0xFFFF, 0xFFB7, 0xFFFF,
     "slot=0 sdl=ffff sample=fff7 seed=ffbf sio=ffb7 merged=ffb7"},
    {"the staged sample before the live pad", 0, 1, 1, 0xBFFF, 0xFFF7, 0xFFFF, 0xFFFF, 0xBFFF, 0xFFFF,
     "slot=0 sdl=ffff sample=bfff seed=ffff sio=bfff merged=bfff"},
    {"the live pad without a staged sample", 0, 0, 1, 0xFFFF, 0xBFFF, 0xFFFF, 0xFFFF, 0xBFFF, 0xFFFF,
     "slot=0 sdl=ffff sample=bfff seed=ffff sio=bfff merged=bfff"},
    {"an equal sample leaves the word", 0, 1, 0, 0xFFBF, 0xFFFF, 0xFFBF, 0xFFFF, 0xFFBF, 0xFFFF,
     "slot=0 sdl=ffff sample=ffbf seed=ffbf sio=ffbf merged=ffbf"},
    {"without a sample nothing is merged", 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFEF, 0xFFFF, 0xFFEF, nullptr},
    {"the guest merges into its own seat only", 1, 1, 0, 0xFFF7, 0xFFFF, 0xBFFF, 0xFFFF, 0xBFFF, 0xFFF7,
     "slot=1 sdl=ffff sample=fff7 seed=ffff sio=fff7 merged=fff7"},
};

TEST_F(NetplaySnapLoadContinuity, LocalSeatKeepsTheHeldButtonsAndTheLineSaysSo) {
    ScopedEnv log("PSX_RB_PAD_LOG", "1");
    ScopedEnv trace("PSX_RB_PAD_TRACE", nullptr);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        start(c.seat);
        g_np.local_pad = PsxNetPad{c.local, {0x80, 0x80, 0x80, 0x80}, 1, 1};
        g_np.local_pad_valid = c.local_valid;
        g_np.live_pad = PsxNetPad{c.live, {0x80, 0x80, 0x80, 0x80}, 1, 1};
        g_np.live_pad_valid = c.live_valid;
        restored(c.seat0, c.seat1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(snap_loaded(), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(sio_get_pad_buttons_slot(0), c.want0);
        EXPECT_EQ(sio_get_pad_buttons_slot(1), c.want1);
        if (c.line)
            EXPECT_TRUE(has(err, std::string("krovaneth: rb snap-load pad continuity ") + c.line + "\n")) << err;
        else
            EXPECT_FALSE(has(err, "snap-load pad continuity")) << err;
        EXPECT_EQ(g_np.admitted, 0);
        EXPECT_EQ(g_np.staged_valid, 0);
        qnet_session_destroy(session_);
        session_ = nullptr;
        g_np = PsxNetplayState{};
    }
}

TEST_F(NetplaySnapLoadContinuity, WithoutThePadLogTheWordIsStillMergedSilently) {
    ScopedEnv log("PSX_RB_PAD_LOG", nullptr);
    ScopedEnv trace("PSX_RB_PAD_TRACE", nullptr);
    start(0);
    g_np.local_pad = PsxNetPad{0xFFF7, {0x80, 0x80, 0x80, 0x80}, 1, 1};
    g_np.local_pad_valid = 1;
    restored(0xFFFF, 0xFFFF);
    testing::internal::CaptureStderr();
    EXPECT_EQ(snap_loaded(), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7);
    EXPECT_FALSE(has(err, "snap-load")) << err;
}

TEST_F(NetplaySnapLoadContinuity, TracesStartOverFromTheRestoredWordsAndTheSample) {
    ScopedEnv log("PSX_RB_PAD_LOG", "1");
    ScopedEnv trace("PSX_RB_PAD_TRACE", nullptr);
    start(0);
    // Before the load the traces saw other words on every step.
    np_trace_sio_apply(1, 30, 0xFFFE);
    np_trace_stage(30, 0xFFFD, 1);
    g_np.local_pad = PsxNetPad{0xFFF7, {0x80, 0x80, 0x80, 0x80}, 1, 1};
    g_np.local_pad_valid = 1;
    restored(0xFFFF, 0xFFEF);
    testing::internal::CaptureStderr();
    snap_loaded();
    // The replay applies the restored remote word and stages the held sample again: no edges.
    np_trace_sio_apply(1, 41, 0xFFEF);
    np_trace_invent(1, 41, 0xFFEF);
    np_trace_stage(41, 0xFFF7, 1);
    const std::string quiet = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(has(quiet, "pad-edge")) << quiet;
    // A real change after the load is still an edge.
    testing::internal::CaptureStderr();
    np_trace_sio_apply(1, 42, 0xFFFF);
    const std::string edge = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(edge, "krovaneth: rb pad-edge sio slot=1 sim=42 buttons=ffef\xE2\x86\x92" "ffff press=0000 release=0010"))
        << edge;
}

TEST_F(NetplaySnapLoadContinuity, InactiveFrontEndAnswersZeroAndLeavesThePads) {
    g_np = PsxNetplayState{};
    restored(0xFFFF, 0xFFFF);
    g_np.local_pad = PsxNetPad{0xFFF7, {0x80, 0x80, 0x80, 0x80}, 1, 1};
    g_np.local_pad_valid = 1;
    EXPECT_EQ(snap_loaded(), 0);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
}

}  // namespace
