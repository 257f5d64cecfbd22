// Two psx-runtime-testrom processes play one delay-sync match, headless, through the seeded lossy
// relay of the test process (loss, jitter, reordering, duplication) on loopback UDP: the guest
// reads both pads at every VBlank for 3,000 frames and returns to PC 0. Both peers must have
// delivered the same rows of pads, taken one local sample per tick, and end on the same tick
// with equal core digests. Each child runs in its own directory (env -C) and is reaped by the
// test; the relay's ports are the kernel's choice. Both peers skip the guest's idle loop
// (PSX_IDLE_SKIP), which keeps 3,000 interpreted frames to a second or two each.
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
constexpr uint32_t kFrames = 3000;

struct ShutdownLine {
    bool found = false;
    uint32_t sim = 0, finished = 0, samples = 0, pad_rows = 0;
    std::string pads, core;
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
    return r;
}

TEST(NetplayTwoPeers, DelaySyncThroughTheLossyRelayEndsOnEqualDigests) {
    TempDir dir;
    std::ofstream(dir.path() / "game.toml") << "[game]\nname = \"Netplay Pads\"\nexe = \"" << kPadsProgram
                                            << "\"\nentry_pc = \"80180000\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
    std::ofstream(dir.path() / "game.iso", std::ios::binary) << std::string(32 * 2048, '\0');

    UdpRelayConfig rc;
    rc.seed = 20261217;
    rc.drop_rate = 0.02;
    rc.jitter_max_ms = 3;
    rc.reorder_rate = 0.02;
    rc.reorder_hold_ms = 4;
    rc.duplicate_rate = 0.02;
    UdpRelay* relay = udp_relay_create(rc, 2);
    ASSERT_NE(relay, nullptr);

    std::vector<std::unique_ptr<BackgroundChild>> peers;
    for (int seat = 0; seat < 2; seat++) {
        const std::filesystem::path home = dir.path() / ("peer" + std::to_string(seat));
        std::filesystem::create_directories(home);
        peers.push_back(std::make_unique<BackgroundChild>(std::vector<std::string>{
            "env", "-C", home.string(), "PSX_NETPLAY=1", "PSX_NET_SLOT=" + std::to_string(seat), "PSX_NET_BIND=127.0.0.1:0",
            "PSX_NET_PEER=127.0.0.1:" + std::to_string(udp_relay_port(relay, seat)), "PSX_NET_TRANSPORT=lan",
            "PSX_NET_MODE=delay-sync", "PSX_NET_DELAY=4", "PSX_IDLE_SKIP=1", kRuntime, "--headless", "--game",
            (dir.path() / "game.toml").string(), "--disc", (dir.path() / "game.iso").string(), "--memcard-dir",
            home.string()}));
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
    const UdpRelayCounters counters = udp_relay_counters(relay);
    const std::string relay_tail = udp_relay_log_text(relay, 30);
    int status[2];
    for (int seat = 0; seat < 2; seat++) status[seat] = peers[size_t(seat)]->wait_exit(1000);
    udp_relay_destroy(relay);

    ShutdownLine line[2];
    for (int seat = 0; seat < 2; seat++) {
        const BackgroundChild& p = *peers[size_t(seat)];
        ASSERT_EQ(status[seat], 0) << "seat " << seat << "\n" << p.out() << p.err();
        line[seat] = parse_shutdown(p.out());
        ASSERT_TRUE(line[seat].found) << p.out() << p.err();
        EXPECT_NE(p.out().find("psx_netplay: started transport=lan slot=" + std::to_string(seat)), std::string::npos);
        EXPECT_NE(p.out().find("krovaneth runtime: execution completed, PC=0x00000000"), std::string::npos) << p.out();
    }
    // The guest returns at its 3,000th VBlank, inside the tick it runs then.
    EXPECT_EQ(line[0].sim, kFrames) << peers[0]->err() << peers[1]->err() << "relay received " << counters.received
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

}  // namespace
