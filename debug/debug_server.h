// JSON debug server and the runtime hooks it reads. The runtime never starts the server, so
// the trace hooks only matter when a debugging build arms them.
#pragma once

#include <cstdint>

#include "core/guest_cpu_context.h"

extern "C" {

// Guest PC of the store being performed and entry address of the guest function running,
// kept current by the code that executes guest code.
extern uint32_t g_debug_last_store_pc;
extern uint32_t g_debug_current_func_addr;
// While set, word loads from RAM report to debug_server_trace_ram_read_watch.
extern uint32_t g_ram_read_watch_active;
// The context registered for debugging (null before registration).
extern GuestCpuContext* debug_cpu_ptr;

void debug_server_set_cpu(GuestCpuContext* context);

// Beats the starvation watchdog and, when the server runs, serves one pending request; the
// runtime never starts the server. Called with a null request.
void debug_server_poll(void* request, int unused_a, int unused_b);
// Blocks while a debugger holds the guest paused; returns at once otherwise.
void debug_server_wait_if_paused(void);

// Widths are in bytes.
void debug_server_trace_write_check(uint32_t physical, uint32_t old_value, uint32_t new_value,
                                    uint32_t width);
void debug_server_trace_mmio_write(uint32_t physical, uint32_t value, uint32_t width);
void debug_server_trace_mmio_read(uint32_t physical, uint32_t value, uint32_t width);
void debug_server_trace_ram_read_watch(uint32_t ram_physical, uint32_t word);

/* Unknown dispatches: targets the machine core could not resolve, newest 65,536 kept, and how
 * often each distinct physical target was met (the first 1,024 distinct ones). */

enum : uint32_t {
    UNKNOWN_DISPATCH_RING_SIZE = 65536,
    UNKNOWN_DISPATCH_UNIQUE_SIZE = 1024,
    DISPATCH_RING_SIZE = 65536,
};

struct PsxUnknownDispatchRecord {
    uint64_t seq;
    uint32_t addr, phys, ra, a0, a1;
    uint32_t frame;  // low 32 bits of the host frame count
};

void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t psx_unknown_dispatch_count(void);
uint32_t psx_unknown_dispatch_unique_count(void);
// Copy of the record in slot index mod 65,536 (zeros when never written).
void psx_unknown_dispatch_get(uint32_t index, PsxUnknownDispatchRecord* out);
// How often a physical target was met; 0 when it is not in the table.
uint64_t psx_unknown_dispatch_hits(uint32_t phys);

// The ring of dispatched PCs. Nothing records dispatches in this runtime: the count is always 0
// and every slot reads 0.
uint64_t crash_trace_dispatch_seq_get(void);
uint32_t crash_trace_dispatch_ring_get(uint32_t index);

// Closes the server's sockets and thread; nothing to do when it never started.
void debug_server_shutdown(void);

}  // extern "C"
