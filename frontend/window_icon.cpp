// The game window's icon (see window_icon.h).
#include "frontend/window_icon.h"

#include <cstdio>
#include <vector>

#include "audio_input/sdl_compat.h"
#include "frontend/image_decode.h"
#include "frontend/path_sidecars.h"

namespace fs = std::filesystem;

fs::path window_icon_base_dir(const char* argv0) {
    // The executable directory rule, with SDL's own idea of it before the working directory.
    const fs::path dir = exe_dir_from_argv(argv0);
    if (dir != ".") return dir;
    if (char* base = SDL_GetBasePath()) {
        const fs::path sdl_dir = base;
        SDL_free(base);
        if (!sdl_dir.empty()) return sdl_dir;
    }
    return ".";
}

fs::path window_icon_find(const fs::path& base) {
    const fs::path candidates[] = {base / "assets" / "krovaneth.png", base / "krovaneth.png",
                                   base / ".." / "assets" / "krovaneth.png"};
    for (const fs::path& c : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(c, ec)) return c;
    }
    return {};
}

static bool read_whole_file(const fs::path& path, std::vector<uint8_t>* bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    bool ok = size > 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        bytes->resize(size_t(size));
        ok = std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
    }
    std::fclose(f);
    return ok;
}

void psx_apply_window_icon(SDL_Window* window, const char* argv0) {
    if (!window) return;
    const fs::path icon = window_icon_find(window_icon_base_dir(argv0));
    std::vector<uint8_t> bytes;
    RgbaImage image;
    if (icon.empty() || !read_whole_file(icon, &bytes) || !image_decode_rgba(bytes.data(), bytes.size(), &image))
        return;
    // ABGR8888 is the format whose bytes in memory are R, G, B, A on a little-endian host.
    SDL_Surface* surface = SDL_CreateSurfaceFrom(image.width, image.height, SDL_PIXELFORMAT_ABGR8888,
                                                 image.pixels.data(), image.width * 4);
    if (!surface) return;
    SDL_SetWindowIcon(window, surface);
    SDL_DestroySurface(surface);
}
