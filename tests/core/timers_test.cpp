// Root counters: counting and clock sources, target and wrap events, the interrupt query, the
// registers through the bus, the machine-state section, and the cycle clock raising a counter's
// line on the cycle the query named.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "base/pst_cursor.h"
#include "core/timers.h"
#include "tests/support/temp_dir.h"

namespace {

// Serves two ways: as a mask with each interrupt line enabled, and as the answer of
// timers_cycles_to_irq when no counter can raise an enabled line.
constexpr uint32_t kNoIrq = 0xFFFFFFFFu;
// Counts from a value round to the same value in a 16-bit counter. It equals a number of cycles
// only on the system clock; on the dot clock a lap takes five times as many.
constexpr uint32_t kLap = 0x10000;

uint32_t reg(uint32_t k, uint32_t offset) { return TIMERS_BASE + TIMERS_STRIDE * k + offset; }

// The counters' lines sit next to each other, so counter 0 is bit 4, counter 1 bit 5 and counter 2
// bit 6 in both I_STAT and I_MASK.
uint32_t line_bit(uint32_t k) { return 1u << (IRQ_TIMER0 + k); }

// Mode first: writing it restarts the counter.
void program(uint32_t k, uint32_t mode, uint32_t target, uint32_t count = 0) {
    // The mode write also clears the toggle phase, the pending fraction and the one-shot latch, so
    // a test can call this again without timers_init. It does not clear the count of raised
    // interrupts, which runs on across calls.
    psx_write_word(reg(k, TIMERS_REG_MODE), mode);
    psx_write_word(reg(k, TIMERS_REG_TARGET), target);
    psx_write_word(reg(k, TIMERS_REG_COUNT), count);
}

// irqs is the number of raises since timers_init, which tells two hits apart where the sticky
// I_STAT bit cannot.
struct CounterView {
    uint32_t count, target, mode;
    uint64_t irqs;
};

// The registers without the side effect of a mode read.
CounterView view(uint32_t k) {
    // Zeroed first because a refused query leaves its outputs untouched, and EXPECT_EQ lets the
    // function carry on and return them.
    CounterView v{};
    EXPECT_EQ(timers_get_debug(k, &v.count, &v.target, &v.mode, &v.irqs), 0);
    return v;
}

// Goes through the byte form, so tests can edit fields by name and compare whole states with
// memcmp. The copies here and in restore need the struct to have the size and layout of the
// section, without padding, on a little-endian host.
TimersSnapshot snapshot(void) {
    uint8_t bytes[TIMERS_SNAPSHOT_BYTES];
    timers_get_snapshot(bytes);
    TimersSnapshot s;
    std::memcpy(&s, bytes, sizeof s);
    return s;
}

// Returns 1 when the section was applied and 0 when it was refused, in which case the counters
// keep their state.
int restore(const TimersSnapshot& s) {
    uint8_t bytes[TIMERS_SNAPSHOT_BYTES];
    std::memcpy(bytes, &s, sizeof bytes);
    return timers_set_snapshot(bytes);
}

// Memory, the cycle clock, the interrupt registers and the counters are global state, so the
// fixture resets them on both sides of each test.
class Timers : public ::testing::Test {
protected:
    void SetUp() override {
        // The BIOS image is all zero bytes of the full ROM size; no guest code runs here, the
        // tests only need the bus to be up.
        memory_init(dir_.write_file("bios.bin", std::vector<uint8_t>(PSX_BIOS_SIZE)).c_str());
        // The cycle-clock test at the end installs no table of its own, so it relies on the
        // counters still being serviced after this call.
        psx_devices_set_service_table(nullptr, 0);
        psx_cycles_reset_for_boot();
        interrupts_init();
        timers_init();
    }
    // Leaves no running counter or pending line behind for other tests that share the process.
    void TearDown() override {
        psx_cycles_reset_for_boot();
        interrupts_init();
        timers_init();
    }

    // A member and not a local of SetUp, so the directory object lives for the whole test.
    TempDir dir_;
};

/* ---------------------------------------------------------------------------------------------
 * Events
 * ------------------------------------------------------------------------------------------- */

TEST_F(Timers, TargetAndWrapEventsFollowTheMode) {
    // The mode bits the rows combine: 0x08 resets at the target, 0x10 interrupts at the target,
    // 0x20 interrupts on the wrap, 0x40 repeats, and 0x100 or 0x200 picks a slower clock. In
    // mode_after, 0x400 means no request is pending, 0x800 that the target was reached and 0x1000
    // that the counter wrapped.
    struct Case {
        const char* what;
        uint32_t counter, mode, target, start, cycles;
        uint64_t irqs;
        uint32_t count, mode_after;
    };
    // First row: with target 100 the period is 100 counts, not 101, so 250 cycles hit at 100 and
    // 200 and leave 50. Dot clock: 125 cycles at 5 each are 25 counts, which hit target 10 twice
    // and leave 5. Second wrap row: from 0xFFFE it wraps after 2 counts and again a lap later,
    // passing 0x8000 in between, hence both flags but one raise.
    const Case cases[] = {
        {"reset at target, repeat: two hits in 250", 0, 0x58, 100, 0, 250, 2, 50, 0xC58},
        {"one shot: later hits raise nothing", 0, 0x18, 100, 0, 250, 1, 50, 0xC18},
        {"no reset: the target comes round once a lap", 0, 0x50, 100, 0, 100 + kLap, 2, 100, 0x1C50},
        {"wrap, repeat", 0, 0x60, 0x8000, 0xFFF0, 0x10 + kLap, 2, 0, 0x1C60},
        {"wrap, one shot", 0, 0x20, 0x8000, 0xFFFE, 2 + kLap, 1, 0, 0x1C20},
        {"one shot on target and wrap: the first event only", 0, 0x30, 0x8000, 0, kLap, 1, 0, 0x1C30},
        {"target and wrap in one lap", 0, 0x70, 0x8000, 0, kLap, 2, 0, 0x1C70},
        {"target 0 with reset is once a lap", 0, 0x58, 0, 0, 2 * kLap, 2, 0, 0x1C58},
        {"reset without interrupts over a million cycles", 0, 0x08, 100, 0, 1000050, 0, 50, 0xC08},
        {"no event asked for: only the flags", 1, 0x00, 5, 0, 7, 0, 7, 0xC00},
        {"dot clock", 0, 0x158, 10, 0, 5 * 25, 2, 5, 0xD58},
        {"horizontal blank", 1, 0x158, 2, 0, 2146 * 5, 2, 1, 0xD58},
        {"system clock / 8", 2, 0x258, 10, 0, 8 * 25, 2, 5, 0xE58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Needed in each row because the raise count survives a mode write; without it v.irqs
        // would include the rows before.
        timers_init();
        g_i_stat = 0;
        program(c.counter, c.mode, c.target, c.start);
        // One call spans all the events of the row, so the counter must work out several hits and
        // wraps from a single large step.
        timers_advance(c.cycles);
        const CounterView v = view(c.counter);
        EXPECT_EQ(v.irqs, c.irqs);
        EXPECT_EQ(v.count, c.count);
        EXPECT_EQ(v.mode, c.mode_after) << std::hex << v.mode;
        EXPECT_EQ(g_i_stat, c.irqs ? line_bit(c.counter) : 0u);
    }
}

// One shot: bits 4 and 5 keep their written values; a latch the guest never sees suppresses
// every interrupt after the first until the mode is written again.
TEST_F(Timers, OneShotRaisesOnceButKeepsFlaggingTheTarget) {
    // 0x18 is interrupt and reset at the target without the repeat bit. The two mode reads below
    // differ by 0x800 because the first one clears the reached flag.
    program(2, 0x18, 100);
    timers_advance(100);
    EXPECT_EQ(g_i_stat, line_bit(2));
    EXPECT_EQ(psx_read_word(reg(2, TIMERS_REG_MODE)), 0xC18u) << "bits 4 and 5 stay";
    EXPECT_EQ(psx_read_word(reg(2, TIMERS_REG_MODE)), 0x418u);
    EXPECT_EQ(timers_cycles_to_irq(kNoIrq), kNoIrq) << "nothing more can raise";
    // Writing 0 bits to I_STAT acknowledges the lines, so a second raise would show up as a fresh
    // bit.
    psx_write_word(PSX_IO_I_STAT, 0);
    timers_advance(100);
    EXPECT_EQ(g_i_stat, 0u);
    EXPECT_EQ(view(2).count, 0u) << "the reset at target still applies";
    EXPECT_EQ(psx_read_half(reg(2, TIMERS_REG_MODE)), 0xC18u) << "reached bit set, bit 10 still 1";
    EXPECT_EQ(view(2).irqs, 1u);

    // A mode write re-arms exactly one interrupt.
    psx_write_word(reg(2, TIMERS_REG_MODE), 0x18);
    EXPECT_EQ(timers_cycles_to_irq(kNoIrq), 100u);
    // Hits at 100 and 200 leave the count at 50, and just the first of them raises, taking the
    // total from 1 to 2.
    timers_advance(250);
    EXPECT_EQ(g_i_stat, line_bit(2));
    EXPECT_EQ(view(2).irqs, 2u);
    EXPECT_EQ(view(2).count, 50u);

    // The latch is stored in the state section and kept out of every read.
    TimersSnapshot s = snapshot();
    EXPECT_NE(s.mode[2] & TIMER_MODE_ONE_SHOT_SPENT, 0u);
    // Wipes the latch from the live counter, so that if it suppresses below, it came out of the
    // section.
    timers_init();
    restore(s);
    psx_write_word(PSX_IO_I_STAT, 0);
    // The saved count was 50, so the target is passed after 50 cycles; an unspent one-shot would
    // have raised there.
    timers_advance(100);
    EXPECT_EQ(g_i_stat, 0u) << "a restored spent latch still suppresses";
    // The latch lives above the 16 register bits of the stored mode, so a word read has to mask it
    // off.
    EXPECT_EQ(psx_read_word(reg(2, TIMERS_REG_MODE)) & 0xFFFF0000u, 0u);

    // A state written when firing cleared bits 4 and 5 loads as suppressed.
    s.mode[2] = 0xC08;
    restore(s);
    // From count 50 this passes the target twice. With bits 4 and 5 clear there is no event to
    // raise, so the old form needs no latch to stay quiet.
    timers_advance(200);
    EXPECT_EQ(g_i_stat, 0u);
    EXPECT_EQ(timers_cycles_to_irq(kNoIrq), kNoIrq);
}

// In toggle mode each event flips bit 10, and a raise happens only when it goes from 1 to 0. Four
// events therefore give two raises.
TEST_F(Timers, ToggleModeRaisesOnEveryOtherEvent) {
    struct Step {
        uint32_t cycles;
        bool raised;
        uint32_t bit10;
    };
    // Repeat, toggle, interrupt at target 10, no reset: one hit at 10, then one per lap.
    program(1, 0xD0, 10);
    // Each step ends exactly on a hit: count 10 is reached after 10 cycles, and again after each
    // full lap because the counter does not reset.
    const Step steps[] = {{10, true, 0}, {kLap, false, 0x400}, {kLap, true, 0}, {kLap, false, 0x400}};
    for (const Step& s : steps) {
        g_i_stat = 0;
        timers_advance(s.cycles);
        EXPECT_EQ(g_i_stat, s.raised ? line_bit(1) : 0u);
        EXPECT_EQ(view(1).mode & TIMER_MODE_NO_IRQ_REQUEST, s.bit10);
    }
    EXPECT_EQ(view(1).irqs, 2u);

    // One shot: the request stays low after the only raise, and bit 4 keeps its written value.
    program(1, 0x90, 10);
    // Three hits fall in this span. Were the request still flipping after the first, a second
    // raise would come at the third hit; instead the total goes from 2 to 3.
    timers_advance(10 + 2 * kLap);
    EXPECT_EQ(view(1).mode & (TIMER_MODE_NO_IRQ_REQUEST | 0x30), 0x10u);
    EXPECT_EQ(view(1).irqs, 3u);
}

// The steps of a row are consecutive, so cycles short of a whole count must carry over. Dot clock:
// 4 cycles give 0, 1 more gives 1, 38 more give 7 counts with 3 pending, and the last 2 complete
// count 9.
TEST_F(Timers, ClockSourcesDivideTheCycles) {
    struct Step {
        uint32_t cycles, count;
    };
    struct Case {
        const char* what;
        uint32_t counter, mode;
        std::vector<Step> steps;
    };
    // Counters 0 and 1 take their outside clock from bit 8 and ignore bit 9; counter 2 divides by
    // 8 on bit 9 and ignores bit 8.
    const Case cases[] = {
        {"counter 1 on horizontal blank", 1, 0x100, {{2145, 0}, {1, 1}, {2146 * 3 - 1, 3}, {1, 4}}},
        {"counter 0 on the dot clock", 0, 0x100, {{4, 0}, {1, 1}, {5 * 7 + 3, 8}, {2, 9}}},
        {"counter 2 divided by 8", 2, 0x200, {{7, 0}, {1, 1}, {8 * 9 + 7, 10}, {1, 11}}},
        {"counter 2 with both source bits", 2, 0x300, {{7, 0}, {1, 1}}},
        {"counter 0 source bit 9 is the system clock", 0, 0x200, {{7, 7}}},
        {"counter 1 source bit 9 is the system clock", 1, 0x200, {{7, 7}}},
        {"counter 2 source bit 8 is the system clock", 2, 0x100, {{7, 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        program(c.counter, c.mode, 0);
        for (const Step& s : c.steps) {
            timers_advance(s.cycles);
            EXPECT_EQ(view(c.counter).count, s.count) << "after " << s.cycles;
        }
        EXPECT_EQ(view(c.counter).irqs, 0u);
    }
}

TEST_F(Timers, ZeroCyclesDoNothing) {
    program(0, 0x158, 1);
    // Stops one cycle short of the first count, which is also the target. If a zero advance moved
    // anything, the fraction, count or flags would change.
    timers_advance(4);
    const TimersSnapshot before = snapshot();
    timers_advance(0);
    const TimersSnapshot after = snapshot();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

// The tick argument is in system-clock counts, not cycles of each source: 100 gives counter 2 an
// eighth rounded down, 12, while horizontal blank advances by a fixed 263.
TEST_F(Timers, FixedStepTickCountsInCounts) {
    program(0, 0x100, 0);  // dot clock: stands still
    program(1, 0x100, 0);  // horizontal blank: 263 lines per tick
    program(2, 0x200, 0);  // divided: an eighth
    timers_tick(100);
    EXPECT_EQ(view(0).count, 0u);
    EXPECT_EQ(view(1).count, 263u);
    EXPECT_EQ(view(2).count, 12u);

    // On the system clock every counter takes the counts, under the usual event rules.
    program(0, 0x58, 30);
    program(1, 0x00, 0);
    program(2, 0x00, 0);
    g_i_stat = 0;
    // Counter 0 hits its target of 30 at 30, 60 and 90, which makes three raises and leaves 10.
    timers_tick(100);
    EXPECT_EQ(view(0).count, 10u);
    EXPECT_EQ(view(0).irqs, 3u);
    EXPECT_EQ(view(1).count, 100u);
    EXPECT_EQ(view(2).count, 100u);
    EXPECT_EQ(g_i_stat, line_bit(0));
}

/* ---------------------------------------------------------------------------------------------
 * Interrupt query
 * ------------------------------------------------------------------------------------------- */

struct CounterState {
    uint16_t count;
    uint32_t mode;
    uint16_t target;
    uint32_t frac;
};

TEST_F(Timers, CyclesToIrqIsTheNearestEnabledEvent) {
    // 0x400 has no interrupt bits, so an idle counter can never be the nearest event.
    const CounterState idle{0, 0x400, 0, 0};
    struct Case {
        const char* what;
        CounterState counters[TIMERS_COUNT];
        uint32_t mask, cycles;
    };
    // The wait is the counts left times the cycles per count, less the fraction already pending:
    // (20 - 10) * 5 - 3 = 47 for the first row. With two counters running, 3 counts of 8 cycles
    // give 24, well before one line of 2146. A count already on its target has had its event, so
    // it waits a full lap.
    const Case cases[] = {
        {"dot clock to target, less the fraction", {{10, 0x510, 20, 3}, idle, idle}, 1u << 4, 47},
        {"the same counter masked", {{10, 0x510, 20, 3}, idle, idle}, ~(1u << 4), kNoIrq},
        {"nothing asks for an interrupt", {{10, 0x508, 20, 0}, {5, 0x540, 7, 0}, idle}, kNoIrq, kNoIrq},
        {"count at the target waits a lap", {{20, 0x410, 20, 0}, idle, idle}, kNoIrq, kLap},
        {"wrap alone", {{0xFFF0, 0x420, 0xFFF8, 0}, idle, idle}, kNoIrq, 0x10},
        {"target before wrap", {{0xFFF0, 0x430, 0xFFF8, 0}, idle, idle}, kNoIrq, 8},
        {"wrap before a target behind the count", {{0xFFF0, 0x430, 5, 0}, idle, idle}, kNoIrq, 0x10},
        {"horizontal blank", {idle, {0, 0x510, 1, 100}, idle}, kNoIrq, 2046},
        {"nearest of two", {idle, {0, 0x510, 1, 0}, {0, 0x610, 3, 0}}, kNoIrq, 24},
        {"the nearer one masked", {idle, {0, 0x510, 1, 0}, {0, 0x610, 3, 0}}, 1u << 5, 2146},
        {"a restored fraction one cycle short of the event", {{19, 0x510, 20, 4}, idle, idle}, kNoIrq, 1},
        {"line bits outside the counters do not count", {{10, 0x410, 20, 0}, idle, idle}, ~0x70u, kNoIrq},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimersSnapshot s{};
        for (uint32_t k = 0; k < TIMERS_COUNT; k++) {
            s.count[k] = c.counters[k].count;
            s.mode[k] = c.counters[k].mode;
            s.target[k] = c.counters[k].target;
            s.frac[k] = c.counters[k].frac;
        }
        // Fatal on refusal, since the query would otherwise answer for the previous row's state.
        ASSERT_EQ(restore(s), 1);
        EXPECT_EQ(timers_cycles_to_irq(c.mask), c.cycles);

        // The answer is exact: one cycle short raises nothing, the next raises a line in the mask.
        if (c.cycles == kNoIrq || c.cycles == 0) continue;
        g_i_stat = 0;
        // For the row that expects 1 this advances by zero cycles, which must raise nothing.
        timers_advance(c.cycles - 1);
        // Masked because a counter outside the mask may well have raised by now: in the row with
        // the nearer one masked, counter 2 fires after 24 cycles, long before 2146.
        EXPECT_EQ(g_i_stat & c.mask, 0u);
        timers_advance(1);
        EXPECT_NE(g_i_stat & c.mask, 0u);
    }
}

/* ---------------------------------------------------------------------------------------------
 * Registers
 * ------------------------------------------------------------------------------------------- */

TEST_F(Timers, ModeReadReturnsTheReachedFlagsOnceAtEveryWidth) {
    using Read = uint32_t (*)(uint32_t);
    // The lambdas give both widths one signature. Byte reads are left out because they return open
    // bus and not the register.
    const Read reads[] = {
        [](uint32_t a) { return psx_read_word(a); },
        [](uint32_t a) { return uint32_t(psx_read_half(a)); },
    };
    for (Read read : reads) {
        program(0, 0x00, 0xFFF0);
        timers_advance(kLap);  // passes the target and wraps
        EXPECT_EQ(read(reg(0, TIMERS_REG_MODE)), 0x1C00u);
        EXPECT_EQ(read(reg(0, TIMERS_REG_MODE)), 0x400u);
        EXPECT_EQ(view(0).count, 0u);  // reading the mode does not restart anything
    }
}

TEST_F(Timers, ModeWriteRestartsTheCounterWithBit10Set) {
    using Write = void (*)(uint32_t, uint32_t);
    const Write writes[] = {psx_write_word, psx_write_half};
    for (Write write : writes) {
        // The setup makes the phase and the fraction non-zero, and the asserts below confirm it,
        // so that the zeros after the write prove a clear.
        program(0, 0x1D0, 2);  // dot clock, toggle, repeat, interrupt at target 2
        timers_advance(5 * 2 + 3);  // one toggle event: request low, phase 1; 3 cycles pending
        ASSERT_EQ(snapshot().toggle[0], 1u);
        ASSERT_EQ(snapshot().frac[0], 3u);
        // Bits 0 to 9 are taken as written, bit 10 is forced on and bits 11 to 15 are dropped, so
        // 0xFFFF is stored as 0x7FF.
        write(reg(0, TIMERS_REG_MODE), 0xFFFF);
        const TimersSnapshot s = snapshot();
        EXPECT_EQ(s.mode[0], 0x7FFu);
        EXPECT_EQ(s.count[0], 0u);
        EXPECT_EQ(s.toggle[0], 0u);
        EXPECT_EQ(s.frac[0], 0u);
        EXPECT_EQ(s.target[0], 2u);  // the target stays
    }
}

// The script runs in order against one live counter, so a read's expected value depends on the
// writes above it. The byte 0xAB at offset 1 merges with 0x5678 to give 0xAB78, and the byte 0x01
// at offset 5 sets mode bit 8, which with the forced bit 10 reads 0x500 and restarts the count.
TEST_F(Timers, RegistersAtEveryWidthThroughTheBus) {
    struct Access {
        enum Kind { WriteWord, WriteHalf, WriteByte, ReadWord, ReadHalf, ReadByte } kind;
        uint32_t address, value;
    };
    const uint32_t c1 = reg(1, 0);
    const Access script[] = {
        {Access::WriteWord, c1 + 0, 0x12345678},  // count keeps the low 16 bits
        {Access::ReadWord, c1 + 0, 0x5678},
        {Access::ReadHalf, c1 + 0, 0x5678},
        {Access::ReadHalf, c1 + 2, 0},            // the upper half of a register reads 0
        {Access::ReadByte, c1 + 0, 0},            // byte reads are open bus
        {Access::WriteByte, c1 + 1, 0xAB},        // byte writes merge into the register
        {Access::ReadWord, c1 + 0, 0xAB78},
        {Access::WriteHalf, c1 + 2, 0xFFFF},      // ignored
        {Access::ReadWord, c1 + 0, 0xAB78},
        {Access::WriteHalf, c1 + 8, 0xBEEF},
        {Access::ReadWord, c1 + 8, 0xBEEF},
        {Access::WriteByte, c1 + 8, 0x12},
        {Access::ReadHalf, c1 + 8, 0xBE12},
        {Access::WriteWord, c1 + 8, 0xFFFF0042},
        {Access::ReadWord, 0xBF801118, 0x42},     // KSEG1 reaches the same register
        {Access::WriteByte, c1 + 5, 0x01},        // mode bits 8..15: clock source, restart
        {Access::ReadWord, c1 + 4, 0x500},
        {Access::ReadWord, c1 + 0, 0},
        {Access::WriteWord, c1 + 0xC, 0x1234},    // no register there
        {Access::ReadWord, c1 + 0xC, 0},
        {Access::WriteWord, reg(0, 8), 7},        // the counters are separate
        {Access::WriteWord, reg(2, 8), 9},
        {Access::ReadWord, reg(0, 8), 7},
        {Access::ReadWord, reg(2, 8), 9},
        {Access::ReadWord, c1 + 8, 0x42},
    };
    for (size_t i = 0; i < sizeof script / sizeof script[0]; i++) {
        const Access& a = script[i];
        SCOPED_TRACE(testing::Message() << "step " << i << std::hex << " at 0x" << a.address);
        switch (a.kind) {
        case Access::WriteWord: psx_write_word(a.address, a.value); break;
        case Access::WriteHalf: psx_write_half(a.address, a.value); break;
        case Access::WriteByte: psx_write_byte(a.address, a.value); break;
        case Access::ReadWord: EXPECT_EQ(psx_read_word(a.address), a.value); break;
        case Access::ReadHalf: EXPECT_EQ(psx_read_half(a.address), a.value); break;
        case Access::ReadByte: {
            // Compared as a difference, as earlier byte reads in the script have already moved
            // this counter.
            const uint64_t open_bus = g_io_openbus_reads;
            EXPECT_EQ(psx_read_byte(a.address), a.value);
            EXPECT_EQ(g_io_openbus_reads, open_bus + 1);
            break;
        }
        }
    }
}

TEST_F(Timers, AddressesOutsideTheBlockReadZeroAndWriteNothing) {
    // Non-zero registers make a stray write of all ones, or a stray reset, visible in the
    // comparison.
    program(0, 0x00, 0x1111, 0x2222);
    program(2, 0x00, 0x3333, 0x4444);
    const TimersSnapshot before = snapshot();
    // The words just below and just past the three register blocks, then the KSEG1 alias and 0.
    // The timer functions take physical addresses: the alias works through the bus, but not when
    // passed here directly.
    for (uint32_t address : {TIMERS_BASE - 4u, TIMERS_BASE + 0x30u, TIMERS_BASE + 0x34u, 0xBF801100u, 0u}) {
        EXPECT_EQ(timers_read(address), 0u) << std::hex << address;
        timers_write(address, 0xFFFFFFFFu);
    }
    const TimersSnapshot after = snapshot();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

/* ---------------------------------------------------------------------------------------------
 * Machine state and diagnostics
 * ------------------------------------------------------------------------------------------- */

TEST_F(Timers, SnapshotRoundTripsThePackedLittleEndianSection) {
    program(0, 0x1D0, 40, 30);      // dot clock, toggle, repeat, interrupt at target
    program(1, 0x150, 3, 1);        // horizontal blank, pulse
    program(2, 0x250, 0xFFF0, 0xFFEE);  // divided by 8
    timers_advance(2146 * 2 + 7);   // 859 dots + 4, 2 lines + 7, 537 eighths + 3

    uint8_t saved[TIMERS_SNAPSHOT_BYTES];
    timers_get_snapshot(saved);
    // Assembles values from single bytes, so the layout is checked without TimersSnapshot or the
    // host's byte order. Counts start at 0, modes at 6, targets at 18, toggle phases at 24 and
    // fractions at 36, three entries each.
    auto u16 = [&](size_t at) { return uint32_t(saved[at] | saved[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    EXPECT_EQ(u16(0), 889u);     // 30 + 859: one hit at 40
    EXPECT_EQ(u16(2), 3u);       // 1 + 2: on the target
    EXPECT_EQ(u16(4), 519u);     // 0xFFEE + 537, past the target and the wrap
    EXPECT_EQ(u32(6), 0x9D0u);   // toggled: request low, target flag
    EXPECT_EQ(u32(10), 0xD50u);  // pulsed: request back high
    EXPECT_EQ(u32(14), 0x1E50u);
    EXPECT_EQ(u16(18), 40u);
    EXPECT_EQ(u16(20), 3u);
    EXPECT_EQ(u16(22), 0xFFF0u);
    EXPECT_EQ(u32(24), 1u);
    EXPECT_EQ(u32(28), 0u);
    EXPECT_EQ(u32(32), 0u);
    EXPECT_EQ(u32(36), 4u);
    EXPECT_EQ(u32(40), 7u);
    EXPECT_EQ(u32(44), 3u);

    // A restored machine continues exactly as the saved one.
    timers_advance(50000);
    uint8_t continued[TIMERS_SNAPSHOT_BYTES];
    timers_get_snapshot(continued);
    timers_init();
    timers_set_snapshot(saved);
    uint8_t reloaded[TIMERS_SNAPSHOT_BYTES];
    timers_get_snapshot(reloaded);
    // Checked before running on, so a load error is told apart from one that shows only while
    // counting.
    EXPECT_EQ(std::memcmp(saved, reloaded, sizeof saved), 0);
    timers_advance(50000);
    timers_get_snapshot(reloaded);
    EXPECT_EQ(std::memcmp(continued, reloaded, sizeof continued), 0);
}

// A section is applied only when every counter holds what a running one can; a refused one names
// the field and leaves the counters as they were.
TEST_F(Timers, SnapshotOutsideWhatACounterHoldsIsRefusedByField) {
    struct Case {
        const char* what;
        uint32_t k, mode, toggle, frac;
        const char* reason;  // null: accepted
    };
    // The largest legal fraction is one less than the cycles per count of the selected clock: 0 on
    // the system clock, 4 for dots, 7 for eighths and 2145 for lines. The check thus depends on
    // the mode in the same section. Mode 0x2400 fails on bit 13, which lies outside 80001FFF.
    const Case cases[] = {
        {"system clock, no fraction", 2, 0x400, 0, 0, nullptr},
        {"a fraction on the system clock", 2, 0x400, 0, 1, "counter 2 frac 1 is over 0"},
        {"the largest eighth-clock fraction", 2, 0x600, 1, 7, nullptr},
        {"an eighth-clock fraction of a whole count", 2, 0x600, 0, 8, "counter 2 frac 8 is over 7"},
        {"a fraction the loader once took", 2, 0x600, 0, 200000000, "counter 2 frac 200000000 is over 7"},
        {"all ones", 2, 0x600, 0, 0xFFFFFFFFu, "counter 2 frac 4294967295 is over 7"},
        {"horizontal blank", 1, 0x500, 0, 2145, nullptr},
        {"past horizontal blank", 1, 0x500, 0, 2146, "counter 1 frac 2146 is over 2145"},
        {"dot clock", 0, 0x500, 0, 5, "counter 0 frac 5 is over 4"},
        {"a toggle phase of 2", 0, 0x400, 2, 0, "counter 0 toggle 2 is over 1"},
        {"the one-shot latch", 1, 0x80000450u, 0, 0, nullptr},
        {"mode bits no counter sets", 1, 0x00002400u, 0, 0,
         "counter 1 mode 00002400 has bits no counter sets (allowed 80001FFF)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        timers_init();
        // Moves the state away from its reset values, so a refusal that reset the counters would
        // not go unnoticed.
        timers_write(TIMERS_BASE + TIMERS_REG_TARGET, 77);
        const TimersSnapshot before = snapshot();
        // The other fields stay zero, which is acceptable, so the one counter set below decides
        // the outcome.
        TimersSnapshot s{};
        s.mode[c.k] = c.mode;
        s.toggle[c.k] = c.toggle;
        s.frac[c.k] = c.frac;
        // Drops the text of the previous refused row, which could otherwise be mistaken for this
        // one's.
        pst_refusal_clear();
        const int applied = restore(s);
        if (!c.reason) {
            EXPECT_EQ(applied, 1);
            EXPECT_EQ(snapshot().frac[c.k], c.frac);
            continue;
        }
        EXPECT_EQ(applied, 0);
        EXPECT_STREQ(pst_refusal(), c.reason);
        const TimersSnapshot after = snapshot();
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    }
}

TEST_F(Timers, DebugReportsRegistersAndRaisesAndRefusesOtherCounters) {
    program(1, 0x58, 10, 4);
    // Starting at 4 with target 10, the hits come after 6, 16 and 26 cycles, so the third lands on
    // the last cycle and the count has just reset to 0.
    timers_advance(26);
    uint32_t count = 0, target = 0, mode = 0;
    uint64_t irqs = 0;
    ASSERT_EQ(timers_get_debug(1, &count, &target, &mode, &irqs), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(target, 10u);
    EXPECT_EQ(mode, 0xC58u);
    EXPECT_EQ(irqs, 3u);
    EXPECT_EQ(view(1).mode, 0xC58u);  // nothing cleared by looking
    EXPECT_EQ(timers_get_debug(1, nullptr, nullptr, nullptr, nullptr), 0);

    // A marker value that shows a refused query writes none of its outputs.
    count = 0xAAAA;
    EXPECT_EQ(timers_get_debug(3, &count, &target, &mode, &irqs), -1);
    EXPECT_EQ(timers_get_debug(0xFFFFFFFFu, &count, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(count, 0xAAAAu);

    timers_init();
    EXPECT_EQ(view(1).irqs, 0u);
    // After timers_init the mode is plain 0, without the bit 10 that a mode write would set.
    EXPECT_EQ(view(1).mode, 0u);
}

/* ---------------------------------------------------------------------------------------------
 * With the cycle clock
 * ------------------------------------------------------------------------------------------- */

TEST_F(Timers, DeviceServiceRaisesTheLineOnThePredictedCycle) {
    // lead_in is how many cycles pass before the count is written; count is the value written
    // then, and expected the cycles from that point to the raise.
    struct Case {
        const char* what;
        uint32_t counter, mode, target, lead_in, count, expected;
    };
    const Case cases[] = {
        // 3 cycles into a dot-clock count, then count 10: 10 counts of 5 less the 3 pending.
        {"dot clock", 0, 0x110, 20, 3, 10, 47},
        {"horizontal blank", 1, 0x158, 2, 2000, 0, 2 * 2146 - 2000},
        {"system clock / 8 to the wrap", 2, 0x260, 0, 5, 0xFFFE, 16 - 5},
        {"system clock", 0, 0x50, 900, 0, 100, 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        psx_cycles_reset_for_boot();
        interrupts_init();
        timers_init();
        psx_write_word(PSX_IO_I_MASK, line_bit(c.counter));
        // Not done through program, because the lead-in must run between the mode and count
        // writes. A count write keeps the fraction gathered so far, while a mode write would clear
        // it. To the wrap from 0xFFFE are 2 counts of 8 cycles, less the 5 pending, which is 11.
        psx_write_word(reg(c.counter, TIMERS_REG_MODE), c.mode);
        psx_write_word(reg(c.counter, TIMERS_REG_TARGET), c.target);
        psx_advance_cycles(c.lead_in);
        psx_write_word(reg(c.counter, TIMERS_REG_COUNT), c.count);

        const uint32_t predicted = timers_cycles_to_irq(g_i_mask);
        EXPECT_EQ(predicted, c.expected);
        const uint64_t start = psx_get_cycle_count();
        // Single cycles pin down the exact one that raises the line. The margin of 10 ends the
        // loop if the line stays low, and the elapsed time then differs from the prediction.
        while (psx_get_cycle_count() - start < predicted + 10 && !(g_i_stat & line_bit(c.counter)))
            psx_advance_cycles(1);
        EXPECT_EQ(psx_get_cycle_count() - start, predicted);
        EXPECT_EQ(g_i_stat, line_bit(c.counter));
    }
}

}  // namespace
