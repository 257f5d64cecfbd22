// A guest program that takes VBlank interrupts through its own handler at the RAM exception
// vector, as a user's demo does, runs the same in psx-runtime-testrom (headless, and in a window
// with each renderer on the test's own Xvfb) as in psx-exe-run: nothing halts, and it counts the
// same interrupts in the same number of frames. The program leaves BEV as the boot handed it
// over, so it only runs when the boot ROM's kernel cleared BEV as a BIOS does.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/background_child.h"
#include "tests/support/child_output.h"
#include "tests/support/guest_files.h"
#include "tests/support/json_value.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace fs = std::filesystem;

namespace {

const std::string kRuntime = std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom";
constexpr uint32_t kCount = 300;            // interrupts the program counts before it returns
constexpr size_t kCountVramOffset = 511 * 2048;  // VRAM (0, 511), where it draws the count
constexpr int kRunMs = 120000;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ExeRunResult {
    uint32_t frames = 0;  // when the program returned
    uint32_t count = 0;
};

// psx-exe-run until the program returns: the frames it took and the count it drew into VRAM.
ExeRunResult exe_run(const TempDir& dir) {
    const std::string vram = (dir.path() / "vram.bin").string();
    const ChildResult r = run_child({guest_tool_path("psx-exe-run"), guest_artefact_path("vblank_count.exe"),
                                     "--frames", "1000", "--vram", vram});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    ExeRunResult result;
    const std::string prefix = "psx-exe-run: the program returned after ";
    const size_t at = r.out.find(prefix);
    EXPECT_NE(at, std::string::npos) << r.out;
    if (at != std::string::npos) result.frames = uint32_t(std::stoul(r.out.substr(at + prefix.size())));
    const std::string bytes = read_text(vram);
    EXPECT_EQ(bytes.size(), 1024u * 1024u);
    if (bytes.size() >= kCountVramOffset + 4)
        for (int i = 3; i >= 0; i--) result.count = result.count << 8 | uint8_t(bytes[kCountVramOffset + size_t(i)]);
    return result;
}

// The runtime's end as its run report tells it: the frame it ended in, and the count the program
// kept in the scratchpad's first word.
struct RuntimeEnd {
    uint32_t frame = 0;
    uint32_t count = 0;
    double presented = 0;
};

RuntimeEnd runtime_end(const TempDir& dir) {
    RuntimeEnd end;
    JsonValue report;
    std::string error;
    if (!json_parse(read_text(dir.path() / "psx_last_run_report.json"), &report, &error)) {
        ADD_FAILURE() << error;
        return end;
    }
    const JsonValue* reason = report.get("reason");
    const JsonValue* frame = report.get("frame");
    const JsonValue* presented = report.get("presented_frames");
    const JsonValue* peeks = report.get("ram_peeks");
    const JsonValue* scratchpad = peeks ? peeks->get("scratchpad") : nullptr;
    const JsonValue* hex_value = scratchpad ? scratchpad->get("hex") : nullptr;
    if (!reason || !frame || !presented || !hex_value) {
        ADD_FAILURE() << "the report lacks a member it should have";
        return end;
    }
    EXPECT_EQ(reason->text, "atexit");
    end.frame = uint32_t(std::stoul(frame->text));
    end.presented = std::stod(presented->text);
    const std::string& hex = hex_value->text;
    if (hex.size() >= 8)
        for (int i = 3; i >= 0; i--) end.count = end.count << 8 | uint32_t(std::stoul(hex.substr(2 * size_t(i), 2), nullptr, 16));
    return end;
}

class InterruptProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The program runs as the code the boot ROM's kernel starts (the game's entry lies where
        // it never goes), as in the session tests.
        std::ofstream(dir_.path() / "game.toml") << "[game]\nname = \"Interrupt Test\"\nexe = \""
                                                 << guest_artefact_path("vblank_count.exe")
                                                 << "\"\nentry_pc = \"80180000\"\n"
                                                 << "[recompiler]\nseeds = \"seeds.txt\"\n";
        std::ofstream(dir_.path() / "game.iso", std::ios::binary) << std::string(32 * 2048, '\0');
    }
    std::vector<std::string> runtime_args() const {
        return {child_program_in(dir_.path() / "bin", kRuntime), "--game", (dir_.path() / "game.toml").string(),
                "--disc", (dir_.path() / "game.iso").string(),
                "--memcard-dir", dir_.path().string()};
    }
    TempDir dir_;
};

TEST_F(InterruptProgramTest, HeadlessRuntimeCountsAsPsxExeRunDoes) {
    const ExeRunResult reference = exe_run(dir_);
    EXPECT_EQ(reference.count, kCount);

    std::vector<std::string> argv = {"env", "-C", dir_.path().string(), "-u", "PSX_EXIT_HALT"};
    for (const std::string& a : runtime_args()) argv.push_back(a);
    argv.push_back("--headless");
    const ChildResult r = run_child(argv);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("krovaneth runtime: execution completed, PC=0x00000000"), std::string::npos) << r.out;
    const RuntimeEnd end = runtime_end(dir_);
    EXPECT_EQ(end.count, kCount);
    EXPECT_EQ(end.frame, reference.frames) << "the same interrupts in the same frames";
    EXPECT_EQ(end.presented, 0) << "nothing is presented without a window";
}

// In a window, with each renderer, on one Xvfb of the test's own (Vulkan on Mesa's lavapipe).
TEST_F(InterruptProgramTest, WindowedRuntimeCountsAsPsxExeRunDoesWithEveryRenderer) {
    const ExeRunResult reference = exe_run(dir_);
    XvfbServer xvfb(1280, 960);
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    for (const char* renderer : {"software", "opengl", "vulkan"}) {
        SCOPED_TRACE(renderer);
        fs::remove(dir_.path() / "psx_last_run_report.json");
        std::vector<std::string> argv = {"env",
                                         "-C",
                                         dir_.path().string(),
                                         "-u",
                                         "PSX_EXIT_HALT",
                                         "-u",
                                         "SDL_VIDEODRIVER",
                                         "-u",
                                         "PSX_HEADLESS",
                                         "DISPLAY=" + xvfb.display(),
                                         "PSX_NO_LAUNCHER=1",
                                         "VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
                                         window_child_leak_check_off()};
        for (const std::string& a : runtime_args()) argv.push_back(a);
        argv.push_back("--renderer");
        argv.push_back(renderer);
        BackgroundChild runtime(argv);
        ASSERT_TRUE(runtime.started());
        ASSERT_EQ(runtime.wait_exit(kRunMs), 0) << runtime.out() << runtime.err();
        EXPECT_NE(runtime.out().find("krovaneth runtime: execution completed, PC=0x00000000"), std::string::npos)
            << runtime.out();
        const RuntimeEnd end = runtime_end(dir_);
        EXPECT_EQ(end.count, kCount);
        EXPECT_EQ(end.frame, reference.frames);
        EXPECT_GT(end.presented, 0) << "the window showed frames";
    }
}

}  // namespace
