// Pictures in the common file formats (PNG, JPEG, BMP, TGA, GIF) decoded to 8-bit RGBA, for the
// artwork the host shows: the bezel and the window icon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct RgbaImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // R, G, B, A bytes, row after row
};

// False when the bytes are not a picture the decoder reads, or it has no pixels.
bool image_decode_rgba(const uint8_t* bytes, size_t size, RgbaImage* out);
