#include "debug/diag_wiring.h"

#include "base/diag_hooks.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/device_trace.h"
#include "debug/fntrace.h"
#include "debug/parity_trace.h"

static void fatal_halt(const char* reason) { psx_fatal_halt(reason); }

static const DiagHookTable kDiagnostics = {
    fatal_halt,
    psx_crash_trace_dump,
    debug_server_poll,
    debug_server_wait_if_paused,
    debug_server_trace_write_check,
    debug_server_trace_mmio_write,
    debug_server_trace_mmio_read,
    debug_server_trace_ram_read_watch,
    psx_unknown_dispatch_record,
    crash_trace_dispatch_seq_get,
    crash_trace_dispatch_ring_get,
    device_trace_note,
    parity_trace_note_write,
    fntrace_maybe_mark_game_started,
};

void debug_install_diag_hooks(void) { diag_hooks_install(&kDiagnostics); }
