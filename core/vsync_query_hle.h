// VSync-query fast path: a native replica of one configured copy of the BIOS library's
// vertical-sync routine called with -1 (return the frame counter), with the same registers, stack
// words, memory traffic and cycle timing as the guest routine. At configured call sites while a
// disc load is in progress it first moves the clock to the next device event (the event
// horizon), which shortens loading without anything the guest can observe changing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t {
    VSYNC_QUERY_SITE_CAP = 48,
    VSYNC_QUERY_GPUSTAT_PORT = 0x1F801814,
    VSYNC_QUERY_TIMER1_VALUE = 0x1F801110,
    VSYNC_QUERY_MIN_SKIP = 65,          // a horizon closer than this is not worth skipping
    VSYNC_QUERY_MAX_SKIP = 1200000,     // nor one further than this
    VSYNC_QUERY_UPPER_HALF = 0x80090000,  // what the routine's LUI instructions load
};

// The routine's entry and the addresses it reads: the frame counter, the variables holding the
// GPU status port and the counter-1 value addresses, and the cached counter-1 value.
void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                                   uint32_t timer1_cache);
void psx_vsync_query_hle_set_enabled(int on);
void psx_vsync_query_hle_set_horizon_enabled(int on);
void psx_vsync_query_hle_set_extra_horizon_enabled(int on);
void psx_vsync_query_hle_set_horizon_any(int on);
// Return addresses of calls that may skip; 0, duplicates and a 49th entry are ignored.
void psx_vsync_query_hle_add_event_horizon_site(uint32_t return_address);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t return_address);

// 1 when pc is the configured routine and the fast path ran it (the context then stands at the
// return address); 0 when the guest routine must run.
int psx_vsync_query_hle_try(GuestCpuContext* context, uint32_t pc);
int psx_vsync_query_hle_enter(GuestCpuContext* context, uint32_t func, uint32_t counter, uint32_t gpustat_ptr,
                              uint32_t timer1_ptr, uint32_t timer1_cache);

// The statistics as JSON members (no braces); and the horizon skips of both kinds summed.
void psx_vsync_query_hle_stats_json(char* buffer, size_t size);
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles);

// Forgets the configuration, the sites and the statistics; switches back on (tests).
void psx_vsync_query_hle_reset(void);

}  // extern "C"
