// Vulkan presentation on a 1920 x 1080 Xvfb screen, read back with screenshots: where a display
// lands in the window (a 4:3 frame, the display aspect when the frame is not fitted, a short CPU
// frame letterboxed, a wide surface), an out-of-date swapchain after a resize that drops exactly
// one frame, the on-screen images in their places, and the frame-record JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio_input/sdl_compat.h"
#include "renderers/osd_sources.h"
#include "renderers/vk_internal.h"
#include "state/psx_savestate_menu.h"
#include "tests/renderers/vk_fixture.h"

namespace {

class VkPresentTest : public VkDeviceFixture {
protected:
    VkPresentTest() {
        screen_w = 1920;
        screen_h = 1080;
    }
    // A screenshot once the server has the presented image.
    ScreenImage shot() {
        ScreenImage image;
        std::string error;
        EXPECT_TRUE(xvfb_screenshot(xvfb->display(), &image, &error)) << error;
        return image;
    }
    // Presents finished so far: one past the newest frame record's present index.
    static int records() {
        char json[1024];
        vk_perf_json(json, sizeof json, 1);
        const char* f = std::strstr(json, "{\"f\":");
        return f ? std::atoi(f + 5) + 1 : 0;
    }
};

constexpr uint32_t kRed = 0xF80000;
constexpr uint16_t kRed15 = 0x001F;

// First and last positions holding the colour along row y (span_x) or column x (span_y).
void span(const ScreenImage& s, bool along_x, int at, uint32_t colour, int* first, int* last) {
    *first = *last = -1;
    for (int i = 0, n = along_x ? s.width : s.height; i < n; i++)
        if ((along_x ? s.at(i, at) : s.at(at, i)) == colour) {
            if (*first < 0) *first = i;
            *last = i;
        }
}
void span_x(const ScreenImage& s, int y, uint32_t colour, int* first, int* last) { span(s, true, y, colour, first, last); }
void span_y(const ScreenImage& s, int x, uint32_t colour, int* first, int* last) { span(s, false, x, colour, first, last); }

TEST_F(VkPresentTest, DisplayPlacementInA1920x1080Window) {
    ASSERT_TRUE(start(2, 1, 1920, 1080)) << log();
    ASSERT_EQ(s_sc_extent.width, 1920u);
    vk->fill_rect(0, 0, 320, 240, kRed15);
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
    int first = 0, last = 0;
    ScreenImage s = shot();
    span_x(s, 540, kRed, &first, &last);
    EXPECT_EQ(first, 240);
    EXPECT_EQ(last, 1679);
    span_y(s, 960, kRed, &first, &last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 1079);

    // Not fitted: the display aspect (16:9 fills the window).
    vk_renderer_set_display_aspect(16, 9);
    vk_renderer_present_vram(0, 0, 320, 240, 0, 0);
    vk_renderer_present_vram(0, 0, 320, 240, 0, 0);
    s = shot();
    span_x(s, 540, kRed, &first, &last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 1919);
    // A 5:4 display aspect in the same window: 1350 wide, centred.
    vk_renderer_set_display_aspect(5, 4);
    vk_renderer_present_vram(0, 0, 320, 240, 0, 0);
    vk_renderer_present_vram(0, 0, 320, 240, 0, 0);
    s = shot();
    span_x(s, 540, kRed, &first, &last);
    EXPECT_EQ(first, 285);
    EXPECT_EQ(last, 285 + 1350 - 1);

    // A CPU frame of 640 x 224: letterboxed to y 36..1043, x 240..1679.
    std::vector<uint32_t> frame(640 * 224, 0xFFF80000u);
    vk_renderer_present_cpu(frame.data(), 640, 224, 0);
    vk_renderer_present_cpu(frame.data(), 640, 224, 0);
    s = shot();
    span_y(s, 960, kRed, &first, &last);
    EXPECT_EQ(first, 36);
    EXPECT_EQ(last, 1043);
    span_x(s, 540, kRed, &first, &last);
    EXPECT_EQ(first, 240);
    EXPECT_EQ(last, 1679);

    vk_renderer_present_blank();
    vk_renderer_present_blank();
    EXPECT_EQ(shot().at(960, 540), 0u);
}

TEST_F(VkPresentTest, AfterAStateLoadTheFirstPresentShowsTheLoadedVram) {
    ASSERT_TRUE(start(1, 1, 1920, 1080)) << log();
    vk_renderer_present_vram(0, 0, 320, 240, 0, 1);
    // A load replaces CPU VRAM behind the backend's back.
    std::fill(vram.begin(), vram.begin() + 1024 * 240, kRed15);
    vk_renderer_restage_vram_after_savestate();
    vk_renderer_present_vram(0, 0, 320, 240, 0, 1);
    vk_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(shot().at(960, 540), kRed);
}

// A pause (the rewind panel) shows the last picture again, from VRAM or from a CPU frame, where
// it was; after a blank, or before any picture, it stays blank.
TEST_F(VkPresentTest, HoldingTheLastPictureShowsItAgain) {
    ASSERT_TRUE(start(1, 1, 1920, 1080)) << log();
    vk_renderer_present_hold_last();
    vk_renderer_present_hold_last();
    EXPECT_EQ(shot().at(960, 540), 0u) << "nothing presented yet";
    vk->fill_rect(0, 0, 320, 240, kRed15);
    vk_renderer_present_vram(0, 0, 320, 240, 0, 1);
    for (int i = 0; i < 2; i++) vk_renderer_present_hold_last();
    ScreenImage s = shot();
    EXPECT_EQ(s.at(960, 540), kRed);
    EXPECT_EQ(s.at(100, 540), 0u) << "still fitted to 4:3";

    std::vector<uint32_t> frame(640 * 224, 0xFF00F800u);  // green, letterboxed
    vk_renderer_present_cpu(frame.data(), 640, 224, 0);
    for (int i = 0; i < 2; i++) vk_renderer_present_hold_last();
    s = shot();
    EXPECT_EQ(s.at(960, 540), 0x00F800u);
    EXPECT_EQ(s.at(960, 20), 0u);

    vk_renderer_present_blank();
    for (int i = 0; i < 2; i++) vk_renderer_present_hold_last();
    EXPECT_EQ(shot().at(960, 540), 0u);
}

TEST_F(VkPresentTest, WideSurfaceFillsTheWindowWidth) {
    ASSERT_TRUE(start(1, 1, 1920, 1080)) << log();
    constexpr uint32_t kFullRed = 0xFF0000;  // a clear writes channel / 31: 31 is 1.0
    vk->wide_configure(426, 53);
    vk->wide_set_target(0);
    vk->wide_clear(0, 0, 240, kRed15);
    EXPECT_EQ(vk_renderer_present_wide(512, 0, 240, 0), 0);  // no surface for that base
    ASSERT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 1);
    ASSERT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 1);
    int first = 0, last = 0;
    const ScreenImage s = shot();
    span_x(s, 540, kFullRed, &first, &last);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 1917);
    std::vector<uint32_t> row(426 * 4);
    EXPECT_EQ(vk->render_wide_display(row.data(), 426 * 4, 0, 10, 2), 426 * 2);
    EXPECT_EQ(row[100], 0xFF000000u | kFullRed);
}

TEST_F(VkPresentTest, ResizeMakesTheSwapchainOutOfDateAndDropsOneFrame) {
    ASSERT_TRUE(start(1, 1, 1920, 1080)) << log();
    vk->fill_rect(0, 0, 320, 240, kRed15);
    const int at_start = records();
    for (int i = 0; i < 3; i++) vk_renderer_present_vram(0, 0, 320, 240, 0, 1);
    ASSERT_EQ(records(), at_start + 3);
    SDL_SetWindowSize(window, 1024, 768);
    // The server takes the new size; the driver notices at the next acquire.
    for (int i = 0; i < 20 && s_sc_extent.width == 1920; i++) {
        SDL_PumpEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int before = records();
        EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
        if (s_sc_extent.width != 1920) {
            EXPECT_EQ(records(), before) << "the frame that met the old swapchain is dropped";
        }
    }
    ASSERT_EQ(s_sc_extent.width, 1024u);
    ASSERT_EQ(s_sc_extent.height, 768u);
    const int before = records();
    vk_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(records(), before + 1) << "the next frame presents on the new swapchain";
    int first = 0, last = 0;
    span_x(shot(), 400, kRed, &first, &last);
    EXPECT_EQ(last - first + 1, 1024);
}

TEST(VkFrame, FitTable) {
    const struct {
        int W, H, num, den, x, y, w, h;
    } cases[] = {
        {1920, 1080, 4, 3, 240, 0, 1440, 1080},
        {1024, 1024, 4, 3, 0, 128, 1024, 768},
        {1920, 1080, 16, 9, 0, 0, 1920, 1080},
        {1000, 1000, 16, 9, 0, 219, 1000, 562},
    };
    for (const auto& c : cases) {
        const VkRect2D r = vk_fit_frame(c.W, c.H, c.num, c.den);
        EXPECT_EQ(r.offset.x, c.x);
        EXPECT_EQ(r.offset.y, c.y);
        EXPECT_EQ(int(r.extent.width), c.w);
        EXPECT_EQ(int(r.extent.height), c.h);
    }
}

// On-screen images the test hands the presenter as the frontend does: a banner wider than the
// window, a 32 x 100 volume bar and the save-state menu panel.
std::vector<uint32_t> s_banner(2000 * 10, 0xFFFF0000u), s_volume(32 * 100, 0xFF00FF00u);
int s_presents_done = 0;
int banner_source(OsdImage* out) {
    *out = OsdImage{s_banner.data(), 2000, 10};
    return 1;
}
int volume_source(OsdImage* out) {
    *out = OsdImage{s_volume.data(), 32, 100};
    return 1;
}
int menu_source(OsdImage* out) { return psx_savestate_menu_overlay_image(&out->pixels, &out->w, &out->h); }
void count_present(void) { ++s_presents_done; }

TEST_F(VkPresentTest, OnScreenImagesAreDrawnOverTheFrameInTheirPlaces) {
    ASSERT_TRUE(start(1, 1, 1920, 1080)) << log();
    const OsdSources sources = {nullptr, banner_source, volume_source, nullptr, menu_source, count_present};
    renderer_set_osd_sources(&sources);
    psx_savestate_menu_set_state(1, 0);
    const uint32_t* menu = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(psx_savestate_menu_overlay_image(&menu, &w, &h), 1);
    const uint32_t corner = menu[0] & 0xFFFFFF, centre = menu[size_t(h / 2) * size_t(w) + size_t(w / 2)] & 0xFFFFFF;
    ASSERT_NE(corner | centre, 0u) << "a menu image that is not all black";
    s_presents_done = 0;
    vk_renderer_present_blank();
    vk_renderer_present_blank();
    const ScreenImage s = shot();
    EXPECT_EQ(s_presents_done, 2) << "the frontend hears of every present";
    // The banner at (8, 8), cut at the window's right edge.
    EXPECT_EQ(s.at(7, 8), 0u);
    EXPECT_EQ(s.at(8, 8), 0xFF0000u);
    EXPECT_EQ(s.at(1919, 17), 0xFF0000u);
    EXPECT_EQ(s.at(1000, 18), 0u);
    // The volume bar 8 pixels from the right edge, centred vertically.
    EXPECT_EQ(s.at(1880, 490), 0x00FF00u);
    EXPECT_EQ(s.at(1911, 589), 0x00FF00u);
    EXPECT_EQ(s.at(1879, 540), 0u);
    EXPECT_EQ(s.at(1912, 540), 0u);
    EXPECT_EQ(s.at(1890, 489), 0u);
    // The save-state menu at the centre.
    EXPECT_EQ(s.at((1920 - w) / 2, (1080 - h) / 2), corner);
    EXPECT_EQ(s.at(960, 540), centre);
    EXPECT_EQ(s.at((1920 - w) / 2 - 1, 540), 0u);
    EXPECT_EQ(s.at(960, (1080 + h) / 2), 0u);

    psx_savestate_menu_set_state(0, 0);
    renderer_set_osd_sources(nullptr);
    vk_renderer_present_blank();
    vk_renderer_present_blank();
    EXPECT_EQ(shot().at(960, 540), 0u);
    EXPECT_EQ(shot().at(8, 8), 0u);
    EXPECT_EQ(s_presents_done, 2);
}

TEST_F(VkPresentTest, FrameRecordsAsJson) {
    ASSERT_TRUE(start(1, 1, 640, 480)) << log();
    for (int i = 0; i < 3; i++) vk_renderer_present_blank();
    char json[49152];
    const int len = vk_perf_json(json, sizeof json, 1);
    EXPECT_EQ(len, int(std::strlen(json)));
    EXPECT_EQ(json[0], '[');
    EXPECT_STREQ(json + len - 2, "}]");
    EXPECT_NE(std::string(json).find("\"sync\":1,"), std::string::npos) << json;
    // A buffer too small for one record is cut, never overrun, and stays terminated.
    char tiny[40];
    EXPECT_LT(vk_perf_json(tiny, sizeof tiny, 5), int(sizeof tiny));
    EXPECT_EQ(tiny[0], '[');
}

}  // namespace
