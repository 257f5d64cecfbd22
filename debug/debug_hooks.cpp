// Debug-server entry points for hosts and compiled code (see debug_hooks.h).
#include "debug/debug_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/diag_hooks.h"
#include "base/env_switch.h"
#include "base/frame_count.h"
#include "core/interrupt_check.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "debug/debug_server.h"
#include "debug/frame_history.h"

uint32_t g_psx_last_fn_entry = 0;

void debug_server_log_call_entry_fn(uint32_t pc) { g_psx_last_fn_entry = pc; }

/* ------------------------------------------------------------------ BIOS calls */

struct BiosCallUnique {
    // A pair is keyed by table and index together. A count of 0 marks the slot free, so a stored
    // pair starts at 1.
    uint32_t table, index;
    uint64_t count;  // 0: free
};
// The slot is the sequence number AND 0xFFFF, so record 65536 replaces record 0. This size and the
// unique table's must stay powers of two, because slots are picked by masking with size - 1.
static PsxBiosCallRecord s_bioscall_ring[BIOSCALL_RING_SIZE];
static uint64_t s_bioscall_seq;
// Open addressing with linear probing. Entries are never removed, which is what lets a lookup stop
// at the first free slot.
static BiosCallUnique s_bioscall_unique[BIOSCALL_UNIQUE_SIZE];
static uint32_t s_bioscall_unique_count;

static uint32_t bioscall_hash(uint32_t table, uint32_t index) {
    // The multiplication spreads neighbouring indexes and the low 11 bits pick the slot: table
    // 0xA0 with index 1 gives 0x1B1 ^ 0x28, slot 0x199.
    return (index * 0x9E3779B1u ^ (table >> 2)) & (BIOSCALL_UNIQUE_SIZE - 1);
}

// The ring is written before the pair is counted, so a call reaches the ring and the total even
// when the unique table has no room for its pair.
void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                         uint32_t a3, uint32_t ra) {
    s_bioscall_ring[s_bioscall_seq & (BIOSCALL_RING_SIZE - 1)] =
        PsxBiosCallRecord{s_bioscall_seq, table, index, func, a0, a1, a2, a3, ra, g_debug_current_func_addr,
                          uint32_t(s_frame_count), uint8_t(psx_get_in_exception() ? 1 : 0)};
    s_bioscall_seq++;
    const uint32_t start = bioscall_hash(table, index);
    // Probes at most one full lap. When 2,048 other pairs fill the table, the loop runs out and
    // the new pair gets no count.
    for (uint32_t i = 0; i < BIOSCALL_UNIQUE_SIZE; i++) {
        BiosCallUnique& u = s_bioscall_unique[(start + i) & (BIOSCALL_UNIQUE_SIZE - 1)];
        if (u.count == 0) {
            u = BiosCallUnique{table, index, 1};
            s_bioscall_unique_count++;
            return;
        }
        if (u.table == table && u.index == index) {
            u.count++;
            return;
        }
    }
}

uint64_t psx_bioscall_count(void) { return s_bioscall_seq; }
uint32_t psx_bioscall_unique_count(void) { return s_bioscall_unique_count; }
// The index is a ring slot, not an age: the newest record is at psx_bioscall_count() - 1, and once
// the ring has wrapped the oldest one held is at psx_bioscall_count(). A slot not yet written
// reads as zeros.
void psx_bioscall_get(uint32_t index, PsxBiosCallRecord* out) { *out = s_bioscall_ring[index & (BIOSCALL_RING_SIZE - 1)]; }

uint64_t psx_bioscall_unique_slot(uint32_t slot, uint32_t* table, uint32_t* index) {
    const BiosCallUnique& u = s_bioscall_unique[slot & (BIOSCALL_UNIQUE_SIZE - 1)];
    *table = u.table;
    *index = u.index;
    return u.count;
}

uint64_t psx_bioscall_hits(uint32_t table, uint32_t index) {
    // The probe must start and step exactly as in psx_bioscall_record, or stored pairs would not
    // be found.
    const uint32_t start = bioscall_hash(table, index);
    for (uint32_t i = 0; i < BIOSCALL_UNIQUE_SIZE; i++) {
        const BiosCallUnique& u = s_bioscall_unique[(start + i) & (BIOSCALL_UNIQUE_SIZE - 1)];
        if (u.count == 0) return 0;
        if (u.table == table && u.index == index) return u.count;
    }
    return 0;
}

/* ------------------------------------------------------------------ frame recording */

static int64_t s_rec_frame = -1;
static uint32_t s_rwatch_lo, s_rwatch_hi;
static PsxRecordEntry* s_rec_buf;  // 400,000 records, allocated when recording is first armed
static uint32_t s_rec_count, s_rec_overflow;

void debug_server_record_arm(int64_t frame, uint32_t lo, uint32_t hi) {
    // Allocated once and reused by later armings. Stopping with a negative frame allocates
    // nothing.
    if (frame >= 0 && s_rec_buf == nullptr) s_rec_buf = new (std::nothrow) PsxRecordEntry[RECORD_BUFFER_SIZE];
    // A failed allocation leaves the recording unarmed. A frame of 0 or more therefore implies a
    // buffer, which record_read relies on when it stores without a null check.
    s_rec_frame = s_rec_buf ? frame : -1;
    s_rwatch_lo = lo;
    s_rwatch_hi = hi;
    s_rec_count = s_rec_overflow = 0;
    g_io_read_traced = 1;
}

uint32_t debug_server_record_count(void) { return s_rec_count; }
uint32_t debug_server_record_overflow(void) { return s_rec_overflow; }
const PsxRecordEntry* debug_server_record_get(uint32_t index) {
    return index < s_rec_count ? &s_rec_buf[index] : nullptr;
}
int64_t debug_server_record_armed_frame(void) { return s_rec_frame; }
void debug_server_record_range(uint32_t* lo, uint32_t* hi) {
    *lo = s_rwatch_lo;
    *hi = s_rwatch_hi;
}

// The range is taken as physical addresses, the bus's own: a range written with KSEG0 or KSEG1
// addresses is moved down to the physical range it names.
void debug_server_record_arm_from_env(void) {
    const char* frame = env_text(EnvSwitchId::PSX_RECORD_FRAME);
    // The frame is armed with the range held so far; PSX_READ_WATCH then changes the range below
    // without touching the armed frame. Either variable works without the other.
    if (frame != nullptr && frame[0] != '\0')
        debug_server_record_arm(int64_t(std::strtoll(frame, nullptr, 0)), s_rwatch_lo, s_rwatch_hi);
    const char* watch = env_text(EnvSwitchId::PSX_READ_WATCH);
    if (watch == nullptr || watch[0] == '\0') return;
    char text[64];
    // strncpy does not terminate a text that fills the buffer, so the last byte is set by hand.
    std::strncpy(text, watch, sizeof text - 1);
    text[sizeof text - 1] = '\0';
    // "lo,hi" or "lo-hi": both forms are in use.
    char* end = nullptr;
    // Base 0 takes 0x as hexadecimal, a leading 0 as octal and other digits as decimal. The end
    // pointer shows both whether a digit was read and where the separator stands.
    const unsigned long long lo_value = std::strtoull(text, &end, 0);
    if (end == text || (*end != ',' && *end != '-')) return;
    const char* second = end + 1;
    const unsigned long long hi_value = std::strtoull(second, &end, 0);
    // The values are checked at 64 bits before narrowing, so an address too wide is refused rather
    // than wrapped. A refusal leaves the range and the watch switches as they were.
    if (end == second || lo_value > 0xFFFFFFFFull || hi_value > 0xFFFFFFFFull) return;
    const uint32_t lo = uint32_t(lo_value), hi = uint32_t(hi_value);
    if (lo >= hi) return;
    s_rwatch_lo = lo & 0x1FFFFFFFu;
    // The end is rebuilt from the length instead of being masked on its own, so it stays above the
    // start: 0x80010000,0x80010100 becomes 0x10000 to 0x10100, and an end of 0x20000000 is not
    // masked to 0.
    s_rwatch_hi = s_rwatch_lo + (hi - lo);
    g_ram_read_watch_active = 1;
    g_io_read_traced = 1;
}

// Only the guest's reads: those a command makes (read_ram, mem_words) are the server's.
static void record_read(uint8_t kind, uint32_t physical, uint32_t value, uint32_t pc, uint32_t ra) {
    if (physical < s_rwatch_lo || physical >= s_rwatch_hi) return;
    // The sign is tested first because -1 converted to unsigned would be a huge frame number.
    if (s_rec_frame < 0 || uint64_t(s_rec_frame) != s_frame_count || debug_server_command_running()) return;
    // A full buffer keeps the earliest reads of the frame and counts the rest, so count plus
    // overflow is the number of matching reads.
    if (s_rec_count >= RECORD_BUFFER_SIZE) {
        s_rec_overflow++;
        return;
    }
    s_rec_buf[s_rec_count++] = PsxRecordEntry{kind, physical, value, pc, ra, psx_get_cycle_count()};
}

void debug_server_trace_ram_read_watch(uint32_t ram_physical, uint32_t word) {
    // This hook is given no CPU state, so pc and ra are stored as 0.
    record_read(RECORD_KIND_RAM_READ, ram_physical, word, 0, 0);
}

// I/O registers inside the watched range are recorded too (every I/O read reaches here), so that
// record_reads_dump has the device reads of the frame to list.
void debug_server_record_io_read(uint32_t physical, uint32_t value) {
    // Without a registered context, pc and ra are recorded as 0 and the read is still kept.
    const GuestCpuContext* c = debug_cpu_ptr;
    record_read(RECORD_KIND_IO_READ, physical, value, c ? c->pc : 0, c ? c->gpr[REG_RA] : 0);
}

/* ------------------------------------------------------------------ per-frame hooks */

static int s_fmv_quiet;

// The switch is consulted when quiet is requested, not on each frame. Turning quiet off works
// whatever the switch says.
void debug_server_set_fmv_quiet(int on) { s_fmv_quiet = on && env_switch_on(EnvSwitchId::PSX_DEBUG_FMV_QUIET); }
int debug_server_fmv_quiet(void) { return s_fmv_quiet; }

void debug_server_record_frame(void) {
    const uint64_t f = s_frame_count;
    if (s_fmv_quiet) {
        // The history's count moves along with the frame counter although no frame is recorded, so
        // the two still agree when quiet ends.
        frame_history_set_count(f + 1);
        s_frame_count = f + 1;
        return;
    }
    // The frame history, display ring and fingerprints are kept only by a started server.
    if (frame_history_record(f)) s_frame_count = f + 1;
}

/* ------------------------------------------------------------------ watchpoints */

struct Watchpoint {
    uint32_t address;
    // The value last reported, or the one given when the watch was added; a change is measured
    // against it.
    uint8_t last;
    int32_t active;
};
static Watchpoint s_watchpoints[WATCHPOINT_CAP];

int debug_server_watch_add(uint32_t address, uint8_t byte) {
    for (uint32_t i = 0; i < WATCHPOINT_CAP; i++) {
        // Active slots are skipped without comparing addresses, which is how one address can come
        // to hold several.
        if (s_watchpoints[i].active) continue;
        s_watchpoints[i] = Watchpoint{address, byte, 1};
        return int(i);
    }
    return -1;
}

int debug_server_watch_remove(uint32_t address) {
    for (Watchpoint& w : s_watchpoints) {
        if (!w.active || w.address != address) continue;
        // Clearing the flag is enough to free the slot, since an add overwrites the whole entry.
        w.active = 0;
        return 0;
    }
    return -1;
}

void debug_server_watch_clear(void) { std::memset(s_watchpoints, 0, sizeof s_watchpoints); }

uint32_t debug_server_watch_count(void) {
    uint32_t n = 0;
    for (const Watchpoint& w : s_watchpoints) n += w.active ? 1 : 0;
    return n;
}

// The events go to the event client; without one a change is only remembered by the next check
// that can report it.
void debug_server_check_watchpoints(void) {
    // Returning before any byte is read leaves the remembered values alone, so a change made
    // meanwhile is reported later as one step from the old value to the current one.
    if (s_fmv_quiet || !debug_server_is_connected()) return;
    for (uint32_t i = 0; i < WATCHPOINT_CAP; i++) {
        Watchpoint& w = s_watchpoints[i];
        if (!w.active) continue;
        const uint8_t now = psx_read_byte(w.address);
        // Only the values at two checks are compared: a byte that goes 5, 6, 5 between them raises
        // no event.
        if (now == w.last) continue;
        // The longest event, with a 20-digit frame number, is 97 characters, so it fits.
        char event[128];
        std::snprintf(event, sizeof event,
                      "{\"event\":\"watchpoint\",\"addr\":\"0x%08X\",\"old\":\"0x%02X\",\"new\":\"0x%02X\",\"frame\":%llu}",
                      w.address, w.last, now, (unsigned long long)s_frame_count);
        debug_server_post_event(event);
        w.last = now;
    }
}

/* ------------------------------------------------------------------ scripted input */

static int32_t s_input_override = -1;
static int32_t s_input_frames;
static PsxInputRouteStep s_input_route[INPUT_ROUTE_CAP];
static uint32_t s_input_route_count, s_input_route_index;
static int32_t s_input_route_remaining;
static int32_t s_input_route_active;
static int32_t s_axis_override;
static uint8_t s_axis_st[4] = {0x80, 0x80, 0x80, 0x80};
static int32_t s_turbo_enabled;

void debug_server_set_input_override(int32_t buttons, int32_t frames) {
    // The mask keeps a real press within 0 to 0xFFFF, apart from the -1 that means none.
    s_input_override = buttons < 0 ? -1 : int32_t(buttons & 0xFFFF);
    s_input_frames = frames;
}

// Unlike debug_server_input_route_start, this leaves a press and the axis override in place, so
// they apply again once the route ends.
void debug_server_set_input_route(const PsxInputRouteStep* steps, uint32_t count) {
    if (count > INPUT_ROUTE_CAP) count = INPUT_ROUTE_CAP;
    if (count > 0) std::memcpy(s_input_route, steps, count * sizeof *steps);
    s_input_route_count = count;
    s_input_route_index = 0;
    s_input_route_remaining = count ? s_input_route[0].frames : 0;
    s_input_route_active = count != 0;
}

// Each call consumes one sample, so it must be called once per pad sample;
// debug_server_input_override_state looks without consuming. A running route hides the press,
// whose own countdown waits meanwhile.
int debug_server_get_input_override(void) {
    if (s_input_route_active && s_input_route_index < s_input_route_count) {
        const int result = s_input_route[s_input_route_index].buttons;
        // The step's buttons were taken before the countdown, so a step of 2 frames answers
        // exactly two samples before the next begins. A step whose frames is 0 or less is not
        // counted down and holds until the route is stopped or replaced.
        if (s_input_route_remaining > 0 && --s_input_route_remaining == 0) {
            if (++s_input_route_index < s_input_route_count)
                s_input_route_remaining = s_input_route[s_input_route_index].frames;
            else
                s_input_route_active = 0;
        }
        return result;
    }
    const int result = s_input_override;
    if (s_input_override >= 0 && s_input_frames > 0) {
        // The last counted sample still returns the press and drops it for the next one. A frames
        // value of 0 or less never reaches this line, so that press holds until it is changed.
        if (s_input_frames-- == 1) s_input_override = -1;
    }
    return result;
}

int debug_server_input_route_append(int32_t frames, uint16_t buttons) {
    // Steps can be added only while the route is not running. A route that has finished or been
    // stopped keeps its steps, so an append extends it.
    if (s_input_route_active) return -1;
    if (s_input_route_count >= INPUT_ROUTE_CAP) return -2;
    s_input_route[s_input_route_count++] = PsxInputRouteStep{frames, buttons};
    return int(s_input_route_count);
}

int debug_server_input_route_start(void) {
    if (s_input_route_count == 0) return -1;
    // The press and axis override are dropped so that neither mixes with the route or returns
    // after it.
    s_input_override = -1;
    s_input_frames = 0;
    s_axis_override = 0;
    s_input_route_index = 0;
    s_input_route_remaining = s_input_route[0].frames;
    s_input_route_active = 1;
    return int(s_input_route_count);
}

void debug_server_input_route_stop(void) {
    s_input_route_active = 0;
    s_input_route_remaining = 0;
}

void debug_server_input_route_clear(void) {
    s_input_route_active = 0;
    s_input_route_count = s_input_route_index = 0;
    s_input_route_remaining = 0;
}

void debug_server_input_route_status(PsxInputRouteStatus* out) {
    *out = PsxInputRouteStatus{s_input_route_active, s_input_route_count, s_input_route_index, s_input_route_remaining};
}

void debug_server_clear_input(void) {
    s_input_route_active = 0;
    s_input_route_index = 0;
    s_input_route_remaining = 0;
    s_input_override = -1;
    s_input_frames = 0;
    s_axis_override = 0;
    std::memset(s_axis_st, 0x80, sizeof s_axis_st);
}

void debug_server_input_override_state(PsxInputOverrideState* out) {
    *out = PsxInputOverrideState{s_input_override, s_input_frames, s_axis_override, {}};
    std::memcpy(out->axes, s_axis_st, sizeof s_axis_st);
}

void debug_server_set_axis_override(int on, const uint8_t axes[4]) {
    s_axis_override = on != 0;
    // Null axes keep the stored positions, so the override can be switched without resending them.
    if (axes) std::memcpy(s_axis_st, axes, sizeof s_axis_st);
}

int debug_server_get_axis_override(uint8_t axes[4]) {
    // With the override off, the caller's array is left untouched.
    if (!s_axis_override) return 0;
    std::memcpy(axes, s_axis_st, sizeof s_axis_st);
    return 1;
}

void debug_server_set_turbo(int on) { s_turbo_enabled = on != 0; }
int debug_server_turbo_enabled(void) { return s_turbo_enabled ? 1 : 0; }

/* ------------------------------------------------------------------ dirty-RAM break, cycle watch */

static int32_t s_break_active;
static uint32_t s_break_lo, s_break_hi;
static PsxDirtyBreakHit s_break_hit;

void debug_server_dirty_break_arm(uint32_t lo, uint32_t hi) {
    // An empty or reversed range is remembered but does not arm the break.
    s_break_active = lo < hi;
    s_break_lo = lo;
    s_break_hi = hi;
    // The initializer reads the old hit count before the assignment replaces the structure, so the
    // total survives each arming.
    s_break_hit = PsxDirtyBreakHit{s_break_hit.hits, 0, 0, 0, 0, 0, 0, 0, 0};
}
void debug_server_dirty_break_disarm(void) { s_break_active = 0; }
void debug_server_dirty_break_range(uint32_t* lo, uint32_t* hi) {
    *lo = s_break_lo;
    *hi = s_break_hi;
}
int debug_server_dirty_break_active(void) { return s_break_active; }
void debug_server_dirty_break_get(PsxDirtyBreakHit* out) { *out = s_break_hit; }

static struct {
    int32_t armed;
    uint32_t anchor, end, max_hits;
    int32_t in_region;
    uint64_t region_start;
    // The last address and cycle observed, used to drop a repeated report of the same dispatch.
    uint32_t last_phys;
    uint64_t last_cycle;
    uint32_t hit_count;
    PsxCycleWatchHit hits[CYCLE_WATCH_HIT_CAP];
} s_cyc;

void debug_server_cyc_watch_arm(uint32_t anchor_physical, uint32_t end_physical, uint32_t max_hits) {
    s_cyc.armed = 1;
    s_cyc.anchor = anchor_physical & 0x1FFFFFFFu;
    s_cyc.end = end_physical & 0x1FFFFFFFu;
    // The upper limit protects the hits array: a request for 0 becomes 1 and one for 5,000 becomes
    // 1,024.
    s_cyc.max_hits = max_hits == 0 ? 1 : max_hits > CYCLE_WATCH_HIT_CAP ? CYCLE_WATCH_HIT_CAP : max_hits;
    s_cyc.in_region = 0;
    s_cyc.region_start = 0;
    // A masked address cannot equal 0xFFFFFFFF, so the first observation after arming is never
    // taken for a repeat.
    s_cyc.last_phys = 0xFFFFFFFFu;
    s_cyc.last_cycle = ~0ull;
    s_cyc.hit_count = 0;
}
int debug_server_cyc_watch_armed(void) { return s_cyc.armed; }

void debug_server_cyc_watch_clear(void) {
    s_cyc.armed = 0;
    s_cyc.hit_count = 0;
    s_cyc.anchor = s_cyc.end = 0;
    s_cyc.in_region = 0;
    s_cyc.region_start = 0;
    std::memset(s_cyc.hits, 0, sizeof s_cyc.hits);
}

void debug_server_cyc_watch_state(PsxCycleWatchState* out) {
    *out = PsxCycleWatchState{s_cyc.armed, s_cyc.in_region, s_cyc.anchor, s_cyc.end, s_cyc.max_hits, s_cyc.hit_count};
}
uint32_t debug_server_cyc_watch_hit_count(void) { return s_cyc.hit_count; }
const PsxCycleWatchHit* debug_server_cyc_watch_hit(uint32_t index) {
    return index < s_cyc.hit_count ? &s_cyc.hits[index] : nullptr;
}

static void cyc_watch_store(uint32_t phys, uint64_t cycles) {
    s_cyc.hits[s_cyc.hit_count] = PsxCycleWatchHit{s_cyc.hit_count, phys, cycles};
    // Disarming as the limit is reached keeps the next index inside the array. The hits stay
    // readable afterwards.
    if (++s_cyc.hit_count >= s_cyc.max_hits) s_cyc.armed = 0;
}

static void cyc_watch_observe(uint32_t target) {
    // The segment bits are dropped, so 0x80010000 and 0xA0010000 both match an anchor of 0x10000.
    const uint32_t phys = target & 0x1FFFFFFFu;
    const uint64_t now = psx_get_cycle_count();
    if (phys == s_cyc.last_phys && now == s_cyc.last_cycle) return;
    s_cyc.last_phys = phys;
    s_cyc.last_cycle = now;
    if (s_cyc.end != 0) {
        // With an end address, hits are durations. Passing the anchor again inside an open region
        // does not restart it: anchor at cycle 1000, anchor at 1200 and end at 1500 store 500. An
        // end seen before any anchor is ignored.
        if (!s_cyc.in_region && phys == s_cyc.anchor) {
            s_cyc.in_region = 1;
            s_cyc.region_start = now;
        } else if (s_cyc.in_region && phys == s_cyc.end) {
            s_cyc.in_region = 0;
            cyc_watch_store(phys, now - s_cyc.region_start);
        }
        return;
    }
    if (phys != s_cyc.anchor) return;
    if (s_cyc.hit_count >= s_cyc.max_hits) {
        s_cyc.armed = 0;
        return;
    }
    cyc_watch_store(phys, now);
}

int debug_server_dirty_break_maybe_pause(uint32_t target, GuestCpuContext* context) {
    if (s_cyc.armed) cyc_watch_observe(target);
    // The target is compared unmasked, unlike in the cycle watch, so the range must use the same
    // address form as the dispatched targets.
    if (!s_break_active || target < s_break_lo || target >= s_break_hi) return 0;
    // The break fires once; it must be armed again to catch another hit.
    s_break_active = 0;
    // A null context still counts as a hit, with its registers stored as 0.
    const uint32_t* r = context ? context->gpr : nullptr;
    s_break_hit = PsxDirtyBreakHit{s_break_hit.hits + 1,
                                   target,
                                   r ? r[REG_RA] : 0,
                                   r ? r[REG_A0] : 0,
                                   r ? r[REG_A1] : 0,
                                   r ? r[REG_A2] : 0,
                                   r ? r[REG_A3] : 0,
                                   r ? r[REG_SP] : 0,
                                   uint32_t(s_frame_count)};
    return 1;
}
