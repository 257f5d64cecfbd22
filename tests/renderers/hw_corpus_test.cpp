// The comparison corpus itself: deterministic, and every case leaves a mark in its cell, so a
// comparison that passes is not a comparison of untouched backgrounds.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/gpu_render.h"
#include "tests/support/renderer_corpus.h"

namespace {

std::vector<uint16_t> run_software(bool draw) {
    std::vector<uint16_t> vram(1024 * 512, 0);
    SW_BACKEND.init(vram.data());
    if (draw)
        renderer_corpus_run(&SW_BACKEND);
    else
        renderer_corpus_seed(&SW_BACKEND);
    return vram;
}

TEST(RendererCorpus, SoftwareRunsAreIdenticalAndEveryCaseDraws) {
    const std::vector<uint16_t> first = run_software(true), second = run_software(true);
    const CorpusDiff same = renderer_corpus_compare(first.data(), second.data());
    EXPECT_EQ(same.beyond_tolerance, 0);
    EXPECT_EQ(same.within_tolerance, 0);

    const std::vector<uint16_t> seeded = run_software(false);
    for (int i = 0; i < renderer_corpus_count(); ++i) {
        int ox, oy, changed = 0;
        renderer_corpus_cell(i, &ox, &oy);
        for (int y = oy; y < oy + CORPUS_CELL; ++y)
            for (int x = ox; x < ox + CORPUS_CELL; ++x) changed += first[size_t(y * 1024 + x)] != seeded[size_t(y * 1024 + x)];
        EXPECT_GT(changed, 16) << renderer_corpus_case(i).name;
    }
    // The wrapped fills reach all four corners of VRAM.
    EXPECT_NE(first[0], seeded[0]);
    EXPECT_NE(first[511 * 1024 + 1023], seeded[511 * 1024 + 1023]);
}

TEST(RendererCorpus, CompareJudgesByTheCaseTolerance) {
    std::vector<uint16_t> a(1024 * 512, 0), b(1024 * 512, 0);
    int gx = -1, gy = -1, ex = -1, ey = -1;
    for (int i = 0; i < renderer_corpus_count(); ++i) {
        int ox, oy;
        renderer_corpus_cell(i, &ox, &oy);
        if (renderer_corpus_case(i).tolerance == CORPUS_CHANNEL_1 && gx < 0) gx = ox, gy = oy;
        if (renderer_corpus_case(i).tolerance == CORPUS_EXACT && ex < 0) ex = ox, ey = oy;
    }
    ASSERT_GE(gx, 0);
    ASSERT_GE(ex, 0);
    a[size_t(gy * 1024 + gx)] = 0x0421;  // 1, 1, 1
    b[size_t(gy * 1024 + gx)] = 0x0000;
    a[size_t(gy * 1024 + gx + 1)] = 0x0002;  // 2 apart
    a[size_t(gy * 1024 + gx + 2)] = 0x8000;  // mask bit
    a[size_t(ey * 1024 + ex)] = 0x0001;
    a[1023] = 5;  // outside the cells
    const CorpusDiff d = renderer_corpus_compare(a.data(), b.data());
    EXPECT_EQ(d.within_tolerance, 1);
    EXPECT_EQ(d.beyond_tolerance, 4);
    ASSERT_EQ(d.first.size(), 4u);
}

}  // namespace
