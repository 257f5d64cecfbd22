// Shared set-up of the software rasteriser tests: the software table behind a freshly reset GPU at
// scale 1, with helpers to place pixels and read them back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_vram_dirty.h"

constexpr uint16_t rgb(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }

struct Px {
    int x, y;
    uint16_t v;
};

// A few pixels drawn on a known background and checked exactly.
struct PixelCase {
    const char* name;
    void (*draw)(void);
    std::vector<Px> expect;
    int changed;  // pixels of the 64 x 64 corner that differ from the background; -1 unchecked
};

class SwRaster : public ::testing::Test {
protected:
    void SetUp() override {
        gr_set_backend(GR_BACKEND_SOFTWARE);
        sw_renderer_set_scale(1);
        sw_wide_configure(0, 0);
        gpu_vram_dirty_set_tracking(0);
        gpu_init();
    }
    void TearDown() override {
        sw_renderer_set_scale(1);
        sw_wide_configure(0, 0);
        gpu_vram_dirty_set_tracking(0);
    }

public:
    static uint16_t& px(int x, int y) { return gpu_get_vram()[(y & 511) * 1024 + (x & 1023)]; }
    static void gp0(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) gpu_write_gp0(w);
    }
    // Fills the w x h block at (x, y) with a value.
    static void fill(int x, int y, int w, int h, uint16_t v) {
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) px(x + i, y + j) = v;
    }
    // Resets, fills the 64 x 64 corner with the background, draws and checks.
    void run_case(const PixelCase& c, uint16_t background) {
        SCOPED_TRACE(c.name);
        SetUp();
        fill(0, 0, 64, 64, background);
        c.draw();
        for (const Px& p : c.expect) EXPECT_EQ(px(p.x, p.y), p.v) << "pixel (" << p.x << ", " << p.y << ")";
        if (c.changed >= 0) {
            EXPECT_EQ(count_not(0, 0, 64, 64, background), c.changed);
        }
    }
    // Pixels of the block that differ from the value.
    static int count_not(int x, int y, int w, int h, uint16_t v) {
        int n = 0;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) n += px(x + i, y + j) != v;
        return n;
    }
};
