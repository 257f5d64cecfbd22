// The guest register file shared by compiled code, shards, the interpreter and the run loop.
//
// Shards are compiled separately and address these fields by position, so the field order,
// widths and alignment below are a binary contract; the static_asserts pin them.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef uint32_t (*GuestReadWordFn)(uint32_t address);
typedef uint16_t (*GuestReadHalfFn)(uint32_t address);
typedef uint8_t (*GuestReadByteFn)(uint32_t address);
typedef void (*GuestWriteFn)(uint32_t address, uint32_t value);

enum : uint32_t {
    GUEST_NO_REGISTER = 32,  // index of read_absorb / value of ld_which meaning "no register"
    COP0_SR = 12,
    COP0_CAUSE = 13,
    COP0_EPC = 14,
    // gpr .. gte_ctrl, the CPU section of the machine state.
    GUEST_CPU_STATE_WORDS = 131,
};

// The guest's general registers by their MIPS names (indices into gpr).
enum : uint32_t {
    REG_ZERO = 0, REG_AT = 1, REG_V0 = 2, REG_V1 = 3, REG_A0 = 4, REG_A1 = 5, REG_A2 = 6, REG_A3 = 7,
    REG_T0 = 8, REG_T1 = 9, REG_T2 = 10, REG_T3 = 11, REG_T4 = 12, REG_T5 = 13, REG_T6 = 14, REG_T7 = 15,
    REG_S0 = 16, REG_S1 = 17, REG_S2 = 18, REG_S3 = 19, REG_S4 = 20, REG_S5 = 21, REG_S6 = 22, REG_S7 = 23,
    REG_T8 = 24, REG_T9 = 25, REG_K0 = 26, REG_K1 = 27, REG_GP = 28, REG_SP = 29, REG_FP = 30, REG_RA = 31,
};

struct GuestCpuContext {
    uint32_t gpr[32];
    uint32_t pc;
    uint32_t hi, lo;
    uint32_t cop0[32];
    uint32_t gte_data[32];
    uint32_t gte_ctrl[32];

    GuestReadWordFn read_word;
    GuestWriteFn write_word;
    GuestReadHalfFn read_half;
    GuestWriteFn write_half;
    GuestReadByteFn read_byte;
    GuestWriteFn write_byte;

    uint64_t muldiv_busy_until;  // cycle at which HI/LO become valid
    uint64_t gte_busy_until;     // cycle at which the GTE is free
    uint8_t read_absorb[33];     // per-register load latency still absorbable; [32] = no register
    uint8_t read_absorb_which;   // register whose read_absorb entry the next step consumes
    uint8_t read_fudge;          // register of the load completed at the previous step (32 = none)
    uint8_t ld_which;            // register the load in flight writes next step (32 = none)
    uint32_t ld_absorb;          // latency of the load in flight
};

}  // extern "C"

static_assert(offsetof(GuestCpuContext, gpr) == 0);
static_assert(offsetof(GuestCpuContext, pc) == 128);
static_assert(offsetof(GuestCpuContext, hi) == 132);
static_assert(offsetof(GuestCpuContext, lo) == 136);
static_assert(offsetof(GuestCpuContext, cop0) == 140);
static_assert(offsetof(GuestCpuContext, gte_data) == 268);
static_assert(offsetof(GuestCpuContext, gte_ctrl) == 396);
static_assert(offsetof(GuestCpuContext, gte_ctrl) + sizeof(uint32_t) * 32 == GUEST_CPU_STATE_WORDS * 4);
static_assert(offsetof(GuestCpuContext, read_word) == 528);
static_assert(offsetof(GuestCpuContext, write_word) == 536);
static_assert(offsetof(GuestCpuContext, read_half) == 544);
static_assert(offsetof(GuestCpuContext, write_half) == 552);
static_assert(offsetof(GuestCpuContext, read_byte) == 560);
static_assert(offsetof(GuestCpuContext, write_byte) == 568);
static_assert(offsetof(GuestCpuContext, muldiv_busy_until) == 576);
static_assert(offsetof(GuestCpuContext, gte_busy_until) == 584);
static_assert(offsetof(GuestCpuContext, read_absorb) == 592);
static_assert(offsetof(GuestCpuContext, read_absorb_which) == 625);
static_assert(offsetof(GuestCpuContext, read_fudge) == 626);
static_assert(offsetof(GuestCpuContext, ld_which) == 627);
static_assert(offsetof(GuestCpuContext, ld_absorb) == 628);
static_assert(sizeof(GuestCpuContext) == 632);
static_assert(alignof(GuestCpuContext) == 8);
