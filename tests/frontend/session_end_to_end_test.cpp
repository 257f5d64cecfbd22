// psx-runtime-testrom as a user starts it, headless, on a game.toml naming a guest program that
// writes a memory-card sector, waits for 120 VBlank interrupts and returns to PC 0. Each run is a
// child process started through env(1) so that it works in its own directory (the exit trace is
// written to the working directory) and gets its own environment switches. A table of bad input a
// user may hand it (a broken mods store, a card link to nothing, a cue sheet with a byte-order
// mark, a full disk) runs it once per row.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio_input/memcard.h"
#include "tests/frontend/session_fixtures.h"
#include "tests/support/background_child.h"
#include "tests/support/child_output.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/iso9660_writer.h"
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

// game.toml naming session_exit.exe, and game.iso beside it.
void write_session_game(const fs::path& dir) {
    // The test backend has no compiled bodies for a game's text, and from the game's entry on
    // the machine core leaves that text to compiled code. So the game's entry lies where the
    // program never goes, and the program runs as the code the boot ROM's kernel starts.
    std::ofstream(dir / "game.toml") << "[game]\nname = \"Session Test\"\nexe = \"" << kSessionExitProgram
                                     << "\"\nentry_pc = \"80180000\"\n"
                                     << "[recompiler]\nseeds = \"seeds.txt\"\n";
    // The drive only has to mount something: a cooked image of empty sectors.
    std::ofstream(dir / "game.iso", std::ios::binary) << std::string(32 * 2048, '\0');
}

void write_file_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class SessionEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { write_session_game(dir_.path()); }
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

// Links planted at the runtime's own output names, leading to a user's files: the run writes its
// exit trace and its run report in their place, as plain files, and the files they led to keep
// their bytes.
TEST_F(SessionEndToEndTest, LinksPlantedAtTheOwnOutputNamesAreReplacedNotFollowed) {
    const fs::path outside = dir_.path() / "outside";
    fs::create_directories(outside);
    write_file_text(outside / "report_victim.txt", "the user's own report victim\n");
    write_file_text(outside / "trace_victim.txt", "the user's own trace victim\n");
    fs::create_symlink(outside / "report_victim.txt", dir_.path() / "psx_last_run_report.json");
    fs::create_symlink(outside / "trace_victim.txt", dir_.path() / "psx_cps_exit_trace.json");
    const ChildResult r = run({"-u", "PSX_EXIT_HALT"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(read_text(outside / "report_victim.txt"), "the user's own report victim\n");
    EXPECT_EQ(read_text(outside / "trace_victim.txt"), "the user's own trace victim\n");
    for (const char* name : {"psx_last_run_report.json", "psx_cps_exit_trace.json"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_.path() / name)));
        JsonValue parsed;
        std::string error;
        EXPECT_TRUE(json_parse(read_text(dir_.path() / name), &parsed, &error)) << error;
    }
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

// How many lines of text begin with start (a start ending in "\n" is a whole line).
int lines_starting(const std::string& text, const std::string& start) {
    int n = 0;
    for (size_t at = 0; at < text.size();) {
        n += text.compare(at, start.size(), start) == 0;
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return n;
}

// One kind of bad input. The runtime runs as a user starts it: a link to it in <dir>/bin (its
// mods store and sidecars beside the link, its bundled BIOS linked beside it unless the row takes
// it away), working in <dir>, on session_exit.exe and a disc in <dir>, cards in <dir>.
struct BadInputRow {
    const char* name;
    std::function<void(const fs::path& dir)> arrange;
    const char* disc;  // in <dir>
    int status;        // non-zero only where the run cannot go on
    // The start of the one line the row is about, and the stream it is on.
    std::function<std::string(const fs::path& dir)> line;
    bool on_stdout;
    // What the user wrote, as it was before the run.
    std::function<void(const fs::path& dir)> kept;
    bool bundled_bios = true;
    rlim_t file_size_limit = 0;  // the room the disk has for any one file; 0: as much as it has
};

const std::string kLastReport = "{\"reason\":\"last run\"}\n";
const std::string kSelection = "format_version = 2\n[[package]]\nid = \"gone\"\nenabled = true\n";

const BadInputRow kBadInputRows[] = {
    {"6 a state.toml that is a directory: mods are unavailable, the game runs",
     [](const fs::path& dir) { fs::create_directories(dir / "bin/mods/state.toml"); },
     "game.iso",
     0,
     [](const fs::path& dir) {
         return "krovaneth: mods unavailable: " + (dir / "bin/mods/state.toml").string() + ": is a directory, not a file\n";
     },
     false,
     [](const fs::path& dir) { EXPECT_TRUE(fs::is_directory(dir / "bin/mods/state.toml")); }},
    {"6 a manifest.toml that is a directory: its package is skipped, the game runs",
     [](const fs::path& dir) { fs::create_directories(dir / "bin/mods/packages/p/1.0.0/manifest.toml"); },
     "game.iso",
     0,
     [](const fs::path& dir) {
         return "krovaneth: mod package skipped: " + (dir / "bin/mods/packages/p/1.0.0/manifest.toml").string() +
                ": is a directory, not a file\n";
     },
     false,
     [](const fs::path& dir) { EXPECT_TRUE(fs::is_directory(dir / "bin/mods/packages/p/1.0.0/manifest.toml")); }},
    {"7 a selected package whose manifest is broken: the run stops, the selection stays",
     [](const fs::path& dir) {
         write_file_text(dir / "bin/mods/packages/gone/1.0.0/manifest.toml", "format_version = 5\nbroken");
         write_file_text(dir / "bin/mods/state.toml", kSelection);
     },
     "game.iso",
     1,
     [](const fs::path& dir) {
         return "krovaneth: cannot launch with selected mods: selected package/version cannot be read: " +
                (dir / "bin/mods/packages/gone/1.0.0/manifest.toml").string() + ": ";
     },
     false,
     [](const fs::path& dir) { EXPECT_EQ(read_text(dir / "bin/mods/state.toml"), kSelection); }},
    {"8 a card1.mcd linked to a file that is gone: named, left out, the link kept",
     [](const fs::path& dir) {
         // The link's folder is there, so that a blank card could be written through the link.
         fs::create_directories(dir / "usb");
         fs::create_symlink(dir / "usb/card1.mcd", dir / "card1.mcd");
     },
     "game.iso",
     0,
     [](const fs::path& dir) {
         return "krovaneth: memcard: card 1 file " + (dir / "card1.mcd").string() + " is a link to " +
                (dir / "usb/card1.mcd").string() + ", which does not exist; card left out, link kept\n";
     },
     false,
     [](const fs::path& dir) {
         EXPECT_TRUE(fs::is_symlink(dir / "card1.mcd"));
         EXPECT_EQ(fs::read_symlink(dir / "card1.mcd"), dir / "usb/card1.mcd");
         EXPECT_FALSE(fs::exists(dir / "usb/card1.mcd")) << "no blank card written through the link";
     }},
    {"9 a cue sheet that starts with a byte-order mark is read",
     [](const fs::path& dir) {
         // Named unlike the image beside it, so that nothing but its FILE line finds the image.
         const IsoImage iso = build_iso9660({"BADINPUT", {{"SYSTEM.CNF", bytes_of("BOOT = cdrom:\\SLUS_012.34;1\r\n")}}});
         const std::vector<uint8_t> raw = iso_cooked_to_raw(iso.cooked);
         fs::create_directories(dir / "cd");
         std::ofstream(dir / "cd/Track 1.bin", std::ios::binary).write(reinterpret_cast<const char*>(raw.data()),
                                                                         std::streamsize(raw.size()));
         write_file_text(dir / "cd/Sheet.cue",
                         "\xEF\xBB\xBF" "FILE \"Track 1.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n");
     },
     "cd/Sheet.cue",
     0,
     // The serial is in the image the sheet names.
     [](const fs::path&) { return std::string("krovaneth: disc region NTSC-U (serial SLUS-01234)\n"); },
     true,
     [](const fs::path&) {}},
    // Without its bundled BIOS start-up stops at once, so the report is the one file the run writes.
    {"10 a run report on a full disk: the last report kept whole",
     [](const fs::path& dir) { write_file_text(dir / "psx_last_run_report.json", kLastReport); },
     "game.iso",
     1,
     [](const fs::path&) { return std::string("krovaneth: run report psx_last_run_report.json not written: "); },
     false,
     [](const fs::path& dir) { EXPECT_EQ(read_text(dir / "psx_last_run_report.json"), kLastReport); },
     false,
     // Room for the run's output, which goes to files here, but not for its report.
     2048},
};

TEST(SessionBadInput, EachEndsInOneLineAndKeepsWhatTheUserWrote) {
    for (const BadInputRow& row : kBadInputRows) {
        SCOPED_TRACE(row.name);
        TempDir work;
        const fs::path dir = fs::canonical(work.path());
        write_session_game(dir);
        row.arrange(dir);
        std::string program;
        if (row.bundled_bios) {
            program = child_program_in(dir / "bin", kRuntime);
        } else {
            fs::create_directories(dir / "bin");
            fs::create_symlink(fs::canonical(kRuntime), dir / "bin/psx-runtime-testrom");
            program = (dir / "bin/psx-runtime-testrom").string();
        }
        const std::vector<std::string> argv = {
            "env", "-C", dir.string(), "-u", "PSX_EXIT_HALT", "-u", "PSX_NO_LAUNCHER", program, "--headless",
            "--no-launcher", "--game", (dir / "game.toml").string(), "--disc", (dir / row.disc).string(),
            "--memcard-dir", dir.string()};
        // Limits are inherited: the runtime starts with the row's, the test goes on without it.
        std::optional<FileSizeLimit> disk;
        if (row.file_size_limit) disk.emplace(row.file_size_limit);
        BackgroundChild runtime(argv);
        disk.reset();
        ASSERT_TRUE(runtime.started());
        const int status = runtime.wait_exit(CHILD_EVENT_CEILING_MS);
        const std::string out = runtime.out(), err = runtime.err();
        EXPECT_EQ(status, row.status) << "waited for the runtime to end by itself\n" << out << err;
        EXPECT_EQ(lines_starting(row.on_stdout ? out : err, row.line(dir)), 1) << out << err;
        // No crash, no TOML excerpt spilling over lines, no disc refused.
        for (const char* never : {"bad_alloc", "Sanitizer", "terminate called", "\n --> ", "names no FILE",
                                  "Disc Image Not Found", "Disc Could Not Be Mounted"})
            EXPECT_EQ(err.find(never), std::string::npos) << never << " in\n" << err;
        row.kept(dir);
    }
}

}  // namespace
