// Bezel artwork: the mod setter and the start-up load.
#include "frontend/bezel_artwork.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/user_file.h"
#include "frontend/frontend_state.h"
#include "frontend/image_decode.h"
#include "gpu/gpu_render.h"
#include "renderers/gpu_gl_renderer.h"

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

// Artwork is a picture of a few MiB at most; a larger file is refused rather than read whole.
static constexpr size_t kBezelFileMaxBytes = size_t(64) << 20;

int bezel_artwork_load(const char* path) {
    std::string bytes;
    RgbaImage image;
    if (!user_file_read(path, &bytes, kBezelFileMaxBytes) ||
        !image_decode_rgba(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &image) ||
        !gl_renderer_set_bezel(image.pixels.data(), image.width, image.height)) {
        std::printf("krovaneth: bezel artwork not loaded: %s\n", path);
        return 0;
    }
    std::printf("krovaneth: bezel artwork %dx%d from %s\n", image.width, image.height, path);
    return 1;
}
