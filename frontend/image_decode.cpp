// The one place the picture decoder is compiled (see image_decode.h).
#include "frontend/image_decode.h"

#include <climits>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#include <stb/stb_image.h>

// Turns an in-memory picture file into a caller-owned RGBA image, with the output cleared first so
// a failure leaves it empty.
bool image_decode_rgba(const uint8_t* bytes, size_t size, RgbaImage* out) {
    *out = RgbaImage{};
    // The decoder takes its length as an int, so larger buffers are turned away before the cast.
    if (!bytes || size == 0 || size > size_t(INT_MAX)) return false;
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(bytes, int(size), &w, &h, &channels, 4);
    if (!pixels) return false;
    if (w > 0 && h > 0) {
        out->width = w;
        out->height = h;
        out->pixels.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
    }
    stbi_image_free(pixels);
    return out->width > 0;
}
