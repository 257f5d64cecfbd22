// The netplay frame barrier on an injected clock: a front end whose peer never answers prints the
// waiting line with the linking suffix every 2 s and gives up at 90 s with the link stall line,
// back to the lobby; a headless peer stages the neutral pad for every tick it admits.
#include "frontend/netplay_barrier.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/scheduler.h"
#include "frontend/frontend_state.h"
#include "frontend/session_pass.h"
#include "net/psx_netplay.h"
#include "net/psx_netplay_state.h"
#include "tests/support/free_port.h"
#include "tests/support/netplay_bare_seat.h"
#include "tests/support/scoped_env.h"

namespace {

uint64_t s_ms;
uint64_t fake_now(void) { return s_ms; }
NetplayBareSeat* s_seat;
int s_waits;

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
    static bool start(int peer_port) {
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        c.enabled = 1;
        c.transport = 2;
        std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
        std::snprintf(c.peer, sizeof c.peer, "127.0.0.1:%d", peer_port);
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

TEST_F(NetplayBarrier, HeadlessPeerStagesTheNeutralPadEveryTick) {
    ScopedEnv scripted("PSX_NET_SCRIPTED_PAD", nullptr);
    const int port = free_loopback_udp_port();
    ASSERT_GT(port, 0);
    NetplayBareSeat seat;
    ASSERT_TRUE(seat.start(port, 1));
    s_seat = &seat;
    ASSERT_TRUE(start(port));
    // Each refused pass lets the other seat run; the injected clock only moves 1 ms per pass, so a
    // match that never admits ends at the link or admit stall limit instead of hanging.
    netplay_barrier_set_clock_for_test(fake_now, [] {
        s_seat->step();
        s_ms += 1;
        if (++s_waits % 64 == 0) usleep(100);
    });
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

}  // namespace
