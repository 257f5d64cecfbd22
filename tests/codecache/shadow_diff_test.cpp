// The native/interpreter shadow diff with a real shard: a matching body earns its passes and then
// runs natively, a body that leaves a different register becomes interpret-only and is reported
// by register name and number, an I/O-touching function is skipped, and an escape out of a native
// body leaves the machine as it was.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "base/exec_state.h"
#include "base/lockstep.h"
#include "codecache/overlay_diag.h"
#include "codecache/overlay_dispatch.h"
#include "codecache/shadow_diff.h"
#include "core/codecache_hooks.h"
#include "core/dirty_ram_dispatch.h"
#include "core/psx_cycles.h"
#include "tests/codecache/shard_fixture.h"
#include "tests/support/json_value.h"

namespace {

// All four entry points lie in the 0x400 bytes that SetUp marks executable from 0x100800, so a
// further function must stay below 0x80100C00 or that mark must grow.
constexpr uint32_t kMatch = 0x80100800, kWrong = 0x80100900, kIo = 0x80100A00, kEscape = 0x80100B00;
constexpr uint32_t kIn = 0x80180000, kOut = 0x80190000, kStop = 0x80010100;
// Raw byte window into GuestCpuContext, bytes 576 to 631. It is copied with memcpy and not by
// field, so a change to the context's layout has to be followed here.
constexpr size_t kTailOffset = 576, kTailBytes = 56;

// Kept at file scope because the escape callback takes no arguments. The buffer is good only while
// the test function that called setjmp is still running.
std::jmp_buf s_escape_jump;
[[noreturn]] void escape_to_test(void) { std::longjmp(s_escape_jump, 1); }

// Adds a second overlay with four functions to the base machine and one gcc shard that covers both
// overlays. Set-up ends with an interpreted run whose cycles and timing state are given to the
// shard, so that a native body can agree with the interpreter on timing as well as on registers.
class ShadowDiffTest : public ShardTest {
protected:
    // The order matters: both overlays must be in RAM before the manifest is made from it, and the
    // shard must be in the cache directory before init() indexes that directory. The measuring run
    // comes last because it needs the loader and the input words.
    void SetUp() override {
        ShardTest::SetUp();
        std::string error;
        ASSERT_TRUE(guest_runner_load(guest_artefact_path("shadow_overlay.bin"), 0x80100800, &error)) << error;
        dirty_ram_mark_executable_range(0x100800, 0x400);
        std::vector<ShardFunc> funcs = shard_overlay_funcs();
        // An entry address followed by its code ranges, each a start and a length. The manifest
        // describes the RAM bytes in these ranges.
        funcs.push_back({kMatch, {{kMatch, 0x1C}}});
        funcs.push_back({kWrong, {{kWrong, 0x1C}}});
        funcs.push_back({kIo, {{kIo, 0x10}}});
        funcs.push_back({kEscape, {{kEscape, 0x08}}});
        shard_ = shard_cache_place(dir("gcc"), "00100000_CAFE0001.so", fixture_so("gcc"), shard_manifest_from_ram(funcs));
        init();
        // The two inputs add up to 0x33333333, the value the tests look for at kOut.
        psx_write_word(kIn, 0x11111111);
        psx_write_word(kIn + 4, 0x22222222);
        measure_interpreter();
    }
    void TearDown() override {
        // The lookup gives null when set-up stopped before the shard was loaded, hence the test.
        // Clearing the hook drops a callback that would jump into a test function that has already
        // returned.
        if (auto set_escape = reinterpret_cast<void (*)(void (*)(void))>(symbol("fixture_set_escape"))) set_escape(nullptr);
        if (auto set_timing = reinterpret_cast<void (*)(const void*, uint32_t)>(symbol("fixture_set_timing")))
            set_timing(nullptr, 0);
        ShardTest::TearDown();
    }

    void* symbol(const char* name) { return shard_loaded_symbol(shard_, name); }

    // Fills the MIPS argument registers a0 and a1 and the return address ra. It runs before each
    // dispatch, so a body that changes these registers does not affect the next call.
    void args(GuestCpuContext* c) {
        c->gpr[4] = kIn;
        c->gpr[5] = kOut;
        c->gpr[31] = kStop;
        c->pc = 0;
    }

    // The interpreter's cycles and timing tail for the matching function, handed to the shard's
    // bodies as generated code would compute them (this also loads the shard).
    void measure_interpreter() {
        // Native execution is off for the measurement, so the figures come from the interpreter.
        // It is turned on again before the shard's bodies are used.
        overlay_loader_set_native_exec(0);
        // Working on a copy keeps ctx_ as it was, but guest memory and the cycle counter do move
        // on.
        GuestCpuContext c = ctx_;
        args(&c);
        const uint64_t before = psx_get_cycle_count();
        ASSERT_EQ(dirty_ram_dispatch(&c, kMatch, kStop), 1);
        const uint32_t cycles = uint32_t(psx_get_cycle_count() - before);
        overlay_loader_set_native_exec(1);
        // Looked up after the dispatch above, since the symbol can be found only once the shard is
        // loaded.
        auto set_timing = reinterpret_cast<void (*)(const void*, uint32_t)>(symbol("fixture_set_timing"));
        ASSERT_NE(set_timing, nullptr) << "the shard loaded";
        uint8_t tail[kTailBytes];
        std::memcpy(tail, reinterpret_cast<const uint8_t*>(&c) + kTailOffset, kTailBytes);
        set_timing(tail, cycles);
    }

    // Returns 1 when the loader dealt with the call, natively or through a shadow run, and 0 when
    // the function is left to the interpreter.
    int dispatch(uint32_t pc) {
        args(&ctx_);
        return overlay_loader_dispatch(&ctx_, pc);
    }
    // Candidates are keyed by physical address: 0x80100900 & 0x1FFFFFFF gives 0x00100900. The
    // index is not checked, so the address must already have a candidate.
    const OverlayCandidate& cand(uint32_t pc) { return g_cand[candidate_exact_head(pc & 0x1FFFFFFF)]; }
    ShadowDiffCounters counters() {
        ShadowDiffCounters c;
        shadow_diff_counters(&c);
        return c;
    }
    OverlayDispatchCounters dispatch_counters() {
        OverlayDispatchCounters c;
        overlay_loader_dispatch_counters(&c);
        return c;
    }

    std::filesystem::path shard_;
};

TEST_F(ShadowDiffTest, MatchingCandidateIsShadowedThirtyTwoTimesThenRunsNatively) {
    overlay_loader_set_diff_mode(1);
    for (uint32_t n = 1; n <= CAND_DIFF_PASSES_MAX; n++) {
        // Cleared before each run, so the sum read afterwards must have been stored by this run
        // and not by an earlier one.
        psx_write_word(kOut, 0);
        ASSERT_EQ(dispatch(kMatch), 1);
        EXPECT_EQ(psx_read_word(kOut), 0x33333333u) << "the interpreted run's store stays";
        EXPECT_EQ(ctx_.gpr[3], 5u);
        EXPECT_EQ(cand(kMatch).diff_passes, n);
    }
    EXPECT_EQ(counters().calls, CAND_DIFF_PASSES_MAX);
    EXPECT_EQ(counters().divergences, 0u);
    EXPECT_EQ(dispatch_counters().native, 0u);

    psx_write_word(kOut, 0);
    ASSERT_EQ(dispatch(kMatch), 1);
    EXPECT_EQ(counters().calls, CAND_DIFF_PASSES_MAX) << "the 33rd call is not shadowed";
    EXPECT_EQ(dispatch_counters().native, 1u);
    EXPECT_EQ(psx_read_word(kOut), 0x33333333u);
    EXPECT_EQ(cand(kMatch).device_touch, 0);
    EXPECT_EQ(g_ls_mode, LS_MODE_OFF);
    EXPECT_EQ(g_ls_replay_active, 0u);
}

TEST_F(ShadowDiffTest, WrongRegisterMakesTheCandidateInterpretOnlyAndIsReportedByName) {
    overlay_loader_set_diff_mode(1);
    ASSERT_EQ(dispatch(kWrong), 1);
    EXPECT_EQ(ctx_.gpr[3], 5u) << "the interpreter's result stays";
    EXPECT_EQ(counters().divergences, 1u);
    // This flag is what makes a candidate interpret-only, although here the cause is a wrong
    // register and not a device access.
    EXPECT_EQ(cand(kWrong).device_touch, 1);
    EXPECT_EQ(cand(kWrong).diff_passes, 0u);
    const ShadowDivRecord* recs = nullptr;
    ASSERT_EQ(shadow_diff_records(&recs), 1);
    EXPECT_EQ(recs[0].kind, SDIV_GPR);
    EXPECT_EQ(recs[0].reg, 3);
    EXPECT_EQ(recs[0].index, 3);
    EXPECT_EQ(recs[0].reg_native, 6u);
    EXPECT_EQ(recs[0].reg_interp, 5u);

    char buf[4096];
    overlay_loader_dump_shadow_detail(buf, sizeof buf);
    JsonValue detail;
    std::string error;
    ASSERT_TRUE(json_parse(buf, &detail, &error)) << error << "\n" << buf;
    EXPECT_EQ(detail.get("captured")->text, "1");
    EXPECT_EQ(detail.get("addr")->text, "0x00100900");
    const JsonValue* regs = detail.get("regs");
    ASSERT_EQ(regs->items.size(), 1u);
    EXPECT_EQ(regs->items[0].get("r")->text, "3");
    EXPECT_EQ(regs->items[0].get("name")->text, "v1");
    EXPECT_EQ(regs->items[0].get("native")->text, "0x00000006");
    EXPECT_EQ(regs->items[0].get("interp")->text, "0x00000005");

    overlay_loader_dump_shadow(buf, sizeof buf);
    JsonValue summary;
    ASSERT_TRUE(json_parse(buf, &summary, &error)) << error << "\n" << buf;
    ASSERT_EQ(summary.get("records")->items.size(), 1u);
    EXPECT_EQ(summary.get("records")->items[0].get("kind")->text, "2");

    // Walks through buffer sizes on both sides of the full output length. Whatever is dropped to
    // fit, the text must still parse, so a record cut in the middle would fail here.
    for (size_t size = 300; size < 1200; size++) {
        std::vector<char> small(size);
        overlay_loader_dump_shadow(small.data(), size);
        ASSERT_TRUE(json_parse(small.data(), &summary, &error)) << size << ": " << error;
        overlay_loader_dump_shadow_detail(small.data(), size);
        ASSERT_TRUE(json_parse(small.data(), &detail, &error)) << size << ": " << error;
    }

    // From now on the candidate is interpreted, and not shadowed again.
    EXPECT_EQ(dispatch(kWrong), 0);
    // Still 1: the demoted candidate is turned away before a shadow run starts.
    EXPECT_EQ(counters().calls, 1u);
}

// A demotion lasts for the process, so the log says it once; an agreeing candidate says nothing.
TEST_F(ShadowDiffTest, ADemotedCandidateIsNamedInOneLine) {
    struct Row {
        uint32_t pc;
        uint32_t dispatches;
        const char* line;
    };
    // Of the three wrong dispatches the first demotes and logs, and the other two must be silent.
    // The matching row goes one past the pass limit, so it covers the shadowed calls and the first
    // native one.
    const Row rows[] = {
        {kWrong, 3,
         "krovaneth: shadow diff: native 0x00100900 disagrees with the interpreter (register 3); interpreted from now "
         "on\n"},
        {kMatch, CAND_DIFF_PASSES_MAX + 1, ""},
    };
    overlay_loader_set_diff_mode(1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pc);
        testing::internal::CaptureStdout();
        for (uint32_t n = 0; n < row.dispatches; n++) dispatch(row.pc);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.line);
    }
}

TEST_F(ShadowDiffTest, IoTouchingFunctionIsSkippedAndItsCandidateLeftAlone) {
    overlay_loader_set_diff_mode(1);
    // A skipped comparison is neither a pass nor a divergence, so the call succeeds while
    // diff_passes stays 0 and the candidate is not demoted.
    ASSERT_EQ(dispatch(kIo), 1);
    EXPECT_EQ(counters().skipped_device, 1u);
    EXPECT_EQ(counters().divergences, 0u);
    EXPECT_EQ(cand(kIo).device_touch, 0);
    EXPECT_EQ(cand(kIo).diff_passes, 0u);
    EXPECT_EQ(g_shadow_mmio_watch, 0u);
}

TEST_F(ShadowDiffTest, EscapeFromNativeCodeLeavesEverythingRestored) {
    overlay_loader_set_diff_mode(1);
    auto set_escape = reinterpret_cast<void (*)(void (*)(void))>(symbol("fixture_set_escape"));
    ASSERT_NE(set_escape, nullptr);
    set_escape(escape_to_test);
    // A non-default value, so the check after the fixup can tell a restored phase from one that
    // was merely zeroed.
    g_exec_phase = 1;
    args(&ctx_);
    uint64_t cycles_after_interp = 0;
    // setjmp first returns 0 and the dispatch starts. The interpreted run finishes, then the
    // native body calls the hook, whose longjmp makes setjmp return 1 and control goes on below
    // the block.
    if (setjmp(s_escape_jump) == 0) {
        overlay_loader_dispatch(&ctx_, kEscape);
        FAIL() << "the native body escapes";
    }
    cycles_after_interp = psx_get_cycle_count();
    EXPECT_EQ(shadow_diff_in_shadow(), 1) << "the escape left the run mid-way";
    EXPECT_EQ(g_ls_mode, LS_MODE_REPLAY);
    testing::internal::CaptureStdout();
    // The jump skipped the clean-up at the end of a shadow run. This call does it instead, so the
    // checks before it see replay mode still on and those after it see it off.
    overlay_loader_shadow_scheduler_escape_fixup();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "krovaneth: shadow diff: native 0x00100B00 left its shadow run non-locally; interpreted from now on\n");

    EXPECT_EQ(shadow_diff_in_shadow(), 0);
    EXPECT_EQ(g_ls_mode, LS_MODE_OFF);
    EXPECT_EQ(g_ls_replay_active, 0u);
    EXPECT_EQ(g_exec_phase, 1);
    EXPECT_EQ(g_overlay_flush_pending_cycles, nullptr);
    EXPECT_EQ(g_shadow_mmio_watch, 0u);
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
    EXPECT_EQ(overlay_loader_get_inprogress(), 0u);
    EXPECT_EQ(cand(kEscape).device_touch, 1) << "an escaped candidate is interpreted from now on";
    EXPECT_EQ(counters().escapes, 1u);
    EXPECT_EQ(counters().escapes_native, 1u);
    EXPECT_LT(psx_get_cycle_count(), cycles_after_interp + 1000) << "the replay clock was put back";
    // The doubling wraps at 32 bits: 2 * 0x80180000 leaves 0x00300000.
    EXPECT_EQ(ctx_.gpr[2], 2 * kIn) << "the interpreted run's result stays";

    set_escape(nullptr);
    EXPECT_EQ(dispatch(kEscape), 0) << "interpreted now";
    // A new shadow run can start.
    EXPECT_EQ(dispatch(kMatch), 1);
    // The escaped run counts as one call and the matching run as the second; the interpreted
    // dispatch between them adds none.
    EXPECT_EQ(counters().calls, 2u);
}

TEST_F(ShadowDiffTest, DiffAddressSelectsOnlyItsCandidateOnEveryDispatch) {
    overlay_loader_set_diff_mode(1);
    overlay_loader_set_diff_addr(kMatch);
    // 34 is beyond the 32 passes that normally end shadowing, so a selected address is compared on
    // calls that would otherwise run natively.
    for (int n = 0; n < 34; n++) ASSERT_EQ(dispatch(kMatch), 1);
    EXPECT_EQ(counters().calls, 34u);
    ASSERT_EQ(dispatch(kWrong), 1);
    EXPECT_EQ(counters().calls, 34u) << "not selected: ran natively without a shadow";
    EXPECT_EQ(counters().divergences, 0u);
}

TEST_F(ShadowDiffTest, NativeRingRecordsCallsAndItsJsonFitsSmallBuffers) {
    // Diff mode is not switched on here, so the calls run natively from the first one and the ring
    // counts all 40.
    for (int n = 0; n < 40; n++) ASSERT_EQ(dispatch(kMatch), 1);
    EXPECT_EQ(native_ring_total(), 40u);
    for (size_t size : {size_t(16), size_t(150), size_t(200), size_t(400), size_t(1000), size_t(8192)}) {
        // The filler byte is not zero, so strlen can match the returned length only if the dump
        // wrote its own terminator.
        std::vector<char> buf(size, '\x7F');
        const int len = overlay_loader_dump_native_ring(buf.data(), size);
        ASSERT_LT(size_t(len), size);
        ASSERT_EQ(std::strlen(buf.data()), size_t(len));
        if (size < 150) continue;  // the header alone does not fit
        JsonValue v;
        std::string error;
        ASSERT_TRUE(json_parse(buf.data(), &v, &error)) << size << ": " << error << "\n" << buf.data();
        const JsonValue* recent = v.get("recent");
        ASSERT_NE(recent, nullptr);
        if (size == 8192) {
            ASSERT_GE(recent->items.size(), 10u);
            EXPECT_EQ(recent->items[0].get("seq")->text, "40") << "newest first";
            EXPECT_EQ(recent->items[0].get("addr")->text, "0x00100800");
            EXPECT_EQ(recent->items[0].get("returned")->text, "1");
        }
    }
}

}  // namespace
