// SIO0. No port yet: registers read 0, writes are ignored, no card exchange is ever in progress.
#include "audio_input/sio.h"

uint32_t sio_read(uint32_t) { return 0; }
void sio_write(uint32_t, uint32_t) {}
void sio_tick(int) {}
uint32_t sio_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
void sio_advance(uint32_t) {}
uint32_t sio_get_seq(void) { return 0; }
int sio_card_protocol_active(void) { return 0; }
void sio_owx_card_unstick_pump(void) {}
int sio_card_should_hold_imask_bit7(void) { return 0; }
void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
