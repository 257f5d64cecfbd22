// A slot saved by this process's machine loads in psx-runtime-testrom as a user starts it: the
// sample game is saved at frame 200 here (through the check-point hook, as the runtime saves),
// and the runtime, started with PSX_LOAD_SLOT=0 on the same game, BIOS and slot folder, loads it
// at its first check point, resumes at the saved PC and plays the sample to its normal end.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/frame_count.h"
#include "core/bios_backend.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "state/savestate.h"
#include "tests/state/state_machine.h"
#include "tests/support/background_child.h"
#include "tests/support/child_output.h"
#include "tests/support/temp_dir.h"
#include "tests/test_rom/test_rom_machine.h"

namespace fs = std::filesystem;

namespace {

const std::string kRuntime = std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom";
const std::string kSampleToml = std::string(PSX_TOOLS_DIR) + "/../examples/bouncing_square/game.toml";
constexpr uint32_t kSampleEntry = 0x80010000;  // game.toml's entry_pc
constexpr uint32_t kSaveFrame = 200;

GuestCpuContext s_ctx;
bool s_requested;

void save_at_frame(void) {
    if (!s_requested && s_frame_count >= kSaveFrame) {
        savestate_request_save(0);
        s_requested = true;
    }
    if (s_requested && savestate_last_save_pc() != 0) psx_request_return_to_lobby();
    if (s_frame_count >= 290) psx_request_return_to_lobby();
}

TEST(SavestateRuntime, SlotSavedHereLoadsInTheRuntimeAndPlaysOn) {
    TempDir dir;
    const fs::path cards = dir.path() / "cards";
    std::string error;
    ASSERT_TRUE(state_machine_boot("bouncing_square", &error)) << error;
    savestate_configure(cards.c_str(), memory_get_bios_checksum(), kSampleEntry, "openbios", 0);
    MachineHookTable hooks = *machine_hooks_neutral();
    hooks.savestate_poll = savestate_poll;
    machine_hooks_install(&hooks);
    test_rom_set_frame_hook(save_at_frame);
    s_requested = false;
    s_ctx = GuestCpuContext{};
    testing::internal::CaptureStdout();
    test_rom_run_frames(&s_ctx, 1000);
    testing::internal::GetCapturedStdout();
    test_rom_set_frame_hook(nullptr);
    machine_hooks_install(nullptr);
    psx_bios_registry_set(nullptr, 0);
    const uint32_t saved_pc = savestate_last_save_pc();
    ASSERT_NE(saved_pc, 0u);
    savestate_reset_for_test();
    ASSERT_TRUE(fs::exists(cards / "openbios" / "state_80010000_slot00.pst"));
    ASSERT_TRUE(fs::exists(cards / "openbios" / "state_80010000_slot00.thumb"));

    const std::string runtime = child_program_in(dir.path() / "bin", kRuntime);
    const ChildResult r = run_child({"env", "-C", dir.path().string(), "-u", "PSX_NO_LAUNCHER", "PSX_LOAD_SLOT=0",
                                     "PSX_POST_LOAD_PROBE=1", runtime, "--headless", "--no-launcher", "--game", kSampleToml, "--memcard-dir",
                                     cards.string()});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("krovaneth: PSX_LOAD_SLOT=0 staged\n"), std::string::npos) << r.out;
    char loaded[96];
    std::snprintf(loaded, sizeof loaded, "savestate: LOADED slot 0 -> resuming pc=0x%08X", saved_pc);
    EXPECT_NE(r.out.find(loaded), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("krovaneth runtime: execution completed"), std::string::npos) << r.out;
    // The load armed the post-load probe, which then followed the VBlanks after it.
    EXPECT_NE(r.err.find("savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("post_load_probe #1: live=0x"), std::string::npos) << r.err;
}

}  // namespace
