// What the front end does when a machine state was saved or loaded: a toast for each finished
// save or load, and after a load the presentation, pacing and audio put back into a state that
// fits the restored machine (a savestate or rewind load resets more than a rollback snapshot
// load, whose replays run inside ordinary frames). Also the input guard that keeps buttons
// still held from a menu or a load away from the game for a moment.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t { SAVESTATE_TOAST_MS = 2000 };

// The input guard itself belongs to the pad sampler: savestate_input_guard_arm (host_input.h).

// A save or load of slot finished (is_load 1 for a load).
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
// After a savestate or rewind load.
void psx_frontend_on_savestate_loaded(void);
// After a rollback or self-check snapshot load; the netplay front end's answer.
int psx_frontend_on_rb_snap_loaded(void);

}  // extern "C"
