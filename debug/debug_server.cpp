// Debug server hooks that the runtime calls. The context registration and the unknown-dispatch
// record are live; the bus and device trace hooks record nothing in this runtime.
#include "debug/debug_server.h"

#include <cstdlib>

#include "base/frame_count.h"

void debug_server_set_cpu(GuestCpuContext* context) { debug_cpu_ptr = context; }
uint32_t debug_guest_ra(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[REG_RA] : 0; }
uint32_t debug_guest_sp(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[REG_SP] : 0; }

// No debugger can attach yet, so the guest is never paused.
void debug_server_wait_if_paused(void) {}

void debug_server_trace_write_check(uint32_t, uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
void debug_server_log_restore_event(uint32_t, uint32_t, uint32_t) {}
void debug_server_log_thread_event(uint32_t, const uint32_t*, uint32_t) {}
void debug_server_log_sio_write(uint32_t, uint32_t) {}
void debug_server_log_probe(uint32_t, uint32_t) {}
void debug_server_log_call_entry_cpu(GuestCpuContext*, uint32_t) {}
void debug_server_cyc_observe(uint32_t) {}
void debug_server_trace_dispatch(uint32_t) {}

/* ------------------------------------------------------------------ unknown dispatches */

// 2 MiB that most runs never touch, so the ring is allocated on its first record.
static PsxUnknownDispatchRecord* s_unknown_ring;
static uint64_t s_unknown_seq;

// A slot is free while its count is 0: physical address 0 is a real target (0x80000000).
struct UnknownDispatchUnique {
    uint32_t phys;
    uint64_t count;
};
static UnknownDispatchUnique s_unknown_unique[UNKNOWN_DISPATCH_UNIQUE_SIZE];
static uint32_t s_unknown_unique_count;

void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
    if (s_unknown_ring == nullptr)
        s_unknown_ring = static_cast<PsxUnknownDispatchRecord*>(
            std::calloc(UNKNOWN_DISPATCH_RING_SIZE, sizeof(PsxUnknownDispatchRecord)));
    // Without the ring the record is lost but still counted.
    if (s_unknown_ring != nullptr)
        s_unknown_ring[s_unknown_seq & (UNKNOWN_DISPATCH_RING_SIZE - 1)] =
            PsxUnknownDispatchRecord{s_unknown_seq, addr, phys, ra, a0, a1, uint32_t(s_frame_count)};
    s_unknown_seq++;

    for (uint32_t i = 0; i < UNKNOWN_DISPATCH_UNIQUE_SIZE; i++) {
        UnknownDispatchUnique& u = s_unknown_unique[((phys >> 2) + i) & (UNKNOWN_DISPATCH_UNIQUE_SIZE - 1)];
        if (u.count != 0 && u.phys == phys) {
            u.count++;
            return;
        }
        if (u.count == 0) {
            u = UnknownDispatchUnique{phys, 1};
            s_unknown_unique_count++;
            return;
        }
    }
}

uint64_t psx_unknown_dispatch_count(void) { return s_unknown_seq; }
uint64_t crash_trace_unknown_seq_get(void) { return s_unknown_seq; }
void crash_trace_unknown_get(PsxUnknownDispatchRecord* out, uint32_t index) { psx_unknown_dispatch_get(index, out); }

uint32_t psx_unknown_dispatch_unique_count(void) { return s_unknown_unique_count; }

void psx_unknown_dispatch_get(uint32_t index, PsxUnknownDispatchRecord* out) {
    *out = s_unknown_ring ? s_unknown_ring[index & (UNKNOWN_DISPATCH_RING_SIZE - 1)] : PsxUnknownDispatchRecord{};
}

uint64_t psx_unknown_dispatch_hits(uint32_t phys) {
    for (uint32_t i = 0; i < UNKNOWN_DISPATCH_UNIQUE_SIZE; i++) {
        const UnknownDispatchUnique& u = s_unknown_unique[((phys >> 2) + i) & (UNKNOWN_DISPATCH_UNIQUE_SIZE - 1)];
        if (u.count == 0) return 0;
        if (u.phys == phys) return u.count;
    }
    return 0;
}

uint64_t crash_trace_dispatch_seq_get(void) { return 0; }

uint32_t crash_trace_dispatch_ring_get(uint32_t) { return 0; }
