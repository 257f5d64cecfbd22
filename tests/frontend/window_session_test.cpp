// psx-runtime-testrom with a window, as a user starts it without --headless: on an Xvfb screen
// of 1920 x 1080 that the test starts itself, a guest program's 320 x 240 picture is shown
// scaled into the centred 4:3 area of the window, and closing the window ends the runtime
// cleanly. Under SDL's dummy video driver an OpenGL request runs the software path; a video
// driver that cannot start ends the runtime with status 1.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/background_child.h"
#include "tests/support/child_output.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace fs = std::filesystem;

namespace {

const std::string kRuntime = std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom";
const std::string kProgram = std::string(PSX_GUEST_DIR) + "/window_pattern.exe";
const std::string kRunning = "krovaneth runtime: executing from PC=";
const std::string kCadence = "krovaneth: present cadence: ";

class WindowSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The program runs as the code the boot ROM's kernel starts (the game's entry lies where
        // it never goes), as in the headless session tests.
        std::ofstream(dir_.path() / "game.toml") << "[game]\nname = \"Window Test\"\nexe = \"" << kProgram
                                                 << "\"\nentry_pc = \"80180000\"\n"
                                                 << "[recompiler]\nseeds = \"seeds.txt\"\n";
        std::ofstream(dir_.path() / "game.iso", std::ios::binary) << std::string(32 * 2048, '\0');
    }
    // The runtime without --headless or the launcher, with the variable unset and the one set.
    std::vector<std::string> argv(const std::string& unset, const std::string& set, const std::string& renderer) const {
        std::vector<std::string> a = {"env",          "-C", dir_.path().string(), "-u", "PSX_HEADLESS", "-u", unset,
                                      "PSX_NO_LAUNCHER=1", window_child_leak_check_off(), set};
        const std::vector<std::string> args = {child_program_in(dir_.path() / "bin", kRuntime),
                                               "--renderer",
                                               renderer,
                                               "--game",
                                               (dir_.path() / "game.toml").string(),
                                               "--disc",
                                               (dir_.path() / "game.iso").string(),
                                               "--memcard-dir",
                                               dir_.path().string()};
        a.insert(a.end(), args.begin(), args.end());
        return a;
    }
    TempDir dir_;
};

bool near(uint32_t pixel, uint32_t want) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = int(pixel >> shift & 0xFF), b = int(want >> shift & 0xFF);
        if (a - b > 16 || b - a > 16) return false;
    }
    return true;
}

// The quadrants come out of the 15-bit VRAM as 0xF8 per full channel.
constexpr uint32_t kRed = 0xF80000, kGreen = 0x00F800, kBlue = 0x0000F8, kWhite = 0xF8F8F8, kBlack = 0;

struct Probe {
    int x, y;
    uint32_t colour;
    const char* what;
};
// A 1440 x 1080 window centred on the 1920 x 1080 screen; the 640 x 480 logical area scaled by
// 2.25 fills it, and the 320 x 240 picture fitted to 4:3 fills that: each quadrant is 720 x 540.
const Probe kProbes[] = {
    {240 + 360, 270, kRed, "top-left quadrant"},
    {240 + 1080, 270, kGreen, "top-right quadrant"},
    {240 + 360, 810, kBlue, "bottom-left quadrant"},
    {240 + 1080, 810, kWhite, "bottom-right quadrant"},
    {250, 10, kRed, "picture's left edge"},
    {1670, 1070, kWhite, "picture's right edge"},
    {230, 540, kBlack, "left of the window"},
    {1690, 540, kBlack, "right of the window"},
};

bool shows_pattern(const ScreenImage& shot, std::string* why) {
    for (const Probe& p : kProbes) {
        const uint32_t got = shot.at(p.x, p.y);
        if (!near(got, p.colour)) {
            char text[128];
            std::snprintf(text, sizeof text, "%s at (%d, %d) is %06X, want %06X", p.what, p.x, p.y, got, p.colour);
            *why = text;
            return false;
        }
    }
    return true;
}

TEST_F(WindowSessionTest, ShowsTheGuestPictureInACentredFourThirdsAreaAndClosesWithTheWindow) {
    XvfbServer xvfb(1920, 1080);
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    BackgroundChild runtime(argv("SDL_VIDEODRIVER", "DISPLAY=" + xvfb.display(), "software"));
    ASSERT_TRUE(runtime.started());
    ASSERT_TRUE(runtime.wait_for_output(kRunning, CHILD_EVENT_CEILING_MS))
        << "waiting for the guest to start\n" << runtime.out() << runtime.err();
    EXPECT_NE(runtime.out().find(kCadence), std::string::npos) << runtime.out();

    // The picture appears once the program has drawn it and a frame has been presented.
    ScreenImage shot;
    std::string why;
    EXPECT_TRUE(xvfb_wait_for_picture(xvfb.display(), shows_pattern, CHILD_EVENT_CEILING_MS, 0, &shot, &why)) << why;
    EXPECT_EQ(shot.width, 1920);
    EXPECT_EQ(shot.height, 1080);

    EXPECT_EQ(xvfb_close_windows(xvfb.display()), 1);
    EXPECT_EQ(runtime.wait_exit(CHILD_EVENT_CEILING_MS), 0)
        << "waiting for the runtime to end after its window closed\n" << runtime.out() << runtime.err();
    // The normal end flushed the memory cards through the shutdown.
    EXPECT_TRUE(fs::exists(dir_.path() / "card1.mcd"));
}

TEST_F(WindowSessionTest, OpenGlRequestUnderTheDummyDriverRunsTheSoftwarePath) {
    BackgroundChild runtime(argv("DISPLAY", "SDL_VIDEODRIVER=dummy", "opengl"));
    ASSERT_TRUE(runtime.started());
    ASSERT_TRUE(runtime.wait_for_output(kRunning, CHILD_EVENT_CEILING_MS))
        << "waiting for the guest to start\n" << runtime.out() << runtime.err();
    const std::string out = runtime.out();
    EXPECT_NE(out.find("krovaneth: renderer backend requested: opengl\n"), std::string::npos) << out;
    EXPECT_NE(out.find("krovaneth: OpenGL window unavailable ("), std::string::npos) << out;
    EXPECT_NE(out.find(kCadence), std::string::npos) << out;
    // SDL turns SIGTERM into the same quit event as a window close.
    runtime.signal(SIGTERM);
    EXPECT_EQ(runtime.wait_exit(CHILD_EVENT_CEILING_MS), 0)
        << "waiting for the runtime to end after SIGTERM\n" << runtime.out() << runtime.err();
}

TEST_F(WindowSessionTest, UnusableVideoDriverEndsWithStatusOne) {
    const ChildResult r = run_child(argv("DISPLAY", "SDL_VIDEODRIVER=no-such-driver", "software"));
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("SDL_Init failed: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(kRunning), std::string::npos);
}

}  // namespace
