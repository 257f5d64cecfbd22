// The OpenGL backend's context, coherence and mask rules, drawn for real under Xvfb (Mesa
// llvmpipe): the ready and fall-back lines, scale requests, dual raster, readback at shutdown,
// the mask-bit stencil and CPU writes around a switch to 24-bit display.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio_input/sdl_compat.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "renderers/gl_api.h"
#include "renderers/gpu_gl_renderer.h"
#include "tests/support/gl_window.h"

namespace {

const char* s_hidden = nullptr;
void* loader_without(const char* name) {
    if (s_hidden && std::strcmp(name, s_hidden) == 0) return nullptr;
    return SDL_GL_GetProcAddress(name);
}

// A window, CPU VRAM bound to the OpenGL table and a context at the given scale.
class GlBackend : public testing::Test {
protected:
    void start(int scale = 1, int dual = 0) {
        ASSERT_TRUE(win.ok()) << win.error();
        b = gl_backend_get();
        b->init(vram.data());
        b->set_scale(scale);
        gl_renderer_set_cpu_auth_dual(dual);
        testing::internal::CaptureStdout();
        ok = gl_renderer_init_context(win.window());
        log = testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        gl_renderer_shutdown();
        gl_renderer_set_cpu_auth_dual(0);
        gl_api_set_proc_loader(nullptr);
    }
    void default_state() {
        b->set_semi_transparency(0, 0);
        b->set_mask_bits(0, 0);
        b->set_texture_window(0);
        b->set_color_modulation(128, 128, 128, 1);
        b->set_draw_area(0, 0, 1023, 511);
    }

    GlTestWindow win;
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
    const RenderBackend* b = nullptr;
    int ok = 0;
    std::string log;
};

TEST_F(GlBackend, MissingEntryPointFallsBackToSoftware) {
    s_hidden = "glBindFragDataLocationIndexed";
    gl_api_set_proc_loader(loader_without);
    start();
    EXPECT_EQ(ok, 0);
    EXPECT_NE(log.find("krovaneth: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(gl_renderer_has_context());
    // The table still draws, through the software renderer into CPU VRAM.
    default_state();
    b->draw_flat_rect(10, 10, 4, 4, 0x001F);
    EXPECT_EQ(b->vram_read(11, 11), 0x001F);
    EXPECT_EQ(b->vram_read(14, 11), 0x0000);
}

TEST_F(GlBackend, ScaleRequestsAreClampedAndTakeEffectAtCreation) {
    b = gl_backend_get();
    b->set_scale(7);
    start(7);
    ASSERT_EQ(ok, 1) << log;
    EXPECT_EQ(b->scale(), 4);
    EXPECT_NE(log.find("krovaneth: GL GPU pipeline ready (internal scale 4x, mask-bit stencil, texture window, GPU "
                       "copy/upload)\n"),
              std::string::npos)
        << log;
    b->set_scale(0);
    EXPECT_EQ(b->scale(), 4);  // a running context keeps its scale
    b->set_texture_filter(5);
    EXPECT_EQ(b->texture_filter(), 1);
    b->set_texture_filter(0);
}

TEST_F(GlBackend, DualRasterKeepsCpuVramExactWithoutReadback) {
    start(2, 1);
    ASSERT_EQ(ok, 1) << log;
    EXPECT_NE(log.find("krovaneth: GL GPU pipeline ready (dual-raster, internal scale 2x, SW@1x authority, no FBO "
                       "readback)\n"),
              std::string::npos)
        << log;
    default_state();
    b->fill_rect(100, 50, 8, 8, 0x7C1F);
    EXPECT_EQ(vram[50 * 1024 + 100], 0x7C1F);  // the software renderer filled CPU VRAM at once
    // A readback would bring the GPU's copy over this; dual raster never reads back.
    vram[50 * 1024 + 101] = 0x1234;
    EXPECT_EQ(b->vram_read(100, 50), 0x7C1F);
    EXPECT_EQ(b->vram_read(101, 50), 0x1234);
}

TEST_F(GlBackend, ReadsAfterGpuDrawingReadBackAndShutdownKeepsTheImage) {
    start(2);
    ASSERT_EQ(ok, 1) << log;
    default_state();
    b->draw_flat_rect(10, 10, 4, 4, 0x03E0);
    EXPECT_EQ(vram[11 * 1024 + 11], 0);  // only the GPU drew
    EXPECT_EQ(b->vram_read(11, 11), 0x03E0);
    EXPECT_EQ(b->vram_read(14, 11), 0x0000);
    // A second read without drawing between does not read back again: CPU VRAM is current.
    vram[0] = 0x4321;
    EXPECT_EQ(b->vram_read(0, 0), 0x4321);
    vram[0] = 0;
    b->draw_flat_rect(20, 20, 2, 2, 0x001F);
    gl_renderer_shutdown();
    EXPECT_EQ(vram[20 * 1024 + 20], 0x001F);
}

TEST_F(GlBackend, StpTexelsSetTheStencilAndCheckMaskKeepsThem) {
    start(1);
    ASSERT_EQ(ok, 1) << log;
    default_state();
    // A 15-bit texture at (512, 0): STP texels on even columns.
    std::vector<uint16_t> tex(16 * 16);
    for (int i = 0; i < 16 * 16; ++i) tex[size_t(i)] = (i & 1) ? 0x001F : 0x83E0;
    b->vram_transfer_in(512, 0, 16, 16, tex.data());
    const uint16_t page = 8 | 2 << 7;
    // Drawn with check-mask and set-mask off: STP texels set the mask bit, the stencil goes stale.
    b->draw_textured_rect(0, 100, 16, 16, 0, 0, 0, 0, page);
    // Check-mask on: the stencil is rebuilt before the next primitive.
    b->set_mask_bits(0, 1);
    b->draw_flat_rect(0, 100, 16, 16, 0x7C00);
    b->set_mask_bits(0, 0);
    EXPECT_EQ(b->vram_read(0, 100), 0x83E0);  // masked: kept
    EXPECT_EQ(b->vram_read(1, 100), 0x7C00);  // unmasked: overwritten

    // With check-mask on while drawing, STP texels set their stencil bit at once.
    b->set_mask_bits(0, 1);
    b->draw_textured_triangle(0, 200, 0, 0, 16, 200, 16, 0, 0, 216, 0, 16, 0, 0, page);
    b->draw_flat_rect(0, 200, 16, 1, 0x7C00);
    b->set_mask_bits(0, 0);
    EXPECT_EQ(b->vram_read(0, 200), 0x83E0);
    EXPECT_EQ(b->vram_read(1, 200), 0x7C00);
}

TEST_F(GlBackend, TexturedPrimitivesSeeWhatWasDrawnBeforeThem) {
    start(2);
    ASSERT_EQ(ok, 1) << log;
    default_state();
    // Draw a texel colour into a texture page, then sample it in the same batch run.
    b->draw_flat_rect(512, 0, 4, 4, 0x001F);
    b->draw_textured_rect(0, 0, 4, 4, 0, 0, 0, 0, 8 | 2 << 7);
    EXPECT_EQ(b->vram_read(1, 1), 0x001F);
    // A copy overlapping its own destination reads the source as it was.
    for (int x = 0; x < 40; ++x) b->vram_write(x, 300, uint16_t(x + 1));
    b->copy_rect(0, 300, 8, 300, 32, 1);
    for (int x = 0; x < 32; ++x) EXPECT_EQ(b->vram_read(x + 8, 300), uint16_t(x + 1)) << x;
}

// The display switched to 24-bit (start 0, 0; 320 x 240) until the object goes.
struct Depth24Display {
    Depth24Display() {
        gpu_write_gp1(0x05000000);
        gpu_write_gp1(0x08000000 | 0x10 | 0x01);
    }
    ~Depth24Display() { gpu_write_gp1(0x08000000); }
};

TEST_F(GlBackend, TheFirstWriteInto24BitDisplaySurvivesInBothCopies) {
    start(2);
    ASSERT_EQ(ok, 1) << log;
    default_state();
    struct Case {
        const char* name;
        int x, y, w, h;
        bool reaches_gpu;  // a frame-sized transfer into the scan-out area is movie data
    } cases[] = {{"a still frame in one transfer", 0, 0, 480, 240, false},
                 {"a small picture beside the scan-out area", 600, 0, 64, 64, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b->vram_write(1023, 511, 0);  // a CPU write in 15-bit display
        // The GPU drew since the last readback, so entering 24-bit reads back first.
        b->draw_flat_rect(700, 400, 4, 4, 0x03E0);
        Depth24Display d24;
        ASSERT_EQ(gpu_display_is_depth24(), 1);
        std::vector<uint16_t> picture(size_t(c.w) * size_t(c.h));
        for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint16_t(0x1000 + (i * 7) % 0x6FFF);
        b->vram_transfer_in(c.x, c.y, c.w, c.h, picture.data());
        EXPECT_EQ(b->vram_read(c.x, c.y), picture[0]);
        EXPECT_EQ(b->vram_read(c.x + c.w - 1, c.y + c.h - 1), picture.back());
        // The readout goes through the same readback rule and keeps it.
        uint32_t shown[4];
        (void)b->render_display(shown, 4 * 4, c.x, c.y, 4, 1);
        EXPECT_EQ(b->vram_read(c.x + 1, c.y), picture[1]);
        if (!c.reaches_gpu) continue;
        // Drawing elsewhere, then reading, brings the GPU's copy back into CPU VRAM.
        b->draw_flat_rect(700, 410, 2, 2, 0x001F);
        EXPECT_EQ(b->vram_read(c.x + 1, c.y + 1), picture[size_t(c.w) + 1]);
        EXPECT_EQ(b->vram_read(c.x + c.w - 1, c.y + c.h - 1), picture.back());
    }
}

TEST_F(GlBackend, WritesQueuedBeforeA24BitSwitchReachTheGpu) {
    start(1);
    ASSERT_EQ(ok, 1) << log;
    default_state();
    for (const bool entering : {true, false}) {
        SCOPED_TRACE(entering ? "entering" : "leaving");
        std::unique_ptr<Depth24Display> d24;
        if (!entering) {
            d24 = std::make_unique<Depth24Display>();
            b->vram_write(1000, 500, 1);  // the switch itself
        }
        const uint16_t word = entering ? 0x1234 : 0x2345;
        std::vector<uint16_t> tile(16 * 16, word);
        (void)b->vram_read(0, 0);                         // nothing dirty on the GPU side
        b->vram_transfer_in(600, 300, 16, 16, tile.data());  // queued, not sent yet
        if (entering)
            d24 = std::make_unique<Depth24Display>();
        else
            d24.reset();
        b->vram_write(1000, 501, 2);                      // the write that sees the switch
        b->draw_flat_rect(700, 300, 2, 2, 0x001F);         // GPU work, then a read back
        EXPECT_EQ(b->vram_read(605, 305), word);
        EXPECT_EQ(b->vram_read(701, 301), 0x001F);
    }
}

}  // namespace
