// PGXP: a precise-vertex shadow of guest registers and memory, fed by instruction hooks.
//
// The hooks run after the guest instruction has produced its result; they only record and never
// change guest state.
#pragma once

#include <cstdint>

#include "core/guest_cpu_context.h"

extern "C" {

// Nonzero while the shadow is kept. Every hook below does nothing while it is 0, so executors may
// skip their calls then (the interpreter does).
extern int32_t g_pgxp_active;

void psx_pgxp_load(GuestCpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_store(GuestCpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_alu(GuestCpuContext* ctx, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_muldiv(GuestCpuContext* ctx, uint32_t insn, uint32_t hi, uint32_t lo);
void psx_pgxp_cop2(GuestCpuContext* ctx, uint32_t insn, uint32_t value, uint32_t address);

// GTE side: a projected vertex (16.16 screen x and y, its SZ3 and the SXY word stored), and a
// GTE data register written with a new value.
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint32_t z, uint32_t raw);
void pgxp_gte_reg_written(uint32_t reg, uint32_t value);

// PGXP CPU mode (the shadow follows CPU arithmetic too) and the vertex match tolerance.
void pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode(void);
void pgxp_set_tolerance(float tolerance);
float pgxp_tolerance(void);

}  // extern "C"
