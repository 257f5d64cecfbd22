// The netplay frame barrier on an injected clock: a front end whose peer never answers prints the
// waiting line with the linking suffix every 2 s and gives up at 90 s with the link stall line,
// back to the lobby (outside a lobby the process ends with the stall's status); a headless peer
// stages the neutral pad for every tick it admits; Escape ends the match with the barrier's reason
// while the barrier waits, else with the host frame's; the held picture is shown again at most
// once per frame period.
#include "frontend/netplay_barrier.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "audio_input/sdl_compat.h"
#include "core/psx_cycles.h"
#include "core/run_status.h"
#include "core/scheduler.h"
#include "base/frame_count.h"
#include "base/present_count.h"
#include "frontend/fps_readout.h"
#include "frontend/frame_input.h"
#include "frontend/frame_pacer.h"
#include "frontend/present_paths.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "frontend/frontend_state.h"
#include "frontend/session_pass.h"
#include "net/psx_netplay.h"
#include "net/psx_netplay_state.h"
#include "state/rbe_hash_confirm.h"
#include "tests/frontend/red_software_display.h"
#include "tests/support/death_test_style.h"
#include "tests/support/free_port.h"
#include "tests/support/netplay_bare_seat.h"
#include "tests/support/scoped_env.h"

namespace {

uint64_t s_ms;
uint64_t fake_now(void) { return s_ms; }
NetplayBareSeat* s_seat;
int s_waits;

// A wait of the barrier lets the other seat run and moves the injected clock 1 ms; a match that
// never admits ends at the link or admit stall limit instead of hanging.
void seat_wait(void) {
    s_seat->step();
    s_ms += 1;
    if (++s_waits % 64 == 0) usleep(100);
}

class NetplayBarrier : public ::testing::Test {
protected:
    void SetUp() override {
        headless_ = g_headless;
        from_lobby_ = g_netplay_from_lobby;
        g_headless = 1;
        g_netplay_from_lobby = 1;
        s_ms = 1000;
        s_waits = 0;
    }
    void TearDown() override {
        netplay_barrier_set_clock_for_test(nullptr, nullptr);
        testing::internal::CaptureStdout();
        psx_netplay_shutdown();
        testing::internal::GetCapturedStdout();
        psx_clear_return_to_lobby();
        g_headless = headless_;
        g_netplay_from_lobby = from_lobby_;
    }
    // The other seat on a free loopback port, and this front end started towards it.
    static void link_to(NetplayBareSeat* seat) {
        const int port = free_loopback_udp_port();
        ASSERT_GT(port, 0);
        ASSERT_TRUE(seat->start(port, 1));
        s_seat = seat;
        ASSERT_TRUE(start(port));
    }
    static bool start(int peer_port) {
        PsxNetplayConfig c = loopback_seat_config(peer_port);
        testing::internal::CaptureStdout();
        const int started = psx_netplay_start(&c);
        testing::internal::GetCapturedStdout();
        return started == 0;
    }
    int32_t headless_ = 0, from_lobby_ = 0;
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST_F(NetplayBarrier, NeverLinkingPrintsWaitingLinesAndGivesUpAtTheLinkStall) {
    const int silent = free_loopback_udp_port();  // nobody answers there
    ASSERT_GT(silent, 0);
    ASSERT_TRUE(start(silent));
    netplay_barrier_set_clock_for_test(fake_now, [] { s_ms += 250; });
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    netplay_barrier_admit(-1);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(s_ms, 1000u + 90000u) << "the barrier gave up exactly at the link stall limit";
    EXPECT_EQ(count(err, "krovaneth: netplay admit waiting sim=0 stall="), 44u) << err;
    EXPECT_EQ(count(err, ", linking)\n"), 44u) << err;
    EXPECT_NE(err.find(" lead=0 (2000ms, linking)\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" lead=0 (88000ms, linking)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("krovaneth: netplay link stall timeout sim=0 stall="), std::string::npos) << err;
    EXPECT_NE(err.find(" lead=0 \xE2\x80\x94 returning to lobby\n"), std::string::npos) << err;
    EXPECT_NE(out.find("krovaneth: netplay ended (netplay_link_stall) \xE2\x80\x94 returning to lobby\n"), std::string::npos)
        << out;
    EXPECT_EQ(psx_netplay_active(), 0) << "the session was shut down";
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
}

// Outside a lobby a stall ends the process: the stall line says so instead of promising a lobby,
// and the exit status tells a match that could not go on.
TEST_F(NetplayBarrier, OutsideALobbyTheLinkStallEndsTheProcessWithItsStatus) {
    ScopedDeathTestStyle style("fast");
    const int silent = free_loopback_udp_port();
    ASSERT_GT(silent, 0);
    g_netplay_from_lobby = 0;
    ASSERT_TRUE(start(silent));
    netplay_barrier_set_clock_for_test(fake_now, [] { s_ms += 250; });
    EXPECT_EXIT(netplay_barrier_admit(-1), ::testing::ExitedWithCode(PSX_EXIT_NETPLAY_STALLED),
                "krovaneth: netplay link stall timeout sim=0 stall=.* lead=0 \xE2\x80\x94 exiting\n");
}

TEST_F(NetplayBarrier, HeadlessPeerStagesTheNeutralPadEveryTick) {
    ScopedEnv scripted("PSX_NET_SCRIPTED_PAD", nullptr);
    NetplayBareSeat seat;
    ASSERT_NO_FATAL_FAILURE(link_to(&seat));
    netplay_barrier_set_clock_for_test(fake_now, seat_wait);
    constexpr uint32_t kTicks = 40;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    uint32_t finished = 0;
    for (; finished < kTicks && psx_netplay_active(); finished++) {
        netplay_barrier_admit(-1);
        if (!psx_netplay_active()) break;
        psx_netplay_finish_frame();
    }
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(finished, kTicks);
    EXPECT_EQ(g_np.samples_staged, kTicks) << "one staged sample per admitted tick";
    for (int i = 0; i < 200 && seat.payloads.size() < kTicks; i++) {
        seat.step();
        psx_netplay_pump();
        usleep(200);
    }
    ASSERT_GE(seat.payloads.size(), kTicks);
    const uint8_t neutral[8] = {0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80, 1, 1};
    for (uint32_t t = 2; t < kTicks; t++)  // the first two ticks are the delay's empty prefix
        EXPECT_EQ(std::vector<uint8_t>(seat.payloads[t].begin(), seat.payloads[t].begin() + 8),
                  std::vector<uint8_t>(neutral, neutral + 8))
            << "tick " << t;
}

// The session's first admission: the waiting line, tick 0 admitted through the barrier, then the
// lockstep armed with vsync, idle skip and the movie skip off; a rematch also says where it enters.
TEST_F(NetplayBarrier, TheFirstAdmissionArmsTheLockstep) {
    NetplayBareSeat seat;
    ASSERT_NO_FATAL_FAILURE(link_to(&seat));
    netplay_barrier_set_clock_for_test(fake_now, seat_wait);
    const int32_t idle = g_idle_skip_enabled, vsync_off = g_netplay_vsync_forced_off, movie = g_auto_skip_fmv;
    g_idle_skip_enabled = -1;  // not decided yet counts as on
    g_netplay_vsync_forced_off = 0;
    g_auto_skip_fmv = 1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool admitted = session_admit_first_tick(true);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    const int32_t idle_after = g_idle_skip_enabled, vsync_after = g_netplay_vsync_forced_off,
                  movie_after = g_auto_skip_fmv;
    g_idle_skip_enabled = idle;
    g_netplay_vsync_forced_off = vsync_off;
    g_auto_skip_fmv = movie;
    apply_present_cadence();
    ASSERT_TRUE(admitted) << err;
    const size_t waiting = out.find("krovaneth: netplay waiting for peer START + tick-0 admit\xE2\x80\xA6\n");
    const size_t forced = out.find("krovaneth: netplay \xE2\x80\x94 idle_skip forced off\n");
    const size_t armed = out.find("krovaneth: netplay lockstep armed (sim_tick=0, vsync off)\n");
    ASSERT_NE(waiting, std::string::npos) << out;
    EXPECT_LT(waiting, forced) << out;
    EXPECT_LT(forced, armed) << out;
    EXPECT_NE(armed, std::string::npos) << out;
    EXPECT_EQ(g_np.admitted, 1);
    EXPECT_EQ(idle_after, 0);
    EXPECT_EQ(vsync_after, 1);
    EXPECT_EQ(movie_after, 0);
    EXPECT_NE(err.find("krovaneth: rematch enter-guest sim=0 stall="), std::string::npos) << err;
    EXPECT_NE(err.find(" device_svc=0 call_unit=0 cyc="), std::string::npos) << err;
}

// A running link whose peer stops sending inputs: the barrier gives up exactly 20 s (on its clock)
// after the pass that first saw the link running, with the admit stall line, back to the lobby.
TEST_F(NetplayBarrier, RunningLinkThatStopsAdmittingGivesUpAtTheAdmitStall) {
    NetplayBareSeat seat;
    ASSERT_NO_FATAL_FAILURE(link_to(&seat));
    netplay_barrier_set_clock_for_test(fake_now, seat_wait);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int tick = 0; tick < 5 && psx_netplay_active(); tick++) {
        netplay_barrier_admit(-1);
        psx_netplay_finish_frame();
    }
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(psx_netplay_is_running());
    // The peer goes on answering but admits and sends no more ticks.
    netplay_barrier_set_clock_for_test(fake_now, [] {
        s_seat->step(false);
        s_ms += 50;
        if (++s_waits % 64 == 0) usleep(100);
    });
    // The ticks whose inputs it already sent are still admitted; the barrier then stalls.
    uint64_t entry = s_ms;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int tick = 0; tick < 20 && psx_netplay_active(); tick++) {
        entry = s_ms;
        netplay_barrier_admit(-1);
        if (psx_netplay_active()) psx_netplay_finish_frame();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s_ms, entry + 20000u) << err;
    EXPECT_EQ(count(err, "krovaneth: netplay admit waiting sim="), 9u) << err;
    EXPECT_NE(err.find(" (18000ms)\n"), std::string::npos) << err;
    EXPECT_EQ(count(err, ", linking)"), 0u) << err;
    EXPECT_NE(err.find("krovaneth: netplay admit stall timeout sim="), std::string::npos) << err;
    EXPECT_NE(out.find("krovaneth: netplay ended (netplay_admit_stall) \xE2\x80\x94 returning to lobby\n"),
              std::string::npos) << out;
    EXPECT_EQ(psx_netplay_active(), 0);
}

// Timing diagnostics (PSX_NETPLAY_TIMING) on the barrier's injected clock, read as milliseconds:
// the guest runs 10 ms between two admissions; the presents of the match come 17 and 33 ms apart;
// the FPS readout's line then carries the per-frame figures and the gaps, and they start over.
TEST_F(NetplayBarrier, TimingDiagnosticsFeedTheFpsLine) {
    ScopedEnv timing("PSX_NETPLAY_TIMING", "1");
    ScopedEnv fps("PSX_FPS_TELEMETRY", "1");
    frame_input_reset_for_test();
    fps_readout_reset();
    NetplayBareSeat seat;
    ASSERT_NO_FATAL_FAILURE(link_to(&seat));
    netplay_timing_set_counter_for_test(fake_now, 1000);
    netplay_barrier_set_clock_for_test(fake_now, seat_wait);
    NetplayTimingReport report{};
    EXPECT_EQ(netplay_timing_take(&report), 0) << "no timed frame yet";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    constexpr int kTicks = 12;
    for (int tick = 0; tick < kTicks && psx_netplay_active(); tick++) {
        netplay_barrier_admit(-1);
        s_ms += 10;  // the guest's frame
        psx_netplay_finish_frame();
    }
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(psx_netplay_active());
    for (uint64_t at : {100000u, 100017u, 100050u}) {
        s_ms = at;
        netplay_note_present();
    }
    testing::internal::CaptureStderr();
    fps_readout_tick(200000);  // the first sample
    s_frame_count += 60;
    fps_readout_tick(201000);
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_NE(line.find("[FPS] game: 60.0 fps (1.00x) | frames: 60 | guest=10.00 ms/f admit="), std::string::npos)
        << line;
    EXPECT_NE(line.find(" ms/f replay=0% present_gap_p95=17 ms max=33 ms (n=2)\n"), std::string::npos) << line;
    EXPECT_EQ(netplay_timing_take(&report), 0) << "the line took the figures";
    netplay_timing_set_counter_for_test(nullptr, 0);
    fps_readout_reset();
    frame_input_reset_for_test();
}

// A save/load pause of the match holds the game still: the readout says nothing while it lasts and
// starts a new sample after it, so the first line afterwards counts only the frames played since.
TEST_F(NetplayBarrier, FpsReadoutWaitsOutASaveLoadPause) {
    ScopedEnv fps("PSX_FPS_TELEMETRY", "1");
    frame_input_reset_for_test();
    fps_readout_reset();
    NetplayBareSeat seat;
    ASSERT_NO_FATAL_FAILURE(link_to(&seat));
    const uint64_t frames_before = s_frame_count;
    testing::internal::CaptureStderr();
    fps_readout_tick(300000);  // the first sample
    s_frame_count += 30;
    g_np.barrier_state = 1;  // the peers agreed a coordinated save and wait for it
    ASSERT_TRUE(psx_netplay_in_load_barrier());
    for (uint64_t at = 300500; at <= 305000; at += 500) fps_readout_tick(at);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "") << "no readout during the pause";

    g_np.barrier_state = 0;
    testing::internal::CaptureStderr();
    fps_readout_tick(305100);  // a new sample
    s_frame_count += 60;
    fps_readout_tick(306100);
    said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "[FPS] game: 60.0 fps (1.00x) | frames: 60\n");
    s_frame_count = frames_before;
    fps_readout_reset();
    frame_input_reset_for_test();
}

// Escape in a window's events (SDL's event queue alone, no video): while the barrier waits it ends
// the match as netplay_barrier_escape at once; taken by the host frame's hotkeys, as netplay_escape.
TEST_F(NetplayBarrier, EscapeEndsTheMatchWithTheReasonOfWhereItWasTaken) {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    g_headless = 0;
    for (const bool in_barrier : {true, false}) {
        SCOPED_TRACE(in_barrier ? "barrier" : "host frame");
        psx_clear_return_to_lobby();
        const int silent = free_loopback_udp_port();
        ASSERT_GT(silent, 0);
        ASSERT_TRUE(start(silent));
        SDL_Event key{};
        key.type = SDL_KEYDOWN;
        key.key.keysym.sym = SDLK_ESCAPE;
        key.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
        ASSERT_EQ(SDL_PushEvent(&key), 1) << SDL_GetError();
        netplay_barrier_set_clock_for_test(fake_now, [] { s_ms += 250; });
        testing::internal::CaptureStdout();
        if (in_barrier)
            netplay_barrier_admit(-1);
        else
            host_events_poll();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string reason = in_barrier ? "netplay_barrier_escape" : "netplay_escape";
        EXPECT_NE(out.find("krovaneth: netplay ended (" + reason + ") \xE2\x80\x94 returning to lobby\n"),
                  std::string::npos) << out;
        EXPECT_EQ(s_ms, 1000u) << "no pass waited";
        EXPECT_EQ(psx_netplay_active(), 0);
        EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    }
    SDL_Quit();
}

// The held picture on SDL's dummy video driver: nothing before a picture was presented, then the
// last picture again, at most once per frame period rounded to whole milliseconds (8..33 ms).
// A rollback seat that stopped while its peer went on (the peer's digests run far past the last
// tick both confirmed) ends with the digests' status and a line naming the ticks, whatever
// normal reason (the peer's BYE) ended it: the hub that stalled in an episode while its guests
// played to the end must not call the match a success.
TEST_F(NetplayBarrier, ASeatThatStoppedApartFromItsPeersNeverEndsZero) {
    PsxNetplayConfig c = loopback_seat_config(free_loopback_udp_port());
    c.rollback = 1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_start(&c), 0);
    rbe_hc_prime_after(&g_np.hash_confirm, 40);
    rbe_hc_note_local(&g_np.hash_confirm, 41, 0x41);
    rbe_hc_note_peer(&g_np.hash_confirm, 41, 0x41);
    rbe_hc_note_peer(&g_np.hash_confirm, 3000, 0x99);
    psx_netplay_set_leave(PSX_NETPLAY_LEAVE_FAILED);
    psx_netplay_shutdown();
    const int status = netplay_exit_status("netplay_peer_disconnect");
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, PSX_EXIT_NETPLAY_DIGESTS_DIFFER);
    EXPECT_NE(out.find("krovaneth: netplay ended (netplay_stopped_apart sim=0 confirmed=41 peers_at=3000) \xE2\x80\x94 "
                       "exiting with status 6\n"),
              std::string::npos)
        << out;
}

TEST(NetplayHoldLastPresent, ShowsTheLastPictureAtMostOncePerFramePeriod) {
    const double period = g_frame_period_ms;
    RedSoftwareDisplay display;
    ASSERT_NO_FATAL_FAILURE(display.open("hold test", 240));
    s_ms = 1000;
    netplay_barrier_set_clock_for_test(fake_now, nullptr);

    uint64_t presents = present_count_total();
    netplay_hold_last_present_tick();
    EXPECT_EQ(present_count_total(), presents) << "no picture yet: nothing to hold";
    present_frame();
    ASSERT_NE(sdl_renderer, nullptr);

    struct Case {
        double period_ms;
        uint32_t interval_ms;
    };
    for (const Case& c : {Case{16.683350016683352, 17}, Case{5.0, 8}, Case{50.0, 33}, Case{20.4, 20}}) {
        SCOPED_TRACE(c.period_ms);
        g_frame_period_ms = c.period_ms;
        s_ms += 1000;
        presents = present_count_total();
        netplay_hold_last_present_tick();
        EXPECT_EQ(present_count_total(), presents + 1);
        s_ms += c.interval_ms - 1;
        netplay_hold_last_present_tick();
        EXPECT_EQ(present_count_total(), presents + 1) << "within the interval";
        s_ms += 1;
        netplay_hold_last_present_tick();
        EXPECT_EQ(present_count_total(), presents + 2);
    }
    uint32_t centre = 0;
    const SDL_Rect one{320, 240, 1, 1};
    ASSERT_EQ(SDL_RenderReadPixels(sdl_renderer, &one, SDL_PIXELFORMAT_ARGB8888, &centre, 4), 0) << SDL_GetError();
    EXPECT_EQ(centre & 0xFFFFFF, 0xF80000u) << "the held present shows the last picture";

    netplay_barrier_set_clock_for_test(nullptr, nullptr);
    g_frame_period_ms = period;
}

}  // namespace
