// Bezel artwork: the mod setter and the start-up load.
#include "frontend/bezel_artwork.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "frontend/frontend_state.h"
#include "gpu/gpu_render.h"
#include "renderers/gpu_gl_renderer.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#include <stb/stb_image.h>

std::string g_bezel_path;

int psx_mod_set_bezel_artwork(const char* path) {
    if (!path || !path[0]) {
        std::fprintf(stderr, "krovaneth: mod rejected empty bezel artwork path\n");
        return 0;
    }
    g_bezel_path = path;
    g_video_renderer = GR_BACKEND_OPENGL;
    std::printf("krovaneth: mod selected bezel artwork %s\n", path);
    return 1;
}

int bezel_artwork_load(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = nullptr;
    if (in.is_open() && !bytes.empty() && bytes.size() <= size_t(INT32_MAX))
        pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 4);
    if (!pixels) {
        std::printf("krovaneth: bezel artwork not loaded: %s\n", path);
        return 0;
    }
    const int ok = gl_renderer_set_bezel(pixels, w, h);
    stbi_image_free(pixels);
    if (!ok) {
        std::printf("krovaneth: bezel artwork not loaded: %s\n", path);
        return 0;
    }
    std::printf("krovaneth: bezel artwork %dx%d from %s\n", w, h, path);
    return 1;
}
