// Two psx-runtime-testrom processes play one delay-sync match, headless, through the seeded lossy
// relay of the test process (loss, jitter, reordering, duplication) on loopback UDP: the guest
// reads both pads at every VBlank until its last 240 frames and returns to PC 0 at its 3,000th.
// Both peers must have delivered the same rows of pads, taken one local sample per tick, and end
// on the same tick with equal core digests; each also writes its connection log (PSX_NET_DIAG).
// Each child runs in its own directory (env -C) and is reaped by the test; the relay's ports are
// the kernel's choice.
// The rollback matches play scripted, different pads on both seats (PSX_NET_SCRIPTED_PAD), and the
// relay stalls a direction now and then, so remote inputs are predicted, mispredicted and
// corrected by episodes that replay ticks. One of them delays each datagram on its own by 20-80 ms,
// as a path between homes does, so datagrams overtake each other by tens of milliseconds.
// The soak (scripts/netplay-soak, not in CI) runs many long matches of the same kind, one
// disabled test run at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/frontend/netplay_match.h"
#include "tests/support/json_value.h"

namespace {

constexpr uint32_t kFrames = 3000;
constexpr uint32_t kLongFrames = 10000;

std::string member(const JsonValue& v, const char* key) {
    const JsonValue* m = v.get(key);
    return m ? m->text : std::string("(missing)");
}

// The connection log each peer wrote with PSX_NET_DIAG on at 30 lines a second: one summary
// first, then periodic lines at least an interval apart, every line strict JSON.
void expect_diag_logs(const MatchResult& r) {
    for (int seat = 0; seat < 2; seat++) {
        SCOPED_TRACE("seat " + std::to_string(seat));
        EXPECT_NE(r.err[seat].find("psx_netplay: diag writing saves/netplay/net_diag.jsonl (PSX_NET_DIAG_HZ interval "
                                   "33ms)\n"),
                  std::string::npos)
            << r.err[seat];
        std::istringstream in(r.files[seat].at(0));
        std::vector<JsonValue> lines;
        std::string line;
        while (std::getline(in, line)) {
            JsonValue v;
            std::string error;
            ASSERT_TRUE(json_parse(line, &v, &error)) << error << "\n" << line;
            lines.push_back(v);
        }
        ASSERT_GE(lines.size(), 3u) << r.files[seat][0];
        const JsonValue& summary = lines[0];
        EXPECT_EQ(member(summary, "type"), "summary");
        EXPECT_EQ(member(summary, "transport"), "lan");
        EXPECT_EQ(member(summary, "slot"), std::to_string(seat));
        EXPECT_EQ(member(summary, "is_host"), seat == 0 ? "1" : "0");
        EXPECT_EQ(member(summary, "ice_path"), "lan");
        EXPECT_EQ(member(summary, "input_delay"), "4");
        uint64_t last_t = 0;
        uint32_t last_tick = 0;
        bool ran = false;
        for (size_t i = 1; i < lines.size(); i++) {
            const JsonValue& p = lines[i];
            EXPECT_EQ(p.get("type"), nullptr) << "one summary only";
            EXPECT_EQ(p.keys().size(), 29u);
            const uint64_t t = std::stoull(member(p, "t_ms"));
            const uint32_t tick = uint32_t(std::stoul(member(p, "sim_tick")));
            if (i > 1) {
                EXPECT_GE(t - last_t, 33u) << "line " << i;
                EXPECT_GE(tick, last_tick);
            }
            last_t = t;
            last_tick = tick;
            ran = ran || member(p, "running") == "1";
            EXPECT_EQ(member(p, "desync"), "0");
        }
        EXPECT_TRUE(ran);
        EXPECT_GT(last_tick, 0u);
    }
}

TEST(NetplayTwoPeers, DelaySyncThroughTheLossyRelayEndsOnEqualDigests) {
    MatchSpec spec;
    spec.program = kPadsProgram;
    spec.mode = {"PSX_NET_MODE=delay-sync", "PSX_NET_DELAY=4"};
    spec.relay.seed = 20261217;
    spec.relay.drop_rate = 0.02;
    spec.relay.jitter_max_ms = 3;
    spec.relay.reorder_rate = 0.02;
    spec.relay.reorder_hold_ms = 4;
    spec.relay.duplicate_rate = 0.02;
    // The connection log rides along: it changes nothing in the simulation.
    spec.extra_env = {"PSX_NET_DIAG=1", "PSX_NET_DIAG_HZ=30"};
    spec.collect_files = {"saves/netplay/net_diag.jsonl"};
    // A split-screen game: each host turns the local viewport on for its seat once the session
    // has started (the aspect preset's line follows the start), before it reports the transport.
    spec.game_toml_extra = "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"16:9\"\n";
    MatchResult r;
    ASSERT_NO_FATAL_FAILURE(run_match(spec, &r));
    ASSERT_NO_FATAL_FAILURE(expect_clean_ends(r));
    for (int seat = 0; seat < 2; seat++) {
        const std::string& out = r.out[seat];
        const size_t started = out.find("psx_netplay: started transport=lan");
        const size_t aspect = out.find("krovaneth: mod selected fixed display aspect 16:9", started);
        const size_t transport = out.find("krovaneth: netplay transport=lan");
        ASSERT_NE(started, std::string::npos) << out;
        EXPECT_NE(aspect, std::string::npos) << out;
        EXPECT_LT(aspect, transport) << out;
        EXPECT_NE(out.find("krovaneth: netplay lockstep armed (sim_tick=0, vsync off)\n", started), std::string::npos)
            << out;
    }
    expect_diag_logs(r);
    const ShutdownLine* line = r.line;
    const UdpRelayCounters& counters = r.counters;
    const std::string& relay_tail = r.relay_tail;
    const std::string err[2] = {r.err[0], r.err[1]};
    // The guest returns at its 3,000th VBlank, inside the tick it runs then.
    EXPECT_EQ(line[0].sim, kFrames) << err[0] << err[1] << "relay received " << counters.received
                                    << " forwarded " << counters.forwarded << "\n" << relay_tail;
    EXPECT_EQ(line[0].sim, line[1].sim);
    EXPECT_EQ(line[0].finished, line[0].sim);
    EXPECT_EQ(line[1].finished, line[1].sim);
    // One local sample per tick: ticks 0..sim each staged once.
    EXPECT_EQ(line[0].samples, line[0].sim + 1);
    EXPECT_EQ(line[1].samples, line[1].sim + 1);
    // Both machines saw the same pads in every row, and ended in the same state.
    EXPECT_EQ(line[0].pad_rows, line[0].sim + 1);
    EXPECT_EQ(line[0].pad_rows, line[1].pad_rows);
    EXPECT_EQ(line[0].pads, line[1].pads);
    EXPECT_EQ(line[0].core, line[1].core);
    EXPECT_GT(counters.dropped, 0u);
    EXPECT_GT(counters.duplicated, 0u);
    RecordProperty("relay_dropped", int(counters.dropped));
}

// Rollback mode with scripted pads that differ between the seats: remote inputs are predicted,
// the predictions miss, and episodes replay the ticks with the inputs that arrived; both peers end
// on the guest's last frame with equal digests.
void expect_rollback_match(uint32_t frames, const MatchResult& r) {
    ASSERT_NO_FATAL_FAILURE(expect_clean_ends(r));
    const ShutdownLine* line = r.line;
    // The guest ends at its last VBlank on both machines. The session's tick may differ from the
    // guest's VBlank count there: a few behind after a peer left, and ahead by the ticks a live
    // realignment took back (the guest goes back to the load, the session's tick goes on), which
    // is at most the snapshot ring's reach.
    constexpr uint32_t kRealignReach = 160;
    for (int seat = 0; seat < 2; seat++) {
        EXPECT_NE(r.out[seat].find("krovaneth runtime: execution completed"), std::string::npos)
            << "seat " << seat << " ran its guest to the end\n" << r.out[seat] << r.err[seat];
        EXPECT_LE(line[seat].sim, frames + kRealignReach) << r.out[seat] << r.err[seat];
        EXPECT_GE(line[seat].sim + 16, frames) << r.out[seat] << r.err[seat];
    }
    EXPECT_EQ(line[0].core, line[1].core) << r.out[0] << r.out[1] << r.err[0] << r.err[1];
    for (int seat = 0; seat < 2; seat++) {
        EXPECT_GT(line[seat].episodes, 0u) << "seat " << seat;
        EXPECT_GT(line[seat].replayed, 0u) << "seat " << seat;
        EXPECT_FALSE(line[seat].episode_ms_median.empty()) << "seat " << seat << " prints its median episode time";
    }
    EXPECT_GT(r.counters.dropped, 0u);
    EXPECT_GT(r.counters.stalls, 0u);
    ::testing::Test::RecordProperty("relay_dropped", int(r.counters.dropped));
    ::testing::Test::RecordProperty("relay_stalls", int(r.counters.stalls));
    ::testing::Test::RecordProperty("episodes_seat0", int(line[0].episodes));
    ::testing::Test::RecordProperty("replayed_seat0", int(line[0].replayed));
    ::testing::Test::RecordProperty("episode_ms_median_seat0", line[0].episode_ms_median);
    ::testing::Test::RecordProperty("episode_ms_median_seat1", line[1].episode_ms_median);
}

TEST(NetplayTwoPeers, RollbackWithScriptedPadsAtFivePercentLossEndsOnEqualDigests) {
    MatchResult r;
    ASSERT_NO_FATAL_FAILURE(run_match(rollback_spec(kPadsProgram, 0.05, 20261218), &r));
    expect_rollback_match(kFrames, r);
}

// The long match: 10,000 ticks at 10 % loss, registered in the plain build only
// (tests/CMakeLists.txt): slowed down by the sanitizers it would take minutes.
TEST(NetplayTwoPeersLong, RollbackWithScriptedPadsAtTenPercentLossEndsOnEqualDigests) {
    MatchResult r;
    ASSERT_NO_FATAL_FAILURE(run_match(rollback_spec(kLongPadsProgram, 0.10, 20261219), &r));
    expect_rollback_match(kLongFrames, r);
}

// Each datagram's one-way delay is drawn in 20-80 ms: inputs, episode messages and their resends
// overtake each other by tens of milliseconds.
TEST(NetplayTwoPeersPathDelay, RollbackAt20To80MsPerDatagramWithTwoPercentLossEndsOnEqualDigests) {
    MatchSpec spec = rollback_spec(kPadsProgram, 0.02, 20261220);
    spec.relay.delay_min_ms = 20;
    spec.relay.delay_max_ms = 80;
    MatchResult r;
    ASSERT_NO_FATAL_FAILURE(run_match(spec, &r));
    expect_rollback_match(kFrames, r);
    EXPECT_GT(r.counters.overtaken_max_ms, 30u) << r.relay_tail;
    ::testing::Test::RecordProperty("relay_overtaken_max_ms", int(r.counters.overtaken_max_ms));
}

// One match of the soak, which scripts/netplay-soak runs many times and sums up. The script sets
// its parameters in the environment: NETPLAY_SOAK_SEED, NETPLAY_SOAK_DELAY_MIN_MS and
// NETPLAY_SOAK_DELAY_MAX_MS (each datagram's one-way delay is drawn in that range),
// NETPLAY_SOAK_JITTER_MS (plus or minus that on top, at most the range's low end),
// NETPLAY_SOAK_LOSS, NETPLAY_SOAK_TICKS ("long": 10,000 ticks, "short": 3,000),
// NETPLAY_SOAK_CEILING_MS, and NETPLAY_SOAK_LOGS, a folder that receives both peers' output and
// the relay log's tail. The match prints one line starting "netplay-soak: ".
TEST(NetplaySoak, DISABLED_OneMatch) {
    const bool long_match = soak_param("NETPLAY_SOAK_TICKS", "long") != "short";
    const uint32_t frames = long_match ? kLongFrames : kFrames;
    const std::string seed = soak_param("NETPLAY_SOAK_SEED", "1");
    MatchSpec spec = rollback_spec(long_match ? kLongPadsProgram : kPadsProgram,
                                   std::stod(soak_param("NETPLAY_SOAK_LOSS", "0.02")), std::stoull(seed));
    const uint32_t low = uint32_t(std::stoul(soak_param("NETPLAY_SOAK_DELAY_MIN_MS", "0")));
    const uint32_t high = std::max(low, uint32_t(std::stoul(soak_param("NETPLAY_SOAK_DELAY_MAX_MS", "0"))));
    const uint32_t jitter = std::min(low, uint32_t(std::stoul(soak_param("NETPLAY_SOAK_JITTER_MS", "0"))));
    // The relay's jitter is a draw in [min, max] on top of the delay: plus or minus J is the
    // range moved down by J with a jitter of 0..2J.
    spec.relay.delay_min_ms = low - jitter;
    spec.relay.delay_max_ms = high - jitter;
    spec.relay.jitter_min_ms = 0;
    spec.relay.jitter_max_ms = 2 * jitter;
    spec.ceiling_ms = uint32_t(std::stoul(soak_param("NETPLAY_SOAK_CEILING_MS", long_match ? "900000" : "300000")));
    spec.relay_tail_lines = 400;
    MatchResult r;
    ASSERT_NO_FATAL_FAILURE(run_match(spec, &r));

    std::vector<SoakSeat> ends;
    for (int seat = 0; seat < 2; seat++) ends.push_back({r.status[seat], r.line[seat], r.out[seat]});
    const std::string verdict = soak_verdict(frames, ends);
    const std::string line = soak_line(seed, verdict, ends, r.wall_ms, r.counters);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    const std::string logs = soak_param("NETPLAY_SOAK_LOGS", "");
    if (!logs.empty()) {
        const std::filesystem::path dir(logs);
        write_match_logs(r, dir);
        std::ofstream(dir / "result.txt", std::ios::binary) << line;
    }
    EXPECT_EQ(verdict, "equal");
}

}  // namespace
