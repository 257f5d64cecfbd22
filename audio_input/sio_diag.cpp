// SIO diagnostics: the byte trace and the interrupt ring. The port reports every byte the devices
// handle and every interrupt 7 it raises; the rings keep the last 1,048,576 of each, wrap at their
// capacity and live for the process. Their storage (about 70 MiB) is taken at the first entry; an
// entry that finds no storage is dropped.
#include <cstdlib>

#include "audio_input/sio.h"
#include "audio_input/sio_devices.h"

static SioTraceEntry* s_trace_buf;
static uint32_t s_trace_idx;
static SioIrqEntry* s_irq_buf;
static uint32_t s_irq_idx;
static uint32_t s_irq_seq;

template <typename T>
static T* ring_storage(T** ring, uint32_t capacity) {
    if (*ring == nullptr) *ring = static_cast<T*>(std::calloc(capacity, sizeof(T)));
    return *ring;
}

void sio_diag_note_byte(const SioTraceEntry& entry) {
    if (ring_storage(&s_trace_buf, SIO_TRACE_ENTRIES) == nullptr) return;
    s_trace_buf[s_trace_idx] = entry;
    s_trace_idx = (s_trace_idx + 1) % SIO_TRACE_ENTRIES;
}

void sio_diag_note_irq(const SioIrqEntry& entry) {
    if (ring_storage(&s_irq_buf, SIO_IRQ_ENTRIES) == nullptr) return;
    s_irq_seq++;
    s_irq_buf[s_irq_idx] = entry;
    s_irq_buf[s_irq_idx].irq_seq = s_irq_seq;
    s_irq_idx = (s_irq_idx + 1) % SIO_IRQ_ENTRIES;
}

uint32_t sio_get_trace(SioTraceEntry** ring, uint32_t* index) {
    if (ring) *ring = ring_storage(&s_trace_buf, SIO_TRACE_ENTRIES);
    if (index) *index = s_trace_idx;
    return sio_get_seq();
}

uint32_t sio_get_irq_ring(SioIrqEntry** ring, uint32_t* index) {
    if (ring) *ring = ring_storage(&s_irq_buf, SIO_IRQ_ENTRIES);
    if (index) *index = s_irq_idx;
    return s_irq_seq;
}
