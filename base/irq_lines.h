// Interrupt lines: I_STAT and I_MASK, how a device raises a line, and the Cause IP2 mirror.
//
// Devices raise lines here; the bus (core/memory) handles the guest's acknowledges and I_MASK
// writes, and every change re-derives Cause bit 10 in the context registered with
// psx_irq_set_cause_ptr. Whether a guest exception handler is being delivered is kept here too,
// by the machine's check points, because devices and their diagnostics ask for it.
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

// Interrupt status and mask (bits 0..10 meaningful).
extern uint32_t g_i_stat;
extern uint32_t g_i_mask;
// Nonzero while a guest exception handler is being delivered (kept by the check points).
extern uint32_t g_psx_in_exception;

// Controller lines raised in I_STAT and let through by I_MASK.
static inline uint32_t psx_irq_line_pending(void) { return g_i_stat & g_i_mask & IRQ_LINE_MASK; }

int psx_get_in_exception(void);

// Sets the line's I_STAT bit; detail goes to the device trace.
void psx_irq_raise(uint32_t line, int32_t detail);
// Where the context's COP0 Cause word lives; Cause bit 10 mirrors (I_STAT & I_MASK) != 0.
void psx_irq_set_cause_ptr(uint32_t* cause);
void psx_irq_refresh_cause_ip2(void);

}  // extern "C"
