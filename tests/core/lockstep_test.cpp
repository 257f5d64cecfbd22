// The lockstep shadow trace through the real bus: recording, replay without memory access, the
// trace's end and its capacity.
#include <gtest/gtest.h>

#include "base/lockstep.h"
#include "core/memory.h"
#include "tests/core/interp_fixture.h"

namespace {

// Records bus accesses, then repeats them in replay mode, where reads are answered from the trace
// and writes are compared with it. The order is ls_shadow_record_begin, accesses,
// ls_shadow_record_end, then ls_shadow_replay_begin, accesses and ls_shadow_replay_end, which
// returns 1 for a match and 0 otherwise. One finished recording can be replayed several times. The
// recorder's state is global, so TearDown aborts whatever a failed assertion left open before the
// base fixture shuts down.
class LockstepTest : public InterpTest {
protected:
    void TearDown() override {
        ls_shadow_abort();
        InterpTest::TearDown();
    }
};

TEST_F(LockstepTest, ReplayAnswersRecordedReadsAndLeavesMemoryUnchanged) {
    psx_write_word(0x80020000, 0xAABBCCDD);
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    EXPECT_EQ(ls_shadow_record_begin(), 0) << "one recording at a time";
    EXPECT_EQ(psx_read_word(0x80020000), 0xAABBCCDDu);
    psx_write_half(0x80020010, 0x1234);
    psx_write_byte(0x80020020, 0x56);
    uint32_t n = 0;
    // Starts at -1 so that the 0 checked below proves the value was written.
    int saw = -1;
    ASSERT_EQ(ls_shadow_record_end(&n, &saw), 1);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(saw, 0);

    // Memory changes after the recording; the replay must neither see nor make changes.
    psx_write_word(0x80020000, 0);
    // Memory now disagrees with the trace, so a replay that looked at memory instead of the trace
    // would fail below.
    psx_write_half(0x80020010, 0x9999);
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    EXPECT_EQ(g_ls_replay_active, 1u);
    EXPECT_EQ(psx_read_word(0x80020000), 0xAABBCCDDu) << "the recorded value";
    psx_write_half(0x80020010, 0x1234);
    psx_write_byte(0x80020020, 0x77);  // a different value: compared, not stored
    uint32_t idx = 0, pc = 0, addr = 0, expected = 0, actual = 0;
    int kind = -1;
    EXPECT_EQ(ls_shadow_replay_end(&idx, &kind, &pc, &addr, &expected, &actual), 0);
    // The first two accesses match and the third differs, so the index comes back as 3.
    EXPECT_EQ(idx, 3u);
    EXPECT_EQ(kind, LS_MISMATCH_WRITE_VALUE);
    EXPECT_EQ(addr, 0x80020020u);
    // The expected value is the one the replay produced, and the actual value is the one recorded.
    EXPECT_EQ(expected, 0x77u);
    EXPECT_EQ(actual, 0x56u);
    EXPECT_EQ(psx_read_half(0x80020010), 0x9999u) << "replay stores leave memory unchanged";
    EXPECT_EQ(psx_read_byte(0x80020020), 0x56u);
    EXPECT_EQ(g_ls_mode, LS_MODE_OFF);
    EXPECT_EQ(g_ls_replay_active, 0u);
}

TEST_F(LockstepTest, ReadPastTheTraceAnswersZeroAndFailsTheReplay) {
    psx_write_word(0x80020000, 0x12345678);
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    psx_read_word(0x80020000);
    // Both result pointers may be null when the caller needs just the return value.
    ASSERT_EQ(ls_shadow_record_end(nullptr, nullptr), 1);
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    EXPECT_EQ(psx_read_word(0x80020000), 0x12345678u);
    EXPECT_EQ(psx_read_word(0x80020000), 0u) << "one read more than recorded";
    EXPECT_EQ(ls_replay_ran_out(), 1);
    EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    // An exact replay succeeds; a different address is a read mismatch.
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    EXPECT_EQ(psx_read_word(0x80020000), 0x12345678u);
    EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    // The address differs from the recorded one, so the answer is 0 and not the recorded
    // 0x12345678.
    EXPECT_EQ(psx_read_word(0x80020004), 0u);
    int kind = 0;
    uint32_t expected = 0, actual = 0;
    EXPECT_EQ(ls_shadow_replay_end(nullptr, &kind, nullptr, nullptr, &expected, &actual), 0);
    EXPECT_EQ(kind, LS_MISMATCH_READ);
    // For a read mismatch these two carry addresses: the one the replay asked for, then the
    // recorded one.
    EXPECT_EQ(expected, 0x80020004u);
    EXPECT_EQ(actual, 0x80020000u);
}

TEST_F(LockstepTest, AccessCapSetsOverflowAndRefusesTheReplay) {
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    // One access more than the trace can hold. The mask keeps the addresses within 4 KiB, however
    // long the loop runs.
    for (uint32_t i = 0; i < LS_TRACE_CAP + 1; i++) psx_read_byte(0x80030000 + (i & 0xFFF));
    uint32_t n = 0;
    // The call reports failure but still fills in the count. A trace with a lost access cannot be
    // compared in full, so the replay is refused as well.
    EXPECT_EQ(ls_shadow_record_end(&n, nullptr), 0) << "the trace overflowed";
    EXPECT_EQ(n, LS_TRACE_CAP) << "the 65,537th access is not stored";
    EXPECT_EQ(ls_trace_overflowed(), 1);
    EXPECT_EQ(ls_shadow_replay_begin(), 0);
    // A new recording starts clean.
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    EXPECT_EQ(ls_trace_overflowed(), 0);
    // Ends the recording without a result, so that none is open when the test finishes.
    ls_shadow_abort();
}

TEST_F(LockstepTest, SuppressedAccessesAreNotRecorded) {
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ls_suppress_begin();
    psx_read_word(0x80020000);
    ls_suppress_end();
    // An unmatched end has to leave the count at 0, and the next read must be recorded again.
    ls_suppress_end();  // never below zero
    EXPECT_EQ(g_ls_suppress_record, 0);
    psx_read_word(0x80020000);
    uint32_t n = 0;
    ASSERT_EQ(ls_shadow_record_end(&n, nullptr), 1);
    // Two reads were made but the first was suppressed, so the trace holds one.
    EXPECT_EQ(n, 1u);
}

}  // namespace
