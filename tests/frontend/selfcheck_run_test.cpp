// The rollback self-check in psx-runtime-testrom: the pads guest runs offline for 1,400 VBlanks
// with PSX_RB_SELFCHECK on (windows every 120 frames, span 8, no warm-up pass). Every window
// snapshots, records and re-simulates three times and passes; with fault injection each window
// reports exactly one cold mismatch, at index span / 2, and still passes. One child per run,
// reaped by run_child, in its own directory.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/frontend/netplay_match.h"
#include "tests/support/child_output.h"
#include "tests/support/temp_dir.h"

namespace {

// Starts the runtime as a child process and judges its rollback self-check purely from the text it
// prints. run_selfcheck fixes the settings and returns the captured output, then windows() turns
// the log lines into one record per window, which both tests walk in order. The first test pins
// the clean run's spacing and verdicts, the second adds the fault switch and counts the
// mismatches. The expected numbers in both tests follow from the interval and span set in
// run_selfcheck, so they have to change together.
const std::string kShortPadsProgram = std::string(PSX_GUEST_DIR) + "/selfcheck_pads.exe";

// verdict stays empty when a window was snapshotted but no PASS or FAIL line for it was printed.
struct Window {
    uint32_t number = 0, snap_boundary = 0;
    std::string verdict;
};

// The directory lives until run_child has returned, so the child never loses its working
// directory. env(1) wants its options first, then the assignments, then the program.
ChildResult run_selfcheck(const std::vector<std::string>& env) {
    TempDir dir;
    write_pads_game(dir.path(), kShortPadsProgram);
    std::vector<std::string> argv{"env", "-C", dir.path().string(), "-u", "PSX_IDLE_SKIP", "PSX_RB_SELFCHECK=1",
                                  "PSX_RB_SELFCHECK_INTERVAL=120", "PSX_RB_SELFCHECK_SPAN=8",
                                  "PSX_RB_SELFCHECK_PRIME=0"};
    // Placed after the defaults, so a caller's assignment of the same variable wins.
    argv.insert(argv.end(), env.begin(), env.end());
    for (const std::string& a : {kPadsRuntime, std::string("--headless"), std::string("--game"),
                                 (dir.path() / "game.toml").string(), std::string("--disc"),
                                 (dir.path() / "game.iso").string(), std::string("--memcard-dir"), dir.path().string()})
        argv.push_back(a);
    return run_child(argv);
}

std::vector<Window> windows(const std::string& out) {
    std::vector<Window> result;
    // The span is spelled out, so a window logged with any other span is not collected and the
    // size checks in the tests fail.
    static const std::regex snap("krovaneth: selfcheck win#(\\d+) snap boundary=(\\d+) pc=0x[0-9a-f]{8} bytes=\\d+ "
                                 "span=8 csv=\\d+ host_f=\\d+");
    static const std::regex verdict("krovaneth: selfcheck win#(\\d+) (PASS|FAIL) ([^\\n]*)");
    for (std::sregex_iterator it(out.begin(), out.end(), snap), end; it != end; ++it) {
        Window w;
        w.number = uint32_t(std::stoul((*it)[1]));
        w.snap_boundary = uint32_t(std::stoul((*it)[2]));
        result.push_back(w);
    }
    // Verdicts are joined to snapshots by window number; one without a snapshot line is dropped.
    for (std::sregex_iterator it(out.begin(), out.end(), verdict), end; it != end; ++it) {
        const uint32_t n = uint32_t(std::stoul((*it)[1]));
        for (Window& w : result)
            if (w.number == n) w.verdict = std::string((*it)[2]) + " " + std::string((*it)[3]);
    }
    return result;
}

TEST(SelfcheckRun, WindowsPassAtTheirIntervalAndSpan) {
    const ChildResult r = run_selfcheck({});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("krovaneth: selfcheck enabled interval=120 span=8 fault=0 prime=0 mash=0 rate=75 "
                         "seed=12648430\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("aborted"), std::string::npos) << r.out;
    const std::vector<Window> w = windows(r.out);
    ASSERT_GE(w.size(), 3u) << r.out;
    EXPECT_GE(w[0].snap_boundary, 900u);
    EXPECT_LE(w[0].snap_boundary, 901u);
    // The last window has no successor to measure against, so its spacing and verdict are left
    // out.
    for (size_t i = 0; i + 1 < w.size(); i++) {
        SCOPED_TRACE("window " + std::to_string(w[i].number));
        EXPECT_EQ(w[i].number, i + 1);
        // Record 8 frames, three passes of 8, then the interval.
        EXPECT_EQ(w[i + 1].snap_boundary - w[i].snap_boundary, 4u * 8u + 120u);
        // The tally is cumulative: window 2 must end in "(pass=2 fail=0)".
        EXPECT_EQ(w[i].verdict, "PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8; restore-drift 0/8 (pass=" +
                                    std::to_string(i + 1) + " fail=0)");
    }
    EXPECT_NE(r.out.find("krovaneth: selfcheck win#1 replay#1 begin pc=0x"), std::string::npos);
    EXPECT_NE(r.out.find("krovaneth: selfcheck win#1 replay#3 begin pc=0x"), std::string::npos);
    // The search is case-sensitive, so "mismatched=0/8" in a passing verdict does not trip it.
    EXPECT_EQ(r.out.find("MISMATCH"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("krovaneth runtime: execution completed, PC=0x00000000"), std::string::npos) << r.out;
}

TEST(SelfcheckRun, AnInjectedFaultIsOneColdMismatchAtHalfTheSpan) {
    const ChildResult r = run_selfcheck({"PSX_RB_SELFCHECK_FAULT=1"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<Window> w = windows(r.out);
    ASSERT_GE(w.size(), 2u) << r.out;
    for (size_t i = 0; i + 1 < w.size(); i++) {
        const std::string n = std::to_string(w[i].number);
        // With a span of 8 the index is 8 / 2 = 4; the newline keeps 40 from matching.
        EXPECT_NE(r.out.find("krovaneth: selfcheck win#" + n + " fault injected idx=4\n"), std::string::npos);
        EXPECT_NE(r.out.find("krovaneth: selfcheck win#" + n + " COLD idx=4 parts=ram raw_pc="), std::string::npos)
            << r.out;
        // rfind at position 0 is a prefix test, leaving the restore-drift tail and the tally open.
        EXPECT_EQ(w[i].verdict.rfind("PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=1/8; ", 0), 0u)
            << w[i].verdict;
    }
    size_t cold_lines = 0, verdicts = 0;
    for (size_t at = r.out.find(" COLD idx="); at != std::string::npos; at = r.out.find(" COLD idx=", at + 1))
        cold_lines++;
    // Windows without a verdict are not counted. The loop above shows only that a cold line
    // exists, so comparing the totals is what catches extra ones.
    for (const Window& x : w) verdicts += x.verdict.empty() ? 0 : 1;
    EXPECT_EQ(cold_lines, verdicts) << "one cold line per window";
}

}  // namespace
