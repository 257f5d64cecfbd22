// Game-start detection, the function-entry hook's rings and the arm list.
#include <gtest/gtest.h>

#include <cstring>

#include "core/dirty_ram_dispatch.h"
#include "core/memory.h"
#include "debug/fntrace.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

// Feeds hand-made function entries to the trace recorder and reads back its rings, counters and
// arm list directly. Each test puts registers into a context through enter(), which calls the same
// hook that detects the game start, fills the rings and applies the arm list. This state is global
// to the process, so the fixture resets the arm list, the freeze flag and the game range around
// each test. Counters that may carry over from earlier tests are read first and compared as
// differences.
class FnTraceTest : public ::testing::Test {
protected:
    // RAM must exist before any entry is recorded, because the game-start actions write to it. A
    // range of 0, 0 means that no game entry is set.
    void SetUp() override {
        memory_init(dir_.write_file("bios.bin", std::vector<uint8_t>(512 * 1024)).c_str());
        std::memset(&ctx_, 0, sizeof ctx_);
        fntrace_arm_clear();
        fntrace_clear();
        g_insn_log_frozen = 0;
        fntrace_set_game_range(0, 0);
    }
    // Lifts the freeze a wild jump leaves behind, which would otherwise stop recording in later
    // tests of the process.
    void TearDown() override {
        fntrace_arm_clear();
        g_insn_log_frozen = 0;
        fntrace_set_game_range(0, 0);
    }
    // Derives a0 from pc, so a record can be matched to its own entry: 0x80020000 gives
    // 0x80020055.
    void enter(uint32_t pc, uint32_t sp = 0x801FFF00, uint32_t ra = 0x80010010) {
        ctx_.gpr[REG_SP] = sp;
        ctx_.gpr[REG_RA] = ra;
        ctx_.gpr[REG_A0] = pc ^ 0x55;
        fntrace_record(&ctx_, pc);
    }
    TempDir dir_;
    GuestCpuContext ctx_{};
};

TEST_F(FnTraceTest, TheEntryStartsTheGameOnceThroughAnyAliasUntilTheRangeIsSetAgain) {
    fntrace_set_game_range(0x80010000, 0);
    memory_get_ram_ptr()[3] = 0x77;  // the boot scratch the game-start actions zero

    fntrace_maybe_mark_game_started(&ctx_, 0x80010004);
    EXPECT_FALSE(fntrace_is_game_started());
    fntrace_maybe_mark_game_started(&ctx_, 0x00010000);  // the KUSEG alias of the KSEG0 entry
    EXPECT_TRUE(fntrace_is_game_started());
    EXPECT_EQ(memory_get_ram_ptr()[3], 0);

    memory_get_ram_ptr()[3] = 0x77;
    fntrace_maybe_mark_game_started(&ctx_, 0x80010000);  // no second round of actions
    EXPECT_EQ(memory_get_ram_ptr()[3], 0x77);

    // Setting the range again rearms detection even with unchanged values. The next entry uses the
    // KSEG1 alias, whose low 29 bits are the same 0x00010000.
    fntrace_set_game_range(0x80010000, 0);
    EXPECT_FALSE(fntrace_is_game_started());
    enter(0xA0010000);  // the function-entry hook starts it too
    EXPECT_TRUE(fntrace_is_game_started());
    EXPECT_EQ(memory_get_ram_ptr()[3], 0);
}

// Address 0x80000000 is physical 0, which equals the unset entry value. It must not be taken for a
// match.
TEST_F(FnTraceTest, WithoutAnEntryTheGameNeverStarts) {
    fntrace_maybe_mark_game_started(&ctx_, 0x80000000);
    enter(0x80000000);
    EXPECT_FALSE(fntrace_is_game_started());
}

TEST_F(FnTraceTest, OnlyArmedEntriesAreRecordedButEveryEntryFeedsTheDispatchTail) {
    const uint64_t tail_before = g_disp_tail_seq;
    fntrace_arm(0x80020000);
    enter(0x80030000);
    enter(0x80020000, 0x801FFE00, 0x80030044);
    EXPECT_EQ(g_disp_tail_seq, tail_before + 2);
    // The second entry sits one past the saved sequence; the modulo is needed because the ring may
    // already have wrapped.
    EXPECT_EQ(g_disp_tail[(tail_before + 1) % DISP_TAIL_SIZE].ra, 0x80030044u);
    ASSERT_EQ(g_fntrace_seq, 1u);
    const PsxFnTraceRecord& r = g_fntrace_ring[0];
    EXPECT_EQ(r.target, 0x80020000u);
    EXPECT_EQ(r.ra, 0x80030044u);
    EXPECT_EQ(r.sp, 0x801FFE00u);
    EXPECT_EQ(r.a0, 0x80020000u ^ 0x55);

    fntrace_arm(0xFFFFFFFF);  // record everything
    enter(0x80030000);
    EXPECT_EQ(g_fntrace_seq, 2u);
}

// The freeze takes effect after the record is written, so the wild target stays as the last entry.
// The next one is dropped although everything is armed.
TEST_F(FnTraceTest, AWildJumpIsRecordedAndFreezesTheTraceAfterIt) {
    fntrace_arm(0xFFFFFFFF);
    enter(0x80000020);
    EXPECT_EQ(g_fntrace_seq, 1u);
    EXPECT_EQ(g_insn_log_frozen, 1);
    enter(0x80040000);
    EXPECT_EQ(g_fntrace_seq, 1u);
}

TEST_F(FnTraceTest, AStackDomainChangeIsRecordedFromTheSecondDomainOn) {
    const uint64_t before = g_spdom_seq;
    enter(0x80050000, 0x80700000);  // first domain (or same as a previous test's): maybe recorded
    // Taken after the first entry, which adds a record only if the stack was in another domain
    // before. 0x80700000 and 0x80700100 share the upper half 0x8070, while 0x801FFF00 does not.
    const uint64_t base = g_spdom_seq;
    enter(0x80050000, 0x80700100);  // same 64 KiB: nothing
    EXPECT_EQ(g_spdom_seq, base);
    enter(0x80050010, 0x801FFF00, 0x80050020);
    ASSERT_EQ(g_spdom_seq, base + 1);
    const PsxSpDomRecord& r = g_spdom_ring[base % SPDOM_RING_SIZE];
    EXPECT_EQ(r.prev_sp, 0x80700000u);  // the domain stays where it began
    EXPECT_EQ(r.new_sp, 0x801FFF00u);
    EXPECT_EQ(r.pc, 0x80050010u);
    EXPECT_GE(base, before);
}

// Spaces, commas and semicolons separate items, and unknown words such as main or allx are
// skipped. Numbers follow C prefixes, so 010 is 8. Repeats collapse, -1 becomes 0xFFFFFFFF and
// arms everything, and a 0 empties the targets listed before it.
TEST_F(FnTraceTest, ArmingFromTheEnvironment) {
    struct Case {
        const char* value;
        int record_all;
        std::vector<uint32_t> targets;
    } const cases[] = {
        {"all, 0x80010000;0x80010000 ;main", 1, {0x80010000}},
        {"main 0x80020000", 0, {0x80020000}},
        {"ALL", 1, {}},
        {"0x80010000 0", 0, {}},
        {"-1", 1, {}},
        {"010 12", 0, {8, 12}},
        {"allx 5", 0, {5}},
    };
    for (const Case& c : cases) {
        fntrace_arm_clear();
        ScopedEnv env("PSX_FNTRACE_ARM", c.value);
        fntrace_arm_from_env("PSX_FNTRACE_ARM");
        EXPECT_EQ(fntrace_arm_record_all(), c.record_all) << c.value;
        ASSERT_EQ(fntrace_arm_count(), c.targets.size()) << c.value;
        for (uint32_t i = 0; i < c.targets.size(); i++) EXPECT_EQ(fntrace_arm_get(i), c.targets[i]) << c.value;
    }
    // An unset variable leaves the list alone, so the target armed by hand survives.
    fntrace_arm_clear();
    fntrace_arm(7);
    ScopedEnv unset("PSX_FNTRACE_ARM", nullptr);
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    EXPECT_EQ(fntrace_arm_count(), 1u);
}

// The 32nd target is 0x80000000 + 32 x 4 = 0x80000080 at index 31. Later ones are dropped rather
// than replacing older ones, and reading past the end gives 0.
TEST_F(FnTraceTest, TheArmListHoldsThirtyTwoDistinctTargets) {
    for (uint32_t i = 1; i <= 40; i++) fntrace_arm(0x80000000 + i * 4);
    fntrace_arm(0x80000004);
    EXPECT_EQ(fntrace_arm_count(), FNTRACE_ARM_CAP);
    EXPECT_EQ(fntrace_arm_get(31), 0x80000080u);
    EXPECT_EQ(fntrace_arm_get(32), 0u);
}

}  // namespace
