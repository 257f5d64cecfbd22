// The post-load probe driven VBlank by VBlank: armed only by its switch, stalls (no GPU command in
// a VBlank) tallied and closed by the STALL_END lines, the per-probe lines at the first 32, every
// 15th, every stalled one and the last, and the DONE line after 300.
#include <gtest/gtest.h>

#include <string>

#include "core/psx_cycles.h"
#include "frontend/post_load_probe.h"
#include "gpu/gpu.h"
#include "tests/support/scoped_env.h"

namespace {

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST(PostLoadProbe, OffDisarmsAndSaysNothing) {
    ScopedEnv off("PSX_POST_LOAD_PROBE", "0");
    g_plp_cycle_diag = 1;
    testing::internal::CaptureStderr();
    post_load_probe_on_savestate_loaded();
    post_load_probe_on_vblank(0, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(post_load_probe_armed(), 0);
    EXPECT_EQ(g_plp_cycle_diag, 0u);
}

TEST(PostLoadProbe, FollowsThreeHundredVblanksAndTalliesStalls) {
    ScopedEnv on("PSX_POST_LOAD_PROBE", "1");
    gpu_init();
    testing::internal::CaptureStderr();
    post_load_probe_on_savestate_loaded();
    EXPECT_EQ(g_plp_cycle_diag, 1u);
    int gp0_words = 0;
    for (int v = 1; v <= POST_LOAD_PROBE_VBLANKS; ++v) {
        // VBlanks 1-3 and 100-101 see no GPU command.
        if (!(v <= 3 || v == 100 || v == 101)) {
            gpu_write_gp0(0x00000000);
            gp0_words++;
        }
        post_load_probe_on_vblank(0, 1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n"),
              0u)
        << err;
    EXPECT_NE(err.find("post_load_probe STALL_END at #4 after 3 vblanks (irq_pc=0x"), std::string::npos) << err;
    EXPECT_NE(err.find("post_load_probe STALL_END at #102 after 2 vblanks"), std::string::npos) << err;
    EXPECT_EQ(count_of(err, "post_load_probe stall_pcs (end):"), 2u);
    EXPECT_EQ(count_of(err, "post_load_probe live_pcs (end):"), 2u);
    // Probes 1-32, the 15th multiples after that (45 .. 300: 18), the two stalled ones outside them.
    EXPECT_EQ(count_of(err, "post_load_probe #"), 32u + 18u + 2u) << err;
    EXPECT_NE(err.find("post_load_probe #4: live="), std::string::npos);
    EXPECT_NE(err.find("post_load_probe #300: live="), std::string::npos);
    EXPECT_EQ(err.find("post_load_probe #33: "), std::string::npos);
    EXPECT_NE(err.find("post_load_probe DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=" +
                       std::to_string(gp0_words) + "\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(post_load_probe_armed(), 0);
    EXPECT_EQ(g_plp_cycle_diag, 0u);
}

TEST(PostLoadProbe, AStallStillOpenAtTheEndPrintsItsTallies) {
    ScopedEnv on("PSX_POST_LOAD_PROBE", "1");
    gpu_init();
    testing::internal::CaptureStderr();
    post_load_probe_on_savestate_loaded();
    for (int v = 1; v <= POST_LOAD_PROBE_VBLANKS; ++v) post_load_probe_on_vblank(1, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("post_load_probe stall_pcs (done-still-stalled): 0x"), std::string::npos) << err.substr(0, 400);
    EXPECT_NE(err.find("\xC3\x97" "300"), std::string::npos) << "one PC seen in every stalled probe";
    EXPECT_EQ(count_of(err, "post_load_probe #"), 300u);
    EXPECT_NE(err.find("turbo=1 reached=0 "), std::string::npos);
}

}  // namespace
