// An Xvfb server of the test's own, for window and renderer tests: started on a display number
// the server picks itself (so tests running in parallel never collide), listening on its local
// socket only (no TCP), and stopped with its process when the object goes. Screenshots of the
// whole screen are taken with xwd and decoded here.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class XvfbServer {
public:
    // Starts Xvfb with one screen of width x height at 24-bit depth; ok() tells whether it came up.
    XvfbServer(int width = 1920, int height = 1080);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool ok() const { return pid_ > 0 && !display_.empty(); }
    // ":N", the value for DISPLAY.
    const std::string& display() const { return display_; }
    // Why the server did not come up.
    const std::string& error() const { return error_; }

private:
    void start(int width, int height);

    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

// A screenshot as 0xRRGGBB pixels, row after row.
struct ScreenImage {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// The whole screen of the display through xwd. False (with a reason) when xwd fails or its output
// is not a true-colour image.
bool xvfb_screenshot(const std::string& display, ScreenImage* out, std::string* error);
// Takes screenshots until shows(shot, why) holds, then one more after settle_ms (a few frames
// more), into out. False when ceiling_ms passed first; why then tells what was awaited and what
// the last screenshot showed instead.
bool xvfb_wait_for_picture(const std::string& display, const std::function<bool(const ScreenImage&, std::string*)>& shows,
                           int ceiling_ms, int settle_ms, ScreenImage* out, std::string* why);
// Asks every top-level window on the display to close, as a window manager's close button does
// (a WM_DELETE_WINDOW message). Returns how many windows were asked.
int xvfb_close_windows(const std::string& display);
// Moves the pointer to the screen's bottom-right corner, where no test places a window: the server
// keeps it where the last test's clicks left it, and a window opened under it draws what lies
// there hovered. False when the display cannot be opened.
bool xvfb_park_pointer(const std::string& display);
// Presses a key (an X keysym, with Shift held when asked) in every top-level window that a window
// manager could close, holds it for hold_ms and releases it, as a keyboard would. Returns how
// many windows got it.
int xvfb_send_key(const std::string& display, unsigned long keysym, bool shift, int hold_ms = 0);
// The env entry that turns the leak check off, under the sanitizers, for a runtime child that
// opens its window on a test's display. The window stack (SDL, X11, Mesa and its driver threads)
// keeps allocations the checker cannot trace through those libraries, and the checker's own
// thread-stopping tracer has crashed at such a child's exit on a loaded machine. The window tests
// check their own results; the headless runs of the same runtime keep the leak check.
std::string window_child_leak_check_off();

// Decodes an XWD dump of a true-colour ZPixmap (24 or 32 bits per pixel).
bool xwd_decode(const std::string& bytes, ScreenImage* out, std::string* error);
