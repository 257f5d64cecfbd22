// PGXP: a precise-vertex shadow of guest registers and memory, fed by instruction hooks.
//
// The hooks run after the guest instruction has produced its result; they only record and never
// change guest state.
#pragma once

#include <cstdint>

#include "core/guest_cpu_context.h"

extern "C" {

void psx_pgxp_load(GuestCpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_store(GuestCpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_alu(GuestCpuContext* ctx, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_muldiv(GuestCpuContext* ctx, uint32_t insn, uint32_t hi, uint32_t lo);
void psx_pgxp_cop2(GuestCpuContext* ctx, uint32_t insn, uint32_t value, uint32_t address);

}  // extern "C"
