// Xvfb for tests: the server writes the display number it chose to a pipe (-displayfd), which is
// the signal that it accepts connections; the wait for it has the children's generous ceiling, and
// a failure says what the server printed. Stopping it is SIGTERM and a bounded wait, then SIGKILL.
#include "tests/support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/background_child.h"
#include "tests/support/child_output.h"
#include "tests/support/temp_dir.h"

// Runs an X server as a child process and gives tests the means to look at its display and act on
// it. The constructor repeats start(), which spawns the server, reads its display number from a
// pipe and sets pid_ and display_ only on success; the destructor ends the process through pid_.
// The free functions share no state with that object: they take a display name and open their own
// connection or run xwd. Screenshots pass from xwd's output through xwd_decode into a ScreenImage,
// and xvfb_wait_for_picture polls that path. Closing windows and sending keys both go through
// for_each_app_window.
extern char** environ;

namespace {

constexpr int kStartAttempts = 3;
constexpr int kStopTimeoutMs = 5000;
constexpr size_t kLogTail = 2000;
// Counted in 32-bit words: a dump shorter than 25 * 4 = 100 bytes is refused before a field is
// read.
constexpr size_t kXwdHeaderFields = 25;

// Waits up to timeout_ms for the child to end; true when it was reaped.
bool reap_within(pid_t pid, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, which counts as ended too.
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

uint32_t be32(const std::string& b, size_t at) {
    // The cast to uint8_t comes before the widening because char may be signed: a byte of 0xFF
    // would otherwise fill the upper bits with ones. The caller makes sure that at + 3 lies inside
    // the string.
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint32_t(uint8_t(b[at + 3]));
}

// The position of the mask's lowest set bit, so 0x00FF0000 gives 16. An empty mask gives 0;
// without the test for it the loop would not end.
int mask_shift(uint32_t mask) {
    int shift = 0;
    while (mask && !(mask & 1)) mask >>= 1, shift++;
    return shift;
}

}  // namespace

XvfbServer::XvfbServer(int width, int height) {
    // A server that ends before it reports a display (a display number another test's server
    // took at the same moment) is started again; one that is only slow is waited for.
    for (int attempt = 0; attempt < kStartAttempts && !ok(); attempt++) start(width, height);
}

void XvfbServer::start(int width, int height) {
    int fds[2];
    // Close-on-exec keeps both ends out of other programs the test process starts. A stray copy of
    // the write end would hold the pipe open after the server has died, and its end would go
    // unnoticed.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    const TempDir log_dir;
    const std::string log_path = (log_dir.path() / "xvfb.log").string();
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd_text = std::to_string(fds[1]);
    std::vector<std::string> argv = {"Xvfb", "-displayfd", fd_text, "-screen", "0", screen, "-nolisten", "tcp",
                                     "-noreset"};
    std::vector<char*> args;
    // The pointers lead into argv's strings, so argv must stay unchanged until the spawn is done.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The write end must survive exec in the server: dup2 onto itself clears close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go before the reading starts, or the pipe would
    // never report end of file when the server dies.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        error_ = "cannot start Xvfb (install the xvfb package)";
        return;
    }

    // The server writes the display number and a newline once it accepts connections; the pipe
    // ends without them when the server ends first.
    std::string number;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CHILD_EVENT_CEILING_MS);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // Short polls let the loop check the deadline every 100 ms; an interrupted poll simply
        // goes round again.
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        const ssize_t n = read(fds[0], &c, 1);
        if (n <= 0 || c == '\n') {
            // A newline completes the number, while end of file or a read error marks the server
            // as ended, even when some digits came first.
            ended = n <= 0;
            break;
        }
        number += c;
    }
    close(fds[0]);
    if (!number.empty() && !ended) {
        pid_ = pid;
        display_ = ":" + number;
        // Drops the message an earlier failed attempt may have left.
        error_.clear();
        return;
    }
    kill(pid, SIGKILL);
    // Reaping first leaves no zombie behind, and the log is read once the server can no longer
    // write to it.
    reap_within(pid, kStopTimeoutMs);
    std::ifstream log(log_path);
    std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    if (said.size() > kLogTail) said = said.substr(said.size() - kLogTail);
    error_ = ended ? "Xvfb ended before it reported a display; it said:\n" + said
                   : "Xvfb did not report a display within " + std::to_string(CHILD_EVENT_CEILING_MS / 1000) +
                         " s; it said:\n" + said;
}

XvfbServer::~XvfbServer() {
    // Without a started server there is nothing to stop, and kill() with 0 or a negative pid would
    // signal whole process groups.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!reap_within(pid_, kStopTimeoutMs)) {
        kill(pid_, SIGKILL);
        reap_within(pid_, kStopTimeoutMs);
    }
}

// Reads the header as big-endian words, skips the colour map and rebuilds each pixel as 0xRRGGBB
// through the dump's own channel masks. When it returns false, *out has not been touched.
bool xwd_decode(const std::string& b, ScreenImage* out, std::string* error) {
    if (b.size() < kXwdHeaderFields * 4) {
        *error = "xwd output too short";
        return false;
    }
    uint32_t h[kXwdHeaderFields];
    for (size_t i = 0; i < kXwdHeaderFields; i++) h[i] = be32(b, i * 4);
    const uint32_t header_size = h[0], format = h[2], width = h[4], height = h[5], byte_order = h[7];
    const uint32_t bits_per_pixel = h[11], bytes_per_line = h[12], visual_class = h[13];
    const uint32_t red_mask = h[14], green_mask = h[15], blue_mask = h[16], ncolors = h[19];
    const uint32_t zpixmap = 2, true_color = 4, direct_color = 5;
    if (format != zpixmap || (visual_class != true_color && visual_class != direct_color) ||
        (bits_per_pixel != 24 && bits_per_pixel != 32) || width == 0 || height == 0) {
        *error = "not a true-colour ZPixmap";
        return false;
    }
    // The pixels follow the header, whose stated size includes the window name, and 12 bytes per
    // colour map entry: a header of 107 bytes with 256 colours puts them at 107 + 3072 = 3179.
    const size_t data = size_t(header_size) + size_t(ncolors) * 12;
    const size_t bytes_per_pixel = bits_per_pixel / 8;
    // Rows may be padded, so they are stepped by bytes_per_line and not by width. This check keeps
    // every read in the loops below inside b, and it runs before the output is allocated.
    if (bytes_per_line < width * bytes_per_pixel || b.size() < data + size_t(bytes_per_line) * height) {
        *error = "xwd image data truncated";
        return false;
    }
    out->width = int(width);
    out->height = int(height);
    out->pixels.assign(size_t(width) * height, 0);
    const int rs = mask_shift(red_mask), gs = mask_shift(green_mask), bs = mask_shift(blue_mask);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            const size_t at = data + size_t(y) * bytes_per_line + size_t(x) * bytes_per_pixel;
            uint32_t v = 0;
            for (size_t i = 0; i < bytes_per_pixel; i++) {
                const uint32_t byte = uint8_t(b[at + i]);
                // Byte order 0 is least significant first: the bytes 33 22 11 00 (hex) become
                // 0x00112233. In the other order the first of four bytes is shifted by 24, the
                // first of three by 16.
                v |= byte_order == 0 ? byte << (8 * i) : byte << (8 * (bytes_per_pixel - 1 - i));
            }
            const uint32_t r = (v & red_mask) >> rs, g = (v & green_mask) >> gs, bl = (v & blue_mask) >> bs;
            out->pixels[size_t(y) * width + x] = (r & 0xFF) << 16 | (g & 0xFF) << 8 | (bl & 0xFF);
        }
    }
    return true;
}

// An entry in NAME=value form for a child's environment. The leak checker reads it as the process
// starts, so it must be there before the child runs.
std::string window_child_leak_check_off() { return "LSAN_OPTIONS=detect_leaks=0"; }

bool xvfb_screenshot(const std::string& display, ScreenImage* out, std::string* error) {
    const ChildResult r = run_child({"xwd", "-root", "-silent", "-display", display});
    if (r.exit_code != 0) {
        *error = "xwd failed: " + r.err;
        return false;
    }
    return xwd_decode(r.out, out, error);
}

// Calls act for every top-level window that takes WM_DELETE_WINDOW; answers how many there were.
template <typename Act>
static int for_each_app_window(const std::string& display, Act act) {
    Display* x = XOpenDisplay(display.c_str());
    // An unreachable display gives the same answer as one without matching windows.
    if (!x) return 0;
    const Atom delete_window = XInternAtom(x, "WM_DELETE_WINDOW", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    int windows = 0;
    // Only direct children of the root are examined; a window nested deeper, such as inside a
    // window manager's frame, is not found.
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; i++) {
            Atom* list = nullptr;
            int n = 0;
            bool takes_delete = false;
            // The list is allocated only when the call succeeds, so it is freed only here.
            if (XGetWMProtocols(x, children[i], &list, &n)) {
                for (int k = 0; k < n; k++) takes_delete = takes_delete || list[k] == delete_window;
                XFree(list);
            }
            if (!takes_delete) continue;
            act(x, children[i]);
            windows++;
        }
        if (children) XFree(children);
    }
    XFlush(x);
    XCloseDisplay(x);
    return windows;
}

// Takes at least one screenshot, even with a ceiling of 0, because the deadline is checked at the
// end of a round. The settling time and the second screenshot can run past the ceiling.
bool xvfb_wait_for_picture(const std::string& display, const std::function<bool(const ScreenImage&, std::string*)>& shows,
                           int ceiling_ms, int settle_ms, ScreenImage* out, std::string* why) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ceiling_ms);
    std::string last = "no screenshot";
    for (;;) {
        std::string error;
        if (!xvfb_screenshot(display, out, &error)) {
            last = error;
        } else if (shows(*out, &last)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
            // The caller gets this later picture, which is not put to shows again; the pause lets
            // drawing still under way finish.
            if (xvfb_screenshot(display, out, &error)) return true;
            last = error;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    *why = "the picture did not appear within " + std::to_string(ceiling_ms / 1000) + " s; last: " + last;
    return false;
}

// The result counts the windows that were asked to close, not those that did: each program decides
// for itself how to answer the request.
int xvfb_close_windows(const std::string& display) {
    return for_each_app_window(display, [](Display* x, Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever events it selected.
        XSendEvent(x, window, False, NoEventMask, &event);
    });
}

bool xvfb_park_pointer(const std::string& display) {
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return false;
    const int screen = DefaultScreen(x);
    // The source None and the root as destination make the coordinates absolute. On a 1280x720
    // screen the pointer goes to 1279,719, the last pixel inside.
    XWarpPointer(x, None, RootWindow(x, screen), 0, 0, 0, 0, DisplayWidth(x, screen) - 1, DisplayHeight(x, screen) - 1);
    // Waits until the server has handled the move, so a screenshot taken after the return comes
    // after it.
    XSync(x, False);
    XCloseDisplay(x);
    return true;
}

// Sends the key to each matching window in turn, so hold_ms is spent once per window. The events
// carry X's mark for synthetic events, which a program can choose to ignore.
int xvfb_send_key(const std::string& display, unsigned long keysym, bool shift, int hold_ms) {
    return for_each_app_window(display, [keysym, shift, hold_ms](Display* x, Window window) {
        XSetInputFocus(x, window, RevertToParent, CurrentTime);
        const unsigned shift_code = XKeysymToKeycode(x, XK_Shift_L);
        XEvent event{};
        event.xkey.display = x;
        event.xkey.window = window;
        event.xkey.root = DefaultRootWindow(x);
        event.xkey.same_screen = True;
        event.xkey.time = CurrentTime;
        auto send = [&](int type, unsigned keycode, unsigned state) {
            event.xkey.type = type;
            event.xkey.keycode = keycode;
            event.xkey.state = state;
            XSendEvent(x, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
            // Without this the press could sit in Xlib's output buffer during the hold and reach
            // the program together with the release.
            XSync(x, False);
        };
        const unsigned state = shift ? ShiftMask : 0;
        // An X key event's state tells the modifiers as they were just before it: Shift's own
        // press therefore carries 0, and its release below carries ShiftMask.
        if (shift) send(KeyPress, shift_code, 0);
        send(KeyPress, XKeysymToKeycode(x, KeySym(keysym)), state);
        if (hold_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
        send(KeyRelease, XKeysymToKeycode(x, KeySym(keysym)), state);
        if (shift) send(KeyRelease, shift_code, ShiftMask);
    });
}
