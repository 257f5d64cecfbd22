// The golden image: a guest program assembled by the build draws a fixed scene of every primitive
// kind through DMA and the GP0 port, psx-exe-run writes the displayed frame, and its decoded
// pixels must equal the reviewed reference picture. A few pixels whose values follow directly from
// the drawing rules are checked on their own as well, so a reference made from a broken renderer
// cannot pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_output.h"
#include "tests/support/guest_files.h"
#include "tests/support/png_picture.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(GpuGolden, SceneMatchesTheReference) {
    TempDir dir;
    const std::string png = (dir.path() / "scene.png").string();
    const ChildResult r = run_child(
        {guest_tool_path("psx-exe-run"), guest_artefact_path("gpu_scene.exe"), "--frames", "3", "--png", png});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    Picture got, want;
    ASSERT_TRUE(load_png(png, &got)) << png;
    ASSERT_TRUE(load_png(guest_artefact_path("gpu_scene_golden.png"), &want));
    ASSERT_EQ(got.w, 320);
    ASSERT_EQ(got.h, 240);

    // Values the rules fix (the picture shows each 5-bit channel c as c << 3).
    const struct {
        int x, y;
        uint32_t rgb;
        const char* why;
    } pixels[] = {
        {319, 239, 0x101830, "background fill"},
        {10, 10, 0xF84040, "flat triangle"},
        {25, 175, 0xF8F8F8, "mask-set rectangle kept under a check-mask rectangle"},
        {40, 175, 0xF80000, "check-mask rectangle where nothing was masked"},
        {30, 140, 0x8080F8, "semi-transparent mode 1 over the blue rectangle"},
        {239, 170, 0x006000, "fill widened to 32 pixels"},
        {240, 170, 0x101830, "right of the fill"},
        {9, 205, 0x101830, "left of the clipped drawing area"},
        {10, 205, 0xF88000, "inside the clipped drawing area"},
    };
    for (const auto& p : pixels) EXPECT_EQ(got.at(p.x, p.y), p.rgb) << p.why;

    ASSERT_EQ(want.w, got.w);
    ASSERT_EQ(want.h, got.h);
    int differing = 0, first_x = -1, first_y = -1;
    for (int y = 0; y < got.h; ++y)
        for (int x = 0; x < got.w; ++x)
            if (got.at(x, y) != want.at(x, y) && differing++ == 0) {
                first_x = x;
                first_y = y;
            }
    EXPECT_EQ(differing, 0) << "first at (" << first_x << ", " << first_y << ")";
}

}  // namespace
