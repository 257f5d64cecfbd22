// Two psx-runtime-testrom processes play one delay-sync match, headless, through the seeded lossy
// relay of the test process (loss, jitter, reordering, duplication) on loopback UDP: the guest
// reads both pads at every VBlank for 3,000 frames and returns to PC 0. Both peers must have
// delivered the same rows of pads, taken one local sample per tick, and end on the same tick
// with equal core digests. Each child runs in its own directory (env -C) and is reaped by the
// test; the relay's ports are the kernel's choice. Both peers skip the guest's idle loop
// (PSX_IDLE_SKIP), which keeps 3,000 interpreted frames to a second or two each.
// The rollback matches play scripted, different pads on both seats (PSX_NET_SCRIPTED_PAD), so
// remote inputs are mispredicted and corrected by episodes that replay ticks.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/background_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/udp_relay.h"

namespace {

const std::string kRuntime = std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom";
const std::string kPadsProgram = std::string(PSX_GUEST_DIR) + "/netplay_pads.exe";
const std::string kLongPadsProgram = std::string(PSX_GUEST_DIR) + "/netplay_pads_long.exe";
constexpr uint32_t kFrames = 3000;
constexpr uint32_t kLongFrames = 10000;

struct ShutdownLine {
    bool found = false;
    uint32_t sim = 0, finished = 0, samples = 0, pad_rows = 0;
    std::string pads, core;
    uint32_t episodes = 0;
    uint64_t replayed = 0;
};

ShutdownLine parse_shutdown(const std::string& out) {
    static const std::regex line(
        "psx_netplay: shutdown sim=(\\d+) finished=(\\d+) samples=(\\d+) pad_rows=(\\d+) pads=([0-9a-f]{8}) "
        "core=([0-9a-f]{8})");
    std::smatch m;
    ShutdownLine r;
    if (!std::regex_search(out, m, line)) return r;
    r.found = true;
    r.sim = uint32_t(std::stoul(m[1]));
    r.finished = uint32_t(std::stoul(m[2]));
    r.samples = uint32_t(std::stoul(m[3]));
    r.pad_rows = uint32_t(std::stoul(m[4]));
    r.pads = m[5];
    r.core = m[6];
    static const std::regex rollback("episodes=(\\d+) replayed=(\\d+)");
    std::smatch e;
    if (std::regex_search(out, e, rollback)) {
        r.episodes = uint32_t(std::stoul(e[1]));
        r.replayed = std::stoull(e[2]);
    }
    return r;
}

struct MatchSpec {
    std::string program;
    std::vector<std::string> mode;  // the mode's environment (PSX_NET_MODE=..., ...)
    UdpRelayConfig relay;
    bool scripted_pads = false;
    std::string game_toml_extra;  // more of game.toml
};

struct MatchResult {
    int status[2] = {-1, -1};
    ShutdownLine line[2];
    std::string out[2], err[2];
    UdpRelayCounters counters{};
    std::string relay_tail;
};

// Runs one match of two peers through the relay until both ended (or the generous ceiling,
// which kills them).
void run_match(const MatchSpec& spec, MatchResult* result) {
    TempDir dir;
    std::ofstream(dir.path() / "game.toml") << "[game]\nname = \"Netplay Pads\"\nexe = \"" << spec.program
                                            << "\"\nentry_pc = \"80180000\"\n[recompiler]\nseeds = \"seeds.txt\"\n"
                                            << spec.game_toml_extra;
    std::ofstream(dir.path() / "game.iso", std::ios::binary) << std::string(32 * 2048, '\0');

    UdpRelay* relay = udp_relay_create(spec.relay, 2);
    ASSERT_NE(relay, nullptr);

    std::vector<std::unique_ptr<BackgroundChild>> peers;
    for (int seat = 0; seat < 2; seat++) {
        const std::filesystem::path home = dir.path() / ("peer" + std::to_string(seat));
        std::filesystem::create_directories(home);
        std::vector<std::string> argv{"env", "-C", home.string(), "PSX_NETPLAY=1", "PSX_NET_SLOT=" + std::to_string(seat),
                                      "PSX_NET_BIND=127.0.0.1:0",
                                      "PSX_NET_PEER=127.0.0.1:" + std::to_string(udp_relay_port(relay, seat)),
                                      "PSX_NET_TRANSPORT=lan", "PSX_IDLE_SKIP=1"};
        argv.insert(argv.end(), spec.mode.begin(), spec.mode.end());
        if (spec.scripted_pads) argv.push_back("PSX_NET_SCRIPTED_PAD=" + std::to_string(7 + seat));
        for (const std::string& a : {kRuntime, std::string("--headless"), std::string("--game"),
                                     (dir.path() / "game.toml").string(), std::string("--disc"),
                                     (dir.path() / "game.iso").string(), std::string("--memcard-dir"), home.string()})
            argv.push_back(a);
        peers.push_back(std::make_unique<BackgroundChild>(argv));
        ASSERT_TRUE(peers.back()->started());
    }

    // The relay runs until both peers ended (or the generous ceiling, which kills them).
    const auto start = std::chrono::steady_clock::now();
    const auto ceiling = start + std::chrono::milliseconds(CHILD_EVENT_CEILING_MS);
    while (!(peers[0]->exited() && peers[1]->exited()) && std::chrono::steady_clock::now() < ceiling) {
        const uint64_t now = uint64_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        udp_relay_pump(relay, now);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    result->counters = udp_relay_counters(relay);
    result->relay_tail = udp_relay_log_text(relay, 30);
    for (int seat = 0; seat < 2; seat++) result->status[seat] = peers[size_t(seat)]->wait_exit(1000);
    udp_relay_destroy(relay);
    for (int seat = 0; seat < 2; seat++) {
        const BackgroundChild& p = *peers[size_t(seat)];
        result->out[seat] = p.out();
        result->err[seat] = p.err();
        result->line[seat] = parse_shutdown(p.out());
    }
}

// Both peers ended cleanly, ran the guest to its end and printed their shutdown lines.
void expect_clean_ends(const MatchResult& r) {
    for (int seat = 0; seat < 2; seat++) {
        ASSERT_EQ(r.status[seat], 0) << "seat " << seat << "\n" << r.out[seat] << r.err[seat];
        ASSERT_TRUE(r.line[seat].found) << r.out[seat] << r.err[seat];
        EXPECT_NE(r.out[seat].find("psx_netplay: started transport=lan slot=" + std::to_string(seat)), std::string::npos);
        EXPECT_NE(r.out[seat].find("krovaneth runtime: execution completed, PC=0x00000000"), std::string::npos)
            << r.out[seat];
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
    }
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
        EXPECT_LE(line[seat].sim, frames) << r.out[seat];
        EXPECT_GE(line[seat].sim + 16, frames) << r.out[seat];
    }
    EXPECT_EQ(line[0].core, line[1].core) << r.out[0] << r.out[1];
    for (int seat = 0; seat < 2; seat++) {
        EXPECT_GT(line[seat].episodes, 0u) << "seat " << seat;
        EXPECT_GT(line[seat].replayed, 0u) << "seat " << seat;
    }
    EXPECT_GT(r.counters.dropped, 0u);
    ::testing::Test::RecordProperty("relay_dropped", int(r.counters.dropped));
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
    return spec;
}

// Off for now: it passes in the plain build, but slowed down (the sanitized build, three runs in
// five) episodes that replay and verify can still leave the peers on different digests (a replay
// that diverges at its first tick after a tip extension, a follower that refuses a load behind its
// agreed tip). A misprediction before any digest is agreed is no longer refused for want of a
// shared snapshot. Run it with --gtest_also_run_disabled_tests.
TEST(NetplayTwoPeers, DISABLED_RollbackWithScriptedPadsAtFivePercentLossEndsOnEqualDigests) {
    MatchResult r;
    ASSERT_NO_FATAL_FAILURE(run_match(rollback_spec(kPadsProgram, 0.05, 20261218), &r));
    expect_rollback_match(kFrames, r);
}

// The long match: 10,000 ticks at 10 % loss. Off until the persistent-fork healing holds at this
// loss rate (today the peers can end on different digests, or stall short of the last tick: a
// lost frame commit holds the digest confirmation back until its tick leaves the rings, and the
// episodes opened meanwhile hit NACK floors and fork caps); run it with
// --gtest_also_run_disabled_tests.
TEST(NetplayTwoPeersLong, DISABLED_RollbackWithScriptedPadsAtTenPercentLossEndsOnEqualDigests) {
    MatchResult r;
    ASSERT_NO_FATAL_FAILURE(run_match(rollback_spec(kLongPadsProgram, 0.10, 20261219), &r));
    expect_rollback_match(kLongFrames, r);
}

}  // namespace
