// Instruction and memory-access timing: what the executors charge to the cycle clock.
//
// Every instruction costs one cycle, unless the latency of an earlier load can absorb it. A timed
// load charges its region's wait (plus two cycles when no load was in flight), and that same
// latency is then offered to the following instructions: as long as they do not touch the loaded
// register they run free, one absorbed cycle each. Device registers add wait states, RAM loads
// may carry an extra poll-proof charge, and MFHI/MFLO and the GTE wait for their units.
//
// The state is the timing fields of GuestCpuContext:
//   ld_which / ld_absorb        the load in flight and its latency; the next step completes it
//   read_absorb[r]              latency of a completed load into r still to be absorbed
//   read_absorb_which           the register whose entry the next step may consume
//   read_fudge                  the register completed at the last step; 32 (none) costs 2
//   muldiv_busy_until, gte_busy_until   cycles at which HI/LO and the GTE are ready
// A neutral context has read_absorb all 0, read_absorb_which 0, read_fudge 32, ld_which 32 and
// ld_absorb 0. Cycles go to the clock of psx_cycles.h; the interlocks read the time as
// psx_get_cycle_count, so instructions still in the open batch overlap a unit's work.
//
// Compiled code, shards, the interpreter and the VSync fast path all take these functions (the
// instruction step is inline for the interpreter's sake); none of them keeps a copy of a rule.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"
#include "core/psx_cycles.h"

extern "C" {

enum : uint32_t {
    PSX_CYC_RAM_LATENCY = 5,
    PSX_CYC_FUDGE_CYCLES = 2,     // a load issued with no load in flight
    PSX_MULT_TAB_SIZE = 24,
    PSX_GTE_LAT_SIZE = 64,
};

// MULT/MULTU duration by the operand's count of leading zero bits.
extern const uint8_t PSX_MULT_TAB24[PSX_MULT_TAB_SIZE];
// Duration minus one of each GTE command, by the low six bits of the command word; 0 for codes
// that name no command.
extern const uint8_t PSX_GTE_LAT_M1[PSX_GTE_LAT_SIZE];

// Timed word, half and byte loads switch ("PSX_LOAD_DELAY", on unless it starts with '0'):
// -1 until psx_load_delay_enabled latches it, then 0 or 1.
extern int32_t g_psx_load_delay;

/* ---------------------------------------------------------------------------------------------
 * Building blocks shared by every timed access
 * ------------------------------------------------------------------------------------------ */

// The two regions timed accesses single out before the wait table: RAM (every mirror and
// segment) and the scratchpad, which costs no wait.
static inline bool psx_addr_is_ram(uint32_t address) { return (address & 0x1F800000u) == 0; }
static inline bool psx_addr_is_scratchpad(uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFFu;
    return p >= 0x1F800000u && p < 0x1F800400u;
}

// The instruction's own cycle, or one absorbed from the pending load latency; then the registers
// the instruction names (bit r for register r, r0 ignored) lose whatever latency they still had.
static inline void psx_cyc_step_cycle(GuestCpuContext* c) {
    uint8_t& pending = c->read_absorb[c->read_absorb_which];
    if (pending != 0)
        --pending;
    else
        psx_cyc_charge(1);
}
static inline void psx_cyc_step_issue(GuestCpuContext* c, uint32_t mask) {
    psx_cyc_step_cycle(c);
    for (mask &= ~1u; mask != 0; mask &= mask - 1) c->read_absorb[__builtin_ctz(mask)] = 0;
}

// The load in flight lands in register reg (32 = none): its latency becomes absorbable there.
static inline void psx_cyc_step_complete(GuestCpuContext* c, uint32_t reg) {
    c->read_absorb[reg] = uint8_t(c->ld_absorb);
    c->read_fudge = uint8_t(reg);
    c->read_absorb_which |= uint8_t(reg & 0x1F);
    c->ld_which = GUEST_NO_REGISTER;
}

// Every read from memory (timed loads, LWC2, an instruction-cache miss) ends the absorption in
// progress: the bus is busy, so nothing overlaps it.
static inline void psx_cyc_mem_read_prologue(GuestCpuContext* c) {
    c->read_absorb[c->read_absorb_which] = 0;
    c->read_absorb_which = 0;
}

/* ---------------------------------------------------------------------------------------------
 * Instructions and loads
 * ------------------------------------------------------------------------------------------ */

// One instruction other than a timed load: mask holds the registers it reads or writes.
inline void psx_cyc_step(GuestCpuContext* c, uint32_t mask) {
    psx_cyc_step_issue(c, mask);
    psx_cyc_step_complete(c, c->ld_which);
}

// The same step for an executor that decoded the instruction ahead: the registers it names are
// packed by psx_cyc_pack_named (up to three register numbers, one per byte, repeats standing in
// for fewer; bit 31 when it names none but r0), which saves the walk over the mask.
enum : uint32_t { PSX_CYC_NAMES_NONE = 0x80000000u };
static inline uint32_t psx_cyc_pack_named(uint32_t mask) {
    mask &= ~1u;
    if (mask == 0) return PSX_CYC_NAMES_NONE;
    uint32_t regs[3];
    uint32_t n = 0;
    for (; mask != 0 && n < 3; mask &= mask - 1) regs[n++] = uint32_t(__builtin_ctz(mask));
    while (n < 3) regs[n++] = regs[0];
    return regs[0] | (regs[1] << 8) | (regs[2] << 16);
}
inline void psx_cyc_step_named(GuestCpuContext* c, uint32_t named) {
    psx_cyc_step_cycle(c);
    if ((named & PSX_CYC_NAMES_NONE) == 0) {
        c->read_absorb[named & 0xFF] = 0;
        c->read_absorb[(named >> 8) & 0xFF] = 0;
        c->read_absorb[(named >> 16) & 0xFF] = 0;
    }
    psx_cyc_step_complete(c, c->ld_which);
}

// Latches "PSX_LOAD_DELAY" into g_psx_load_delay and answers it.
int psx_load_delay_enabled(void);

// The poll-proof charge's cycles ("PSX_POLL_PROOF") once g_psx_poll_proof_read is 1 (-1 until read).
extern int32_t g_psx_poll_proof_read;
extern uint32_t g_psx_poll_proof_cycles;

// Whether the inline RAM load timing below may be taken: "PSX_LOAD_DELAY" is on and no exact clock
// mode, local accumulator or deferred block charge is active, and (poll_proof: for the half and
// byte loads, which add the poll-proof cycles) the poll-proof charge is none.
static inline bool psx_cyc_ram_load_timing_applies(bool poll_proof) {
    return g_psx_load_delay == 1 && (g_ls_replay_active | g_event_step_conservative | psx_in_device_service) == 0 &&
           g_psx_cyc_local_acc == nullptr && g_psx_cyc_bb_defer <= 0 &&
           !(poll_proof && (g_psx_poll_proof_read != 1 || g_psx_poll_proof_cycles != 0));
}

// The timing of a timed load from RAM (psx_addr_is_ram, below KSEG2) into rt while
// psx_cyc_ram_load_timing_applies: what psx_cyc_load_word charges there. The read itself is the
// caller's.
__attribute__((always_inline)) static inline void psx_cyc_ram_load_timing(GuestCpuContext* c, uint32_t rt, uint32_t mask) {
    psx_cyc_step_issue(c, mask);
    const uint32_t in_flight = c->ld_which;
    psx_cyc_step_complete(c, in_flight == rt ? 0 : in_flight);
    psx_cyc_mem_read_prologue(c);
    c->ld_absorb = PSX_CYC_RAM_LATENCY;
    // The open batch folds in with the read (the exact modes are ruled out by the caller).
    psx_cyc_fold_charge(((c->read_fudge >> 4) & 2) + PSX_CYC_RAM_LATENCY);
    c->ld_which = uint8_t(rt);
}

// The same for the interpreter's loads, with its conditions: answers 0, having charged nothing,
// when they do not hold.
static inline int psx_cyc_ram_load_charge(GuestCpuContext* c, uint32_t rt, uint32_t mask, bool poll_proof) {
    if (!psx_cyc_ram_load_timing_applies(poll_proof)) return 0;
    psx_cyc_ram_load_timing(c, rt, mask);
    return 1;
}

// Wait cycles of a read of width_bytes (4, 2 or 1) at address: 5 for RAM, the device-register
// wait states inside 0x1F801000..0x1F802FFF (2 everywhere there when "PSX_MMIO_WAIT" starts
// with '0'), 2 for every other address. The scratchpad is not a wait at all: 0.
uint32_t psx_cyc_load_latency(uint32_t address, uint32_t width_bytes);

// Timed loads into register rt; mask holds the registers the load reads (its base). They take
// the load's instruction step, complete the load in flight, charge the read and put rt in flight;
// a load into the register already in flight charges no fudge. With "PSX_LOAD_DELAY" off they
// are the plain bus loads. Half and byte values are zero-extended.
uint32_t psx_cyc_load_word_slow(GuestCpuContext* c, uint32_t address, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_load_half_slow(GuestCpuContext* c, uint32_t address, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_load_byte(GuestCpuContext* c, uint32_t address, uint32_t rt, uint32_t mask);
// A word load's timing without the read; the caller supplies the value.
void psx_cyc_load_word_timing_only(GuestCpuContext* c, uint32_t address, uint32_t rt, uint32_t mask);
// The executors' word load: RAM read straight from the array with the same timing, but without
// the poll-proof charge, while no lockstep mode or data-shard recording needs the bus hooks;
// anything else is psx_cyc_load_word_slow.
uint32_t psx_cyc_load_word(GuestCpuContext* c, uint32_t address, uint32_t rt, uint32_t mask);
// LWC2's read (its instruction step is the caller's): one cycle less than a word load's wait,
// nothing put in flight, taken whatever "PSX_LOAD_DELAY" says.
uint32_t psx_cyc_lwc2_read(GuestCpuContext* c, uint32_t address);

/* ---------------------------------------------------------------------------------------------
 * Multiply/divide unit and GTE interlocks
 * ------------------------------------------------------------------------------------------ */

// MULT and MULTU cycles for the first operand: small magnitudes finish early.
uint32_t psx_mult_latency_s(uint32_t operand);
uint32_t psx_mult_latency_u(uint32_t operand);
// HI/LO become valid latency cycles from now.
void psx_muldiv_set(GuestCpuContext* c, uint32_t latency);
// MFHI/MFLO: waits for HI/LO. A result due at the next cycle is free (the instruction's own
// cycle covers it); a longer wait also eats into the absorbable load latency.
void psx_muldiv_stall(GuestCpuContext* c);

// PSX_GTE_LAT_M1 for the command's low six bits.
uint32_t psx_gte_cmd_latency(uint32_t command);
// Waits for a running GTE command.
void psx_gte_stall(GuestCpuContext* c);
// A new command: waits for the running one, then keeps the GTE busy for latency cycles.
void psx_gte_set(GuestCpuContext* c, uint32_t latency);
// A COP2 command as the CPU issues it: the GTE computes it, then stays busy for its latency.
void psx_gte_command(GuestCpuContext* c, uint32_t command);
// MFC2/CFC2 into rt: the wait for the GTE is charged and also becomes the latency of a load
// into rt, landing at the next step.
void psx_gte_read(GuestCpuContext* c, uint32_t rt);

}  // extern "C"
