// Interpreter dispatch: how runs end (guard, stop PC, clean code), self-modifying code, the
// recursion guard, precise slices and the call probe's watch list and reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/frame_count.h"
#include "core/dirty_ram_dispatch.h"
#include "core/dirty_ram_xprobe.h"
#include "core/precise_slice.h"
#include "core/scheduler.h"
#include "tests/core/interp_fixture.h"
#include "tests/support/death_test_style.h"
#include "tests/support/fatal_reason.h"
#include "tests/support/scoped_env.h"

namespace {

// All three entry points lie in the one guest program that SetUp loads, so their offsets must
// follow its layout: kStraight is 0x80010020 and kSelfModify is 0x80010060.
constexpr uint32_t kSpin = 0x80010000;         // b spin; nop
constexpr uint32_t kStraight = kSpin + 0x20;  // li t0..t5, stop at +0x30
constexpr uint32_t kSelfModify = kSpin + 0x60;

// Each test starts with a freshly loaded guest program, cleared result words and reset dispatch
// statistics, so a body can expect an absolute count such as one guard yield after one run.
class DispatchTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        std::string error;
        ASSERT_TRUE(guest_runner_load(guest_artefact_path("dispatch_cases.bin"), kGameLoad, &error)) << error;
        // Masking with 0x1FFFFF turns the guest address into an offset within the 2 MiB of RAM.
        // The two words cleared are the ones the self-modifying case reports in, so an old result
        // cannot satisfy it.
        std::memset(memory_get_ram_ptr() + (GUEST_SELFTEST_BLOCK & 0x1FFFFF), 0, 8);
        dirty_ram_dispatch_reset_stats();
        g_exec_phase = 0;
        g_dirty_interp_active = 0;
    }
};

TEST_F(DispatchTest, EndlessLoopYieldsThroughTheGuardWithPcAtTheLoop) {
    const uint64_t insns_before = g_dirty_ram_insns_run;
    for (int i = 1; i <= 3; i++) {
        // This loop does not reach stop PC 0, so the instruction guard has to end the run. Result
        // 1 with pc back at the loop lets the next dispatch carry on from there.
        ASSERT_EQ(dirty_ram_dispatch(&ctx_, kSpin, 0), 1);
        EXPECT_EQ(ctx_.pc, kSpin) << "yield " << i;
        EXPECT_EQ(g_dirty_ram_guard_yields, uint64_t(i));
        EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "instruction guard");
    }
    // The loop's branch runs its delay slot inside the same step, so 3 yields cover 3,000,000
    // steps of at least one instruction each.
    EXPECT_GE(g_dirty_ram_insns_run - insns_before, 3000000u);
    EXPECT_EQ(g_exec_phase, 0) << "phase restored";
    EXPECT_EQ(g_dirty_interp_active, 0);
    const DirtyRamPcEntry* e = dirty_ram_pc_table_find(kSpin & 0x1FFFFFFF);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->dispatches, 3u);
    EXPECT_EQ(e->fresh_dispatches, 1u) << "later entries continue the previous run";
}

TEST_F(DispatchTest, SequentialRunStopsAtTheStopPcWithoutRunningIt) {
    // The four instructions at offsets 0x0 to 0xC run, the last giving t3 the value 4. The fifth,
    // at 0x10, is the stop PC and would have changed t4 from 0.
    ASSERT_EQ(dirty_ram_dispatch(&ctx_, kStraight, kStraight + 0x10), 1);
    EXPECT_EQ(ctx_.pc, kStraight + 0x10);
    EXPECT_EQ(ctx_.gpr[enc::T3], 4u);
    EXPECT_EQ(ctx_.gpr[12], 0u) << "t4 is set by the instruction at the stop PC";
    EXPECT_EQ(g_dirty_interp_chain_target, kStraight + 0x10);
}

TEST_F(DispatchTest, StoreIntoRunningCodeTakesEffectAtTheNextFetch) {
    ASSERT_EQ(dirty_ram_dispatch(&ctx_, kSelfModify, 0), 1);
    EXPECT_EQ(guest_runner_word(GUEST_SELFTEST_BLOCK), GUEST_SELFTEST_MARKER);
    EXPECT_EQ(guest_runner_word(GUEST_SELFTEST_BLOCK + 4), GUEST_SELFTEST_PASS);
    EXPECT_EQ(ctx_.gpr[enc::V0], 2u);
}

// Code that nobody marked as written runs here only where compiled code cannot exist and when
// its first word looks like an instruction.
TEST_F(DispatchTest, CleanPcsAreAdoptedOnlyWhereNoCompiledCodeCanBe) {
    g_text_image_lo = 0x10000;  // a compiled text image covers 0x10000 up to the overlay floor
    struct Case {
        const char* name;
        uint32_t pc;
        uint32_t word;
        int handled;
    };
    // Both halves of the rule appear: 0x80050000 lies in the range that compiled text may cover,
    // so even a valid instruction is declined, while at 0x80100000, above the overlay floor, the
    // word itself decides.
    const Case cases[] = {
        {"erased word in text", 0x80050000, 0xFFFFFFFF, 0},
        {"instruction in compiled text", 0x80050000, 0x24020001, 0},
        {"erased word in the overlay region", 0x80100000, 0xFFFFFFFF, 0},
        {"poison word in the overlay region", 0x80100000, 0xFFFFFFFD, 0},
        {"instruction in the overlay region", 0x80100000, 0x24020001, 1},
    };
    for (const Case& c : cases) {
        psx_write_word_raw(c.pc, c.word);
        psx_write_word_raw(c.pc + 4, 0x1000FFFF);  // b . (ends the run through the guard)
        psx_write_word_raw(c.pc + 8, 0);
        // Seven differs from the 0 that SetUp leaves, so a dispatch that resets the phase instead
        // of restoring it is caught, for accepted and declined entries alike.
        g_exec_phase = 7;
        EXPECT_EQ(dirty_ram_dispatch(&ctx_, c.pc, c.pc + 4), c.handled) << c.name;
        EXPECT_EQ(g_exec_phase, 7) << c.name << ": phase restored";
    }
}

// A page that the text image's start splits: a transfer to its clean half ends the run, even
// after transfers to its interpreted half.
TEST_F(DispatchTest, ATransferIntoTheCleanPartOfASplitPageEndsTheRun) {
    using namespace enc;
    // Both addresses share the 4 KiB page 0x60, with the boundary 0x100 bytes after the loop, so a
    // decision made once per page would give one half the wrong answer.
    constexpr uint32_t kLoop = 0x80060700, kClean = 0x80060800;
    g_text_image_lo = kClean & 0x1FFFFFFF;  // compiled text from kClean up to the overlay floor
    // Opcode 5 is bne. Its offset counts words from the delay slot at kLoop + 8, so -2 leads back
    // to kLoop; with t2 at 3 the loop runs three times before the jump to kClean.
    const uint32_t code[] = {addiu(T0, T0, 1), i_type(5, T0, T2, uint32_t(-2)), nop(), j(kClean), nop()};
    for (uint32_t i = 0; i < 5; i++) psx_write_word_raw(kLoop + 4 * i, code[i]);
    psx_write_word_raw(kClean, addiu(V0, V0, 1));
    psx_write_word_raw(kClean + 4, 0x1000FFFF);  // b .
    psx_write_word_raw(kClean + 8, nop());
    ctx_.gpr[T2] = 3;
    ASSERT_EQ(dirty_ram_dispatch(&ctx_, kLoop, 0), 1);
    EXPECT_EQ(ctx_.gpr[T0], 3u) << "the loop went round in the interpreted half";
    EXPECT_EQ(ctx_.pc, kClean);
    EXPECT_EQ(ctx_.gpr[V0], 0u) << "the clean half is left to compiled code";
}

// A run that has done nothing can be declined with 0, leaving the entry to the caller. Once an
// instruction has taken effect that is no longer possible, so the run returns 1 and signals the
// stop with pc 0.
TEST_F(DispatchTest, UnsupportedFirstInstructionDeclinesAndLaterOneStopsWithPcZero) {
    const uint32_t pc = 0x80100000;
    psx_write_word_raw(pc, 0x4C000000);       // COP3: not an instruction this machine runs
    EXPECT_EQ(dirty_ram_dispatch(&ctx_, pc, 0), 0);
    psx_write_word_raw(pc, 0x24020005);       // li v0, 5
    psx_write_word_raw(pc + 4, 0x4C000000);
    ASSERT_EQ(dirty_ram_dispatch(&ctx_, pc, 0), 1);
    EXPECT_EQ(ctx_.pc, 0u);
    EXPECT_EQ(ctx_.gpr[enc::V0], 5u);
    EXPECT_EQ(g_dirty_ram_unsupported_midblock, 1u);
    EXPECT_EQ(g_dirty_ram_last_unsupported_pc, pc + 4);
    EXPECT_EQ(g_pczero_count, 1u);
    // The record names where the run began, 0x80100000, while the last unsupported PC names the
    // instruction that stopped it, 0x80100004.
    EXPECT_EQ(g_pczero_addr, pc);
}

// The limit is read through the registry for each value; a trip is fatal, so those cases run in
// a child.
TEST(DispatchRecursionGuard, LimitIsClampedAndTripsOnceAboveIt) {
    ScopedDeathTestStyle death_style("threadsafe");
    struct Case {
        const char* env;  // null: unset
        int32_t depth;
        bool trips;
    };
    // Unset gives a limit of 256, and a depth equal to the limit still passes. A setting of 5 is
    // raised to 32, so 32 passes and 33 trips; a setting of 1000 admits a depth of 1000.
    const Case cases[] = {
        {nullptr, 256, false}, {nullptr, 257, true}, {"", 257, true},
        {"5", 32, false},      {"5", 33, true},      {"1000", 1000, false},
    };
    const char* text =
        "dispatch recursion guard tripped \xE2\x80\x94 runaway self-call \\(see dispatch_depth \\+ dirty_block "
        "cycle for the recursing PC\\)";
    for (const Case& c : cases) {
        SCOPED_TRACE(env_case_name("PSX_RECURSION_LIMIT", c.env));
        ScopedEnv env("PSX_RECURSION_LIMIT", c.env);
        // The depth is set by hand, so one call tests the limit without real recursion. It goes
        // back to 0 afterwards because the cases that do not trip run in the test process itself,
        // where later tests share the counter.
        auto run = [&]() {
            GuestCpuContext ctx{};
            memory_cpu_context_init(&ctx);
            g_psx_dispatch_depth = c.depth;
            dirty_ram_dispatch(&ctx, PSX_EXCEPTION_SENTINEL_PC, 0);  // sentinel: no guest code runs
            g_psx_dispatch_depth = 0;
        };
        if (c.trips) {
            EXPECT_EXIT(
                {
                    fatal_reason_print_at_exit();
                    run();
                    std::_Exit(0);
                },
                ::testing::ExitedWithCode(1), text);
        } else {
            run();  // returns: the guard did not trip
        }
    }
}

TEST_F(DispatchTest, SiteCountersKeepPerFrameCountsAndReportThemAsJson) {
    const uint32_t site = DIRTY_RAM_SITE_PC_954;
    psx_write_word_raw(site, 0x03E00008);  // jr ra
    psx_write_word_raw(site + 4, 0);
    ctx_.gpr[enc::RA] = 0;
    const uint64_t frame_before = s_frame_count;
    s_frame_count = 10;
    // Three visits in frame 10 and one in frame 11 give a maximum of 3 and a current count of 1.
    // The first visit in frame 11 is what moves frame 10, with its 3 visits, into the history.
    for (int i = 0; i < 3; i++) dirty_ram_dispatch(&ctx_, site, 0);
    s_frame_count = 11;
    dirty_ram_dispatch(&ctx_, site, 0);
    s_frame_count = frame_before;
    EXPECT_EQ(g_site_dd954.max_per_frame, 3u);
    EXPECT_EQ(g_site_dd954.cur_frame, 11u);
    EXPECT_EQ(g_site_dd954.cur_count, 1u);
    char json[1024];
    const size_t n = dirty_ram_re954_json(json, sizeof json);
    EXPECT_EQ(n, std::strlen(json));
    const std::string text = json;
    EXPECT_NE(text.find("  \"reentry_interp_8001A954\": {\"max_per_frame\":0,\"cur_frame\":4294967295,"
                        "\"cur_count\":0,\"history\":[]},\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"dispatch_8001A954\": {\"max_per_frame\":3,\"cur_frame\":11,\"cur_count\":1,"
                        "\"history\":[{\"f\":10,\"n\":3,\"cyc\":"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"dispatch_80046264\""), std::string::npos);
    // A small buffer is never overrun and stays terminated.
    char small[40];
    EXPECT_LT(dirty_ram_re954_json(small, sizeof small), sizeof small);
    // The call above has already filled the buffer with this same text, so the unspecified order
    // in which the two arguments are evaluated makes no difference.
    EXPECT_EQ(std::strlen(small), dirty_ram_re954_json(small, sizeof small));
}

TEST_F(DispatchTest, MarkerRecordTakesTheNextSequenceUnlessFrozen) {
    dirty_ram_log_marker(0x80010000, 0x1234, 60);
    // Taken after the first marker: an unfrozen second marker would change both this sequence and
    // the recorded pc. The flag is cleared before the checks so that later tests log again.
    const uint64_t seq = g_dirty_ram_insn_log.seq;
    EXPECT_EQ(g_dirty_ram_insn_log.kind, 4);
    EXPECT_EQ(g_dirty_ram_insn_log.value, 0x1234u);
    g_insn_log_frozen = 1;
    dirty_ram_log_marker(0x80020000, 1, 60);
    g_insn_log_frozen = 0;
    EXPECT_EQ(g_dirty_ram_insn_log.seq, seq);
    EXPECT_EQ(g_dirty_ram_insn_log.pc, 0x80010000u);
}

/* Precise slices */

class PreciseSliceTest : public DispatchTest {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        g_psx_precise_slice = 1;
        g_i_stat = 0;
        g_i_mask = 0;
    }
    void TearDown() override {
        g_psx_precise_slice = 0;
        DispatchTest::TearDown();
    }
};

TEST_F(PreciseSliceTest, BlockThatFitsBeforeTheNextEventRunsCompiledUnlessForced) {
    EXPECT_EQ(psx_slice_block_impl(&ctx_, kStraight, 10, 0), 0);
    EXPECT_EQ(ctx_.gpr[enc::T0], 0u);
    // Forced: interpreted up to the first control transfer (the branch at +0x38 and its slot).
    ASSERT_EQ(psx_slice_block_impl(&ctx_, kStraight, 10, 1), 1);
    EXPECT_EQ(ctx_.pc, kSpin);
    EXPECT_EQ(g_slice_exit_reason, uint32_t(SLICE_EXIT_IRQ_OR_LEFT_BLOCK));
    // Six li instructions and the branch make seven; the delay slot is run as part of the branch's
    // step and is not counted separately.
    EXPECT_EQ(g_slice_last_committed, 7u);
    EXPECT_EQ(ctx_.gpr[13], 6u);
    EXPECT_EQ(g_precise_mode, 0) << "precise mode restored";
}

TEST_F(PreciseSliceTest, SwitchedOffOrInsideASliceNothingIsSliced) {
    g_psx_precise_slice = 0;
    EXPECT_EQ(psx_slice_block_impl(&ctx_, kStraight, 10, 1), 0);
    g_psx_precise_slice = 1;
    g_precise_mode = 1;
    EXPECT_EQ(psx_slice_block_impl(&ctx_, kStraight, 10, 1), 0);
    // TearDown does not reset this flag, so it must be put back here.
    g_precise_mode = 0;
}

TEST(PreciseSliceEnv, OnlyAValueStartingWithOneTurnsSlicesOn) {
    const std::pair<const char*, int> cases[] = {{"1", 1}, {"1yes", 1}, {"0", 0}, {"yes", 0}, {"", 0}, {nullptr, 0}};
    for (const auto& [value, on] : cases) {
        ScopedEnv env("PSX_PRECISE_SLICE", value);
        psx_precise_slice_init_from_env();
        EXPECT_EQ(g_psx_precise_slice, on) << env_case_name("PSX_PRECISE_SLICE", value);
    }
    g_psx_precise_slice = 0;
}

/* Call probe */

// The probe counts by the frame counter, which the tests that ran a machine before leave where
// they stopped: these tests start at frame 0 (the warm-up is counted from there) and put it back.
class XprobeTest : public ::testing::Test {
protected:
    void SetUp() override {
        dirty_ram_xprobe_reset();
        frame_before_ = s_frame_count;
        s_frame_count = 0;
    }
    void TearDown() override {
        dirty_ram_xprobe_reset();
        s_frame_count = frame_before_;
    }
    uint64_t frame_before_ = 0;
};

TEST_F(XprobeTest, WatchTextParsesHexAndDecimalUntilTheFirstBadToken) {
    dirty_ram_xprobe_watch_set("0x8001A954, 80046264");
    ASSERT_EQ(dirty_ram_xprobe_watch_count(), 2u);
    uint32_t pc = 0;
    EXPECT_EQ(dirty_ram_xprobe_watch_get(0, &pc), 1);
    // The segment bits are dropped, so 0x8001A954 is kept as 0x0001A954. The second number has no
    // 0x prefix and is read as decimal, though its digits look like an address.
    EXPECT_EQ(pc, 0x0001A954u);
    EXPECT_EQ(dirty_ram_xprobe_watch_get(1, &pc), 1);
    EXPECT_EQ(pc, 80046264u);
    EXPECT_EQ(dirty_ram_xprobe_watch_get(2, &pc), 0);

    // Semicolon, tab and space all separate entries. Parsing ends at zz, so the valid 0x40 after
    // it is lost and three entries remain.
    dirty_ram_xprobe_watch_set("0x10;0x20\t0x30 zz 0x40");
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 3u);
    dirty_ram_xprobe_watch_set(nullptr);
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), 0u);

    std::string many;
    for (int i = 0; i < 40; i++) many += std::to_string(i * 4) + " ";
    dirty_ram_xprobe_watch_set(many.c_str());
    EXPECT_EQ(dirty_ram_xprobe_watch_count(), uint32_t(XPROBE_WATCH_CAP));
}

TEST_F(XprobeTest, NotesCountWatchedCrossingsPerFrameIntoTheRings) {
    dirty_ram_xprobe_watch_set("0x8001A954");
    GuestCpuContext ctx{};
    ctx.gpr[4] = 0xA0;
    ctx.gpr[2] = 0xB0;
    s_frame_count = 5;
    dirty_ram_xprobe_call_note(&ctx, 0x80020000, 0x80010008, 0);  // not watched
    EXPECT_EQ(g_xdet_seq, 0u);
    for (int i = 0; i < 3; i++) {
        // With the last argument 0 the note records a0, the call's first argument; with 1 it
        // records v0, the result, under site 21 instead of 20.
        dirty_ram_xprobe_call_note(&ctx, 0x8001A954, 0x80010008, 0);
        dirty_ram_xprobe_call_note(&ctx, 0x8001A954, 0x80010008, 1);
    }
    s_frame_count = 6;
    // This note closes frame 5, whose summary is written when the first note of a later frame
    // arrives. It is also the seventh detail record, after three pairs.
    dirty_ram_xprobe_call_note(&ctx, 0x8001A954, 0x80010010, 0);
    EXPECT_EQ(g_xdet_seq, 7u);
    EXPECT_EQ(g_xdet[0].value, 0xA0u);
    EXPECT_EQ(g_xdet[1].value, 0xB0u);
    EXPECT_EQ(g_xdet[1].site, 21);
    ASSERT_EQ(g_xsum_seq, 1u);
    EXPECT_EQ(g_xsum[0].frame, 5u);
    // The frame's first note restarts the counts; the five after it are crossings.
    EXPECT_EQ(g_xsum[0].crossings, 5u);
    EXPECT_EQ(g_xsum[0].crossings_954, 5u);

    static char json[1 << 16];
    const size_t n = dirty_ram_xprobe_json(json, sizeof json);
    ASSERT_EQ(n, std::strlen(json));
    const std::string text = json;
    EXPECT_EQ(text.rfind("{\n    \"tripped\": 0, \"trip_frame\": 0, \"mixed_depth_now\": 0,\n", 0), 0u) << text;
    EXPECT_NE(text.find("\"watched\": [{\"f\":5,\"cyc\":"), std::string::npos);
    EXPECT_NE(text.find("\"op\":\"RES\",\"site\":20,\"src\":\"0x80010008\",\"tgt\":\"0x8001A954\",\"ds\":\"0x000000A0\""),
              std::string::npos);
    EXPECT_NE(text.find("\"summary\": [{\"f\":5,\"cr\":5,\"a954\":5,\"dmax\":0,\"stk\":0,\"cyc\":"), std::string::npos);
    EXPECT_NE(text.find("\"op\":\"?\""), std::string::npos) << "detail names only the first six opcodes";
    EXPECT_NE(text.find(",\"ist\":\"0x"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 5), "]\n  }");
}

TEST_F(XprobeTest, ArmedFrameThresholdTripsOnceWithItsMessage) {
    ScopedDeathTestStyle death_style("threadsafe");
    auto run = []() {
        fatal_reason_print_at_exit();
        dirty_ram_xprobe_watch_set("0x80030000");
        // Four notes make three crossings, since the first starts the frame's count, and three is
        // above the armed threshold of 2. The last argument is the warm-up in frames, none here.
        dirty_ram_xprobe_arm(2, 0, 0);
        GuestCpuContext ctx{};
        for (int i = 0; i < 4; i++) dirty_ram_xprobe_call_note(&ctx, 0x80030000, 0x80010000, 0);
        std::_Exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1),
                "xprobe: interp<->compiled boundary onset trip \\(per-frame crossings/host-stack over armed "
                "threshold \xE2\x80\x94 see xprobe rings\\)");
    // Within the warm-up frames nothing trips.
    dirty_ram_xprobe_watch_set("0x80030000");
    // Ten notes would pass the same threshold, but frame 0 lies within a warm-up of 1000 frames.
    // The watch list is set again because the one above was set in the child process.
    dirty_ram_xprobe_arm(2, 0, 1000);
    GuestCpuContext ctx{};
    for (int i = 0; i < 10; i++) dirty_ram_xprobe_call_note(&ctx, 0x80030000, 0x80010000, 0);
    SUCCEED();
}

}  // namespace
