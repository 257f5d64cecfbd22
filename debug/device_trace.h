// Device trace: every interrupt-source event (which device raised which interrupt, with the
// raiser's detail word) while armed, in a ring of 1,048,576 records allocated on the first one.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t { DEVICE_TRACE_RING_SIZE = 1048576 };

struct PsxDeviceRecord {
    uint64_t seq, cycle;
    uint32_t frame, source, detail;
};

void device_trace_arm(int on);
int device_trace_is_armed(void);
void device_trace_reset(void);
uint64_t device_trace_total(void);
// The interrupt number's name ("vblank" .. "pio", else "?").
const char* device_source_str(uint32_t source);
void device_trace_note(uint32_t source, uint32_t detail);
// Copy the newest min(total, ring, count) records, oldest first; the number copied.
uint32_t device_trace_get(PsxDeviceRecord* out, uint32_t count);

}  // extern "C"
