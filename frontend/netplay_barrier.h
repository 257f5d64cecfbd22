// The netplay frame barrier: between two emulated frames of a match, the local pad is sampled and
// staged and the barrier waits, pumping the session and the lobby, until the next tick is admitted.
// It also ends the match when the peer vanishes or leaves, a state load fails or the link stalls
// too long, each with its own exit status outside a lobby.
//
// Main sessions call it once before the guest runs (tick 0) and the VBlank wrapper after every
// frame. Main thread only; nothing with a destructor lives across it (the run loop may be left by
// longjmp from a return to the lobby).
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t {
    NETPLAY_BARRIER_STATE_STALL_MS = 90000,  // a save/load barrier that does not end
    NETPLAY_BARRIER_LINK_STALL_MS = 90000,   // a link that never runs
    NETPLAY_BARRIER_ADMIT_STALL_MS = 20000,  // a running link that admits nothing
    NETPLAY_BARRIER_PROGRESS_MS = 2000,
    NETPLAY_BARRIER_DESYNC_WAIT_MS = 16,
};

// Waits until the next tick is admitted (or the match ended). pad -1: the barrier samples the
// local pad itself (the only form used).
void netplay_barrier_admit(int pad);
// Ends the match with a reason: back to the lobby for a lobby match, else the process exits with
// the reason's status (netplay_exit_status).
void netplay_soft_exit(const char* reason);
// After a match has shut down: the exit status its end leaves the process with (core/run_status.h)
// and its last line, "krovaneth: netplay ended (<reason>) — exiting with status <n>". The
// peer lost, a peer that left mid-episode and the stall time-outs have their own statuses; any
// other end is 0 unless the two machines had forked ("netplay_digests_differ" with the tick and
// both digests, status 6). reason null is the guest's own end: a line only when it forked.
int netplay_exit_status(const char* reason);
// Escape during a match: ends it as netplay_barrier_escape while the barrier drains the window's
// events, else (the host frame's hotkeys) as netplay_escape.
void netplay_escape_pressed(void);
// Shows the last frame again while the barrier holds the picture, at most once per frame period
// (rounded to whole milliseconds, 8..33 ms): OpenGL's held frame (interpolation suspended), or the
// SDL window's last picture; nothing under Vulkan.
void netplay_hold_last_present_tick(void);
// Netplay timing diagnostics (PSX_NETPLAY_TIMING): per timed frame, the time the guest ran between
// two admissions and the time the barrier took to admit; and the gaps between a match's presents.
// A present of a match reached the window.
void netplay_note_present(void);
struct NetplayTimingReport {
    uint64_t frames;     // timed frames
    double guest_ms;     // per timed frame
    double admit_ms;     // per timed frame
    uint32_t gap_p95_ms, gap_max_ms;
    uint32_t gaps;       // present gaps measured
};
// With timing on and at least one timed frame: the figures since the last report (1), and every
// sum and gap starts over; else 0.
int netplay_timing_take(NetplayTimingReport* out);
// Test entry: the performance counter and its ticks per second (null: SDL's).
void netplay_timing_set_counter_for_test(uint64_t (*ticks)(void), uint64_t frequency);
// Makes the simulation's VRAM CPU-authoritative for a match (the software rasteriser at scale 1).
void psx_frontend_netplay_force_sw_gpu(void);

// Test entry: the millisecond clock of the barrier and of the held picture, and the barrier's wait
// between refused polls (null: the monotonic clock and a 1 ms datagram wait). The product never
// calls it.
void netplay_barrier_set_clock_for_test(uint64_t (*now_ms)(void), void (*wait)(void));

}  // extern "C"
