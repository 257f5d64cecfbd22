// OpenGL entry points: the pointers and their loading by name.
#include "renderers/gl_api.h"

#include "audio_input/sdl_compat.h"

namespace glfn {
#define GL_API_DEFINE(type, name) type name = nullptr;
GL_API_FUNCTIONS(GL_API_DEFINE)
#undef GL_API_DEFINE
}  // namespace glfn

static void* sdl_proc_loader(const char* name) { return SDL_GL_GetProcAddress(name); }

static GlProcLoader s_loader = sdl_proc_loader;

void gl_api_set_proc_loader(GlProcLoader loader) { s_loader = loader ? loader : sdl_proc_loader; }

int gl_api_load(const char** missing) {
#define GL_API_LOAD(type, name)                                 \
    glfn::name = reinterpret_cast<type>(s_loader(#name));       \
    if (!glfn::name) {                                          \
        if (missing) *missing = #name;                          \
        return -1;                                              \
    }
    GL_API_FUNCTIONS(GL_API_LOAD)
#undef GL_API_LOAD
    return 0;
}
