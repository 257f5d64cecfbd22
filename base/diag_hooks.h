// Calls from the machine and its devices up into the diagnostics.
//
// The run report, the debug server's traces and the function trace live in debug/, above the
// machine, so the machine reaches them through this table. Until debug_install_diag_hooks() fills
// it at bring-up every entry is neutral: traces drop their notes, polls return at once, nothing is
// dumped, and a fatal halt prints its reason and ends the process with status 1. The few words the
// executors keep current for the diagnostics (the store PC, the running function, the debugged
// context) live here too, so that writing them needs no call.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

// Entries in the dispatch ring that crash_trace_dispatch_ring_get reads (a power of two).
enum : uint32_t { DISPATCH_RING_SIZE = 65536 };
// The parity trace's event kind for a thread switch by the ChangeThread system call.
enum : uint32_t { DIAG_PARITY_KIND_YIELD = 3 };

struct DiagHookTable {
    // Records the reason, writes the run report and ends the process (it must not return).
    void (*fatal_halt)(const char* reason);
    void (*crash_trace_dump)(const char* reason);
    // The debug server: one pending request, and the pause a debugger holds.
    void (*debug_server_poll)(void* request, int unused_a, int unused_b);
    void (*debug_server_wait_if_paused)(void);
    // Bus traces; widths are in bytes.
    void (*debug_server_trace_write_check)(uint32_t physical, uint32_t old_value, uint32_t new_value,
                                           uint32_t width);
    void (*debug_server_trace_mmio_write)(uint32_t physical, uint32_t value, uint32_t width);
    void (*debug_server_trace_mmio_read)(uint32_t physical, uint32_t value, uint32_t width);
    void (*debug_server_trace_ram_read_watch)(uint32_t ram_physical, uint32_t word);
    // Dispatch targets the machine could not resolve, and the dispatch ring the report reads.
    void (*psx_unknown_dispatch_record)(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
    uint64_t (*crash_trace_dispatch_seq_get)(void);
    uint32_t (*crash_trace_dispatch_ring_get)(uint32_t index);
    void (*device_trace_note)(uint32_t source, uint32_t detail);
    void (*parity_trace_note_write)(uint32_t physical, uint32_t width_bytes, uint32_t initiator_pc);
    // Every dispatch of interpreted code: the function trace's game-start check (it sets
    // g_fntrace_game_started) and the debug server's dispatch recorders.
    void (*fntrace_maybe_mark_game_started)(GuestCpuContext* context, uint32_t pc);
    // A thread context saved into (kind 0) or restored from (kind 1) its TCB; pc resumes it.
    void (*thread_ctx_note)(const GuestCpuContext* context, uint32_t kind, uint32_t tcb, uint32_t pc);
    // A guest return (a jump through ra) to target; made only while g_diag_fn_trace_armed is set.
    void (*fn_return_note)(const GuestCpuContext* context, uint32_t target);
    // A scheduler event for the parity trace (DIAG_PARITY_KIND_YIELD: a ChangeThread that switched;
    // value is the new TCB). The trace drops it while it is not armed.
    void (*parity_trace_event)(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t value);
    // A guest function entered by a call the interpreter ran (JAL, JALR), before the callee runs;
    // made only while g_diag_fn_entry_consumers is nonzero.
    void (*fn_entry_note)(GuestCpuContext* context, uint32_t pc);
};

// The table in force; never null.
extern const DiagHookTable* g_diag_hooks;
// Installs a table (every entry set); null puts the neutral one back.
void diag_hooks_install(const DiagHookTable* table);

// Halts through the table's fatal_halt; never returns.
[[noreturn]] void diag_fatal_halt(const char* reason);

// Guest PC of the store being performed and entry address of the guest function running,
// kept current by the code that executes guest code.
extern uint32_t g_debug_last_store_pc;
extern uint32_t g_debug_current_func_addr;
// While set, word loads from RAM report to debug_server_trace_ram_read_watch.
extern uint32_t g_ram_read_watch_active;
// Set once a trace or recorder may want I/O register reads; until then the bus does not call
// debug_server_trace_mmio_read at all. It stays set: a read sent to a disarmed trace costs nothing
// but its call.
extern uint32_t g_io_read_traced;
// The context registered for debugging (null before registration).
extern GuestCpuContext* debug_cpu_ptr;
// Nonzero once the game proper started (the function trace marks it; every word store reads it).
extern uint32_t g_fntrace_game_started;
// Nonzero while a store trace (the write check or the parity watch) is armed; the bus makes
// neither call otherwise, so an unarmed run pays one compare per store. One bit per trace.
enum : uint32_t { DIAG_STORE_TRACE_WRITES = 1, DIAG_STORE_TRACE_PARITY = 2 };
extern uint32_t g_diag_store_traces_armed;
// Nonzero while the function rings record (the debug server started them); the interpreter
// reports returns only then, so an unarmed run pays one compare per jump through a register.
extern uint32_t g_diag_fn_trace_armed;
// Who wants to hear of every function entry, one bit each; the interpreter tests this word on its
// call path and makes no call while it is 0. Each owner sets and clears its own bit.
enum : uint32_t {
    DIAG_FN_ENTRY_RINGS = 1,      // the debug server's function rings
    DIAG_FN_ENTRY_PC_PROBE = 2,   // armed PC probes
    DIAG_FN_ENTRY_PARITY = 4,     // the parity trace
    DIAG_FN_ENTRY_XLATE = 8,      // game-text capture or replacement
    DIAG_FN_ENTRY_PLUGINS = 16,   // plugins' function-entry callbacks
};
extern uint32_t g_diag_fn_entry_consumers;
void diag_fn_entry_consumer_set(uint32_t bit, int on);
// The target of a reported call while the backend carries it out, so that the dispatch it makes
// there is not reported as a second entry; 0 otherwise.
extern uint32_t g_diag_fn_entry_noted;

}  // extern "C"
