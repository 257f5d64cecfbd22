// GTE register moves on the context words: widths and extensions, the derived registers, the
// screen FIFO, FLAG, canonical form after a state load, and the record's own moves.
#include <gtest/gtest.h>

#include <cstring>

#include "gpu/gte.h"
#include "gpu/gte_state.h"

using namespace Krovaneth::GTE;

namespace {

// Gives each test a CPU context of its own, on which the word-level moves and commands work
// directly. The tests look both at what a read returns and at the stored words in gte_data and
// gte_ctrl, which are indexed by register number.
class GteRegisters : public ::testing::Test {
protected:
    // The context has no initializer, so without this the registers a test does not write would
    // hold leftover memory.
    void SetUp() override { std::memset(&ctx_, 0, sizeof ctx_); }
    GuestCpuContext ctx_;
};

// Covers the three widths of data register: whole words, signed halves and unsigned halves. The
// upper half of the written value is dropped for a half register, so VZ2 turns 0x12348765 into
// 0xFFFF8765, while SZ1 turns 0xFFFFFFFE into 0x0000FFFE.
TEST_F(GteRegisters, DataRegistersReadBackWithTheirWidth) {
    struct Case {
        const char* what;
        uint32_t reg, written, read;
    } const cases[] = {
        {"VXY0 whole", VXY0, 0x8001FFFF, 0x8001FFFF},
        {"VZ0 sign-extended", VZ0, 0x00008000, 0xFFFF8000},
        {"VZ1 positive", VZ1, 0xFFFF7FFF, 0x00007FFF},
        {"VZ2 sign-extended", VZ2, 0x12348765, 0xFFFF8765},
        {"RGBC whole", RGBC, 0xDEADBEEF, 0xDEADBEEF},
        {"OTZ zero-extended", OTZ, 0xFFFFFFFF, 0x0000FFFF},
        {"IR0 sign-extended", IR0, 0x0000F000, 0xFFFFF000},
        {"IR1 sign-extended", IR1, 0xFFFF8000, 0xFFFF8000},
        {"IR3 positive", IR3, 0xABCD1234, 0x00001234},
        {"SXY0 whole", SXY0, 0xFC0003FF, 0xFC0003FF},
        {"SZ1 zero-extended", SZ1, 0xFFFFFFFE, 0x0000FFFE},
        {"SZ3 zero-extended", SZ3, 0x00008000, 0x00008000},
        {"RGB2 whole", RGB2, 0x01020304, 0x01020304},
        {"RES1 keeps the word", RES1, 0x87654321, 0x87654321},
        {"MAC0 whole", MAC0, 0x80000000, 0x80000000},
        {"MAC3 whole", MAC3, 0xFFFFFFFF, 0xFFFFFFFF},
        {"LZCS whole", LZCS, 0x00FF00FF, 0x00FF00FF},
    };
    for (const Case& c : cases) {
        gte_write_data(&ctx_, c.reg, c.written);
        EXPECT_EQ(gte_read_data(&ctx_, c.reg), c.read) << c.what;
        // Looking at the stored word shows that the extension happens on the write; extending on
        // the read alone would pass the check above and fail here.
        EXPECT_EQ(ctx_.gte_data[c.reg], c.read) << c.what << ": the word is kept canonical";
    }
}

// The FLAG cases probe the ends of the error ranges: bits 13, 18, 23 and 30 raise bit 31, while
// bit 12 and bits 19-22 do not. Bit 31 is derived and not taken from the written value, so
// 0x80000FFF leaves 0: its bit 31 is ignored and its low twelve bits are dropped.
TEST_F(GteRegisters, ControlRegistersReadBackWithTheirWidth) {
    struct Case {
        const char* what;
        uint32_t reg, written, read;
    } const cases[] = {
        {"RT11RT12 whole", RT11RT12, 0x8000FFFF, 0x8000FFFF},
        {"RT33 sign-extended", RT33, 0x00008000, 0xFFFF8000},
        {"RT33 positive", RT33, 0xFFFF7FFF, 0x00007FFF},
        {"L33 sign-extended", L33, 0x1234FFFF, 0xFFFFFFFF},
        {"LB3 sign-extended", LB3, 0x0000F000, 0xFFFFF000},
        {"TRX whole", TRX, 0x80000001, 0x80000001},
        {"BBK whole", BBK, 0xFFFFFFFF, 0xFFFFFFFF},
        {"OFY whole", OFY, 0xFF880000, 0xFF880000},
        {"H sign-extended", H, 0x00008000, 0xFFFF8000},
        {"H positive", H, 0xFFFF7FFF, 0x00007FFF},
        {"DQA sign-extended", DQA, 0x00008000, 0xFFFF8000},
        {"DQB whole", DQB, 0x01400000, 0x01400000},
        {"ZSF3 sign-extended", ZSF3, 0x0000FFFF, 0xFFFFFFFF},
        {"ZSF4 positive", ZSF4, 0xFFFF0155, 0x00000155},
        {"FLAG keeps bits 12-30 and sums up bit 31", FLAG, 0xFFFFFFFF, 0xFFFFF000},
        {"FLAG bit 31 alone is not kept", FLAG, 0x80000FFF, 0x00000000},
        {"FLAG bit 12 alone is no error", FLAG, 0x00001FFF, 0x00001000},
        {"FLAG bits 19-22 are no error", FLAG, 0x00780000, 0x00780000},
        {"FLAG bit 13 is an error", FLAG, 0x00002000, 0x80002000},
        {"FLAG bit 18 is an error", FLAG, 0x00040000, 0x80040000},
        {"FLAG bit 23 is an error", FLAG, 0x00800000, 0x80800000},
        {"FLAG bit 30 is an error", FLAG, 0x40000000, 0xC0000000},
    };
    for (const Case& c : cases) {
        gte_write_ctrl(&ctx_, c.reg, c.written);
        EXPECT_EQ(gte_read_ctrl(&ctx_, c.reg), c.read) << c.what;
        EXPECT_EQ(ctx_.gte_ctrl[c.reg], c.read) << c.what << ": the word is kept canonical";
    }
}

TEST_F(GteRegisters, RegisterNumbersAbove31ReadZeroAndIgnoreWrites) {
    // Marks register 0 of both sets, because a number merely masked to five bits would turn 32
    // into 0 and overwrite these values.
    gte_write_data(&ctx_, VXY0, 0x11111111);
    gte_write_ctrl(&ctx_, RT11RT12, 0x22222222);
    // Masked to five bits, 63 and 0xFFFFFFFF would both land on register 31, which is FLAG in the
    // control set. The largest value also catches a range check done on a signed number, where it
    // would be -1.
    for (uint32_t reg : {32u, 33u, 63u, 0xFFFFFFFFu}) {
        gte_write_data(&ctx_, reg, 0xFFFFFFFF);
        gte_write_ctrl(&ctx_, reg, 0xFFFFFFFF);
        EXPECT_EQ(gte_read_data(&ctx_, reg), 0u) << reg;
        EXPECT_EQ(gte_read_ctrl(&ctx_, reg), 0u) << reg;
    }
    EXPECT_EQ(ctx_.gte_data[VXY0], 0x11111111u);
    EXPECT_EQ(ctx_.gte_ctrl[RT11RT12], 0x22222222u);
    EXPECT_EQ(ctx_.gte_ctrl[FLAG], 0u) << "a register past the end is not FLAG or anything else";
}

TEST_F(GteRegisters, IrgbAndOrgbFollowIr1ToIr3) {
    // Writing IRGB expands each 5-bit field into IR1-IR3 and reads back masked to 15 bits.
    gte_write_data(&ctx_, IRGB, 0xFFFF7FFF);
    // Each field of 0x7FFF is 31, and 31 << 7 is 0xF80.
    for (uint32_t reg : {IR1, IR2, IR3}) EXPECT_EQ(gte_read_data(&ctx_, reg), 0xF80u) << reg;
    EXPECT_EQ(gte_read_data(&ctx_, IRGB), 0x7FFFu);
    EXPECT_EQ(gte_read_data(&ctx_, ORGB), 0x7FFFu);

    // Three different fields, so that a swapped order would show: red 1 goes to IR1, green 17 to
    // IR2 and blue 3 to IR3.
    gte_write_data(&ctx_, IRGB, (3u << 10) | (17u << 5) | 1u);
    EXPECT_EQ(gte_read_data(&ctx_, IR1), 1u << 7);
    EXPECT_EQ(gte_read_data(&ctx_, IR2), 17u << 7);
    EXPECT_EQ(gte_read_data(&ctx_, IR3), 3u << 7);

    // Writing the IRs derives the packed colour: negative and zero give 0, large values 31.
    gte_write_data(&ctx_, IR1, 0x0FFF);  // 0xFFF >> 7 = 31
    // This is -5, which clamps to 0 instead of wrapping into the 5-bit field.
    gte_write_data(&ctx_, IR2, 0xFFFFFFFB);
    gte_write_data(&ctx_, IR3, 0x0200);  // 4
    EXPECT_EQ(gte_read_data(&ctx_, IRGB), 31u | (0u << 5) | (4u << 10));
    // 0x7FFF >> 7 is 255, which clamps to 31. The next two values sit on either side of the first
    // step: 0x7F still packs to 0 and 0x80 to 1.
    gte_write_data(&ctx_, IR1, 0x7FFF);
    gte_write_data(&ctx_, IR2, 0x007F);  // 0
    gte_write_data(&ctx_, IR3, 0x0080);  // 1
    const uint32_t packed = 31u | (0u << 5) | (1u << 10);
    EXPECT_EQ(gte_read_data(&ctx_, IRGB), packed);
    // The stored ORGB word has to follow the IR writes too, not just the value computed by a read.
    EXPECT_EQ(ctx_.gte_data[ORGB], packed);

    // ORGB cannot be written: it stays derived.
    gte_write_data(&ctx_, ORGB, 0x1234);
    EXPECT_EQ(gte_read_data(&ctx_, ORGB), packed);
}

// The count covers the leading bits equal to bit 31, including bit 31 itself, so it runs from 1 to
// 32. 0x80000000 gives 1 because bit 30 already differs, and 0xFFFFFFFE gives 31.
TEST_F(GteRegisters, LzcrCountsLeadingSignBits) {
    struct Case {
        uint32_t lzcs, lzcr;
    } const cases[] = {
        {0x00000000, 32}, {0xFFFFFFFF, 32}, {0x00000001, 31}, {0xFFFFFFFE, 31}, {0x80000000, 1},
        {0x7FFFFFFF, 1},  {0xFFFF0000, 16}, {0x00010000, 15}, {0x40000000, 1},  {0x20000000, 2},
    };
    for (const Case& c : cases) {
        gte_write_data(&ctx_, LZCS, c.lzcs);
        EXPECT_EQ(gte_read_data(&ctx_, LZCR), c.lzcr) << std::hex << c.lzcs;
        EXPECT_EQ(ctx_.gte_data[LZCR], c.lzcr) << std::hex << c.lzcs;
        gte_write_data(&ctx_, LZCR, 7);  // read-only
        EXPECT_EQ(gte_read_data(&ctx_, LZCR), c.lzcr) << std::hex << c.lzcs;
    }
}

TEST_F(GteRegisters, ScreenFifoMoves) {
    gte_write_data(&ctx_, SXY0, 0xA);
    gte_write_data(&ctx_, SXY1, 0xB);
    gte_write_data(&ctx_, SXY2, 0xC);
    EXPECT_EQ(gte_read_data(&ctx_, SXYP), 0xCu) << "SXYP mirrors SXY2";

    // The push moves SXY1 to SXY0 and SXY2 to SXY1 before storing the new value in SXY2, so 0xA
    // drops out.
    gte_write_data(&ctx_, SXYP, 0xD);  // pushes
    EXPECT_EQ(gte_read_data(&ctx_, SXY0), 0xBu);
    EXPECT_EQ(gte_read_data(&ctx_, SXY1), 0xCu);
    EXPECT_EQ(gte_read_data(&ctx_, SXY2), 0xDu);
    EXPECT_EQ(gte_read_data(&ctx_, SXYP), 0xDu);

    gte_write_data(&ctx_, SXY2, 0xE);  // replaces the newest entry only
    EXPECT_EQ(gte_read_data(&ctx_, SXY0), 0xBu);
    EXPECT_EQ(gte_read_data(&ctx_, SXY1), 0xCu);
    EXPECT_EQ(gte_read_data(&ctx_, SXYP), 0xEu);
    // The mirror is kept in the stored word as well, so replacing SXY2 has to update two words.
    EXPECT_EQ(ctx_.gte_data[SXYP], 0xEu);
}

// Compiled code may leave non-canonical words; a state load certainly can.
TEST_F(GteRegisters, CanonicalFormAfterALoadAndBeforeEveryWrite) {
    // The pattern has bit 15 set and an upper half that is neither 0 nor 0xFFFF, so sign and zero
    // extension both change it visibly. Adding the register number makes each word distinct: OTZ,
    // register 7, must become 0x00008F87.
    auto scribble = [&] {
        for (uint32_t r = 0; r < 32; r++) {
            ctx_.gte_data[r] = 0xF0F08F80u + r;
            ctx_.gte_ctrl[r] = 0xF0F08F80u + r;
        }
    };
    // Checks both register sets after one canonicalization. FLAG is the exception to note: its low
    // twelve bits remain, so the masking seen on a CTC2 write is not part of the canonical form.
    auto expect_canonical = [&](const char* when) {
        SCOPED_TRACE(when);
        for (uint32_t r : {OTZ, SZ0, SZ1, SZ2, SZ3}) EXPECT_EQ(ctx_.gte_data[r], 0x8F80u + r) << r;
        for (uint32_t r : {VZ0, VZ1, VZ2, IR0, IR1, IR2, IR3}) EXPECT_EQ(ctx_.gte_data[r], 0xFFFF8F80u + r) << r;
        EXPECT_EQ(ctx_.gte_data[SXYP], ctx_.gte_data[SXY2]);
        EXPECT_EQ(ctx_.gte_data[RES1], 0xF0F08F80u + RES1) << "RES1 whole";
        EXPECT_EQ(ctx_.gte_data[IRGB], 0u) << "negative IRs pack to 0";
        EXPECT_EQ(ctx_.gte_data[ORGB], 0u);
        EXPECT_EQ(ctx_.gte_data[LZCR], 4u) << "0xF0F08F9E has four leading ones";
        EXPECT_EQ(ctx_.gte_data[VXY0], 0xF0F08F80u) << "whole words untouched";
        for (uint32_t r : {RT33, L33, LB3, H, DQA, ZSF3, ZSF4}) EXPECT_EQ(ctx_.gte_ctrl[r], 0xFFFF8F80u + r) << r;
        EXPECT_EQ(ctx_.gte_ctrl[FLAG], 0xF0F08F9Fu) << "FLAG as stored";
        EXPECT_EQ(ctx_.gte_ctrl[TRX], 0xF0F08F85u);
    };
    scribble();
    gte_canonicalize_cpu_state(&ctx_);
    expect_canonical("state load");
    scribble();
    // Writes MAC1 its own value, so the differences found afterwards come from the
    // canonicalization that goes with the write.
    gte_write_data(&ctx_, MAC1, ctx_.gte_data[MAC1]);
    expect_canonical("data write");
    scribble();
    // A control write must also put the data registers in order, since the same check looks at
    // both sets.
    gte_write_ctrl(&ctx_, TRY, ctx_.gte_ctrl[TRY]);
    expect_canonical("control write");
}

TEST_F(GteRegisters, FlagErrorBitIsSummedByCtc2AndByCommands) {
    gte_write_ctrl(&ctx_, FLAG, 0x00040000);  // SZ3/OTZ saturated, written by hand
    EXPECT_EQ(gte_read_ctrl(&ctx_, FLAG), 0x80040000u) << "bit 31 is summed up at once";

    // A command starts from 0: SQR of zero IRs raises nothing, and leaves RES1 alone.
    gte_write_data(&ctx_, RES1, 0x5EED5EED);
    // FLAG still holds 0x80040000 from the write above, so reading 0 afterwards shows that the
    // command cleared it.
    gte_execute(&ctx_, 0x00080028);
    EXPECT_EQ(gte_read_ctrl(&ctx_, FLAG), 0u);
    EXPECT_EQ(gte_read_data(&ctx_, RES1), 0x5EED5EEDu);

    // AVSZ3 that saturates OTZ: bit 18 and the error summary.
    gte_write_ctrl(&ctx_, ZSF3, 0x1000);
    // The sum of three 0xFFFF depths is 0x2FFFD. Times 0x1000 and shifted right by 12 it stays
    // 0x2FFFD, which is above 0xFFFF and saturates OTZ.
    for (uint32_t r : {SZ1, SZ2, SZ3}) gte_write_data(&ctx_, r, 0xFFFF);
    gte_execute(&ctx_, 0x0158002D);
    EXPECT_EQ(gte_read_ctrl(&ctx_, FLAG), 0x80040000u);
    EXPECT_EQ(gte_read_data(&ctx_, OTZ), 0xFFFFu);
}

TEST_F(GteRegisters, RecordMovesFollowTheWordRules) {
    // Zero-initialized, which the first AVSZ3 below relies on: ZSF3 is not set before it.
    GTEState s{};
    gte_mtc2(s, VZ0, 0xFFFF8000);
    gte_mtc2(s, IR1, 0xFFFF8000);
    EXPECT_EQ(gte_mfc2(s, VZ0), 0xFFFF8000u);
    EXPECT_EQ(s.V[0].z, -0x8000) << "the record holds the signed value";
    EXPECT_EQ(gte_mfc2(s, IR1), 0xFFFF8000u);
    gte_mtc2(s, IRGB, 0x7FFF);
    EXPECT_EQ(s.IR[1], 0xF80);
    EXPECT_EQ(gte_mfc2(s, ORGB), 0x7FFFu);
    gte_mtc2(s, SXYP, 0x12345678);
    EXPECT_EQ(s.SXY2, 0x12345678u);
    // As with the context words, a register number past 31 reads 0.
    EXPECT_EQ(gte_mfc2(s, 40), 0u);

    gte_ctc2(s, FLAG, 0xFFFFFFFF);
    EXPECT_EQ(gte_cfc2(s, FLAG), 0xFFFFF000u);
    gte_mtc2(s, RES1, 0xCAFEF00D);
    // H is held as 65535 for the divider, yet CFC2 returns it sign-extended as 0xFFFFFFFF. The two
    // views must stay different.
    gte_ctc2(s, H, 0xFFFF);
    EXPECT_EQ(s.H, 0xFFFF) << "the divider takes H unsigned";
    EXPECT_EQ(gte_cfc2(s, H), 0xFFFFFFFFu);
    gte_ctc2(s, DQA, 0x8000);
    EXPECT_EQ(s.DQA, -0x8000);
    EXPECT_EQ(gte_cfc2(s, DQA), 0xFFFF8000u);
    // The low half is the first element and the high half the second: 0xFFFE becomes -2 in
    // RT[1][1], and 3 goes to RT[1][2].
    gte_ctc2(s, RT22RT23, 0x0003FFFE);
    EXPECT_EQ(s.RT[1][1], -2);
    EXPECT_EQ(s.RT[1][2], 3);

    // A command's error bit survives later moves on the record.
    s.FLAG = 0;
    s.H = 0;
    s.SZ3 = 0;
    gte_avsz3(s, 0);  // nothing saturates: FLAG stays 0
    EXPECT_EQ(s.FLAG, 0u);
    s.ZSF3 = 0x1000;
    // The same saturating sum as in the context test, so bits 18 and 31 are set by the command
    // itself.
    s.SZ1 = s.SZ2 = s.SZ3 = 0xFFFF;
    gte_avsz3(s, 0);
    // An unrelated move between the command and the FLAG read; it must not rebuild or drop the
    // error bit.
    gte_mtc2(s, VXY0, 1);
    EXPECT_EQ(gte_cfc2(s, FLAG), 0x80040000u);
    EXPECT_EQ(gte_mfc2(s, RES1), 0xCAFEF00Du) << "commands keep RES1";
}

// A begin inside a bracket answers 0, so that only the caller that opened it closes it.
TEST(GteReplaySandbox, BeginsOnceUntilEnded) {
    // The bracket is state shared by the process, so the test has to close each one it opens or
    // later tests would run sandboxed.
    EXPECT_EQ(gte_replay_side_effects_begin(), 1);
    EXPECT_TRUE(gte_replay_sandboxed());
    EXPECT_EQ(gte_replay_side_effects_begin(), 0);
    // One end is enough after two begins, because the refused begin did not add a level.
    gte_replay_side_effects_end();
    EXPECT_FALSE(gte_replay_sandboxed());
    EXPECT_EQ(gte_replay_side_effects_begin(), 1);
    gte_replay_side_effects_end();
}

}  // namespace
