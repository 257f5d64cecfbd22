/*
 * Keeps the interrupt status and mask words and mirrors their pending state into the registered
 * Cause word.
 */
#include "base/irq_lines.h"

#include "base/diag_hooks.h"

uint32_t g_i_stat;
uint32_t g_i_mask;
uint32_t g_psx_in_exception;

static uint32_t* s_cause_ptr;

int psx_get_in_exception(void) { return g_psx_in_exception != 0; }

void psx_irq_refresh_cause_ip2(void) {
    if (s_cause_ptr == nullptr) return;
    if (psx_irq_line_pending() != 0)
        *s_cause_ptr |= 1u << 10;
    else
        *s_cause_ptr &= ~(1u << 10);
}

void psx_irq_set_cause_ptr(uint32_t* cause) {
    // Refreshing at once gives a newly registered word the present line state.
    s_cause_ptr = cause;
    psx_irq_refresh_cause_ip2();
}

void psx_irq_raise(uint32_t line, int32_t detail) {
    // The index wraps at 32, keeping the shift defined.
    g_i_stat |= 1u << (line & 31);
    psx_irq_refresh_cause_ip2();
    g_diag_hooks->device_trace_note(line, uint32_t(detail));
}
