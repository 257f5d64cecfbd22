// The COP0 Status register's interrupt fields, and the three ways the machine moves them.
//
// SR bits 0..5 are a three-deep stack of (interrupt enable, kernel/user) pairs: current (IEc,
// KUc), previous and old. Entering an exception pushes the stack two bits left, which clears the
// current pair; leaving it pops two bits right. The hardware's RFE leaves the old pair where it
// was; the kernel's saved-SR round trip (exception exit in the check point, a thread's TCB)
// clears it, because a push-pop pair cannot recover it anyway. Both pops are kept, named for
// where each belongs.
//
// The interrupt gates read SR too: the controller line (Cause IP2) is accepted when IEc and IM2
// are both set; the two software interrupts (Cause IP0/IP1) when IEc and their own mask bits are.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

enum : uint32_t {
    SR_IEC = 1u << 0,        // current interrupt enable
    SR_SW_MASK = 0x300,      // IM0, IM1: software interrupt masks (same positions in Cause)
    SR_IM2 = 1u << 10,       // mask of the interrupt controller's line
    SR_BEV = 1u << 22,       // exception vectors in ROM
    SR_IE_KU_STACK = 0x3F,   // the three (IE, KU) pairs
};

// Exception entry: the stack moves two bits left and the current pair becomes 0.
static inline uint32_t cop0_sr_push(uint32_t sr) { return ((sr << 2) & 0x3C) | (sr & ~uint32_t(SR_IE_KU_STACK)); }
// The hardware's RFE: the stack moves two bits right and the old pair stays as it was.
static inline uint32_t cop0_sr_rfe(uint32_t sr) { return (sr & ~0xFu) | ((sr >> 2) & 0xF); }
// The kernel's return through a saved SR: as RFE, but the old pair is cleared.
static inline uint32_t cop0_sr_pop(uint32_t sr) { return (sr & ~uint32_t(SR_IE_KU_STACK)) | ((sr >> 2) & 0xF); }

// SR lets the interrupt controller's line in: IEc and IM2 both set.
static inline bool cop0_sr_accepts_line(uint32_t sr) { return (sr & (SR_IEC | SR_IM2)) == (SR_IEC | SR_IM2); }
// Software interrupts requested in Cause and unmasked in SR (the IEc gate is the caller's).
static inline uint32_t cop0_software_pending(const GuestCpuContext* ctx) {
    return ctx->cop0[COP0_CAUSE] & ctx->cop0[COP0_SR] & SR_SW_MASK;
}
// A software interrupt can be taken now: one is pending and unmasked, and IEc is set.
static inline bool cop0_software_deliverable(const GuestCpuContext* ctx) {
    return cop0_software_pending(ctx) != 0 && (ctx->cop0[COP0_SR] & SR_IEC) != 0;
}
