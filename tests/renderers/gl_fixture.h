// The OpenGL backend on a window of its own Xvfb (Mesa llvmpipe), with CPU VRAM bound, a context at
// the asked scale and the drawing state reset; shot() reads the screen back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gpu/gpu_render.h"
#include "renderers/gpu_gl_renderer.h"
#include "tests/support/gl_window.h"
#include "tests/support/renderer_corpus.h"
#include "tests/support/xvfb_server.h"

inline uint16_t rgb15(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }

class GlPresent : public testing::Test {
protected:
    void start(int scale, int w, int h) {
        win = std::make_unique<GlTestWindow>(w, h, w, h);
        ASSERT_TRUE(win->ok()) << win->error();
        b = gl_backend_get();
        b->init(vram.data());
        b->set_scale(scale);
        ASSERT_EQ(gl_renderer_init_context(win->window()), 1);
        renderer_corpus_reset_state(b, 0, 0, 1023, 511);
    }
    void TearDown() override {
        gl_renderer_set_bezel(nullptr, 0, 0);
        gl_renderer_shutdown();
    }
    ScreenImage shot() {
        ScreenImage img;
        std::string error;
        EXPECT_TRUE(xvfb_screenshot(win->xvfb().display(), &img, &error)) << error;
        return img;
    }
    // A 320 x 240 picture at (0, 0): four quadrants.
    void draw_quadrants() {
        b->fill_rect(0, 0, 160, 120, rgb15(31, 0, 0));
        b->fill_rect(160, 0, 160, 120, rgb15(0, 31, 0));
        b->fill_rect(0, 120, 160, 120, rgb15(0, 0, 31));
        b->draw_flat_rect(160, 120, 160, 120, rgb15(31, 31, 31));
    }

    std::unique_ptr<GlTestWindow> win;
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
    const RenderBackend* b = nullptr;
};
