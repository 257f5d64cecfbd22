// The netplay connection log in a real match: two psx-runtime-testrom peers play a short
// delay-sync match through the test process's relay on loopback UDP with PSX_NET_DIAG on (30
// lines a second). Each peer writes saves/netplay/net_diag.jsonl in its own home: one summary
// first, then periodic lines at least an interval apart, every line strict JSON.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/frontend/netplay_match.h"
#include "tests/support/json_value.h"

namespace {

const std::string kShortPadsProgram = std::string(PSX_GUEST_DIR) + "/selfcheck_pads.exe";

// Gives the value's raw text, so numbers are compared as strings such as "4". An absent key yields
// "(missing)", which fails an EXPECT_EQ with a readable message instead of dereferencing null.
std::string member(const JsonValue& v, const char* key) {
    const JsonValue* m = v.get(key);
    return m ? m->text : std::string("(missing)");
}

TEST(NetplayDiagPeers, EachPeerWritesASummaryAndPeriodicLines) {
    MatchSpec spec;
    spec.program = kShortPadsProgram;
    spec.mode = {"PSX_NET_MODE=delay-sync", "PSX_NET_DELAY=4"};
    spec.relay.seed = 20261220;
    // 30 lines a second is 1000 / 30 = 33 ms in whole milliseconds, the interval expected in the
    // startup message and between periodic lines below.
    spec.extra_env = {"PSX_NET_DIAG=1", "PSX_NET_DIAG_HZ=30"};
    spec.collect_files = {"saves/netplay/net_diag.jsonl"};
    MatchResult r;
    // A fatal assertion inside a helper only returns from that helper; the wrapper ends the test
    // here, before r is read half filled.
    ASSERT_NO_FATAL_FAILURE(run_match(spec, &r));
    ASSERT_NO_FATAL_FAILURE(expect_clean_ends(r));
    for (int seat = 0; seat < 2; seat++) {
        SCOPED_TRACE("seat " + std::to_string(seat));
        EXPECT_NE(r.err[seat].find("psx_netplay: diag writing saves/netplay/net_diag.jsonl (PSX_NET_DIAG_HZ interval "
                                   "33ms)\n"),
                  std::string::npos)
            << r.err[seat];
        // Index 0 is the sole entry of collect_files.
        std::istringstream in(r.files[seat].at(0));
        std::vector<JsonValue> lines;
        std::string line;
        while (std::getline(in, line)) {
            JsonValue v;
            std::string error;
            ASSERT_TRUE(json_parse(line, &v, &error)) << error << "\n" << line;
            lines.push_back(v);
        }
        // One summary and two periodic lines are the least that gives one interval to check.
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
            // The first periodic line has no predecessor: last_t and last_tick still hold their
            // initial 0.
            if (i > 1) {
                EXPECT_GE(t - last_t, 33u) << "line " << i;
                // Equal ticks pass, since lines are spaced by time and the simulation may not have
                // advanced between two of them.
                EXPECT_GE(tick, last_tick);
            }
            last_t = t;
            last_tick = tick;
            // One running line is enough; others may report a different state.
            ran = ran || member(p, "running") == "1";
            EXPECT_EQ(member(p, "desync"), "0");
        }
        EXPECT_TRUE(ran);
        // Holds the final line's tick, so a log whose simulation stayed at 0 fails.
        EXPECT_GT(last_tick, 0u);
    }
}

}  // namespace
