// The renderer interface: table selection and the forwarders' narrowing and optional slots.
#include <gtest/gtest.h>

#include <string>

#include "gpu/gpu_render.h"
#include "tests/support/recording_render_backend.h"

namespace {

// Drives the gr_ forwarders and checks what reaches the installed table of function pointers:
// which table a number selects, how wide arguments are cut down, and what happens when a slot is
// null. A recording table stands in for a renderer and turns the calls into text that can be
// compared. The installed table is global state, so the software renderer is selected again after
// each test.
class RendererInterface : public ::testing::Test {
protected:
    void TearDown() override { gr_set_backend(GR_BACKEND_SOFTWARE); }
};

// Unknown numbers such as 7 and -1 fall back to table 0 and print nothing, while 1 and 2 announce
// themselves on stdout, which is why the capture starts before the selection.
TEST_F(RendererInterface, SelectionByNumber) {
    const struct {
        int which;
        int effective;
        const char* name;
        const char* announced;
    } cases[] = {
        {0, 0, "software", ""},
        {7, 0, "software", ""},
        {-1, 0, "software", ""},
        {1, 1, "opengl", "krovaneth: renderer = opengl (opengl)\n"},
        {2, 2, "vulkan", "krovaneth: renderer = vulkan (vulkan)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which);
        ::testing::internal::CaptureStdout();
        gr_set_backend(c.which);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.announced);
        EXPECT_EQ(gr_backend(), c.effective);
        EXPECT_STREQ(gr_current_table()->name, c.name);
    }
    gr_set_backend(GR_BACKEND_VULKAN);
    // The Vulkan table leaves this slot null, so the forwarder has to answer 0 by itself instead
    // of calling through it.
    EXPECT_EQ(gr_current_table()->wide_dump_full, nullptr);
    int w = 1, h = 1;
    uint32_t pixel;
    EXPECT_EQ(gr_wide_dump_full(&pixel, 1, &w, &h, 0), 0);
}

TEST_F(RendererInterface, ForwardersNarrowColoursAndPages) {
    recording_backend_install();
    gr_fill_rect(1, 2, 3, 4, 0x18001);
    // The last three arguments keep their low 16 bits: 0x10010 becomes 16, 0x20001 becomes 1 and
    // 0x3FFFF becomes 65535.
    gr_draw_textured_rect(0, 0, 1, 1, 0, 0, 0x10010, 0x20001, 0x3FFFF);
    gr_vram_write(5, 6, 0xABCDE);
    EXPECT_EQ(recording_backend_texts(), (std::vector<std::string>{
                                             "fill_rect(1,2,3,4,32769)",
                                             "draw_textured_rect(0,0,1,1,0,0,16,1,65535)",
                                             "vram_write(5,6,48350)",
                                         }));
    recording_backend_uninstall();
}

TEST_F(RendererInterface, EmptyOptionalSlotsAreSkipped) {
    // Works on a copy, so clearing slots leaves the shared recording table whole for its later use
    // here.
    RenderBackend table = *recording_backend_table();
    table.set_precise_triangle = nullptr;
    table.set_perspective_triangle = nullptr;
    table.wide_configure = nullptr;
    table.wide_set_target = nullptr;
    table.wide_disable_target = nullptr;
    table.wide_clear = nullptr;
    table.wide_clear_margins = nullptr;
    table.render_wide_display = nullptr;
    table.wide_dump_full = nullptr;
    gr_set_backend_table(&table);
    // Cleared after the switch, so whatever is recorded from here on comes from the forwarders
    // below.
    recording_backend_clear();
    gr_set_precise_triangle(1, 1, 2, 3, 4, 5, 6);
    gr_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    gr_wide_configure(400, 40);
    gr_wide_set_target(0);
    gr_wide_disable_target();
    gr_wide_clear(0, 0, 1, 0);
    gr_wide_clear_margins(0, 0, 1, 0, 3);
    uint32_t pixel = 0;
    int w, h;
    EXPECT_EQ(gr_render_wide_display(&pixel, 4, 0, 0, 1), 0);
    EXPECT_EQ(gr_wide_dump_full(&pixel, 1, &w, &h, 0), 0);
    EXPECT_EQ(gr_wide_supported(), 0);
    EXPECT_TRUE(recording_backend_calls().empty());
    // Replaces the local table before it goes out of scope; with the slots filled, wide support is
    // reported again.
    gr_set_backend_table(recording_backend_table());
    EXPECT_EQ(gr_wide_supported(), 1);
    gr_set_backend_table(nullptr);
}

}  // namespace
