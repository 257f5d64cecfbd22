// Frame pacing and host clock.
//
// The machine runs as fast as the host allows; once per presented frame the pacer waits until the
// next deadline on the performance counter, unless the display's vsync already holds the game to a
// 60 Hz panel. The host-time helpers serve the rest of the runtime (netplay, rollback).
#pragma once

#include <cstdint>

extern "C" {

// The frame loop's deadline in counter ticks; 0 = none yet (also after every state load).
extern uint64_t s_frame_pacer;
// Period of one frame in ms; zero or negative means uncapped. Starts at 1000 / 59.94.
extern double g_frame_period_ms;
extern int32_t g_video_vsync;  // configured swap interval: 0 off, non-zero on
extern double g_host_refresh_hz;
extern int32_t g_frame_interpolation;
extern int32_t g_present_vsync_disabled;  // vsync switched off after slow presents
extern int32_t g_netplay_vsync_forced_off;

enum : uint32_t { FRAME_PACER_RESYNC_PERIODS = 12 };

// Waits for the deadline (sleeping until 1-2 ms before it, then spinning) and advances it by one
// period; sets it one period ahead when there was none or the caller is 12 periods late.
void frame_pacer_wait(uint64_t* pacer, double period_ms);
// The sleep rule alone: how many ms to sleep with now and the deadline in ticks.
unsigned frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t period_ticks);
// 1 when the presenter's vsync paces the game (a 58.8-61.2 Hz panel, vsync on, no interpolation,
// no netplay): the frame then does not call the pacer.
int present_vsync_owns_cadence(void);
int present_effective_swap_interval(void);
// Pushes the effective swap interval to every presenter that exists (after a cadence change).
void apply_present_cadence(void);

uint64_t psx_host_mono_ms(void);
// Sleeps ms milliseconds (at most 1,000,000), resuming after signals.
void psx_host_sleep_ms(unsigned ms);
void psx_host_sleep_micros(unsigned us);

}  // extern "C"

// The clock the pacer reads and the sleep it uses; tests inject their own. Null restores the
// performance counter and psx_host_sleep_ms.
struct FramePacerClock {
    uint64_t (*counter)(void);
    uint64_t (*frequency)(void);
    void (*sleep_ms)(unsigned ms);
};
void frame_pacer_set_clock(const FramePacerClock* clock);
