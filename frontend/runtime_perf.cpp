// Runtime diagnostics of the host frame: time sums, the benchmark window and the cadence line.
#include "frontend/runtime_perf.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "audio_input/audio_trace.h"
#include "audio_input/sdl_compat.h"
#include "base/env_switch.h"
#include "base/frame_count.h"
#include "codecache/overlay_capture.h"
#include "codecache/overlay_diag.h"
#include "codecache/shadow_diff.h"
#include "core/dirty_ram_dispatch.h"
#include "core/dirty_ram_interp.h"
#include "frontend/host_audio.h"
#include "renderers/gpu_gl_renderer.h"

namespace {

// Sums where host time goes, in ticks of one counter, and prints the sums and other modules'
// counters as differences between two snapshots. A frame begin adds the time since the last frame
// end to the guest sum, step begin and end pairs add to their own sums, and a frame end prints the
// benchmark line when its window closes and the cadence line when its interval has passed. All
// state sits in one struct, and the environment switches are read on the first call that needs
// them. With the main switch off, the frame and step calls measure nothing.
enum : uint32_t {
    INTERVAL_DEFAULT_MS = 5000,
    INTERVAL_MIN_MS = 250,
    INTERVAL_MAX_MS = 600000,
};

uint64_t sdl_counter(void) { return SDL_GetPerformanceCounter(); }

struct RuntimePerf {
    int read = 0, enabled = 0;
    uint32_t interval_ms = INTERVAL_DEFAULT_MS;
    uint64_t (*counter)(void) = sdl_counter;
    // Ticks per second of the counter. While it is 0, ms_of returns 0 instead of dividing by it.
    uint64_t freq = 0;
    // Counter value at the last frame end. The 0 before the first one keeps start-up time out of
    // the guest sum.
    uint64_t body_end = 0;
    // Running sums that reports leave alone, so the benchmark and the cadence line can cover
    // overlapping spans without disturbing each other.
    uint64_t guest_ticks = 0, step_ticks[RUNTIME_PERF_STEPS] = {};
    // Benchmark window.
    int bench_set = 0, bench_started = 0, bench_done = 0;
    uint64_t bench_start = 0, bench_end = 0;
    // Totals when the window opened; bench_line subtracts them from those at its close.
    RuntimePerfSnapshot bench_at{};
    // Cadence reports: the last report's snapshot, audio and upload figures.
    uint64_t next_report = 0;
    int reported = 0;
    RuntimePerfSnapshot last{};
    AudioTraceStats last_audio{};
    // Upload figures of the last report: the first three are counts, the last three times in
    // nanoseconds.
    uint64_t last_up[6] = {};
    uint64_t last_underruns = 0, last_drops = 0;
};

RuntimePerf s;

// At 10,000,000 ticks per second, 25,000 ticks give 2.5 ms.
double ms_of(uint64_t ticks) { return s.freq ? double(ticks) * 1000.0 / double(s.freq) : 0.0; }

// Marks the switches as read before anything else, so a disabled run does not look them up again.
// The interval and the window are looked at only when diagnostics are on.
void read_switches(void) {
    s.read = 1;
    s.enabled = env_switch_on(EnvSwitchId::PSX_RUNTIME_PERF_DIAG);
    if (!s.enabled) return;
    // A frequency already set through the test clock is kept.
    if (s.freq == 0) s.freq = SDL_GetPerformanceFrequency();
    if (const char* ms = env_text(EnvSwitchId::PSX_RUNTIME_PERF_DIAG_MS); ms && ms[0]) {
        // The parser writes the interval only on success, so after a bad text the default of 5,000
        // ms still stands.
        if (!runtime_perf_parse_interval(ms, &s.interval_ms))
            std::printf("krovaneth: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", ms);
    }
    if (const char* w = env_text(EnvSwitchId::PSX_BENCH_WINDOW); w && w[0]) {
        s.bench_set = runtime_perf_parse_window(w, &s.bench_start, &s.bench_end);
        if (!s.bench_set)
            std::printf("krovaneth: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)\n",
                        w);
    }
    std::printf("krovaneth: runtime perf diagnostics enabled: interval=%u ms", s.interval_ms);
    if (s.bench_set) std::printf(", bench=%llu:%llu", (unsigned long long)s.bench_start, (unsigned long long)s.bench_end);
    std::printf("\n");
    std::fflush(stdout);
}

// Figures printed with a plus sign are b minus a, as are the frames and times. The last dispatch
// delta is the exception: it is shown as it stands in b.
void bench_line(const RuntimePerfSnapshot& a, const RuntimePerfSnapshot& b) {
    std::printf("[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f "
                "autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
                "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
                "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
                "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
                (unsigned long long)s.bench_start, (unsigned long long)s.bench_end,
                (unsigned long long)(b.frames - a.frames), ms_of(b.now - a.now), ms_of(b.guest_ticks - a.guest_ticks),
                ms_of(b.step_ticks[RUNTIME_PERF_PACER] - a.step_ticks[RUNTIME_PERF_PACER]),
                ms_of(b.step_ticks[RUNTIME_PERF_AUTOCAPTURE] - a.step_ticks[RUNTIME_PERF_AUTOCAPTURE]),
                ms_of(b.step_ticks[RUNTIME_PERF_PROVIDER_POLL] - a.step_ticks[RUNTIME_PERF_PROVIDER_POLL]),
                (unsigned long long)(b.dirty_insns - a.dirty_insns),
                (unsigned long long)(b.dirty_dispatches - a.dirty_dispatches),
                (unsigned long long)(b.overlay_native - a.overlay_native),
                (unsigned long long)(b.overlay_interp - a.overlay_interp), unsigned(b.overlay_loads - a.overlay_loads),
                unsigned(b.overlay_invalidations - a.overlay_invalidations),
                unsigned(b.overlay_unregistered - a.overlay_unregistered),
                (unsigned long long)(b.overlay_stale - a.overlay_stale),
                unsigned(b.overlay_revalidations - a.overlay_revalidations),
                unsigned(b.capture_triggers - a.capture_triggers), int(b.capture_overlays - a.capture_overlays),
                (unsigned long long)b.capture_last_dispatch_delta);
    std::fflush(stdout);
}

// The rates since the previous report; the first report only sets the baseline.
void cadence_report(uint64_t now) {
    const RuntimePerfSnapshot cur = runtime_perf_snapshot(now);
    AudioTraceStats audio{};
    audio_trace_get_stats(&audio);
    uint64_t up[6] = {};
    gl_renderer_runtime_diag(up);
    double fill_ms = 0, adjust = 0;
    uint64_t underruns = 0, drops = 0;
    psx_audio_out_stats(&fill_ms, nullptr, &underruns, &drops, &adjust, nullptr, nullptr);
    uint64_t load_wall = 0, load_max = 0, load_last = 0;
    overlay_loader_get_load_timing(&load_wall, &load_max, &load_last);
    if (s.reported) {
        const RuntimePerfSnapshot& p = s.last;
        const double secs = ms_of(cur.now - p.now) / 1000.0;
        // Two reports at the same counter value, or a zero frequency, give 0 seconds; the rates
        // then print as 0 instead of dividing by zero.
        const double per_s = secs > 0 ? 1.0 / secs : 0.0;
        // Events per second: 300 more frames over 5 s print as 60 Hz.
        const auto rate = [&](uint64_t a, uint64_t b) { return double(b - a) * per_s; };
        // Milliseconds spent per second of wall time, from counter ticks; 1,000 would mean the
        // whole of the time.
        const auto ms_per_s = [&](uint64_t a, uint64_t b) { return ms_of(b - a) * per_s; };
        // The same for sums kept in nanoseconds: 50,000,000 ns over 5 s are 50 ms, so 10 ms/s.
        const auto ns_ms_per_s = [&](uint64_t a, uint64_t b) { return double(b - a) / 1e6 * per_s; };
        std::printf(
            "krovaneth: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
            "overflows=+%llu, corr=%.4f, gl_upload=%.1f calls/s %.1f rect/s %.2f Mpix/s cpu=%.2f tex=%.2f draw=%.2f "
            "ms/s, work guest=%.1f pacer=%.1f autocapture=%.2f provider_poll=%.2f ms/s, dirty=%.0f insn/s %.1f "
            "dispatch/s, overlay native=%.1f interp=%.1f hot_native=0x%08X shadow=+%llu div=+%llu "
            "first_div=0x%08X loads=+%llu revalidations=+%llu load_wall=%llu max=%llu last=%llu, capture "
            "triggers=+%u overlays=+%d last_dispatch_delta=%llu\n",
            rate(p.frames, cur.frames), rate(s.last_audio.frames[AUDIO_TAP_SPU_MIX], audio.frames[AUDIO_TAP_SPU_MIX]),
            fill_ms, (unsigned long long)(underruns - s.last_underruns), (unsigned long long)(drops - s.last_drops),
            adjust, rate(s.last_up[0], up[0]), rate(s.last_up[1], up[1]), rate(s.last_up[2], up[2]) / 1e6,
            ns_ms_per_s(s.last_up[3], up[3]), ns_ms_per_s(s.last_up[4], up[4]), ns_ms_per_s(s.last_up[5], up[5]),
            ms_per_s(p.guest_ticks, cur.guest_ticks),
            ms_per_s(p.step_ticks[RUNTIME_PERF_PACER], cur.step_ticks[RUNTIME_PERF_PACER]),
            ms_per_s(p.step_ticks[RUNTIME_PERF_AUTOCAPTURE], cur.step_ticks[RUNTIME_PERF_AUTOCAPTURE]),
            ms_per_s(p.step_ticks[RUNTIME_PERF_PROVIDER_POLL], cur.step_ticks[RUNTIME_PERF_PROVIDER_POLL]),
            rate(p.dirty_insns, cur.dirty_insns), rate(p.dirty_dispatches, cur.dirty_dispatches),
            rate(p.overlay_native, cur.overlay_native), rate(p.overlay_interp, cur.overlay_interp), cur.hot_native_pc,
            (unsigned long long)(cur.shadow_calls - p.shadow_calls),
            (unsigned long long)(cur.shadow_divergences - p.shadow_divergences), cur.shadow_first_divergence,
            (unsigned long long)(cur.overlay_loads - p.overlay_loads),
            (unsigned long long)(cur.overlay_revalidations - p.overlay_revalidations), (unsigned long long)load_wall,
            (unsigned long long)load_max, (unsigned long long)load_last, unsigned(cur.capture_triggers - p.capture_triggers),
            int(cur.capture_overlays - p.capture_overlays), (unsigned long long)cur.capture_last_dispatch_delta);
        std::fflush(stdout);
    }
    // The baseline moves forward after printing, and on the first report too, so the next line
    // covers just the span since this one.
    s.reported = 1;
    s.last = cur;
    s.last_audio = audio;
    for (int i = 0; i < 6; i++) s.last_up[i] = up[i];
    s.last_underruns = underruns;
    s.last_drops = drops;
}

}  // namespace

int runtime_perf_enabled(void) {
    if (!s.read) read_switches();
    return s.enabled;
}

void runtime_perf_frame_begin(void) {
    if (!runtime_perf_enabled()) return;
    const uint64_t now = s.counter();
    // From the end of the last frame's host work to the start of this one's is counted as guest
    // work. The test also skips a counter that has not advanced, where the unsigned difference
    // could wrap.
    if (s.body_end != 0 && now > s.body_end) s.guest_ticks += now - s.body_end;
    // The comparison is not for equality, so the window still opens if the frame count steps past
    // its start. The snapshot follows the addition above, which leaves the guest work before the
    // window in the baseline. For 100:200, with the count landing on both numbers, the line
    // reports 100 frames.
    if (s.bench_set && !s.bench_started && s_frame_count >= s.bench_start) {
        s.bench_started = 1;
        s.bench_at = runtime_perf_snapshot(now);
    }
}

void runtime_perf_frame_end(void) {
    if (!runtime_perf_enabled()) return;
    const uint64_t now = s.counter();
    // The next frame begin measures guest work from here.
    s.body_end = now;
    // Needs an opened window, and bench_done keeps the line from being printed again on later
    // frames, which also satisfy the comparison.
    if (s.bench_started && !s.bench_done && s_frame_count >= s.bench_end) {
        s.bench_done = 1;
        bench_line(s.bench_at, runtime_perf_snapshot(now));
    }
    // Multiplying before dividing keeps the precision: 10,000,000 ticks per second and 5,000 ms
    // give 50,000,000 ticks.
    const uint64_t interval = s.freq * s.interval_ms / 1000;
    // The first frame end reports at once, which prints nothing but stores the baseline. Later
    // deadlines count from now and not from the missed deadline, so a long stall leads to one
    // report instead of a burst.
    if (s.next_report == 0 || now >= s.next_report) {
        s.next_report = now + interval;
        cadence_report(now);
    }
}

// The 0 returned when diagnostics are off tells runtime_perf_step_end to skip the step.
uint64_t runtime_perf_step_begin(void) { return runtime_perf_enabled() ? s.counter() : 0; }

// Reads the enabled flag directly, because a nonzero begun from runtime_perf_step_begin means the
// switches have been read. The step indexes the sums unchecked and must be below
// RUNTIME_PERF_STEPS.
void runtime_perf_step_end(RuntimePerfStep step, uint64_t begun) {
    if (begun == 0 || !s.enabled) return;
    const uint64_t now = s.counter();
    if (now > begun) s.step_ticks[step] += now - begun;
}

// The caller passes the time in, so that the snapshot and the caller's own bookkeeping share one
// counter reading.
RuntimePerfSnapshot runtime_perf_snapshot(uint64_t now) {
    RuntimePerfSnapshot r{};
    r.now = now;
    r.frames = s_frame_count;
    r.guest_ticks = s.guest_ticks;
    for (int i = 0; i < RUNTIME_PERF_STEPS; i++) r.step_ticks[i] = s.step_ticks[i];
    r.dirty_insns = g_dirty_ram_insns_run;
    r.dirty_dispatches = g_dirty_window_dispatches;
    // Despite its name this receives the loader's third counter, stored below as the unregistered
    // count.
    uint64_t zero = 0;
    overlay_loader_get_counters(&r.overlay_loads, &r.overlay_invalidations, &zero, &r.overlay_native, &r.overlay_interp,
                                &r.overlay_stale, nullptr, nullptr, nullptr, nullptr, &r.overlay_revalidations);
    r.overlay_unregistered = zero;
    overlay_loader_take_hot_native(&r.hot_native_pc, &r.hot_native_count);
    overlay_loader_get_shadow_summary(&r.shadow_calls, &r.shadow_divergences, &r.shadow_first_divergence);
    overlay_autocapture_get_status(&r.capture_enabled, &r.capture_triggers, &r.capture_last_dispatch_delta);
    r.capture_overlays = overlay_capture_count();
    return r;
}

bool runtime_perf_parse_interval(const char* text, uint32_t* ms) {
    // strtoull would accept leading spaces and a sign, and turn a negative number into a huge one;
    // requiring a digit first rules these out.
    if (!text || text[0] < '0' || text[0] > '9') return false;
    // strtoull reports overflow through errno but does not clear it on success, so an old error
    // would otherwise reject a good text.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // Trailing text fails, so "5s" is rejected. A number out of range is clamped instead: "100"
    // becomes 250 and "900000" becomes 600,000.
    if (errno != 0 || *end != '\0') return false;
    *ms = v < INTERVAL_MIN_MS ? INTERVAL_MIN_MS : v > INTERVAL_MAX_MS ? INTERVAL_MAX_MS : uint32_t(v);
    return true;
}

// Accepts "100:200"; "0:5", "7:7" and "3: 9" fail. The outputs are written only after both numbers
// have passed.
bool runtime_perf_parse_window(const char* text, uint64_t* start, uint64_t* end) {
    if (!text || text[0] < '0' || text[0] > '9') return false;
    char* colon = nullptr;
    errno = 0;
    const unsigned long long a = std::strtoull(text, &colon, 10);
    if (errno != 0 || *colon != ':' || colon[1] < '0' || colon[1] > '9') return false;
    char* rest = nullptr;
    const unsigned long long b = std::strtoull(colon + 1, &rest, 10);
    if (errno != 0 || *rest != '\0' || a < 1 || b <= a) return false;
    *start = a;
    *end = b;
    return true;
}

// A null counter restores SDL's. A frequency of 0 is replaced by SDL's when the switches are next
// read with diagnostics on.
void runtime_perf_set_clock_for_test(uint64_t (*counter)(void), uint64_t frequency) {
    s.counter = counter ? counter : sdl_counter;
    s.freq = frequency;
}

// Clears the sums, the window and the report baseline but keeps the clock, so a test can set it
// beforehand. The switches are read again on the next call that needs them.
void runtime_perf_reset_for_test(void) {
    uint64_t (*counter)(void) = s.counter;
    const uint64_t freq = s.freq;
    s = RuntimePerf{};
    s.counter = counter;
    s.freq = freq;
}
