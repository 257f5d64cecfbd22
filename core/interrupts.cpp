// Interrupt controller and VBlank timing.
//
// Devices raise lines into I_STAT (held by the bus, which also handles guest acknowledges and
// I_MASK writes); every change re-derives Cause bit 10. The VBlank is a cycle counter advanced by
// the device service: each time it passes one period, line 0 is raised, the GPU takes its
// per-frame step and the audio pump runs, one VBlank at a time. A memory-card exchange that is
// still making progress holds the VBlank back, so the card protocol is not cut by a frame; one
// that stalls for ten VBlanks no longer does.
#include "core/interrupts.h"

#include "audio_input/sio.h"
#include "base/diag_hooks.h"
#include "base/event_ring.h"
#include "core/dma.h"
#include "core/interrupt_check.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"

static constexpr uint8_t kVblankEventDetail = 16;

uint64_t g_vblank_raise_count;

static uint32_t s_cycles_since_vblank;
static uint32_t s_last_sio_seq_seen;
static uint64_t s_last_sio_progress_cycle;
static uint32_t s_dispatch_count;  // check points since the last VBlank (diagnostic)
static void (*s_midframe_audio_pump)(void);
static uint32_t (*s_card_progress_seq)(void) = sio_get_seq;
static int (*s_card_exchange_active)(void) = sio_card_protocol_active;

void interrupts_set_card_exchange_source(uint32_t (*progress_seq)(void), int (*exchange_active)(void)) {
    s_card_progress_seq = progress_seq ? progress_seq : sio_get_seq;
    s_card_exchange_active = exchange_active ? exchange_active : sio_card_protocol_active;
}

void interrupts_track_sio_progress(void) {
    uint32_t seq = s_card_progress_seq();
    if (seq != s_last_sio_seq_seen) {
        s_last_sio_seq_seen = seq;
        s_last_sio_progress_cycle = psx_get_cycle_count();
    }
}

// A card exchange that progressed within the stall limit keeps the VBlank waiting.
static bool card_exchange_holds_vblank(uint64_t now) {
    if (!s_card_exchange_active()) return false;
    return now < s_last_sio_progress_cycle || now - s_last_sio_progress_cycle < CARD_EXCHANGE_STALL_CYCLES;
}

static void raise_vblank(void) {
    uint64_t now = psx_get_cycle_count();
    s_cycles_since_vblank -= VBLANK_PERIOD_CYCLES;
    s_dispatch_count = 0;
    event_ring_record_aux(EVENT_DEQ, kVblankEventDetail, uint32_t(now));
    event_ring_record_aux(EVENT_ENQ, kVblankEventDetail, uint32_t(now + VBLANK_PERIOD_CYCLES));
    g_i_stat |= 1u << IRQ_VBLANK;
    psx_irq_refresh_cause_ip2();
    g_diag_hooks->device_trace_note(0, 0);
    g_vblank_raise_count++;
    event_ring_record(EVENT_ISTAT_RAISE, 0);
    gpu_vblank_tick();
    if (s_midframe_audio_pump) s_midframe_audio_pump();
}

// Due VBlanks wait while an exception is being delivered; the counter keeps growing and they
// are raised at the next advance outside it.
static void service_vblanks(void) {
    while (!psx_get_in_exception() && s_cycles_since_vblank >= VBLANK_PERIOD_CYCLES) {
        if (card_exchange_holds_vblank(psx_get_cycle_count())) break;
        raise_vblank();
    }
}

void interrupts_advance_cycles(uint32_t cycles) {
    s_cycles_since_vblank += cycles;
    interrupts_track_sio_progress();
    service_vblanks();
}

void interrupts_service_scheduled_events(void) {
    interrupts_track_sio_progress();
    service_vblanks();
}

uint32_t interrupts_cycles_to_vblank(void) {
    if (s_cycles_since_vblank >= VBLANK_PERIOD_CYCLES) return 0;
    return VBLANK_PERIOD_CYCLES - s_cycles_since_vblank;
}

uint32_t cycles_to_next_event(void) {
    const uint32_t mask = g_i_mask;
    uint32_t e = 0xFFFFFFFFu;
    auto take = [&e](uint32_t c) {
        if (c < e) e = c;
    };
    if (mask & (1u << IRQ_VBLANK)) take(interrupts_cycles_to_vblank());
    take(timers_cycles_to_irq(mask));
    take(cdrom_cycles_to_irq(mask));
    take(dma_cycles_to_irq(mask));
    take(sio_cycles_to_irq(mask));
    return e;
}

uint32_t interrupts_get_cycles_since_vblank(void) { return s_cycles_since_vblank; }
void interrupts_set_cycles_since_vblank(uint32_t cycles) { s_cycles_since_vblank = cycles; }

void psx_set_midframe_audio_pump(void (*pump)(void)) { s_midframe_audio_pump = pump; }

static void resample_sio_progress(void) {
    s_last_sio_seq_seen = s_card_progress_seq();
    s_last_sio_progress_cycle = psx_get_cycle_count();
}

void interrupts_init(void) {
    g_i_stat = 0;
    g_i_mask = 0;
    s_cycles_since_vblank = 0;
    g_vblank_raise_count = 0;
    s_dispatch_count = 0;
    interrupt_check_reset();
    resample_sio_progress();
}

void interrupts_count_dispatch(void) { s_dispatch_count++; }
uint32_t interrupts_dispatch_count(void) { return s_dispatch_count; }

void interrupts_resync_after_restore(void) {
    s_dispatch_count = 0;
    interrupt_check_reset();
    resample_sio_progress();
    gpu_vblank_clear_deferred_present();
}

uint64_t interrupts_cosim_hash(uint64_t hash) {
    auto mix = [&hash](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; i++) {
            hash ^= (value >> (8 * i)) & 0xFF;
            hash *= 0x100000001B3ull;
        }
    };
    mix(s_cycles_since_vblank, 4);
    mix(s_last_sio_progress_cycle, 8);
    mix(uint32_t(psx_get_in_exception()) & 0xFF, 1);
    return hash;
}

void interrupts_cosim_dump(uint32_t* cycles_since_vblank, uint32_t* in_exception) {
    if (cycles_since_vblank) *cycles_since_vblank = s_cycles_since_vblank;
    if (in_exception) *in_exception = uint32_t(psx_get_in_exception());
}
