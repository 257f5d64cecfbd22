// Data shards through the interpreter and the real bus: a recording, its replay with the recorded
// cycles and interrupt checks, verification against changed inputs, poisoning, and the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/crc32.h"
#include "codecache/data_shards.h"
#include "core/dirty_ram_dispatch.h"
#include "core/interrupt_check.h"
#include "core/psx_cycles.h"
#include "tests/core/interp_fixture.h"
#include "tests/support/data_shard_program.h"
#include "tests/support/json_value.h"

namespace {

// Runs small guest programs through call(), which brackets them with psx_datashard_enter and
// psx_datashard_ret as generated code does. A miss runs the interpreter while the bus accesses are
// recorded, and the return turns the recording into a shard; a hit applies the stored registers,
// writes and cycles without running the function. The recorder, the shards and the counters are
// global, so the fixture resets them around each test. The tests then compare guest state,
// counters and the saved file with the recorded run.
constexpr uint32_t kFunc = 0x80040000, kIoFunc = 0x80041000;
constexpr uint32_t kIn = 0x80050000, kOut = 0x80051000, kStop = 0x80010100, kKey = 0x00C0FFEE;
constexpr uint32_t kLoops = 1500;

// Reads byte by byte, so the offset need not be aligned and the host's byte order does not matter.
// The caller must make sure that at + 3 lies inside the vector.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

class DataShardTest : public InterpTest {
protected:
    // The base fixture comes first because the program and its inputs go into the guest memory it
    // prepares. The cache directory is created before ds_init is given its path.
    void SetUp() override {
        InterpTest::SetUp();
        ds_reset_all();
        ds_set_enabled(1);
        std::filesystem::create_directories(cache_.path() / "GAME" / "datashards");
        ds_init(cache_.path().c_str(), "GAME");
        data_shard_program_place(kFunc, kLoops);
        data_shard_io_program_place(kIoFunc);
        inputs(0x01020304, 0x40);
    }
    void TearDown() override {
        ds_reset_all();
        InterpTest::TearDown();
    }
    // Needed before each repeat: the function changes in[8] from 0x40 to 0x41, and with that left
    // in place the inputs would no longer match. Zeroing the output proves that a later value was
    // written by the call under test.
    void inputs(uint32_t word, uint8_t byte) {
        psx_write_word(kIn, word);
        psx_write_byte(kIn + 8, byte);
        psx_write_word(kOut, 0);
    }
    // One bracketed call as generated code makes it; answers whether it was replayed.
    bool call(uint32_t func, uint32_t key) {
        ctx_.gpr[4] = kIn;
        ctx_.gpr[5] = kOut;
        ctx_.gpr[6] = ctx_.gpr[7] = 0;
        ctx_.gpr[29] = 0x801FFF00;
        ctx_.gpr[31] = kStop;
        // Junk such as 0xDEAD0002 in r2 exposes a replay that fails to restore a result register.
        for (int r : {2, 3, 8, 9, 10, 11}) ctx_.gpr[r] = 0xDEAD0000u + uint32_t(r);
        // A nonzero answer means the call is already done. After a zero the function must run, and
        // psx_datashard_ret must follow to close the recording.
        if (psx_datashard_enter(&ctx_, key)) return true;
        EXPECT_EQ(dirty_ram_dispatch(&ctx_, func, kStop), 1);
        psx_datashard_ret(&ctx_);
        return false;
    }
    DataShardStats stats() {
        DataShardStats s;
        ds_stats_get(&s);
        return s;
    }
    TempDir cache_;
};

TEST_F(DataShardTest, UnchangedInputsReplayWithTheRecordedCyclesAndChecks) {
    const uint64_t c0 = psx_get_cycle_count();
    ASSERT_FALSE(call(kFunc, kKey));
    const uint64_t recorded = psx_get_cycle_count() - c0;
    ASSERT_EQ(stats().captures_ok, 1u);
    const uint32_t v0 = ctx_.gpr[2], t2 = ctx_.gpr[10];
    EXPECT_EQ(v0, 0x01020304u + 0x41u);
    const DataShard* s = ds_find(kKey);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->cycles, recorded);
    // A recording longer than one interval makes the replay below go through more than one
    // interrupt check.
    ASSERT_GT(recorded, uint64_t(DS_CHECK_INTERVAL));
    // in[0..3] and in[8] (read before the function wrote it) are the inputs, with in[8]'s first value.
    ASSERT_EQ(s->n_reads, 2u);
    EXPECT_EQ(s->reads[1].offset, (kIn & 0x1FFFFF) + 8);
    EXPECT_EQ(s->n_read_bytes, 5u);
    // The bytes of the runs are stored back to back, so index 4 is the byte that follows the four
    // of in[0..3].
    EXPECT_EQ(s->read_bytes[4], 0x40);

    inputs(0x01020304, 0x40);
    const uint64_t c1 = psx_get_cycle_count();
    PsxInterruptCheckPathDiag before, after;
    psx_interrupt_check_path_diag(&before);
    ASSERT_TRUE(call(kFunc, kKey));
    EXPECT_EQ(psx_get_cycle_count() - c1, recorded) << "exactly the recorded cycles";
    psx_interrupt_check_path_diag(&after);
    // The division rounds up, so a last partial interval gets its check too: 5,000 cycles would
    // give 7,047 / 2,048 = 3.
    EXPECT_EQ(after.entries - before.entries, (recorded + DS_CHECK_INTERVAL - 1) / DS_CHECK_INTERVAL)
        << "an interrupt check every 2,048 cycles";
    EXPECT_EQ(ctx_.pc, kStop);
    EXPECT_EQ(ctx_.gpr[2], v0);
    EXPECT_EQ(ctx_.gpr[10], t2);
    EXPECT_EQ(psx_read_word(kOut), v0) << "the recorded writes were applied";
    EXPECT_EQ(psx_read_byte(kIn + 8), 0x41u);
    EXPECT_EQ(stats().replays, 1u);
    EXPECT_EQ(stats().cyc_credited, recorded);
}

TEST_F(DataShardTest, OneChangedByteFailsVerificationAndRecordsAnew) {
    ASSERT_FALSE(call(kFunc, kKey));
    inputs(0x01020305, 0x40);
    ASSERT_FALSE(call(kFunc, kKey)) << "a changed input runs the function";
    EXPECT_EQ(ctx_.gpr[2], 0x01020305u + 0x41u);
    EXPECT_EQ(stats().verify_fail, 1u);
    // The failed lookup arms the second recording within the same enter call. The first shard
    // stays, so one key then has two, told apart by their input bytes.
    EXPECT_EQ(stats().captures_armed, 2u);
    EXPECT_EQ(stats().shards, 2u);
    // Both inputs replay now, each from its own shard.
    inputs(0x01020305, 0x40);
    EXPECT_TRUE(call(kFunc, kKey));
    inputs(0x01020304, 0x40);
    EXPECT_TRUE(call(kFunc, kKey));
    EXPECT_EQ(ctx_.gpr[2], 0x01020304u + 0x41u);
    // Other arguments never match.
    inputs(0x01020304, 0x40);
    // Calls enter directly because call() would set r7 back to 0. No return follows this miss, so
    // the recorder is reset by hand.
    ctx_.gpr[7] = 1;
    EXPECT_EQ(psx_datashard_enter(&ctx_, kKey), 0);
    ds_recorder_reset();
}

TEST_F(DataShardTest, IoPoisonsTheRecording) {
    ASSERT_FALSE(call(kIoFunc, 0x1234));
    EXPECT_EQ(stats().captures_poisoned, 1u);
    EXPECT_EQ(stats().poison[DS_POISON_MMIO], 1u);
    EXPECT_EQ(stats().last_poison_key, 0x1234u);
    EXPECT_EQ(stats().shards, 0u);
    EXPECT_EQ(ds_find(0x1234), nullptr);
    EXPECT_EQ(g_ds_recording, 0u);
    // DMA and thread switches poison too; the next recording starts clean.
    ASSERT_EQ(psx_datashard_enter(&ctx_, 0x99), 0);
    // The first cause ends the recording, so the thread switch after it finds nothing left to
    // poison.
    ds_note_dma_write();
    ds_note_thread_switch();
    psx_datashard_ret(&ctx_);
    EXPECT_EQ(stats().poison[DS_POISON_DMA], 1u);
    EXPECT_EQ(stats().poison[DS_POISON_THREAD], 0u) << "a poisoned recording counts once";
    ASSERT_FALSE(call(kFunc, kKey));
    EXPECT_EQ(stats().shards, 1u);

    char buf[1024] = "{";
    // The function writes the members without braces. Starting at buf + 1 keeps the opening brace,
    // and the closing one goes at 1 + len.
    const int len = ds_stats_json(buf + 1, sizeof buf - 2);
    buf[1 + len] = '}';
    buf[2 + len] = '\0';
    JsonValue v;
    std::string error;
    ASSERT_TRUE(json_parse(buf, &v, &error)) << error << "\n" << buf;
    EXPECT_EQ(v.get("poison_mmio")->text, "1");
    EXPECT_EQ(v.get("last_poison_key")->text, "0x00000099");
}

TEST_F(DataShardTest, FileBytesFollowTheLayout) {
    ASSERT_FALSE(call(kFunc, kKey));
    const DataShard* s = ds_find(kKey);
    ASSERT_NE(s, nullptr);
    // The word 0x01020304 as it lies in little-endian memory, then in[8] before the function
    // changed it.
    const uint8_t inputs_bytes[5] = {0x04, 0x03, 0x02, 0x01, 0x40};
    EXPECT_EQ(s->crc, crc32_compute(inputs_bytes, 5));
    char name[32];
    std::snprintf(name, sizeof name, "%08X_%08X.dss", kKey, s->crc);
    std::ifstream in(cache_.path() / "GAME" / "datashards" / name, std::ios::binary);
    ASSERT_TRUE(in.good()) << name;
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A header of 124 bytes, two read runs of 8 bytes (offset and length), their 5 bytes, then the
    // same for the writes: 166 in all.
    ASSERT_EQ(b.size(), 124u + 8 * 2 + 5 + 8 * 2 + 5);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "PDS1");
    EXPECT_EQ(le32(b, 4), kKey);
    EXPECT_EQ(uint64_t(le32(b, 8)) | uint64_t(le32(b, 12)) << 32, s->cycles);
    EXPECT_EQ(le32(b, 16), 2u);  // read runs
    EXPECT_EQ(le32(b, 20), 2u);  // write runs: in[8], out[0..3]
    EXPECT_EQ(le32(b, 24), 5u);
    EXPECT_EQ(le32(b, 28), 5u);
    EXPECT_EQ(le32(b, 32), kIn);
    EXPECT_EQ(le32(b, 36), kOut);
    // r1 sits at 48, so register r is at 48 + 4 * (r - 1). LO is word 18, the last before the runs
    // start at 48 + 4 * 19 = 124.
    EXPECT_EQ(le32(b, 48 + 4 * 1), ctx_.gpr[2]) << "regs start with r1";
    EXPECT_EQ(le32(b, 48 + 4 * 9), ctx_.gpr[10]);
    EXPECT_EQ(le32(b, 48 + 4 * 18), ctx_.lo);
    size_t at = 124;
    EXPECT_EQ(le32(b, at), kIn & 0x1FFFFF);
    EXPECT_EQ(le32(b, at + 4), 4u);
    EXPECT_EQ(le32(b, at + 8), (kIn & 0x1FFFFF) + 8);
    EXPECT_EQ(le32(b, at + 12), 1u);
    at += 16;
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + long(at), b.begin() + long(at) + 5),
              std::vector<uint8_t>(inputs_bytes, inputs_bytes + 5));
    at += 5;
    // Write runs are in address order, so in[8] at 0x50008 precedes the output at 0x51000.
    EXPECT_EQ(le32(b, at), (kIn & 0x1FFFFF) + 8);
    EXPECT_EQ(le32(b, at + 4), 1u);
    EXPECT_EQ(le32(b, at + 8), kOut & 0x1FFFFF);
    EXPECT_EQ(le32(b, at + 12), 4u);
    at += 16;
    EXPECT_EQ(b[at], 0x41);
    EXPECT_EQ(le32(b, at + 1), ctx_.gpr[2]);
}

TEST_F(DataShardTest, OffByDefaultAndBiosReadsNeitherRecordNorPoison) {
    ds_set_enabled(0);
    EXPECT_EQ(psx_datashard_enter(&ctx_, kKey), 0);
    EXPECT_EQ(stats().enters, 0u);
    ds_set_enabled(1);
    ASSERT_EQ(psx_datashard_enter(&ctx_, 7), 0);
    // The BIOS word leaves no trace, so the scratchpad read must be the one input of this shard.
    psx_read_word(0xBFC00000);
    psx_read_word(0x1F800010);  // scratchpad: an input
    psx_datashard_ret(&ctx_);
    const DataShard* s = ds_find(7);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->n_reads, 1u);
    EXPECT_EQ(s->reads[0].offset, DS_SCRATCH_BASE + 0x10);
    EXPECT_EQ(stats().captures_poisoned, 0u);
}

}  // namespace
