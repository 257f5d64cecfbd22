// The OpenGL renderer against the software renderer under Xvfb (Mesa llvmpipe): the comparison
// corpus drawn by both at scale 1 gives the same CPU VRAM after the OpenGL readback, up to the
// per-case tolerances of renderer_corpus_compare.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/gpu_render.h"
#include "renderers/gpu_gl_renderer.h"
#include "tests/support/gl_window.h"
#include "tests/support/renderer_corpus.h"

namespace {

// Runs one drawing corpus through two backends and compares the resulting 1024 x 512 VRAM words.
// Each backend gets its own zeroed image, so leftovers from one run cannot hide a difference in
// the other. The software result is its bound image itself; the OpenGL result is fetched by a
// transfer.
std::vector<uint16_t> software_corpus() {
    std::vector<uint16_t> vram(1024 * 512, 0);
    SW_BACKEND.init(vram.data());
    renderer_corpus_run(&SW_BACKEND);
    return vram;
}

TEST(GlDifferential, CorpusMatchesTheSoftwareRendererAtScale1) {
    const std::vector<uint16_t> expected = software_corpus();

    GlTestWindow win;
    ASSERT_TRUE(win.ok()) << win.error();
    std::vector<uint16_t> vram(1024 * 512, 0);
    const RenderBackend* b = gl_backend_get();
    b->init(vram.data());
    // Set before the context exists, as the start-up line checked below reports the scale.
    b->set_scale(1);
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_init_context(win.window());
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(ok, 1) << log;
    EXPECT_NE(log.find("krovaneth: OpenGL context created ("), std::string::npos) << log;
    EXPECT_NE(log.find("krovaneth: GL GPU pipeline ready (internal scale 1x, mask-bit stencil, texture window, GPU "
                       "copy/upload)\n"),
              std::string::npos)
        << log;

    renderer_corpus_run(b);
    std::vector<uint16_t> read(1024 * 512, 0);
    // Drawing stays on the GPU until a readback, so the bound image alone could be stale.
    b->vram_transfer_out(0, 0, 1024, 512, read.data());
    const CorpusDiff d = renderer_corpus_compare(expected.data(), read.data());
    EXPECT_EQ(d.beyond_tolerance, 0) << renderer_corpus_report(d);
    // Debug output only; text that is not a number selects cell 0.
    if (const char* dump = std::getenv("PSX_TEST_CORPUS_DUMP"))
        std::printf("%s", renderer_corpus_describe_cell(std::atoi(dump), expected.data(), read.data()).c_str());
    RecordProperty("within_tolerance", std::to_string(d.within_tolerance));
    // Runs while the window still exists, since win is destroyed at scope end.
    gl_renderer_shutdown();
}

}  // namespace
