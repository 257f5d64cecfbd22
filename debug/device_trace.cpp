// Device trace ring.
#include "debug/device_trace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/frame_count.h"
#include "core/psx_cycles.h"

// Keeps the newest interrupt-source events in a ring allocated by the first note taken while
// armed. One growing sequence number picks the slot, through a mask that needs a power-of-two
// size, and tells the reader how many records are held.
enum : uint32_t { DEVICE_TRACE_RING_MASK = DEVICE_TRACE_RING_SIZE - 1 };

static int s_armed;
static PsxDeviceRecord* s_ring;
static uint64_t s_seq;

void device_trace_arm(int on) { s_armed = on != 0; }
int device_trace_is_armed(void) { return s_armed; }
uint64_t device_trace_total(void) { return s_seq; }

// The storage and the armed state stay; the count and the records go.
void device_trace_reset(void) {
    s_seq = 0;
    if (s_ring) std::memset(s_ring, 0, sizeof(PsxDeviceRecord) * DEVICE_TRACE_RING_SIZE);
}

const char* device_source_str(uint32_t source) {
    static const char* const kNames[] = {"vblank", "gpu",    "cdrom", "dma",  "timer0", "timer1",
                                         "timer2", "sio0",   "sio1",  "spu",  "pio"};
    return source < 11 ? kNames[source] : "?";
}

void device_trace_note(uint32_t source, uint32_t detail) {
    if (!s_armed) return;
    if (s_ring == nullptr) {
        s_ring = static_cast<PsxDeviceRecord*>(std::calloc(DEVICE_TRACE_RING_SIZE, sizeof(PsxDeviceRecord)));
        if (s_ring == nullptr) return;
    }
    s_ring[s_seq & DEVICE_TRACE_RING_MASK] =
        PsxDeviceRecord{s_seq, psx_get_cycle_count(), uint32_t(s_frame_count), source, detail};
    s_seq++;
}

uint32_t device_trace_get(PsxDeviceRecord* out, uint32_t count) {
    if (out == nullptr || count == 0 || s_ring == nullptr) return 0;
    uint64_t n = std::min<uint64_t>(s_seq, DEVICE_TRACE_RING_SIZE);
    if (n > count) n = count;
    // n never exceeds s_seq, so the subtraction cannot wrap. With s_seq 1048578 and count 2, the
    // copies come from slots 0 and 1.
    for (uint64_t k = 0; k < n; k++) out[k] = s_ring[(s_seq - n + k) & DEVICE_TRACE_RING_MASK];
    return uint32_t(n);
}
