// The Vulkan backend on Mesa's lavapipe under Xvfb with the validation layer: start-up and its log
// lines, a failing start-up that leaves nothing behind, uploads and their coalescing on a ready
// device, readback of drawn pixels, and 300 presented frames of mixed drawing without a single
// validation report.
#include <gtest/gtest.h>

#include <vector>

#include "audio_input/sdl_compat.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "renderers/vk_internal.h"
#include "tests/renderers/vk_fixture.h"

namespace {

using VkDeviceTest = VkDeviceFixture;

TEST_F(VkDeviceTest, StartsWithTheDeviceAndReadyLinesAndShutsDownClean) {
    ASSERT_TRUE(start()) << log();
    const std::string out = log();
    EXPECT_NE(out.find("krovaneth: vulkan: device = llvmpipe"), std::string::npos) << out;
    EXPECT_NE(out.find("krovaneth: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(vk_renderer_active(), 1);
    EXPECT_EQ(s_ready, 1);
    // Pipelines are made on first use: only the upload blit of the first upload exists.
    int made = 0;
    for (VkPipeline p : s_pipe_cache) made += p != VK_NULL_HANDLE;
    EXPECT_EQ(made, 1);
    EXPECT_EQ(get_pipeline(VK_KIND_BLIT, 0, VK_STENCIL_REPLACE, 0), get_pipeline(VK_KIND_BLIT, 0, VK_STENCIL_REPLACE, 0));
    EXPECT_NE(get_pipeline(VK_KIND_BLIT, 0, VK_STENCIL_REPLACE, 1), get_pipeline(VK_KIND_BLIT, 0, VK_STENCIL_REPLACE, 0));
    vk_renderer_shutdown();
    EXPECT_EQ(vk_renderer_active(), 0);
    EXPECT_EQ(s_ready, 0);
    EXPECT_EQ(s_instance, VK_NULL_HANDLE);
    EXPECT_FALSE(has_validation_error(log())) << log();
    // A second start builds everything anew.
    SDL_DestroyWindow(window);
    ASSERT_TRUE(start(4)) << log();
    EXPECT_EQ(vk->scale(), 4);
}

// The harness itself: the layer is loaded and its reports reach the captured output.
TEST_F(VkDeviceTest, ValidationReportsAreSeen) {
    ASSERT_TRUE(start()) << log();
    validation_error_expected = true;
    VkCommandBuffer cb = vk_work_cb();
    ASSERT_NE(cb, VK_NULL_HANDLE);
    p_vkCmdDraw(cb, 3, 1, 0, 0);  // outside any render pass
    EXPECT_TRUE(has_validation_error(log())) << log();
}

TEST_F(VkDeviceTest, FailedStartReleasesWhatItMadeAndAnotherStartWorks) {
    // A window that is not of the Vulkan kind: the instance exists when the surface fails.
    EXPECT_FALSE(start(1, 0));
    const std::string out = log();
    EXPECT_NE(out.find("krovaneth: vulkan: SDL_Vulkan_CreateSurface failed\n"), std::string::npos) << out;
    EXPECT_EQ(s_instance, VK_NULL_HANDLE);
    EXPECT_EQ(vk_renderer_active(), 0);
    // CPU-side operations still reach CPU VRAM.
    vk->vram_write(3, 4, 0x1234);
    EXPECT_EQ(vk->vram_read(3, 4), 0x1234);
    EXPECT_EQ(s_up.count, 0);
    SDL_DestroyWindow(window);
    ASSERT_TRUE(start()) << log();
    EXPECT_FALSE(has_validation_error(log())) << log();
}

TEST_F(VkDeviceTest, StoresCoalesceAndTheSixtyFifthFlushesTheFirstSixtyFour) {
    ASSERT_TRUE(start()) << log();
    s_perf_cur.upload = 0;
    for (int i = 0; i < 64; i++) vk->vram_write(i * 4, i, uint16_t(0x8000 | i));
    EXPECT_EQ(s_up.count, 64);
    EXPECT_EQ(s_perf_cur.upload, 0u);
    vk->vram_write(1000, 500, 0x7FFF);
    EXPECT_EQ(s_up.count, 1);
    EXPECT_EQ(s_perf_cur.upload, 1u);
    EXPECT_EQ(s_up.rects[0].x0, 1000);
    // Neighbours on one row become one rectangle.
    vk->vram_write(1001, 500, 0x7FFF);
    vk->vram_write(999, 500, 0x7FFF);
    EXPECT_EQ(s_up.count, 1);
    EXPECT_EQ(s_up.rects[0].x0, 999);
    EXPECT_EQ(s_up.rects[0].x1, 1001);
    // The uploaded words come back unchanged through the raw image (pack and readback).
    s_gpu_dirty = 1;
    EXPECT_EQ(vk->vram_read(8, 2), 0x8002);
    EXPECT_EQ(vk->vram_read(1000, 500), 0x7FFF);
}

TEST_F(VkDeviceTest, DrawnPixelsReadBackOnceWithTheirMaskBit) {
    ASSERT_TRUE(start(2)) << log();
    vk->set_mask_bits(1, 0);
    vk->draw_flat_rect(10, 10, 4, 4, uint16_t(31 | (16 << 10)));
    vk->set_mask_bits(0, 0);
    const uint32_t packs = s_perf_cur.pack;
    EXPECT_EQ(vk->vram_read(11, 11), 0xC01F);
    EXPECT_EQ(vk->vram_read(9, 9), 0);
    EXPECT_EQ(s_perf_cur.pack, packs + 1);
    EXPECT_EQ(vk->vram_read(12, 12), 0xC01F);  // no second readback without drawing
    EXPECT_EQ(s_perf_cur.pack, packs + 1);
    std::vector<uint16_t> row(8);
    vk->vram_transfer_out(8, 11, 8, 1, row.data());
    EXPECT_EQ(row[1], 0);
    EXPECT_EQ(row[2], 0xC01F);
    EXPECT_EQ(row[5], 0xC01F);
    EXPECT_EQ(row[6], 0);
}

TEST_F(VkDeviceTest, CopiesReadAFullResolutionSnapshotAndMirrorIntoCpuVram) {
    ASSERT_TRUE(start(2)) << log();
    uint16_t row[16 * 16];
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) row[y * 16 + x] = uint16_t(1 + x);
    vk->vram_transfer_in(0, 0, 16, 16, row);
    vk->copy_rect(0, 0, 8, 0, 16, 16);
    // CPU VRAM copies pixel by pixel from the left: columns 0..7 repeat at 8..15 and 16..23.
    for (int x = 8; x < 24; x++) EXPECT_EQ(vram[size_t(x)], uint16_t(1 + (x - 8) % 8)) << x;
    // The GPU copied from a snapshot: the 16 source columns as they were, at 8..23.
    for (int x = 8; x < 24; x++) EXPECT_EQ(vk->vram_read(x, 5), uint16_t(1 + x - 8)) << x;
    // Clipped at the source's right edge, no wrap: 24 columns from 1000.
    vk->fill_rect(1000, 100, 24, 1, 0x7FFF);
    vk->copy_rect(1000, 100, 0, 100, 64, 1);
    EXPECT_EQ(vk->vram_read(23, 100), 0x7FFF);
    EXPECT_EQ(vk->vram_read(24, 100), 0);
}

TEST_F(VkDeviceTest, TwentyFourBitDisplayKeepsMovieFramesOffTheGpu) {
    ASSERT_TRUE(start()) << log();
    gpu_write_gp1(0x05000000);                 // display start 0, 0
    gpu_write_gp1(0x08000000 | 0x10 | 0x01);   // 320 wide, 24-bit
    ASSERT_EQ(gpu_display_is_depth24(), 1);
    vk->vram_write(900, 500, 0x1234);           // entering 24-bit: the list restarts with this pixel
    EXPECT_EQ(s_up.count, 1);
    std::vector<uint16_t> frame(320 * 240, 0x7FFF);
    vk->vram_transfer_in(0, 0, 320, 240, frame.data());
    EXPECT_EQ(s_up.count, 1) << "a movie frame in the scan-out area is not uploaded";
    vk->vram_transfer_in(0, 0, 64, 64, frame.data());
    EXPECT_EQ(s_up.count, 2) << "a small transfer is";
    gpu_write_gp1(0x08000000 | 0x01);          // leaving 24-bit
    vk->vram_write(0, 300, 1);
    EXPECT_EQ(s_up.count, 1);
    EXPECT_EQ(s_d24.skip_up, 0);
    gpu_write_gp1(0x08000000);
}

TEST_F(VkDeviceTest, FlatDrawingStillPendingIsReadBack) {
    ASSERT_TRUE(start(2)) << log();
    struct Case {
        const char* name;
        void (*draw)(const RenderBackend* vk);
        int x, y;
        uint16_t colour;
    } cases[] = {
        {"flat triangle", [](const RenderBackend* b) { b->draw_flat_triangle(10, 10, 30, 10, 10, 30, 0x001F); }, 12, 12,
         0x001F},
        {"flat rectangle", [](const RenderBackend* b) { b->draw_flat_rect(40, 10, 8, 8, 0x03E0); }, 42, 12, 0x03E0},
        {"line", [](const RenderBackend* b) { b->draw_line(60, 10, 80, 10, 0x7C00); }, 70, 10, 0x7C00},
        {"Gouraud triangle",
         [](const RenderBackend* b) { b->draw_gouraud_triangle(90, 10, 0x7FFF, 110, 10, 0x7FFF, 90, 30, 0x7FFF); }, 92,
         12, 0x7FFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)vk->vram_read(0, 0);  // CPU VRAM is current: nothing dirty
        c.draw(vk);                  // only queued in the flat batch
        EXPECT_EQ(vk->vram_read(c.x, c.y), c.colour);
    }
}

TEST_F(VkDeviceTest, WritesQueuedBeforeA24BitSwitchReachTheGpu) {
    ASSERT_TRUE(start()) << log();
    gpu_write_gp1(0x05000000);
    for (const bool entering : {true, false}) {
        SCOPED_TRACE(entering ? "entering" : "leaving");
        gpu_write_gp1(0x08000000 | 0x01 | (entering ? 0 : 0x10));
        vk->vram_write(1000, 500, 1);  // the display mode as the backend last saw it
        const uint16_t word = entering ? 0x1234 : 0x2345;
        std::vector<uint16_t> tile(16 * 16, word);
        vk->vram_transfer_in(600, 300, 16, 16, tile.data());  // queued, not sent yet
        gpu_write_gp1(0x08000000 | 0x01 | (entering ? 0x10 : 0));
        vk->vram_write(1000, 501, 2);                         // the write that sees the switch
        vk->draw_flat_rect(700, 300, 2, 2, 0x001F);            // GPU work, then a read back
        EXPECT_EQ(vk->vram_read(605, 305), word);
        EXPECT_EQ(vk->vram_read(701, 301), 0x001F);
    }
    gpu_write_gp1(0x08000000);
}

// Lines land on the software renderer's points: both end points, one point for a zero-length
// line, Gouraud colours stepped the same way.
TEST_F(VkDeviceTest, LinesDrawTheSoftwareRenderersPoints) {
    auto draw = [](const RenderBackend* b) {
        b->set_draw_area(0, 0, 1023, 511);
        b->draw_line(30, 30, 30, 30, 0x7FFF);
        b->draw_line(10, 5, 40, 5, 0x001F);
        b->draw_line(50, 40, 50, 10, 0x03E0);
        b->draw_shaded_line(60, 10, 0x001F, 100, 31, 0x7C00);
        b->draw_shaded_line(118, 10, 0x7FFF, 110, 60, 0x0000);
        b->draw_line(5, 60, 25, 50, 0x7C1F);
    };
    std::vector<uint16_t> expected(1024 * 512, 0);
    SW_BACKEND.init(expected.data());
    draw(&SW_BACKEND);
    ASSERT_TRUE(start(2)) << log();
    draw(vk);
    std::vector<uint16_t> actual(1024 * 512, 0);
    vk->vram_transfer_out(0, 0, 1024, 512, actual.data());
    int differences = 0;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 128; x++) {
            const size_t at = size_t(y) * 1024 + size_t(x);
            if (expected[at] == actual[at]) continue;
            if (++differences <= 10) ADD_FAILURE() << "(" << x << "," << y << ") expected " << expected[at] << " got " << actual[at];
        }
    EXPECT_EQ(differences, 0);
    EXPECT_EQ(actual[30 * 1024 + 30], 0x7FFF) << "a zero-length line is one point";
    EXPECT_EQ(actual[5 * 1024 + 40], 0x001F) << "the end point";
}

// A frame of everything the backend records: a transfer, a fill, flat, Gouraud and textured
// primitives in both semi-transparency kinds, lines, a copy, a draw-area change and a readout.
void draw_frame(const RenderBackend* vk, int frame) {
    uint16_t tile[16 * 16];
    for (int i = 0; i < 256; i++) tile[i] = uint16_t(0x8000 | ((i + frame) & 0x7FFF));
    vk->vram_transfer_in(640, 0, 16, 16, tile);
    vk->fill_rect(0, 0, 320, 240, 0x2108);
    vk->set_draw_area(0, 0, 319, 239);
    vk->draw_flat_triangle(10, 10, 200, 30, 40, 220, 0x001F);
    vk->draw_gouraud_triangle(100, 100, 0x7C00, 300, 120, 0x03E0, 150, 230, 0x001F);
    vk->set_semi_transparency(1, frame & 3);
    vk->draw_flat_rect(50 + frame % 100, 50, 64, 64, 0x03FF);
    vk->draw_textured_rect(200, 20, 16, 16, 0, 0, 0, 0, uint16_t(10 | (2 << 7)));
    vk->set_semi_transparency(0, 0);
    vk->set_mask_bits(frame & 1, (frame >> 1) & 1);
    vk->draw_textured_triangle(0, 0, 0, 0, 64, 0, 15, 0, 0, 64, 0, 15, 0, 0, uint16_t(10 | (2 << 7)));
    vk->set_mask_bits(0, 0);
    vk->draw_line(0, 239, 319, 0, 0x7FFF);
    vk->draw_shaded_line(0, 0, 0x001F, 319, 239, 0x7C00);
    vk->copy_rect(0, 0, 400, 0, 64, 64);
    vk->set_draw_area(0, 0, 1023, 511);
    if (frame % 50 == 0) (void)vk->vram_read(20, 20);
}

TEST_F(VkDeviceTest, ThreeHundredFramesUnderTheValidationLayer) {
    ASSERT_TRUE(start(2)) << log();
    for (int frame = 0; frame < 300; frame++) {
        draw_frame(vk, frame);
        ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, frame & 1, 1), 1);
    }
    vk_renderer_present_blank();
    const std::string out = log();
    EXPECT_FALSE(has_validation_error(out)) << out.substr(0, 4000);
    char json[49152];
    vk_perf_json(json, sizeof json, 10);
    EXPECT_NE(std::string(json).find("\"tex\":"), std::string::npos);
}

}  // namespace
