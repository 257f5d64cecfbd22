// Root counters.
//
// Three 16-bit counters count guest cycles or a divided clock (counter 0 the dot clock, counter 1
// the horizontal blank, counter 2 an eighth of the system clock), compare against a target, and
// raise line 4 + k when they reach it or pass 0xFFFF. Nothing here is scheduled: the cycle clock's
// device service asks timers_cycles_to_irq how far it may go and then calls timers_advance with
// the cycles that passed, in chunks that end on that cycle, so an interrupt lands exactly where
// the query said. Cycles that do not yet make a whole count of a divided clock wait in frac;
// counts then move a counter in steps that stop at each target and each wrap, where the event
// rules apply. The guest sees the registers through the bus, which brings the devices up to the
// access's cycle first.
#include "core/timers.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "base/event_ring.h"
#include "base/pst_cursor.h"
#include "core/interrupts.h"

static constexpr uint8_t kEventDetailBase = 24;  // event-ring detail of counter k is 24 + k
static constexpr uint32_t kLap = 0x10000;        // counts from a value back to itself

struct RootCounter {
    uint16_t count;
    uint32_t mode;
    uint16_t target;
    uint32_t toggle;
    uint32_t frac;
};

static RootCounter s_counters[TIMERS_COUNT];
static uint64_t s_irqs_raised[TIMERS_COUNT];

/* ---------------------------------------------------------------------------------------------
 * Counting
 * ------------------------------------------------------------------------------------------- */

static uint32_t counter_cycles_per_count(uint32_t k, uint32_t mode) {
    switch (k) {
    case 0: return (mode & TIMER_MODE_CLOCK_SOURCE_0) ? uint32_t(TIMER_DOT_CLOCK_CYCLES) : 1u;
    case 1: return (mode & TIMER_MODE_CLOCK_SOURCE_0) ? uint32_t(TIMER_HBLANK_CYCLES) : 1u;
    default: return (mode & TIMER_MODE_CLOCK_SOURCE_1) ? uint32_t(TIMER_SYSCLOCK_DIV8_CYCLES) : 1u;
    }
}

// Counts until the count next equals the target: a whole lap when it equals it now.
static uint32_t counts_to_target(const RootCounter& c) {
    return c.count == c.target ? kLap : uint16_t(c.target - c.count);
}

static uint32_t counts_to_wrap(const RootCounter& c) { return kLap - c.count; }

// Whether an event can still raise the line: one of bits 4/5 asks for it, and a one-shot counter
// has not spent its interrupt since the mode was written.
static bool counter_can_raise(const RootCounter& c) {
    if (!(c.mode & (TIMER_MODE_IRQ_AT_TARGET | TIMER_MODE_IRQ_AT_WRAP))) return false;
    return (c.mode & TIMER_MODE_IRQ_REPEAT) || !(c.mode & TIMER_MODE_ONE_SHOT_SPENT);
}

// One target or wrap event. Pulse mode drops the request bit only for the raise; toggle mode
// flips it and raises on every other event. A spent one-shot counter ignores the event (bits 4
// and 5 keep their written values; the latch is cleared by the next mode write).
static void counter_fire(uint32_t k) {
    RootCounter& c = s_counters[k];
    if (!counter_can_raise(c)) return;
    bool raise = true;
    if (c.mode & TIMER_MODE_IRQ_TOGGLE) {
        raise = c.toggle == 0;
        c.toggle = raise ? 1 : 0;
        if (raise)
            c.mode &= ~TIMER_MODE_NO_IRQ_REQUEST;
        else
            c.mode |= TIMER_MODE_NO_IRQ_REQUEST;
    } else {
        c.mode &= ~TIMER_MODE_NO_IRQ_REQUEST;
    }
    if (raise) {
        psx_irq_raise(IRQ_TIMER0 + k, int32_t(k));
        s_irqs_raised[k]++;
        if (!(c.mode & TIMER_MODE_IRQ_REPEAT)) c.mode |= TIMER_MODE_ONE_SHOT_SPENT;
    }
    if (!(c.mode & TIMER_MODE_IRQ_TOGGLE)) c.mode |= TIMER_MODE_NO_IRQ_REQUEST;
    event_ring_record_aux(EVENT_DEQ, uint8_t(kEventDetailBase + k), uint32_t(s_irqs_raised[k]));
}

// Moves counter k on by n counts, stopping at every target and wrap on the way.
static void counter_count(uint32_t k, uint64_t n) {
    RootCounter& c = s_counters[k];
    while (n > 0) {
        const uint32_t to_target = counts_to_target(c);
        const uint32_t to_wrap = counts_to_wrap(c);
        uint64_t step = n;
        if (to_target < step) step = to_target;
        if (to_wrap < step) step = to_wrap;
        c.count = uint16_t(c.count + step);
        n -= step;
        if (step == to_target) {
            c.mode |= TIMER_MODE_REACHED_TARGET;
            if (c.mode & TIMER_MODE_IRQ_AT_TARGET) counter_fire(k);
            if (c.mode & TIMER_MODE_RESET_AT_TARGET) {
                c.count = 0;
                // With no interrupt asked for, further laps from 0 to the target only set the
                // flag that is set already: skip them rather than walk a long advance lap by lap.
                if (c.target != 0 && !counter_can_raise(c)) n %= c.target;
            }
        }
        if (step == to_wrap) {
            c.mode |= TIMER_MODE_REACHED_WRAP;
            if (c.mode & TIMER_MODE_IRQ_AT_WRAP) counter_fire(k);
        }
    }
}

/* ---------------------------------------------------------------------------------------------
 * Lifecycle and registers
 * ------------------------------------------------------------------------------------------- */

void timers_init(void) {
    std::memset(s_counters, 0, sizeof s_counters);
    std::memset(s_irqs_raised, 0, sizeof s_irqs_raised);
}

// The counter an address belongs to, or null outside the block; *reg gets the offset in it.
static RootCounter* counter_at(uint32_t address, uint32_t* k, uint32_t* reg) {
    if (address < TIMERS_BASE || address >= TIMERS_BASE + TIMERS_COUNT * TIMERS_STRIDE) return nullptr;
    *k = (address - TIMERS_BASE) / TIMERS_STRIDE;
    *reg = (address - TIMERS_BASE) % TIMERS_STRIDE;
    return &s_counters[*k];
}

uint32_t timers_read(uint32_t address) {
    uint32_t k, reg;
    RootCounter* c = counter_at(address, &k, &reg);
    if (c == nullptr) return 0;
    switch (reg) {
    case TIMERS_REG_COUNT: return c->count;
    case TIMERS_REG_MODE: {
        const uint32_t mode = c->mode & TIMER_MODE_GUEST_VISIBLE;
        c->mode &= ~(TIMER_MODE_REACHED_TARGET | TIMER_MODE_REACHED_WRAP);
        return mode;
    }
    case TIMERS_REG_TARGET: return c->target;
    default: return 0;
    }
}

void timers_write(uint32_t address, uint32_t value) {
    uint32_t k, reg;
    RootCounter* c = counter_at(address, &k, &reg);
    if (c == nullptr) return;
    switch (reg) {
    case TIMERS_REG_COUNT:
        c->count = uint16_t(value);
        break;
    case TIMERS_REG_MODE:
        c->mode = (value & TIMER_MODE_WRITABLE) | TIMER_MODE_NO_IRQ_REQUEST;
        c->count = 0;
        c->toggle = 0;
        c->frac = 0;
        event_ring_record_aux(EVENT_ENQ, uint8_t(kEventDetailBase + k), c->target);
        break;
    case TIMERS_REG_TARGET:
        c->target = uint16_t(value);
        break;
    default:
        break;
    }
}

/* ---------------------------------------------------------------------------------------------
 * Device service
 * ------------------------------------------------------------------------------------------- */

void timers_advance(uint32_t cycles) {
    if (cycles == 0) return;
    for (uint32_t k = 0; k < TIMERS_COUNT; k++) {
        RootCounter& c = s_counters[k];
        const uint32_t per_count = counter_cycles_per_count(k, c.mode);
        const uint64_t total = uint64_t(c.frac) + cycles;
        c.frac = uint32_t(total % per_count);
        counter_count(k, total / per_count);
    }
}

// Counter k's count after n counts that reach its target or wrap: stepped on the real counter (so
// the stepping is timers_advance's own), then put back. Out of line, so that the common answer in
// timers_count_after saves no registers.
static __attribute__((noinline)) uint32_t count_through_events(uint32_t k, uint64_t n) {
    RootCounter& c = s_counters[k];
    const RootCounter kept = c;
    counter_count(k, n);
    const uint32_t count = c.count;
    c = kept;
    return count;
}

int timers_count_after(uint32_t address, uint32_t cycles, uint32_t* count) {
    uint32_t k, reg;
    RootCounter* c = counter_at(address, &k, &reg);
    if (c == nullptr || reg != TIMERS_REG_COUNT) return 0;
    // With no interrupt event in reach nothing outside the counter moves.
    const uint32_t per_count = counter_cycles_per_count(k, c->mode);
    const uint64_t total = uint64_t(c->frac) + cycles;
    const uint64_t n = per_count == 1 ? total : total / per_count;  // the system clock: no division
    // Short of the target and the wrap, the count only moves on.
    if (n < counts_to_target(*c) && n < counts_to_wrap(*c)) {
        *count = uint16_t(c->count + n);
        return 1;
    }
    *count = count_through_events(k, n);
    return 1;
}

uint32_t timers_cycles_to_irq(uint32_t irq_mask) {
    uint32_t nearest = 0xFFFFFFFFu;
    for (uint32_t k = 0; k < TIMERS_COUNT; k++) {
        const RootCounter& c = s_counters[k];
        if (!(irq_mask & (1u << (IRQ_TIMER0 + k)))) continue;
        if (!counter_can_raise(c)) continue;
        const uint32_t irq_bits = c.mode & (TIMER_MODE_IRQ_AT_TARGET | TIMER_MODE_IRQ_AT_WRAP);
        uint32_t counts = counts_to_wrap(c);
        if (irq_bits & TIMER_MODE_IRQ_AT_TARGET) {
            const uint32_t to_target = counts_to_target(c);
            if (!(irq_bits & TIMER_MODE_IRQ_AT_WRAP) || to_target < counts) counts = to_target;
        }
        // At most 0x10000 counts of 2,146 cycles: well inside 32 bits.
        const uint32_t cycles = counts * counter_cycles_per_count(k, c.mode);
        const uint32_t due = cycles > c.frac ? cycles - c.frac : 0;
        if (due < nearest) nearest = due;
    }
    return nearest;
}

/* ---------------------------------------------------------------------------------------------
 * Machine state and diagnostics
 * ------------------------------------------------------------------------------------------- */

// The section is the packed struct's bytes, which are little-endian only on a little-endian host.
static_assert(std::endian::native == std::endian::little);

void timers_get_snapshot(uint8_t out[TIMERS_SNAPSHOT_BYTES]) {
    TimersSnapshot snap;
    for (uint32_t k = 0; k < TIMERS_COUNT; k++) {
        snap.count[k] = s_counters[k].count;
        snap.mode[k] = s_counters[k].mode;
        snap.target[k] = s_counters[k].target;
        snap.toggle[k] = s_counters[k].toggle;
        snap.frac[k] = s_counters[k].frac;
    }
    std::memcpy(out, &snap, sizeof snap);
}

// What a running counter can hold: mode bits the registers and the one-shot latch make, a toggle
// phase of 0 or 1, and a fraction below its clock's divider (a larger one would be counted out at
// the next advance, target by target).
int timers_check_snapshot(const uint8_t in[TIMERS_SNAPSHOT_BYTES]) {
    TimersSnapshot snap;
    std::memcpy(&snap, in, sizeof snap);
    char field[32];
    for (uint32_t k = 0; k < TIMERS_COUNT; k++) {
        if (snap.mode[k] & ~(TIMER_MODE_GUEST_VISIBLE | TIMER_MODE_ONE_SHOT_SPENT))
            return pst_refuse("counter %u mode %08X has bits no counter sets (allowed %08X)", k, snap.mode[k],
                              uint32_t(TIMER_MODE_GUEST_VISIBLE | TIMER_MODE_ONE_SHOT_SPENT));
        std::snprintf(field, sizeof field, "counter %u toggle", k);
        if (snap.toggle[k] > 1) return pst_refuse_over(field, snap.toggle[k], 1);
        std::snprintf(field, sizeof field, "counter %u frac", k);
        const uint32_t per_count = counter_cycles_per_count(k, snap.mode[k]);
        if (snap.frac[k] >= per_count) return pst_refuse_over(field, snap.frac[k], per_count - 1);
    }
    return 1;
}

int timers_set_snapshot(const uint8_t in[TIMERS_SNAPSHOT_BYTES]) {
    if (!timers_check_snapshot(in)) return 0;
    TimersSnapshot snap;
    std::memcpy(&snap, in, sizeof snap);
    for (uint32_t k = 0; k < TIMERS_COUNT; k++) {
        s_counters[k].count = snap.count[k];
        s_counters[k].mode = snap.mode[k];
        s_counters[k].target = snap.target[k];
        s_counters[k].toggle = snap.toggle[k];
        s_counters[k].frac = snap.frac[k];
    }
    return 1;
}

int timers_get_debug(uint32_t counter, uint32_t* count, uint32_t* target, uint32_t* mode,
                     uint64_t* irqs_raised) {
    if (counter >= TIMERS_COUNT) return -1;
    const RootCounter& c = s_counters[counter];
    if (count) *count = c.count;
    if (target) *target = c.target;
    if (mode) *mode = c.mode & TIMER_MODE_GUEST_VISIBLE;
    if (irqs_raised) *irqs_raised = s_irqs_raised[counter];
    return 0;
}

void timers_tick(uint32_t counts) {
    const uint32_t mode0 = s_counters[0].mode;
    const uint32_t mode1 = s_counters[1].mode;
    const uint32_t mode2 = s_counters[2].mode;
    if (!(mode0 & TIMER_MODE_CLOCK_SOURCE_0)) counter_count(0, counts);
    counter_count(1, (mode1 & TIMER_MODE_CLOCK_SOURCE_0) ? TIMER_TICK_HBLANK_LINES : counts);
    counter_count(2, (mode2 & TIMER_MODE_CLOCK_SOURCE_1) ? counts / TIMER_SYSCLOCK_DIV8_CYCLES : counts);
}
