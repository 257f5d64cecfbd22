// OpenGL frame interpolation: the emulation thread captures every presented VRAM or wide-surface
// frame into a history of two; the "psx-gl-interp" thread, with a context of its own sharing the
// main one's textures and programs, draws a blend of the last two at its own pace and swaps the
// window. The output lags one capture behind and moves from the previous to the latest frame over
// one measured capture interval.
//
// One mutex guards every field below, each capture and each blend-draw-and-swap; the run flag is
// read without it. GPU ordering across the two contexts uses fences: the thread waits for both
// frames' copies before sampling them, and a capture waits for the thread's last blend before it
// overwrites a texture. The on-screen images are copied at capture time on the emulation thread,
// so the thread never reads the host's image state while the emulation thread changes it.
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_input/sdl_compat.h"
#include "base/env_switch.h"
#include "base/frame_count.h"
#include "renderers/gl_internal.h"
#include "renderers/gl_present.h"

using namespace glfn;

namespace {

enum : int { HISTORY_SLOTS = 3, PATH_NONE = -1, MAX_OSD = 4 };

// The on-screen images of the latest capture, copied.
struct OsdCopy {
    std::vector<uint32_t> pixels[MAX_OSD];
    GlOsdFrame frame;
};

struct InterpState {
    bool enabled = false, suspended = false;
    int blend = 0;
    double host_hz = -1.0, target_hz = 0.0;
    // History.
    int cur = 0, prev = 0, valid = 0;
    int cap_w = 0, cap_h = 0, path = PATH_NONE, force43 = 0, linear = 0;
    int aspect_num = 4, aspect_den = 3;
    uint64_t last_capture = 0, start = 0, duration = 1;
    GLsync fence[HISTORY_SLOTS] = {};
    GLsync draw_fence = nullptr;
    uint64_t captures = 0, swaps = 0;
    bool diag = false;
    // Stamped at capture for the present ring: the host frame and whether presents are probed.
    uint32_t frame = 0;
    int probe = 0;
    OsdCopy osd;
};

std::mutex s_mutex;
InterpState s;
std::atomic<int> s_run{0};
// Never destroyed: a std::thread still joinable when static objects go would end the process.
std::thread& s_thread = *new std::thread;
SDL_GLContext s_shared = nullptr;

void delete_fence(GLsync* f) {
    if (*f) glDeleteSync(*f);
    *f = nullptr;
}

// Under the mutex.
void reset_history_locked(void) {
    s.valid = 0;
    s.cap_w = s.cap_h = 0;
    s.last_capture = s.start = 0;
    s.duration = 1;
    s.path = PATH_NONE;
}

// Waits (sleeping whole milliseconds, spinning the last one) until the deadline in counter ticks.
void wait_until(uint64_t deadline, uint64_t freq) {
    for (;;) {
        const uint64_t now = SDL_GetPerformanceCounter();
        if (now >= deadline) return;
        const uint64_t ms = (deadline - now) * 1000 / freq;
        if (ms > 1)
            SDL_Delay(uint32_t(ms - 1));
        else
            std::this_thread::yield();
    }
}

// One blend of the history into the window and a swap; under the mutex.
void draw_blend(GLuint vao, GlOsdTexture* osd_tex, uint64_t now) {
    const GlState& g = g_gl;
    const double alpha = std::min(1.0, double(now - s.start) / double(s.duration));
    int W = 0, H = 0;
    SDL_GL_GetDrawableSize(g.window, &W, &H);
    if (W < 1 || H < 1) return;
    const GlPresentRect r =
        s.force43 ? gl_present_fit(W, H, 4, 3) : gl_present_fit(W, H, s.aspect_num, s.aspect_den);
    gl_bind_window(W, H, r.w != W || r.h != H);
    if (s.fence[s.prev]) glWaitSync(s.fence[s.prev], 0, GL_TIMEOUT_IGNORED);
    if (s.fence[s.cur]) glWaitSync(s.fence[s.cur], 0, GL_TIMEOUT_IGNORED);
    glViewport(r.x, H - r.y - r.h, r.w, r.h);
    const GlProgram& p = g.prog[GL_PROG_INTERP];
    glUseProgram(p.id);
    const GLint filter = s.linear ? GL_LINEAR : GL_NEAREST;
    const GLuint textures[2] = {g.history_tex[s.prev], g.history_tex[s.cur]};
    for (int unit = 0; unit < 2; unit++) {
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glBindTexture(GL_TEXTURE_2D, textures[unit]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    }
    glUniform1i(p.u_prev, 0);
    glUniform1i(p.u_curr, 1);
    glUniform1f(p.u_alpha, float(alpha));
    glUniform1i(p.u_blend_mode, s.blend);
    glUniform4f(p.u_uv_rect, 0, 0, 1, 1);
    glBindVertexArray(vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    for (int unit = 1; unit >= 0; unit--) {
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glUseProgram(0);
    gl_diag_present_note(
        GlPresentNote{4, s.frame, s.probe, {0, 0, s.cap_w, s.cap_h}, {r.x, r.y, r.w, r.h}, H, 0, 0, 0});
    delete_fence(&s.draw_fence);
    s.draw_fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    glViewport(0, 0, W, H);
    gl_osd_draw(s.osd.frame, osd_tex, vao, W, H);
    SDL_GL_SwapWindow(g.window);
    s.swaps++;
}

int interp_thread_main(SDL_Window* window) {
    if (SDL_GL_MakeCurrent(window, s_shared) != 0) return -1;
    SDL_GL_SetSwapInterval(0);
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    GlOsdTexture osd_tex{};
    const uint64_t freq = SDL_GetPerformanceFrequency();
    uint64_t deadline = 0, diag_since = SDL_GetPerformanceCounter(), diag_captures = 0, diag_swaps = 0;
    while (s_run.load()) {
        double target;
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            target = s.target_hz;
        }
        if (target >= 0) {
            const double rate = target < 50 ? 60 : target;
            const uint64_t period = std::max<uint64_t>(1, uint64_t(double(freq) / rate));
            const uint64_t now = SDL_GetPerformanceCounter();
            deadline = deadline == 0 || now > deadline + 5 * period ? now + period : deadline + period;
            wait_until(deadline, freq);
        }
        bool drew = false;
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            const uint64_t now = SDL_GetPerformanceCounter();
            if (s_run.load() && s.enabled && !s.suspended && g_gl.context && s.valid == 2 && now > s.start &&
                s.duration) {
                draw_blend(vao, &osd_tex, now);
                drew = true;
            }
            if (s.diag && now - diag_since >= 5 * freq) {
                const double secs = double(now - diag_since) / double(freq);
                std::printf("krovaneth: GL interpolation cadence: %.2f captures/s, %.2f presents/s\n",
                            double(s.captures - diag_captures) / secs, double(s.swaps - diag_swaps) / secs);
                std::fflush(stdout);
                diag_since = now;
                diag_captures = s.captures;
                diag_swaps = s.swaps;
            }
        }
        if (target < 0 && !drew) SDL_Delay(1);
    }
    if (osd_tex.id) glDeleteTextures(1, &osd_tex.id);
    glDeleteVertexArrays(1, &vao);
    SDL_GL_MakeCurrent(window, nullptr);
    return 0;
}

// The shared context and the thread, once per main context. False when either cannot be had.
bool start_thread(void) {
    GlState& g = g_gl;
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    s_shared = SDL_GL_CreateContext(g.window);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    SDL_GL_MakeCurrent(g.window, static_cast<SDL_GLContext>(g.context));
    if (!s_shared) return false;
    SDL_GL_SetSwapInterval(0);  // the thread owns the cadence from now on
    static const bool stop_registered = std::atexit(gl_renderer_stop_interpolation) == 0;
    (void)stop_registered;
    s_run.store(1);
    try {
        s_thread = std::thread(interp_thread_main, g.window);
    } catch (...) {
        s_run.store(0);
        SDL_GL_DeleteContext(s_shared);
        s_shared = nullptr;
        return false;
    }
    pthread_setname_np(s_thread.native_handle(), "psx-gl-interp");
    return true;
}

// Each capture texture at the capture size.
void allocate_history(int w, int h) {
    for (GLuint tex : g_gl.history_tex) {
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The on-screen images go with the frame: copied, so the thread never reads the host's state.
void copy_osd_locked(int W, int H) {
    const GlOsdFrame f = gl_osd_collect(W, H);
    s.osd.frame = f;
    for (int i = 0; i < f.count; i++) {
        const OsdImage& im = f.items[i].image;
        std::vector<uint32_t>& px = s.osd.pixels[i];
        px.assign(im.pixels, im.pixels + size_t(im.w) * size_t(im.h));
        s.osd.frame.items[i].image.pixels = px.data();
    }
}

}  // namespace

void gl_renderer_set_interpolation(int enabled, int blend, double host_hz, double target_hz) {
    double target = target_hz;
    bool on = enabled != 0;
    if (target >= 0 && target < 60) {
        target = host_hz;
        if (host_hz >= 0 && host_hz < 50) on = false;
    }
    GlState& g = g_gl;
    if (on && !s_shared && g.context && g.window && !start_thread()) on = false;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s.enabled != on) reset_history_locked();
        s.blend = blend == 1 ? 1 : 0;
        s.host_hz = host_hz;
        s.enabled = on;
        s.target_hz = on ? target : 0.0;
        s.diag = env_switch_on(EnvSwitchId::PSX_GL_INTERP_DIAG);
    }
    const char* kind = blend == 1 ? "motion-adaptive" : "linear";
    if (!on)
        std::printf("krovaneth: GL frame interpolation disabled (host %.1f Hz)\n", host_hz);
    else if (target < 0)
        std::printf("krovaneth: GL frame interpolation enabled: uncapped target on %.1f Hz display (%s blend)\n",
                    host_hz, kind);
    else
        std::printf("krovaneth: GL frame interpolation enabled: %.1f FPS target on %.1f Hz display (%s blend)\n",
                    target, host_hz, kind);
}

void gl_renderer_set_interpolation_suspended(int on) {
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s.suspended != (on != 0)) reset_history_locked();
    s.suspended = on != 0;
}

void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* valid, double* host_hz, double* target_hz,
                                    uint64_t* swaps) {
    std::lock_guard<std::mutex> lock(s_mutex);
    if (enabled) *enabled = s.enabled;
    if (suspended) *suspended = s.suspended;
    if (valid) *valid = s.valid;
    if (host_hz) *host_hz = s.host_hz;
    if (target_hz) *target_hz = s.target_hz;
    if (swaps) *swaps = s.swaps;
}

int gl_interp_wanted(void) {
    std::lock_guard<std::mutex> lock(s_mutex);
    return s.enabled && !s.suspended && s_run.load();
}

void gl_interp_reset_history(void) {
    std::lock_guard<std::mutex> lock(s_mutex);
    reset_history_locked();
}

int gl_interp_capture(GLuint fbo, int x, int y, int w, int h, int linear, int force43, int path, int W, int H) {
    GlState& g = g_gl;
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s.draw_fence) {
        glWaitSync(s.draw_fence, 0, GL_TIMEOUT_IGNORED);
        delete_fence(&s.draw_fence);
    }
    if (w != s.cap_w || h != s.cap_h || path != s.path || force43 != s.force43) {
        reset_history_locked();
        s.cur = s.prev = 0;
        for (GLsync& f : s.fence) delete_fence(&f);
        allocate_history(w, h);
        s.cap_w = w;
        s.cap_h = h;
    }
    const int slot = s.valid == 0 ? 0 : s.valid == 1 ? (s.cur == 0 ? 1 : 0) : s.prev;
    delete_fence(&s.fence[slot]);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindTexture(GL_TEXTURE_2D, g.history_tex[slot]);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, w, h);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    s.fence[slot] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();

    const uint64_t t = SDL_GetPerformanceCounter(), freq = SDL_GetPerformanceFrequency();
    int presents = 0;
    if (s.valid == 0) {
        s.valid = 1;
    } else {
        if (s.last_capture && s.last_capture < t)
            s.duration = std::clamp<uint64_t>(t - s.last_capture, freq / 240, freq / 10);
        s.prev = s.cur;
        s.valid = 2;
        presents = 1;
    }
    s.last_capture = s.start = t;
    s.cur = slot;
    s.linear = linear;
    s.force43 = force43;
    s.path = path;
    s.aspect_num = g.aspect_num;
    s.aspect_den = g.aspect_den;
    s.captures++;
    s.frame = uint32_t(s_frame_count);
    s.probe = gl_diag_present_probing();
    if (presents) copy_osd_locked(W, H);
    return presents;
}

void gl_renderer_stop_interpolation(void) {
    s_run.store(0);
    // The thread itself never ends the process; a stop from it could not join itself.
    if (s_thread.joinable() && s_thread.get_id() != std::this_thread::get_id()) s_thread.join();
}

void gl_interp_shutdown(void) {
    gl_renderer_stop_interpolation();
    if (s_shared) SDL_GL_DeleteContext(s_shared);
    s_shared = nullptr;
    std::lock_guard<std::mutex> lock(s_mutex);
    if (g_gl.context) {
        for (GLsync& f : s.fence) delete_fence(&f);
        delete_fence(&s.draw_fence);
    } else {
        for (GLsync& f : s.fence) f = nullptr;
        s.draw_fence = nullptr;
    }
    reset_history_locked();
    s.enabled = false;
    s.osd = OsdCopy{};
}
