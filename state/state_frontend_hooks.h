// Calls from savestates and rewind up into the front end: the toast for a finished save or load,
// the presentation and pacing reset after a load, and the on-screen messages.
//
// The runtime's wiring installs the front end's table at bring-up; until then (state tests, tools)
// every entry does nothing.
#pragma once

#include <cstdint>

extern "C" {

struct StateFrontendHookTable {
    // A save or load of slot finished (is_load 1 for a load).
    void (*on_savestate_notify)(int is_load, int slot, int ok);
    // After a savestate or rewind load.
    void (*on_savestate_loaded)(void);
    // A toast of text for duration_ms.
    void (*osd_push)(const char* text, int duration_ms);
    // Forgets the code cache's remembered lazy-load misses (after a rollback load, a cold reset).
    void (*clear_lazy_miss)(void);
    // After a rollback snapshot load: the front end's presentation, audio and netplay bookkeeping.
    int (*on_rb_snap_loaded)(void);
};

// The table in force; never null.
extern const StateFrontendHookTable* g_state_frontend_hooks;
// Installs a table (every entry set); null puts the neutral one back.
void state_frontend_hooks_install(const StateFrontendHookTable* table);

}  // extern "C"
