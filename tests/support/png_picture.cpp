// PNG decoding for the tests, through stb_image.
#include "tests/support/png_picture.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

// Decodes a PNG to packed three-byte RGB, dropping alpha, and copies it into the caller's vector
// so that stb_image's buffer can be freed here.
bool load_png(const std::string& path, Picture* out) {
    int channels = 0;
    stbi_uc* data = stbi_load(path.c_str(), &out->w, &out->h, &channels, 3);
    if (!data) return false;
    out->rgb.assign(data, data + size_t(out->w) * out->h * 3);
    stbi_image_free(data);
    return true;
}
