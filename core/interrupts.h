// Interrupt controller: raising lines, the Cause IP2 mirror and the VBlank clock.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t {
    IRQ_VBLANK = 0,
    IRQ_CDROM = 2,
    IRQ_DMA = 3,
    IRQ_TIMER0 = 4,
    IRQ_TIMER1 = 5,
    IRQ_TIMER2 = 6,
    IRQ_SIO = 7,
    IRQ_SPU = 9,
    IRQ_LINE_MASK = 0x7FF,  // bits 0..10 of I_STAT and I_MASK are meaningful
};

// Nonzero while a guest exception handler is being delivered.
int psx_get_in_exception(void);

// Where the context's COP0 Cause word lives; Cause bit 10 mirrors (I_STAT & I_MASK) != 0.
void psx_irq_set_cause_ptr(uint32_t* cause);
void psx_irq_refresh_cause_ip2(void);

// Device-service interface used by the cycle clock.
uint32_t interrupts_cycles_to_vblank(void);
void interrupts_advance_cycles(uint32_t cycles);
void interrupts_service_scheduled_events(void);

}  // extern "C"
