// Serial port 0 (pads and memory cards) at 0x1F801040..0x1F80105F.
#pragma once

#include <cstdint>

extern "C" {

uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
// With 0: raise a due SIO interrupt and refresh the status (the bus calls it before I_STAT reads).
void sio_tick(int cycles);
uint32_t sio_cycles_to_irq(uint32_t irq_mask);
void sio_advance(uint32_t cycles);
// Changes whenever the port exchanges data: progress of a memory-card exchange.
uint32_t sio_get_seq(void);
// Nonzero while a memory-card exchange is in progress on either slot.
int sio_card_protocol_active(void);
// Once per VBlank and every 256th full check point: runs a pending card unstick pulse.
void sio_owx_card_unstick_pump(void);
// Memory-card hand-off workaround: whether I_MASK bit 7 must stay set, and the bit-7 history.
int sio_card_should_hold_imask_bit7(void);
void sio_card_handoff_on_imask(uint32_t previous_mask, uint32_t new_mask);

}  // extern "C"
