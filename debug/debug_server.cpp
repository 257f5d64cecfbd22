// Debug server hooks that the runtime calls. The context registration and the unknown-dispatch
// record are live; the bus and device trace hooks record nothing in this runtime.
#include "debug/debug_server.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/frame_count.h"
#include "debug/debug_hooks.h"
#include "debug/fn_rings.h"
#include "debug/io_trace.h"
#include "debug/thread_trace.h"
#include "debug/write_trace.h"

// Keeps the pointer, not a copy, so the context must outlive its registration; null is allowed and
// makes the two readers below return 0.
void debug_server_set_cpu(GuestCpuContext* context) { debug_cpu_ptr = context; }
uint32_t debug_guest_ra(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[REG_RA] : 0; }
uint32_t debug_guest_sp(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[REG_SP] : 0; }

// No debugger can attach yet, so the guest is never paused.
void debug_server_wait_if_paused(void) {}

// The trace hooks record into rings that the server's start allocates; before it they return at
// their first test.
void debug_server_trace_write_check(uint32_t physical, uint32_t old_value, uint32_t new_value, uint32_t width) {
    write_trace_note(physical, old_value, new_value, width);
}
void debug_server_trace_mmio_write(uint32_t physical, uint32_t value, uint32_t width) {
    io_trace_note_write(physical, value, width);
}
void debug_server_trace_mmio_read(uint32_t physical, uint32_t value, uint32_t width) {
    io_trace_note_read(physical, value, width);
    debug_server_record_io_read(physical, value);
}
void debug_server_log_restore_event(uint32_t kind, uint32_t pc, uint32_t jumped) { restore_trace_note(kind, pc, jumped); }
void debug_server_log_thread_event(uint32_t kind, const uint32_t* words, uint32_t word_count) {
    thread_trace_note(kind, words, word_count);
}
void debug_server_log_sio_write(uint32_t, uint32_t) {}
void debug_server_log_probe(uint32_t pc, uint32_t value) { probe_trace_note(pc, value); }
void debug_server_log_call_entry_cpu(GuestCpuContext* context, uint32_t pc) { fn_rings_note_entry(context, pc); }
void debug_server_cyc_observe(uint32_t) {}
void debug_server_trace_dispatch(uint32_t) {}

/* ------------------------------------------------------------------ unknown dispatches */

// 2 MiB that most runs never touch, so the ring is allocated on its first record.
static PsxUnknownDispatchRecord* s_unknown_ring;
// Counts every record ever made; its low 16 bits pick the slot, so record 65,536 overwrites record
// 0 in slot 0.
static uint64_t s_unknown_seq;

// A slot is free while its count is 0: physical address 0 is a real target (0x80000000).
struct UnknownDispatchUnique {
    uint32_t phys;
    uint64_t count;
};
static UnknownDispatchUnique s_unknown_unique[UNKNOWN_DISPATCH_UNIQUE_SIZE];
static uint32_t s_unknown_unique_count;

static void unknown_unique_note(uint32_t phys);

void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
    if (s_unknown_ring == nullptr)
        s_unknown_ring = static_cast<PsxUnknownDispatchRecord*>(
            std::calloc(UNKNOWN_DISPATCH_RING_SIZE, sizeof(PsxUnknownDispatchRecord)));
    // Without the ring the record is lost but still counted.
    if (s_unknown_ring != nullptr)
        s_unknown_ring[s_unknown_seq & (UNKNOWN_DISPATCH_RING_SIZE - 1)] =
            PsxUnknownDispatchRecord{s_unknown_seq, addr, phys, ra, a0, a1, uint32_t(s_frame_count)};
    s_unknown_seq++;
    unknown_unique_note(phys);
}

uint64_t psx_unknown_dispatch_count(void) { return s_unknown_seq; }
uint64_t crash_trace_unknown_seq_get(void) { return s_unknown_seq; }
void crash_trace_unknown_get(PsxUnknownDispatchRecord* out, uint32_t index) { psx_unknown_dispatch_get(index, out); }

uint32_t psx_unknown_dispatch_unique_count(void) { return s_unknown_unique_count; }

// index is a slot number, not an age, and its high bits are ignored: after 70,000 records the
// newest is index 69,999, in slot 4,463, and the oldest one held is in slot 4,464.
void psx_unknown_dispatch_get(uint32_t index, PsxUnknownDispatchRecord* out) {
    *out = s_unknown_ring ? s_unknown_ring[index & (UNKNOWN_DISPATCH_RING_SIZE - 1)] : PsxUnknownDispatchRecord{};
}

// Entries come in table order, not by age or count, with free slots included, so a caller must
// pass over those whose count is 0.
void psx_unknown_dispatch_unique_snapshot(PsxUnknownDispatchUniqueSlot out[UNKNOWN_DISPATCH_UNIQUE_SIZE]) {
    for (uint32_t i = 0; i < UNKNOWN_DISPATCH_UNIQUE_SIZE; i++)
        out[i] = PsxUnknownDispatchUniqueSlot{s_unknown_unique[i].phys, s_unknown_unique[i].count};
}

// Linear probing from the word address, across the whole table if need be: 0x0000 and 0x1000 both
// start at slot 0, so the later one moves on to slot 1 if that is free. When all 1,024 slots are
// taken, a new target is not entered, while targets already present keep counting.
static void unknown_unique_note(uint32_t phys) {
    for (uint32_t i = 0; i < UNKNOWN_DISPATCH_UNIQUE_SIZE; i++) {
        UnknownDispatchUnique& u = s_unknown_unique[((phys >> 2) + i) & (UNKNOWN_DISPATCH_UNIQUE_SIZE - 1)];
        // The count is tested first, since an empty slot's zeroed phys would otherwise match a
        // real target at physical address 0.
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

// Counts afterwards cover only the records still in the ring, so they can be lower than before.
// The walk goes from oldest to newest: after 70,000 records it begins at record 4,464, and when
// more than 1,024 distinct targets occur, those met first take the slots.
void psx_unknown_dispatch_unique_rebuild(void) {
    std::memset(s_unknown_unique, 0, sizeof s_unknown_unique);
    s_unknown_unique_count = 0;
    const uint64_t held = std::min<uint64_t>(s_unknown_seq, UNKNOWN_DISPATCH_RING_SIZE);
    for (uint64_t k = 0; s_unknown_ring && k < held; k++)
        unknown_unique_note(s_unknown_ring[(s_unknown_seq - held + k) & (UNKNOWN_DISPATCH_RING_SIZE - 1)].phys);
}

// The ring is zeroed but stays allocated, so the next record does not allocate again.
void psx_unknown_dispatch_reset_for_test(void) {
    if (s_unknown_ring) std::memset(s_unknown_ring, 0, UNKNOWN_DISPATCH_RING_SIZE * sizeof(PsxUnknownDispatchRecord));
    s_unknown_seq = 0;
    std::memset(s_unknown_unique, 0, sizeof s_unknown_unique);
    s_unknown_unique_count = 0;
}

// Must probe exactly as unknown_unique_note does. Slots are emptied only all together, so the
// first free one proves that the target is absent.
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
