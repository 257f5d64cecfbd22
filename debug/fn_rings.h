// Function-entry and exit rings, the function filter and the call-focus ring, fed by the
// dispatch of guest functions (entries) and the interpreter's returns through ra (exits) while
// the debug server runs. The entry and exit rings are
// allocated by the server start; the call-focus ring, 1,048,576 large records, on its first
// record, which happens only while the function filter is active (it focuses on those calls).
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t { FN_RING_SIZE = 262144, CALL_FOCUS_SIZE = 1048576, CALL_FOCUS_OBJ_WORDS = 28 };

// Server start: allocates the entry and exit rings, resets the counters and the filter, reads
// PSX_FN_FILTER ("lo:hi", separators ':' ';' ',' '-') and arms the return hook.
int fn_rings_server_start(void);
// A guest function entered at pc (the dispatch of that function).
void fn_rings_note_entry(const GuestCpuContext* context, uint32_t pc);
// A guest return through ra to target: closes the entry called from there (the return hook).
void fn_rings_note_exit(const GuestCpuContext* context, uint32_t target);
uint64_t fn_entry_total(void);

// Freeze-dump section.
void fn_entry_export_json(FILE* file, unsigned cap);

}  // extern "C"
