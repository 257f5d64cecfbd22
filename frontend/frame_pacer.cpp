// Frame pacing and host clock.
#include "frontend/frame_pacer.h"

#include <cerrno>
#include <ctime>

#include "audio_input/sdl_compat.h"
#include "base/latency_ring.h"
#include "frontend/present_paths.h"
#include "frontend/runtime_perf.h"
#include "net/psx_netplay.h"
#include "renderers/gpu_gl_renderer.h"
#include "renderers/gpu_vk_renderer.h"

uint64_t s_frame_pacer = 0;
double g_frame_period_ms = 16.683350016683352;
int32_t g_video_vsync = 1;
double g_host_refresh_hz = 0.0;
int32_t g_frame_interpolation = 0;
int32_t g_present_vsync_disabled = 0;
int32_t g_netplay_vsync_forced_off = 0;

static uint64_t sdl_counter(void) { return SDL_GetPerformanceCounter(); }
static uint64_t sdl_frequency(void) { return SDL_GetPerformanceFrequency(); }

static const FramePacerClock kHostClock = {sdl_counter, sdl_frequency, psx_host_sleep_ms};
// Is never null: frame_pacer_set_clock swaps null for kHostClock, so pacer_wait uses it unchecked.
// Only the pointer is kept, and an injected clock must outlive its use.
static const FramePacerClock* s_clock = &kHostClock;

void frame_pacer_set_clock(const FramePacerClock* clock) { s_clock = clock ? clock : &kHostClock; }

unsigned frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t period_ticks) {
    if (now >= deadline || frequency == 0) return 0;
    // The cap bounds each sleep when the deadline lies far ahead. At 1,000,000 ticks per second,
    // 16,683 ticks left give 16 whole ms and a 15 ms sleep, while 1,999 give 1 ms and no sleep.
    const uint64_t left = deadline - now < period_ticks ? deadline - now : period_ticks;
    const uint64_t ms = left * 1000 / frequency;
    return ms >= 2 ? unsigned(ms - 1) : 0;
}

static void pacer_wait(uint64_t* pacer, double period_ms);

// The wait, its time summed by the runtime diagnostics.
void frame_pacer_wait(uint64_t* pacer, double period_ms) {
    const uint64_t begun = runtime_perf_step_begin();
    pacer_wait(pacer, period_ms);
    runtime_perf_step_end(RUNTIME_PERF_PACER, begun);
}

static void pacer_wait(uint64_t* pacer, double period_ms) {
    const uint64_t f = s_clock->frequency();
    const uint64_t period = uint64_t(period_ms / 1000.0 * double(f));
    uint64_t now = s_clock->counter();
    const uint64_t deadline = *pacer;
    // A caller less than 12 periods late skips the wait and gains one period, so later frames
    // catch up; from there on the debt is dropped. With 16,683-tick periods the limit is 200,196
    // ticks.
    if (deadline == 0 || now >= deadline + FRAME_PACER_RESYNC_PERIODS * period) {
        *pacer = now + period;
        return;
    }
    if (now < deadline) {
        if (f != 0) {
            for (;;) {
                const unsigned ms = frame_pacing_sleep_ms(now, deadline, f, period);
                if (ms == 0) break;
                s_clock->sleep_ms(ms);
                now = s_clock->counter();
            }
        }
        // Spins through the last stretch that the sleep rule leaves, because a sleep may overrun;
        // with a zero frequency this loop does the whole wait.
        while (s_clock->counter() < deadline) {
        }
    }
    *pacer = deadline + period;
}

int present_vsync_owns_cadence(void) {
    // A refresh rate of 0.0, the starting value, fails the range test, so the pacer keeps the
    // cadence until a rate is stored.
    return g_video_vsync != 0 && g_frame_period_ms > 0.0 && !g_present_vsync_disabled && !g_frame_interpolation &&
           !g_netplay_vsync_forced_off && !psx_netplay_active() && g_host_refresh_hz >= 58.8 &&
           g_host_refresh_hz <= 61.2;
}

int present_effective_swap_interval(void) { return present_vsync_owns_cadence() ? g_video_vsync : 0; }

// The hardware presenters take the interval once their backends exist; the SDL renderer only
// knows on and off.
void apply_present_cadence(void) {
    const int interval = present_effective_swap_interval();
    if (g_gl_active) gl_renderer_set_swap_interval(interval);
    if (g_vk_active) vk_renderer_set_present_mode(interval);  // from the next swapchain on
    if (sdl_renderer) SDL_SetRenderVSync(sdl_renderer, interval != 0);
    latency_ring_set_present_mode(interval);
}

uint64_t psx_host_mono_ms(void) {
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return uint64_t(time(nullptr)) * 1000;
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

static void sleep_for(timespec remaining) {
    // nanosleep writes the unslept time back into remaining when a signal interrupts it, so each
    // retry sleeps just the rest; other errors end the sleep.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

void psx_host_sleep_ms(unsigned ms) {
    if (ms == 0) return;
    if (ms > 1000000) ms = 1000000;
    // tv_nsec must stay below one second, hence the split: 1,500 ms becomes 1 s and 500,000,000
    // ns.
    sleep_for(timespec{time_t(ms / 1000), long(ms % 1000) * 1000000L});
}

void psx_host_sleep_micros(unsigned us) {
    if (us == 0) return;
    sleep_for(timespec{time_t(us / 1000000), long(us % 1000000) * 1000L});
}
