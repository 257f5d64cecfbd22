// Rollback snapshot adapter: raw machine-state blobs stored in the rollback engine's snapshot
// ring under their tick, and loaded back from it, with running statistics of what a save costs
// (a line on stderr every 64th save).
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"
#include "state/rbe_snap_ring.h"

extern "C" {

enum : uint32_t { NETPLAY_SNAP_TELE_EVERY = 64 };

// Writes a raw blob of the machine with the context (usually a copy holding a safe resume PC)
// and stores it for tick, replacing that tick's old blob; 1 when stored, 0 with the ring
// unchanged.
int netplay_snap_ring_save(RbeSnapRing* ring, uint32_t tick, GuestCpuContext* context, uint32_t bios_checksum,
                           uint32_t entry_pc);
// Loads tick's blob (which stays in the ring); the loader's result, 0 when there is none.
int netplay_snap_ring_load(const RbeSnapRing* ring, uint32_t tick, GuestCpuContext* context,
                           uint32_t bios_checksum, uint32_t entry_pc);

// Save statistics since the process started.
struct NetplaySnapTele {
    uint32_t saves;
    uint64_t bytes_sum;
    double ms_sum;
    uint64_t dirty_rows_sum;
    uint32_t incremental;
};
void netplay_snap_ring_tele(NetplaySnapTele* out);

}  // extern "C"
