// Debug server hooks. No read-watch window or write trace is armed yet, so the hooks record
// nothing.
#include "debug/debug_server.h"

uint32_t g_debug_last_store_pc = 0;
uint32_t g_debug_current_func_addr = 0;
uint32_t g_ram_read_watch_active = 0;
GuestCpuContext* debug_cpu_ptr = nullptr;

void debug_server_set_cpu(GuestCpuContext* context) { debug_cpu_ptr = context; }

void debug_server_trace_write_check(uint32_t, uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
