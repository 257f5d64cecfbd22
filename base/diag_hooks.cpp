/*
 * Holds the state words shared with the diagnostics and routes diagnostic calls through one table
 * pointer. That pointer starts at a constant neutral table, so callers need no null test even
 * before anything is installed. Installing stores the pointer and copies nothing, so a table must
 * stay alive while it is in force.
 */
#include "base/diag_hooks.h"

#include <cstdio>
#include <cstdlib>

uint32_t g_debug_last_store_pc = 0;
uint32_t g_debug_current_func_addr = 0;
uint32_t g_ram_read_watch_active = 0;
uint32_t g_io_read_traced = 0;
GuestCpuContext* debug_cpu_ptr = nullptr;
uint32_t g_fntrace_game_started = 0;
uint32_t g_diag_store_traces_armed = 0;
uint32_t g_diag_fn_trace_armed = 0;
uint32_t g_diag_fn_entry_consumers = 0;
uint32_t g_diag_fn_entry_noted = 0;

// The atomic read-modify-write keeps two owners arming at once from losing a bit. Other bits
// survive: from 5, clearing bit 1 leaves 4, so calls continue for that owner.
void diag_fn_entry_consumer_set(uint32_t bit, int on) {
    // Owners may arm from another thread (a translation reload); the interpreter's read is plain.
    if (on)
        __atomic_fetch_or(&g_diag_fn_entry_consumers, bit, __ATOMIC_RELAXED);
    else
        __atomic_fetch_and(&g_diag_fn_entry_consumers, ~bit, __ATOMIC_RELAXED);
}

static void neutral_fatal_halt(const char* reason) {
    std::fprintf(stderr, "FATAL: %s\n", reason ? reason : "(fatal)");
    std::exit(1);
}
static void neutral_dump(const char*) {}
static void neutral_poll(void*, int, int) {}
static void neutral_wait(void) {}
static void neutral_write_check(uint32_t, uint32_t, uint32_t, uint32_t) {}
static void neutral_mmio(uint32_t, uint32_t, uint32_t) {}
static void neutral_read_watch(uint32_t, uint32_t) {}
static void neutral_unknown_dispatch(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
static uint64_t neutral_seq(void) { return 0; }
static uint32_t neutral_ring(uint32_t) { return 0; }
static void neutral_device_note(uint32_t, uint32_t) {}
static void neutral_parity_note(uint32_t, uint32_t, uint32_t) {}
static void neutral_mark_game_started(GuestCpuContext*, uint32_t) {}
static void neutral_thread_ctx(const GuestCpuContext*, uint32_t, uint32_t, uint32_t) {}
static void neutral_return(const GuestCpuContext*, uint32_t) {}
static void neutral_parity_event(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
static void neutral_fn_entry(GuestCpuContext*, uint32_t) {}

// Entries are positional and must follow the order of DiagHookTable's fields; several share a
// signature, so swapping those would still compile.
static const DiagHookTable kNeutral = {
    neutral_fatal_halt, neutral_dump,       neutral_poll,       neutral_wait,
    neutral_write_check, neutral_mmio,      neutral_mmio,       neutral_read_watch,
    neutral_unknown_dispatch, neutral_seq,  neutral_ring,       neutral_device_note,
    neutral_parity_note, neutral_mark_game_started, neutral_thread_ctx, neutral_return,
    neutral_parity_event, neutral_fn_entry,
};

const DiagHookTable* g_diag_hooks = &kNeutral;

void diag_hooks_install(const DiagHookTable* table) { g_diag_hooks = table ? table : &kNeutral; }

// Declared noreturn, so returning to the caller would be undefined behaviour.
void diag_fatal_halt(const char* reason) {
    g_diag_hooks->fatal_halt(reason);
    std::exit(1);  // a fatal_halt that returned still ends the run
}
