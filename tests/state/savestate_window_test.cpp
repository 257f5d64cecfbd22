// Save, load and rewind in psx-runtime-testrom's window under a virtual display, driven by key
// presses as a player makes them: F7 opens the save-state menu, Shift+Return saves the selected
// slot, F7 and Return load it again (the runtime resumes at the PC the save stored, with the core
// digest the save had), and F8, Left and Return load an older rewind state.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/background_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace fs = std::filesystem;

namespace {

const std::string kRuntime = std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom";
const std::string kSampleToml = std::string(PSX_TOOLS_DIR) + "/../examples/bouncing_square/game.toml";

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Every state load (slot or rewind) leaves one timing line on standard error.
size_t loads(const BackgroundChild& child) {
    const std::string err = child.err();
    size_t n = 0;
    for (size_t at = err.find("savestate: load_timing"); at != std::string::npos; at = err.find("savestate: load_timing", at + 1))
        n++;
    return n;
}

TEST(SavestateWindow, KeysSaveLoadAndRewindInTheRunningRuntime) {
    XvfbServer xvfb(1024, 768);
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    TempDir dir;
    const std::string program = child_program_in(dir.path() / "bin", kRuntime);
    BackgroundChild runtime({"env", "-C", dir.path().string(), "DISPLAY=" + xvfb.display(), "PSX_NO_LAUNCHER=1",
                             window_child_leak_check_off(),
                             "PSX_REWIND_INTERVAL=4", "PSX_SAVESTATE_DIGEST_LOG=1", program, "--renderer", "software", "--game", kSampleToml,
                             "--memcard-dir", (dir.path() / "cards").string()});
    ASSERT_TRUE(runtime.started());
    ASSERT_TRUE(runtime.wait_for_output("krovaneth runtime: executing from PC", CHILD_EVENT_CEILING_MS))
        << "waiting for the guest to start\n" << runtime.out() << runtime.err();
    // The window comes up, then a few rewind states are taken.
    int windows = 0;
    for (int waited = 0; waited < CHILD_EVENT_CEILING_MS && windows == 0; waited += 100) {
        pause_ms(100);
        windows = xvfb_send_key(xvfb.display(), XK_Shift_L, false);
    }
    ASSERT_GE(windows, 1) << "waiting for the runtime's window";
    pause_ms(700);

    ASSERT_GE(xvfb_send_key(xvfb.display(), XK_F7, false), 1);
    pause_ms(100);
    xvfb_send_key(xvfb.display(), XK_Return, true);
    ASSERT_TRUE(runtime.wait_for_output("savestate: SAVED slot 0 @ pc=0x", CHILD_EVENT_CEILING_MS))
        << "waiting for the slot save\n" << runtime.out() << runtime.err();
    std::smatch saved;
    const std::string out = runtime.out();
    ASSERT_TRUE(std::regex_search(out, saved, std::regex("SAVED slot 0 @ pc=0x([0-9A-F]{8})")));
    EXPECT_TRUE(fs::exists(dir.path() / "cards" / "openbios" / "state_80010000_slot00.pst"));
    EXPECT_TRUE(fs::exists(dir.path() / "cards" / "openbios" / "state_80010000_slot00.thumb"));

    xvfb_send_key(xvfb.display(), XK_F7, false);
    pause_ms(100);
    xvfb_send_key(xvfb.display(), XK_Return, false);
    ASSERT_TRUE(runtime.wait_for_output("savestate: LOADED slot 0 -> resuming pc=0x" + saved[1].str(), CHILD_EVENT_CEILING_MS))
        << "waiting for the slot load\n" << runtime.out() << runtime.err();
    // The machine the load gave back is the one the save took.
    std::smatch saved_digest, loaded_digest;
    const std::string log = runtime.out();
    ASSERT_TRUE(std::regex_search(log, saved_digest, std::regex("core digest slot 0 saved (0x[0-9A-F]{8})"))) << log;
    ASSERT_TRUE(std::regex_search(log, loaded_digest, std::regex("core digest slot 0 loaded (0x[0-9A-F]{8})"))) << log;
    EXPECT_EQ(loaded_digest[1].str(), saved_digest[1].str());

    pause_ms(300);
    const size_t loads_before = loads(runtime);
    EXPECT_EQ(loads_before, 1u);
    // The rewind browser reads held keys every 8 ms between its presents, so these are held for
    // longer than a present takes on a loaded machine under the sanitizers (a short press can fall
    // between two reads there). Left held on steps further back; any older state will do.
    xvfb_send_key(xvfb.display(), XK_F8, false);
    pause_ms(1500);  // the browser opens at the end of the frame that takes the key
    xvfb_send_key(xvfb.display(), XK_Left, false, 400);
    pause_ms(300);
    xvfb_send_key(xvfb.display(), XK_Return, false, 400);
    for (int waited = 0; waited < CHILD_EVENT_CEILING_MS && loads(runtime) == loads_before; waited += 50) pause_ms(50);
    EXPECT_EQ(loads(runtime), loads_before + 1) << "waiting for the rewind state's load\n" << runtime.err();

    EXPECT_GE(xvfb_close_windows(xvfb.display()), 0);
    const int status = runtime.wait_exit(CHILD_EVENT_CEILING_MS);
    EXPECT_EQ(status, 0) << "waiting for the runtime to end after its window closed\n" << runtime.out() << runtime.err();
}

}  // namespace
