// The run report and the freeze dump as a crashing, halting or exiting process leaves them. Each
// case runs in a forked child process that works in the test's directory, because the report goes
// to the working directory and a freeze dump is written once per process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/memory.h"
#include "core/run_status.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/freeze_heartbeat.h"
#include "debug/trace_commands.h"
#include "debug/write_trace.h"
#include "tests/support/death_test_style.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/free_port.h"
#include "tests/support/json_value.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

::testing::AssertionResult parse_file(const fs::path& path, JsonValue* out) {
    std::string error;
    if (json_parse(read_text(path), out, &error)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << ": " << error;
}

std::vector<fs::path> freeze_dumps(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) found.push_back(entry.path());
    return found;
}

GuestCpuContext g_context;

// The child's set-up: its own directory, RAM, and a registered context whose RA returns behind a
// JAL to 0x80012340 placed at 0x80001000.
void enter_child(const fs::path& dir) {
    if (chdir(dir.c_str()) != 0) _exit(90);
    // The forked child inherits what earlier tests' debug servers recorded; the dump's store rings
    // start empty here, as in a process whose server never ran.
    g_wtrace.seq = g_wtrace.head = g_wtrace.all_seq = g_wtrace.all_head = 0;
    g_wtrace.boot_total = g_wtrace.boot_count = 0;
    g_wtrace.trans_seq = 0;
    cmd_thread_trace_clear(0, nullptr);
    cmd_restore_trace_clear(0, nullptr);
    cmd_fn_clear(0, nullptr);
    memory_init((dir / "bios.bin").c_str());
    uint8_t* ram = memory_get_ram_ptr();
    const uint32_t jal = (3u << 26) | (0x80012340u >> 2 & 0x03FFFFFF);
    std::memcpy(ram + 0x1000, &jal, 4);
    ram[0x12340] = 0xAB;
    std::memset(&g_context, 0, sizeof g_context);
    g_context.gpr[REG_RA] = 0x80001008;
    g_context.gpr[REG_S0] = 0x80000010;
    g_context.pc = 0x80012340;
    g_context.cop0[COP0_SR] = 0x401;
    debug_server_set_cpu(&g_context);
    psx_crash_trace_install_handlers();
}

class CrashReportTest : public ::testing::Test {
protected:
    void SetUp() override { dir_.write_file("bios.bin", std::vector<uint8_t>(512 * 1024)); }
    fs::path report() const { return dir_.path() / "psx_last_run_report.json"; }
    TempDir dir_;
    ScopedDeathTestStyle style_{"fast"};
};

TEST_F(CrashReportTest, NullDereferenceLeavesAValidReportAndOneFreezeDump) {
    EXPECT_EXIT(
        {
            enter_child(dir_.path());
            // A field of a null structure: the null page, without the undefined-behaviour checker
            // stopping the store first.
            volatile uintptr_t null_page_field = 0x10;
            *reinterpret_cast<volatile int*>(null_page_field) = 1;
        },
        ::testing::KilledBySignal(SIGSEGV), "");

    JsonValue r;
    ASSERT_TRUE(parse_file(report(), &r));
    ASSERT_EQ(r.kind, JsonValue::Kind::Object);
    EXPECT_EQ(r.keys(), (std::vector<std::string>{"reason", "exit_origin", "autocompile_degraded",
                                                  "autocompile_degraded_reason", "build", "timestamp", "frame",
                                                  "presented_frames", "presented_fps", "presented_max_gap_ms",
                                                  "dispatch_depth", "last_func_addr", "last_store_pc",
                                                  "interp_unsupported", "cpu", "ram_peeks", "overlay_loader",
                                                  "recursion_func", "recent_fn", "reentry_interp_8001A954", "dispatch_8001A954",
                                                  "dispatch_80046264", "stack_profile", "xprobe", "ce_profile",
                                                  "dispatch_tail", "unknown_dispatch_tail", "dirty_block_tail"}));
    EXPECT_EQ(r.get("reason")->text, "signal_11");
    EXPECT_EQ(r.get("exit_origin")->text, "unknown");
    const JsonValue* cpu = r.get("cpu");
    EXPECT_EQ(cpu->get("pc")->text, "0x80012340");
    EXPECT_EQ(cpu->get("iec")->text, "1");
    EXPECT_EQ(cpu->get("im2")->text, "1");
    EXPECT_EQ(cpu->get("gpr")->items.size(), 32u);

    // RA is 8 bytes past the JAL: "ra" starts 32 bytes below RA and "jal_target" at the target.
    const JsonValue* peeks = r.get("ram_peeks");
    EXPECT_EQ(peeks->keys(), (std::vector<std::string>{"ra", "s0", "jal_target", "overlay_80165000", "scratchpad"}));
    EXPECT_EQ(peeks->get("ra")->get("addr")->text, "0x80000FE8");
    EXPECT_EQ(peeks->get("ra")->get("len")->text, "64");
    EXPECT_EQ(peeks->get("jal_target")->get("addr")->text, "0x80012340");
    EXPECT_EQ(peeks->get("jal_target")->get("hex")->text.substr(0, 2), "ab");
    EXPECT_EQ(peeks->get("s0")->get("addr")->text, "0x80000000");
    EXPECT_EQ(peeks->get("scratchpad")->get("len")->text, "1024");
    EXPECT_EQ(peeks->get("scratchpad")->get("hex")->text.size(), 2048u);
    EXPECT_EQ(r.get("ce_profile")->get("cur_frame")->text, "4294967295");

    const std::vector<fs::path> dumps = freeze_dumps(dir_.path());
    ASSERT_EQ(dumps.size(), 1u);
    JsonValue d;
    ASSERT_TRUE(parse_file(dumps[0], &d));
    EXPECT_EQ(d.get("backend")->text, "psx-runtime");
    EXPECT_EQ(d.get("wedge_kind")->text, "4");
    EXPECT_EQ(d.get("wedge_kind_name")->text, "fatal");
    for (const char* ring : {"heartbeat_ring", "wtrace_all", "wtrace", "frame_history", "sio_pc_trace", "thread_trace",
                             "restore_trace", "fn_entry", "dirty_block", "main_stack"}) {
        ASSERT_NE(d.get(ring), nullptr) << ring;
        EXPECT_TRUE(d.get(ring)->items.empty()) << ring;
    }
    EXPECT_EQ(d.get("cpu")->get("pc")->text, "0x80012340");
    EXPECT_EQ(d.get("scratchpad")->text.size(), 2048u);
    EXPECT_EQ(d.get("ram_peeks")->get("jal_target")->get("addr")->text, "0x80012340");
}

// A fatal signal in a thread other than the main one (the debug server's, the audio callback's)
// leaves the same report and freeze dump as one on the main thread.
TEST_F(CrashReportTest, AFatalSignalInAnotherThreadLeavesTheReportAndOneFreezeDump) {
    for (const int signal_number : {SIGFPE, SIGBUS, SIGILL, SIGSEGV}) {
        SCOPED_TRACE(signal_number);
        fs::remove(report());
        for (const fs::path& dump : freeze_dumps(dir_.path())) fs::remove(dump);
        EXPECT_EXIT(
            {
                enter_child(dir_.path());
                std::thread([signal_number] { std::raise(signal_number); }).join();
            },
            ::testing::KilledBySignal(signal_number), "");
        JsonValue r;
        ASSERT_TRUE(parse_file(report(), &r));
        EXPECT_EQ(r.get("reason")->text, "signal_" + std::to_string(signal_number));
        EXPECT_EQ(r.get("cpu")->get("pc")->text, "0x80012340");
        EXPECT_EQ(freeze_dumps(dir_.path()).size(), 1u);
    }
}

TEST_F(CrashReportTest, FatalHaltEscapesItsReasonWritesOneReportAndExitsWithOne) {
    EXPECT_EXIT(
        {
            enter_child(dir_.path());
            psx_fatal_halt("bad \"state\"\nat \\ 0x80010000");
        },
        ::testing::ExitedWithCode(1),
        // One line on stderr: the reason's first line and where the report is.
        "FATAL: bad \"state\" \\(run report: " + (fs::canonical(dir_.path()) / "psx_last_run_report.json").string() +
            "\\)\n");
    JsonValue r;
    ASSERT_TRUE(parse_file(report(), &r));
    EXPECT_EQ(r.get("reason")->text, "bad \"state\"at \\ 0x80010000");
    EXPECT_EQ(freeze_dumps(dir_.path()).size(), 1u);
}

// A report the disk has no room for (here the file-size limit) leaves the last one whole.
TEST_F(CrashReportTest, AReportThatCannotBeWrittenKeepsTheLastOne) {
    const std::string last = "{\"reason\":\"last run\"}\n";
    dir_.write_file("psx_last_run_report.json", std::vector<uint8_t>(last.begin(), last.end()));
    EXPECT_EXIT(
        {
            enter_child(dir_.path());
            const FileSizeLimit full_disk(64);
            psx_fatal_halt("disk full");
        },
        ::testing::ExitedWithCode(1), "krovaneth: run report psx_last_run_report.json not written: ");
    JsonValue r;
    ASSERT_TRUE(parse_file(report(), &r));
    EXPECT_EQ(r.get("reason")->text, "last run");
}

// The same stop with its own status: the guest stopped where the machine cannot go on.
TEST_F(CrashReportTest, FatalStopExitsWithItsStatusAfterTheSameReportAndLine) {
    EXPECT_EXIT(
        {
            enter_child(dir_.path());
            psx_fatal_stop("interpreter stopped", PSX_EXIT_GUEST_STOPPED);
        },
        ::testing::ExitedWithCode(3), "FATAL: interpreter stopped \\(run report: ");
    JsonValue r;
    ASSERT_TRUE(parse_file(report(), &r));
    EXPECT_EQ(r.get("reason")->text, "interpreter stopped");
}

TEST_F(CrashReportTest, FatalHaltThenCrashSignalKeepsTheFirstReasonAndOneDump) {
    EXPECT_EXIT(
        {
            enter_child(dir_.path());
            // The halt's report and dump come first; a crash while exiting reports again but
            // dumps nothing more.
            std::atexit([] { std::raise(SIGABRT); });
            psx_fatal_halt(nullptr);
        },
        ::testing::KilledBySignal(SIGABRT), "");
    JsonValue r;
    ASSERT_TRUE(parse_file(report(), &r));
    EXPECT_EQ(r.get("reason")->text, "signal_6");
    EXPECT_EQ(freeze_dumps(dir_.path()).size(), 1u);
}

TEST_F(CrashReportTest, NormalExitReportsAtexitWithTheLastExitOrigin) {
    EXPECT_EXIT(
        {
            enter_child(dir_.path());
            psx_crash_trace_set_exit_origin("netplay_link_stall");
            psx_crash_trace_set_exit_origin(nullptr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    JsonValue r;
    ASSERT_TRUE(parse_file(report(), &r));
    EXPECT_EQ(r.get("reason")->text, "atexit");
    EXPECT_EQ(r.get("exit_origin")->text, "netplay_link_stall");
    EXPECT_TRUE(freeze_dumps(dir_.path()).empty());
}

TEST_F(CrashReportTest, SoftExitSignalIsOnlyNotedByTheHandler) {
    EXPECT_EXIT(
        {
            enter_child(dir_.path());
            std::raise(SIGINT);
            // The handler only noted the signal: the process is still here.
            std::ofstream("after_signal") << "1";
            while (!psx_crash_trace_soft_exit_pending()) {
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(fs::exists(dir_.path() / "after_signal"));
    JsonValue r;
    ASSERT_TRUE(parse_file(report(), &r));
    EXPECT_EQ(r.get("reason")->text, "atexit");
}

// A main thread that never comes back to serve the signal (stuck in a loop, halted in a command)
// does not keep the process: it ends, with status 0 and the report, after the grace or at once on
// a second signal.
TEST_F(CrashReportTest, SoftExitSignalsEndAStuckProcessWithTheReport) {
    struct Case {
        int signal_number, count;
    } const cases[] = {{SIGTERM, 1}, {SIGINT, 1}, {SIGUSR1, 1}, {SIGTERM, 2}};
    for (const Case& c : cases) {
        fs::remove(report());
        EXPECT_EXIT(
            {
                enter_child(dir_.path());
                for (int i = 0; i < c.count; i++) std::raise(c.signal_number);
                for (;;) std::this_thread::yield();  // never back at a check point
            },
            ::testing::ExitedWithCode(0), "")
            << "signal " << c.signal_number << " x" << c.count;
        JsonValue r;
        ASSERT_TRUE(parse_file(report(), &r));
        EXPECT_EQ(r.get("reason")->text, "atexit");
        EXPECT_EQ(r.get("cpu")->get("pc")->text, "0x80012340");
    }
}

// After a fatal stop a signal, like quit, ends the process with the stop's status and leaves the
// stop's report in place.
TEST_F(CrashReportTest, SoftExitSignalAfterAFatalStopKeepsItsStatusAndReport) {
    for (const int status : {int(PSX_EXIT_FATAL), int(PSX_EXIT_GUEST_STOPPED)}) {
        EXPECT_EXIT(
            {
                enter_child(dir_.path());
                debug_server_init(free_loopback_tcp_port());  // listening: the stop stays for queries
                std::raise(SIGTERM);
                psx_fatal_stop("stopped for good", status);
            },
            ::testing::ExitedWithCode(status), "stopped for good");
        JsonValue r;
        ASSERT_TRUE(parse_file(report(), &r));
        EXPECT_EQ(r.get("reason")->text, "stopped for good");
    }
}

TEST_F(CrashReportTest, ConcurrentFreezeDumpsWriteOneFileWithACutBackendName) {
    EXPECT_EXIT(
        {
            if (chdir(dir_.path().c_str()) != 0) _exit(90);
            freeze_heartbeat_start("a-backend-name-of-forty-characters-long!");
            freeze_heartbeat_start("");
            std::thread other([] { freeze_heartbeat_fatal_dump("one"); });
            freeze_heartbeat_fatal_dump("two");
            other.join();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::vector<fs::path> dumps = freeze_dumps(dir_.path());
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].filename().string().rfind("psx_freeze_dump_a-backend-name-of-forty-charact_", 0), 0u);
    JsonValue d;
    ASSERT_TRUE(parse_file(dumps[0], &d));
    EXPECT_EQ(d.get("backend")->text, "a-backend-name-of-forty-charact");  // the first 31
    EXPECT_EQ(d.get("cpu")->get("gpr")->items.size(), 32u);
    EXPECT_EQ(d.get("ram_peeks")->get("ra")->get("addr")->text, "0x00000000");  // no context: RA is 0
}

/* ------------------------------------------------------------------ peeks, in this process */

class GuestPeekTest : public ::testing::Test {
protected:
    void SetUp() override { memory_init(dir_.write_file("bios.bin", std::vector<uint8_t>(512 * 1024)).c_str()); }
    TempDir dir_;
};

TEST_F(GuestPeekTest, PeeksClipAtTheEndOfEachStoreAndSeeEveryRamMirror) {
    memory_get_ram_ptr()[0] = 0x5A;
    memory_get_scratchpad_ptr()[1023] = 0xC3;
    struct Case {
        uint32_t address, length, copied;
    } const cases[] = {
        {0x1F8003F8, 64, 8},   // 8 bytes before the scratchpad's end
        {0x9F800000, 1024, 1024},
        {0x80600000, 16, 16},  // the fourth 2 MiB mirror reads RAM at offset 0
        {0x801FFFF0, 64, 16},  // clipped at the end of RAM
        {0x00800000, 4, 0},    // physical 8 MiB and above is not RAM
        {0x1F000000, 4, 0},
    };
    for (const Case& c : cases) {
        uint8_t bytes[1024];
        EXPECT_EQ(crash_peek_guest(c.address, bytes, c.length), c.copied) << std::hex << c.address;
    }
    uint8_t byte = 0;
    crash_peek_guest(0x80600000, &byte, 1);
    EXPECT_EQ(byte, 0x5A);
    crash_peek_guest(0x1F8003FF, &byte, 1);
    EXPECT_EQ(byte, 0xC3);
}

TEST_F(GuestPeekTest, WithoutAContextOrBelowEightTheJalTargetIsTheZeroPeek) {
    debug_server_set_cpu(nullptr);
    char text[2048];
    const int n = crash_format_ram_peeks(text, 0, sizeof text);
    const std::string json = "{" + std::string(text, size_t(n)) + "}";
    JsonValue v;
    std::string error;
    ASSERT_TRUE(json_parse(json, &v, &error)) << error << json;
    EXPECT_EQ(v.get("ra")->get("addr")->text, "0x00000000");
    EXPECT_EQ(v.get("jal_target")->get("len")->text, "0");
    EXPECT_EQ(v.get("jal_target")->get("hex")->text, "");
    EXPECT_EQ(v.get("overlay_80165000")->get("len")->text, "64");
}

}  // namespace
