#include "debug/diag_wiring.h"

#include "base/diag_hooks.h"
#include "debug/crash_trace.h"
#include "debug/debug_text.h"
#include "debug/debug_server.h"
#include "debug/device_trace.h"
#include "debug/fn_rings.h"
#include "debug/fntrace.h"
#include "debug/io_trace.h"
#include "debug/parity_trace.h"
#include "debug/thread_trace.h"
#include "mods/mod_plugin_api.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"

static_assert(uint32_t(DIAG_PARITY_KIND_YIELD) == uint32_t(PARITY_KIND_YIELD), "one yield kind");

static void fatal_halt(const char* reason) { psx_fatal_halt(reason); }

// A guest function entry, from a call the interpreter ran or a dispatch: every consumer of
// function entries hears of it, as compiled code's fntrace_record reports its entries. Each
// returns at its first test while it is not armed.
static void function_entry(GuestCpuContext* context, uint32_t pc) {
    fn_rings_note_entry(context, pc);
    if (g_pc_probe_armed) pc_probe_note_dispatch(context, pc);
    if (parity_trace_armed())
        parity_trace_record(PARITY_KIND_DISPATCH, pc, context->gpr[REG_RA], context->gpr[REG_SP], pc, debug_peek_word);
    text_xlate_on_dispatch(context, pc);
    psx_mod_function_entry(context, pc);
}

// The mod plan's executable writes go in first, before the game's entry point runs. A dispatch
// that carries out a call already reported as an entry is not reported again.
static void dispatch_note(GuestCpuContext* context, uint32_t pc) {
    mod_runtime_on_dispatch(pc);
    fntrace_maybe_mark_game_started(context, pc);
    if (g_diag_fn_entry_consumers == 0) return;  // nobody listens: a dispatch costs this one test
    if (g_diag_fn_entry_noted != 0 && g_diag_fn_entry_noted == pc) {
        g_diag_fn_entry_noted = 0;
        return;
    }
    function_entry(context, pc);
}

// The trace reads the thread and watched words straight from memory: through the bus they would
// count as the guest's reads (the frame recording's read watch) and touch devices.
static void parity_event(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t value) {
    parity_trace_record(kind, pc, ra, sp, value, debug_peek_word);
}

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
    dispatch_note,
    thread_ctx_note,
    fn_rings_note_exit,
    parity_event,
    function_entry,
};

// Bring-up: the hooks, then the traces a debugging session asks for by environment.
void debug_install_diag_hooks(void) {
    diag_hooks_install(&kDiagnostics);
    parity_traces_arm_from_env();
}
