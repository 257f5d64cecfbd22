// Entry points of the debug server that nothing in the runtime calls, for a host that starts the
// server or for compiled game code: BIOS-call records, the frame-recording read watch, FMV quiet,
// watchpoints, scripted input, the dirty-RAM break and the cycle watch. The arming operations
// are what the server's commands call.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

// The last function entry reported by compiled code.
extern uint32_t g_psx_last_fn_entry;
void debug_server_log_call_entry_fn(uint32_t pc);

/* BIOS calls: the newest 65,536 and how often each (table, index) was called (2,048 distinct). */
enum : uint32_t { BIOSCALL_RING_SIZE = 65536, BIOSCALL_UNIQUE_SIZE = 2048 };
struct PsxBiosCallRecord {
    uint64_t seq;
    uint32_t table, index, func, a0, a1, a2, a3, ra, current_func, frame;
    uint8_t in_exception;
};
void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                         uint32_t a3, uint32_t ra);
uint64_t psx_bioscall_count(void);
uint32_t psx_bioscall_unique_count(void);
void psx_bioscall_get(uint32_t index, PsxBiosCallRecord* out);  // slot index AND 0xFFFF
uint64_t psx_bioscall_hits(uint32_t table, uint32_t index);
// Unique-table slot i: its count (0 for a free slot) and its table and index.
uint64_t psx_bioscall_unique_slot(uint32_t slot, uint32_t* table, uint32_t* index);

/* Frame recording: RAM word reads (and I/O register reads) inside [lo, hi) during one host frame. */
enum : uint32_t { RECORD_BUFFER_SIZE = 400000, RECORD_KIND_IO_READ = 3, RECORD_KIND_RAM_READ = 4 };
struct PsxRecordEntry {
    uint8_t kind;
    uint32_t address, value, pc, ra;
    uint64_t cycle;
};
// frame < 0 stops recording. Clears the records held.
void debug_server_record_arm(int64_t frame, uint32_t lo, uint32_t hi);
uint32_t debug_server_record_count(void);
uint32_t debug_server_record_overflow(void);
const PsxRecordEntry* debug_server_record_get(uint32_t index);  // null past the count
// The armed frame (-1: none) and the watched range.
int64_t debug_server_record_armed_frame(void);
void debug_server_record_range(uint32_t* lo, uint32_t* hi);
// Server start: PSX_RECORD_FRAME arms the recording for that host frame (prefix notation, signed);
// PSX_READ_WATCH ("lo,hi" or "lo-hi", prefix notation) sets the watched range and, when lo < hi, turns on the
// bus's read watch (g_ram_read_watch_active). Unset or empty variables change nothing.
void debug_server_record_arm_from_env(void);
// An I/O register read (physical address): recorded as kind 3 when inside the range during the
// recording frame.
void debug_server_record_io_read(uint32_t physical, uint32_t value);

// Once per host frame. Without the server's frame history (the server is not started) or
// without a registered context nothing changes; with FMV quiet on only the counters advance.
void debug_server_record_frame(void);

// FMV quiet: on only when asked and the PSX_DEBUG_FMV_QUIET switch allows it.
void debug_server_set_fmv_quiet(int on);
int debug_server_fmv_quiet(void);

/* Byte watchpoints: 8 slots {address, last byte seen, active}. */
enum : uint32_t { WATCHPOINT_CAP = 8 };
// Takes the lowest free slot for address, remembering byte as the value seen; the slot, or -1
// when all are active. One address may hold several slots.
int debug_server_watch_add(uint32_t address, uint8_t byte);
// Frees the lowest active slot holding exactly address; 0, or -1 when none holds it.
int debug_server_watch_remove(uint32_t address);
void debug_server_watch_clear(void);
// Active slots (0..8).
uint32_t debug_server_watch_count(void);
// Once per host frame: each watched byte that changed is reported to the event client (nothing
// without one).
void debug_server_check_watchpoints(void);

/* Scripted input, read once per pad sample. */
enum : uint32_t { INPUT_ROUTE_CAP = 4096 };
struct PsxInputRouteStep {
    int32_t frames;
    uint16_t buttons;
};
// buttons < 0 clears the override; frames is how many samples it holds for.
void debug_server_set_input_override(int32_t buttons, int32_t frames);
// Replaces the route with count steps (at most 4,096) and starts it; 0 steps stops it.
void debug_server_set_input_route(const PsxInputRouteStep* steps, uint32_t count);
int debug_server_get_input_override(void);  // -1: no override
// The route step by step, for the debug commands: append answers the new step count, -1 while the
// route runs, -2 when 4,096 steps are stored; start answers the step count (-1 when empty) and
// cancels any press; stop keeps the index and the steps; clear forgets the steps too.
int debug_server_input_route_append(int32_t frames, uint16_t buttons);
int debug_server_input_route_start(void);
void debug_server_input_route_stop(void);
void debug_server_input_route_clear(void);
struct PsxInputRouteStatus {
    int32_t active;
    uint32_t steps, index;
    int32_t remaining;
};
void debug_server_input_route_status(PsxInputRouteStatus* out);
// Stops the route (steps kept), drops the press and centres the axes with the override off.
void debug_server_clear_input(void);
// The press as it stands, without consuming a sample.
struct PsxInputOverrideState {
    int32_t buttons, frames, axes_on;
    uint8_t axes[4];
};
void debug_server_input_override_state(PsxInputOverrideState* out);
void debug_server_set_axis_override(int on, const uint8_t axes[4]);
int debug_server_get_axis_override(uint8_t axes[4]);
void debug_server_set_turbo(int on);
int debug_server_turbo_enabled(void);

/* Dirty-RAM break and cycle watch, fed by the dirty-RAM dispatch. */
struct PsxDirtyBreakHit {
    uint64_t hits;
    uint32_t target, ra, a0, a1, a2, a3, sp, frame;
};
// Arms [lo, hi) and zeroes the captured context; the hit count stays.
void debug_server_dirty_break_arm(uint32_t lo, uint32_t hi);
void debug_server_dirty_break_disarm(void);
void debug_server_dirty_break_range(uint32_t* lo, uint32_t* hi);
int debug_server_dirty_break_active(void);
void debug_server_dirty_break_get(PsxDirtyBreakHit* out);

enum : uint32_t { CYCLE_WATCH_HIT_CAP = 1024 };
struct PsxCycleWatchHit {
    uint32_t hit_index, physical;
    uint64_t cycles;  // the cycle count, or the region's duration with an end address
};
// end_physical 0: no end address. max_hits is clamped to 1..1,024.
void debug_server_cyc_watch_arm(uint32_t anchor_physical, uint32_t end_physical, uint32_t max_hits);
int debug_server_cyc_watch_armed(void);
// Disarms and forgets the hits, the addresses and the region; the hit limit and the last address
// and cycle seen stay.
void debug_server_cyc_watch_clear(void);
struct PsxCycleWatchState {
    int32_t armed, in_region;
    uint32_t anchor, end, max_hits, hit_count;
};
void debug_server_cyc_watch_state(PsxCycleWatchState* out);
uint32_t debug_server_cyc_watch_hit_count(void);
const PsxCycleWatchHit* debug_server_cyc_watch_hit(uint32_t index);  // null past the count

// 1 when the dirty-RAM break hit target (it disarms itself); feeds the cycle watch first.
int debug_server_dirty_break_maybe_pause(uint32_t target, GuestCpuContext* context);

/* What the device commands read of the host frame, which sits above the diagnostics: the front
 * end's wiring installs the table at bring-up. Without a table the switches read 0 and the rings
 * are empty. */
struct DebugLoadEdge {
    uint32_t frame, host_ms;
    uint16_t load_run;
    uint8_t disc_read, loading, fast;
};
struct DebugFrontendHooks {
    int32_t* turbo_loads_enabled;
    const uint64_t* turbo_loads_frames;
    int32_t* turbo_audio_sink_enabled;
    const int32_t* turbo_audio_sink_active;
    const uint64_t* turbo_audio_sink_frames;
    // The load-transition ring: records ever written, and 1 with the record of sequence seq
    // while it is still held.
    uint64_t (*load_transition_total)(void);
    int (*load_transition_get)(uint64_t seq, DebugLoadEdge* out);
    // The movie auto-skip settings and the game configuration in use ("(null)" without one).
    void (*fmv_config)(uint32_t* enabled, uint32_t* table, uint32_t* movie_id, uint32_t* no_xa_hold,
                       const char** config_path);
    // Host audio output: fill and target in ms, underruns, overflow drops, rate correction,
    // legacy queue path, device rate; returns whether output runs.
    int (*audio_out_stats)(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* drops,
                           double* correction, int* legacy, int* host_rate);
};
void debug_frontend_hooks_install(const DebugFrontendHooks* hooks);  // null uninstalls
const DebugFrontendHooks* debug_frontend_hooks(void);

}  // extern "C"
