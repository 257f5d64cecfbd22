// A PNG picture decoded to 8-bit RGB, for tests that check what a tool or the runtime drew.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    // 0xRRGGBB of the pixel at (x, y).
    uint32_t at(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

// False when the file cannot be read or is not a PNG.
bool load_png(const std::string& path, Picture* out);
