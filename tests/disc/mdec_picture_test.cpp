// Whole pictures through the MDEC: a test-encoded picture decodes with the vectorised kernels to
// exactly what the reference kernels give and close to the source, at 24 and 15 bits and in mono;
// and a guest program uploads the tables and decodes it through DMA channels 0 and 1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecache/ps1_exe_parser.h"
#include "core/bios_backend.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "disc/mdec.h"
#include "disc/mdec_kernels.h"
#include "tests/support/guest_files.h"
#include "tests/support/guest_runner.h"
#include "tests/support/mdec_stream.h"
#include "tests/test_rom/test_rom_backend.h"
#include "tests/test_rom/test_rom_machine.h"

namespace {

// Feeds encoded pictures to the MDEC data port and checks the bytes that come back. The fixture
// resets the clock and decoder and uploads the quantisation and IDCT tables, which the decodes in
// its tests rely on; each decode then picks a kernel set, pushes one command and drains the
// output. The guest test takes another path: it lays a job list in RAM, lets a guest program drive
// the DMA channels, and afterwards repeats the same commands through the port as a yardstick.
// Decoder state is global, so tables stay loaded from one decode to the next until mdec_init.
constexpr uint32_t kData = 0x1F801820;

// A table in the style of movie encoders: finer for low frequencies.
std::vector<uint8_t> graded_quant() {
    // Entries are in zigzag order: zz[p] / 8 and zz[p] % 8 are the row and column of position p,
    // and their sum sets the step. Position 1 gives 4 + 1 = 5 and the last one 4 + 7 + 7 = 18.
    std::vector<uint8_t> qt(64);
    const uint8_t* zz = mdec_test_jpeg_zigzag();
    qt[0] = 2;
    for (int p = 1; p < 64; p++) qt[p] = uint8_t(4 + (zz[p] / 8 + zz[p] % 8));
    return qt;
}

// Needs the tables uploaded beforehand and the whole command in one vector. The kernel choice is
// global, so it is put back to null, the default set, before returning.
std::vector<uint8_t> decode(const std::vector<uint32_t>& command, const MdecKernels* k) {
    mdec_set_kernels(k);
    for (uint32_t w : command) mdec_write(kData, w);
    std::vector<uint8_t> out;
    // The output length is not known here, so the loop runs until the decoder has no more words to
    // hand over.
    while (mdec_dma_read_ready()) {
        const uint32_t w = mdec_read(kData);
        // Words are split low byte first, which makes the vector match the byte order the output
        // has in guest RAM.
        for (int i = 0; i < 4; i++) out.push_back(uint8_t(w >> (8 * i)));
    }
    mdec_set_kernels(nullptr);
    return out;
}

struct Error {
    double mean = 0;
    int max = 0;
};

// 24-bit macroblock output (left to right, top to bottom) against the source picture.
Error error24(const std::vector<uint8_t>& out, const MdecTestPicture& pic, int shift) {
    // The output is stored one 16x16 macroblock after another, so each pixel needs its macroblock
    // and its place inside it. At width 64, pixel (17, 5) is in macroblock 1 at place 5 * 16 + 1 =
    // 81, which is byte 243 of that macroblock at 24 bits. The width must be a multiple of 16, or
    // per_row comes out too small.
    Error e;
    const int per_row = pic.width / 16;
    long total = 0;
    // Here shift acts as a flag: nonzero selects two-byte 15-bit pixels, zero three-byte ones.
    const size_t bytes_per_mb = shift ? MDEC_OUT15_BYTES : MDEC_OUT24_BYTES;
    for (int y = 0; y < pic.height; y++)
        for (int x = 0; x < pic.width; x++) {
            const size_t mb = size_t((y / 16) * per_row + x / 16);
            const size_t at = mb * bytes_per_mb + size_t((y % 16) * 16 + x % 16) * (shift ? 2 : 3);
            for (int ch = 0; ch < 3; ch++) {
                // At 15 bits the channels sit 5 bits apart from bit 0, and the mask also drops bit
                // 15. Scaling by 8 puts them on the source's range, though full scale 31 becomes
                // 248, not 255.
                const int got = shift ? int(((out[at] | out[at + 1] << 8) >> (5 * ch)) & 31) << 3 : out[at + size_t(ch)];
                const int d = std::abs(got - pic.rgb[(size_t(y) * pic.width + x) * 3 + size_t(ch)]);
                total += d;
                if (d > e.max) e.max = d;
            }
        }
    e.mean = double(total) / (pic.width * pic.height * 3);
    return e;
}

class MdecPictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycles_reset_for_boot();
        mdec_init();
        // One table is passed for both arguments. The encoder calls must be given the same tables,
        // or the coefficients are scaled back wrongly.
        for (uint32_t w : mdec_test_quant_command(qt_.data(), qt_.data())) mdec_write(kData, w);
        for (uint32_t w : mdec_test_idct_command()) mdec_write(kData, w);
    }
    std::vector<uint8_t> qt_ = graded_quant();
};

TEST_F(MdecPictureTest, ColourPictureMatchesTheReferenceExactlyAndTheSourceClosely) {
    const MdecTestPicture pic = mdec_test_picture(64, 48);
    // 64x48 pixels make 4 * 3 = 12 macroblocks, the count the size and state checks below expect.
    const std::vector<uint16_t> stream = mdec_test_encode_color(pic, qt_.data(), qt_.data(), 1);
    struct Form {
        int depth, out_signed, bit15;
    };
    for (const Form f : {Form{2, 0, 0}, Form{2, 1, 0}, Form{3, 0, 0}, Form{3, 0, 1}, Form{3, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << "depth " << f.depth << " signed " << f.out_signed << " bit15 " << f.bit15);
        const std::vector<uint32_t> cmd = mdec_test_decode_command(stream, f.depth, f.out_signed, f.bit15);
        const std::vector<uint8_t> fast = decode(cmd, nullptr);
        const std::vector<uint8_t> reference = decode(cmd, &g_mdec_kernels_reference);
        ASSERT_EQ(fast.size(), size_t(12 * (f.depth == 2 ? MDEC_OUT24_BYTES : MDEC_OUT15_BYTES)));
        ASSERT_TRUE(fast == reference) << "vectorised and reference decodes differ";
        // This is the state left by the reference decode, the last to run. The count is 12 and not
        // 24 because it covers one command.
        MdecDebugState s;
        mdec_debug_get_state(&s);
        EXPECT_EQ(s.decode_stop_reason, 1u);
        EXPECT_EQ(s.decode_macroblocks, 12u);
        // Signed samples can't be compared with the unsigned source; these forms stop at the check
        // against the reference.
        if (f.out_signed) continue;
        const Error e = error24(fast, pic, f.depth == 3);
        // 15-bit samples are multiples of 8 after scaling, so their mean error is allowed to be
        // twice as large.
        EXPECT_LT(e.mean, f.depth == 2 ? 2.5 : 5.0);
        EXPECT_LE(e.max, 64);
        if (f.depth == 3) {
            // Odd bytes are the high halves of the 15-bit pixels, so their top bit is the pixel's
            // bit 15, which must equal the one asked for in the command.
            for (size_t i = 1; i < fast.size(); i += 2) ASSERT_EQ(fast[i] >> 7, f.bit15) << i;
        }
    }
}

TEST_F(MdecPictureTest, SignedOutputIsTheUnsignedOutputWithTheTopBitsFlipped) {
    const MdecTestPicture pic = mdec_test_picture(16, 32);
    const std::vector<uint16_t> stream = mdec_test_encode_color(pic, qt_.data(), qt_.data(), 1);
    const std::vector<uint8_t> u24 = decode(mdec_test_decode_command(stream, 2, 0, 0), nullptr);
    const std::vector<uint8_t> s24 = decode(mdec_test_decode_command(stream, 2, 1, 0), nullptr);
    ASSERT_EQ(u24.size(), s24.size());
    // Adding 128 modulo 256 is the same as flipping bit 7, so signed and unsigned bytes differ in
    // that bit alone.
    for (size_t i = 0; i < u24.size(); i++) ASSERT_EQ(u24[i] ^ 0x80, s24[i]) << i;
    const std::vector<uint8_t> u15 = decode(mdec_test_decode_command(stream, 3, 0, 0), nullptr);
    const std::vector<uint8_t> s15 = decode(mdec_test_decode_command(stream, 3, 1, 0), nullptr);
    // 0x4210 has bits 4, 9 and 14 set, the top bit of each 5-bit channel. Bit 15 is outside the
    // mask and must be equal in both outputs.
    for (size_t i = 0; i < u15.size(); i += 2)
        ASSERT_EQ((u15[i] | u15[i + 1] << 8) ^ 0x4210, s15[i] | s15[i + 1] << 8) << i;
}

TEST_F(MdecPictureTest, MonoBlocksDecodeToTheSourceAtEightAndFourBits) {
    std::vector<int8_t> px(64 * 5);
    for (size_t i = 0; i < px.size(); i++) px[i] = int8_t(int(i % 64) * 3 - 96 + int(i / 64) * 10);
    const std::vector<uint16_t> stream = mdec_test_encode_mono(px, qt_.data(), 2);
    for (int depth : {0, 1}) {
        const std::vector<uint32_t> cmd = mdec_test_decode_command(stream, depth, 1, 0);
        const std::vector<uint8_t> fast = decode(cmd, nullptr);
        ASSERT_EQ(fast, decode(cmd, &g_mdec_kernels_reference));
        // The loop below indexes the decode by source sample, so a size other than 64 * 5 = 320
        // has to end the test here.
        ASSERT_EQ(fast.size(), px.size());
        // The command asked for signed output, so the byte is read back as int8_t. The tolerance
        // of 3 leaves room for quantisation loss.
        for (size_t i = 0; i < px.size(); i++) EXPECT_NEAR(int8_t(fast[i]), px[i], 3) << i;
        const std::vector<uint8_t> unsigned_out = decode(mdec_test_decode_command(stream, depth, 0, 0), nullptr);
        for (size_t i = 0; i < px.size(); i++) ASSERT_EQ(unsigned_out[i], uint8_t(fast[i] ^ 0x80)) << i;
    }
    MdecDebugState s;
    mdec_debug_get_state(&s);
    EXPECT_EQ(s.decode_macroblocks, 5u) << "mono counts blocks";
    EXPECT_EQ(s.decode_stop_reason, 1u);
}

/* ------------------------------------------------------------------------ guest program */

// What tests/guest/mdec_jobs.s reads and leaves.
constexpr uint32_t kJobs = 0x100000;
// One status word per entry, 4 bytes apart. These constants are offsets into RAM; guest addresses
// are formed by setting 0x80000000.
constexpr uint32_t kResults = 0x108000;
constexpr uint32_t kInput = 0x110000;
constexpr uint32_t kOutput = 0x140000;

// One command to send and the number of words to fetch afterwards; table uploads produce no output
// and use 0.
struct GuestJob {
    std::vector<uint32_t> words;
    uint32_t out_words;
};

TEST(MdecGuestTest, GuestUploadsTablesAndDecodesThroughBothDmaChannels) {
    std::string error;
    ASSERT_TRUE(test_rom_machine_init(&error)) << error;
    const auto exe = Krovaneth::PS1ExeParser::parse_file(guest_artefact_path("mdec_jobs.exe"), &error);
    ASSERT_TRUE(exe.has_value()) << error;
    ASSERT_TRUE(test_rom_load_exe(*exe, &error)) << error;

    const std::vector<uint8_t> qt = graded_quant();
    const MdecTestPicture pic = mdec_test_picture(48, 32);
    const std::vector<uint16_t> stream = mdec_test_encode_color(pic, qt.data(), qt.data(), 1);
    // The order matters: both tables must be in place before the decodes. 48x32 pixels are 3 * 2 =
    // 6 macroblocks, and dividing their bytes by 4 gives the output words.
    const std::vector<GuestJob> jobs = {
        {mdec_test_quant_command(qt.data(), qt.data()), 0},
        {mdec_test_idct_command(), 0},
        {mdec_test_decode_command(stream, 2, 0, 0), 6 * MDEC_OUT24_BYTES / 4},
        {mdec_test_decode_command(stream, 3, 0, 1), 6 * MDEC_OUT15_BYTES / 4},
    };
    uint8_t* ram = memory_get_ram_ptr();
    auto put = [&](uint32_t at, uint32_t w) { std::memcpy(ram + at, &w, 4); };
    put(kJobs, uint32_t(jobs.size()));
    uint32_t in = kInput, out = kOutput;
    std::vector<uint32_t> out_at;
    for (size_t j = 0; j < jobs.size(); j++) {
        // The list is a count word followed by 16-byte entries of input address, input words,
        // output address and output words. Job 2 therefore starts at 0x100000 + 4 + 32 = 0x100024.
        const uint32_t entry = kJobs + 4 + 16 * uint32_t(j);
        put(entry, 0x80000000 | in);
        put(entry + 4, uint32_t(jobs[j].words.size()));
        put(entry + 8, 0x80000000 | out);
        put(entry + 12, jobs[j].out_words);
        std::memcpy(ram + in, jobs[j].words.data(), 4 * jobs[j].words.size());
        in += (4 * uint32_t(jobs[j].words.size()) + 0xFFF) & ~0xFFFu;
        out_at.push_back(out);
        // Rounding up to 4096 bytes keeps outputs apart. Zero words add nothing, so the table jobs
        // share their output address with the first decode without using it.
        out += (4 * jobs[j].out_words + 0xFFF) & ~0xFFFu;
    }
    GuestCpuContext ctx{};
    test_rom_run_frames(&ctx, 4);
    // Comes before the assertions because a failing ASSERT returns from the test and would skip
    // it.
    psx_bios_registry_set(nullptr, 0);
    ASSERT_EQ(guest_runner_word(GUEST_SELFTEST_BLOCK), GUEST_SELFTEST_MARKER) << "the jobs did not finish";
    EXPECT_EQ(guest_runner_word(GUEST_SELFTEST_BLOCK + 4), GUEST_SELFTEST_PASS);

    // Five words for four jobs, checked in the order the guest stored them.
    const std::vector<uint32_t> statuses = {0x90040000, 0x9004FFFF, 0x9004FFFF, 0x9404FFFF, 0x9684FFFF};
    for (size_t i = 0; i < statuses.size(); i++)
        EXPECT_EQ(guest_runner_word(0x80000000 | (kResults + 4 * uint32_t(i))), statuses[i]) << "status " << i;
    MdecDebugState s;
    mdec_debug_get_state(&s);
    // The DMA input counter runs across all four jobs, so it must equal the sum of their command
    // words.
    uint32_t in_words = 0;
    for (const GuestJob& j : jobs) in_words += uint32_t(j.words.size());
    EXPECT_EQ(s.dma_in_words, in_words);
    EXPECT_EQ(s.dma_read_underflows, 0u);

    // The same decodes on the reference kernels, fed through the port.
    mdec_init();
    // The decoder was just reset, so the tables go in again first; these two jobs give no output
    // to keep.
    for (size_t j = 0; j < 2; j++) decode(jobs[j].words, &g_mdec_kernels_reference);
    for (size_t j = 2; j < jobs.size(); j++) {
        const std::vector<uint8_t> want = decode(jobs[j].words, &g_mdec_kernels_reference);
        // Ends the test on a wrong size before memcmp reads that many bytes from the guest's
        // output.
        ASSERT_EQ(want.size(), 4 * size_t(jobs[j].out_words));
        EXPECT_EQ(std::memcmp(ram + out_at[j], want.data(), want.size()), 0) << "job " << j;
        // Job 3 is the 15-bit decode, hence the flag and the wider limit below.
        const Error e = error24(std::vector<uint8_t>(ram + out_at[j], ram + out_at[j] + want.size()), pic, j == 3);
        EXPECT_LT(e.mean, j == 2 ? 2.5 : 5.0) << "job " << j;
    }
}

}  // namespace
