// Root counters 0..2 at 0x1F801100..0x1F80112F: counter k's count at +16k, mode at +16k+4,
// target at +16k+8. Advanced lazily by the cycle clock's device service.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum : uint32_t {
    TIMERS_COUNT = 3,
    TIMERS_BASE = 0x1F801100,
    TIMERS_STRIDE = 0x10,
    TIMERS_REG_COUNT = 0x0,
    TIMERS_REG_MODE = 0x4,
    TIMERS_REG_TARGET = 0x8,
};

// Mode register bits. Bits 0..2 (synchronisation) are stored and read back with no effect.
enum : uint32_t {
    TIMER_MODE_RESET_AT_TARGET = 1u << 3,
    TIMER_MODE_IRQ_AT_TARGET = 1u << 4,
    TIMER_MODE_IRQ_AT_WRAP = 1u << 5,    // on passing 0xFFFF
    TIMER_MODE_IRQ_REPEAT = 1u << 6,     // clear: one interrupt per mode write (one shot)
    TIMER_MODE_IRQ_TOGGLE = 1u << 7,     // bit 10 toggles per event, every other event raises
    TIMER_MODE_CLOCK_SOURCE_0 = 1u << 8, // counter 0: dot clock; counter 1: horizontal blank
    TIMER_MODE_CLOCK_SOURCE_1 = 1u << 9, // counter 2: system clock / 8
    TIMER_MODE_NO_IRQ_REQUEST = 1u << 10,  // the request bit, active low
    TIMER_MODE_REACHED_TARGET = 1u << 11,  // sticky until the mode is read
    TIMER_MODE_REACHED_WRAP = 1u << 12,
    TIMER_MODE_WRITABLE = 0x3FF,
    // Internal, never read by the guest: a one-shot counter has raised its interrupt since the last
    // mode write. Kept in the mode word so the machine-state section keeps its layout.
    TIMER_MODE_ONE_SHOT_SPENT = 1u << 31,
    TIMER_MODE_GUEST_VISIBLE = 0x1FFF,
};

// Guest cycles per count of the divided clocks.
enum : uint32_t {
    TIMER_DOT_CLOCK_CYCLES = 5,
    TIMER_HBLANK_CYCLES = 2146,
    TIMER_SYSCLOCK_DIV8_CYCLES = 8,
    TIMER_TICK_HBLANK_LINES = 263,  // lines a fixed-step tick gives counter 1 on horizontal blank
};

// The counters' machine-state section: packed, little-endian, in this order. The state writer
// copies it byte for byte, so the layout is the contract.
struct __attribute__((packed)) TimersSnapshot {
    uint16_t count[TIMERS_COUNT];
    uint32_t mode[TIMERS_COUNT];
    uint16_t target[TIMERS_COUNT];
    uint32_t toggle[TIMERS_COUNT];  // toggle-mode phase
    uint32_t frac[TIMERS_COUNT];    // cycles not yet making a whole count of a divided clock
};
enum : uint32_t { TIMERS_SNAPSHOT_BYTES = 48 };
static_assert(sizeof(TimersSnapshot) == TIMERS_SNAPSHOT_BYTES);
static_assert(offsetof(TimersSnapshot, mode) == 6);
static_assert(offsetof(TimersSnapshot, target) == 18);
static_assert(offsetof(TimersSnapshot, toggle) == 24);
static_assert(offsetof(TimersSnapshot, frac) == 36);

// Every field of the three counters to zero (mode 0), interrupt statistics included.
void timers_init(void);

// Register access by physical address. A read of a mode clears its bits 11 and 12 afterwards;
// other offsets and addresses outside the block read 0. Writing a mode stores (value & 0x3FF) |
// 0x400 and restarts the counter (count, toggle phase and fraction to 0); writes to other
// offsets are ignored.
uint32_t timers_read(uint32_t address);
void timers_write(uint32_t address, uint32_t value);

// Cycles until the nearest target or wrap interrupt of a counter whose line irq_mask enables
// (bit 4 + k) and whose mode asks for one; 0 when already due, all ones when none is.
uint32_t timers_cycles_to_irq(uint32_t irq_mask);
// Moves every counter on by the given guest cycles, raising lines on the way.
void timers_advance(uint32_t cycles);
// A count register (0x1F801100 + 0x10 k) as timers_advance(cycles) would leave it, the counters
// unchanged: 1 with *count, or 0 for any other address. Exact only while no interrupt event of
// the counter lies within those cycles.
int timers_count_after(uint32_t address, uint32_t cycles, uint32_t* count);
// Whether address is a count register, whose read changes nothing.
static inline int timers_is_count_register(uint32_t address) {
    return address >= TIMERS_BASE && address < TIMERS_BASE + TIMERS_COUNT * TIMERS_STRIDE &&
           (address - TIMERS_BASE) % TIMERS_STRIDE == TIMERS_REG_COUNT;
}

// The machine-state section (a TimersSnapshot) out and in. Check answers 1 when every field is one
// a running counter can hold, else 0 with the field in pst_refusal(); set applies only such a
// section (0: refused, nothing changed).
void timers_get_snapshot(uint8_t out[TIMERS_SNAPSHOT_BYTES]);
int timers_check_snapshot(const uint8_t in[TIMERS_SNAPSHOT_BYTES]);
int timers_set_snapshot(const uint8_t in[TIMERS_SNAPSHOT_BYTES]);

// One counter's registers (mode without clearing anything) and how many interrupts it has
// raised since init; null outputs are skipped. -1 for a counter other than 0..2.
int timers_get_debug(uint32_t counter, uint32_t* count, uint32_t* target, uint32_t* mode,
                     uint64_t* irqs_raised);

// Fixed-step advance by a number of counts rather than cycles: counter 1 on horizontal blank
// gains 263 per call, counter 0 on the dot clock stands still, counter 2 on the divided clock
// gains counts / 8. No fraction is kept. Nothing in the machine calls it.
void timers_tick(uint32_t counts);

}  // extern "C"
