// The block and function lockstep shadows: a stand-in for compiled code performs its accesses
// through the bus while they are recorded, and the interpreter's replay of the real guest code
// from the recorded context must agree, or the first divergence is reported.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/frame_count.h"
#include "base/lockstep.h"
#include "core/lockstep_shadow.h"
#include "core/memory.h"
#include "tests/core/interp_fixture.h"
#include "tests/support/json_value.h"

namespace {

// Runs one small guest function twice, as hand-written bus accesses and as an interpreter replay,
// and checks what the comparison reports. At function level, ls_func_enter arms the check, the
// leader call starts recording and ls_func_exit replays and compares. At block level, one leader
// call starts the recording and the next one ends it. Tests plant an error in a register or in the
// stored word and read the verdict from the JSON dumps. Both levels act only while the current
// frame number lies in their window.
constexpr uint32_t kFunc = 0x80040000, kData = 0x80050000, kRet = 0x80010100;

class LockstepShadowTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        ls_shadow_levels_reset();
        // The frame counter is a global, so its value is kept for TearDown. Frame 10 lies inside
        // the 0 to 100 windows used below and outside 20 to 30.
        saved_frame_ = s_frame_count;
        s_frame_count = 10;
        // f(a0): t0 = a0[0]; v0 = t0 + 1; a0[1] = v0; return.
        const uint32_t code[] = {enc::lw(enc::T0, 0, enc::A0), enc::nop(), enc::addiu(enc::V0, enc::T0, 1),
                                 enc::sw(enc::V0, 4, enc::A0), enc::jr(enc::RA), enc::nop()};
        // The first nop fills the load delay slot, since t0 is not yet usable right after lw, and
        // the last one fills the delay slot of jr.
        for (uint32_t i = 0; i < 6; i++) psx_write_word(kFunc + 4 * i, code[i]);
        // With 41 (0x29) as input, the correct result in v0 and in the second word is 42 (0x2A).
        psx_write_word(kData, 41);
        psx_write_word(kData + 4, 0);
        ctx_.gpr[enc::A0] = kData;
        ctx_.gpr[enc::RA] = kRet;
        ctx_.pc = kFunc;
    }
    void TearDown() override {
        ls_shadow_levels_reset();
        s_frame_count = saved_frame_;
        InterpTest::TearDown();
    }
    // What compiled code would do for f, with v0 off by v0_error.
    void compiled_body(uint32_t v0_error, uint32_t stored_error = 0) {
        // The read and the write go through the bus in the guest code's order, because the replay
        // matches accesses one by one. stored_error changes just the word in memory, while
        // v0_error changes just the register.
        const uint32_t t0 = psx_read_word(kData);
        psx_write_word(kData + 4, t0 + 1 + stored_error);
        ctx_.gpr[enc::T0] = t0;
        ctx_.gpr[enc::V0] = t0 + 1 + v0_error;
        ctx_.pc = kRet;
    }
    JsonValue json(int (*dump)(char*, size_t)) {
        char buf[4096];
        dump(buf, sizeof buf);
        JsonValue v;
        std::string error;
        // EXPECT is needed here, as the ASSERT macros return without a value and do not compile in
        // a function that returns one.
        EXPECT_TRUE(json_parse(buf, &v, &error)) << error << "\n" << buf;
        return v;
    }
    uint64_t saved_frame_ = 0;
};

TEST_F(LockstepShadowTest, FunctionThatAgreesIsCheckedWithoutDivergence) {
    ls_func_set_window(0, 100);
    ls_func_enter(kFunc, 1);
    // Leaders are named by physical address, so the mask turns 0x80040000 into 0x00040000.
    ls_at_leader(kFunc & 0x1FFFFFFF, &ctx_);
    EXPECT_EQ(g_ls_mode, LS_MODE_RECORD);
    compiled_body(0);
    const uint64_t cycles = psx_get_cycle_count();
    ls_func_exit(kFunc, &ctx_, 1);
    EXPECT_EQ(psx_get_cycle_count(), cycles) << "the replay runs on the replay clock";
    // This 42 was stored by compiled_body during recording; replayed stores do not reach memory.
    EXPECT_EQ(psx_read_word(kData + 4), 42u);
    EXPECT_EQ(g_ls_mode, LS_MODE_OFF);
    EXPECT_EQ(g_ls_replay_active, 0u);
    const JsonValue v = json(ls_get_func_json);
    EXPECT_EQ(v.get("found")->text, "0");
    EXPECT_EQ(v.get("segments_checked")->text, "1");
}

TEST_F(LockstepShadowTest, FunctionDifferingOnlyInV0ReportsGprTwo) {
    ls_func_set_window(0, 100);
    ls_func_enter(kFunc, 1);
    ls_at_leader(kFunc & 0x1FFFFFFF, &ctx_);
    // The stored word is right and v0 is 42 + 7 = 49 (0x31), so the accesses match and the
    // register comparison has to find the error. Register 2 is v0.
    compiled_body(7);
    ls_func_exit(kFunc, &ctx_, 1);
    const JsonValue v = json(ls_get_func_json);
    EXPECT_EQ(v.get("found")->text, "1");
    EXPECT_EQ(v.get("kind")->text, "gpr");
    EXPECT_EQ(v.get("reg")->text, "2");
    EXPECT_EQ(v.get("interp_expected")->text, "0x0000002A");
    EXPECT_EQ(v.get("compiled_actual")->text, "0x00000031");
    EXPECT_EQ(v.get("entry")->text, "0x80040000");
    // The trace lists the accesses in order as kind, width in bytes, address and value: the read
    // of 41, then the write of 42.
    ASSERT_EQ(v.get("trace")->items.size(), 2u);
    EXPECT_EQ(v.get("trace")->items[0].text, "R4:80050000=00000029");
    EXPECT_EQ(v.get("trace")->items[1].text, "W4:80050004=0000002A");
}

TEST_F(LockstepShadowTest, FunctionSkipsOutsideTheWindowAndOnConflicts) {
    ls_func_set_window(20, 30);
    // Frame 10 is below this window, so the entry must not start a check.
    ls_func_enter(kFunc, 1);
    ls_func_set_window(0, 100);
    ls_func_enter(kFunc, 0);  // not enabled
    ls_func_enter(kFunc, 1);
    ls_func_exit(kFunc + 8, &ctx_, 1);  // another function's exit
    ls_func_enter(kFunc, 1);
    ls_func_exit(kFunc, &ctx_, 1);  // no leader: nothing recorded
    const JsonValue v = json(ls_get_func_json);
    EXPECT_EQ(v.get("skipped_disabled")->text, "1");
    EXPECT_EQ(v.get("skipped_conflict")->text, "1");
    EXPECT_EQ(v.get("skipped_unhandled")->text, "1");
    EXPECT_EQ(v.get("found")->text, "0");
    // None of the skipped paths may leave the level marked busy.
    EXPECT_EQ(g_ls_level_busy, 0);
}

TEST_F(LockstepShadowTest, BlockLevelReportsAWrittenValueThatDiffers) {
    ls_set_window(0, 100);
    ls_at_leader(kFunc & 0x1FFFFFFF, &ctx_);
    EXPECT_EQ(g_ls_mode, LS_MODE_RECORD);
    EXPECT_EQ(ls_shadow_record_begin(), 0) << "the explicit interface waits while a block records";
    // v0 stays correct at 42 while memory receives 47 (0x2F), so the mismatch lies in the written
    // value.
    compiled_body(0, 5);
    // Reaching the next leader closes the block that began at kFunc and triggers its replay.
    ls_at_leader(kRet & 0x1FFFFFFF, &ctx_);
    const JsonValue v = json(ls_get_diverge_json);
    EXPECT_EQ(v.get("found")->text, "1");
    EXPECT_EQ(v.get("kind")->text, "write-val");
    EXPECT_EQ(v.get("block")->text, "0x00040000");
    EXPECT_EQ(v.get("addr")->text, "0x80050004");
    EXPECT_EQ(v.get("interp_expected")->text, "0x0000002A");
    EXPECT_EQ(v.get("compiled_actual")->text, "0x0000002F");
    EXPECT_EQ(v.get("blocks_checked")->text, "1");
    EXPECT_EQ(psx_read_word(kData + 4), 47u) << "the replay stored nothing";
    // A found divergence stops the block level.
    ls_at_leader(kFunc & 0x1FFFFFFF, &ctx_);
    EXPECT_EQ(g_ls_mode, LS_MODE_OFF);
}

TEST_F(LockstepShadowTest, BlockThatAgreesIsCountedAndSmallBuffersStillParse) {
    ls_set_window(0, 100);
    ls_at_leader(kFunc & 0x1FFFFFFF, &ctx_);
    compiled_body(0);
    ls_at_leader(kRet & 0x1FFFFFFF, &ctx_);
    // Frame 10 is now outside the window, yet the verdict and the count of checked blocks must
    // still be readable.
    ls_set_window(0, 0);
    EXPECT_EQ(json(ls_get_diverge_json).get("found")->text, "0");
    EXPECT_EQ(json(ls_get_diverge_json).get("blocks_checked")->text, "1");
    char small[8];
    ls_get_diverge_json(small, sizeof small);
    // A cut text must still end inside the buffer: at most 7 characters and the terminator.
    EXPECT_LT(std::strlen(small), sizeof small);
}

}  // namespace
