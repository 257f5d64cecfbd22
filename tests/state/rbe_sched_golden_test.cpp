// A scripted 10-second rollback run through the scheduler, polled every 4 ms with a 16 ms tick:
// a late-starting peer (boot tip wait), healthy play, a remote stall that ends in a prediction-cap
// freeze, an episode with mispredictions and a cushion rebuild, a slow peer that makes the local
// side run ahead (time-sync debt and pacing), jittery arrivals (gap-1 grace and invents) and a
// movie during which gap-1 misses invent at once (a burst of invent lines). Its
// standard error must equal tests/state/golden/rbe_sched_10s.txt byte for byte, rate limits
// included. When it differs, the text written now is left next to the build for comparison.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "base/env_switch.h"
#include "state/rbe_sched.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_sched_host.h"

namespace {

constexpr uint32_t kStart = 50000;  // the clock at the start of the run
constexpr uint32_t kRunMs = 10000;
constexpr uint32_t kPollMs = 4;
constexpr uint32_t kTickMs = 16;
constexpr int kRemote = 1;

// The peer's own clock, in ms since the start: late by 120 ms, stalled from 3000 to 3600, slow
// (9 ms for every 10) from 6000 to 8000 and a little slow (29 for every 30) from 9000 to 9600.
uint32_t remote_clock(uint32_t t) {
    int64_t c = int64_t(t) - 120;
    if (t > 3000) c -= std::min<int64_t>(t - 3000, 600);
    if (t > 6000) c -= (std::min<int64_t>(t, 8000) - 6000) / 10;
    if (t > 9000) c -= (std::min<int64_t>(t, 9600) - 9000) / 30;
    return c > 0 ? uint32_t(c) : 0;
}

// Jitter of an input's arrival, 0..11 ms, for the last phase of the run.
uint32_t jitter_ms(uint32_t tick) { return (tick * 7919u) % 12u; }

std::string run_scenario() {
    ScriptedSchedHost host;
    host.now = kStart;
    host.delay = 4;
    host.prediction = 4;
    host.rtt = 30;
    host.stats.delay = 4;
    host.bind();
    uint32_t sim = 0;
    uint32_t next_tick_at = 0;
    uint32_t episode_until = 0;
    uint32_t replay = 0;
    return capture_stderr([&] {
        for (uint32_t t = 0; t <= kRunMs; t += kPollMs) {
            host.now = kStart + t;
            // The peer's tip: its tick plus the delay, arrivals jittered after 8.5 s.
            const uint32_t rc = remote_clock(t);
            uint32_t remote_sim = rc / kTickMs;
            if (t > 8500 && remote_sim > 0 && (rc % kTickMs) < jitter_ms(remote_sim)) --remote_sim;
            const uint32_t tip = rc >= 120 || t > 200 ? remote_sim + host.delay : std::min<uint32_t>(remote_sim, 2);
            host.set_tip(tip, sim);
            for (uint32_t w = sim; w <= tip; ++w) host.present.insert({kRemote, w});

            // An episode from 4500 to 4600 ms with three mispredictions found at its start.
            if (t == 4500) {
                for (uint32_t age : {6u, 7u, 9u}) rbe_sched_note_mispredict(age);
                rbe_sched_note_episode_boundary();
                host.episode = true;
                host.episodes += 1;
                episode_until = 4600;
            }
            if (host.episode && t >= episode_until) {
                host.episode = false;
                replay += 7;
                host.replay_ticks = replay;
                rbe_sched_note_episode_boundary();
            }
            if (t == 5200) rbe_sched_arm_absurd_invent_catchup();
            // A movie from 9000 to 9600 ms: gap-1 misses invent at once, in a burst.
            host.media = t >= 9000 && t < 9600;

            if (t < next_tick_at) continue;
            rbe_sched_sync_delay_from_session();
            const uint32_t wire = rbe_sched_wire_for_sim(sim);
            if (rbe_sched_pre_admit(sim, wire, &host.stats)) continue;
            bool invented = false;
            if (host.present.count({kRemote, wire})) {
                rbe_sched_note_remote_hit();
            } else if (rbe_sched_on_remote_miss(kRemote, sim, wire, &host.stats, host.prediction, nullptr)) {
                continue;
            } else {
                invented = true;
            }
            rbe_sched_post_admit(invented);
            ++sim;
            next_tick_at = t + kTickMs;  // the next tick one interval after this admit, as at a VBlank
        }
    });
}

TEST(RbeSchedGolden, TenSecondRunMatchesItsReferenceByteForByte) {
    ScopedEnv diag("RBE_CROSS_OS_PACING_DIAG", "1");
    ScopedEnv floor("RBE_RB_INVENT_GRACE_MS", nullptr);
    ScopedEnv gap1("RBE_RB_GAP1_INVENT", nullptr);
    ScopedEnv cap("RBE_RB_GAP1_GRACE_MS", nullptr);
    ScopedEnv zero("RBE_RB_ZERO_DELAY", nullptr);
    rbe_sched_forget_all_for_test();
    const std::string got = run_scenario();
    rbe_sched_forget_all_for_test();

    const std::string golden_path = std::string(PSX_SOURCE_DIR) + "/tests/state/golden/rbe_sched_10s.txt";
    std::ifstream in(golden_path, std::ios::binary);
    std::stringstream want;
    want << in.rdbuf();
    if (!in || want.str() != got) {
        const std::string actual = ::testing::TempDir() + "rbe_sched_10s.actual.txt";
        std::ofstream(actual, std::ios::binary) << got;
        FAIL() << "standard error differs from " << golden_path << "; the text written now is in " << actual;
    }
    // The run is what it says: these lines must be in the reference.
    for (const char* needle : {"rbe: boot tip wait", "rbe: pcap FREEZE enter", "rbe: pcap FREEZE exit",
                               "rbe: cushion rebuilt", "rbe: timesync pacing", "rbe: invent sim=",
                               "rbe: cross_os_pacing", "rbe: admit stats", "rbe: phase ctrl", "rbe: runway"})
        EXPECT_NE(got.find(needle), std::string::npos) << needle;
}

}  // namespace
