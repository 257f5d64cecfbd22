// The GTE as the interpreter drives it: register moves from an assembled guest program, the
// command interlock that makes early reads stall, and the fatal stop on an undefined command.
#include <cstdio>
#include <cstdlib>

#include "tests/core/interp_fixture.h"
#include "tests/support/fatal_reason.h"

namespace {

using namespace enc;

// The constant puts 0x12, the COP2 opcode, in the top six bits and sets bit 25, which marks a
// command rather than a register move. That leaves 25 bits for the command, and a larger value
// would spill into the opcode.
constexpr uint32_t cop2(uint32_t command) { return 0x4A000000u | command; }
// The three moves differ in the field at bits 21-25: 0 for MFC2, 2 for CFC2, 4 for MTC2. Neither
// rt nor rd is masked, so both must stay below 32.
constexpr uint32_t mfc2(uint32_t rt, uint32_t rd) { return 0x48000000u | (rt << 16) | (rd << 11); }
constexpr uint32_t cfc2(uint32_t rt, uint32_t rd) { return 0x48400000u | (rt << 16) | (rd << 11); }
constexpr uint32_t mtc2(uint32_t rt, uint32_t rd) { return 0x48800000u | (rt << 16) | (rd << 11); }
// Opcode 50 is LWC2. The base goes ahead of rt in i_type, the reverse of the order taken here.
constexpr uint32_t lwc2(uint32_t rt, int32_t off, uint32_t base) { return i_type(50, base, rt, uint32_t(off)); }

constexpr uint32_t kCode = 0x80020000;
// Named apart from the interpreter's own InterpTest suite: ctest runs each suite by its name.
using GteInterpTest = InterpTest;

// The low six bits select the function, for example 0x13 for NCDS and 0x2D for AVSZ3; the bits
// above carry the command's options.
enum : uint32_t { RTPS = 0x0180001, RTPT = 0x0280030, NCDS = 0x0E80413, NCDT = 0x0F80416, AVSZ3 = 0x158002D };

TEST_F(GteInterpTest, GteRegisterMovesFromGuestCode) {
    const GuestRun run = run_program("gte_registers");
    // A program that stopped short of its marker may not have written its result words, so the
    // table below is not compared in that case.
    ASSERT_EQ(run.stop, GuestStop::Marker)
        << guest_stop_name(run.stop) << " at 0x" << std::hex << run.pc
        << (g_unsupported_reason ? std::string(" (") + g_unsupported_reason + ")" : "");
    EXPECT_EQ(run.result, GUEST_SELFTEST_PASS);
    // The index counts words from kResults. Two FLAG values show the summary bit: 0x80020000 is
    // bit 17 plus bit 31, and 0x80040000 is bit 18 plus bit 31. The packed 0x7C1F holds 31, 0 and
    // 31 in its three 5-bit fields.
    struct Case {
        uint32_t index;
        const char* what;
        uint32_t expected;
    } const cases[] = {
        {0, "MFC2 VZ0 after MTC2 0xFFFF8000", 0xFFFF8000},
        {1, "MFC2 IR1 after MTC2 0xFFFF8000", 0xFFFF8000},
        {2, "OTZ zero-extended", 0x0000FFFF},
        {3, "IRGB 0x7FFF sets IR1", 0xF80},
        {4, "... and IR3", 0xF80},
        {5, "ORGB follows", 0x7FFF},
        {6, "a negative IR2 packs to 0", 0x7C1F},
        {7, "LZCR of 0xFFFF0000", 16},
        {8, "LZCR of 0", 32},
        {9, "RES1 keeps the word", 0x1234},
        {10, "SXYP pushed: SXY0", 0x22},
        {11, "SXY1", 0x33},
        {12, "SXY2", 0x44},
        {13, "SXYP", 0x44},
        {14, "CTC2 FLAG ~0", 0xFFFFF000},
        {15, "DQA sign-extended", 0xFFFF8000},
        {16, "H sign-extended", 0xFFFF8000},
        {17, "ZSF3 sign-extended", 0xFFFFFFFF},
        {18, "LWC2/SWC2 through VZ1", 0xFFFF9ABC},
        {19, "LWC2/SWC2 through IR2", 0xFFFF9ABC},
        {20, "RTPS at depth 0: divide overflow and error", 0x80020000},
        {21, "SZ0 took SZ1", 1},
        {22, "SZ2 took SZ3", 3},
        {23, "SXY0 took SXY1", 0x33},
        {24, "SXY2 is the new point", 0},
        {25, "AVSZ3 OTZ saturated", 0xFFFF},
        {26, "AVSZ3 FLAG", 0x80040000},
        {27, "RGB0 took RGB1", 0xB1B1B1B1},
        {28, "RGB1 took RGB2", 0xC2C2C2C2},
        {29, "RGB2 black with the code byte", 0x11000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(guest_runner_word(kResults + 4 * c.index), c.expected) << c.index << ": " << c.what;
    }
}

// A command keeps the GTE busy for its duration; a read, a move into it or another command
// issued earlier waits for the rest, and instructions in between hide the wait.
TEST_F(GteInterpTest, GteReadsWaitForTheRunningCommand) {
    // The parentheses matter: braces would build a two-element vector from n and the nop word.
    auto nops = [](uint32_t n) { return std::vector<uint32_t>(n, nop()); };
    // Joins the parts in order, which lets a run of nops stand between single instructions.
    auto seq = [](std::initializer_list<std::vector<uint32_t>> parts) {
        std::vector<uint32_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // The expected total is one cycle per instruction plus the wait. RTPS and an immediate MFC2
    // take 1 + 13 + 1 = 15; with 12 nops between them it is 1 + 12 + 1 + 1, again 15. The LWC2
    // case adds its load: 1 + 3 + 1 + 6 = 11.
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        uint64_t cycles;
    } const cases[] = {
        {"RTPS alone", {cop2(RTPS)}, 1},
        {"MFC2 right after RTPS waits 13 of its 14 cycles", {cop2(RTPS), mfc2(T0, 14)}, 15},
        {"12 instructions in between leave one cycle to wait", seq({{cop2(RTPS)}, nops(12), {mfc2(T0, 14)}}), 15},
        {"13 instructions in between hide it all", seq({{cop2(RTPS)}, nops(13), {mfc2(T0, 14)}}), 15},
        {"20 instructions in between: no wait", seq({{cop2(RTPS)}, nops(20), {mfc2(T0, 14)}}), 22},
        {"CFC2 after RTPT waits 21", {cop2(RTPT), cfc2(T0, 31)}, 23},
        {"a command after RTPT waits for it", {cop2(RTPT), cop2(NCDS)}, 23},
        {"MTC2 after NCDT waits 42", {cop2(NCDT), mtc2(T0, 9)}, 44},
        {"LWC2 after AVSZ3 waits 3, then loads from RAM (2 + 4)", {cop2(AVSZ3), lwc2(9, 0, S0)}, 11},
        {"MFC2 after AVSZ3 waits 3", {cop2(AVSZ3), mfc2(T0, 7)}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        guest_runner_context(&ctx_);
        // Base address for the LWC2 case, 64 KB above the code, so the load does not read the
        // test's own instructions.
        ctx_.gpr[S0] = 0x80030000;
        // The cycle counter runs on from case to case, so the difference is what gets compared.
        const uint64_t before = psx_get_cycle_count();
        const GuestRun run = run_words(kCode, c.words);
        EXPECT_EQ(run.stop, GuestStop::StepLimit);
        EXPECT_EQ(psx_get_cycle_count() - before, c.cycles);
        // 100 cycles outlast the longest wait in the table, the 42 after NCDT.
        psx_advance_cycles(100);  // the next case finds the GTE idle
    }
}

// The wait of a read also lands in the target register like a load's latency.
TEST_F(GteInterpTest, GteReadWaitBecomesTheTargetsLoadLatency) {
    // No instruction follows the read, so its latency is still pending in the context when it is
    // checked.
    run_words(kCode, {cop2(RTPS), mfc2(T1, 14)});
    EXPECT_EQ(ctx_.ld_which, T1);
    EXPECT_EQ(ctx_.ld_absorb, 13u);
}

// The function number in the message is the command's low six bits: 0x1FFFFFC gives 0x3C. The
// parentheses are escaped because the text is matched as a regular expression.
TEST_F(GteInterpTest, UndefinedGteCommandIsAFatalHaltWithItsWord) {
    struct Case {
        uint32_t command;
        const char* reason;
    } const cases[] = {
        {0x0000000, "GTE: undefined command 0x0000000 \\(function 0x00\\)"},
        {0x008001A, "GTE: undefined command 0x008001A \\(function 0x1A\\)"},
        {0x1FFFFFC, "GTE: undefined command 0x1FFFFFC \\(function 0x3C\\)"},
    };
    for (const Case& c : cases) {
        // The statement runs in a child process, so the halt ends the child and the loop goes on.
        // If run_words returned instead, the child would exit with 98 and fail the expected code
        // 1.
        EXPECT_EXIT(
            {
                fatal_reason_print_at_exit();
                run_words(kCode, {cop2(c.command)});
                std::_Exit(98);
            },
            ::testing::ExitedWithCode(1), std::string("reason: ") + c.reason + "\n");
    }
}

}  // namespace
