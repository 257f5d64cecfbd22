// The VSync-query fast path against the interpreter running an assembled replica of the routine it
// replaces, its fall-backs, its site lists and the clock skip to the next device event during a
// disc load.
#include <cstring>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/vsync_query_hle.h"
#include "disc/cdrom.h"
#include "disc/cdrom_state.h"
#include "tests/core/interp_fixture.h"

namespace {

using namespace enc;

constexpr uint32_t kFunc = 0x80040000;
constexpr uint32_t kStatusVar = 0x80090010;  // holds the GPU status port's address
constexpr uint32_t kTimerVar = 0x80090014;   // holds root counter 1's value address
constexpr uint32_t kCacheVar = 0x80090018;
// The query returns the word stored here in V0. The four variables sit at offsets 0x10 to 0x1C
// from 0x80090000, which is how the replica's lui and lw pairs reach them.
constexpr uint32_t kCounter = 0x8009001C;
constexpr uint32_t kCaller = 0x80050008;  // the call's return address
constexpr uint32_t kSp = 0x801FFF00;

// The offset counts instructions from the delay slot, not from the branch itself.
constexpr uint32_t bgez(uint32_t rs, int32_t words) { return i_type(1, rs, 1, uint32_t(words)); }
// Only 26 bits of the word address fit; the processor takes the top four bits from the address of
// the delay slot, so the target must lie in the same 256 MB region.
constexpr uint32_t j(uint32_t target) { return (2u << 26) | ((target >> 2) & 0x3FFFFFF); }
constexpr uint32_t subu(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x23); }
constexpr uint32_t andi(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(12, rs, rt, imm); }

// The routine as the BIOS library has it, down the path a query with -1 takes.
void write_routine(void) {
    // Reads the GPU status into S0 and the timer into V0, subtracts the cached value and keeps the
    // low 16 bits in S1 in the delay slot of bgez. A negative A0 falls through, loads the counter
    // into V0 and jumps to the tail. A taken bgez would land on 0xFC, where nothing is written, so
    // the replica serves only queries.
    const std::vector<uint32_t> head = {
        lui(V0, 0x8009),     lw(V0, 0x10, V0),  lui(V1, 0x8009),      lw(V1, 0x14, V1),
        addiu(SP, SP, -32),  sw(RA, 24, SP),    sw(S1, 20, SP),       sw(S0, 16, SP),
        lw(S0, 0, V0),       lw(V0, 0, V1),     lui(V1, 0x8009),      lw(V1, 0x18, V1),
        nop(),               subu(V0, V0, V1),  bgez(A0, 0x30),       andi(S1, V0, 0xFFFF),
        lui(V0, 0x8009),     lw(V0, 0x1C, V0),  j(kFunc + 0x130),     nop(),
    };
    // S0, S1 and RA come back from the frame, so a caller sees only V0 (the counter) and V1 (the
    // cached value, 0x1234) changed. The frame's words stay in memory below the restored SP.
    const std::vector<uint32_t> tail = {lw(RA, 24, SP), lw(S1, 20, SP), lw(S0, 16, SP), addiu(SP, SP, 32), jr(RA), nop()};
    for (size_t i = 0; i < head.size(); i++) psx_write_word(kFunc + 4 * uint32_t(i), head[i]);
    for (size_t i = 0; i < tail.size(); i++) psx_write_word(kFunc + 0x130 + 4 * uint32_t(i), tail[i]);
    psx_write_word(kStatusVar, VSYNC_QUERY_GPUSTAT_PORT);
    psx_write_word(kTimerVar, VSYNC_QUERY_TIMER1_VALUE);
    psx_write_word(kCacheVar, 0x1234);
    psx_write_word(kCounter, 0x0000ABCD);
}

class VsyncQueryTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        cdrom_init("");  // an empty, idle drive, whatever an earlier test left in it
        psx_vsync_query_hle_reset();
        write_routine();
    }
    void TearDown() override {
        psx_vsync_query_hle_reset();
        InterpTest::TearDown();
    }
    // Gives each register its own value, so one that is clobbered or swapped shows up by number.
    // The loop starts at 1 because register 0 is fixed at zero, and A0, SP and RA are set last,
    // over the pattern.
    void caller_registers() {
        guest_runner_context(&ctx_, kSp);
        for (uint32_t r = 1; r < 32; r++) ctx_.gpr[r] = 0x5000u + r;
        ctx_.gpr[A0] = 0xFFFFFFFF;
        ctx_.gpr[SP] = kSp;
        ctx_.gpr[RA] = kCaller;
    }
    std::vector<uint32_t> stack_words() const {
        std::vector<uint32_t> words;
        // Covers the routine's whole 32-byte frame as 8 words; S0, S1 and RA are saved at offsets
        // 16, 20 and 24 from its bottom.
        for (uint32_t a = kSp - 32; a < kSp; a += 4) words.push_back(psx_read_word(a));
        return words;
    }
    // Passes the layout directly, so the tests need no configured routine. The result is 1 when
    // the call was handled and 0 when the caller must run the real routine.
    int enter() { return psx_vsync_query_hle_enter(&ctx_, kFunc, kCounter, kStatusVar, kTimerVar, kCacheVar); }
};

TEST_F(VsyncQueryTest, FastPathEndsLikeTheInterpretedRoutine) {
    caller_registers();
    const uint64_t start = psx_get_cycle_count();
    // 26 instructions; the stepping loop counts a branch and its delay slot as one step.
    const GuestRun run = guest_runner_run(&ctx_, kFunc, 23);
    const uint64_t interpreted_cycles = psx_get_cycle_count() - start;
    ASSERT_EQ(run.pc, kCaller) << guest_stop_name(run.stop);
    // A copy, because the same ctx_ is filled again for the fast run.
    const GuestCpuContext interpreted = ctx_;
    const std::vector<uint32_t> interpreted_stack = stack_words();

    // Wipes what the interpreted run saved, so the stack can match only if the fast path stores
    // the same words itself.
    for (uint32_t a = kSp - 32; a < kSp; a += 4) psx_write_word(a, 0);
    caller_registers();
    const uint64_t fast_start = psx_get_cycle_count();
    ASSERT_EQ(enter(), 1);
    // Compares elapsed cycles, since the clock runs on from the first run and its absolute values
    // differ.
    EXPECT_EQ(psx_get_cycle_count() - fast_start, interpreted_cycles);
    EXPECT_EQ(ctx_.pc, kCaller);
    for (uint32_t r = 1; r < 32; r++) EXPECT_EQ(ctx_.gpr[r], interpreted.gpr[r]) << "r" << r;
    EXPECT_EQ(ctx_.gpr[V0], 0x0000ABCDu) << "the frame counter";
    EXPECT_EQ(stack_words(), interpreted_stack);
}

TEST_F(VsyncQueryTest, FallsBackWhenTheCallIsNotAQueryOrTheLayoutDiffers) {
    char stats[512];
    caller_registers();
    ctx_.gpr[A0] = 0;  // wait mode
    const uint64_t start = psx_get_cycle_count();
    EXPECT_EQ(enter(), 0);
    // A0 is -1 again, so the changed status address is the only reason left to refuse; each step
    // here undoes the previous cause before setting the next.
    caller_registers();
    psx_write_word(kStatusVar, 0x1F801810);
    EXPECT_EQ(enter(), 0);
    EXPECT_EQ(psx_get_cycle_count(), start) << "a fall-back charges nothing";
    psx_write_word(kStatusVar, VSYNC_QUERY_GPUSTAT_PORT);
    g_precise_mode = 1;
    EXPECT_EQ(enter(), 0);
    // The flag is a global, so it is cleared before the next step and does not leak into later
    // tests.
    g_precise_mode = 0;
    psx_vsync_query_hle_set_enabled(0);
    EXPECT_EQ(enter(), 0);
    psx_vsync_query_hle_stats_json(stats, sizeof stats);
    // Each refused call is counted under exactly one reason: 2 + 1 + 1 makes the 4 calls.
    EXPECT_NE(std::string(stats).find("\"calls\":4,\"handled\":0,\"fallback_mode\":2,\"fallback_diagnostic\":1,"
                                      "\"fallback_layout\":1"),
              std::string::npos)
        << stats;

    // Only the configured routine is tried.
    psx_vsync_query_hle_set_enabled(1);
    caller_registers();
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx_, kFunc), 0) << "nothing configured";
    psx_vsync_query_hle_configure(kFunc, kCounter, kStatusVar, kTimerVar, kCacheVar);
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx_, kFunc + 4), 0);
    // The same registers served the two refused tries above, so a refusal must leave the context
    // fit for a later call.
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx_, kFunc), 1);
}

TEST_F(VsyncQueryTest, SiteListsIgnoreZeroDuplicatesAndAFortyNinthSite) {
    psx_vsync_query_hle_add_event_horizon_site(0);
    // i % 50 gives 50 different addresses: the first 48 fill the list, those for i = 48 and 49
    // find it full, and i = 50 to 59 repeat the first ten.
    for (uint32_t i = 0; i < 60; i++) psx_vsync_query_hle_add_event_horizon_site(0x80010000 + 8 * (i % 50));
    psx_vsync_query_hle_add_extra_event_horizon_site(0x80020000);
    psx_vsync_query_hle_add_extra_event_horizon_site(0x80020000);
    char stats[512];
    psx_vsync_query_hle_stats_json(stats, sizeof stats);
    const std::string text = stats;
    EXPECT_NE(text.find("\"horizon_sites\":48,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"extra_horizon_sites\":1,"), std::string::npos) << text;
    // Nothing has touched the switches since SetUp, so this is the state a reset leaves: the fast
    // path and both lists on, the skip for every site off.
    EXPECT_EQ(text.rfind("\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":1,\"horizon_any\":0,", 0), 0u);
}

TEST_F(VsyncQueryTest, WithoutADiscLoadNoCallSkipsAhead) {
    psx_vsync_query_hle_add_event_horizon_site(kCaller);
    // The caller is listed and every site is on as well, so the missing disc load is all that can
    // hold the skip back.
    psx_vsync_query_hle_set_horizon_any(1);
    caller_registers();
    ASSERT_EQ(enter(), 1);
    // Both start at 1, so the zeros below prove that the call wrote them.
    uint64_t hits = 1, cycles = 1;
    psx_vsync_query_hle_horizon_totals(&hits, &cycles);
    EXPECT_EQ(hits, 0u);
    EXPECT_EQ(cycles, 0u);
}

// A disc read in progress (the drive's next sector read_delay cycles away) and the VBlank the only
// unmasked interrupt besides the ones a case adds: which call skips how far ahead, and on which
// counters. Each case is checked against the same call without a load, which must end exactly the
// skipped cycles earlier.
TEST_F(VsyncQueryTest, DuringADiscLoadListedCallsSkipToTheNextDeviceEvent) {
    constexpr uint32_t kListed = kCaller, kExtra = 0x80050108, kOther = 0x80050208;
    // The caller is the return address that identifies the site. to_vblank and read_delay are the
    // cycles left to each event when the call starts, and the last four fields are the expected
    // counts for the main and the extra list.
    struct Case {
        const char* what;
        uint32_t caller;
        int extra_on, any;
        uint32_t irq_mask, to_vblank;
        int32_t read_delay;
        uint64_t hits, cycles, extra_hits, extra_cycles;
    };
    const uint32_t vblank = 1u << IRQ_VBLANK, both = vblank | (1u << IRQ_CDROM);
    // The skip goes to the nearest event whose interrupt is unmasked: with both unmasked, 50000 to
    // the VBlank and 9000 to the sector give 9000, but with the drive masked 50000 wins over
    // 90000. When that event is only 40 cycles off, the drive's own 3000 is used even though it is
    // masked; if that is just 30, nothing is skipped.
    const Case cases[] = {
        {"listed site: up to the VBlank", kListed, 1, 0, vblank, 50000, 90000, 1, 50000, 0, 0},
        {"listed site: the drive's sector comes first", kListed, 1, 0, both, 50000, 9000, 1, 9000, 0, 0},
        {"extra site", kExtra, 1, 0, vblank, 50000, 90000, 0, 0, 1, 50000},
        {"extra site with the extra list off", kExtra, 0, 0, vblank, 50000, 90000, 0, 0, 0, 0},
        {"unlisted site", kOther, 1, 0, vblank, 50000, 90000, 0, 0, 0, 0},
        {"unlisted site with every site on", kOther, 1, 1, vblank, 50000, 90000, 1, 50000, 0, 0},
        {"next event 40 cycles away: the drive's own distance", kListed, 1, 0, vblank, 40, 3000, 1, 3000, 0, 0},
        {"next event 40 cycles away and the drive 30", kListed, 1, 0, vblank, 40, 30, 0, 0, 0, 0},
        {"nothing due within 1,200,000 cycles", kListed, 1, 0, 0, 50000, 0, 0, 0, 0, 0},
    };
    auto run = [&](const Case& c, bool loading, uint64_t* cycles_out) {
        // Clears the sites and counters of the run before, so the statistics read after a run
        // describe that run alone; the sites and switches therefore have to be set again each
        // time.
        psx_vsync_query_hle_reset();
        psx_vsync_query_hle_add_event_horizon_site(kListed);
        psx_vsync_query_hle_add_extra_event_horizon_site(kExtra);
        psx_vsync_query_hle_set_extra_horizon_enabled(c.extra_on);
        psx_vsync_query_hle_set_horizon_any(c.any);
        psx_cycles_reset_for_boot();
        g_i_mask = c.irq_mask;
        // The setter takes the time already passed, so the distance is turned round: a period
        // minus 50000 leaves exactly 50000 to go.
        interrupts_set_cycles_since_vblank(VBLANK_PERIOD_CYCLES - c.to_vblank);
        g_cd.reading = loading ? 1 : 0;
        g_cd.read_delay = c.read_delay;
        caller_registers();
        // Has to follow caller_registers, which sets RA to kCaller for every case.
        ctx_.gpr[RA] = c.caller;
        const uint64_t before = psx_get_cycle_count();
        const int handled = enter();
        *cycles_out = psx_get_cycle_count() - before;
        // The drive and the interrupt mask are globals, so they go back to idle before the next
        // run or test.
        g_cd.reading = 0;
        g_cd.read_delay = 0;
        g_i_mask = 0;
        return handled;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t idle = 0, loading = 0;
        // The idle run goes first because the statistics below must come from the loading run. It
        // gives the routine's own cost, which the last check subtracts to leave only the skip.
        ASSERT_EQ(run(c, false, &idle), 1);
        ASSERT_EQ(run(c, true, &loading), 1) << "the routine runs whether or not the clock skips";
        uint64_t hits = 0, cycles = 0, all_hits = 0, all_cycles = 0;
        char json[1024];
        psx_vsync_query_hle_stats_json(json, sizeof json);
        const std::string text = json;
        psx_vsync_query_hle_horizon_totals(&all_hits, &all_cycles);
        auto member = [&](const char* name) {
            // The opening quote in the search keeps "horizon_hits" from matching inside
            // "extra_horizon_hits". The 3 added below steps over the two quotes and the colon, and
            // a missing member gives all ones, which no case expects.
            const size_t at = text.find(std::string("\"") + name + "\":");
            return at == std::string::npos ? ~0ull : std::stoull(text.substr(at + std::strlen(name) + 3));
        };
        hits = member("horizon_hits");
        cycles = member("horizon_cycles");
        EXPECT_EQ(hits, c.hits) << text;
        EXPECT_EQ(cycles, c.cycles) << text;
        EXPECT_EQ(member("extra_horizon_hits"), c.extra_hits) << text;
        EXPECT_EQ(member("extra_horizon_cycles"), c.extra_cycles) << text;
        // The totals cover both lists together, while the JSON keeps them apart.
        EXPECT_EQ(all_hits, c.hits + c.extra_hits);
        EXPECT_EQ(loading - idle, c.cycles + c.extra_cycles) << "the clock moved by the skip";
    }
}

}  // namespace
