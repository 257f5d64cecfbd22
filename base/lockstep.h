// Lockstep shadow: the trace of guest memory accesses that lets one run of some guest code
// be checked against another.
//
// In record mode the bus performs every access and then appends it (kind, size, address, value)
// to the trace, up to LS_TRACE_CAP entries; one more sets the overflow flag and is not stored. In
// replay mode the bus performs no access at all: a read answers the recorded value, a write is
// only compared with the recorded one. The first mismatch is kept (kind 1 a read's address, size
// or kind differs, 2 a write's, 3 a written value differs); a replay asking for more accesses
// than were recorded sets the replay-done flag and reads 0.
//
// The shard loader's shadow diff drives it through the explicit interface: record the
// interpreter's run, then replay the native run against it.
#pragma once

#include <cstdint>

extern "C" {

enum : int32_t { LS_MODE_OFF = 0, LS_MODE_RECORD = 1, LS_MODE_REPLAY = 2 };
enum : uint32_t { LS_TRACE_CAP = 65536 };
enum : int32_t { LS_MISMATCH_READ = 1, LS_MISMATCH_WRITE_ADDR = 2, LS_MISMATCH_WRITE_VALUE = 3 };

extern int32_t g_ls_mode;
extern int32_t g_ls_suppress_record;  // > 0 inside check points: nothing is recorded
extern uint32_t g_ls_replay_active;

struct LsTraceEntry {
    uint8_t kind;  // 0 read, 1 write
    uint8_t size;  // 1, 2 or 4
    uint32_t address;
    uint32_t value;
};

// Record: notes the access; replay: answers the recorded value instead of touching memory.
uint32_t ls_read_hook(uint32_t address, uint32_t width_bytes, uint32_t value);
void ls_write_hook(uint32_t address, uint32_t width_bytes, uint32_t value);
// The interrupt code entered an exception.
void ls_note_exception_entry(void);
// Nesting of guest accesses that must not be recorded (never below 0).
void ls_suppress_begin(void);
void ls_suppress_end(void);

// Explicit record and replay. record_begin / replay_begin answer 1, or 0 when refused (a shadow,
// a mode or a replay already active; replay also refuses an overflowed trace). record_end answers
// 1 when the trace did not overflow; replay_end answers 1 when nothing mismatched and the replay
// consumed the trace exactly. Null outputs are skipped.
int ls_shadow_record_begin(void);
int ls_shadow_record_end(uint32_t* n_out, int* saw_exception_out);
int ls_shadow_replay_begin(void);
int ls_shadow_replay_end(uint32_t* idx_out, int* kind_out, uint32_t* pc_out, uint32_t* addr_out,
                         uint32_t* expected_out, uint32_t* actual_out);
void ls_shadow_abort(void);

// For the block and function shadows of the machine core, which own the trace while one of them
// is armed (g_ls_level_busy set: the explicit interface refuses then): a fresh recording, its end,
// a replay from the trace's start and its end, and the replay's first mismatch (0 when none).
extern int32_t g_ls_level_busy;
// Exceptions entered so far (a function shadow that saw one skips its check).
extern uint64_t g_ls_exception_entries;
void ls_trace_record_start(void);
void ls_trace_record_stop(void);
void ls_trace_replay_start(void);
void ls_trace_replay_stop(void);
int ls_replay_mismatch(uint32_t* pc, uint32_t* addr, uint32_t* expected, uint32_t* actual);
uint32_t ls_replay_position(void);

// The trace as recorded, its length and overflow flag; whether the replay ran past it.
const LsTraceEntry* ls_trace(uint32_t* n_out);
int ls_trace_overflowed(void);
int ls_replay_ran_out(void);
// The guest PC being replayed, reported with a mismatch.
void ls_set_replay_pc(uint32_t pc);

}  // extern "C"
