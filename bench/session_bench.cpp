// A whole headless session as a user starts it: psx-runtime-testrom boots the golden GPU scene,
// redrawn at every VBlank, for 600 frames and exits. Reports host milliseconds per guest frame,
// that time as a share of the console's 16.68 ms frame (the goal is 10 % or less), and the
// child's peak resident memory. The time includes the runtime's start-up and exit. Argument 0 runs
// with game.toml's defaults; 1 turns on the idle-loop skip (`idle_skip = true`), which jumps the
// clock over the guest's VBlank wait loop. The README's sample (300 frames, waiting for each
// VBlank by polling I_STAT) runs the same way, headless and so unpaced, and reports its speed as a
// multiple of real time.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double kFrames = 600;
constexpr double kGuestFrameMs = 1000.0 / 59.94;

fs::path build_dir() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    self[n] = 0;
    return fs::path(self).parent_path().parent_path();
}

// The child's own peak resident memory so far in KiB (VmHWM), or 0 once it is gone. The kernel's
// figure for a reaped child (RUSAGE_CHILDREN) cannot serve: it also counts the parent's memory the
// child held between its fork and its exec, so it would report this benchmark's own size.
long child_peak_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Runs argv in dir with its output thrown away; the exit status, or -1. *peak_kib takes the
// child's peak resident memory, read while it runs.
int run_quietly(const std::vector<std::string>& argv, const fs::path& dir, long* peak_kib) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return -1;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return -1;
        const long peak = child_peak_kib(pid);
        if (peak > *peak_kib) *peak_kib = peak;
        usleep(2000);
    }
    if (!WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Runs the runtime once per iteration and sums the wall time; *runs counts the runs made (a run
// that fails ends the benchmark with an error).
double time_runs(benchmark::State& state, const std::vector<std::string>& argv, const fs::path& dir, int* runs,
                 long* peak_kib) {
    double total_ms = 0;
    *runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = run_quietly(argv, dir, peak_kib);
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++*runs;
        if (status != 0) {
            state.SkipWithError("the runtime did not exit with status 0");
            break;
        }
    }
    return total_ms;
}

void BM_HeadlessSessionGpuScene600Frames(benchmark::State& state) {
    const fs::path build = build_dir();
    const fs::path runtime = build / "psx-runtime-testrom";
    const fs::path program = build / "tests/guest/session_scene.exe";
    if (!fs::exists(runtime) || !fs::exists(program)) {
        state.SkipWithError("build psx-runtime-testrom and psx_guest_session_scene first");
        return;
    }
    const fs::path dir = fs::temp_directory_path() / ("psx-session-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "game.toml") << "[game]\nname = \"Bench\"\nexe = \"" << program.string()
                                     << "\"\nentry_pc = \"801F0000\"\n[recompiler]\nseeds = \"seeds.txt\"\n"
                                     << (state.range(0) ? "[runtime]\nidle_skip = true\n" : "");
    std::ofstream(dir / "game.iso", std::ios::binary) << std::string(32 * 2048, '\0');
    const std::vector<std::string> argv = {runtime.string(), "--headless", "--game", (dir / "game.toml").string(),
                                           "--disc", (dir / "game.iso").string(), "--memcard-dir", dir.string()};
    int runs = 0;
    long peak_kib = 0;
    const double total_ms = time_runs(state, argv, dir, &runs, &peak_kib);
    fs::remove_all(dir);
    if (runs == 0) return;
    const double per_frame = total_ms / runs / kFrames;
    state.counters["host_ms_per_frame"] = per_frame;
    state.counters["share_of_frame_pct"] = per_frame / kGuestFrameMs * 100.0;
    state.counters["peak_rss_MiB"] = double(peak_kib) / 1024.0;
}
BENCHMARK(BM_HeadlessSessionGpuScene600Frames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HeadlessSampleUnpaced(benchmark::State& state) {
    constexpr double kSampleFrames = 300;
    const fs::path build = build_dir();
    const fs::path runtime = build / "psx-runtime-testrom";
    const fs::path game = build / "examples/bouncing_square/game.toml";
    if (!fs::exists(runtime) || !fs::exists(game)) {
        state.SkipWithError("build psx-runtime-testrom and the bouncing_square example first");
        return;
    }
    const fs::path dir = fs::temp_directory_path() / ("psx-sample-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::vector<std::string> argv = {runtime.string(), "--headless", "--game", game.string(), "--memcard-dir",
                                           dir.string()};
    int runs = 0;
    long peak_kib = 0;
    const double total_ms = time_runs(state, argv, dir, &runs, &peak_kib);
    fs::remove_all(dir);
    if (runs == 0) return;
    state.counters["x_realtime"] = kSampleFrames * kGuestFrameMs / (total_ms / runs);
}
BENCHMARK(BM_HeadlessSampleUnpaced)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
