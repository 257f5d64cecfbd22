// psx-present-bench: what one frame of presentation costs the host, per presentation.
//
// The sample program (examples/bouncing_square) runs its 300 frames through the whole windowed
// session of psx-runtime-testrom once per presentation (software, OpenGL, Vulkan), each in a
// child process of its own on an Xvfb this program starts (1280x960, so the window is 1280x960),
// with pacing and vsync off. After a warm-up the child measures wall and CPU time (every thread
// of the process: Mesa's rasteriser threads count) and the presentation's host work, and prints
// one line of per-frame figures. A headless run (no window, no presentation, nothing paced) gives
// what the guest alone costs, measured after the same warm-up: the other rows less this one are
// the presentation's share.
//
//   build/bench/psx-present-bench [--size WxH] [headless|software|opengl|vulkan ...]
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/frame_count.h"
#include "base/latency_ring.h"
#include "base/present_count.h"
#include "base/present_work.h"
#include "frontend/frame_pacer.h"
#include "frontend/startup.h"
#include "tests/support/child_output.h"
#include "tests/support/xvfb_server.h"
#include "tests/test_rom/test_rom_runtime.h"

namespace {

constexpr uint64_t kWarmupFrames = 30;  // window, shaders and first uploads settle first

double now_ms(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Stamp {
    bool taken = false;
    uint64_t frame = 0;
    double wall_ms = 0, cpu_ms = 0;
};
Stamp s_start;

// The measurement starts at the first frame past the warm-up.
void start_after_warmup(void) {
    if (s_start.taken || s_frame_count < kWarmupFrames) return;
    s_start = Stamp{true, s_frame_count, now_ms(CLOCK_MONOTONIC), now_ms(CLOCK_PROCESS_CPUTIME_ID)};
    present_work_reset();
    present_count_reset();
}

// The pacer's clock: time runs a second per reading, so no frame ever waits. The pacer reads it
// once a frame, which is where the measurement of a windowed run starts.
uint64_t unpaced_counter(void) {
    static uint64_t ticks;
    start_after_warmup();
    return ticks += 1000000;
}

// A headless run paces nothing, but every frame stamps its latency record: that clock starts the
// measurement there, so the headless row leaves out start-up as the others do.
uint64_t headless_frame_clock_ns(void) {
    start_after_warmup();
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}
uint64_t unpaced_frequency(void) { return 1000000; }
void no_sleep(unsigned) {}
const FramePacerClock kUnpaced{unpaced_counter, unpaced_frequency, no_sleep};

int run_child_session(const char* renderer, const char* game) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string error;
    if (!test_rom_runtime_prepare(&error)) {
        std::fprintf(stderr, "psx-present-bench: %s\n", error.c_str());
        return 1;
    }
    frame_pacer_set_clock(&kUnpaced);
    // The runtime looks for its bundled BIOS next to the executable that argv[0] names.
    char exe[4096] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return 1;
    char r_flag[] = "--renderer", h_flag[] = "--headless", g_flag[] = "--game";
    std::string r = renderer, g = game;
    const bool headless = r == "headless";
    char* argv[] = {exe, g_flag, g.data(), headless ? h_flag : r_flag, r.data(), nullptr};
    const int args = headless ? 4 : 5;
    if (headless) latency_ring_set_clock(headless_frame_clock_ns);
    // The session's own lines go to standard error; standard output carries the result line.
    std::fflush(stdout);
    const int saved = dup(1);
    dup2(2, 1);
    const int status = runtime_main(args, argv);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    if (!s_start.taken || s_frame_count <= s_start.frame) {
        std::fprintf(stderr, "psx-present-bench: the run ended before the warm-up was over (status %d)\n", status);
        return 1;
    }
    const double frames = double(s_frame_count - s_start.frame);
    const double wall = now_ms(CLOCK_MONOTONIC) - s_start.wall_ms;
    const double cpu = now_ms(CLOCK_PROCESS_CPUTIME_ID) - s_start.cpu_ms;
    std::printf("%-9s %6.0f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f\n", renderer, frames, wall / frames,
                cpu / frames, double(present_work_total(PresentWork::Readback)) / frames,
                double(present_work_total(PresentWork::Upload)) / frames,
                double(present_work_total(PresentWork::Bind)) / frames,
                double(present_work_total(PresentWork::Wait)) / frames, double(present_count_total()) / frames);
    return status;
}

int usage(void) {
    std::fprintf(stderr, "usage: psx-present-bench [--size WxH] [headless|software|opengl|vulkan ...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return run_child_session(argv[2], argv[3]);
    int width = 1280, height = 960;
    std::vector<std::string> renderers;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 64 || height < 64) return usage();
        } else if (!std::strcmp(argv[i], "headless") || !std::strcmp(argv[i], "software") || !std::strcmp(argv[i], "opengl") ||
                   !std::strcmp(argv[i], "vulkan")) {
            renderers.push_back(argv[i]);
        } else {
            return usage();
        }
    }
    if (renderers.empty()) renderers = {"headless", "software", "opengl", "vulkan"};
    XvfbServer xvfb(width, height);
    if (!xvfb.ok()) {
        std::fprintf(stderr, "psx-present-bench: no Xvfb: %s\n", xvfb.error().c_str());
        return 1;
    }
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("PSX_NO_LAUNCHER", "1", 1);
    setenv("PSX_VSYNC", "0", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::printf("%dx%d window, per frame after %llu warm-up frames (ms; counts)\n", width, height,
                (unsigned long long)kWarmupFrames);
    std::printf("%-9s %6s %9s %9s %9s %9s %9s %9s %9s\n", "renderer", "frames", "wall", "cpu", "readback", "upload",
                "bind", "wait", "present");
    int failures = 0;
    for (const std::string& r : renderers) {
        const ChildResult child = run_child({"/proc/self/exe", "--child", r, PSX_PRESENT_BENCH_GAME});
        if (child.exit_code != 0 || child.out.empty()) {
            std::fprintf(stderr, "psx-present-bench: the %s run failed (status %d)\n%s", r.c_str(), child.exit_code,
                         child.err.c_str());
            failures++;
            continue;
        }
        std::fputs(child.out.c_str(), stdout);
    }
    return failures ? 1 : 0;
}
