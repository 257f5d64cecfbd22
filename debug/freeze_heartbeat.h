// Freeze dump: the second file a fatal stop leaves (beside the run report), written at most once
// per process, "psx_freeze_dump_<backend>_<seconds>.json" in the working directory. It holds the
// machine-core counters that show where the emulation was stuck, the tails of the debug server's
// trace rings (empty arrays while the server is not started), the guest registers, the
// scratchpad and the run report's RAM peeks.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

// Sets the backend name (at most 31 characters); null or empty keeps the previous one.
void freeze_heartbeat_start(const char* name);
// The backend name, "psx-runtime" before the first start.
const char* freeze_heartbeat_name(void);
// Where the presenter keeps its slow-present count and whether it switched vsync off (the front
// end, above the diagnostics, hands them over at bring-up); null reads 0.
void freeze_heartbeat_watch_present(const int32_t* slow_presents, const int32_t* vsync_disabled);
// Writes the dump once; the reason goes to the run report, not here.
void freeze_heartbeat_fatal_dump(const char* reason);

// Section exporters: one JSON array of the newest cap records, oldest first ("[]" when the ring
// does not exist). A null file does nothing.
void debug_server_freeze_dump_wtrace_all_json(FILE* file, unsigned cap);
void debug_server_freeze_dump_wtrace_json(FILE* file, unsigned cap);
void debug_server_freeze_dump_frame_history_json(FILE* file, unsigned cap);
void debug_server_freeze_dump_sio_pc_json(FILE* file, unsigned cap);
void debug_server_freeze_dump_thread_trace_json(FILE* file, unsigned cap);
void debug_server_freeze_dump_restore_trace_json(FILE* file, unsigned cap);
void debug_server_freeze_dump_fn_entry_json(FILE* file, unsigned cap);
void debug_server_freeze_dump_dirty_block_json(FILE* file, unsigned cap);

}  // extern "C"
