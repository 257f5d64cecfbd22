// psx-runtime-testrom with --renderer opengl on an Xvfb of the test's own: the OpenGL context
// and pipeline lines appear, and a guest program's picture, once shown, is the one the
// software renderer shows (same window, same place, colours within the 8-bit expansion of a
// 5-bit channel).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/background_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace {

const std::string kRuntime = std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom";
const std::string kProgram = std::string(PSX_GUEST_DIR) + "/window_pattern.exe";
const std::string kRunning = "krovaneth runtime: executing from PC=";

// The pattern fills the 1280 x 960 screen: red top-left quadrant, white bottom-right one.
bool pattern_drawn(const ScreenImage& shot, std::string* why) {
    if ((shot.at(320, 240) & 0xF00000) == 0xF00000 && (shot.at(960, 720) & 0xF0F0F0) == 0xF0F0F0) return true;
    *why = "the window pattern's red and white quadrants";
    return false;
}

struct PatternRun {
    std::string out;
    ScreenImage shot;
    bool ok = false;
};

// Runs the window pattern on its own 1280 x 960 screen (the window fills it at 4:3, nearest
// scaling) and takes a screenshot once the pattern is shown (and a few frames more).
PatternRun run_pattern(const TempDir& dir, const std::string& renderer, const std::vector<std::string>& env = {}) {
    PatternRun r;
    XvfbServer xvfb(1280, 960);
    if (!xvfb.ok()) {
        ADD_FAILURE() << xvfb.error();
        return r;
    }
    const std::string program = child_program_in(dir.path() / "bin", kRuntime);
    std::vector<std::string> argv = {"env", "-C", dir.path().string(), "-u", "PSX_HEADLESS", "-u",
                                     "SDL_VIDEODRIVER", "PSX_NO_LAUNCHER=1", window_child_leak_check_off(),
                                     "DISPLAY=" + xvfb.display()};
    argv.insert(argv.end(), env.begin(), env.end());
    for (const std::string& arg : {program, std::string("--renderer"), renderer, std::string("--game"),
                                   (dir.path() / "game.toml").string(), std::string("--disc"),
                                   (dir.path() / "game.iso").string(), std::string("--memcard-dir"),
                                   dir.path().string()})
        argv.push_back(arg);
    BackgroundChild runtime(argv);
    if (!runtime.started() || !runtime.wait_for_output(kRunning, CHILD_EVENT_CEILING_MS)) {
        ADD_FAILURE() << "waiting for the guest to start\n" << runtime.out() << runtime.err();
        return r;
    }
    std::string why;
    r.ok = xvfb_wait_for_picture(xvfb.display(), pattern_drawn, CHILD_EVENT_CEILING_MS, 300, &r.shot, &why);
    EXPECT_TRUE(r.ok) << renderer << ": " << why;
    EXPECT_EQ(xvfb_close_windows(xvfb.display()), 1);
    EXPECT_EQ(runtime.wait_exit(CHILD_EVENT_CEILING_MS), 0)
        << "waiting for the runtime to end after its window closed\n" << runtime.out() << runtime.err();
    r.out = runtime.out();
    return r;
}

TEST(GlSession, GuestPictureMatchesTheSoftwareRenderer) {
    TempDir dir;
    std::ofstream(dir.path() / "game.toml") << "[game]\nname = \"GL Test\"\nexe = \"" << kProgram
                                            << "\"\nentry_pc = \"80180000\"\n"
                                            << "[recompiler]\nseeds = \"seeds.txt\"\n"
                                            << "[video]\nantialiasing = false\nsupersampling = 1\n";
    std::ofstream(dir.path() / "game.iso", std::ios::binary) << std::string(32 * 2048, '\0');

    const PatternRun gl = run_pattern(dir, "opengl");
    EXPECT_NE(gl.out.find("krovaneth: OpenGL context created ("), std::string::npos) << gl.out;
    EXPECT_NE(gl.out.find("krovaneth: GL GPU pipeline ready (internal scale 1x, mask-bit stencil, texture window, "
                          "GPU copy/upload)\n"),
              std::string::npos)
        << gl.out;
    const PatternRun sw = run_pattern(dir, "software");
    ASSERT_TRUE(gl.ok && sw.ok);
    ASSERT_EQ(gl.shot.width, sw.shot.width);
    ASSERT_EQ(gl.shot.height, sw.shot.height);
    int64_t differing = 0, lit = 0;
    std::string first;
    for (int y = 0; y < sw.shot.height; ++y)
        for (int x = 0; x < sw.shot.width; ++x) {
            const uint32_t a = sw.shot.at(x, y), b = gl.shot.at(x, y);
            lit += a != 0;
            bool same = true;
            for (int shift = 0; shift < 24; shift += 8) {
                const int d = int(a >> shift & 0xFF) - int(b >> shift & 0xFF);
                if (d > 8 || d < -8) same = false;
            }
            if (!same && differing++ == 0)
                first = "(" + std::to_string(x) + "," + std::to_string(y) + ") " + std::to_string(a) + " vs " +
                        std::to_string(b);
        }
    EXPECT_GT(lit, int64_t(sw.shot.width) * sw.shot.height / 2);  // the picture was there
    EXPECT_EQ(differing, 0) << first;
}

// Supersampled and shown through the CPU path: the readout is the whole scaled picture, so the
// pattern fills the window as it does on the GPU path.
TEST(GlSession, ASupersampledPictureShownThroughTheCpuFillsTheWindow) {
    TempDir dir;
    std::ofstream(dir.path() / "game.toml") << "[game]\nname = \"GL Test\"\nexe = \"" << kProgram
                                            << "\"\nentry_pc = \"80180000\"\n"
                                            << "[recompiler]\nseeds = \"seeds.txt\"\n"
                                            << "[video]\nantialiasing = false\nsupersampling = 4\n";
    std::ofstream(dir.path() / "game.iso", std::ios::binary) << std::string(32 * 2048, '\0');
    const PatternRun gl = run_pattern(dir, "opengl", {"PSX_GL_FORCE_CPU_PRESENT=1"});
    EXPECT_TRUE(gl.ok) << gl.out;
    EXPECT_NE(gl.out.find("internal scale 4x"), std::string::npos) << gl.out;
}

}  // namespace
