// Interrupt controller: the VBlank clock and the device events it schedules (the lines
// themselves are in base/irq_lines.h).
#pragma once

#include <cstdint>

#include "base/irq_lines.h"
#include "core/memory.h"

extern "C" {


enum : uint32_t {
    VBLANK_PERIOD_CYCLES = 564480,         // 60 Hz at 33,868,800 Hz
    CARD_EXCHANGE_STALL_CYCLES = 5644800,  // ten VBlanks without card progress release the VBlank
};

void interrupts_init(void);
// Device-service interface used by the cycle clock.
uint32_t interrupts_cycles_to_vblank(void);
void interrupts_advance_cycles(uint32_t cycles);
void interrupts_service_scheduled_events(void);
// Cycles until the next interrupt that I_MASK lets through, from any device; all ones when none.
uint32_t cycles_to_next_event(void);

// Check-point bookkeeping: SIO progress for the card hold, check points since the VBlank.
void interrupts_track_sio_progress(void);
void interrupts_count_dispatch(void);
uint32_t interrupts_dispatch_count(void);

uint32_t interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(uint32_t cycles);
void interrupts_resync_after_restore(void);

// Where the controller learns of memory-card exchanges: the SIO unless replaced. Tests script
// exchanges through it; null arguments restore the SIO.
void interrupts_set_card_exchange_source(uint32_t (*progress_seq)(void), int (*exchange_active)(void));

// Runs after every VBlank (start-up installs the host audio pump); null removes it.
void psx_set_midframe_audio_pump(void (*pump)(void));

// Continues an FNV-1a 64-bit hash over the controller's timing state.
uint64_t interrupts_cosim_hash(uint64_t hash);
void interrupts_cosim_dump(uint32_t* cycles_since_vblank, uint32_t* in_exception);

extern uint64_t g_vblank_raise_count;

}  // extern "C"
