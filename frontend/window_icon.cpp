// The game window's icon (see window_icon.h).
#include "frontend/window_icon.h"

#include <cstdio>
#include <string>
#include <vector>

#include "audio_input/sdl_compat.h"
#include "base/user_file.h"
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

// An icon picture is small; a larger file is no icon.
static constexpr size_t kIconFileMaxBytes = size_t(16) << 20;

static bool read_whole_file(const fs::path& path, std::string* bytes) {
    return user_file_read(path.c_str(), bytes, kIconFileMaxBytes) && !bytes->empty();
}

void psx_apply_window_icon(SDL_Window* window, const char* argv0) {
    if (!window) return;
    const fs::path icon = window_icon_find(window_icon_base_dir(argv0));
    std::string bytes;
    RgbaImage image;
    if (icon.empty() || !read_whole_file(icon, &bytes) ||
        !image_decode_rgba(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &image))
        return;
    // ABGR8888 is the format whose bytes in memory are R, G, B, A on a little-endian host.
    SDL_Surface* surface = SDL_CreateSurfaceFrom(image.width, image.height, SDL_PIXELFORMAT_ABGR8888,
                                                 image.pixels.data(), image.width * 4);
    if (!surface) return;
    SDL_SetWindowIcon(window, surface);
    SDL_DestroySurface(surface);
}
