// Netplay diagnostics: the JSON-lines connection log (rates, summary, rematch, the ICE wait,
// escaping), the CD-ROM trace range and the Start bisection switches. The log's steps run on
// hand-made session statistics and an injected clock, in a scratch working directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/psx_netplay.h"
#include "net/psx_netplay_diag.h"
#include "net/psx_netplay_state.h"
#include "net/qnet_session.h"
#include "tests/support/json_value.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

// Relative to the working directory. The tests enter a scratch directory first, so the log lands
// there, and read_log joins this path to that same directory to find it.
const char kLog[] = "saves/netplay/net_diag.jsonl";

// Parses each line of the log as a JSON value of its own. A line that does not parse fails the
// test but is still pushed, so lines.size() stays the number of lines in the file. A missing file
// yields an empty vector.
std::vector<JsonValue> read_log(const std::filesystem::path& dir) {
    std::ifstream in(dir / kLog);
    std::vector<JsonValue> lines;
    std::string line;
    while (std::getline(in, line)) {
        JsonValue v;
        std::string error;
        EXPECT_TRUE(json_parse(line, &v, &error)) << error << "\n" << line;
        lines.push_back(v);
    }
    return lines;
}

// Gives a member's value as text, numbers included, so counters are compared as strings such as
// "120". An absent key becomes "(missing)", which fails a comparison readably where using the null
// pointer would crash.
std::string text(const JsonValue& v, const char* key) {
    const JsonValue* m = v.get(key);
    return m ? m->text : std::string("(missing)");
}

// A front end with a session on the LAN road, the log state reset, in a scratch directory.
class NetDiag : public ::testing::Test {
protected:
    // The fixture's members are built before this runs, so the working directory and PSX_NET_DIAG
    // are already set when the log state is reset.
    void SetUp() override {
        np_diag_reset_for_test();
        g_np = PsxNetplayState{};
        g_np.enabled = 1;
        g_np.session = reinterpret_cast<QNetSession*>(&fake_session_);  // the steps never use it
        g_np.session_serial = 1;
        g_np.local_slot = 1;
        g_np.session_id = 77;
        g_np.input_delay = 4;
        // The id holds a quote, a backslash and a newline on purpose: the first two must come out
        // escaped and the newline must be dropped, as the summary test checks.
        std::snprintf(g_np.lobby_id, sizeof g_np.lobby_id, "room\"7\\x\n");
        std::snprintf(g_np.bind, sizeof g_np.bind, "127.0.0.1:0");
        std::snprintf(g_np.peer, sizeof g_np.peer, "127.0.0.1:7000");
        std::snprintf(stats_.path, sizeof stats_.path, "lan");
        stats_.running = 1;
    }
    // g_np.session points at fake_session_, which dies with the fixture. Clearing g_np keeps later
    // tests in this process from finding a dangling session.
    void TearDown() override {
        np_diag_reset_for_test();
        g_np = PsxNetplayState{};
    }
    // Order matters here: members are destroyed in reverse, so cwd_ ends before dir_, the
    // directory it entered.
    TempDir dir_;
    ScopedWorkingDir cwd_{dir_.path()};
    ScopedEnv diag_{"PSX_NET_DIAG", "1"};
    QNetSessionStats stats_{};
    int fake_session_ = 0;
};

TEST_F(NetDiag, PeriodicLinesFollowTheRate) {
    struct Case {
        const char* hz;
        uint32_t interval;
    };
    // The interval is 1000 / rate in whole milliseconds, with the rate held to 1..30: unset gives
    // 500 ms, "0" counts as 1, "30" gives 33 ms and "100" is cut to 30, so 33 ms again.
    for (const Case& c : {Case{nullptr, 500}, Case{"0", 1000}, Case{"1", 1000}, Case{"10", 100}, Case{"30", 33},
                          Case{"100", 33}}) {
        SCOPED_TRACE(env_case_name("PSX_NET_DIAG_HZ", c.hz));
        ScopedEnv hz("PSX_NET_DIAG_HZ", c.hz);
        // The reset and the new serial make the next step start the log over, so read_log sees
        // this case's lines and none of the previous case's.
        np_diag_reset_for_test();
        g_np.session_serial++;
        // Steps every millisecond over 3 s.
        for (uint64_t t = 1000; t <= 4000; t++) {
            stats_.sim_tick = uint32_t(t / 16);
            np_diag_step(&stats_, t);
        }
        const std::vector<JsonValue> lines = read_log(dir_.path());
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(text(lines[0], "type"), "summary");
        uint32_t periodic = 0, last = 0;
        for (size_t i = 1; i < lines.size(); i++) {
            EXPECT_EQ(lines[i].get("type"), nullptr);
            const uint32_t t = uint32_t(std::stoul(text(lines[i], "t_ms")));
            // The first periodic line has no predecessor to measure from. Later gaps can be
            // compared exactly because the steps come every millisecond, so a line can be written
            // at the very millisecond it is due.
            if (periodic > 0) {
                EXPECT_EQ(t - last, c.interval);
            }
            last = t;
            periodic++;
        }
        // The extra one is the line written together with the summary at t=1000. At 500 ms that
        // makes 3000 / 500 + 1 = 7 lines; at 33 ms it makes 90 + 1 = 91, the last at 1000 + 90 *
        // 33 = 3970.
        EXPECT_EQ(periodic, 3000 / c.interval + 1);
    }
}

TEST_F(NetDiag, SummaryThenPeriodicLinesWithTheirFields) {
    stats_.sim_tick = 120;
    stats_.remote_lead = -2;
    stats_.remote_tip = 118;
    stats_.since_recv_ms = 12;
    stats_.stall = QNET_STALL_WAIT_REMOTE_INPUT;
    stats_.packets_received = 300;
    g_np.frames_finished = 119;
    // The step returns how many lines it wrote: 2 for a match's first step (the summary and the
    // first periodic line), 0 when nothing is due.
    ASSERT_EQ(np_diag_step(&stats_, 5000), 2);
    const std::vector<JsonValue> lines = read_log(dir_.path());
    ASSERT_EQ(lines.size(), 2u);
    // Compared as a vector, so the order of the keys counts as well as their names: a key added to
    // or moved in the summary must be changed here too.
    const std::vector<std::string> summary_keys = {
        "type",      "t_ms",      "match",     "lobby_server", "lobby_id",  "is_host",   "slot",      "session_id",
        "input_delay", "force_input_relay", "transport", "bind", "peer", "turn_configured", "stun_host", "stun_port",
        "turn_host", "turn_port", "ice_state", "ice_path",     "ice_nat",   "ice_local", "ice_remote"};
    EXPECT_EQ(lines[0].keys(), summary_keys);
    EXPECT_EQ(text(lines[0], "match"), "unknown");
    EXPECT_EQ(text(lines[0], "lobby_id"), "room\"7\\x");  // the newline is dropped
    EXPECT_EQ(text(lines[0], "transport"), "lan");
    EXPECT_EQ(text(lines[0], "ice_state"), "idle");
    EXPECT_EQ(text(lines[0], "ice_path"), "lan");
    EXPECT_EQ(text(lines[0], "ice_nat"), "lan");
    EXPECT_EQ(text(lines[0], "session_id"), "77");
    EXPECT_EQ(lines[1].keys().size(), 29u);
    EXPECT_EQ(text(lines[1], "sim_tick"), "120");
    EXPECT_EQ(text(lines[1], "frames_finished"), "119");
    EXPECT_EQ(text(lines[1], "stall"), "wait_remote_input");
    EXPECT_EQ(text(lines[1], "remote_lead"), "-2");
    // Some keys differ from the field they report: remote_tip is logged as remote_wire, and
    // since_recv_ms as peer_rx_age_ms.
    EXPECT_EQ(text(lines[1], "remote_wire"), "118");
    EXPECT_EQ(text(lines[1], "peer_rx_age_ms"), "12");
    EXPECT_EQ(text(lines[1], "pkts_rx"), "300");
    // The parser undoes escapes, so the file's raw first line is read to see that the quote and
    // the backslash were really written escaped.
    std::ifstream raw(dir_.path() / kLog);
    std::string first;
    std::getline(raw, first);
    EXPECT_NE(first.find("\"lobby_id\":\"room\\\"7\\\\x\""), std::string::npos) << first;
}

TEST_F(NetDiag, ARematchTruncatesAndWritesANewSummary) {
    // At the default 500 ms, lines fall at 1000, 1500, 2000 and 2500; with the summary that is
    // five, enough to show afterwards that they are gone.
    for (uint64_t t = 1000; t < 3000; t += 100) np_diag_step(&stats_, t);
    ASSERT_GT(read_log(dir_.path()).size(), 3u);
    // The rematch shows as a changed serial, with no reset of the log state as in the rate test.
    // The step at 3600 must drop the old lines by itself and write a summary and one periodic
    // line.
    g_np.session_serial++;
    g_np.session_id = 78;
    np_diag_step(&stats_, 3600);
    const std::vector<JsonValue> lines = read_log(dir_.path());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(text(lines[0], "type"), "summary");
    EXPECT_EQ(text(lines[0], "session_id"), "78");
    EXPECT_EQ(text(lines[0], "t_ms"), "3600");
}

TEST_F(NetDiag, AnIceSessionWritesNothingUntilItsPathSettles) {
    g_np.ice = 1;
    // Stays 0 through the whole test: what lets the log begin further down is the ICE state
    // reaching 3 with a settled path, not the session running.
    stats_.running = 0;
    std::snprintf(stats_.path, sizeof stats_.path, "pending");
    for (int state : {0, 1, 2}) {
        stats_.ice_state = state;
        for (uint64_t t = 1000; t < 5000; t += 50) EXPECT_EQ(np_diag_step(&stats_, t), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "saves")) << "not even the folder";

    // A relayed path shows in three places: ice_path keeps the word "relay", ice_nat turns it into
    // "turn", and the periodic line's turn flag is 1.
    stats_.ice_state = 3;
    std::snprintf(stats_.path, sizeof stats_.path, "relay");
    std::snprintf(stats_.local_addr, sizeof stats_.local_addr, "10.0.0.2:5000 relay");
    EXPECT_EQ(np_diag_step(&stats_, 6000), 2);
    const std::vector<JsonValue> lines = read_log(dir_.path());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(text(lines[0], "transport"), "ice");
    EXPECT_EQ(text(lines[0], "ice_state"), "connected");
    EXPECT_EQ(text(lines[0], "ice_path"), "relay");
    EXPECT_EQ(text(lines[0], "ice_nat"), "turn");
    EXPECT_EQ(text(lines[1], "turn"), "1");
    EXPECT_EQ(text(lines[1], "ice_local"), "10.0.0.2:5000 relay");
}

// A link planted at the log's name (or at its folder, leading out of the working folder) is never
// followed: the log is written in the working folder's own saves/netplay, the files the links led
// to keep their bytes.
TEST_F(NetDiag, APlantedLinkAtTheLogOrItsFolderIsNotFollowed) {
    TempDir outside;
    std::ofstream(outside.path() / "victim.txt") << "the user's own file\n";
    std::filesystem::create_directories(dir_.path() / "saves" / "netplay");
    std::filesystem::create_symlink(outside.path() / "victim.txt", dir_.path() / kLog);
    ASSERT_EQ(np_diag_step(&stats_, 5000), 2);
    // symlink_status looks at the entry itself. A status that follows links would report a regular
    // file for a link to victim.txt too, and prove nothing; here the link must have been replaced
    // by a real file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir_.path() / kLog)));
    EXPECT_EQ(read_log(dir_.path()).size(), 2u);

    // Second half: now the folder is the link. The reset and a new serial make the next step open
    // the log afresh instead of going on with the one already begun.
    np_diag_reset_for_test();
    g_np.session_serial = 2;
    std::filesystem::remove_all(dir_.path() / "saves");
    std::filesystem::create_directory_symlink(outside.path(), dir_.path() / "saves");
    testing::internal::CaptureStderr();
    // With the folder leading outside, the step writes no line and says why on stderr, where the
    // link at the file's own name above was simply replaced.
    EXPECT_EQ(np_diag_step(&stats_, 9000), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("psx_netplay: diag not written: saves/netplay/net_diag.jsonl: saves/netplay: leads outside the folder"),
              std::string::npos)
        << err;
    EXPECT_FALSE(std::filesystem::exists(outside.path() / "netplay"));
    // Read after both halves, so it covers the write through the file link as well as the one
    // through the folder link.
    std::ifstream in(outside.path() / "victim.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "the user's own file\n");
}

// Two real starts on the LAN road with a shutdown between them, as a rematch runs: the second
// session truncates the log and writes its own summary at once.
TEST(NetDiagRematch, ASecondStartRewritesTheLog) {
    TempDir dir;
    ScopedWorkingDir cwd(dir.path());
    ScopedEnv diag("PSX_NET_DIAG", "1");
    np_diag_reset_for_test();
    for (uint32_t session_id : {41u, 42u}) {
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        c.enabled = 1;
        c.transport = 2;
        c.session_id = session_id;
        // Port 0 lets the system pick a free port. Nothing has to answer at the peer's address:
        // the log's first lines do not wait for a link on the LAN road.
        std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
        std::snprintf(c.peer, sizeof c.peer, "127.0.0.1:9");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_EQ(psx_netplay_start(&c), 0);
        psx_netplay_diag_tick();
        psx_netplay_diag_tick();  // within the interval: nothing more
        psx_netplay_shutdown();
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("psx_netplay: diag writing saves/netplay/net_diag.jsonl"), std::string::npos) << err;
        const std::vector<JsonValue> lines = read_log(dir.path());
        // Two lines after each session: had the second start appended to the log, it would hold
        // four. The stderr capture is per session too, so each start must announce the log anew.
        ASSERT_EQ(lines.size(), 2u) << "session " << session_id;
        EXPECT_EQ(text(lines[0], "type"), "summary");
        EXPECT_EQ(text(lines[0], "session_id"), std::to_string(session_id));
        EXPECT_EQ(text(lines[1], "transport"), "lan");
    }
    np_diag_reset_for_test();
}

TEST(NetDiagText, PathsAndEscapes) {
    struct Nat {
        const char* path;
        const char* nat;
    };
    // An empty path counts as pending, both reflexive kinds as stun, and a word the mapping does
    // not know, such as "tcp", as unknown.
    for (const Nat& n : {Nat{"", "pending"}, Nat{"pending", "pending"}, Nat{"lan", "lan"}, Nat{"failed", "failed"},
                         Nat{"relay", "turn"}, Nat{"srflx", "stun"}, Nat{"prflx", "stun"}, Nat{"host", "host"},
                         Nat{"unknown", "unknown"}, Nat{"tcp", "unknown"}})
        EXPECT_STREQ(np_diag_ice_nat(n.path), n.nat) << n.path;
    struct Esc {
        const char* in;
        size_t limit;
        const char* out;
    };
    // The limit counts written characters without the terminator, and an escape is never split.
    // With limit 4, abc"d stops at abc, since the two-character escape would make 5, and the d
    // after it is not taken either; ab"d fits its escape exactly. Control characters are dropped.
    for (const Esc& e : {Esc{"abc", 78, "abc"}, Esc{"a\"b", 78, "a\\\"b"}, Esc{"a\\b", 78, "a\\\\b"},
                         Esc{"a\tb\x01", 78, "ab"}, Esc{"abcdef", 4, "abcd"}, Esc{"abc\"d", 4, "abc"},
                         Esc{"ab\"d", 4, "ab\\\""}}) {
        char out[128];
        np_diag_escape(out, e.limit, e.in);
        EXPECT_STREQ(out, e.out) << e.in;
    }
    // A text far over the limit is cut at exactly 278 characters, which with the terminator fits
    // the 300-byte buffer.
    std::string long_server(400, 's');
    char out[300];
    np_diag_escape(out, 278, long_server.c_str());
    EXPECT_EQ(std::string(out).size(), 278u);
}

TEST(NetDiagCdBisect, RangeSwitches) {
    struct Case {
        const char* value;
        const char* arm;
        int on;
        uint32_t first, last, span;
    };
    // A value that is on but is no ascending range "first-last" ("yes", "300-200", "10-x", "5")
    // falls back to 150..250. The arm span is taken from 1 to 4095; 0 and 4096 fall back to 48.
    const Case cases[] = {
        {nullptr, nullptr, 0, 0, 0, 0},      {"", nullptr, 0, 0, 0, 0},          {"0", nullptr, 0, 0, 0, 0},
        {"1", nullptr, 1, 150, 250, 48},     {"yes", nullptr, 1, 150, 250, 48},  {"300-200", nullptr, 1, 150, 250, 48},
        {"10-20", nullptr, 1, 10, 20, 48},   {"20-20", "7", 1, 20, 20, 7},       {"10-x", nullptr, 1, 150, 250, 48},
        {"1-9", "4095", 1, 1, 9, 4095},      {"5", "4096", 1, 150, 250, 48},     {"5", "0", 1, 150, 250, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(env_case_name("PSX_RB_CD_BISECT", c.value) + " " + env_case_name("PSX_RB_CD_BISECT_ARM", c.arm));
        ScopedEnv value("PSX_RB_CD_BISECT", c.value);
        ScopedEnv arm("PSX_RB_CD_BISECT_ARM", c.arm);
        testing::internal::CaptureStderr();
        uint32_t first = 0, last = 0, span = 0;
        EXPECT_EQ(psx_netplay_cd_bisect_range(&first, &last, &span), c.on);
        // Null outputs are accepted. This second call also shows that the announcement is not
        // repeated: the text is compared whole below, and holds one line.
        psx_netplay_cd_bisect_range(nullptr, nullptr, nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        if (!c.on) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(psx_netplay_cd_bisect_active(), 0);
            continue;
        }
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(span, c.span);
        EXPECT_EQ(err, "krovaneth: rb CD bisect ON sim=" + std::to_string(c.first) + ".." + std::to_string(c.last) +
                           " +arm=" + std::to_string(c.span) +
                           " after media flush_resume (per-tick crumbs + cd-cmd ISSUE/QUEUE/DONE; diff peer lines by "
                           "cyc, ignore resim=1)\n");
    }
}

TEST(NetDiagCdBisect, ArmingAndActivity) {
    ScopedEnv value("PSX_RB_CD_BISECT", "10-20");
    g_np = PsxNetplayState{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_cd_bisect_active(), 0);  // offline, range above 0, no arm
    // An arm this close to the top of the tick range must not wrap: 4294967280 + 48 would come out
    // as 32, an end before the start, so the end stops at 4294967295.
    psx_netplay_cd_bisect_arm(0xFFFFFFF0u, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("krovaneth: rb CD bisect arm sim=4294967280..4294967295 (media flush_resume)\n"),
              std::string::npos)
        << err;
    // Nothing but the arm changed since the query above answered 0, so the armed window alone
    // turns the activity on.
    EXPECT_EQ(psx_netplay_cd_bisect_active(), 1);
}

TEST(NetDiagStartBisect, SwitchesAreExactlyOneAndAnnounceOnce) {
    struct Sw {
        const char* name;
        int (*query)(void);
        const char* line;
    };
    const Sw switches[] = {
        {"PSX_START_BISECT", psx_start_bisect_enabled, "krovaneth: start-bisect ON (PSX_START_BISECT=1"},
        {"PSX_START_CONSUMER", psx_start_consumer_enabled, "krovaneth: start-consumer ON (PSX_START_CONSUMER=1"},
        {"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT", psx_start_bisect_no_gc_update_in_admit,
         "krovaneth: start-bisect NO GameControllerUpdate in admit spin"},
        {"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", psx_start_bisect_no_tiphold_capture,
         "krovaneth: start-bisect NO TipHold capture refresh"},
        {"PSX_START_BISECT_NO_CATCHUP", psx_start_bisect_no_catchup, "krovaneth: start-bisect NO catch-up budget"},
        {"PSX_START_BISECT_NO_REPLAY_PRODUCE", psx_start_bisect_no_replay_produce,
         "krovaneth: start-bisect NO Replay tip produce"},
        {"PSX_START_BISECT_SPIN", psx_start_bisect_spin_log, ""},
    };
    for (const Sw& s : switches) {
        // "true" and "11" rule out a looser test, such as a leading 1 or a nonzero number. The
        // cast gives the null the same type as the other elements, without which the list's type
        // could not be deduced.
        for (const char* value : {"1", "true", "11", "0", static_cast<const char*>(nullptr)}) {
            SCOPED_TRACE(env_case_name(s.name, value));
            ScopedEnv env(s.name, value);
            const int on = value != nullptr && std::string(value) == "1";
            testing::internal::CaptureStderr();
            // Asked twice on purpose: the first query may announce the switch, the second must
            // give the same answer silently.
            EXPECT_EQ(s.query(), on);
            EXPECT_EQ(s.query(), on);
            const std::string err = testing::internal::GetCapturedStderr();
            if (on && s.line[0]) {
                // The announcement must start at the very first character, and the first newline
                // must be the last character, which together leave room for exactly one line.
                EXPECT_EQ(err.find(s.line), 0u) << err;
                EXPECT_EQ(err.find('\n'), err.size() - 1) << "once: " << err;
            } else {
                EXPECT_EQ(err, "");
            }
        }
    }
}

}  // namespace
