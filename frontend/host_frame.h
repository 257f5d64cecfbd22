// Per-VBlank host frame: everything the host does once per emulated vertical blank.
//
// The GPU's VBlank tick calls sdl_vblank_present from inside guest execution (offline at once,
// in netplay at the next interrupt check point). The body counts the frame, finishes the netplay
// frame or the offline pad step, detects disc loads for turbo loads, decides fast-forward and
// present skipping, paces the wall clock and runs the mod frame hooks. Headless frames stop
// before any present or pacing. All state is file-level and main-thread only; the session loop
// resets it at every pass (host_frame_session_reset).
#pragma once

#include <cstdint>

#include "base/frame_count.h"  // s_frame_count, counted here

extern "C" {

// Frames that ran under turbo loads (or the BIOS boot turbo).
extern uint64_t g_turbo_loads_frames;

struct HostFrameResult {
    int32_t netplay_active;  // netplay was active where the body sampled input
    int32_t skipped;         // the body ended without presenting
    int32_t admit_pad;       // always -1: the barrier samples the local pad itself
};

// The VBlank callback main installs with gpu_set_vblank_callback.
void sdl_vblank_present(void);
// The frame itself; called only by the wrapper.
HostFrameResult sdl_vblank_present_body(void);

// A match's frame after its tick was admitted: a shown live frame waits out the frame period
// (unless vsync keeps the cadence) and stamps the latency ring's paced mark; a catch-up budget
// lets it run at once instead; skipped, replayed and tip-held frames do not wait.
void host_frame_netplay_pace(int skipped);

// Puts the frame-local state of the host frame back to its start values (every session pass).
void host_frame_session_reset(void);

// Disc-load turbo: one step with this frame's loading flag; allowed is false with turbo loads off,
// in netplay and while the self-check resimulates. Returns 1 when turbo is on for the frame.
// Turbo engages on the fourth consecutive loading frame and stays on for the release frames
// after the load ends.
int host_frame_turbo_load_step(int loading, int allowed);

// FMV auto-skip: one step with this frame's MDEC decode count and CD-XA streaming flag; allowed is
// false unless auto-skip is on outside netplay and the self-check resimulation. Returns 1 while
// the skip acts: a new decode with XA (or, with the no-XA setting, without) holds it for a few
// frames, and each acting frame ends the movie through the configured FMV-skip table (the 16-bit
// end value at table + 2 x movie id) or, without a table, by holding Start on pad 1.
int host_frame_fmv_skip_step(uint32_t decode_count, int xa, int allowed);

// Rollback present policy, one step per frame while a replay runs. A tick above the present
// watermark is new and presents live (held while movie media plays); any other tick is replayed
// history and is held, except that a replay with at least 25 confirmed ticks still to run
// presents one frame live per 150 ms (each new tick value logs its catch-up line once). Returns
// 1 to present live, 0 to hold the last picture.
int host_frame_replay_present_step(uint32_t tick, uint32_t remaining, int media, uint32_t target, uint64_t now_ms);
// Before a netplay present: a valid tick (1..0xFFFFFFFE) above the watermark raises it.
void host_frame_note_present_tick(uint32_t tick);
// The step above with the netplay and rollback readings of this frame.
int netplay_replay_catchup_should_live_present(void);

// The fast-forward multiplier from PSX_FAST_FORWARD_SPEED, read once: 4 when unset, empty or
// not 2..16; 0 for "max", "MAX" or "0" (uncapped).
int manual_fast_forward_multiplier(void);
// Parses one PSX_FAST_FORWARD_SPEED value (null = unset) by the rule above.
int fast_forward_multiplier_from_text(const char* text);
// The fast-forward key step with the key's held state: waits on the pacer at the shortened
// period while held and returns 1 when the present rotation drops this frame. *paced is set when
// the frame waited (or counts as paced).
int host_frame_fast_forward(int held, int* paced);

// Mod frame hooks: called once per non-headless frame, in registration order. A null hook is
// ignored; there is no duplicate check and no removal.
void mod_register_frame_hook(void (*hook)(void));
// Test entry: forgets every registered hook (the product never removes one).
void mod_frame_hooks_clear_for_test(void);

}  // extern "C"
