// psx-runtime-testrom with --renderer vulkan in a window on the test's own 1920 x 1080 Xvfb, with
// Mesa's lavapipe and the validation layer: the sample runs its 300 frames to its normal end with
// no validation report, and a guest program's picture is the one the software path shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/background_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace fs = std::filesystem;

namespace {

const std::string kRuntime = std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom";
const fs::path kSample = fs::path(PSX_TOOLS_DIR) / ".." / "examples" / "bouncing_square";
const std::string kPattern = std::string(PSX_GUEST_DIR) + "/window_pattern.exe";
const std::string kReady = "krovaneth: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n";
const std::string kRunning = "krovaneth runtime: executing from PC=";

bool validation_report(const std::string& text) {
    return text.find("Validation Error") != std::string::npos || text.find("VUID-") != std::string::npos;
}

// The runtime in a window on the display, the launcher skipped, lavapipe and the layer chosen
// through the loader's environment; the window stack's own leftovers are not ours to check.
std::vector<std::string> runtime_argv(const TempDir& dir, const std::string& display, const std::string& renderer,
                                      const fs::path& game) {
    return {"env",
            "-C",
            dir.path().string(),
            "-u",
            "SDL_VIDEODRIVER",
            "-u",
            "PSX_HEADLESS",
            "DISPLAY=" + display,
            "PSX_NO_LAUNCHER=1",
            "VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
            "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation",
            window_child_leak_check_off(),
            child_program_in(dir.path() / "bin", kRuntime),
            "--renderer",
            renderer,
            "--game",
            game.string(),
            "--memcard-dir",
            dir.path().string()};
}

TEST(VkRuntime, SampleRunsItsThreeHundredFramesWithoutAValidationReport) {
    XvfbServer xvfb(1920, 1080);
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    TempDir dir;
    BackgroundChild runtime(runtime_argv(dir, xvfb.display(), "vulkan", kSample / "game.toml"));
    ASSERT_TRUE(runtime.started());
    ASSERT_TRUE(runtime.wait_for_output(kReady, CHILD_EVENT_CEILING_MS))
        << "waiting for the Vulkan ready line\n" << runtime.out() << runtime.err();
    ASSERT_EQ(runtime.wait_exit(CHILD_EVENT_CEILING_MS), 0)
        << "waiting for the sample's normal end after its 300 frames\n" << runtime.out() << runtime.err();
    const std::string out = runtime.out();
    EXPECT_NE(out.find("krovaneth: vulkan: device = llvmpipe"), std::string::npos) << out;
    EXPECT_NE(out.find(kReady), std::string::npos) << out;
    EXPECT_NE(out.find("krovaneth runtime: execution completed, PC=0x00000000"), std::string::npos) << out;
    EXPECT_FALSE(validation_report(out + runtime.err())) << out.substr(0, 6000);
}

// Two pictures agree when no more than a few pixels along the quadrants' edges (where the
// two presenters' smooth scaling blends neighbours a little differently) differ noticeably.
int64_t differing_pixels(const ScreenImage& a, const ScreenImage& b) {
    int64_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); i++)
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = int(a.pixels[i] >> shift & 0xFF) - int(b.pixels[i] >> shift & 0xFF);
            if (d > 24 || d < -24) {
                n++;
                break;
            }
        }
    return n;
}

// The pattern is there once its top-left quadrant is red and its bottom-right one white.
bool pattern_drawn(const ScreenImage& shot, std::string* why) {
    if ((shot.at(600, 270) & 0xF00000) == 0xF00000 && (shot.at(1320, 810) & 0xF0F0F0) == 0xF0F0F0) return true;
    *why = "the window pattern's red and white quadrants";
    return false;
}

ScreenImage pattern_picture(const std::string& renderer, std::string* out) {
    XvfbServer xvfb(1920, 1080);
    EXPECT_TRUE(xvfb.ok()) << xvfb.error();
    TempDir dir;
    std::ofstream(dir.path() / "game.toml") << "[game]\nname = \"Window Test\"\nexe = \"" << kPattern
                                            << "\"\nentry_pc = \"80180000\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
    std::vector<std::string> argv = runtime_argv(dir, xvfb.display(), renderer, dir.path() / "game.toml");
    std::ofstream(dir.path() / "game.iso", std::ios::binary) << std::string(32 * 2048, '\0');
    argv.insert(argv.end(), {"--disc", (dir.path() / "game.iso").string()});
    BackgroundChild runtime(argv);
    EXPECT_TRUE(runtime.wait_for_output(kRunning, CHILD_EVENT_CEILING_MS))
        << "waiting for the guest to start\n" << runtime.out() << runtime.err();
    ScreenImage shot;
    std::string why;
    EXPECT_TRUE(xvfb_wait_for_picture(xvfb.display(), pattern_drawn, CHILD_EVENT_CEILING_MS, 300, &shot, &why))
        << renderer << ": " << why;
    EXPECT_EQ(xvfb_close_windows(xvfb.display()), 1);
    EXPECT_EQ(runtime.wait_exit(CHILD_EVENT_CEILING_MS), 0)
        << "waiting for the runtime to end after its window closed\n" << runtime.out() << runtime.err();
    *out = runtime.out() + runtime.err();
    return shot;
}

TEST(VkRuntime, GuestPictureIsTheSoftwarePathsPicture) {
    std::string software_log, vulkan_log;
    const ScreenImage software = pattern_picture("software", &software_log);
    const ScreenImage vulkan = pattern_picture("vulkan", &vulkan_log);
    EXPECT_NE(vulkan_log.find(kReady), std::string::npos) << vulkan_log;
    EXPECT_FALSE(validation_report(vulkan_log)) << vulkan_log.substr(0, 6000);
    ASSERT_EQ(software.pixels.size(), vulkan.pixels.size());
    ASSERT_FALSE(software.pixels.empty());
    // Edges of four quadrants and the picture's sides: at most a few pixels wide each.
    EXPECT_LT(differing_pixels(software, vulkan), 8 * 1080 + 8 * 1440);
    EXPECT_EQ(vulkan.at(239, 540), 0u);
    EXPECT_EQ(vulkan.at(1681, 540), 0u);
}

}  // namespace
