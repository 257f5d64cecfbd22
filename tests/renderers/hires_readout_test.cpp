// The high-resolution readout of the OpenGL and Vulkan backends at scale 4 (Mesa's llvmpipe and
// lavapipe, each on an Xvfb of its own; Vulkan under the validation layer): the whole 4x canvas
// is written, flat areas have the colours of the 1x readout, and a diagonal edge moves within one
// VRAM pixel's 4 x 4 block, so the picture is the scaled target's, not the 1x picture enlarged.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "gpu/gpu_render.h"
#include "tests/renderers/gl_fixture.h"
#include "tests/renderers/vk_fixture.h"

namespace {

constexpr int kScale = 4, kW = 320, kH = 240;
constexpr uint32_t kUnwritten = 0x12345678u;

// Black with a red triangle whose long edge runs from (320, 0) to (0, 240).
void draw_diagonal(const RenderBackend* b) {
    b->fill_rect(0, 0, kW, kH, 0);
    b->draw_flat_triangle(0, 0, kW, 0, 0, kH, rgb15(31, 0, 0));
}

// Checks one backend's readouts of the picture.
void expect_scaled_readout(const RenderBackend* b) {
    std::vector<uint32_t> low(size_t(kW) * kH, kUnwritten);
    ASSERT_EQ(b->render_display(low.data(), kW * 4, 0, 0, kW, kH), kW * kH);
    const int W = kScale * kW, H = kScale * kH;
    std::vector<uint32_t> high(size_t(W) * H, kUnwritten);
    ASSERT_EQ(b->render_display_hires(high.data(), W * 4, 0, 0, kW, kH), W * H);
    const auto at = [&](int x, int y) { return high[size_t(y) * W + size_t(x)]; };
    // Every pixel of the canvas is the picture's, the far corner too.
    for (int y = 0; y < H; y += 7)
        for (int x = 0; x < W; x += 7) ASSERT_NE(at(x, y), kUnwritten) << x << "," << y;
    EXPECT_EQ(at(W - 1, H - 1), 0xFF000000u);
    // Inside flat areas each 4 x 4 block has its 1x pixel's colour.
    for (auto [x, y] : {std::pair{10, 10}, std::pair{100, 50}, std::pair{300, 220}, std::pair{20, 200}})
        for (int k = 0; k < kScale; k++)
            EXPECT_EQ(at(kScale * x + k, kScale * y + k), low[size_t(y) * kW + size_t(x)]) << x << "," << y;
    EXPECT_EQ(low[size_t(10) * kW + 10], 0xFFFF0000u);
    // Where the edge ends on each row of the canvas: an enlarged 1x picture has at most one place
    // per VRAM row (240), the scaled target close to one per canvas row.
    std::set<int> ends;
    for (int y = 0; y < H; y++) {
        int x = 0;
        while (x < W && at(x, y) == 0xFFFF0000u) x++;
        ends.insert(x);
    }
    EXPECT_GT(ends.size(), size_t(kH + kH / 2)) << "the readout is the 1x picture enlarged";
}

class GlHiresReadout : public GlPresent {};

TEST_F(GlHiresReadout, AtScale4TheReadoutIsTheScaledPicture) {
    start(kScale, 640, 480);
    ASSERT_EQ(b->scale(), kScale);
    draw_diagonal(b);
    expect_scaled_readout(b);
}

class VkHiresReadout : public VkDeviceFixture {};

TEST_F(VkHiresReadout, AtScale4TheReadoutIsTheScaledPicture) {
    ASSERT_TRUE(start(kScale)) << log();
    ASSERT_EQ(vk->scale(), kScale);
    draw_diagonal(vk);
    expect_scaled_readout(vk);
    EXPECT_FALSE(has_validation_error(log())) << log();
}

}  // namespace
