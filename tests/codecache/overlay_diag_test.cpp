// Shard loader diagnostics with a real shard: the first-pass log and its file, the hot-function
// table, the candidate dumps and the switches that turn the shadow diff on from the environment.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codecache/overlay_diag.h"
#include "codecache/overlay_dispatch.h"
#include "codecache/shadow_diff.h"
#include "core/dirty_ram_dispatch.h"
#include "tests/codecache/shard_fixture.h"
#include "tests/support/json_value.h"
#include "tests/support/scoped_env.h"

namespace {

// In these tests a shard is placed and switches are set through ScopedEnv before init(), because
// the loader takes them up there. After that the tests make calls and read the loader's reports
// back as JSON. A switch set after init() would not be covered by any check here.
class OverlayDiagTest : public ShardTest {
protected:
    // Sets the arguments and the return address in r31 afresh for each call, so repeated calls do
    // not depend on registers the last one left. A return other than 1 means the call did not run
    // natively. The ASSERT leaves only this helper, so the calling test still goes on to its own
    // checks.
    void call_sum() {
        sum_args();
        ctx_.gpr[31] = 0x80010100;
        ASSERT_EQ(overlay_loader_call_native(&ctx_, kSum), 1);
    }
    // A file that cannot be opened gives an empty string instead of an error here, so the caller's
    // check of the text has to catch it.
    std::string read(const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(OverlayDiagTest, FirstPassLogRecordsNativeCallsWithRegisterChecksums) {
    place("gcc", "00100000_CAFE0001.so");
    ScopedEnv fp("PSX_OVERLAY_FP_LOG", "1");
    init();
    ASSERT_EQ(overlay_fp_enabled(), 1);
    call_sum();
    call_sum();
    EXPECT_EQ(overlay_fp_total(), 2u);
    const auto path = cache_.path() / "fp.json";
    ASSERT_EQ(overlay_loader_write_fp_file(path.c_str()), 2);
    JsonValue v;
    std::string error;
    ASSERT_TRUE(json_parse(read(path), &v, &error)) << error;
    ASSERT_EQ(v.items.size(), 2u);
    const JsonValue& r = v.items[0];
    EXPECT_EQ(r.get("seq")->text, "0");
    EXPECT_EQ(r.get("addr")->text, "0x00100000");
    EXPECT_EQ(r.get("native")->text, "1");
    ASSERT_EQ(r.get("in_regs")->items.size(), size_t(FP_REGS));
    ASSERT_EQ(r.get("out_regs")->items.size(), size_t(FP_REGS));
    // ctx_ still holds what the second call left, so its checksum belongs to record 1, not record
    // 0. Any further call before this point would break the match.
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", overlay_regs_crc(&ctx_));
    EXPECT_EQ(v.items[1].get("out")->text, crc) << "the checksum of the registers after the call";
    EXPECT_NE(r.get("in")->text, r.get("out")->text);
    // The directory "no" does not exist. The writer reports -1 and is not expected to create the
    // directory.
    EXPECT_EQ(overlay_loader_write_fp_file((cache_.path() / "no" / "fp.json").c_str()), -1);
}

TEST_F(OverlayDiagTest, FirstPassFileHoldsTheNewestCapacityRecords) {
    OverlayRegSnap snap{};
    // Logs directly, without init() or a shard. With a capacity of 65536 this makes 65539 records
    // numbered 0 to 65538, so the oldest three drop out and the file starts at 3.
    for (uint32_t i = 0; i < FP_LOG_CAP + 3; i++) overlay_fp_log(0x80100000, &snap, &ctx_, 0);
    const auto path = cache_.path() / "fp.json";
    ASSERT_EQ(overlay_loader_write_fp_file(path.c_str()), int(FP_LOG_CAP));
    const std::string text = read(path);
    // rfind with position 0 can match only at the start, so this checks the first record without
    // searching the whole text.
    EXPECT_EQ(text.rfind("[{\"seq\":3,", 0), 0u) << text.substr(0, 40);
    EXPECT_NE(text.find("{\"seq\":65538,"), std::string::npos);
    // The last register array, its record and the list must all be closed. A file cut short fails
    // here even if the earlier records are intact.
    EXPECT_EQ(text.substr(text.size() - 4), "]}]\n");
}

TEST_F(OverlayDiagTest, HotNativeTableIsTakenOnce) {
    place("gcc", "00100000_CAFE0001.so");
    ScopedEnv perf("PSX_RUNTIME_PERF_DIAG", "1");
    init();
    for (int i = 0; i < 3; i++) call_sum();
    uint32_t pc = 0;
    uint64_t count = 0;
    // Taking the entry also clears it: three calls give a count of 3, and the next take gives 0.
    // The address comes back in physical form, 0x00100000 for guest 0x80100000.
    overlay_loader_take_hot_native(&pc, &count);
    EXPECT_EQ(pc, 0x00100000u);
    EXPECT_EQ(count, 3u);
    overlay_loader_take_hot_native(&pc, &count);
    EXPECT_EQ(count, 0u);
}

TEST_F(OverlayDiagTest, CandidateDumpsParseAndStayInsideSmallBuffers) {
    place("gcc", "00100000_CAFE0001.so");
    init();
    call_sum();
    // Three bytes hold just "[]" and its terminator. The middle sizes force the dump to leave
    // elements out, and the last has ample room for the full list.
    for (size_t size : {size_t(3), size_t(100), size_t(200), size_t(400), size_t(65536)}) {
        std::vector<char> buf(size);
        const int len = overlay_loader_dump_candidates(buf.data(), size);
        // A negative length turns into a huge size_t, so this one check rejects errors as well as
        // lengths that leave no room for the terminator.
        ASSERT_LT(size_t(len), size);
        JsonValue v;
        std::string error;
        ASSERT_TRUE(json_parse(buf.data(), &v, &error)) << size << ": " << error;
        if (size == 65536) {
            ASSERT_EQ(v.items.size(), 4u);
            EXPECT_EQ(v.items[0].get("match")->text, "1");
        }
    }
    std::vector<char> buf(4096);
    overlay_loader_dump_candidates_at(0x80100000, buf.data(), buf.size());
    JsonValue at;
    std::string error;
    ASSERT_TRUE(json_parse(buf.data(), &at, &error)) << error;
    ASSERT_EQ(at.items.size(), 1u);
    EXPECT_EQ(at.items[0].get("device_touch")->text, "0");
}

TEST_F(OverlayDiagTest, DiffSwitchesTurnTheShadowDiffOnFromTheEnvironment) {
    // Both switches must be in place before init(). The last message is the one about the address,
    // so a later message logged during init() would break the check below.
    ScopedEnv diff("PSX_OVERLAY_DIFF", "1");
    ScopedEnv addr("PSX_OVERLAY_DIFF_ADDR", "0x80100000");
    init();
    EXPECT_EQ(overlay_loader_get_diff_mode(), 1);
    EXPECT_STREQ(overlay_loader_last_msg(), "PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x80100000");
}

TEST_F(OverlayDiagTest, StatusGettersReportTheLoaderAndDispatcher) {
    place("gcc", "00100000_CAFE0001.so");
    init();
    call_sum();
    call_sum();
    // Outputs expected to be zero start at 9 and those expected to be nonzero start at 0, so a
    // checked output that the getter leaves untouched fails.
    uint64_t loaded = 0, invalidations = 9, zero = 9, native = 0, interp = 9, stale = 9, again = 0, reval = 9;
    uint32_t pc = 9, addr = 9, size = 9;
    overlay_loader_get_counters(&loaded, &invalidations, &zero, &native, &interp, &stale, &pc, &addr, &size, &again,
                                &reval);
    EXPECT_EQ(loaded, 1u);
    EXPECT_EQ(again, 1u);
    EXPECT_EQ(native, 2u);
    EXPECT_EQ(zero, 0u);
    EXPECT_EQ(addr, 0u) << "no self-modification yet";
    // Each output pointer is optional; a call with none of them must simply return.
    overlay_loader_get_counters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    uint64_t valid = 0, selfmod = 9, cands = 0, loaded2 = 0, rehashes = 0, misses = 9;
    // The two checksums start out different, so the equality below cannot hold if neither is
    // written.
    uint32_t crc = 0, crc2 = 1;
    overlay_loader_get_reload_debug(&valid, &selfmod, &cands, &loaded2, &crc, &rehashes, &misses, &crc2);
    EXPECT_EQ(valid, 4u);
    EXPECT_EQ(cands, 4u);
    EXPECT_EQ(selfmod, 0u);
    EXPECT_EQ(crc, crc2);
    uint64_t a = 1, b = 1, c = 1;
    overlay_loader_get_load_timing(&a, &b, &c);
    EXPECT_EQ(a + b + c, 0u);
}

TEST_F(OverlayDiagTest, DispatchEntryOfACandidateIsFingerprintedWhenItRunsNatively) {
    place("gcc", "00100000_CAFE0001.so");
    ScopedEnv fp("PSX_OVERLAY_FP_LOG", "1");
    init();
    sum_args();
    ctx_.gpr[31] = 0x80010100;
    // Saved before the dispatch because the record must show a0 as it was on entry, whatever the
    // function does to the register.
    const uint32_t a0_before = ctx_.gpr[4];
    ASSERT_EQ(dirty_ram_dispatch(&ctx_, kSum, 0x80010100), 1);
    ASSERT_EQ(overlay_fp_total(), 1u);
    const auto path = cache_.path() / "fp.json";
    ASSERT_EQ(overlay_loader_write_fp_file(path.c_str()), 1);
    JsonValue v;
    std::string error;
    ASSERT_TRUE(json_parse(read(path), &v, &error)) << error;
    const JsonValue& r = v.items[0];
    EXPECT_EQ(r.get("native")->text, "1");
    char word[16];
    std::snprintf(word, sizeof word, "0x%08X", a0_before);
    EXPECT_EQ(r.get("in_regs")->items[4].text, word) << "a0 before the call";
    // v0 has to be read here, since the second dispatch below overwrites it with 0.
    std::snprintf(word, sizeof word, "0x%08X", ctx_.gpr[2]);
    EXPECT_EQ(r.get("out_regs")->items[2].text, word) << "v0 after it";
    // Code that is not a candidate is not offered to native code and leaves no record.
    EXPECT_EQ(dirty_ram_dispatch(&ctx_, 0x80100204, 0x80010100), 1);
    EXPECT_EQ(ctx_.gpr[2], 0u) << "ran on to the next function's return";
    EXPECT_EQ(overlay_fp_total(), 1u);
}

TEST_F(OverlayDiagTest, LazyEntryReportNamesTheShardAndParses) {
    place("gcc", "00100000_CAFE0001.so");
    init();
    for (size_t size : {size_t(64), size_t(400), size_t(4096)}) {
        std::vector<char> buf(size);
        const int len = overlay_loader_dump_lazy_at(0x00100000, buf.data(), size);
        ASSERT_LT(size_t(len), size);
        JsonValue v;
        std::string error;
        ASSERT_TRUE(json_parse(buf.data(), &v, &error)) << size << ": " << error << "\n" << buf.data();
        EXPECT_EQ(v.get("recovered_region")->text, "0x00100000");
        if (size == 4096) {
            ASSERT_EQ(v.get("entries")->items.size(), 1u);
            const JsonValue& e = v.get("entries")->items[0];
            EXPECT_EQ(e.get("file")->text, "00100000_CAFE0001.so");
            EXPECT_EQ(e.get("match")->text, "1");
            // init() only makes the shard known. Nothing has been dispatched yet, and asking for
            // the report must not load the shard either.
            EXPECT_EQ(e.get("loaded")->text, "0");
        }
    }
    std::vector<char> buf(4096);
    // Four bytes past the entry. The report must still be valid JSON with an entries list, only an
    // empty one.
    overlay_loader_dump_lazy_at(0x00100004, buf.data(), buf.size());
    JsonValue none;
    std::string error;
    ASSERT_TRUE(json_parse(buf.data(), &none, &error)) << error;
    EXPECT_EQ(none.get("entries")->items.size(), 0u) << "not an entry address";
}

TEST_F(OverlayDiagTest, EveryBufferSizeGivesAListThatParses) {
    place("gcc", "00100000_CAFE0001.so");
    init();
    call_sum();
    overlay_loader_resync_validation_after_restore();  // ten-digit val_gen values: the longest elements
    int (*const dumps[])(char*, size_t) = {overlay_loader_dump_candidates, overlay_loader_dump_native_ring};
    for (auto dump : dumps) {
        // Growing the buffer one byte at a time moves the cut through an element, so a missing
        // bracket or a half-written field shows up at some size.
        for (size_t size = 100; size < 900; size++) {
            std::vector<char> buf(size);
            ASSERT_LT(size_t(dump(buf.data(), size)), size);
            JsonValue v;
            std::string error;
            ASSERT_TRUE(json_parse(buf.data(), &v, &error)) << size << ": " << error << "\n" << buf.data();
        }
    }
    for (size_t size = 3; size < 400; size++) {
        std::vector<char> buf(size);
        overlay_loader_dump_candidates_at(0x80100000, buf.data(), size);
        JsonValue v;
        std::string error;
        ASSERT_TRUE(json_parse(buf.data(), &v, &error)) << size << ": " << error << "\n" << buf.data();
    }
}

}  // namespace
