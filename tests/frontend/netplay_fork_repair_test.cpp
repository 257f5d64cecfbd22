// A fork in normal play, repaired. Two psx-runtime-testrom peers play a rollback match on the
// netplay pads guest through the lossy relay; at tick 608 the fault switch inverts one byte of
// seat 1's RAM: the guest's running hash of the pads, which every later frame folds on, so the
// machines stay apart for good unless the state itself is mended. The flip lands after the
// tick's digest and before its snapshot, so seat 1's own snapshot of 608 carries it. No input
// explains the fork (both seats play neutral pads, so nothing is ever mispredicted): the host's
// fork recovery sends its state of 608 to seat 1, both go live from there, both print the repair
// once with its tick, and both end on the guest's last frame with equal core digests.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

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
    // seat 1's own snapshot no longer matches, so the whole state travels.
    EXPECT_NE(r.out[0].find("krovaneth: rb hc-fork recovery begin t=609 "), std::string::npos) << both[0];
    EXPECT_EQ(r.out[0].find("hc-fork recovery begin", r.out[0].find("recovery begin t=609") + 1), std::string::npos)
        << "one recovery\n" << both[0];
    EXPECT_NE(r.err[0].find("krovaneth: rb begin fork heal KF apply-only load=608 mismatch=609 loop=1"),
              std::string::npos)
        << r.err[0];
    EXPECT_NE(r.err[0].find("krovaneth: rb MEDIA-KF transfer start load=608 bytes="), std::string::npos) << r.err[0];
    EXPECT_NE(r.err[1].find("krovaneth: rb MEDIA-KF installed load=608 bytes="), std::string::npos) << r.err[1];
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
