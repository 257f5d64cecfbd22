// Lockstep shadow record and replay of interpreted blocks.
#pragma once

#include <cstdint>

extern "C" {

enum : int32_t { LS_MODE_OFF = 0, LS_MODE_RECORD = 1, LS_MODE_REPLAY = 2 };

extern int32_t g_ls_mode;
extern int32_t g_ls_suppress_record;  // > 0 inside check points: nothing is recorded
extern uint32_t g_ls_replay_active;

// Record: notes the access; replay: answers the recorded value instead of touching memory.
uint32_t ls_read_hook(uint32_t address, uint32_t width_bytes, uint32_t value);
void ls_write_hook(uint32_t address, uint32_t width_bytes, uint32_t value);
// The interrupt code entered an exception.
void ls_note_exception_entry(void);

}  // extern "C"
