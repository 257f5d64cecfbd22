// The VSync-query fast path against the interpreter running an assembled replica of the routine it
// replaces, its fall-backs and its site lists.
#include <cstring>
#include <string>

#include "core/vsync_query_hle.h"
#include "tests/core/interp_fixture.h"

namespace {

using namespace enc;

constexpr uint32_t kFunc = 0x80040000;
constexpr uint32_t kStatusVar = 0x80090010;  // holds the GPU status port's address
constexpr uint32_t kTimerVar = 0x80090014;   // holds root counter 1's value address
constexpr uint32_t kCacheVar = 0x80090018;
constexpr uint32_t kCounter = 0x8009001C;
constexpr uint32_t kCaller = 0x80050008;  // the call's return address
constexpr uint32_t kSp = 0x801FFF00;

constexpr uint32_t bgez(uint32_t rs, int32_t words) { return i_type(1, rs, 1, uint32_t(words)); }
constexpr uint32_t j(uint32_t target) { return (2u << 26) | ((target >> 2) & 0x3FFFFFF); }
constexpr uint32_t subu(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x23); }
constexpr uint32_t andi(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(12, rs, rt, imm); }

// The routine as the BIOS library has it, down the path a query with -1 takes.
void write_routine(void) {
    const std::vector<uint32_t> head = {
        lui(V0, 0x8009),     lw(V0, 0x10, V0),  lui(V1, 0x8009),      lw(V1, 0x14, V1),
        addiu(SP, SP, -32),  sw(RA, 24, SP),    sw(S1, 20, SP),       sw(S0, 16, SP),
        lw(S0, 0, V0),       lw(V0, 0, V1),     lui(V1, 0x8009),      lw(V1, 0x18, V1),
        nop(),               subu(V0, V0, V1),  bgez(A0, 0x30),       andi(S1, V0, 0xFFFF),
        lui(V0, 0x8009),     lw(V0, 0x1C, V0),  j(kFunc + 0x130),     nop(),
    };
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
        psx_vsync_query_hle_reset();
        write_routine();
    }
    void TearDown() override {
        psx_vsync_query_hle_reset();
        InterpTest::TearDown();
    }
    void caller_registers() {
        guest_runner_context(&ctx_, kSp);
        for (uint32_t r = 1; r < 32; r++) ctx_.gpr[r] = 0x5000u + r;
        ctx_.gpr[A0] = 0xFFFFFFFF;
        ctx_.gpr[SP] = kSp;
        ctx_.gpr[RA] = kCaller;
    }
    std::vector<uint32_t> stack_words() const {
        std::vector<uint32_t> words;
        for (uint32_t a = kSp - 32; a < kSp; a += 4) words.push_back(psx_read_word(a));
        return words;
    }
    int enter() { return psx_vsync_query_hle_enter(&ctx_, kFunc, kCounter, kStatusVar, kTimerVar, kCacheVar); }
};

TEST_F(VsyncQueryTest, FastPathEndsLikeTheInterpretedRoutine) {
    caller_registers();
    const uint64_t start = psx_get_cycle_count();
    // 26 instructions; the stepping loop counts a branch and its delay slot as one step.
    const GuestRun run = guest_runner_run(&ctx_, kFunc, 23);
    const uint64_t interpreted_cycles = psx_get_cycle_count() - start;
    ASSERT_EQ(run.pc, kCaller) << guest_stop_name(run.stop);
    const GuestCpuContext interpreted = ctx_;
    const std::vector<uint32_t> interpreted_stack = stack_words();

    for (uint32_t a = kSp - 32; a < kSp; a += 4) psx_write_word(a, 0);
    caller_registers();
    const uint64_t fast_start = psx_get_cycle_count();
    ASSERT_EQ(enter(), 1);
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
    caller_registers();
    psx_write_word(kStatusVar, 0x1F801810);
    EXPECT_EQ(enter(), 0);
    EXPECT_EQ(psx_get_cycle_count(), start) << "a fall-back charges nothing";
    psx_write_word(kStatusVar, VSYNC_QUERY_GPUSTAT_PORT);
    g_precise_mode = 1;
    EXPECT_EQ(enter(), 0);
    g_precise_mode = 0;
    psx_vsync_query_hle_set_enabled(0);
    EXPECT_EQ(enter(), 0);
    psx_vsync_query_hle_stats_json(stats, sizeof stats);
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
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx_, kFunc), 1);
}

TEST_F(VsyncQueryTest, SiteListsIgnoreZeroDuplicatesAndAFortyNinthSite) {
    psx_vsync_query_hle_add_event_horizon_site(0);
    for (uint32_t i = 0; i < 60; i++) psx_vsync_query_hle_add_event_horizon_site(0x80010000 + 8 * (i % 50));
    psx_vsync_query_hle_add_extra_event_horizon_site(0x80020000);
    psx_vsync_query_hle_add_extra_event_horizon_site(0x80020000);
    char stats[512];
    psx_vsync_query_hle_stats_json(stats, sizeof stats);
    const std::string text = stats;
    EXPECT_NE(text.find("\"horizon_sites\":48,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"extra_horizon_sites\":1,"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":1,\"horizon_any\":0,", 0), 0u);
}

TEST_F(VsyncQueryTest, WithoutADiscLoadNoCallSkipsAhead) {
    psx_vsync_query_hle_add_event_horizon_site(kCaller);
    psx_vsync_query_hle_set_horizon_any(1);
    caller_registers();
    ASSERT_EQ(enter(), 1);
    uint64_t hits = 1, cycles = 1;
    psx_vsync_query_hle_horizon_totals(&hits, &cycles);
    EXPECT_EQ(hits, 0u);
    EXPECT_EQ(cycles, 0u);
}

}  // namespace
