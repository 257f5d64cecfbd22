// The debug server's runtime hooks: trace ranges, unknown dispatches and BIOS calls, the frame
// recording's read watch, scripted input, the dirty-RAM break and the cycle watch.
#include <gtest/gtest.h>

#include <cstring>

#include "base/frame_count.h"
#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "debug/debug_trace_ranges.h"
#include "debug/frame_history.h"
#include "tests/support/scoped_env.h"

namespace {

// The result is the number of ranges stored, -1 for text that is not a list, or -2 when the list
// holds more ranges than the output has room for. Blank text is a list of none and gives 0.
TEST(TraceRanges, ParsesListsAndRejectsWhatIsNotOne) {
    PsxTraceRange out[2];
    EXPECT_EQ(psx_debug_parse_trace_ranges("0x1000,0x2000; 0x80010000 , 0x80010100", out, 2), 2);
    EXPECT_EQ(out[0].lo, 0x1000u);
    EXPECT_EQ(out[0].hi, 0x2000u);
    EXPECT_EQ(out[1].lo, 0x00010000u);  // KSEG0 given, physical stored
    EXPECT_EQ(out[1].hi, 0x00010100u);
    // Numbers follow C notation, so a leading 0 means octal: "9,010" is 9 to 8, backwards and
    // refused, while "010 , 011" is 8 to 9 and gives one range. A trailing semicolon is refused
    // too, as it promises a range that never comes.
    struct Case {
        const char* text;
        int capacity, result;
    } const cases[] = {
        {"   ", 2, 0},          {"", 2, 0},          {"0x20,0x10", 2, -1},     {"1,2;3,4;5,6", 2, -2},
        {"1,2;", 2, -1},        {"1 2", 2, -1},      {"-1,2", 2, -1},          {"1,2 3,4", 2, -1},
        {"0x100000000,1", 2, -1}, {"9,010", 2, -1},  {"010 , 011", 2, 1},      {"1,2", -1, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(psx_debug_parse_trace_ranges(c.text, out, c.capacity), c.result) << c.text;
    // A null pointer is an error, unlike the empty string above, which gives 0.
    EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, out, 2), -1);
}

// The two calls pass the KSEG0 and KSEG1 addresses of one physical target. Hits are looked up by
// the physical address, so both land in the same slot.
TEST(UnknownDispatch, TheSameTargetCountsTwiceInOneUniqueSlot) {
    // The ring lives for the process: counts are relative to what earlier tests left.
    const uint64_t seq = crash_trace_unknown_seq_get();
    const uint32_t unique = psx_unknown_dispatch_unique_count();
    const uint64_t hits = psx_unknown_dispatch_hits(0x00123450);
    psx_unknown_dispatch_record(0x80123450, 0x00123450, 1, 2, 3);
    psx_unknown_dispatch_record(0xA0123450, 0x00123450, 4, 5, 6);
    EXPECT_EQ(crash_trace_unknown_seq_get(), seq + 2);
    // The unique count grows only if this target was never seen: with 0 hits before it rises by 1,
    // but on a repeat in the same process, with 2 hits before, it stays.
    EXPECT_EQ(psx_unknown_dispatch_unique_count(), unique + (hits == 0 ? 1 : 0));
    EXPECT_EQ(psx_unknown_dispatch_hits(0x00123450), hits + 2);
    PsxUnknownDispatchRecord r{};
    // The first call took sequence number seq, so seq + 1 is the second: its address keeps the
    // KSEG1 form and its ra is the third argument, 4.
    crash_trace_unknown_get(&r, uint32_t(seq + 1));
    EXPECT_EQ(r.addr, 0xA0123450u);
    EXPECT_EQ(r.ra, 4u);
}

// Hits are kept per pair of table and index: 0x3F in table 0xA0 and 0x3F in table 0xB0 count
// apart, while the sequence number runs over all tables.
TEST(BiosCalls, RecordsAndCountsEachTableAndIndex) {
    const uint64_t seq = psx_bioscall_count();
    const uint64_t a_hits = psx_bioscall_hits(0xA0, 0x3F), b_hits = psx_bioscall_hits(0xB0, 0x3F);
    psx_bioscall_record(0xA0, 0x3F, 0xBFC0ABCD, 1, 2, 3, 4, 0x80010000);
    psx_bioscall_record(0xA0, 0x3F, 0xBFC0ABCD, 1, 2, 3, 4, 0x80010000);
    psx_bioscall_record(0xB0, 0x3F, 0xBFC0ABCD, 1, 2, 3, 4, 0x80010000);
    EXPECT_EQ(psx_bioscall_count(), seq + 3);
    EXPECT_EQ(psx_bioscall_hits(0xA0, 0x3F), a_hits + 2);
    EXPECT_EQ(psx_bioscall_hits(0xB0, 0x3F), b_hits + 1);
    // This is an absolute count, not one relative to a saved value, so it fails if another test of
    // the process records 0x3F in table 0xC0.
    EXPECT_EQ(psx_bioscall_hits(0xC0, 0x3F), 0u);
    PsxBiosCallRecord r{};
    psx_bioscall_get(uint32_t(seq + 2), &r);
    EXPECT_EQ(r.table, 0xB0u);
    EXPECT_EQ(r.ra, 0x80010000u);
}

TEST(FrameRecording, ReadsInsideTheRangeAreRecordedOnlyDuringTheRecordingFrame) {
    const uint64_t saved_frame = s_frame_count;
    s_frame_count = 100;
    debug_server_record_arm(101, 0x1000, 0x2000);
    debug_server_trace_ram_read_watch(0x1800, 7);  // frame 100: not the recording frame
    s_frame_count = 101;
    debug_server_trace_ram_read_watch(0x0FFC, 1);  // below the range
    debug_server_trace_ram_read_watch(0x1800, 0xCAFE);
    debug_server_trace_ram_read_watch(0x2000, 2);  // the end is outside
    // Must be an ASSERT: past the last record the getter returns null, and the next lines
    // dereference entry 0.
    ASSERT_EQ(debug_server_record_count(), 1u);
    EXPECT_EQ(debug_server_record_get(0)->kind, RECORD_KIND_RAM_READ);
    EXPECT_EQ(debug_server_record_get(0)->value, 0xCAFEu);
    EXPECT_EQ(debug_server_record_get(1), nullptr);
    // The recorder outlives the test, so it is re-armed with an empty range to keep later reads
    // out.
    debug_server_record_arm(-1, 0, 0);
    s_frame_count = saved_frame;
}

TEST(FrameRecording, WithoutTheServerOnlyFmvQuietAdvancesTheFrame) {
    frame_history_release_for_test();  // as if no test of the process had started a server
    const uint64_t saved_frame = s_frame_count;
    GuestCpuContext ctx{};
    debug_server_set_cpu(nullptr);
    debug_server_record_frame();
    EXPECT_EQ(s_frame_count, saved_frame);
    debug_server_set_cpu(&ctx);
    debug_server_record_frame();  // no frame history: the server is not started
    EXPECT_EQ(s_frame_count, saved_frame);

    {
        // The variable set to "0" overrules the request for quiet. The block restores it before
        // the second half, which shows that the setting is read again and not kept from the first
        // call.
        ScopedEnv off("PSX_DEBUG_FMV_QUIET", "0");
        debug_server_set_fmv_quiet(1);
        EXPECT_EQ(debug_server_fmv_quiet(), 0);
    }
    ScopedEnv unset("PSX_DEBUG_FMV_QUIET", nullptr);
    debug_server_set_fmv_quiet(1);
    EXPECT_EQ(debug_server_fmv_quiet(), 1);
    debug_server_record_frame();
    EXPECT_EQ(s_frame_count, saved_frame + 1);
    debug_server_set_fmv_quiet(0);
    // ctx is a local, so the server must let go of its pointer before the test returns.
    debug_server_set_cpu(nullptr);
    s_frame_count = saved_frame;
}

// Each query uses up one frame of the override or route, and -1 means that nothing is scripted.
// The order and number of the calls therefore matter.
TEST(ScriptedInput, OverrideCountsDownAndARouteStepsThroughItsFrames) {
    debug_server_set_input_override(0x0040, 2);
    EXPECT_EQ(debug_server_get_input_override(), 0x0040);
    EXPECT_EQ(debug_server_get_input_override(), 0x0040);
    EXPECT_EQ(debug_server_get_input_override(), -1);

    // Each step is a frame count and a button value: two frames of 0x0001, one of 0x0002, then -1
    // once the route has run out.
    const PsxInputRouteStep steps[] = {{2, 0x0001}, {1, 0x0002}};
    debug_server_set_input_route(steps, 2);
    const int expected[] = {0x0001, 0x0001, 0x0002, -1};
    for (int e : expected) EXPECT_EQ(debug_server_get_input_override(), e);

    const PsxInputRouteStep hold[] = {{0, 0x0100}};  // a step of 0 frames holds
    debug_server_set_input_route(hold, 1);
    for (int i = 0; i < 5; i++) EXPECT_EQ(debug_server_get_input_override(), 0x0100);
    // A holding step never runs out, so the route has to be cleared or it would feed later tests.
    debug_server_set_input_route(nullptr, 0);
    EXPECT_EQ(debug_server_get_input_override(), -1);

    uint8_t axes[4] = {};
    EXPECT_EQ(debug_server_get_axis_override(axes), 0);
    const uint8_t set[4] = {1, 2, 3, 4};
    debug_server_set_axis_override(1, set);
    EXPECT_EQ(debug_server_get_axis_override(axes), 1);
    EXPECT_EQ(axes[3], 4);
    debug_server_set_axis_override(0, nullptr);
}

// The range excludes its end: 0x80020100 returns 0 and leaves the break armed, and 0x80020080 then
// hits and disarms it. The hit record stays readable after that.
TEST(DirtyBreak, HitsOnceInsideItsRangeWithTheContextsRegisters) {
    GuestCpuContext ctx{};
    ctx.gpr[REG_RA] = 0x80011111;
    ctx.gpr[REG_SP] = 0x801FFF00;
    debug_server_dirty_break_arm(0x80020000, 0x80020100);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80020100, &ctx), 0);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80020080, &ctx), 1);
    EXPECT_FALSE(debug_server_dirty_break_active());
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80020080, &ctx), 0);
    PsxDirtyBreakHit hit{};
    debug_server_dirty_break_get(&hit);
    EXPECT_EQ(hit.target, 0x80020080u);
    EXPECT_EQ(hit.ra, 0x80011111u);
    EXPECT_EQ(hit.sp, 0x801FFF00u);
}

// An end address of 0 means that each arrival at the anchor is a hit, here up to a limit of 2. The
// watch is fed through the dirty-break call, even with no break armed and a null context.
TEST(CycleWatch, AnchorHitsUpToTheLimitThenDisarms) {
    debug_server_cyc_watch_arm(0x00030000, 0, 2);
    debug_server_dirty_break_maybe_pause(0x80030000, nullptr);
    debug_server_dirty_break_maybe_pause(0x80030000, nullptr);  // same address and cycle: ignored
    EXPECT_EQ(debug_server_cyc_watch_hit_count(), 1u);
    // Going to another address first makes the next arrival count, although the test never
    // advances the cycle. That arrival uses the KSEG1 address, which matches because the anchor is
    // compared as physical.
    debug_server_dirty_break_maybe_pause(0x80040000, nullptr);
    debug_server_dirty_break_maybe_pause(0xA0030000, nullptr);
    EXPECT_EQ(debug_server_cyc_watch_hit_count(), 2u);
    EXPECT_FALSE(debug_server_cyc_watch_armed());
    EXPECT_EQ(debug_server_cyc_watch_hit(1)->hit_index, 1u);
    EXPECT_EQ(debug_server_cyc_watch_hit(2), nullptr);
}

// A region yields one hit, recorded on reaching the end, so the hit holds the end's physical
// address and the limit of 1 is spent only there.
TEST(CycleWatch, WithAnEndAddressRegionsAreTimedFromAnchorToEnd) {
    debug_server_cyc_watch_arm(0x00030000, 0x00030100, 1);
    debug_server_dirty_break_maybe_pause(0x80030100, nullptr);  // an end outside a region: nothing
    EXPECT_EQ(debug_server_cyc_watch_hit_count(), 0u);
    debug_server_dirty_break_maybe_pause(0x80030000, nullptr);
    debug_server_dirty_break_maybe_pause(0x80030100, nullptr);
    ASSERT_EQ(debug_server_cyc_watch_hit_count(), 1u);
    EXPECT_EQ(debug_server_cyc_watch_hit(0)->physical, 0x00030100u);
    EXPECT_FALSE(debug_server_cyc_watch_armed());
}

}  // namespace
