// psx-runtime-testrom as a user starts it, headless, on a game.toml naming a guest program that
// writes a memory-card sector, waits for 120 VBlank interrupts and returns to PC 0. Each run is a
// child process started through env(1) so that it works in its own directory (the exit trace is
// written to the working directory) and gets its own environment switches.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio_input/memcard.h"
#include "tests/frontend/session_fixtures.h"
#include "tests/support/background_child.h"
#include "tests/support/child_output.h"
#include "tests/support/json_value.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string kRuntime = std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom";

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class SessionEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test backend has no compiled bodies for a game's text, and from the game's entry on
        // the machine core leaves that text to compiled code. So the game's entry lies where the
        // program never goes, and the program runs as the code the boot ROM's kernel starts.
        std::ofstream(dir_.path() / "game.toml") << "[game]\nname = \"Session Test\"\nexe = \"" << kSessionExitProgram
                                                 << "\"\nentry_pc = \"80180000\"\n"
                                                 << "[recompiler]\nseeds = \"seeds.txt\"\n";
        // The drive only has to mount something: a cooked image of empty sectors.
        std::ofstream(dir_.path() / "game.iso", std::ios::binary) << std::string(32 * 2048, '\0');
    }
    ChildResult run(const std::vector<std::string>& env, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {"env", "-C", dir_.path().string()};
        argv.insert(argv.end(), env.begin(), env.end());
        const std::vector<std::string> args = {child_program_in(dir_.path() / "bin", kRuntime),      "--headless",
                                               "--game",      (dir_.path() / "game.toml").string(),
                                               "--disc",      (dir_.path() / "game.iso").string(),
                                               "--memcard-dir", dir_.path().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), extra.begin(), extra.end());
        return run_child(argv);
    }
    TempDir dir_;
};

TEST_F(SessionEndToEndTest, HeadlessRunEndsAtPcZeroWithTheExitTraceAndTheCardOnDisk) {
    const ChildResult r = run({"-u", "PSX_EXIT_HALT"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(in_order(r.out, {"krovaneth runtime: loading BIOS from ",
                                 "krovaneth: renderer backend requested: ",
                                 "krovaneth: headless frontend enabled\n",
                                 "krovaneth: bios_backend=",
                                 "krovaneth runtime: executing from PC=0xBFC00000\n",
                                 "krovaneth runtime: execution completed, PC=0x00000000\n",
                                 "krovaneth runtime: [slice diag] slice_fired="}));

    const std::string trace = read_text(dir_.path() / "psx_cps_exit_trace.json");
    EXPECT_TRUE(in_order(trace, {"{\n  \"final_pc\": \"0x00000000\",\n  \"final_ra\": \"0x", "\"final_sp\": \"0x",
                                 "\"fntrace_seq\": 0,\n  \"tail\": [\n  ],\n  \"stack\": [\n",
                                 "\"addr\":\"0x", "  ]\n}\n"}));

    expect_session_exit_card(dir_.path() / "card1.mcd");

    // A normal end leaves the run report of an exit nobody asked for.
    JsonValue report;
    std::string error;
    ASSERT_TRUE(json_parse(read_text(dir_.path() / "psx_last_run_report.json"), &report, &error)) << error;
    EXPECT_EQ(report.get("reason")->text, "atexit");
    EXPECT_EQ(report.get("exit_origin")->text, "unknown");
    EXPECT_NE(report.get("cpu")->kind, JsonValue::Kind::Null);
}

TEST_F(SessionEndToEndTest, ExitHaltSwitchLeavesThroughTheFatalPath) {
    const ChildResult r = run({"PSX_EXIT_HALT=1"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(fs::exists(dir_.path() / "psx_cps_exit_trace.json")) << "the trace comes before the halt";
    EXPECT_EQ(r.out.find("execution completed"), std::string::npos);
    EXPECT_NE(r.err.find("FATAL: top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live) (run "
                         "report: " +
                         (fs::canonical(dir_.path()) / "psx_last_run_report.json").string() + ")\n"),
              std::string::npos)
        << r.err;

    // The fatal path writes the report with its reason, and one freeze dump.
    JsonValue report;
    std::string error;
    ASSERT_TRUE(json_parse(read_text(dir_.path() / "psx_last_run_report.json"), &report, &error)) << error;
    EXPECT_NE(report.get("reason")->text, "atexit");
    int dumps = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        dumps += entry.path().filename().string().rfind("psx_freeze_dump_psx-runtime_", 0) == 0;
    EXPECT_EQ(dumps, 1);
}

// A run that stops because the interpreter met an instruction it does not run is a failure: one
// line on stderr naming the PC, the word and the reason, the same reason in the run report, and
// status 3; never "execution completed".
TEST_F(SessionEndToEndTest, UnsupportedInstructionStopEndsAsAFailure) {
    const std::string program = std::string(PSX_GUEST_DIR) + "/session_unsupported.exe";
    std::ofstream(dir_.path() / "game.toml") << "[game]\nname = \"Session Test\"\nexe = \"" << program
                                             << "\"\nentry_pc = \"80180000\"\n"
                                             << "[recompiler]\nseeds = \"seeds.txt\"\n";
    const ChildResult r = run({"-u", "PSX_EXIT_HALT"});
    EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
    EXPECT_EQ(r.out.find("execution completed"), std::string::npos) << r.out;
    const std::string reason = "interpreter stopped at PC=0x80010008 on instruction 0x4C000000: primary opcode";
    EXPECT_NE(r.err.find("FATAL: " + reason + " (run report: " +
                         (fs::canonical(dir_.path()) / "psx_last_run_report.json").string() + ")\n"),
              std::string::npos)
        << r.err;
    JsonValue report;
    std::string error;
    ASSERT_TRUE(json_parse(read_text(dir_.path() / "psx_last_run_report.json"), &report, &error)) << error;
    EXPECT_EQ(report.get("reason")->text, reason);
}

TEST_F(SessionEndToEndTest, UnmountableDiscEndsWithStatusOne) {
    // Start-up accepts any image it finds; the drive cannot open one without a single sector.
    std::ofstream(dir_.path() / "empty.iso");
    const ChildResult r = run({"-u", "PSX_EXIT_HALT"}, {"--disc", (dir_.path() / "empty.iso").string()});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("Disc Could Not Be Mounted: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("executing from"), std::string::npos);
}


// Ctrl-C on a running session ends it as a normal exit: status 0 and the "atexit" report, written
// from the run loop after the signal handler only noted the signal.
TEST_F(SessionEndToEndTest, InterruptSignalEndsTheRunWithTheAtexitReport) {
    const std::string forever = std::string(PSX_GUEST_DIR) + "/window_pattern.exe";
    std::ofstream(dir_.path() / "game.toml") << "[game]\nname = \"Session Test\"\nexe = \"" << forever
                                             << "\"\nentry_pc = \"80180000\"\n"
                                             << "[recompiler]\nseeds = \"seeds.txt\"\n";
    BackgroundChild runtime({"env", "-C", dir_.path().string(), "-u", "PSX_EXIT_HALT",
                             child_program_in(dir_.path() / "bin", kRuntime), "--headless", "--game",
                             (dir_.path() / "game.toml").string(), "--disc", (dir_.path() / "game.iso").string(),
                             "--memcard-dir", dir_.path().string()});
    ASSERT_TRUE(runtime.started());
    ASSERT_TRUE(runtime.wait_for_output("krovaneth runtime: executing from PC=", CHILD_EVENT_CEILING_MS))
        << "waiting for the guest to start\n" << runtime.out() << runtime.err();
    runtime.signal(SIGINT);
    EXPECT_EQ(runtime.wait_exit(CHILD_EVENT_CEILING_MS), 0)
        << "waiting for the runtime to end after SIGINT\n" << runtime.out() << runtime.err();
    JsonValue report;
    std::string error;
    ASSERT_TRUE(json_parse(read_text(dir_.path() / "psx_last_run_report.json"), &report, &error)) << error;
    EXPECT_EQ(report.get("reason")->text, "atexit");
    EXPECT_TRUE(fs::exists(dir_.path() / "card1.mcd")) << "the shutdown flushed the cards";
}

// The runtime diagnostics in a real headless run: the enabled line with the clamped interval,
// one bench line for its window and cadence lines while the game runs.
TEST_F(SessionEndToEndTest, RuntimeDiagnosticsReportABenchWindowAndTheCadence) {
    const std::string forever = std::string(PSX_GUEST_DIR) + "/window_pattern.exe";
    std::ofstream(dir_.path() / "game.toml") << "[game]\nname = \"Session Test\"\nexe = \"" << forever
                                             << "\"\nentry_pc = \"80180000\"\n"
                                             << "[recompiler]\nseeds = \"seeds.txt\"\n";
    BackgroundChild runtime({"env", "-C", dir_.path().string(), "-u", "PSX_EXIT_HALT", "PSX_RUNTIME_PERF_DIAG=1",
                             "PSX_RUNTIME_PERF_DIAG_MS=100", "PSX_BENCH_WINDOW=10:20",
                             child_program_in(dir_.path() / "bin", kRuntime), "--headless", "--game",
                             (dir_.path() / "game.toml").string(), "--disc", (dir_.path() / "game.iso").string(),
                             "--memcard-dir", dir_.path().string()});
    ASSERT_TRUE(runtime.started());
    EXPECT_TRUE(runtime.wait_for_output("krovaneth: runtime perf diagnostics enabled: interval=250 ms, bench=10:20\n",
                                        CHILD_EVENT_CEILING_MS))
        << runtime.out();
    EXPECT_TRUE(runtime.wait_for_output("[BENCH] window=10:20 frames=10 wall_ms=", CHILD_EVENT_CEILING_MS))
        << runtime.out();
    EXPECT_TRUE(runtime.wait_for_output("krovaneth: runtime cadence: guest=", CHILD_EVENT_CEILING_MS)) << runtime.out();
    runtime.signal(SIGINT);
    EXPECT_EQ(runtime.wait_exit(CHILD_EVENT_CEILING_MS), 0) << runtime.out() << runtime.err();
    const std::string out = runtime.out();
    const size_t first = out.find("[BENCH]");
    EXPECT_EQ(out.find("[BENCH]", first + 1), std::string::npos) << "one bench line per window";
}

}  // namespace
