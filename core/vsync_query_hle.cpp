// VSync-query fast path.
#include "core/vsync_query_hle.h"

#include <cstdio>

#include "base/diag_hooks.h"
#include "core/dirty_ram_interp.h"
#include "core/interrupt_check.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_timing.h"
#include "disc/cdrom.h"

// Runs one configured guest routine natively when it is called with -1, keeping the guest's
// registers, stack and clock in step. The try entry matches the pc against the stored
// configuration and hands over to the enter entry, which can also be called directly with its own
// addresses. Enter first decides whether it can serve the call; a refusal returns 0 before a
// register or the pc changes, so the guest routine can still run from its start. An accepted call
// may first jump the clock, then replays the instructions, and last sets the pc to the return
// address. Configuration, switches, site lists and counters are file-wide and shared by all
// contexts.
static uint32_t s_cfg_func, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr, s_cfg_timer1_cache;
static int s_enabled = 1, s_horizon_enabled = 1, s_extra_horizon_enabled = 1, s_horizon_any = 0;
static uint32_t s_horizon_sites[VSYNC_QUERY_SITE_CAP], s_horizon_site_count;
static uint32_t s_extra_horizon_sites[VSYNC_QUERY_SITE_CAP], s_extra_horizon_site_count;
// Each entered call adds one to s_calls and one to exactly one of the other four, so those four
// sum to s_calls.
static uint64_t s_calls, s_handled, s_fallback_mode, s_fallback_diagnostic, s_fallback_layout;
static uint64_t s_horizon_hits, s_horizon_cycles, s_extra_horizon_hits, s_extra_horizon_cycles;

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                                   uint32_t timer1_cache) {
    s_cfg_func = func;
    s_cfg_counter = counter;
    s_cfg_gpustat_ptr = gpustat_ptr;
    s_cfg_timer1_ptr = timer1_ptr;
    s_cfg_timer1_cache = timer1_cache;
}

void psx_vsync_query_hle_set_enabled(int on) { s_enabled = on != 0; }
void psx_vsync_query_hle_set_horizon_enabled(int on) { s_horizon_enabled = on != 0; }
void psx_vsync_query_hle_set_extra_horizon_enabled(int on) { s_extra_horizon_enabled = on != 0; }
void psx_vsync_query_hle_set_horizon_any(int on) { s_horizon_any = on != 0; }

static bool site_listed(const uint32_t* sites, uint32_t count, uint32_t address) {
    for (uint32_t i = 0; i < count; i++)
        if (sites[i] == address) return true;
    return false;
}

// Duplicates are looked for in this one list only. An address may stand in both lists, and
// horizon_skip then treats it as an ordinary site.
static void site_add(uint32_t* sites, uint32_t* count, uint32_t address) {
    if (address == 0 || *count >= VSYNC_QUERY_SITE_CAP || site_listed(sites, *count, address)) return;
    sites[(*count)++] = address;
}

void psx_vsync_query_hle_add_event_horizon_site(uint32_t a) { site_add(s_horizon_sites, &s_horizon_site_count, a); }
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t a) {
    site_add(s_extra_horizon_sites, &s_extra_horizon_site_count, a);
}

int psx_vsync_query_hle_try(GuestCpuContext* c, uint32_t pc) {
    // A zero function address means unconfigured, so a pc of 0 never matches. Calls turned away
    // here are not counted.
    if (s_cfg_func == 0 || pc != s_cfg_func) return 0;
    return psx_vsync_query_hle_enter(c, s_cfg_func, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr,
                                     s_cfg_timer1_cache);
}

// While a load runs, a call from a listed site jumps the clock to the next device event.
static void horizon_skip(GuestCpuContext* c) {
    // The return address identifies the call site, so this must run before replay touches the
    // stack or r31.
    const uint32_t ra = c->gpr[REG_RA];
    const int kind = site_listed(s_horizon_sites, s_horizon_site_count, ra)                  ? 1
                     : site_listed(s_extra_horizon_sites, s_extra_horizon_site_count, ra) ? 2
                                                                                          : 0;
    // This switch governs both kinds of site: with it off, extra sites do not skip either.
    if (!s_horizon_enabled || !cdrom_load_in_progress()) return;
    // s_horizon_any admits every caller, even an extra site whose own switch is off. Hits from
    // unlisted callers are counted with the ordinary ones.
    if (!(s_horizon_any || kind == 1 || (kind == 2 && s_extra_horizon_enabled))) return;
    uint32_t gap = cycles_to_next_event();
    // When the next event is too close, the distance to the disc interrupt is tried instead: with
    // gaps of 40 and then 5000, the clock moves 5000. Both limits are inclusive, so 65 and 1200000
    // still skip.
    if (gap < VSYNC_QUERY_MIN_SKIP) {
        gap = cdrom_cycles_to_irq(0xFFFFFFFFu);
        if (gap < VSYNC_QUERY_MIN_SKIP) return;
    }
    if (gap > VSYNC_QUERY_MAX_SKIP) return;
    psx_advance_cycles(gap);
    if (kind == 2) {
        s_extra_horizon_hits++;
        s_extra_horizon_cycles += gap;
    } else {
        s_horizon_hits++;
        s_horizon_cycles += gap;
    }
}

// Masks name the registers an instruction uses, for the cycle model: bit(29) | bit(31) is
// 0xA0000000. Loads pass their destination separately.
static constexpr uint32_t bit(uint32_t r) { return 1u << r; }

static void load(GuestCpuContext* c, uint32_t address, uint32_t rt, uint32_t mask) {
    c->gpr[rt] = psx_cyc_load_word(c, address, rt, mask);
}

// The pc is recorded before the write, so that anything reading it during the write sees the
// guest's own store instruction. The caller charges the cycle step first.
static void store(GuestCpuContext* c, uint32_t pc, uint32_t address, uint32_t value) {
    g_debug_last_store_pc = pc;
    c->write_word(address, value);
}

// The routine, instruction by instruction (its tail from f + 0x130 is the return path taken for
// the -1 query).
static void replay(GuestCpuContext* c, uint32_t f, uint32_t counter, uint32_t status_var, uint32_t timer_var,
                   uint32_t cache_var) {
    uint32_t* r = c->gpr;
    // One fetch stands for each 16-byte instruction cache line, followed by the work of its four
    // instructions; the order decides when each cost falls.
    psx_icache_fetch(c, f);
    psx_cyc_step(c, bit(2));
    r[2] = VSYNC_QUERY_UPPER_HALF;
    load(c, status_var, 2, bit(2));
    psx_cyc_step(c, bit(3));
    r[3] = VSYNC_QUERY_UPPER_HALF;
    load(c, timer_var, 3, bit(3));
    psx_icache_fetch(c, f + 0x10);
    psx_cyc_step(c, bit(29));
    r[29] -= 32;
    psx_cyc_step(c, bit(29) | bit(31));
    store(c, f + 0x14, r[29] + 24, r[31]);
    psx_cyc_step(c, bit(29) | bit(17));
    store(c, f + 0x18, r[29] + 20, r[17]);
    psx_cyc_step(c, bit(29) | bit(16));
    store(c, f + 0x1C, r[29] + 16, r[16]);
    psx_icache_fetch(c, f + 0x20);
    // The status port and counter-1 reads cost their device latency without touching the devices.
    psx_cyc_load_word_timing_only(c, VSYNC_QUERY_GPUSTAT_PORT, 16, bit(2));
    // The zeros stand in for device values and do not reach the caller: r16 and r17 are reloaded
    // from the stack and r2 is overwritten by the counter. With a cached value of 0x1234, r17
    // briefly holds 0xEDCC.
    r[16] = 0;
    psx_cyc_load_word_timing_only(c, VSYNC_QUERY_TIMER1_VALUE, 2, bit(3));
    r[2] = 0;
    psx_cyc_step(c, bit(3));
    r[3] = VSYNC_QUERY_UPPER_HALF;
    load(c, cache_var, 3, bit(3));
    psx_icache_fetch(c, f + 0x30);
    psx_cyc_step(c, 0);
    psx_cyc_step(c, bit(2) | bit(3));
    r[2] -= r[3];
    psx_cyc_step(c, bit(4));
    psx_cyc_step(c, bit(2) | bit(17));
    r[17] = r[2] & 0xFFFF;
    // The check comes after the branch's delay slot and names the next guest instruction, so
    // registers and stack must already be as the routine would have them there.
    psx_check_interrupts_at(c, f + 0x40);
    psx_icache_fetch(c, f + 0x40);
    psx_cyc_step(c, bit(2));
    r[2] = VSYNC_QUERY_UPPER_HALF;
    // This is the return value, read from guest memory only after any clock jump and the interrupt
    // check above.
    load(c, counter, 2, bit(2));
    psx_cyc_step(c, 0);
    psx_cyc_step(c, 0);
    psx_check_interrupts_at(c, f + 0x130);
    psx_icache_fetch(c, f + 0x130);
    // The saved registers come back from guest memory, not from native copies, so the loads cost
    // their cycles and see whatever the stack words hold now.
    load(c, r[29] + 24, 31, bit(29));
    load(c, r[29] + 20, 17, bit(29));
    load(c, r[29] + 16, 16, bit(29));
    psx_cyc_step(c, bit(29));
    r[29] += 32;
    psx_icache_fetch(c, f + 0x140);
    psx_cyc_step(c, bit(31));
    psx_cyc_step(c, 0);
}

int psx_vsync_query_hle_enter(GuestCpuContext* c, uint32_t f, uint32_t counter, uint32_t status_var,
                              uint32_t timer_var, uint32_t cache_var) {
    s_calls++;
    // A switched-off fast path and an argument other than -1 share one counter.
    if (!s_enabled || c->gpr[REG_A0] != 0xFFFFFFFFu) {
        s_fallback_mode++;
        return 0;
    }
    if (g_precise_mode) {
        s_fallback_diagnostic++;
        return 0;
    }
    // Replay charges latency for these two fixed ports, not for the addresses the variables hold,
    // so it is valid only while both match.
    if (c->read_word(status_var) != VSYNC_QUERY_GPUSTAT_PORT || c->read_word(timer_var) != VSYNC_QUERY_TIMER1_VALUE) {
        s_fallback_layout++;
        return 0;
    }
    s_handled++;
    horizon_skip(c);
    replay(c, f, counter, status_var, timer_var, cache_var);
    // r31 is the value replay reloaded from the stack. The check at the return address completes
    // the return jump, as the two inside replay do for their branches.
    psx_check_interrupts_at(c, c->gpr[REG_RA]);
    c->pc = c->gpr[REG_RA];
    return 1;
}

void psx_vsync_query_hle_stats_json(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    // snprintf cuts text that exceeds the buffer and still terminates it.
    std::snprintf(buffer, size,
                  "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,"
                  "\"calls\":%llu,\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,"
                  "\"fallback_layout\":%llu,\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,"
                  "\"extra_horizon_sites\":%u,\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
                  s_enabled, s_horizon_enabled, s_extra_horizon_enabled, s_horizon_any, (unsigned long long)s_calls,
                  (unsigned long long)s_handled, (unsigned long long)s_fallback_mode,
                  (unsigned long long)s_fallback_diagnostic, (unsigned long long)s_fallback_layout,
                  s_horizon_site_count, (unsigned long long)s_horizon_hits, (unsigned long long)s_horizon_cycles,
                  s_extra_horizon_site_count, (unsigned long long)s_extra_horizon_hits,
                  (unsigned long long)s_extra_horizon_cycles);
}

// Either pointer may be null when the caller wants just one total.
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles) {
    if (hits) *hits = s_horizon_hits + s_extra_horizon_hits;
    if (cycles) *cycles = s_horizon_cycles + s_extra_horizon_cycles;
}

void psx_vsync_query_hle_reset(void) {
    psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
    s_enabled = s_horizon_enabled = s_extra_horizon_enabled = 1;
    s_horizon_any = 0;
    // Clearing the counts is enough, since lookups never read past them; old addresses may remain
    // in the arrays.
    s_horizon_site_count = s_extra_horizon_site_count = 0;
    s_calls = s_handled = s_fallback_mode = s_fallback_diagnostic = s_fallback_layout = 0;
    s_horizon_hits = s_horizon_cycles = s_extra_horizon_hits = s_extra_horizon_cycles = 0;
}
