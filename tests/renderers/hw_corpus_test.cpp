// The comparison corpus itself: deterministic, and every case leaves a mark in its cell, so a
// comparison that passes is not a comparison of untouched backgrounds.
#include <gtest/gtest.h>

#include <string>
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

int case_named(const char* name) {
    for (int i = 0; i < renderer_corpus_count(); ++i)
        if (std::string(renderer_corpus_case(i).name) == name) return i;
    return -1;
}

TEST(RendererCorpus, CompareJudgesByTheCaseTolerance) {
    std::vector<uint16_t> e(1024 * 512, 0), a(1024 * 512, 0);
    auto at = [](const char* name, int dx) {
        int ox, oy;
        renderer_corpus_cell(case_named(name), &ox, &oy);
        return size_t(oy * 1024 + ox + dx);
    };
    ASSERT_GE(case_named("modulated sprites"), 0);
    ASSERT_GE(case_named("flat rectangles"), 0);
    a[at("modulated sprites", 0)] = 0x0842;  // 2, 2, 2 apart: within
    a[at("modulated sprites", 1)] = 0x8000;  // mask bit from an STP texel: within
    a[at("modulated sprites", 2)] = 0x0003;  // 3 apart
    e[at("modulated sprites", 3)] = 0x8000;  // a mask bit lost
    a[at("flat rectangles", 0)] = 0x0001;    // exact case
    a[1023] = 5;                             // outside the cells
    const CorpusDiff d = renderer_corpus_compare(e.data(), a.data());
    EXPECT_EQ(d.within_tolerance, 2);
    EXPECT_EQ(d.beyond_tolerance, 4);
    ASSERT_EQ(d.first.size(), 4u);
}

// Sampled cases are judged by colour too: a pixel may take its neighbour's value, but colours
// wrong across the cell are caught even when the same number of pixels is drawn.
TEST(RendererCorpus, SampledCasesCompareColours) {
    const std::vector<uint16_t> expected = run_software(true), seeded = run_software(false);
    for (const char* name : {"gouraud", "textured triangles", "perspective", "precise vertices", "bilinear"}) {
        SCOPED_TRACE(name);
        const int index = case_named(name);
        ASSERT_GE(index, 0);
        ASSERT_TRUE(renderer_corpus_case(index).tolerance & CORPUS_SAMPLED);
        int ox, oy;
        renderer_corpus_cell(index, &ox, &oy);
        std::vector<uint16_t> shifted = expected, swapped = expected;
        for (int y = oy; y < oy + CORPUS_CELL; ++y)
            for (int x = ox; x < ox + CORPUS_CELL; ++x) {
                const size_t at = size_t(y) * 1024 + size_t(x);
                // Every drawn pixel after a drawn one takes its left neighbour's value.
                if (x > ox && expected[at] != seeded[at] && expected[at - 1] != seeded[at - 1])
                    shifted[at] = expected[at - 1];
                const uint16_t w = expected[at];
                swapped[at] = uint16_t((w & 0x83E0) | (w & 31) << 10 | (w >> 10 & 31));  // red and blue swapped
            }
        const CorpusDiff d = renderer_corpus_compare(expected.data(), shifted.data());
        EXPECT_EQ(d.beyond_tolerance, 0) << renderer_corpus_report(d);
        EXPECT_GT(renderer_corpus_compare(expected.data(), swapped.data()).beyond_tolerance, 0);
    }
}

}  // namespace
