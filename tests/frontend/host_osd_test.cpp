// On-screen messages: the toast image and its cap, expiry on an injected clock, the volume and its
// bar, scale and margin by logical height, and a toast on a real display, read back from Xvfb.
#include "frontend/host_osd.h"

#include <gtest/gtest.h>

#include <string>

#include "audio_input/host_input.h"
#include "tests/support/virtual_gamepad.h"
#include "tests/support/xvfb_server.h"

namespace {

uint32_t s_now = 1000;
uint32_t test_clock() { return s_now; }

class HostOsd : public ::testing::Test {
protected:
    void SetUp() override {
        host_osd_reset_for_test();
        host_ticks_set_source_for_test(test_clock);
        s_now = 1000;
    }
    void TearDown() override {
        host_ticks_set_source_for_test(nullptr);
        host_osd_reset_for_test();
    }
};

struct Image {
    uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    uint32_t at(int x, int y) const { return pixels[y * w + x]; }
};

Image text_image() {
    Image i;
    host_osd_image(&i.pixels, &i.w, &i.h);
    return i;
}

TEST_F(HostOsd, ToastImageAndItsCap) {
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
    const std::string seventy(70, 'W');
    host_osd_push(seventy.c_str(), 0);
    EXPECT_EQ(std::string(host_osd_last_text()), std::string(63, 'W'));
    Image i = text_image();
    ASSERT_NE(i.pixels, nullptr);
    EXPECT_EQ(i.w, 16 * 63 + 8);
    EXPECT_EQ(i.h, 24);
    EXPECT_EQ(i.at(0, 0), 0xFF202020u);
    // 'W' row 0 is 0x63: columns 0, 1, 5 and 6 of the glyph, each pixel a 2 x 2 block at (4, 4).
    EXPECT_EQ(i.at(4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(i.at(5, 5), 0xFFFFFFFFu);
    EXPECT_EQ(i.at(8, 4), 0xFF202020u);
    EXPECT_EQ(i.at(14, 4), 0xFFFFFFFFu);

    // A character outside the font is drawn as '?'.
    host_osd_push("\x80", 500);
    const Image odd = text_image();
    const std::vector<uint32_t> odd_pixels(odd.pixels, odd.pixels + odd.w * odd.h);
    host_osd_push("?", 500);
    const Image q = text_image();
    EXPECT_EQ(std::vector<uint32_t>(q.pixels, q.pixels + q.w * q.h), odd_pixels);
    EXPECT_EQ(q.w, 24);

    host_osd_push(nullptr, 100);
    host_osd_push("", 100);
    EXPECT_STREQ(host_osd_last_text(), "?");  // ignored
}

TEST_F(HostOsd, ExpiryAndTheLastClearingPresent) {
    host_osd_push("Fast forward: 4x", 0);
    EXPECT_EQ(host_osd_last_ms(), 2000u);
    s_now = 2999;
    EXPECT_EQ(host_osd_needs_present(), 1);
    EXPECT_EQ(text_image().w, 16 * 16 + 8);
    s_now = 3000;
    EXPECT_EQ(host_osd_needs_present(), 1);  // one more present to erase it
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(host_osd_present_done(), 0);
    EXPECT_EQ(host_osd_needs_present(), 0);

    // A second toast replaces the first at once; the status line shows when no toast does.
    host_osd_set_status("60 fps");
    host_osd_push("one", 100);
    host_osd_push("three", 100);
    EXPECT_EQ(text_image().w, 16 * 5 + 8);
    s_now += 100;
    EXPECT_EQ(text_image().w, 16 * 6 + 8);  // the status line
    EXPECT_EQ(host_osd_present_done(), 1);
    host_osd_set_status(nullptr);
    EXPECT_EQ(host_osd_needs_present(), 1);
    EXPECT_EQ(host_osd_present_done(), 0);
    EXPECT_EQ(host_osd_needs_present(), 0);

    // Expiry survives the millisecond counter wrapping.
    s_now = 0xFFFFFF00u;
    host_osd_push("wrap", 1000);
    s_now = 0x100;
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 1);
    s_now = 0x300;
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
}

int lit_rows(const Image& bar) {
    int rows = 0;
    for (int y = 4; y < 236; y++) rows += bar.at(16, y) == 0xFFFFFFFFu;
    return rows;
}

TEST_F(HostOsd, VolumeAndItsBar) {
    host_volume_set(98);
    EXPECT_EQ(host_volume_adjust(5), 100);
    Image bar;
    ASSERT_EQ(host_osd_volume_image(&bar.pixels, &bar.w, &bar.h), 1);
    EXPECT_EQ(bar.w, 32);
    EXPECT_EQ(bar.h, 240);
    EXPECT_EQ(bar.at(0, 0), 0xFFE0E0E0u);
    EXPECT_EQ(bar.at(3, 100), 0xFFE0E0E0u);
    EXPECT_EQ(lit_rows(bar), 232);
    const struct {
        int percent, rows;
    } cases[] = {{50, 116}, {1, 2}, {0, 0}, {150, 232}};
    for (const auto& c : cases) {
        host_osd_show_volume(c.percent, 0);
        host_osd_volume_image(&bar.pixels, &bar.w, &bar.h);
        EXPECT_EQ(lit_rows(bar), c.rows) << c.percent;
        if (c.rows > 0 && c.rows < 232) {
            EXPECT_EQ(bar.at(16, 235), 0xFFFFFFFFu) << "filled from the bottom";
            EXPECT_EQ(bar.at(16, 4), 0xFF202020u);
        }
    }
    host_volume_set(-4);
    EXPECT_EQ(host_volume_get(), 0);
    EXPECT_EQ(host_volume_adjust(-5), 0);
    host_volume_set(300);
    EXPECT_EQ(host_volume_get(), 100);
    // The bar lives 2,000 ms; once expired it is gone but asks for one clearing present.
    s_now += 2000;
    EXPECT_EQ(host_osd_needs_present(), 1);
    EXPECT_EQ(host_osd_volume_image(&bar.pixels, &bar.w, &bar.h), 0);
    EXPECT_EQ(bar.pixels, nullptr);
}

TEST(HostOsdLayout, ScaleAndMarginByLogicalHeight) {
    const struct {
        int height, scale, margin;
    } cases[] = {{240, 1, 8}, {479, 1, 8}, {480, 1, 8}, {720, 1, 8}, {960, 2, 16}, {1080, 2, 16},
                 {2160, 4, 32}, {4319, 8, 64}, {4320, 8, 64}, {9000, 8, 64}};
    for (const auto& c : cases) {
        int k = 0, m = 0;
        host_osd_scale_for_height(c.height, &k, &m);
        EXPECT_EQ(k, c.scale) << c.height;
        EXPECT_EQ(m, c.margin) << c.height;
    }
}

// A toast drawn by the SDL presenter path, as the player sees it on a display of the test's own.
TEST(HostOsdScreen, ToastOnAnXvfbDisplay) {
    XvfbServer xvfb(640, 480);
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    ScopedX11Sdl sdl(xvfb.display());
    ASSERT_TRUE(sdl.ok()) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("osd", 0, 0, 640, 480, SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    SDL_RenderSetLogicalSize(renderer, 640, 480);
    host_osd_reset_for_test();
    host_osd_push("Fast forward: 4x", 0);
    ScreenImage shot;
    std::string error;
    bool seen = false;
    for (int attempt = 0; attempt < 40 && !seen; attempt++) {
        SDL_PumpEvents();
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        host_osd_draw_sdl(renderer);
        SDL_RenderPresent(renderer);
        SDL_Delay(25);
        ASSERT_TRUE(xvfb_screenshot(xvfb.display(), &shot, &error)) << error;
        seen = shot.at(9, 9) == 0x202020;
    }
    ASSERT_TRUE(seen) << "no toast background at (9, 9): 0x" << std::hex << shot.at(9, 9);
    // At a logical height of 480: scale 1, margin 8, a 264 x 24 image.
    int white = 0;
    for (int y = 8; y < 32; y++)
        for (int x = 8; x < 8 + 264; x++) white += shot.at(x, y) == 0xFFFFFF;
    EXPECT_GT(white, 100);
    EXPECT_EQ(shot.at(8 + 264 + 2, 20), 0u) << "right of the toast";
    EXPECT_EQ(shot.at(20, 8 + 24 + 2), 0u) << "below the toast";
    EXPECT_EQ(shot.at(6, 6), 0u) << "the margin";
    host_osd_release_sdl();  // the cached textures go before their renderer
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    host_osd_reset_for_test();
}

}  // namespace
