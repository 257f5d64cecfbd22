// Ending a real run from outside: psx-runtime-testrom in each state a user or a debugging host
// meets (a game running, the debug server up, the machine halted on a fatal stop with the server
// kept for queries, the launcher open) is sent SIGINT, SIGTERM or SIGUSR1, or quit, and must end
// with the run report written and the status of how it stopped: 0 for a run, the fatal stop's 1
// for a halted machine.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/background_child.h"
#include "tests/support/debug_client.h"
#include "tests/support/free_port.h"
#include "tests/support/json_value.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace fs = std::filesystem;

namespace {

const std::string kSignalRunRuntime = std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom";
const std::string kHaltReason = "top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)";

// True once the child's standard error holds text; false when it ended first or the ceiling
// passed.
bool wait_for_error_output(BackgroundChild& child, const std::string& text, int ceiling_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ceiling_ms);
    for (;;) {
        if (child.err().find(text) != std::string::npos) return true;
        if (child.exited() || std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string report_reason(const fs::path& dir) {
    std::ifstream in(dir / "psx_last_run_report.json", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    JsonValue report;
    std::string error;
    if (!json_parse(text.str(), &report, &error)) return "<no report: " + error + ">";
    return report.get("reason") ? report.get("reason")->text : "<no reason>";
}

enum class RunState { Running, ServerUp, Halted, LauncherOpen };

struct SignalCase {
    const char* name;
    RunState state;
    int signal_number;  // 0: the debug server's quit instead
    int status;
    std::string reason;
};

TEST(ExitSignalRun, EveryStateEndsWithTheReportAndTheStatusOfHowItStopped) {
    const SignalCase cases[] = {
        {"SIGTERM while running", RunState::Running, SIGTERM, 0, "atexit"},
        {"SIGUSR1 with the server up", RunState::ServerUp, SIGUSR1, 0, "atexit"},
        {"SIGINT while halted", RunState::Halted, SIGINT, 1, kHaltReason},
        {"quit while halted", RunState::Halted, 0, 1, kHaltReason},
        {"SIGTERM with the launcher open", RunState::LauncherOpen, SIGTERM, 0, "atexit"},
        {"SIGINT with the launcher open", RunState::LauncherOpen, SIGINT, 0, "atexit"},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const bool halts = c.state == RunState::Halted;
        const std::string program = std::string(PSX_GUEST_DIR) + (halts ? "/session_exit.exe" : "/window_pattern.exe");
        std::ofstream(dir.path() / "game.toml") << "[game]\nname = \"Signal Test\"\nexe = \"" << program
                                                << "\"\nentry_pc = \"80180000\"\n"
                                                << "[recompiler]\nseeds = \"seeds.txt\"\n";
        std::ofstream(dir.path() / "game.iso", std::ios::binary) << std::string(32 * 2048, '\0');
        const int port = free_loopback_tcp_port();
        std::vector<std::string> argv = {"env", "-C", dir.path().string(), "-u", "PSX_EXIT_HALT", "-u", "PSX_HEADLESS",
                                         "-u", "PSX_NO_LAUNCHER", "-u", "SDL_VIDEODRIVER"};
        std::unique_ptr<XvfbServer> xvfb;
        if (c.state == RunState::LauncherOpen) {
            xvfb = std::make_unique<XvfbServer>(1280, 1024);
            ASSERT_TRUE(xvfb->ok()) << xvfb->error();
            // The launcher stays open (the script's wait outlasts the test) after one picture.
            argv.insert(argv.end(), {"DISPLAY=" + xvfb->display(), "ZOR_SCRIPT=shot:open.png;wait:10000000",
                                     window_child_leak_check_off()});
        }
        if (halts) argv.push_back("PSX_EXIT_HALT=1");
        argv.push_back(child_program_in(dir.path() / "bin", kSignalRunRuntime));
        // The test program takes the port first, as a debugging host starts the server.
        if (c.state == RunState::ServerUp || halts) argv.insert(argv.end(), {"--debug-port", std::to_string(port)});
        argv.push_back(c.state == RunState::LauncherOpen ? "--launcher" : "--headless");
        if (c.state != RunState::LauncherOpen) argv.push_back("--no-launcher");
        argv.insert(argv.end(), {"--game", (dir.path() / "game.toml").string(), "--disc",
                                 (dir.path() / "game.iso").string(), "--memcard-dir", dir.path().string()});
        BackgroundChild run(argv);
        ASSERT_TRUE(run.started());

        switch (c.state) {
        case RunState::Running:
            ASSERT_TRUE(run.wait_for_output("krovaneth runtime: executing from PC=", CHILD_EVENT_CEILING_MS))
                << "waiting for the guest to run\n" << run.out() << run.err();
            break;
        case RunState::ServerUp:
            ASSERT_TRUE(run.wait_for_output("krovaneth runtime: executing from PC=", CHILD_EVENT_CEILING_MS))
                << "waiting for the guest to run\n" << run.out() << run.err();
            ASSERT_NE(run.out().find("LISTENING on 127.0.0.1:" + std::to_string(port)), std::string::npos) << run.out();
            break;
        case RunState::Halted:
            ASSERT_TRUE(wait_for_error_output(run, "emulation halted; TCP debug server stays live", CHILD_EVENT_CEILING_MS))
                << "waiting for the fatal stop\n" << run.out() << run.err();
            break;
        case RunState::LauncherOpen:
            ASSERT_TRUE(wait_for_error_output(run, "[dbg] shot -> open.png", CHILD_EVENT_CEILING_MS))
                << "waiting for the launcher's first picture\n" << run.out() << run.err();
            break;
        }
        if (c.signal_number != 0)
            run.signal(c.signal_number);
        else
            EXPECT_EQ(debug_client_exchange(port, "{\"cmd\":\"quit\",\"id\":3}\n"), "{\"id\":3,\"ok\":true}\n");
        EXPECT_EQ(run.wait_exit(CHILD_EVENT_CEILING_MS), c.status)
            << "waiting for the runtime to end\n" << run.out() << run.err();
        EXPECT_EQ(report_reason(dir.path()), c.reason) << run.out() << run.err();
    }
}

}  // namespace
