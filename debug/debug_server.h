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

// Widths are in bytes.
void debug_server_trace_write_check(uint32_t physical, uint32_t old_value, uint32_t new_value,
                                    uint32_t width);
void debug_server_trace_mmio_write(uint32_t physical, uint32_t value, uint32_t width);
void debug_server_trace_mmio_read(uint32_t physical, uint32_t value, uint32_t width);
void debug_server_trace_ram_read_watch(uint32_t ram_physical, uint32_t word);

}  // extern "C"
