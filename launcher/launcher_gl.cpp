// OpenGL for the launcher: the entry points it calls, looked up through SDL in the current
// context, and images loaded into RGBA textures. A colour-keyed image has its flat background
// (the colour of its top-left pixel, within a tolerance) turned transparent before the upload.
#include "launcher/launcher_gl.h"

#include <cstdio>
#include <cstdlib>

#include "audio_input/sdl_compat.h"
#include "base/user_file.h"
#include "launcher/launcher_platform.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace launcher_gl {
#define LAUNCHER_GL_DEFINE(type, name) type name = nullptr;
LAUNCHER_GL_FUNCTIONS(LAUNCHER_GL_DEFINE)
#undef LAUNCHER_GL_DEFINE
}  // namespace launcher_gl

int launcher_gl_load(const char** missing) {
#define LAUNCHER_GL_LOAD(type, name)                                              \
    launcher_gl::name = reinterpret_cast<type>(SDL_GL_GetProcAddress(#name));     \
    if (!launcher_gl::name) {                                                     \
        if (missing) *missing = #name;                                            \
        return -1;                                                                \
    }
    LAUNCHER_GL_FUNCTIONS(LAUNCHER_GL_LOAD)
#undef LAUNCHER_GL_LOAD
    return 0;
}

void launcher_gl_unload(void) {
#define LAUNCHER_GL_FORGET(type, name) launcher_gl::name = nullptr;
    LAUNCHER_GL_FUNCTIONS(LAUNCHER_GL_FORGET)
#undef LAUNCHER_GL_FORGET
}

static int channel_distance(const stbi_uc* a, const stbi_uc* b) {
    int most = 0;
    for (int c = 0; c < 3; c++) {
        const int d = std::abs(int(a[c]) - int(b[c]));
        if (d > most) most = d;
    }
    return most;
}

// tolerance < 0: no colour key.
static LauncherTexture load_texture(const char* path, int tolerance) {
    LauncherTexture texture = {0, 0, 0};
    if (!path || !launcher_gl::glGenTextures) return texture;
    FILE* file = user_file_fopen(path);  // a named pipe or a device is no picture, and is not waited on
    if (!file) return texture;
    int w = 0, h = 0, channels = 0;
    stbi_uc* rgba = stbi_load_from_file(file, &w, &h, &channels, 4);
    std::fclose(file);
    if (!rgba) return texture;
    if (tolerance >= 0) {
        stbi_uc key[3] = {rgba[0], rgba[1], rgba[2]};
        const size_t count = size_t(w) * size_t(h);
        for (size_t i = 0; i < count; i++)
            if (channel_distance(rgba + i * 4, key) <= tolerance) rgba[i * 4 + 3] = 0;
    }
    using namespace launcher_gl;
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, 0);
    stbi_image_free(rgba);
    texture = {id, w, h};
    return texture;
}

LauncherTexture launcher_texture_load(const char* path) { return load_texture(path, -1); }

LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance) {
    return load_texture(path, tolerance < 0 ? 0 : tolerance);
}

void launcher_texture_free(LauncherTexture* texture) {
    if (!texture || !texture->id) return;
    const GLuint id = texture->id;
    if (launcher_gl::glDeleteTextures) launcher_gl::glDeleteTextures(1, &id);
    texture->id = 0;
}
