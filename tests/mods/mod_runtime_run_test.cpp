// A mod changing a running program: psx-runtime-testrom, started as a user would (its own
// directory holding the mods store, the boot ROM beside it), runs the sample program with a
// package whose executable write turns the navy background red. The entry point is the sample's
// own, and the test backend interprets all of it, past the entry too, so the plan is applied by
// the interpreter's dispatch note. The picture comes from the runtime's debug server (a screenshot of the display).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/mods/mod_runtime_fixtures.h"
#include "tests/support/background_child.h"
#include "tests/support/debug_client.h"
#include "tests/support/free_port.h"
#include "tests/support/png_picture.h"

namespace {

namespace fs = std::filesystem;
using mod_store_fixtures::read_text;
using mod_store_fixtures::write_text;

const fs::path kBuild = fs::path(PSX_TOOLS_DIR) / "..";
constexpr uint32_t kFillColour = 0x8001013C;  // the sample's background fill command word

TEST(ModRuntimeRun, APackageChangesTheSampleProgramsColour) {
    TempDir dir;
    const std::string exe = read_text(kBuild / "examples/bouncing_square/bouncing_square.exe");
    ASSERT_GT(exe.size(), 0x800u);
    ASSERT_EQ(exe.substr(0x800 + (kFillColour - 0x80010000), 4), std::string("\x10\x20\x40\x02", 4));
    write_text(dir.path() / "bouncing_square.exe", exe);
    write_text(dir.path() / "blank.iso", std::string(32 * 2048, '\0'));
    write_text(dir.path() / ".gitignore", "");
    write_text(dir.path() / "game.toml",
               "[game]\nname = \"Bouncing Square\"\nexe = \"bouncing_square.exe\"\ndisc = \"blank.iso\"\n"
               "entry_pc = \"80010000\"\n[recompiler]\nseeds = \"seeds.txt\"\n");
    fs::create_symlink(fs::absolute(kBuild / "psx-runtime-testrom"), dir.path() / "psx-runtime-testrom");
    fs::create_symlink(fs::absolute(kBuild / "bios"), dir.path() / "bios");

    const std::string exe_sha =
        mod_runtime_fixtures::sha_of(std::vector<uint8_t>(exe.begin(), exe.end()));
    const fs::path mods = dir.path() / "mods";
    mod_store_fixtures::write_version(mods, "red-sky", "1.0.0",
                                      "format_version = 5\nid = \"red-sky\"\nversion = \"1.0.0\"\nname = \"Red\"\n"
                                      "[[target]]\ngame_id = \"*\"\nexe_sha256 = \"" + exe_sha + "\"\n"
                                      "[[patch]]\ntarget = \"main_exe\"\naddress = " + std::to_string(kFillColour) +
                                      "\nexpected = \"10204002\"\nreplace = \"f8000002\"\n");
    write_text(mods / "state.toml", "format_version = 2\n[[package]]\nid = \"red-sky\"\nenabled = true\n");

    const int port = free_loopback_tcp_port();
    BackgroundChild run({"env", "-C", dir.path().string(), "-u", "PSX_NO_LAUNCHER", "-u", "PSX_EXIT_HALT",
                         (dir.path() / "psx-runtime-testrom").string(), "--debug-port",
                         std::to_string(port), "--headless", "--no-launcher", "--game",
                         (dir.path() / "game.toml").string(), "--disc", (dir.path() / "blank.iso").string(),
                         "--memcard-dir", dir.path().string()});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_output("krovaneth: applied mod plan ", CHILD_EVENT_CEILING_MS)) << run.out() << run.err();

    // The program redraws every frame for five seconds; take pictures until one shows the scene.
    const std::string shot = (dir.path() / "shot.png").string();  // the runtime writes it in its folder
    Picture picture;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const std::string reply = debug_client_exchange(
            port, "{\"cmd\":\"screenshot_file\",\"id\":1,\"path\":\"shot.png\"}\n");
        ASSERT_NE(reply, "<no connection>") << run.out() << run.err();
        if (reply.find("\"ok\":true") != std::string::npos && load_png(shot, &picture) && picture.at(4, 4) != 0)
            break;
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(CHILD_EVENT_CEILING_MS))
            << run.out() << run.err();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(picture.at(4, 4), 0xF80000u) << "the background is red, not navy";
    EXPECT_EQ(picture.at(picture.w - 4, 4), 0xF80000u);
    EXPECT_NE(run.out().find("krovaneth: applied mod plan "), std::string::npos);
    debug_client_exchange(port, "{\"cmd\":\"quit\",\"id\":2}\n");
}

}  // namespace
