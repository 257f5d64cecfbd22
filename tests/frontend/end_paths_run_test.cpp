// Every way a run of psx-runtime-testrom ends goes through the one shutdown step: each row starts
// the built runtime in a state a user meets (a game running with a memory card that cannot be
// saved, the same game in a window drawn by OpenGL with frame interpolation on, a mod's derived
// disc being built) and ends it as the user or the system would (SIGHUP when the terminal goes,
// SIGTERM, SIGINT, SIGQUIT, closing the window, the debug server's quit). Each must end with its
// status, the run report, the card's last line as the last line it prints, no child process left
// and no temporary left in the mods cache. A runtime killed with SIGKILL mid-build takes its child
// with it, and the next start removes the temporary it left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/child_process.h"
#include "mods/mod_derived_disc.h"
#include "tests/support/background_child.h"
#include "tests/support/child_output.h"
#include "tests/support/debug_client.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/free_port.h"
#include "tests/support/json_value.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace fs = std::filesystem;

namespace {

const std::string kEndRuntime = std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom";
const std::string kCardHoldProgram = std::string(PSX_GUEST_DIR) + "/session_card_hold.exe";
const std::string kReturnProgram = std::string(PSX_GUEST_DIR) + "/session_return.exe";
// Room for any one file the runtime writes: the card image (128 KiB) does not fit, the rest does.
constexpr rlim_t kNoRoomForACard = 131072 - 1024;
constexpr size_t kDerivedDiscBytes = 8u << 20;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "reason/exit_origin" of the run report in dir.
std::string report_summary(const fs::path& dir) {
    JsonValue report;
    std::string error;
    if (!json_parse(read_file(dir / "psx_last_run_report.json"), &report, &error)) return "<no report: " + error + ">";
    const JsonValue* reason = report.get("reason");
    const JsonValue* origin = report.get("exit_origin");
    return (reason ? reason->text : "<no reason>") + "/" + (origin ? origin->text : "<no origin>");
}

// The process ids of pid's children (every thread's), from /proc.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::istringstream in(read_file(task.path() / "children"));
        for (pid_t child; in >> child;) out.push_back(child);
    }
    return out;
}

// The state letter of /proc/<pid>/stat ('T' stopped, 'Z' a zombie), or 0 when the process is gone.
char process_state(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

bool process_gone(pid_t pid) {
    const char state = process_state(pid);
    return state == 0 || state == 'Z';  // a zombie left to a parent that does not reap runs nothing
}

// Waits (bounded) until test holds; false when the runtime ended first or the ceiling passed.
template <typename Test>
bool wait_until(BackgroundChild& run, Test test) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(CHILD_EVENT_CEILING_MS);
    for (;;) {
        if (test()) return true;
        if (run.exited() || std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::string> cache_temporaries(const fs::path& cache) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(cache, ec))
        if (entry.path().filename().string().find(".tmp.") != std::string::npos) out.push_back(entry.path().string());
    return out;
}

enum class Setup { Running, Interpolating, DerivedDisc };
enum class End { Signal, WindowClose, Quit };

struct EndCase {
    const char* name;
    Setup setup;
    End end;
    int signal_number;
    int status;
    const char* report;  // "reason/exit_origin"
};

// A run in its own folder: game.toml, a blank disc, blank cards, the runtime copied into bin/
// (its mods store beside it) and, for a derived-disc row, a legacy package whose patch turns the
// disc into an 8 MiB image, built through a decoder that stops itself once it has written it, so
// that the build is in progress for as long as the row needs.
class EndRun {
public:
    explicit EndRun(Setup setup) : setup_(setup), dir_(fs::canonical(work_.path())) {
        const std::string& program = setup == Setup::DerivedDisc ? kReturnProgram : kCardHoldProgram;
        write(dir_ / "game.toml", "[game]\nname = \"End Test\"\nexe = \"" + program +
                                      "\"\nentry_pc = \"80180000\"\n[recompiler]\nseeds = \"seeds.txt\"\n");
        write(dir_ / "game.iso", std::string(32 * 2048, '\0'));
        std::string card(131072, '\0');
        card[0] = 'M';
        card[1] = 'C';
        write(dir_ / "card1.mcd", card);
        write(dir_ / "card2.mcd", card);
        runtime_ = child_program_copy_in(dir_ / "bin", kEndRuntime);
        if (setup == Setup::DerivedDisc) derived_package();
    }

    const fs::path& dir() const { return dir_; }
    fs::path cache() const { return dir_ / "bin/mods/cache"; }
    std::string card_line() const {
        return "krovaneth: memcard: card 1 could not be saved to " + (dir_ / "card1.mcd").string() +
               " (write failed: File too large); its last save is lost";
    }

    // The runtime's command line with env in front; a window on display when it is not empty; the
    // decoder that stops itself after its work, or xdelta3 itself.
    std::vector<std::string> argv(const std::vector<std::string>& env, const std::string& display, int debug_port,
                                  bool plain_decoder = false) const {
        std::vector<std::string> a = {"env", "-C", dir_.string(), "-u", "PSX_HEADLESS", "-u", "PSX_NO_LAUNCHER",
                                      "-u", "SDL_VIDEODRIVER", "-u", "PSX_EXIT_HALT", "-u", "KROVANETH_XDELTA3"};
        a.insert(a.end(), env.begin(), env.end());
        if (setup_ == Setup::DerivedDisc) a.push_back("KROVANETH_XDELTA3=" + (plain_decoder ? xdelta3_ : decoder_.string()));
        if (!display.empty())
            a.insert(a.end(), {"DISPLAY=" + display, "PSX_NO_LAUNCHER=1", "PSX_FRAME_INTERPOLATION=yes",
                               window_child_leak_check_off()});
        a.push_back(runtime_);
        if (debug_port) a.insert(a.end(), {"--debug-port", std::to_string(debug_port)});
        if (display.empty())
            a.insert(a.end(), {"--headless", "--no-launcher"});
        else
            a.insert(a.end(), {"--renderer", "opengl"});
        a.insert(a.end(), {"--game", (dir_ / "game.toml").string(), "--disc", (dir_ / "game.iso").string(),
                           "--memcard-dir", dir_.string()});
        return a;
    }

private:
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    void derived_package() {
        const fs::path version = dir_ / "bin/mods/packages/dd/1.0.0";
        fs::create_directories(version);
        std::string image(kDerivedDiscBytes, '\0');
        for (size_t i = 0; i < image.size(); i++) image[i] = char((i / 2352) * 7 + (i % 251));
        write(dir_ / "target.bin", image);
        const ChildResult made = run_child({"xdelta3", "-e", "-s", (dir_ / "game.iso").string(),
                                            (dir_ / "target.bin").string(), (version / "p.vcdiff").string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        std::string patch_sha, out_sha, disc_sha, error;
        ASSERT_TRUE(KrovanethV4::sha256_file(version / "p.vcdiff", &patch_sha, &error)) << error;
        ASSERT_TRUE(KrovanethV4::sha256_file(dir_ / "target.bin", &out_sha, &error)) << error;
        ASSERT_TRUE(KrovanethV4::sha256_file(dir_ / "game.iso", &disc_sha, &error)) << error;
        fs::remove(dir_ / "target.bin");
        write(version / "manifest.toml", "format_version = 5\nid = \"dd\"\nversion = \"1.0.0\"\nname = \"dd\"\n"
                                         "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + disc_sha +
                                             "\"\n[[derived_disc]]\npatch = \"p.vcdiff\"\npatch_sha256 = \"" +
                                             patch_sha + "\"\noutput_size = " + std::to_string(kDerivedDiscBytes) +
                                             "\noutput_sha256 = \"" + out_sha + "\"\n");
        write(dir_ / "bin/mods/state.toml", "format_version = 2\n[[package]]\nid = \"dd\"\nenabled = true\n");
        char xdelta3[4096];
        ASSERT_TRUE(child_process_find_program("xdelta3", std::getenv("PATH"), xdelta3, sizeof xdelta3));
        xdelta3_ = xdelta3;
        decoder_ = dir_ / "stopping-xdelta3";
        write(decoder_, "#!/bin/sh\nxdelta3 \"$@\" || exit 1\nkill -STOP $$\n");
        chmod(decoder_.c_str(), 0755);
    }

    Setup setup_;
    TempDir work_;
    fs::path dir_;
    std::string runtime_;
    fs::path decoder_;
    std::string xdelta3_;
};

// The decoder the runtime started for the build, once it has written the whole image and stopped;
// -1 when the runtime ended first.
pid_t wait_for_stopped_build(BackgroundChild& run, const EndRun& end_run) {
    pid_t decoder = -1;
    const bool stopped = wait_until(run, [&] {
        for (pid_t child : children_of(run.pid()))
            if (process_state(child) == 'T') decoder = child;
        const std::vector<std::string> temporaries = cache_temporaries(end_run.cache());
        std::error_code ec;
        return decoder > 0 && temporaries.size() == 1 && fs::file_size(temporaries[0], ec) == kDerivedDiscBytes;
    });
    return stopped ? decoder : -1;
}

TEST(EndPathsRun, EveryEndGoesThroughTheShutdownStep) {
    const EndCase cases[] = {
        {"SIGHUP while running", Setup::Running, End::Signal, SIGHUP, 8, "atexit/unknown"},
        {"SIGTERM while running", Setup::Running, End::Signal, SIGTERM, 8, "atexit/unknown"},
        {"SIGINT while running", Setup::Running, End::Signal, SIGINT, 8, "atexit/unknown"},
        {"SIGQUIT while running", Setup::Running, End::Signal, SIGQUIT, 8, "atexit/unknown"},
        {"window close with OpenGL interpolation", Setup::Interpolating, End::WindowClose, 0, 8,
         "atexit/sdl_window_close"},
        {"SIGTERM with OpenGL interpolation", Setup::Interpolating, End::Signal, SIGTERM, 8, "atexit/unknown"},
        {"SIGINT with OpenGL interpolation", Setup::Interpolating, End::Signal, SIGINT, 8, "atexit/unknown"},
        {"SIGHUP with OpenGL interpolation", Setup::Interpolating, End::Signal, SIGHUP, 8, "atexit/unknown"},
        {"quit with OpenGL interpolation", Setup::Interpolating, End::Quit, 0, 8, "atexit/tcp_quit"},
        {"SIGTERM during a derived-disc build", Setup::DerivedDisc, End::Signal, SIGTERM, 0, "atexit/unknown"},
        {"SIGINT during a derived-disc build", Setup::DerivedDisc, End::Signal, SIGINT, 0, "atexit/unknown"},
        {"SIGHUP during a derived-disc build", Setup::DerivedDisc, End::Signal, SIGHUP, 0, "atexit/unknown"},
    };
    std::unique_ptr<XvfbServer> xvfb;
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        EndRun end_run(c.setup);
        if (::testing::Test::HasFatalFailure()) return;
        const bool windowed = c.setup == Setup::Interpolating;
        if (windowed && !xvfb) {
            xvfb = std::make_unique<XvfbServer>(1280, 1024);
            ASSERT_TRUE(xvfb->ok()) << xvfb->error();
        }
        const int port = c.end == End::Quit ? free_loopback_tcp_port() : 0;
        const std::vector<std::string> argv = end_run.argv({}, windowed ? xvfb->display() : "", port);
        std::unique_ptr<BackgroundChild> run;
        if (c.setup == Setup::DerivedDisc) {
            run = std::make_unique<BackgroundChild>(argv);
        } else {
            const FileSizeLimit no_room(kNoRoomForACard);  // the runtime inherits it; the test's own writes do not
            run = std::make_unique<BackgroundChild>(argv);
        }
        ASSERT_TRUE(run->started());

        pid_t decoder = -1;
        if (c.setup == Setup::DerivedDisc) {
            decoder = wait_for_stopped_build(*run, end_run);
            ASSERT_GT(decoder, 0) << "waiting for the build\n" << run->out() << run->err();
        } else {
            ASSERT_TRUE(wait_until(*run, [&] { return run->err().find("krovaneth: memcard: cannot write card 1") != std::string::npos; }))
                << "waiting for the card write that fails\n" << run->out() << run->err();
            if (windowed)
                ASSERT_NE(run->out().find("krovaneth: GL frame interpolation enabled"), std::string::npos) << run->out();
        }
        switch (c.end) {
        case End::Signal: run->signal(c.signal_number); break;
        case End::WindowClose: EXPECT_EQ(xvfb_close_windows(xvfb->display()), 1); break;
        case End::Quit: EXPECT_EQ(debug_client_exchange(port, "{\"cmd\":\"quit\",\"id\":3}\n"), "{\"id\":3,\"ok\":true}\n"); break;
        }
        EXPECT_EQ(run->wait_exit(CHILD_EVENT_CEILING_MS), c.status) << run->out() << run->err();
        EXPECT_EQ(report_summary(end_run.dir()), c.report) << run->out() << run->err();
        if (c.setup != Setup::DerivedDisc) EXPECT_EQ(child_last_line(run->err()), end_run.card_line()) << run->err();
        if (decoder > 0) EXPECT_TRUE(process_gone(decoder)) << "the decoder " << decoder << " outlived the runtime";
        EXPECT_EQ(cache_temporaries(end_run.cache()), std::vector<std::string>{});
        EXPECT_EQ(run->err().find("terminate called"), std::string::npos) << run->err();
    }
}

// SIGKILL leaves the runtime no step at all: its decoder still dies with it (the kernel's death
// signal), and the temporary it was writing is removed by the next start, which then builds the
// disc and runs.
TEST(EndPathsRun, ABuildKilledWithTheRuntimeLeavesNothingAfterTheNextStart) {
    EndRun end_run(Setup::DerivedDisc);
    if (::testing::Test::HasFatalFailure()) return;
    BackgroundChild killed(end_run.argv({}, "", 0));
    ASSERT_TRUE(killed.started());
    const pid_t decoder = wait_for_stopped_build(killed, end_run);
    ASSERT_GT(decoder, 0) << "waiting for the build\n" << killed.out() << killed.err();
    const std::vector<std::string> left = cache_temporaries(end_run.cache());
    killed.signal(SIGKILL);
    EXPECT_EQ(killed.wait_exit(CHILD_EVENT_CEILING_MS), -1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(CHILD_EVENT_CEILING_MS);
    while (!process_gone(decoder) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(process_gone(decoder)) << "the decoder " << decoder << " outlived the killed runtime";
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(fs::exists(left[0]));

    BackgroundChild next(end_run.argv({}, "", 0, true));
    ASSERT_TRUE(next.started());
    EXPECT_EQ(next.wait_exit(CHILD_EVENT_CEILING_MS), 0) << next.out() << next.err();
    EXPECT_NE(next.out().find("krovaneth: removed the unfinished derived-disc build " + left[0] + "\n"), std::string::npos)
        << next.out();
    EXPECT_NE(next.out().find("krovaneth: cached derived disc "), std::string::npos) << next.out() << next.err();
    EXPECT_EQ(cache_temporaries(end_run.cache()), std::vector<std::string>{});
}

}  // namespace
