// MDEC decoder through its ports: the status word through a command's life, the table commands,
// run-length decoding cases, truncated streams, output reads past the end, the DMA readiness
// rules and the start-up self-test of the vectorised kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/psx_cycles.h"
#include "disc/mdec.h"
#include "disc/mdec_kernels.h"
#include "disc/mdec_state.h"
#include "tests/support/fatal_reason.h"
#include "tests/support/mdec_stream.h"

namespace {

constexpr uint32_t kData = 0x1F801820;
constexpr uint32_t kStatus = 0x1F801824;

void send(const std::vector<uint32_t>& words) {
    for (uint32_t w : words) mdec_write(kData, w);
}

std::vector<uint32_t> drain() {
    std::vector<uint32_t> out;
    while (mdec_dma_read_ready()) out.push_back(mdec_read(kData));
    return out;
}

MdecDebugState state() {
    MdecDebugState s;
    mdec_debug_get_state(&s);
    return s;
}

const std::vector<uint8_t> kFlatQuant(64, 2);

class MdecTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycles_reset_for_boot();
        mdec_set_kernels(nullptr);
        mdec_init();
    }
    // A decoder left busy would read as a movie playing to the tests after this one.
    void TearDown() override { mdec_init(); }
    void load_tables() {
        send(mdec_test_quant_command(kFlatQuant.data(), kFlatQuant.data()));
        send(mdec_test_idct_command());
    }
};

TEST_F(MdecTest, StatusFollowsACommandFromIdleThroughParametersToWaitingOutput) {
    EXPECT_EQ(mdec_read(kStatus), 0x80040000u) << "after a reset: no output, block 4, depth 0, field 0";
    mdec_write(kStatus, 0x60000000);
    EXPECT_EQ(mdec_read(kStatus), 0x90040000u) << "DMA input requested while idle";
    load_tables();
    EXPECT_EQ(mdec_read(kStatus), 0x9004FFFFu) << "tables received: idle again, depth bits from the table command";

    const MdecTestPicture pic = mdec_test_picture(16, 16);
    const std::vector<uint32_t> cmd =
        mdec_test_decode_command(mdec_test_encode_color(pic, kFlatQuant.data(), kFlatQuant.data(), 1), 2, 0, 0);
    const uint32_t words = uint32_t(cmd.size() - 1);
    ASSERT_GE(words, 3u);
    mdec_write(kData, cmd[0]);
    EXPECT_EQ(mdec_read(kStatus), 0xB4040000u | (words - 1)) << "busy, 24-bit, remaining words minus 1";
    EXPECT_EQ(mdec_dma_write_ready(), 1);
    mdec_write(kData, cmd[1]);
    EXPECT_EQ(mdec_read(kStatus), 0xB4040000u | (words - 2));
    for (size_t i = 2; i < cmd.size(); i++) mdec_write(kData, cmd[i]);
    EXPECT_EQ(mdec_read(kStatus), 0x4C04FFFFu) << "output waiting, DMA output requested, input held";
    EXPECT_EQ(mdec_dma_write_ready(), 0);
    EXPECT_EQ(drain().size(), size_t(MDEC_OUT24_BYTES / 4));
    EXPECT_EQ(mdec_read(kStatus), 0x9404FFFFu) << "read out: idle";
    EXPECT_EQ(state().last_status, 0x9404FFFFu);

    mdec_write(kStatus, 0x80000000);
    EXPECT_EQ(mdec_read(kStatus), 0x80040000u) << "reset drops the DMA requests, the depth and the count";
}

// A decode of no words counts down to 0xFFFF like any finished command; a command word that is
// not a command shows its own low bits, as the console does.
TEST_F(MdecTest, CommandsThatCollectNothingLeaveTheDecoderIdle) {
    const struct {
        uint32_t word, low_bits;
    } cases[] = {{0x20000000u, 0xFFFF}, {0x00000000u, 0}, {0x80000000u, 0}, {0xE0001234u, 0x1234}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const uint32_t count = mdec_get_decode_count();
        mdec_write(kData, c.word);
        EXPECT_EQ(mdec_read(kStatus) & 0x2000FFFFu, c.low_bits) << "not busy";
        EXPECT_EQ(mdec_get_decode_count(), count);
        EXPECT_EQ(mdec_dma_write_ready(), 1);
    }
}

TEST_F(MdecTest, TableCommandsStoreQuantisationAndTransposedIdctEntries) {
    uint8_t luma[64], chroma[64];
    for (int i = 0; i < 64; i++) luma[i] = uint8_t(i + 1), chroma[i] = uint8_t(200 - i);
    send(mdec_test_quant_command(luma, chroma));
    EXPECT_EQ(std::memcmp(g_mdec.luma_quant, luma, 64), 0);
    EXPECT_EQ(std::memcmp(g_mdec.chroma_quant, chroma, 64), 0);
    // Bit 0 clear: 32 halfwords, luma only, chroma a copy.
    std::vector<uint32_t> luma_only{0x40000000};
    for (int i = 0; i < 64; i += 4)
        luma_only.push_back(uint32_t(luma[i]) | luma[i + 1] << 8 | luma[i + 2] << 16 | uint32_t(luma[i + 3]) << 24);
    send(luma_only);
    EXPECT_EQ(std::memcmp(g_mdec.chroma_quant, luma, 64), 0);

    std::vector<uint32_t> idct{0x60000000};
    for (int i = 0; i < 64; i += 2) {
        const uint16_t a = uint16_t(-8 * i - 5), b = uint16_t(8 * (i + 1) + 7);
        idct.push_back(uint32_t(a) | uint32_t(b) << 16);
    }
    send(idct);
    for (int i = 0; i < 64; i++) {
        const int16_t uploaded = int16_t(i % 2 ? 8 * i + 7 : -8 * i - 5);
        EXPECT_EQ(g_mdec.idct.scale[(i & 7) * 8 + i / 8], int16_t(uploaded >> 3)) << i;
    }
}

struct RleCase {
    const char* name;
    std::vector<uint16_t> input;
    uint8_t qt0, qt_rest;
    std::vector<std::pair<int, int16_t>> want;  // linear index, value; the rest 0
    uint32_t consumed;
};

TEST_F(MdecTest, RunLengthDecodingDequantisesRoundsAndClamps) {
    const std::vector<RleCase> cases = {
        {"positive DC rounds toward zero", {0x0005, 0xFE00}, 2, 1, {{0, 5 * 2 * 16 - 8}}, 2},
        {"negative DC rounds toward zero", {0x03FB, 0xFE00}, 2, 1, {{0, -5 * 2 * 16 + 8}}, 2},
        {"zero DC", {0x0000, 0xFE00}, 2, 1, {}, 2},
        {"qt[0] of 0 gives c x 32", {0x0005, 0xFE00}, 0, 1, {{0, 160}}, 2},
        {"DC clamps high", {0x01FF, 0xFE00}, 255, 1, {{0, 0x3FFF}}, 2},
        {"DC clamps low", {0x0200, 0xFE00}, 255, 1, {{0, -0x4000}}, 2},
        {"padding before the DC word", {0xFE00, 0xFE00, 0x0001, 0xFE00}, 1, 1, {{0, 8}}, 4},
        // q = 4 from the DC word; AC 3 at position 1 (linear 8): ((3 x 4 x 10) >> 3) x 16 - 8.
        {"AC with run and rounding", {0x1000, 0x0003, 0x0BFD, 0xFE00}, 1, 10,
         {{8, ((3 * 40) >> 3) * 16 - 8}, {zigzag_to_linear[4], ((-3 * 40) >> 3) * 16 + 8}}, 4},
        {"AC with m = 0 gives e x 32 (q 0)", {0x0000, 0x0007, 0xFE00}, 1, 10, {{8, 7 * 32}}, 3},
        {"run past 63 ends the block", {0x0400, 0xFC01, 0x0001}, 1, 1, {}, 2},
        {"input ending while skipping uses 0xFE00 as the DC", {0xFE00}, 1, 1, {{0, -0x200 * 16 + 8}}, 1},
    };
    for (const RleCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t qt[64];
        std::memset(qt, c.qt_rest, sizeof qt);
        qt[0] = c.qt0;
        int16_t coeffs[64];
        uint32_t pos = 0;
        mdec_rle_decode_block(c.input.data(), &pos, uint32_t(c.input.size()), qt, coeffs);
        int16_t want[64] = {};
        for (const auto& [index, value] : c.want) want[index] = value;
        for (int i = 0; i < 64; i++) EXPECT_EQ(coeffs[i], want[i]) << "index " << i;
        EXPECT_EQ(pos, c.consumed);
    }
}

TEST_F(MdecTest, BlockWith63AcValuesEndsWithoutAnEndWordAndTheNextSkipsThePadding) {
    std::vector<uint16_t> in{0x0001};
    for (int i = 1; i <= 63; i++) in.push_back(uint16_t(i % 7 + 1));
    const uint32_t first_end = uint32_t(in.size());
    in.push_back(0xFE00);  // padding
    in.push_back(0x0002);  // the next block's DC
    in.push_back(0xFE00);
    uint8_t qt[64];
    std::memset(qt, 1, sizeof qt);
    int16_t coeffs[64];
    uint32_t pos = 0;
    EXPECT_EQ(mdec_rle_decode_block(in.data(), &pos, uint32_t(in.size()), qt, coeffs), 14) << "the last diagonal";
    EXPECT_EQ(pos, first_end) << "stops at position 63 without reading the padding";
    EXPECT_EQ(coeffs[63], int16_t(32 * (63 % 7 + 1)));
    mdec_rle_decode_block(in.data(), &pos, uint32_t(in.size()), qt, coeffs);
    EXPECT_EQ(coeffs[0], 2 * 16 - 8);
    EXPECT_EQ(pos, uint32_t(in.size()));
}

// One whole macroblock, then k blocks of the next: only the whole one comes out.
TEST_F(MdecTest, TruncatedColourStreamsStopWithTheirReasonAndWholeMacroblocksOnly) {
    load_tables();
    const MdecTestPicture pic = mdec_test_picture(32, 16);
    const std::vector<uint16_t> two = mdec_test_encode_color(pic, kFlatQuant.data(), kFlatQuant.data(), 1);
    // Block boundaries: an end word closes each block (the last may end with the input).
    std::vector<size_t> block_end;
    for (size_t i = 1; i < two.size(); i++)
        if (two[i] == 0xFE00) block_end.push_back(i + 1);
    ASSERT_GE(block_end.size(), 11u);
    const std::vector<uint16_t> one(two.begin(), two.begin() + long(block_end[5]));
    send(mdec_test_decode_command(one, 2, 0, 0));
    const std::vector<uint32_t> whole = drain();
    ASSERT_EQ(whole.size(), size_t(MDEC_OUT24_BYTES / 4));

    for (uint32_t k = 0; k <= 5; k++) {
        SCOPED_TRACE(k);
        std::vector<uint16_t> in(two.begin(), two.begin() + long(block_end[5 + k]));
        if (in.size() % 2) in.pop_back();  // an odd cut ends inside the last block's end word
        send(mdec_test_decode_command(in, 2, 0, 0));
        const MdecDebugState s = state();
        EXPECT_EQ(s.decode_stop_reason, k == 0 ? 1u : k + 2);
        EXPECT_EQ(s.decode_macroblocks, 1u);
        EXPECT_EQ(s.decode_blocks, 6 + k);
        EXPECT_EQ(s.decode_input_pos, uint32_t(in.size()));
        EXPECT_EQ(s.decode_input_end, uint32_t(in.size()));
        EXPECT_EQ(drain(), whole);
    }
}

TEST_F(MdecTest, ReadsPastTheEndGiveZerosAndCountUnderflows) {
    load_tables();
    std::vector<int8_t> px(64, 10);
    send(mdec_test_decode_command(mdec_test_encode_mono(px, kFlatQuant.data(), 1), 1, 0, 0));
    ASSERT_EQ(state().output_size, 64u);
    for (int i = 0; i < 16; i++) mdec_read(kData);
    EXPECT_EQ(mdec_dma_read_ready(), 0);
    EXPECT_EQ(mdec_read(kData), 0u);
    EXPECT_EQ(mdec_dma_read_word(), 0u);
    const MdecDebugState s = state();
    EXPECT_EQ(s.dma_read_underflows, 2u);
    EXPECT_EQ(s.dma_out_words, 18u);
    EXPECT_EQ(s.output_size, 0u) << "a drained output is forgotten";
    EXPECT_EQ(s.output_pos, 0u);
}

TEST_F(MdecTest, DataPortAcceptsWordsWhileOutputWaitsButDmaInputWaits) {
    load_tables();
    std::vector<int8_t> px(128, -20);
    const std::vector<uint32_t> cmd = mdec_test_decode_command(mdec_test_encode_mono(px, kFlatQuant.data(), 1), 1, 1, 0);
    send(cmd);
    ASSERT_EQ(mdec_dma_read_ready(), 1);
    EXPECT_EQ(mdec_dma_write_ready(), 0);
    EXPECT_EQ(mdec_dma_write_words(cmd.data(), uint32_t(cmd.size())), 0u) << "block input stops at waiting output";
    // The port takes a new command: the old output is discarded when its decode runs.
    const uint32_t count = mdec_get_decode_count();
    send(cmd);
    EXPECT_EQ(mdec_get_decode_count(), count + 1);
    EXPECT_EQ(state().output_size, 128u);
    std::vector<uint32_t> words(64);
    EXPECT_EQ(mdec_dma_read_words(words.data(), 64), 32u) << "block reads stop at the end of the data";
    EXPECT_EQ(mdec_dma_write_words(cmd.data(), uint32_t(cmd.size())), uint32_t(cmd.size()));
    EXPECT_EQ(mdec_dma_read_ready(), 1);
}

// DMA's block entry points take parameter words and hand out output words in bulk; in chunks
// that split commands and the output anywhere they move exactly what the port moves word by word.
TEST_F(MdecTest, BlockTransfersMoveWhatTheDataPortMoves) {
    const auto write_in_chunks = [](const std::vector<uint32_t>& words, uint32_t chunk) {
        for (size_t at = 0; at < words.size();) {
            const uint32_t n = uint32_t(std::min<size_t>(chunk, words.size() - at));
            const uint32_t used = mdec_dma_write_words(words.data() + at, n);
            ASSERT_GT(used, 0u) << "input taken at word " << at;
            at += used;
        }
    };
    write_in_chunks(mdec_test_quant_command(kFlatQuant.data(), kFlatQuant.data()), 3);
    write_in_chunks(mdec_test_idct_command(), 5);
    const std::vector<uint32_t> cmd = mdec_test_decode_command(
        mdec_test_encode_color(mdec_test_picture(32, 16), kFlatQuant.data(), kFlatQuant.data(), 1), 2, 0, 0);
    send(cmd);
    const std::vector<uint32_t> want = drain();
    ASSERT_EQ(want.size(), size_t(2 * MDEC_OUT24_BYTES / 4));
    for (const uint32_t chunk : {1u, 2u, 7u, 1000u}) {
        write_in_chunks(cmd, chunk);
        std::vector<uint32_t> got(want.size() + 8);
        size_t n = 0;
        while (uint32_t k = mdec_dma_read_words(got.data() + n, std::min<uint32_t>(chunk, uint32_t(got.size() - n)))) n += k;
        got.resize(n);
        EXPECT_EQ(got, want) << "chunks of " << chunk;
        EXPECT_EQ(state().dma_out_words, uint32_t(want.size()));
        EXPECT_EQ(state().output_size, 0u) << "a drained output is forgotten";
        EXPECT_EQ(state().decode_macroblocks, 2u);
    }
}

TEST_F(MdecTest, BeforeAnyIdctUploadEveryBlockDecodesToZero) {
    send(mdec_test_quant_command(kFlatQuant.data(), kFlatQuant.data()));
    std::vector<int8_t> px(64);
    for (int i = 0; i < 64; i++) px[i] = int8_t(i * 3 - 90);
    send(mdec_test_decode_command(mdec_test_encode_mono(px, kFlatQuant.data(), 1), 1, 1, 0));
    for (uint32_t w : drain()) EXPECT_EQ(w, 0u);
    send(mdec_test_decode_command(mdec_test_encode_mono(px, kFlatQuant.data(), 1), 1, 0, 0));
    for (uint32_t w : drain()) EXPECT_EQ(w, 0x80808080u) << "unsigned zero";
}

TEST_F(MdecTest, DmaInputEndHookCountsWords) {
    mdec_debug_dma_in_start(0);
    mdec_debug_dma_in_end(0, 33);
    mdec_debug_dma_in_end(0, 7);
    EXPECT_EQ(state().dma_in_words, 40u);
    mdec_write(kStatus, 0x80000000);
    EXPECT_EQ(state().dma_in_words, 0u);
}

TEST(MdecSelfTest, VectorisedKernelsMatchTheReference) {
    char why[160];
    EXPECT_EQ(mdec_selftest(&g_mdec_kernels_fast, why, sizeof why), 0) << why;
}

// The largest row + column of a non-zero coefficient, 0 when there is none: what run-length
// decoding tells the IDCT.
int largest_diagonal(const int16_t* coeffs) {
    int diagonal = 0;
    for (int i = 0; i < int(MDEC_BLOCK_VALUES); i++)
        if (coeffs[i] != 0) diagonal = std::max(diagonal, i / 8 + i % 8);
    return diagonal;
}

// The vectorised IDCT skips the rows of coefficients past the last one in use; blocks whose last
// row in use is each of 0 to 7, with values and tables over their whole ranges, come out as the
// reference computes them.
TEST(MdecSelfTest, IdctMatchesTheReferenceWhateverRowsHoldCoefficients) {
    uint32_t seed = 0x5EED1DC7;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    MdecIdctPlan plan;
    for (int16_t& entry : plan.scale) entry = int16_t(int32_t(next() >> 20) - 4096);
    mdec_idct_plan_build(&plan);
    for (int last_row = 0; last_row < 8; last_row++)
        for (int n = 0; n < 64; n++) {
            int16_t coeffs[MDEC_BLOCK_VALUES] = {};
            for (int i = 0; i < (last_row + 1) * 8; i++)
                if (next() >> 30 != 0 || i / 8 == last_row) coeffs[i] = int16_t(int32_t((next() >> 8) % 0x8000) - 0x4000);
            coeffs[last_row * 8 + n % 8] |= 1;  // the last row is in use
            const int diagonal = largest_diagonal(coeffs);
            int8_t want[MDEC_BLOCK_VALUES], got[MDEC_BLOCK_VALUES];
            g_mdec_kernels_reference.idct(&plan, coeffs, diagonal, want);
            g_mdec_kernels_fast.idct(&plan, coeffs, diagonal, got);
            ASSERT_EQ(std::memcmp(want, got, sizeof want), 0) << "last row " << last_row << ", block " << n;
        }
}

// The vectorised IDCT also skips, in each row, the columns past the diagonal it is told: blocks
// filled up to each diagonal 0 to 14 (a corner triangle, as zigzag order fills it), sparse or
// dense, under tables over their whole range, come out as the reference computes them.
TEST(MdecSelfTest, IdctMatchesTheReferenceForBlocksUpToEachDiagonal) {
    uint32_t seed = 0xD1A60A1u;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int table = 0; table < 4; table++) {
        MdecIdctPlan plan;
        for (int16_t& entry : plan.scale) entry = int16_t(int32_t(next() >> 20) - 4096);
        if (table == 0) plan.scale[0] = 4095, plan.scale[63] = -4096;
        mdec_idct_plan_build(&plan);
        for (int diagonal = 0; diagonal <= 14; diagonal++)
            for (int n = 0; n < 48; n++) {
                int16_t coeffs[MDEC_BLOCK_VALUES] = {};
                const uint32_t keep = 1 + n % 4;  // 1 in 4 .. all of the triangle
                for (int i = 0; i < int(MDEC_BLOCK_VALUES); i++)
                    if (i / 8 + i % 8 <= diagonal && next() % 4 < keep)
                        coeffs[i] = n % 8 == 7 ? int16_t(next() & 1 ? 0x3FFF : -0x4000)
                                               : int16_t(int32_t((next() >> 8) % 0x8000) - 0x4000);
                int8_t want[MDEC_BLOCK_VALUES], got[MDEC_BLOCK_VALUES];
                g_mdec_kernels_reference.idct(&plan, coeffs, diagonal, want);
                g_mdec_kernels_fast.idct(&plan, coeffs, diagonal, got);
                ASSERT_EQ(std::memcmp(want, got, sizeof want), 0)
                    << "table " << table << ", diagonal " << diagonal << ", block " << n;
            }
    }
}

// The diagonal run-length decoding hands the IDCT covers every coefficient it set, whatever the
// runs, levels and quantisation (a value that dequantises to 0 may leave it larger, never smaller),
// and is 0 for a block of a DC term alone.
TEST_F(MdecTest, RunLengthDecodingReportsADiagonalCoveringEveryCoefficient) {
    uint32_t seed = 0xC0EFF1u;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    uint8_t qt[64];
    for (uint8_t& q : qt) q = uint8_t(next() >> 24);
    qt[5] = 0;
    for (int n = 0; n < 2000; n++) {
        std::vector<uint16_t> in{uint16_t(next() >> 16)};
        if (in[0] == 0xFE00) in[0] = 1;
        const uint32_t terms = next() % 24;
        const uint32_t max_run = n % 3 == 0 ? 0 : n % 3 == 1 ? 3 : 15;
        for (uint32_t t = 0; t < terms; t++) {
            const uint16_t w = uint16_t((next() >> 16) % (max_run + 1) << 10 | (next() >> 22));
            if (w != 0xFE00) in.push_back(w);
        }
        in.push_back(0xFE00);
        int16_t coeffs[64];
        uint32_t pos = 0;
        const int diagonal = mdec_rle_decode_block(in.data(), &pos, uint32_t(in.size()), qt, coeffs);
        ASSERT_GE(diagonal, largest_diagonal(coeffs)) << "stream " << n;
        ASSERT_LE(diagonal, 14);
        if (in.size() == 2) {
            ASSERT_EQ(diagonal, 0) << "stream " << n << ": only a DC term";
        }
    }
}

// The vectorised colour conversion against the reference for every Y, Cb, Cr triple (the 9-bit
// wrap and the clamp at both ends included): 64 passes over all Cb, Cr pairs, each pair's four
// pixels taking the next four Y values.
TEST(MdecSelfTest, ColourMatchesTheReferenceForEveryLumaAndChroma) {
    int8_t blocks[MDEC_MACROBLOCK_BLOCKS][MDEC_BLOCK_VALUES];
    uint8_t want[MDEC_OUT24_BYTES], got[MDEC_OUT24_BYTES];
    for (uint32_t pass = 0; pass < 64; pass++)
        for (uint32_t m = 0; m < 1024; m++) {
            for (uint32_t y = 0; y < 16; y++)
                for (uint32_t x = 0; x < 16; x++) {
                    const uint32_t chroma = (y / 2) * 8 + x / 2;
                    const uint32_t pair = m * 64 + chroma;
                    blocks[0][chroma] = int8_t(pair & 0xFF);  // Cr
                    blocks[1][chroma] = int8_t(pair >> 8);    // Cb
                    const uint32_t block = 2 + (y >= 8 ? 2 : 0) + (x >= 8 ? 1 : 0);
                    blocks[block][(y & 7) * 8 + (x & 7)] = int8_t(4 * pass + (y & 1) * 2 + (x & 1));
                }
            const int out_signed = int(m & 1);
            g_mdec_kernels_reference.color24(blocks, out_signed, want);
            g_mdec_kernels_fast.color24(blocks, out_signed, got);
            ASSERT_EQ(std::memcmp(want, got, sizeof want), 0) << "24-bit, pass " << pass << ", macroblock " << m;
            if (pass % 16 == 0) {
                const int bit15 = int(m >> 1 & 1);
                g_mdec_kernels_reference.color15(blocks, out_signed, bit15, want);
                g_mdec_kernels_fast.color15(blocks, out_signed, bit15, got);
                ASSERT_EQ(std::memcmp(want, got, MDEC_OUT15_BYTES), 0) << "15-bit, pass " << pass << ", macroblock " << m;
            }
        }
}

// The reference forms against values worked out by hand from the decoder's arithmetic (two
// passes rounded by 0x4000 >> 15, a 9-bit wrap and a clamp; the colour formulas), so that the
// self-test's yardstick is itself checked. The IDCT case wraps in 47 of its 64 values.
TEST(MdecSelfTest, ReferenceKernelsFollowTheDecodersArithmetic) {
    MdecIdctPlan plan{};
    int16_t coeffs[MDEC_BLOCK_VALUES];
    for (int i = 0; i < int(MDEC_BLOCK_VALUES); i++) {
        plan.scale[i] = int16_t(i * 1480 % 8191 - 4096);
        coeffs[i] = int16_t(i * 103160 % 32767 - 16384);
    }
    mdec_idct_plan_build(&plan);
    const int8_t want_idct[MDEC_BLOCK_VALUES] = {
        -7,   -128, 127,  24,  127,  18,   -128, 127,  -128, 127, 35,   -104, -128, -128, 113,  -57,
        127,  -128, -37,  127, -63,  127,  -128, 127,  54,   -128, 98,  -68,  -63,  127,  127,  -128,
        -108, -119, 7,    -51, -128, -128, -128, -128, -65,  127,  127, 46,   -70,  -128, -128, 106,
        127,  73,   100,  127, -17,  127,  -128, -128, 127,  -128, -128, 82,  23,   127,  -5,   17};
    int8_t got[MDEC_BLOCK_VALUES];
    g_mdec_kernels_reference.idct(&plan, coeffs, 0, got);
    for (int i = 0; i < int(MDEC_BLOCK_VALUES); i++) EXPECT_EQ(got[i], want_idct[i]) << "IDCT value " << i;

    // Uniform macroblocks (every Y the same, every Cr and Cb the same): every pixel alike.
    struct Colour {
        int8_t y, cb, cr;
        uint8_t rgb[3];  // unsigned 24-bit output
        uint16_t h15;    // unsigned 15-bit output
    };
    const Colour colours[] = {
        {0, 0, 0, {128, 128, 128}, 0x4210},
        {100, -100, 100, {255, 191, 51}, 0x1B1F},
        {127, 0, 127, {0, 164, 255}, 0x7EA0},  // R wraps past 255 to -207, then clamps to -128
        {-128, 127, -128, {255, 48, 225}, 0x70DF},
        {10, 33, -57, {58, 167, 197}, 0x66A7},
    };
    for (const Colour& c : colours) {
        SCOPED_TRACE(testing::Message() << "Y " << int(c.y) << " Cb " << int(c.cb) << " Cr " << int(c.cr));
        int8_t blocks[MDEC_MACROBLOCK_BLOCKS][MDEC_BLOCK_VALUES];
        std::memset(blocks[0], c.cr, MDEC_BLOCK_VALUES);
        std::memset(blocks[1], c.cb, MDEC_BLOCK_VALUES);
        for (int b = 2; b < int(MDEC_MACROBLOCK_BLOCKS); b++) std::memset(blocks[b], c.y, MDEC_BLOCK_VALUES);
        uint8_t out24[MDEC_OUT24_BYTES], out24s[MDEC_OUT24_BYTES], out15[MDEC_OUT15_BYTES], out15s[MDEC_OUT15_BYTES];
        g_mdec_kernels_reference.color24(blocks, 0, out24);
        g_mdec_kernels_reference.color24(blocks, 1, out24s);
        g_mdec_kernels_reference.color15(blocks, 0, 0, out15);
        g_mdec_kernels_reference.color15(blocks, 1, 1, out15s);
        for (int p = 0; p < int(MDEC_MACROBLOCK_PIXELS); p++) {
            for (int ch = 0; ch < 3; ch++) {
                ASSERT_EQ(out24[3 * p + ch], c.rgb[ch]) << "pixel " << p << " channel " << ch;
                ASSERT_EQ(out24s[3 * p + ch], uint8_t(c.rgb[ch] ^ 0x80)) << "signed, pixel " << p;
            }
            ASSERT_EQ(out15[2 * p] | out15[2 * p + 1] << 8, c.h15) << "pixel " << p;
            ASSERT_EQ(out15s[2 * p] | out15s[2 * p + 1] << 8, (c.h15 ^ 0x4210) | 0x8000) << "signed with bit 15";
        }
    }
}

// A fast path that is wrong for a single value of one block, and one that garbles a pixel.
void idct_off_by_one(const MdecIdctPlan* plan, const int16_t* coeffs, int diagonal, int8_t* out) {
    g_mdec_kernels_fast.idct(plan, coeffs, diagonal, out);
    if (coeffs[5] != 0 && coeffs[9] != 0) out[17] = int8_t(out[17] ^ 1);
}
void color15_bit_flip(const int8_t (*blocks)[MDEC_BLOCK_VALUES], int out_signed, int bit15, uint8_t* out) {
    g_mdec_kernels_fast.color15(blocks, out_signed, bit15, out);
    out[301] ^= 0x10;
}

TEST(MdecSelfTest, BrokenFastPathsAreReportedWithWhereTheyDiffer) {
    char why[160];
    const MdecKernels broken_idct{idct_off_by_one, g_mdec_kernels_fast.color24, g_mdec_kernels_fast.color15};
    EXPECT_EQ(mdec_selftest(&broken_idct, why, sizeof why), -1);
    EXPECT_NE(std::strstr(why, "IDCT block"), nullptr) << why;
    const MdecKernels broken_color{g_mdec_kernels_fast.idct, g_mdec_kernels_fast.color24, color15_bit_flip};
    EXPECT_EQ(mdec_selftest(&broken_color, why, sizeof why), -1);
    EXPECT_NE(std::strstr(why, "15-bit colour macroblock 0 byte 301"), nullptr) << why;
}

TEST(MdecSelfTestDeathTest, BrokenFastPathHaltsWithAMessage) {
    const MdecKernels broken{idct_off_by_one, g_mdec_kernels_fast.color24, g_mdec_kernels_fast.color15};
    EXPECT_EXIT(
        {
            fatal_reason_print_at_exit();
            mdec_selftest_or_halt(&broken);
        },
        ::testing::ExitedWithCode(1), "reason: MDEC self-test failed: IDCT block [0-9]+ value 17");
}

}  // namespace
