// The Vulkan renderer against the software renderer on Mesa's lavapipe under Xvfb, with the
// validation layer: the comparison corpus drawn by both gives the same CPU VRAM after the Vulkan
// readback (vram_transfer_out), up to the per-case tolerances of renderer_corpus_compare, at the
// internal scales 1 and 2.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/gpu_render.h"
#include "tests/renderers/vk_fixture.h"
#include "tests/support/renderer_corpus.h"

namespace {

std::vector<uint16_t> software_corpus() {
    std::vector<uint16_t> vram(1024 * 512, 0);
    SW_BACKEND.init(vram.data());
    renderer_corpus_run(&SW_BACKEND);
    return vram;
}

// The documented difference: Vulkan draws flat colours as 5-bit channel / 31, while uploaded VRAM
// holds channel x 8 / 255, so a flat colour blended over VRAM (semi-transparency B/2 + F/2 and
// B - F) can land one step off per channel from the software renderer's exact 5-bit arithmetic.
// Such words in the flat semi-transparency cells are taken as equal; returns how many there were.
int64_t accept_flat_blend_rounding(const uint16_t* expected, uint16_t* actual) {
    int64_t accepted = 0;
    for (int i = 0; i < renderer_corpus_count(); ++i) {
        if (std::string(renderer_corpus_case(i).name).rfind("flat semi", 0) != 0) continue;
        int ox = 0, oy = 0;
        renderer_corpus_cell(i, &ox, &oy);
        for (int y = oy; y < oy + CORPUS_CELL; ++y)
            for (int x = ox; x < ox + CORPUS_CELL; ++x) {
                const size_t at = size_t(y) * 1024 + size_t(x);
                const uint16_t e = expected[at], a = actual[at];
                if (e == a || (e & 0x8000) != (a & 0x8000)) continue;
                bool one_step = true;
                for (int shift = 0; shift < 15; shift += 5) {
                    const int d = ((a >> shift) & 31) - ((e >> shift) & 31);
                    one_step = one_step && d >= -1 && d <= 1;
                }
                if (!one_step) continue;
                actual[at] = e;
                accepted++;
            }
    }
    return accepted;
}

class VkDifferential : public VkDeviceFixture, public ::testing::WithParamInterface<int> {};

TEST_P(VkDifferential, CorpusMatchesTheSoftwareRenderer) {
    const std::vector<uint16_t> expected = software_corpus();
    ASSERT_TRUE(start(GetParam())) << log();
    renderer_corpus_run(vk);
    std::vector<uint16_t> read(1024 * 512, 0);
    vk->vram_transfer_out(0, 0, 1024, 512, read.data());
    const int64_t rounded = accept_flat_blend_rounding(expected.data(), read.data());
    RecordProperty("flat_blend_rounding", std::to_string(rounded));
    const CorpusDiff d = renderer_corpus_compare(expected.data(), read.data());
    EXPECT_EQ(d.beyond_tolerance, 0) << renderer_corpus_report(d);
    if (const char* dump = std::getenv("PSX_TEST_CORPUS_DUMP"))
        std::fprintf(stderr, "%s", renderer_corpus_describe_cell(std::atoi(dump), expected.data(), read.data()).c_str());
    RecordProperty("within_tolerance", std::to_string(d.within_tolerance));
}

INSTANTIATE_TEST_SUITE_P(Scales, VkDifferential, ::testing::Values(1, 2));

}  // namespace
