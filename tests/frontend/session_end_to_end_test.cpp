// psx-runtime-testrom as a user starts it, headless, on a game.toml naming a guest program that
// writes a memory-card sector, waits for 120 VBlank interrupts and returns to PC 0. Each run is a
// child process started through env(1) so that it works in its own directory (the exit trace is
// written to the working directory) and gets its own environment switches.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio_input/memcard.h"
#include "tests/frontend/session_fixtures.h"
#include "tests/support/child_output.h"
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

class SessionEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test backend has no compiled bodies for a game's text, and from the game's entry on
        // the machine core leaves that text to compiled code. So the game's entry lies where the
        // program never goes, and the program runs as the code the boot ROM's kernel starts.
        std::ofstream(dir_.path() / "game.toml") << "[game]\nname = \"Session Test\"\nexe = \"" << kSessionExitProgram
                                                 << "\"\nentry_pc = \"80180000\"\n"
                                                 << "[recompiler]\nseeds = \"seeds.txt\"\n";
        // The drive only has to mount something: a cooked image of empty sectors.
        std::ofstream(dir_.path() / "game.iso", std::ios::binary) << std::string(32 * 2048, '\0');
    }
    ChildResult run(const std::vector<std::string>& env, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {"env", "-C", dir_.path().string()};
        argv.insert(argv.end(), env.begin(), env.end());
        const std::vector<std::string> args = {kRuntime,      "--headless",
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
}

TEST_F(SessionEndToEndTest, ExitHaltSwitchLeavesThroughTheFatalPath) {
    const ChildResult r = run({"PSX_EXIT_HALT=1"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(fs::exists(dir_.path() / "psx_cps_exit_trace.json")) << "the trace comes before the halt";
    EXPECT_EQ(r.out.find("execution completed"), std::string::npos);
}

TEST_F(SessionEndToEndTest, UnmountableDiscEndsWithStatusOne) {
    // Start-up accepts any image it finds; the drive cannot open one without a single sector.
    std::ofstream(dir_.path() / "empty.iso");
    const ChildResult r = run({"-u", "PSX_EXIT_HALT"}, {"--disc", (dir_.path() / "empty.iso").string()});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("Disc Could Not Be Mounted: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("executing from"), std::string::npos);
}

}  // namespace
