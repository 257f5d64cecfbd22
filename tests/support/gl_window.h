// A window with an OpenGL 3.3 core context on an Xvfb of the test's own, for renderer tests
// that draw for real (Mesa's llvmpipe). SDL's video subsystem is started on the new display and
// stopped with the object, which gives DISPLAY and SDL's driver choice back as they were; the GL
// context itself is the renderer's to make.
#pragma once

#include <optional>
#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/xvfb_server.h"

struct SDL_Window;

class GlTestWindow {
public:
    GlTestWindow(int width = 640, int height = 480, int screen_width = 1280, int screen_height = 960);
    ~GlTestWindow();
    GlTestWindow(const GlTestWindow&) = delete;
    GlTestWindow& operator=(const GlTestWindow&) = delete;

    bool ok() const { return window_ != nullptr; }
    const std::string& error() const { return error_; }
    SDL_Window* window() const { return window_; }
    const XvfbServer& xvfb() const { return xvfb_; }

private:
    XvfbServer xvfb_;
    std::optional<ScopedEnv> display_, video_driver_;
    SDL_Window* window_ = nullptr;
    std::string error_;
};
