// Two psx-runtime-testrom processes play one delay-sync match, headless, through the seeded lossy
// relay of the test process (loss, jitter, reordering, duplication) on loopback UDP: the guest
// reads both pads at every VBlank until its last 240 frames and returns to PC 0 at its 3,000th.
// Both peers must have delivered the same rows of pads, taken one local sample per tick, and end
// on the same tick with equal core digests; each also writes its connection log (PSX_NET_DIAG).
// Each child runs in its own directory (env -C) and is reaped by the test; the relay's ports are
// the kernel's choice.
// The rollback matches play scripted, different pads on both seats (PSX_NET_SCRIPTED_PAD), and the
// relay stalls a direction now and then, so remote inputs are predicted, mispredicted and
// corrected by episodes that replay ticks.
#include <gtest/gtest.h>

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
    // The guest ends at its last VBlank on both machines; a realignment after an aborted episode
    // may leave the session's tick a few behind the guest's VBlank count.
    for (int seat = 0; seat < 2; seat++) {
        EXPECT_LE(line[seat].sim, frames) << r.out[seat] << r.err[seat];
        EXPECT_GE(line[seat].sim + 16, frames) << r.out[seat] << r.err[seat];
    }
    EXPECT_EQ(line[0].core, line[1].core) << r.out[0] << r.out[1] << r.err[0] << r.err[1];
    for (int seat = 0; seat < 2; seat++) {
        EXPECT_GT(line[seat].episodes, 0u) << "seat " << seat;
        EXPECT_GT(line[seat].replayed, 0u) << "seat " << seat;
    }
    EXPECT_GT(r.counters.dropped, 0u);
    EXPECT_GT(r.counters.stalls, 0u);
    ::testing::Test::RecordProperty("relay_dropped", int(r.counters.dropped));
    ::testing::Test::RecordProperty("relay_stalls", int(r.counters.stalls));
    ::testing::Test::RecordProperty("episodes_seat0", int(line[0].episodes));
    ::testing::Test::RecordProperty("replayed_seat0", int(line[0].replayed));
}

MatchSpec rollback_spec(const std::string& program, double loss, uint64_t seed) {
    MatchSpec spec;
    spec.program = program;
    spec.mode = {"PSX_NET_MODE=rollback"};
    spec.scripted_pads = true;
    spec.relay.seed = seed;
    spec.relay.drop_rate = loss;
    spec.relay.jitter_max_ms = 3;
    spec.relay.reorder_rate = 0.02;
    spec.relay.reorder_hold_ms = 4;
    spec.relay.duplicate_rate = 0.02;
    // About one 60 ms latency spike a second per direction: the other peer runs out of the
    // remote inputs it has and predicts some (without them a match may see no misprediction).
    spec.relay.stall_rate = 0.0005;
    spec.relay.stall_ms = 60;
    return spec;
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

}  // namespace
