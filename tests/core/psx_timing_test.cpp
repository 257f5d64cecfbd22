// Instruction and memory-access timing: steps, timed loads, the wait table, LWC2, the
// multiply/divide and GTE interlocks, and the latched switches.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/guest_cpu_context.h"
#include "base/lockstep.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_timing.h"
#include "tests/support/fake_devices.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timing_probe.h"

namespace {

// Runs the timed instruction steps, loads, coprocessor reads and interlocks on a prepared machine,
// and checks the cycles charged together with the bookkeeping left in the context. A load first
// sits in flight in ld_which and ld_absorb; the next step moves its latency into read_absorb, and
// the steps after that use it up instead of charging. The clock, the pending batch and the
// switches are globals, so results depend on call order and tests start from a neutral context and
// a reset clock. Later tests repeat the measurements with environment switches set to different
// values.
constexpr uint32_t kRamWord = 0x80001000;
constexpr uint32_t kRamValue = 0xCAFEBABE;
constexpr uint32_t kScratchWord = 0x1F800010;
constexpr uint32_t kScratchValue = 0x0BADF00D;
constexpr uint32_t kBiosWord = 0xBFC00000;
constexpr uint32_t kBiosValue = 0x11223344;

// Builds the register mask that steps and loads take for the registers an instruction uses. The
// argument must be below 32, as a wider shift is undefined.
constexpr uint32_t bit(uint32_t r) { return 1u << r; }


// A fresh machine: RAM, scratchpad and BIOS with known words, the clock at 0 with scripted
// devices (no events), a neutral context. Nothing here reads a switch, so a child process may
// still set one.
class Timing : public ::testing::Test {
protected:
    void SetUp() override {
        g_ls_replay_active = 0;
        g_ls_mode = LS_MODE_OFF;
        g_event_step_conservative = 0;
        std::vector<uint8_t> bios(PSX_BIOS_SIZE);
        // Puts the known word at the start of the image, which is where kBiosWord, the base of the
        // ROM, reads from.
        std::memcpy(bios.data(), &kBiosValue, 4);
        memory_init(dir_.write_file("bios.bin", bios).c_str());
        // Runs after memory_init, so the word goes into the memory the tests will read. The mask
        // turns the guest address into an offset within 2 MiB of RAM: 0x80001000 becomes 0x1000.
        std::memcpy(memory_get_ram_ptr() + (kRamWord & 0x1FFFFF), &kRamValue, 4);
        // The scratchpad is 1 KiB, so the mask keeps the low ten bits: 0x1F800010 becomes offset
        // 0x10.
        std::memcpy(memory_get_scratchpad_ptr() + (kScratchWord & 0x3FF), &kScratchValue, 4);
        psx_cycles_reset_for_boot();
        fake_devices_install(0);
        ctx_ = neutral_context();
    }
    void TearDown() override {
        fake_devices_uninstall();
        g_ls_replay_active = 0;
        g_ls_mode = LS_MODE_OFF;
        g_event_step_conservative = 0;
        psx_cycles_reset_for_boot();
    }

    // Charges one instruction: 1 cycle normally, 0 while an earlier load's latency is being
    // absorbed. It also completes a load in flight, so a step after a load is a change of state as
    // well as a measurement.
    uint64_t step(uint32_t mask) {
        return charged([&] { psx_cyc_step(&ctx_, mask); });
    }
    // Runs the bus-hooked word load and returns its cost; the loaded word is stored only when the
    // caller passes a pointer. The load stays in flight afterwards, until a step or another read
    // deals with it.
    uint64_t load_word(uint32_t address, uint32_t rt, uint32_t mask, uint32_t* value = nullptr) {
        return charged([&] {
            const uint32_t v = psx_cyc_load_word_slow(&ctx_, address, rt, mask);
            if (value) *value = v;
        });
    }

    GuestCpuContext ctx_;
    TempDir dir_;
};

/* ---------------------------------------------------------------------------------------------
 * Steps and timed loads
 * ------------------------------------------------------------------------------------------ */

TEST_F(Timing, RamWordLoadChargesInstructionFudgeAndLatency) {
    uint32_t value = 0;
    EXPECT_EQ(load_word(kRamWord, 8, bit(9), &value), 8u) << "1 instruction + 2 fudge + 5 wait";
    EXPECT_EQ(value, kRamValue);
    EXPECT_EQ(ctx_.ld_which, 8);
    EXPECT_EQ(ctx_.ld_absorb, 5u);
    // Nothing was in flight before this load, so there is no register for it to note here.
    EXPECT_EQ(ctx_.read_fudge, GUEST_NO_REGISTER);

    // The next step completes it: the latency waits in r8's entry and r8 is the one consumed.
    EXPECT_EQ(step(0), 1u);
    EXPECT_EQ(ctx_.read_absorb[8], 5);
    EXPECT_EQ(ctx_.read_absorb_which, 8);
    EXPECT_EQ(ctx_.read_fudge, 8);
    EXPECT_EQ(ctx_.ld_which, GUEST_NO_REGISTER);
}

// After a RAM word load into r8, the steps that follow, one cost per step (the first step
// completes the load).
TEST_F(Timing, LoadLatencyIsAbsorbedUntilTheTargetIsUsed) {
    struct Case {
        const char* name;
        std::vector<uint32_t> masks;
        std::vector<uint64_t> costs;
    };
    // A RAM load leaves 5 cycles to absorb. In the first case the completing step pays 1, the next
    // five are free and the seventh pays again. In the second, the step that uses r8 is itself
    // still free but throws away the remaining 4, so the step after it pays. In the third, two
    // steps and the use absorb 3 and the last 2 are dropped.
    const Case cases[] = {
        {"five independent steps run free", {bit(10), 0, bit(3), 0, bit(4), 0, 0}, {1, 0, 0, 0, 0, 0, 1}},
        {"using the target absorbs once, then ends it", {0, bit(8), 0}, {1, 0, 1}},
        {"target used after two free steps", {0, 0, 0, bit(8) | bit(2), 0}, {1, 0, 0, 0, 1}},
        {"r0 in a mask changes nothing", {bit(0), bit(0), bit(0)}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case repeats the same load, which must cost the full 8, so neither the clock nor a
        // load in flight may carry over from the previous case.
        psx_cycles_reset_for_boot();
        ctx_ = neutral_context();
        ASSERT_EQ(load_word(kRamWord, 8, bit(9)), 8u);
        std::vector<uint64_t> costs;
        for (uint32_t m : c.masks) costs.push_back(step(m));
        EXPECT_EQ(costs, c.costs);
    }
}

TEST_F(Timing, AReadEndsTheAbsorptionInProgress) {
    load_word(kRamWord, 8, bit(9));
    // Moves the first load out of flight and into r8's entry. Without this step the next load
    // would find it still in flight and take the path without the fudge.
    step(0);
    ASSERT_EQ(ctx_.read_absorb[8], 5);
    // The load's own cycle is absorbed, then its read clears what was left; nothing in flight,
    // so it pays the fudge.
    EXPECT_EQ(load_word(kRamWord, 9, bit(10)), 7u);
    // Of r8's 5 cycles one paid for the second load's instruction; the other 4 are lost, not kept
    // for later.
    EXPECT_EQ(ctx_.read_absorb[8], 0);
    EXPECT_EQ(ctx_.read_absorb_which, 0);
    EXPECT_EQ(step(0), 1u);
    EXPECT_EQ(ctx_.read_absorb_which, 9);
}

// The second load costs 6, which is 1 instruction plus 5 wait, because the 2 fudge cycles are only
// paid when nothing is in flight.
TEST_F(Timing, LoadBehindALoadInFlightPaysNoFudge) {
    struct Case {
        uint32_t first_rt, second_rt;
        uint8_t read_fudge;  // after the second load
    };
    // With a different target, the first load completes into r8 and read_fudge names it; when both
    // loads target r8 the field ends as 0.
    const Case cases[] = {{8, 8, 0}, {8, 9, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "r" << c.first_rt << " then r" << c.second_rt);
        ctx_ = neutral_context();
        load_word(kRamWord, c.first_rt, bit(1));
        EXPECT_EQ(load_word(kRamWord, c.second_rt, bit(1)), 6u);
        EXPECT_EQ(ctx_.read_fudge, c.read_fudge);
        EXPECT_EQ(ctx_.read_absorb[c.first_rt], 0) << "the first load's latency is not left to absorb";
        // Entry 0 must stay empty too, so the latency of the dropped load does not end up with r0.
        EXPECT_EQ(ctx_.read_absorb[0], 0);
        EXPECT_EQ(ctx_.ld_which, c.second_rt);
    }
}

// The scratchpad has no wait and no fudge even with nothing in flight, so each width costs 1. The
// load still goes in flight with zero latency, and the step after it pays its own cycle.
TEST_F(Timing, ScratchpadLoadCostsOnlyTheInstruction) {
    struct Case {
        const char* name;
        uint32_t (*load)(GuestCpuContext*, uint32_t, uint32_t, uint32_t);
        uint32_t value;
    };
    // The guest is little-endian, so narrower loads from the same address see the low end of the
    // word: 0xF00D for the half and 0x0D for the byte.
    const Case cases[] = {
        {"word", psx_cyc_load_word_slow, kScratchValue},
        {"half", psx_cyc_load_half_slow, kScratchValue & 0xFFFF},
        {"byte", psx_cyc_load_byte, kScratchValue & 0xFF},
        {"executor word", psx_cyc_load_word, kScratchValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx_ = neutral_context();
        uint32_t value = 0;
        EXPECT_EQ(charged([&] { value = c.load(&ctx_, kScratchWord, 5, bit(6)); }), 1u);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(ctx_.ld_absorb, 0u);
        EXPECT_EQ(ctx_.ld_which, 5);
        EXPECT_EQ(step(0), 1u) << "nothing to absorb";
    }
}

// Every width of timed load charges 1 + 2 (nothing in flight) + the region's wait.
TEST_F(Timing, TimedLoadsChargeTheRegionWaitAtEachWidth) {
    struct Case {
        const char* name;
        uint32_t address;
        uint32_t wait[3];  // word, half, byte
        bool check_value;  // device registers may change between two reads
    };
    const Case cases[] = {
        {"RAM", kRamWord, {5, 5, 5}, true},
        {"RAM mirror in KSEG1", 0xA0001000, {5, 5, 5}, true},
        {"BIOS", kBiosWord, {2, 2, 2}, true},
        {"SPU", 0x1F801C00, {38, 18, 18}, false},
        {"CD-ROM", 0x1F801800, {26, 14, 8}, false},
        {"root counters", 0xBF801104, {3, 3, 3}, false},
    };
    struct Width {
        const char* name;
        uint32_t (*timed)(GuestCpuContext*, uint32_t, uint32_t, uint32_t);
        uint32_t (*plain)(uint32_t);
    };
    // The order must match the columns of the wait array above, as one index selects both.
    const Width widths[] = {
        {"word", psx_cyc_load_word_slow, [](uint32_t a) { return psx_read_word(a); }},
        {"half", psx_cyc_load_half_slow, [](uint32_t a) { return uint32_t(psx_read_half(a)); }},
        {"byte", psx_cyc_load_byte, [](uint32_t a) { return uint32_t(psx_read_byte(a)); }},
    };
    for (const Case& c : cases) {
        for (int w = 0; w < 3; ++w) {
            SCOPED_TRACE(std::string(c.name) + " " + widths[w].name);
            // A load left in flight by the previous width would remove the 2 fudge cycles and make
            // this one look cheaper.
            ctx_ = neutral_context();
            uint32_t value = 0;
            EXPECT_EQ(charged([&] { value = widths[w].timed(&ctx_, c.address, 4, 0); }), 3u + c.wait[w]);
            EXPECT_EQ(ctx_.ld_absorb, c.wait[w]);
            if (c.check_value) {
                EXPECT_EQ(value, widths[w].plain(c.address));
            }
        }
    }
    ctx_ = neutral_context();
    // The timing-only form charges the same as a real word load, 1 + 2 + 38, and also puts its
    // target in flight.
    EXPECT_EQ(charged([&] { psx_cyc_load_word_timing_only(&ctx_, 0x1F801C00, 4, 0); }), 41u);
    EXPECT_EQ(ctx_.ld_which, 4);
}

// One table serves every width; each row's first and last address, and the first address past
// it where that is not another row.
TEST_F(Timing, WaitTableCoversEveryRegion) {
    struct Case {
        uint32_t address;
        uint32_t word, half, byte;
    };
    // Rows end exactly at their last address: 0x1F801817 costs 3 and 0x1F801818 already falls back
    // to 2. The segment bits do not matter, so 0xBF801C00 gets the SPU waits and 0x9F8003FF counts
    // as scratchpad.
    const Case cases[] = {
        {0x00000000, 5, 5, 5},  {0x801FFFFC, 5, 5, 5},  {0xA0600000, 5, 5, 5},  // RAM and mirrors
        {0x1F800000, 0, 0, 0},  {0x9F8003FF, 0, 0, 0},                          // scratchpad
        {0x1F800400, 2, 2, 2},  {0x1F000000, 2, 2, 2},  {0x1F7FFFFF, 2, 2, 2},  // expansion
        {0xBFC00000, 2, 2, 2},  {0x1FC7FFFF, 2, 2, 2},  {0x1F803000, 2, 2, 2},  // ROM, past I/O
        {0x1F800FFF, 2, 2, 2},
        {0x1F801C00, 38, 18, 18}, {0x1F801FFF, 38, 18, 18},                      // SPU
        {0x1F801800, 26, 14, 8}, {0x1F80180F, 26, 14, 8},                        // CD-ROM
        {0x1F801810, 3, 3, 3},  {0x1F801817, 3, 3, 3},  {0x1F801818, 2, 2, 2},  // GPU
        {0x1F801820, 3, 3, 3},  {0x1F801827, 3, 3, 3},  {0x1F801828, 2, 2, 2},  // MDEC
        {0x1F801000, 3, 3, 3},  {0x1F801023, 3, 3, 3},  {0x1F801024, 2, 2, 2},  // memory control
        {0x1F801040, 3, 3, 3},  {0x1F80105F, 3, 3, 3},  {0x1F801060, 2, 2, 2},  // SIO
        {0x1F801070, 3, 3, 3},  {0x1F801077, 3, 3, 3},  {0x1F801078, 2, 2, 2},  // I_STAT, I_MASK
        {0x1F801080, 3, 3, 3},  {0x1F80113F, 3, 3, 3},  {0x1F801140, 2, 2, 2},  // DMA, timers
        {0xBF801C00, 38, 18, 18}, {0x1F802000, 2, 2, 2}, {0x1F802FFF, 2, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        EXPECT_EQ(psx_cyc_load_latency(c.address, 4), c.word);
        EXPECT_EQ(psx_cyc_load_latency(c.address, 2), c.half);
        EXPECT_EQ(psx_cyc_load_latency(c.address, 1), c.byte);
    }
}

// The executors' word load takes the same timing as the bus-hooked load, minus poll-proof.
TEST_F(Timing, ExecutorWordLoadMatchesTheTimedLoad) {
    struct Case {
        const char* name;
        uint32_t address;
        // Prepares the context, and is applied to both copies so that the two loads start from the
        // same state.
        std::function<void(GuestCpuContext&)> before;
    };
    const Case cases[] = {
        {"nothing in flight", kRamWord, [](GuestCpuContext&) {}},
        {"same register in flight", kRamWord, [](GuestCpuContext& c) { c.ld_which = 7, c.ld_absorb = 5; }},
        {"other register in flight", kRamWord + 4, [](GuestCpuContext& c) { c.ld_which = 3, c.ld_absorb = 5; }},
        {"absorbing", 0x00001000, [](GuestCpuContext& c) { c.read_absorb[3] = 4, c.read_absorb_which = 3; }},
        {"device register", 0x1F801C00, [](GuestCpuContext&) {}},
        {"BIOS", kBiosWord, [](GuestCpuContext&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuestCpuContext slow = neutral_context(), fast = neutral_context();
        c.before(slow);
        c.before(fast);
        uint32_t slow_value = 0, fast_value = 0;
        const uint64_t slow_cost = charged([&] { slow_value = psx_cyc_load_word_slow(&slow, c.address, 7, bit(2)); });
        const uint64_t fast_cost = charged([&] { fast_value = psx_cyc_load_word(&fast, c.address, 7, bit(2)); });
        EXPECT_EQ(fast_cost, slow_cost);
        EXPECT_EQ(fast_value, slow_value);
        // Comparing all bytes makes the two paths agree on the whole context, not only on the load
        // fields, so a change to one load's bookkeeping has to be made in the other as well.
        EXPECT_EQ(std::memcmp(&fast, &slow, sizeof fast), 0);
    }
    // KSEG2 looks like RAM by its low bits but is not; it reads as the bus answers.
    std::memcpy(memory_get_ram_ptr(), &kRamValue, 4);
    // The low 21 bits of 0xC0000000 are 0, so a shortcut that only masked the address would return
    // the word just planted at the start of RAM.
    EXPECT_EQ(psx_cyc_load_word(&ctx_, 0xC0000000, 7, 0), psx_read_word(0xC0000000));
    // Makes the check before it meaningful: if the bus also answered with the planted word, a
    // wrong RAM shortcut would go unnoticed.
    EXPECT_NE(psx_read_word(0xC0000000), kRamValue);
}

TEST_F(Timing, Lwc2ReadsOneCycleEarlierAndPutsNothingInFlight) {
    struct Case {
        const char* name;
        uint32_t address;
        uint64_t cost;  // 2 fudge + wait - 1, no instruction cycle
    };
    // For RAM that is 2 + 5 - 1 = 6 and for the SPU 2 + 38 - 1 = 39. The scratchpad is free, with
    // neither fudge nor wait.
    const Case cases[] = {
        {"RAM", kRamWord, 6},   {"SPU", 0x1F801C00, 39}, {"CD-ROM", 0x1F801800, 27},
        {"GPU", 0x1F801810, 4}, {"BIOS", kBiosWord, 3},  {"scratchpad", kScratchWord, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx_ = neutral_context();
        // Nine cycles are waiting, yet the cost is not reduced by them: the read discards them,
        // and this holds for the free scratchpad read too.
        ctx_.read_absorb[3] = 9;
        ctx_.read_absorb_which = 3;
        ctx_.ld_which = 12;  // left to the caller's step: LWC2 replaces it
        EXPECT_EQ(charged([&] { psx_cyc_lwc2_read(&ctx_, c.address); }), c.cost);
        EXPECT_EQ(ctx_.read_absorb[3], 0) << "a read ends absorption";
        EXPECT_EQ(ctx_.ld_which, GUEST_NO_REGISTER);
        // The latency kept is the wait less one, so the cost without its 2 fudge cycles: 4 for
        // RAM. The zero case is separate because the unsigned subtraction would wrap.
        EXPECT_EQ(ctx_.ld_absorb, c.cost == 0 ? 0 : c.cost - 2);
    }
    ctx_ = neutral_context();
    EXPECT_EQ(psx_cyc_lwc2_read(&ctx_, kRamWord), kRamValue);
    EXPECT_EQ(psx_cyc_lwc2_read(&ctx_, kBiosWord), kBiosValue);
}

// Targets above 31, here 200 and 33, are stored as the no-register marker, both for a timed load
// and for a GTE register read.
TEST_F(Timing, OutOfRangeTargetCountsAsNoRegister) {
    load_word(kRamWord, 200, 0);
    EXPECT_EQ(ctx_.ld_which, GUEST_NO_REGISTER);
    psx_gte_read(&ctx_, 33);
    EXPECT_EQ(ctx_.ld_which, GUEST_NO_REGISTER);
}

/* ---------------------------------------------------------------------------------------------
 * Multiply/divide and GTE
 * ------------------------------------------------------------------------------------------ */

TEST(TimingTables, MultiplyLatencyAtTheTableBoundaries) {
    struct Case {
        uint32_t operand;
        uint32_t s, u;
    };
    // The latency depends on the leading zeros of the operand: 0x7FF has 21 and takes 7, 0x800 has
    // 20 and takes 10, 0x00100000 has 11 and takes 14. The signed form counts a negative operand
    // by its complement, so 0xFFFFF7FF behaves like 0x800 and takes 10, while unsigned it has no
    // leading zeros and takes 14.
    const Case cases[] = {
        {0x00000000, 7, 7},   {0x000007FF, 7, 7},   {0x00000800, 10, 10}, {0x000FFFFF, 10, 10},
        {0x00100000, 14, 14}, {0x7FFFFFFF, 14, 14}, {0x80000000, 14, 14}, {0xFFFFFFFF, 7, 14},
        {0xFFFFF800, 7, 14},  {0xFFFFF7FF, 10, 14}, {0xFFF00000, 10, 14}, {0xFFEFFFFF, 14, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.operand);
        EXPECT_EQ(psx_mult_latency_s(c.operand), c.s);
        EXPECT_EQ(psx_mult_latency_u(c.operand), c.u);
    }
    for (uint32_t lz = 0; lz < PSX_MULT_TAB_SIZE; ++lz)
        EXPECT_EQ(PSX_MULT_TAB24[lz], lz <= 11 ? 14 : lz <= 20 ? 10 : 7) << lz;
}

TEST(TimingTables, GteCommandLatencyByLowSixBits) {
    // Codes not in this map are expected to have latency 0.
    const std::map<uint32_t, uint32_t> durations_minus_one = {
        {0x00, 14}, {0x01, 14}, {0x06, 7},  {0x0C, 5},  {0x10, 7},  {0x11, 7},
        {0x12, 7},  {0x13, 18}, {0x14, 12}, {0x16, 43}, {0x1A, 7},  {0x1B, 16},
        {0x1C, 10}, {0x1E, 13}, {0x20, 29}, {0x28, 4},  {0x29, 7},  {0x2A, 16},
        {0x2D, 4},  {0x2E, 4},  {0x30, 22}, {0x3D, 4},  {0x3E, 4},  {0x3F, 38},
    };
    for (uint32_t code = 0; code < 64; ++code) {
        const auto it = durations_minus_one.find(code);
        const uint32_t want = it == durations_minus_one.end() ? 0 : it->second;
        EXPECT_EQ(psx_gte_cmd_latency(code), want) << code;
        // Sets bits above the low six, as a full command word does, and expects the same latency
        // as for the bare code.
        EXPECT_EQ(psx_gte_cmd_latency(0x4A000000u | (0x5u << 19) | code), want) << "high bits ignored";
    }
    EXPECT_EQ(psx_gte_cmd_latency(0x0180001), 14u) << "RTPS";
}

TEST_F(Timing, MuldivStallWaitsForTheResult) {
    struct Case {
        const char* name;
        int64_t due;  // muldiv_busy_until relative to the counter
        uint8_t absorb_before;
        uint64_t cost;
        int64_t due_after;
        uint8_t absorb_after;
    };
    // A result due in one cycle is free, and the stall pulls the due time back to now. From two
    // cycles on the full wait is charged, and the same number of cycles is taken from the pending
    // absorption: 3 - 2 leaves 1, and 3 - 14 stops at 0 instead of wrapping.
    const Case cases[] = {
        {"long done", -20, 3, 0, -20, 3},
        {"due now", 0, 3, 0, 0, 3},
        {"due next cycle: free, and due now", 1, 3, 0, 0, 3},
        {"two cycles", 2, 3, 2, 2, 1},
        {"wait longer than the absorbable latency", 14, 3, 14, 14, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        psx_cycles_reset_for_boot();
        // Moves the clock away from 0 so that a due time 20 cycles in the past does not wrap below
        // zero.
        psx_advance_cycles(100);
        ctx_ = neutral_context();
        ctx_.read_absorb[6] = c.absorb_before;
        ctx_.read_absorb_which = 6;
        const uint64_t now = psx_cycle_count;
        ctx_.muldiv_busy_until = now + c.due;
        EXPECT_EQ(charged([&] { psx_muldiv_stall(&ctx_); }), c.cost);
        // The difference is taken against the counter from before the stall. In the two-cycle case
        // it stays 2, which means the result is due exactly where the clock now stands.
        EXPECT_EQ(int64_t(ctx_.muldiv_busy_until - now), c.due_after);
        EXPECT_EQ(ctx_.read_absorb[6], c.absorb_after);
    }
}

TEST_F(Timing, MultiplyThenMfhiWaitsTheOperandsLatency) {
    psx_advance_cycles(50);
    // 0x00012345 has 15 leading zeros, which gives the middle latency of 10.
    psx_muldiv_set(&ctx_, psx_mult_latency_s(0x00012345));
    EXPECT_EQ(ctx_.muldiv_busy_until, psx_get_cycle_count() + 10);
    EXPECT_EQ(charged([&] { psx_muldiv_stall(&ctx_); }), 10u);
    // The first stall has already moved the clock to the due time, so a second one has nothing
    // left to wait for.
    EXPECT_EQ(charged([&] { psx_muldiv_stall(&ctx_); }), 0u);
}

TEST_F(Timing, GteInterlocks) {
    psx_advance_cycles(1000);
    const uint32_t rtpt = psx_gte_cmd_latency(0x30);

    // A command on a free GTE costs nothing now and keeps it busy.
    EXPECT_EQ(charged([&] { psx_gte_set(&ctx_, rtpt); }), 0u);
    EXPECT_EQ(ctx_.gte_busy_until, psx_get_cycle_count() + rtpt);

    // The next one waits for it, then starts from the new cycle.
    psx_advance_cycles(5);
    // The first command had 22 cycles to run and 5 have passed, so 17 are charged. The 7 of the
    // new command count from after that wait, not from when it was issued.
    EXPECT_EQ(charged([&] { psx_gte_set(&ctx_, 7); }), uint64_t(rtpt - 5));
    EXPECT_EQ(ctx_.gte_busy_until, psx_get_cycle_count() + 7);

    // A register read waits too, and that wait lands in rt like a load's latency.
    psx_advance_cycles(3);
    // 7 - 3 leaves 4 cycles of the second command.
    EXPECT_EQ(charged([&] { psx_gte_read(&ctx_, 9); }), 4u);
    EXPECT_EQ(ctx_.ld_absorb, 4u);
    EXPECT_EQ(ctx_.ld_which, 9);
    step(0);
    EXPECT_EQ(ctx_.read_absorb[9], 4);

    // Free again: stalls and reads cost nothing.
    EXPECT_EQ(charged([&] { psx_gte_stall(&ctx_); }), 0u);
    EXPECT_EQ(charged([&] { psx_gte_read(&ctx_, 10); }), 0u);
    // The read still puts its target in flight, but with zero latency, so the next step will have
    // nothing to absorb.
    EXPECT_EQ(ctx_.ld_absorb, 0u);
    EXPECT_EQ(ctx_.ld_which, 10);

    // MTC2 and friends wait with psx_gte_stall.
    psx_gte_set(&ctx_, 20);
    psx_advance_cycles(6);
    EXPECT_EQ(charged([&] { psx_gte_stall(&ctx_); }), 14u);
    EXPECT_EQ(charged([&] { psx_gte_stall(&ctx_); }), 0u);
}

// Instructions issued after MULT or a GTE command overlap its work even while their cycles still
// wait in the open batch.
TEST_F(Timing, InterlocksCountCyclesStillInTheBatch) {
    psx_advance_cycles(100);
    struct Case {
        const char* name;
        std::function<void(GuestCpuContext*)> start, wait;
        uint32_t latency;
    };
    const Case cases[] = {
        {"MFHI", [](GuestCpuContext* c) { psx_muldiv_set(c, 14); }, psx_muldiv_stall, 14},
        {"GTE stall", [](GuestCpuContext* c) { psx_gte_set(c, 14); }, psx_gte_stall, 14},
        {"GTE read", [](GuestCpuContext* c) { psx_gte_set(c, 14); }, [](GuestCpuContext* c) { psx_gte_read(c, 2); }, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the batch first, so that what it holds after the steps comes from those steps
        // alone.
        psx_cycles_commit_pending();
        ctx_ = neutral_context();
        c.start(&ctx_);
        // With a neutral context nothing is absorbed, so these are five cycles. The wait must then
        // charge 14 - 5 = 9; a due time compared with the committed counter alone would give 14.
        for (int i = 0; i < 5; ++i) step(0);
        // Guards the premise: if the steps had already been committed, the wait would be right
        // without looking at the batch and the test would show nothing.
        ASSERT_GT(g_psx_cyc_batch, 0u) << "the steps are still batched";
        EXPECT_EQ(charged([&] { c.wait(&ctx_); }), c.latency - 5);
        EXPECT_EQ(charged([&] { c.wait(&ctx_); }), 0u);
    }
}

/* ---------------------------------------------------------------------------------------------
 * Latched switches: each value is read afresh through the registry's test entry
 * ------------------------------------------------------------------------------------------ */

class TimingSwitches : public Timing {
protected:
    void TearDown() override {
        // The base fixture does not clear this flag, which the fast-limit test sets.
        g_plp_cycle_diag = 0;
        Timing::TearDown();
    }
    // Runs checks with name=value, read afresh through the registry's test entry.
    void expect_with_env(const char* name, const char* value, const std::function<void()>& checks) {
        SCOPED_TRACE(env_case_name(name, value));
        ScopedEnv env(name, value);
        // Done after the variable is set and before the checks run, so that every value starts
        // from the same clock and an empty context.
        psx_cycles_reset_for_boot();
        ctx_ = neutral_context();
        checks();
    }
};

TEST_F(TimingSwitches, MmioWaitOffLeavesTwoCyclesAtDeviceRegisters) {
    // Only a leading 0 switches the waits off: "00" does, while "no" and the empty string leave
    // them on.
    const std::pair<const char*, bool> values[] = {
        {nullptr, true}, {"", true}, {"1", true}, {"no", true}, {"0", false}, {"00", false},
    };
    for (auto [value, waits] : values) {
        // A structured binding cannot be captured by a lambda by default before C++20, hence the
        // copy made in the capture list.
        expect_with_env("PSX_MMIO_WAIT", value, [&, waits = waits] {
            EXPECT_EQ(psx_cyc_load_latency(0x1F801C00, 4), (waits ? 38u : 2u));
            EXPECT_EQ(psx_cyc_load_latency(0x1F801800, 1), (waits ? 8u : 2u));
            EXPECT_EQ(psx_cyc_load_latency(0x1F801110, 2), (waits ? 3u : 2u));
            EXPECT_EQ(psx_cyc_load_latency(kRamWord, 4), 5u);
            // On, this is 1 + 2 + 38 = 41; off, the device wait falls to 2 and the total to 1 + 2
            // + 2 = 5. RAM keeps its 5 in both cases.
            EXPECT_EQ(charged([&] { psx_cyc_load_word_timing_only(&ctx_, 0x1F801C00, 3, 0); }), (waits ? 41u : 5u));
        });
    }
}

TEST_F(TimingSwitches, LoadDelayOffMakesLoadsPlain) {
    expect_with_env("PSX_LOAD_DELAY", "0", [&] {
        // Snapshot for the byte comparison further down: with the switch off, none of the five
        // loads may touch the context.
        const GuestCpuContext before = ctx_;
        uint32_t word = 0, half = 0, byte = 0, fast = 0;
        const uint64_t cost = charged([&] {
            word = psx_cyc_load_word_slow(&ctx_, kRamWord, 4, bit(5));
            half = psx_cyc_load_half_slow(&ctx_, kRamWord, 4, bit(5));
            byte = psx_cyc_load_byte(&ctx_, 0x1F801C00, 4, bit(5));
            fast = psx_cyc_load_word(&ctx_, kRamWord, 4, bit(5));
            psx_cyc_load_word_timing_only(&ctx_, kRamWord, 4, bit(5));
        });
        // Not even the instruction cycle or the fudge is charged; the loads only return their
        // values.
        EXPECT_EQ(cost, 0u);
        EXPECT_EQ(word, kRamValue);
        EXPECT_EQ(fast, kRamValue);
        EXPECT_EQ(half, (kRamValue & 0xFFFF));
        (void)byte;
        EXPECT_EQ(std::memcmp(&before, &ctx_, sizeof ctx_), 0);
        EXPECT_EQ(g_psx_load_delay, 0);
        EXPECT_EQ(psx_load_delay_enabled(), 0);
        // LWC2 is timed regardless.
        EXPECT_EQ(charged([&] { psx_cyc_lwc2_read(&ctx_, kRamWord); }), 6u);
    });
    // The word "off" does not switch the delay off: here any value that does not begin with 0,
    // like no value at all, leaves it on.
    const std::pair<const char*, int> on_values[] = {{nullptr, 1}, {"", 1}, {"1", 1}, {"off", 1}};
    for (auto [value, on] : on_values) {
        expect_with_env("PSX_LOAD_DELAY", value, [&, on = on] {
            EXPECT_EQ(psx_load_delay_enabled(), on);
            EXPECT_EQ(g_psx_load_delay, on);
            EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&ctx_, kRamWord, 4, 0); }), 8u);
        });
    }
}

TEST_F(TimingSwitches, PollProofChargesTimedRamReads) {
    expect_with_env("PSX_POLL_PROOF", "3", [&] {
        // Needed before each measurement: a load left in flight would save the next one its 2
        // fudge cycles and give 9 instead of 11.
        const auto fresh = [&] { ctx_ = neutral_context(); };
        fresh();
        EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&ctx_, kRamWord, 4, 0); }), 11u);
        fresh();
        EXPECT_EQ(charged([&] { psx_cyc_load_half_slow(&ctx_, kRamWord, 4, 0); }), 11u);
        fresh();
        EXPECT_EQ(charged([&] { psx_cyc_load_byte(&ctx_, kRamWord, 4, 0); }), 11u);
        fresh();
        EXPECT_EQ(charged([&] { psx_cyc_load_word_timing_only(&ctx_, kRamWord, 4, 0); }), 11u);
        fresh();
        EXPECT_EQ(charged([&] { psx_cyc_lwc2_read(&ctx_, kRamWord); }), 9u);
        // Not RAM: no extra charge.
        fresh();
        EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&ctx_, 0x1F801810, 4, 0); }), 6u);
        fresh();
        EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&ctx_, kScratchWord, 4, 0); }), 1u);
        fresh();
        EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&ctx_, kBiosWord, 4, 0); }), 5u);
        // The executors' fast word load leaves it out.
        fresh();
        EXPECT_EQ(charged([&] { psx_cyc_load_word(&ctx_, kRamWord, 4, 0); }), 8u);
    });
    // The setting is the number of extra cycles per read, so 12 gives 8 + 12 = 20. Unset, empty,
    // zero, negative and non-numeric values add nothing.
    const std::pair<const char*, uint64_t> values[] = {
        {nullptr, 8}, {"", 8}, {"0", 8}, {"-4", 8}, {"abc", 8}, {"12", 20},
    };
    for (auto [value, cost] : values) {
        expect_with_env("PSX_POLL_PROOF", value, [&, cost = cost] {
            EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&ctx_, kRamWord, 4, 0); }), cost);
        });
    }
}

// Below the fast limit compiled code grants, the charge goes straight into the counter without a
// device catch-up; a lockstep replay charges none.
TEST_F(TimingSwitches, PollProofFastLimitAndReplay) {
    expect_with_env("PSX_POLL_PROOF", "3", [&] {
        g_plp_cycle_diag = 1;
        struct Case {
            uint64_t fast_limit_ahead;  // 0: no limit
            uint64_t catch_ups;
        };
        // The limit is inclusive. The load and its poll-proof end at start + 11, so a limit of 11
        // still avoids the catch-up, while 10 is exceeded and causes one, as does having no limit.
        const Case cases[] = {{0, 1}, {11, 0}, {10, 1}, {1000, 0}};
        for (const Case& c : cases) {
            // Commits the batch and brings the devices up to date, so that start is the true clock
            // and any catch-up counted below was caused by this load.
            psx_cycles_commit_pending();
            psx_devices_service_to_now();
            const uint64_t start = psx_cycle_count;
            // The load's own 8 cycles stop short of the service point; its poll-proof crosses it.
            psx_next_service_cycle = start + 9;
            // Turns the relative limit into an absolute cycle, but leaves 0 as it is because 0
            // means no limit.
            g_psx_cycle_fast_limit = c.fast_limit_ahead ? start + c.fast_limit_ahead : 0;
            ctx_ = neutral_context();
            const uint64_t calls = g_plp_svc_calls;
            EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&ctx_, kRamWord, 4, 0); }), 11u);
            EXPECT_EQ(g_plp_svc_calls - calls, c.catch_ups);
        }
        // A replay with its clock swapped in counts only what the replayed code charges.
        g_psx_cycle_fast_limit = 0;
        g_ls_replay_active = 1;
        psx_cycle_replay_begin(psx_cycle_count);
        ctx_ = neutral_context();
        // The load's own 1 + 2 + 5 is still charged in the replay; only the 3 poll-proof cycles
        // are left out.
        EXPECT_EQ(charged([&] { psx_cyc_load_word_slow(&ctx_, kRamWord, 4, 0); }), 8u);
        psx_cycle_replay_end();
        g_ls_replay_active = 0;
    });
}

}  // namespace
