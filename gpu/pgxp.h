// PGXP: a precise-vertex shadow of guest registers and memory, fed by instruction hooks.
//
// When the GTE projects a vertex it records the exact 16.16 screen position beside the integer
// SXY word it produced; the shadow then follows that word as the game moves it through GTE
// registers, CPU registers, the scratchpad and RAM into a GPU packet, and the GPU asks for each
// vertex word it draws whether the shadow still holds a precise position for exactly that word.
//
// Every shadow entry remembers the raw guest word it describes and the generation it was written
// in. An entry is current only while its generation equals the global one, so invalidating the
// whole shadow is one increment; and before an entry is copied it is validated against the word
// the guest holds now, so a half that changed on the way loses its precise value.
//
// The hooks run after the guest instruction has produced its result; they only record and never
// change guest state. Emulation thread only.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

// The shadow of one 32-bit word or register.
struct PGXPValue {
    int32_t x;            // 16.16: precise value of the low halfword (screen x)
    int32_t y;            // 16.16: precise value of the high halfword (screen y)
    uint16_t z;           // depth that came with the position, or 0
    uint16_t flags;       // PGXP_VALID_X | PGXP_VALID_Y | PGXP_VALID_Z
    uint32_t raw;         // the guest word this shadow describes
    uint32_t generation;  // current only while equal to the global generation
};
static_assert(sizeof(PGXPValue) == 20, "x, y, z, flags, raw, generation");

enum : uint16_t { PGXP_VALID_X = 1, PGXP_VALID_Y = 2, PGXP_VALID_Z = 4 };

// Counters, in the order and under the keys the debug server reports them.
struct PgxpStats {
    uint64_t lookups, dataflow_hit, fallback_hit, native, value_mismatch, trunc_reject, tolerance_reject, w_valid,
        produced, swc2_stores;
};
static_assert(sizeof(PgxpStats) == 80, "ten 64-bit counters");

// Nonzero while the hooks do work: enabled and not suppressed. Every hook below does nothing while
// it is 0, so executors may skip their calls then (the interpreter does).
extern int32_t g_pgxp_active;

/* Settings. */

// On allocates the RAM shadow the first time (PGXP stays off when that fails). Every change
// invalidates the whole shadow; while suppressed the invalidation waits for the end.
void pgxp_set_enabled(int on);
int pgxp_enabled(void);
// CPU mode: the shadow also follows CPU arithmetic (adds, shifts, merges).
void pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode(void);
// Largest fractional part a precise vertex may have; negative disables the test. 0.5 at start.
void pgxp_set_tolerance(float tolerance);
float pgxp_tolerance(void);
// Speculative execution: the hooks stay off until the matching end; nests.
void pgxp_suppress_begin(void);
void pgxp_suppress_end(void);
// Makes every entry stale.
void pgxp_invalidate_all(void);
void pgxp_get_stats(PgxpStats* out);

/* Instruction hooks (the order of the shard table's PGXP entry). */

void psx_pgxp_load(GuestCpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_store(GuestCpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value);
// Operands: rs and rt (shifts: rt and the shift amount; immediates: rs and the immediate;
// MTHI, MTLO, MFHI, MFLO: the moved value twice).
void psx_pgxp_alu(GuestCpuContext* ctx, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_muldiv(GuestCpuContext* ctx, uint32_t insn, uint32_t hi, uint32_t lo);
void psx_pgxp_cop2(GuestCpuContext* ctx, uint32_t insn, uint32_t value, uint32_t address);

/* GTE side. */

// A projected vertex (16.16 screen x and y, its SZ3 and the SXY word stored) enters the screen FIFO.
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint32_t z, uint32_t raw);
// 1 and the 16.16 position when SXY0..SXYP (index 0..3) holds a current entry with both halves.
int pgxp_get_gte_sxy(uint32_t index, int32_t* x, int32_t* y);
// GTE data register reg was written with value: its entry describes that value and nothing precise.
void pgxp_gte_reg_written(uint32_t reg, uint32_t value);
// SWC2 of GTE data register reg to address: the word takes the register's entry as it stands.
void pgxp_store_gte_reg(uint32_t address, uint32_t reg);
// The word at address still holds raw with both halves precise: x and y (and z when asked) are
// written. Answers 1 only when the depth is valid and nonzero.
int pgxp_load_precise_word(uint32_t address, uint32_t raw, int32_t* x, int32_t* y, uint32_t* z);

/* The GPU's question. */

enum : int { PGXP_VERTEX_INTEGER = 0, PGXP_VERTEX_GEOMETRY_CACHE = 1, PGXP_VERTEX_SHADOW = 2 };
enum : uint32_t { PGXP_ADDRESS_UNKNOWN = 0xFFFFFFFFu };
// The 16.16 position of a vertex word (read from address, or PGXP_ADDRESS_UNKNOWN) whose integer
// position is (ix, iy): from the shadow, from the GTE's geometry-correction cache, or the integer
// position itself; the answer says which. A candidate must truncate to the integer position and
// keep its fraction within the tolerance.
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t ix, int32_t iy, int32_t* x, int32_t* y,
                            uint32_t* z);

/* Inspection (the debug server and tests). */

void pgxp_test_seed_gte_sxy(uint32_t index, uint32_t raw, int32_t x, int32_t y, uint32_t z, int current);
void pgxp_test_get_gte_sxy(uint32_t index, uint32_t* raw, int32_t* x, int32_t* y, uint32_t* z, int* valid);
uint32_t pgxp_test_generation(void);
void pgxp_test_set_generation(uint32_t generation);
int pgxp_test_suppress_depth(void);
int pgxp_test_active(void);

}  // extern "C"
