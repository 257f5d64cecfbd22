// Interrupt controller.
//
// For now this holds the Cause IP2 mirror that the bus needs after I_STAT/I_MASK writes. The
// VBlank clock is not running yet: it reports no event and ignores elapsed cycles, and no
// exception is ever being delivered.
#include "core/interrupts.h"

#include "core/memory.h"

static uint32_t* s_cause_ptr = nullptr;

int psx_get_in_exception(void) { return 0; }

void psx_irq_set_cause_ptr(uint32_t* cause) {
    s_cause_ptr = cause;
    psx_irq_refresh_cause_ip2();
}

void psx_irq_refresh_cause_ip2(void) {
    if (s_cause_ptr == nullptr) return;
    if ((g_i_stat & g_i_mask & IRQ_LINE_MASK) != 0)
        *s_cause_ptr |= 1u << 10;
    else
        *s_cause_ptr &= ~(1u << 10);
}

uint32_t interrupts_cycles_to_vblank(void) { return 0xFFFFFFFFu; }
void interrupts_advance_cycles(uint32_t) {}
void interrupts_service_scheduled_events(void) {}
