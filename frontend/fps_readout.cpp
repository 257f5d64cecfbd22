// The FPS readout (see fps_readout.h).
#include "frontend/fps_readout.h"

#include <cstdio>
#include <string>

#include "audio_input/sdl_compat.h"
#include "base/frame_count.h"
#include "base/present_count.h"
#include "frontend/frame_input.h"
#include "frontend/frontend_state.h"
#include "frontend/host_osd.h"
#include "frontend/netplay_barrier.h"
#include "frontend/present_paths.h"
#include "net/psx_netplay.h"
#include "renderers/gpu_gl_renderer.h"
#include "state/psx_netplay_rb.h"

static constexpr double kConsoleFps = 59.94;

static bool s_sampled;
static uint64_t s_sample_ms, s_sample_frame, s_sample_presents;
static bool s_title_saved;
static std::string s_base_title;

void fps_readout_reset(void) {
    s_sampled = false;
    s_title_saved = false;
    s_base_title.clear();
}

void fps_readout_restart_sample(void) { s_sampled = false; }

// Frames that reached the window: the host frame's presents and the interpolation thread's swaps.
static uint64_t presents_so_far(void) {
    uint64_t swaps = 0;
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps);
    return present_count_total() + swaps;
}

// The display rate is worth showing only when interpolation presents frames of its own; it is
// what was presented over the sample, not the rate interpolation aims at.
static bool display_shown(void) { return g_frame_interpolation && g_gl_active; }

void fps_readout_tick(uint64_t now_ms) {
    if (!frame_input_fps_readout_enabled()) {
        // Turned off: the window gets its own title back.
        if (s_title_saved && sdl_window) SDL_SetWindowTitle(sdl_window, s_base_title.c_str());
        s_title_saved = false;
        s_sampled = false;
        return;
    }
    // A match's save/load pause holds the game still on purpose: counting it would report a stall,
    // so the readout waits and samples afresh once the pause is over.
    if (psx_netplay_in_load_barrier()) {
        s_sampled = false;
        return;
    }
    if (!s_sampled) {
        s_sampled = true;
        s_sample_ms = now_ms;
        s_sample_frame = s_frame_count;
        s_sample_presents = presents_so_far();
        if (sdl_window && !s_title_saved) {
            const char* title = SDL_GetWindowTitle(sdl_window);
            s_base_title = title ? title : "";
            s_title_saved = true;
        }
        return;
    }
    if (now_ms < s_sample_ms + 1000) return;
    const double seconds = double(now_ms - s_sample_ms) / 1000.0;
    const uint64_t frames = s_frame_count - s_sample_frame;
    const double fps = double(frames) / seconds, ratio = fps / kConsoleFps;
    const uint64_t presents = presents_so_far();
    const double display = display_shown() ? double(presents - s_sample_presents) / seconds : 0.0;
    if (!g_headless) {
        char status[96];
        if (display_shown())
            std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx | Display %.0f FPS", fps, ratio, display);
        else
            std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx", fps, ratio);
        if (sdl_window && s_title_saved) {
            char title[512];
            if (display_shown())
                std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx | Display %.0f fps]", s_base_title.c_str(),
                              fps, ratio, display);
            else
                std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx]", s_base_title.c_str(), fps, ratio);
            SDL_SetWindowTitle(sdl_window, title);
        }
        host_osd_set_status(status);
    }
    NetplayTimingReport t{};
    if (netplay_timing_take(&t)) {
        const double replay = double(psx_netplay_rb_take_replay_ticks()) * 100.0 / double(t.frames);
        std::fprintf(stderr,
                     "[FPS] game: %.1f fps (%.2fx) | frames: %llu | guest=%.2f ms/f admit=%.2f ms/f replay=%.0f%% "
                     "present_gap_p95=%u ms max=%u ms (n=%llu)\n",
                     fps, ratio, (unsigned long long)frames, t.guest_ms, t.admit_ms, replay, t.gap_p95_ms, t.gap_max_ms,
                     (unsigned long long)t.gaps);
    } else {
        std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", fps, ratio, (unsigned long long)frames);
    }
    s_sample_ms = now_ms;
    s_sample_frame = s_frame_count;
    s_sample_presents = presents;
}
