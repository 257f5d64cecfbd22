// GL test window: Xvfb, then SDL video on its display, then a borderless window asking for the
// context the OpenGL renderer needs (3.3 core, double buffered, 8-bit stencil).
#include "tests/support/gl_window.h"

#include <dlfcn.h>

#include <cstdlib>

#include "audio_input/sdl_compat.h"

// Mesa's driver stays loaded for the life of the test process, so that what it keeps until the
// process ends is reported (and suppressed) by its own name rather than as unknown frames once
// SDL has unloaded it.
static void keep_mesa_loaded(void) {
    static const bool kept = [] {
        dlopen("libGLX_mesa.so.0", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
        return true;
    }();
    (void)kept;
}

GlTestWindow::GlTestWindow(int width, int height, int screen_width, int screen_height)
    : xvfb_(screen_width, screen_height) {
    keep_mesa_loaded();
    if (!xvfb_.ok()) {
        error_ = "Xvfb: " + xvfb_.error();
        return;
    }
    display_.emplace("DISPLAY", xvfb_.display().c_str());
    video_driver_.emplace("SDL_VIDEODRIVER", "x11");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error_ = std::string("SDL video: ") + SDL_GetError();
        return;
    }
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    window_ = SDL_CreateWindow("gl test", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS);
    if (!window_) {
        error_ = std::string("SDL window: ") + SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

GlTestWindow::~GlTestWindow() {
    if (window_) {
        SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}
