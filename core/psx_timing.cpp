// Instruction and memory-access timing.
//
// A timed load runs in four stages, each shared with the other accesses that need it:
//   1. its own instruction step (psx_cyc_step_issue), like any instruction;
//   2. completion of the load in flight (psx_cyc_step_complete), whose latency becomes
//      absorbable by the instructions after this one;
//   3. the read's charge (read_charge): the bus prologue, then fudge plus the region's wait from
//      psx_cyc_load_latency, the one wait table every timed read consults; RAM reads may add the
//      poll-proof charge;
//   4. the bus read itself, unless only the timing was asked for.
// LWC2 and the instruction cache take stage 3's prologue; LWC2 takes stage 3 whole.
//
// The switches are latched on first use: PSX_LOAD_DELAY (g_psx_load_delay), PSX_MMIO_WAIT and
// PSX_POLL_PROOF.
#include "core/psx_timing.h"

#include <cstring>

#include "base/diag_hooks.h"
#include "base/env_switch.h"
#include "base/lockstep.h"
#include "core/codecache_hooks.h"
#include "core/memory.h"
#include "gpu/gte.h"

static constexpr uint32_t kIoWaitFirst = 0x1F801000;  // device registers with their own waits
static constexpr uint32_t kIoWaitLast = 0x1F802FFF;
static constexpr uint32_t kOtherLatency = 2;          // ROM, expansion, anything else off RAM
static constexpr uint32_t kKseg2Base = 0xC0000000;    // not RAM although its low bits look so

const uint8_t PSX_MULT_TAB24[PSX_MULT_TAB_SIZE] = {
    14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,  // 0..11 leading zeros: full width
    10, 10, 10, 10, 10, 10, 10, 10, 10,              // 12..20
    7,  7,  7,                                       // 21..23: at most 11 significant bits
};

const uint8_t PSX_GTE_LAT_M1[PSX_GTE_LAT_SIZE] = {
    14, 14, 0,  0,  0,  0,  7,  0,   // 0x00 RTPS alias, RTPS, NCLIP
    0,  0,  0,  0,  5,  0,  0,  0,   // 0x08 OP
    7,  7,  7,  18, 12, 0,  43, 0,   // 0x10 DPCS, INTPL, MVMVA, NCDS, CDP, NCDT
    0,  0,  7,  16, 10, 0,  13, 0,   // 0x18 MVMVA alias, NCCS, CC, NCS
    29, 0,  0,  0,  0,  0,  0,  0,   // 0x20 NCT
    4,  7,  16, 0,  0,  4,  4,  0,   // 0x28 SQR, DCPL, DPCT, AVSZ3, AVSZ4
    22, 0,  0,  0,  0,  0,  0,  0,   // 0x30 RTPT
    0,  0,  0,  0,  0,  4,  4,  38,  // 0x38 GPF, GPL, NCCT
};

int32_t g_psx_load_delay = -1;
static EnvSwitchCopy s_load_delay_copy{&g_psx_load_delay, -1};


static uint8_t* s_ram;  // the bus's RAM array, for the executors' fast word load

/* ---------------------------------------------------------------------------------------------
 * Switches and the wait table
 * ------------------------------------------------------------------------------------------ */

int psx_load_delay_enabled(void) {
    if (g_psx_load_delay < 0) g_psx_load_delay = env_switch_on(EnvSwitchId::PSX_LOAD_DELAY) ? 1 : 0;
    return g_psx_load_delay;
}

static inline bool load_delay_on(void) {
    return (g_psx_load_delay < 0 ? psx_load_delay_enabled() : g_psx_load_delay) != 0;
}

// Extra cycles on every timed RAM read, against guest loops that poll RAM for a device's write.
// Read on every RAM load, so the latched value is parsed once and kept here.
int32_t g_psx_poll_proof_read = -1;  // -1 until the switch is read
static EnvSwitchCopy s_poll_proof_read_copy{&g_psx_poll_proof_read, -1};
uint32_t g_psx_poll_proof_cycles = 0;

static uint32_t poll_proof_cycles(void) {
    if (g_psx_poll_proof_read < 0) {
        const int64_t n = env_number(EnvSwitchId::PSX_POLL_PROOF, 0);
        g_psx_poll_proof_cycles = n <= 0 ? 0 : n > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(n);
        g_psx_poll_proof_read = 1;
    }
    return g_psx_poll_proof_cycles;
}

struct IoWaitRegion {
    uint32_t first, last;
    uint8_t word, half, byte;
};

// The regions do not overlap.
static constexpr IoWaitRegion kIoWaitRegions[] = {
    {0x1F801070, 0x1F801077, 3, 3, 3},     // interrupt registers
    {0x1F801810, 0x1F801817, 3, 3, 3},     // GPU
    {0x1F801080, 0x1F80113F, 3, 3, 3},     // DMA, timers
    {0x1F801C00, 0x1F801FFF, 38, 18, 18},  // SPU
    {0x1F801800, 0x1F80180F, 26, 14, 8},   // CD-ROM
    {0x1F801820, 0x1F801827, 3, 3, 3},     // MDEC
    {0x1F801000, 0x1F801023, 3, 3, 3},     // memory control
    {0x1F801040, 0x1F80105F, 3, 3, 3},     // SIO
};

// Every region starts and ends on a word boundary, so the window resolves word by word: the row
// of each word (0 where none answers, else the row's index + 1), built once from the rows above.
static constexpr uint32_t kIoWaitWords = (kIoWaitLast + 1 - kIoWaitFirst) / 4;
struct IoWaitIndex {
    uint8_t row[kIoWaitWords];
};
static constexpr IoWaitIndex io_wait_index_build(void) {
    IoWaitIndex index{};
    for (uint32_t i = 0; i < sizeof kIoWaitRegions / sizeof kIoWaitRegions[0]; i++) {
        const IoWaitRegion& r = kIoWaitRegions[i];
        if ((r.first & 3) != 0 || (r.last & 3) != 3) throw "a wait region does not cover whole words";
        for (uint32_t w = (r.first - kIoWaitFirst) / 4; w <= (r.last - kIoWaitFirst) / 4; w++) {
            if (index.row[w] != 0) throw "two wait regions overlap";
            index.row[w] = uint8_t(i + 1);
        }
    }
    return index;
}
static constexpr IoWaitIndex kIoWaitIndex = io_wait_index_build();

// Asked on every timed device-register read, so the switch is decided once and kept.
static int32_t s_mmio_wait = -1;  // -1 until read
static EnvSwitchCopy s_mmio_wait_copy{&s_mmio_wait, -1};

static inline bool mmio_wait_on(void) {
    if (s_mmio_wait < 0) s_mmio_wait = env_switch_on(EnvSwitchId::PSX_MMIO_WAIT) ? 1 : 0;
    return s_mmio_wait != 0;
}

static inline uint32_t load_latency(uint32_t address, uint32_t width_bytes) {
    if (psx_addr_is_ram(address)) return PSX_CYC_RAM_LATENCY;
    const uint32_t p = address & 0x1FFFFFFF;
    if (p - kIoWaitFirst < kIoWaitLast + 1 - kIoWaitFirst) {
        const uint32_t row = kIoWaitIndex.row[(p - kIoWaitFirst) / 4];
        if (row == 0 || !mmio_wait_on()) return kOtherLatency;
        const IoWaitRegion& r = kIoWaitRegions[row - 1];
        return width_bytes == 4 ? r.word : width_bytes == 2 ? r.half : r.byte;
    }
    if (psx_addr_is_scratchpad(address)) return 0;
    return kOtherLatency;
}

uint32_t psx_cyc_load_latency(uint32_t address, uint32_t width_bytes) { return load_latency(address, width_bytes); }

/* ---------------------------------------------------------------------------------------------
 * Charging a read
 * ------------------------------------------------------------------------------------------ */

// A register argument from compiled code; anything out of range counts as no register, so a bad
// value never indexes past read_absorb.
static inline uint32_t target_register(uint32_t rt) { return rt < GUEST_NO_REGISTER ? rt : GUEST_NO_REGISTER; }

// Two cycles when the previous step completed no load (read_fudge 32).
static inline uint32_t fudge_cycles(const GuestCpuContext* c) { return (c->read_fudge >> 4) & 2; }

// psx_advance_cycles, in line unless an exact mode is on.
static inline void charge_cycles(uint32_t n) {
    if ((g_ls_replay_active | g_event_step_conservative) == 0)
        psx_cyc_fold_charge(n);
    else
        psx_advance_cycles(n);
}

// A wait longer than one charge can carry only comes from a corrupt busy-until; it is cut short.
static inline void charge_wait(uint64_t cycles) { charge_cycles(cycles > UINT32_MAX ? UINT32_MAX : uint32_t(cycles)); }

static void poll_proof_charge(void) {
    const uint32_t n = poll_proof_cycles();
    if (n == 0 || g_ls_replay_active) return;
    if (g_event_step_conservative) {
        psx_advance_cycles_slow(n);
        return;
    }
    // Below the limit compiled code has granted, no device can be due: add without a check.
    const uint64_t to = psx_cycle_count + n;
    if (to > psx_cycle_count && g_psx_cycle_fast_limit != 0 && g_psx_cycle_fast_limit >= to) {
        psx_cycle_count = to;
        return;
    }
    psx_advance_cycles(n);
}

// The read of a timed access at address, landing in target at the next step: the bus prologue,
// then fudge plus the region's wait shortened by early_by cycles; the scratchpad costs nothing.
static inline __attribute__((always_inline)) void read_charge(GuestCpuContext* c, uint32_t address, uint32_t width, uint32_t early_by,
                        uint32_t target, bool poll_proof) {
    psx_cyc_mem_read_prologue(c);
    if (psx_addr_is_scratchpad(address)) {
        c->ld_absorb = 0;
        c->ld_which = uint8_t(target);
        return;
    }
    const uint32_t latency = load_latency(address, width) - early_by;
    c->ld_absorb = latency;
    charge_cycles(fudge_cycles(c) + latency);
    c->ld_which = uint8_t(target);
    if (poll_proof && psx_addr_is_ram(address)) poll_proof_charge();
}

// Everything of a timed load but the bus read. A load into the register already in flight
// overwrites it: the earlier load completes into r0 and the new one pays no fudge.
static inline __attribute__((always_inline)) void timed_load_charge(GuestCpuContext* c, uint32_t address, uint32_t rt, uint32_t mask,
                              uint32_t width, bool poll_proof) {
    rt = target_register(rt);
    psx_cyc_step_issue(c, mask);
    const uint32_t in_flight = c->ld_which;
    psx_cyc_step_complete(c, in_flight == rt ? 0 : in_flight);
    read_charge(c, address, width, 0, rt, poll_proof);
}

/* ---------------------------------------------------------------------------------------------
 * Loads
 * ------------------------------------------------------------------------------------------ */

uint32_t psx_cyc_load_word_slow(GuestCpuContext* c, uint32_t address, uint32_t rt, uint32_t mask) {
    if (load_delay_on()) timed_load_charge(c, address, rt, mask, 4, true);
    return psx_read_word(address);
}

uint32_t psx_cyc_load_half_slow(GuestCpuContext* c, uint32_t address, uint32_t rt, uint32_t mask) {
    if (load_delay_on()) timed_load_charge(c, address, rt, mask, 2, true);
    return psx_read_half(address);
}

uint32_t psx_cyc_load_byte(GuestCpuContext* c, uint32_t address, uint32_t rt, uint32_t mask) {
    if (load_delay_on()) timed_load_charge(c, address, rt, mask, 1, true);
    return psx_read_byte(address);
}

void psx_cyc_load_word_timing_only(GuestCpuContext* c, uint32_t address, uint32_t rt, uint32_t mask) {
    if (load_delay_on()) timed_load_charge(c, address, rt, mask, 4, true);
}

uint32_t psx_cyc_load_word(GuestCpuContext* c, uint32_t address, uint32_t rt, uint32_t mask) {
    // The bus hooks of lockstep and data-shard recording, and the debug server's read watch, must
    // see the read.
    if ((g_ls_mode | g_ds_recording | g_ram_read_watch_active) != 0 || !psx_addr_is_ram(address) ||
        address >= kKseg2Base)
        return psx_cyc_load_word_slow(c, address, rt, mask);
    if (load_delay_on()) timed_load_charge(c, address, rt, mask, 4, false);
    if (s_ram == nullptr) s_ram = memory_get_ram_ptr();
    uint32_t value;
    std::memcpy(&value, s_ram + (address & (PSX_RAM_SIZE - 4)), sizeof value);
    return value;
}

uint32_t psx_cyc_lwc2_read(GuestCpuContext* c, uint32_t address) {
    read_charge(c, address, 4, 1, GUEST_NO_REGISTER, true);
    return psx_read_word(address);
}

/* ---------------------------------------------------------------------------------------------
 * Multiply/divide unit
 *
 * The interlocks measure time with psx_get_cycle_count, pending cycles included: the open batch
 * holds the instructions issued since the unit started, and they overlap its work. Reading
 * psx_cycle_count alone would make the wait depend on where the batch happened to fold.
 * ------------------------------------------------------------------------------------------ */

// The 0x400 bit caps the count at 21, the table's shortest row.
uint32_t psx_mult_latency_s(uint32_t operand) {
    const uint32_t magnitude = operand ^ uint32_t(int32_t(operand) >> 31);
    return PSX_MULT_TAB24[__builtin_clz(magnitude | 0x400)];
}

uint32_t psx_mult_latency_u(uint32_t operand) { return PSX_MULT_TAB24[__builtin_clz(operand | 0x400)]; }

void psx_muldiv_set(GuestCpuContext* c, uint32_t latency) { c->muldiv_busy_until = psx_get_cycle_count() + latency; }

void psx_muldiv_stall(GuestCpuContext* c) {
    const uint64_t now = psx_get_cycle_count();
    const uint64_t due = c->muldiv_busy_until;
    if (now >= due) return;
    if (due == now + 1) {
        c->muldiv_busy_until = now;
        return;
    }
    const uint64_t wait = due - now;
    uint8_t& pending = c->read_absorb[c->read_absorb_which];
    pending = wait >= pending ? 0 : uint8_t(pending - wait);
    charge_wait(wait);
}

/* ---------------------------------------------------------------------------------------------
 * GTE
 * ------------------------------------------------------------------------------------------ */

uint32_t psx_gte_cmd_latency(uint32_t command) { return PSX_GTE_LAT_M1[command & 0x3F]; }

void psx_gte_stall(GuestCpuContext* c) {
    const uint64_t now = psx_get_cycle_count();
    if (now < c->gte_busy_until) charge_wait(c->gte_busy_until - now);
}

void psx_gte_set(GuestCpuContext* c, uint32_t latency) {
    psx_gte_stall(c);
    c->gte_busy_until = psx_get_cycle_count() + latency;
}

void psx_gte_command(GuestCpuContext* c, uint32_t command) {
    gte_execute(c, command);
    psx_gte_set(c, psx_gte_cmd_latency(command));
}

void psx_gte_read(GuestCpuContext* c, uint32_t rt) {
    const uint64_t now = psx_get_cycle_count();
    if (now < c->gte_busy_until) {
        const uint64_t wait = c->gte_busy_until - now;
        c->ld_absorb = wait > UINT32_MAX ? UINT32_MAX : uint32_t(wait);
        charge_wait(wait);
    } else {
        c->ld_absorb = 0;
    }
    c->ld_which = uint8_t(target_register(rt));
}
