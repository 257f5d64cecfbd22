// A fork in normal play, repaired. Two psx-runtime-testrom peers play a rollback match on the
// netplay pads guest through the lossy relay; at tick 608 the fault switch inverts one byte of
// seat 1's RAM: the guest's running hash of the pads, which every later frame folds on, so the
// machines stay apart for good unless the state itself is mended. The flip lands after the
// tick's digest and before its snapshot, so seat 1's own snapshot of 608 carries it. No input
// explains the fork (both seats play neutral pads, so nothing is ever mispredicted): the host's
// fork recovery sends its state of 608 to seat 1, both go live from there, both print the repair
// once with its tick and how long it took, and both end on the guest's last frame with equal core
// digests. The same repair behind a home's uplink (1 Mbit/s each way, a 64 KiB queue), also on a
// path 30 ms each way that loses a tenth of its datagrams, must arrive while the match waits and
// end clean too.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "net/qnet_protocol.h"
#include "tests/frontend/netplay_match.h"

namespace {

constexpr uint32_t kForkMatchFrames = 3000;

// The ticks named by the repair lines of one peer's standard error.
std::vector<std::string> repair_lines(const std::string& err) {
    static const std::regex line("krovaneth: rb fork repaired at tick=\\d+ \\(fork=\\d+, host state\\)");
    std::vector<std::string> lines;
    for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it) lines.push_back(it->str());
    return lines;
}

// The host's state transfer as the relay saw it: the chunk datagrams seat 0 sent (all copies,
// lost or not), and the time from the first one's arrival to the last one's delivery.
struct RepairOnWire {
    uint64_t bytes = 0, datagrams = 0, lost = 0;
    double seconds = 0;
};

RepairOnWire repair_on_wire(const std::vector<UdpRelayEvent>& log) {
    constexpr uint32_t kChunkDatagram = 1140;  // a STATE_CHUNK of a whole chunk; nothing else is as long
    RepairOnWire w;
    uint64_t first = 0, last = 0;
    for (const UdpRelayEvent& e : log) {
        if (e.from_end != 0 || e.bytes < kChunkDatagram || e.duplicate) continue;
        if (!w.datagrams) first = e.arrived_ms;
        ++w.datagrams;
        w.bytes += e.bytes;
        if (e.action == UDP_RELAY_FORWARDED)
            last = std::max(last, e.due_ms);
        else
            ++w.lost;
    }
    w.seconds = last > first ? double(last - first) / 1000.0 : 0;
    return w;
}

// The path of a repair: its one-way delay and loss, besides the uplink's rate.
struct RepairPath {
    uint32_t delay_ms = 0;
    double loss = 0.01;
};

// How long each seat said its repair took (the repair line's "in N ms"), -1 without one.
long repair_ms(const std::string& err) {
    static const std::regex took("krovaneth: rb fork repaired at tick=\\d+ \\(fork=\\d+, host state\\) in (\\d+) ms");
    std::smatch m;
    return std::regex_search(err, m, took) ? std::stol(m[1]) : -1;
}

// With NETPLAY_FORK_REPAIR_LOGS set (by hand, for repeated runs), each match's logs go to a folder
// of their own below it, named by the process and the match's number.
void keep_repair_logs(const MatchResult& r) {
    static int matches = 0;
    const char* root = std::getenv("NETPLAY_FORK_REPAIR_LOGS");
    if (!root || !*root) return;
    const std::filesystem::path dir =
        std::filesystem::path(root) / (std::to_string(getpid()) + "-" + std::to_string(++matches));
    write_match_logs(r, dir);
    std::printf("fork repair logs in %s\n", dir.c_str());
}

void run_repair_behind(uint64_t bits_per_second, MatchResult* r, const RepairPath& path = {}) {
    MatchSpec spec;
    spec.program = kPadsProgram;
    spec.mode = {"PSX_NET_MODE=rollback"};
    spec.relay.seed = 20261224;
    spec.relay.drop_rate = path.loss;
    spec.relay.delay_min_ms = spec.relay.delay_max_ms = path.delay_ms;
    spec.relay.jitter_max_ms = 2;
    spec.relay.rate_bps[0] = spec.relay.rate_bps[1] = bits_per_second;
    spec.relay.queue_limit_bytes = 65536;
    spec.keep_relay_log = true;
    spec.extra_env = {"PSX_NET_FAULT_FLIP_RAM=608:80100004:1"};
    ASSERT_NO_FATAL_FAILURE(run_match(spec, r));
    keep_repair_logs(*r);
    const RepairOnWire w = repair_on_wire(r->relay_log);
    std::printf("fork repair behind %.1f Mbit/s (64 KiB queue), %u ms each way, %.0f %% loss: %llu bytes in %llu "
                "chunk datagrams (%llu lost), %.2f s on the wire; repaired in %ld / %ld ms; queue drops %llu, "
                "fullest %u bytes; statuses %d %d\n",
                double(bits_per_second) / 1e6, path.delay_ms, path.loss * 100, static_cast<unsigned long long>(w.bytes),
                static_cast<unsigned long long>(w.datagrams), static_cast<unsigned long long>(w.lost), w.seconds,
                repair_ms(r->err[0]), repair_ms(r->err[1]), static_cast<unsigned long long>(r->counters.queue_dropped), r->counters.queue_max_bytes, r->status[0],
                r->status[1]);
    // What the seats said of the keyframe (its size, whole or as a delta) and of their longest waits.
    static const std::regex said(
        "krovaneth: (rb (MEDIA-KF (delta|transfer start|installed)|fork repaired)|netplay admit waited)[^\\n]*");
    static const std::regex recovery("krovaneth: rb hc-fork recovery begin[^\n]*");
    for (int seat = 0; seat < 2; seat++) {
        for (std::sregex_iterator it(r->out[seat].begin(), r->out[seat].end(), recovery), end; it != end; ++it)
            std::printf("  seat %d: %s\n", seat, it->str().c_str());
        for (std::sregex_iterator it(r->err[seat].begin(), r->err[seat].end(), said), end; it != end; ++it)
            std::printf("  seat %d: %s\n", seat, it->str().c_str());
    }
}

TEST(NetplayForkRepair, BehindAOneMegabitUplinkTheRepairArrivesAndTheMatchEndsClean) {
    MatchResult r;
    ASSERT_NO_FATAL_FAILURE(run_repair_behind(1000000, &r));
    ASSERT_NO_FATAL_FAILURE(expect_clean_ends(r));
    for (int seat = 0; seat < 2; seat++) {
        SCOPED_TRACE("seat " + std::to_string(seat));
        EXPECT_EQ(repair_lines(r.err[seat]).size(), 1u) << r.err[seat];
        EXPECT_GE(r.line[seat].sim + 16, kForkMatchFrames) << r.out[seat] << r.err[seat];
    }
    EXPECT_EQ(r.line[0].core, r.line[1].core) << r.out[0] << r.err[0] << r.out[1] << r.err[1];
}

// The same behind 1 Mbit/s on a path 30 ms each way that loses a tenth of its datagrams: the
// fork is noticed though commits of its first ticks are lost, the repair's state still crosses
// (the window does not take the random loss for a full link), both seats say the repair once and
// the match ends equal.
TEST(NetplayForkRepair, OnAThirtyMillisecondPathLosingATenthBehindOneMegabitTheRepairArrives) {
    MatchResult r;
    RepairPath path;
    path.delay_ms = 30;
    path.loss = 0.10;
    ASSERT_NO_FATAL_FAILURE(run_repair_behind(1000000, &r, path));
    ASSERT_NO_FATAL_FAILURE(expect_clean_ends(r));
    for (int seat = 0; seat < 2; seat++) {
        SCOPED_TRACE("seat " + std::to_string(seat));
        EXPECT_EQ(repair_lines(r.err[seat]).size(), 1u) << r.err[seat];
        EXPECT_GE(repair_ms(r.err[seat]), 0) << r.err[seat];
        EXPECT_GE(r.line[seat].sim + 16, kForkMatchFrames) << r.out[seat] << r.err[seat];
    }
    EXPECT_EQ(r.line[0].core, r.line[1].core) << r.out[0] << r.err[0] << r.out[1] << r.err[1];
}

// For measuring: the same repair behind NETPLAY_FORK_REPAIR_MBIT Mbit/s (default 3).
TEST(NetplayForkRepair, DISABLED_BehindAnUplinkOfAChosenRate) {
    const char* rate = std::getenv("NETPLAY_FORK_REPAIR_MBIT");
    MatchResult r;
    ASSERT_NO_FATAL_FAILURE(run_repair_behind(uint64_t((rate ? std::atof(rate) : 3.0) * 1e6), &r));
    EXPECT_EQ(r.line[0].core, r.line[1].core);
}

// The repair's first BEGIN is lost on the way to seat 1 (the relay drops the host's first BEGIN
// of a keyframe episode), so the keyframe probe that follows it arrives first. Seat 1 answers a
// probe only once it follows the episode: the host must send the BEGIN again while its probe
// waits, or seat 1 waits out its patience, answers a miss, and the keyframe reaches no episode.
TEST(NetplayForkRepair, ARepairWhoseFirstBeginIsLostIsFollowedOnTheBeginSentAgain) {
    MatchSpec spec;
    spec.program = kPadsProgram;
    spec.mode = {"PSX_NET_MODE=rollback"};
    spec.relay.seed = 20261225;
    spec.relay.jitter_max_ms = 2;
    spec.extra_env = {"PSX_NET_FAULT_FLIP_RAM=608:80100004:1"};
    int begins_dropped = 0;
    spec.relay_script = [&](int from_end, const uint8_t* data, size_t length) {
        QNetPacket p{};
        if (from_end != 0 || begins_dropped || qnet_proto_decode(data, length, QNET_PROTO_MAGIC, &p) != 0) return false;
        constexpr uint8_t kBegin = 1, kKeyframe = 4;
        if (p.type != QNET_PKT_RB_SYNC || p.rb_op != kBegin || !(p.rb_flags & kKeyframe)) return false;
        ++begins_dropped;
        return true;
    };
    MatchResult r;
    ASSERT_NO_FATAL_FAILURE(run_match(spec, &r));
    keep_repair_logs(r);
    ASSERT_NO_FATAL_FAILURE(expect_clean_ends(r));
    const std::string both[2] = {r.out[0] + r.err[0], r.out[1] + r.err[1]};
    EXPECT_EQ(begins_dropped, 1);
    // On a busy machine the BEGIN sent again can reach seat 1 before the probe does; then the probe
    // finds the episode followed already, and the repair must still go through without a miss.
    EXPECT_EQ(r.err[1].find("krovaneth: rb MEDIA-KF probe answered miss"), std::string::npos) << both[1];
    EXPECT_EQ(r.err[0].find("handshake timeout"), std::string::npos) << both[0];
    for (int seat = 0; seat < 2; seat++) {
        SCOPED_TRACE("seat " + std::to_string(seat));
        EXPECT_EQ(repair_lines(r.err[seat]).size(), 1u) << both[seat];
        EXPECT_GE(r.line[seat].sim + 16, kForkMatchFrames) << both[seat];
    }
    EXPECT_EQ(r.line[0].core, r.line[1].core) << both[0] << both[1];
}

TEST(NetplayForkRepair, AByteFlippedOnOneSeatInNormalPlayIsRepairedWithTheHostsState) {
    MatchSpec spec;
    spec.program = kPadsProgram;
    spec.mode = {"PSX_NET_MODE=rollback"};
    spec.relay.seed = 20261223;
    spec.relay.drop_rate = 0.01;
    spec.relay.jitter_max_ms = 2;
    // Both peers get the switch; its seat field arms it on seat 1 only. 0x80100004 is the guest's
    // hash of the pads it read (tests/guest/netplay_pads.s); 608 is a snapshot interval tick.
    spec.extra_env = {"PSX_NET_FAULT_FLIP_RAM=608:80100004:1"};
    MatchResult r;
    ASSERT_NO_FATAL_FAILURE(run_match(spec, &r));
    ASSERT_NO_FATAL_FAILURE(expect_clean_ends(r));
    const std::string both[2] = {r.out[0] + r.err[0], r.out[1] + r.err[1]};

    // The byte flipped on seat 1 alone, once, at its tick.
    EXPECT_EQ(both[0].find("krovaneth: netplay fault flip-ram"), std::string::npos) << both[0];
    EXPECT_NE(r.out[1].find("krovaneth: netplay fault flip-ram armed tick=608 addr=80100004 slot=1\n"), std::string::npos)
        << r.out[1];
    static const std::regex flip("krovaneth: netplay fault flip-ram tick=608 addr=80100004 [0-9a-f]{2}->[0-9a-f]{2} "
                                 "\\(slot 1\\)\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(r.out[1].begin(), r.out[1].end(), flip), std::sregex_iterator()), 1)
        << r.out[1];

    // The peers agreed on 608 and forked from 609: the host recovers with its state of 608, which
    // seat 1's own snapshot no longer matches, so the state travels: as what differs from the
    // host's snapshot before it (592), which seat 1 holds alike.
    EXPECT_NE(r.out[0].find("krovaneth: rb hc-fork recovery begin t=609 "), std::string::npos) << both[0];
    EXPECT_EQ(r.out[0].find("hc-fork recovery begin", r.out[0].find("recovery begin t=609") + 1), std::string::npos)
        << "one recovery\n" << both[0];
    EXPECT_NE(r.err[0].find("krovaneth: rb begin fork heal KF apply-only load=608 mismatch=609 loop=1"),
              std::string::npos)
        << r.err[0];
    EXPECT_NE(r.err[0].find("krovaneth: rb MEDIA-KF transfer start load=608 bytes="), std::string::npos) << r.err[0];
    EXPECT_NE(r.err[1].find("krovaneth: rb MEDIA-KF installed load=608 bytes="), std::string::npos) << r.err[1];
    EXPECT_NE(r.err[0].find("krovaneth: rb MEDIA-KF delta load=608 base="), std::string::npos) << r.err[0];
    EXPECT_NE(r.err[1].find("krovaneth: rb MEDIA-KF delta rebuilt load=608 base="), std::string::npos) << r.err[1];
    // One repair line on each seat, naming the tick both went live from.
    for (int seat = 0; seat < 2; seat++) {
        SCOPED_TRACE("seat " + std::to_string(seat));
        const std::vector<std::string> lines = repair_lines(r.err[seat]);
        ASSERT_EQ(lines.size(), 1u) << r.err[seat];
        EXPECT_EQ(lines[0], "krovaneth: rb fork repaired at tick=608 (fork=609, host state)");
        // Nothing of a movie's holds follows a repair in normal play.
        EXPECT_EQ(both[seat].find("DESYNC"), std::string::npos) << both[seat];
        EXPECT_EQ(both[seat].find("platform nondet"), std::string::npos) << both[seat];
        EXPECT_EQ(both[seat].find("FMV lockstep"), std::string::npos) << both[seat];
    }

    // Both end on the guest's last frame in the same state.
    for (int seat = 0; seat < 2; seat++) {
        EXPECT_LE(r.line[seat].sim, kForkMatchFrames) << both[seat];
        EXPECT_GE(r.line[seat].sim + 16, kForkMatchFrames) << both[seat];
    }
    EXPECT_EQ(r.line[0].core, r.line[1].core) << both[0] << both[1];
}

}  // namespace
