// The interpreter's instruction set, run through assembled guest programs. Each program leaves
// one word per case in a results table; the tables below say what each word must be.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/core/interp_fixture.h"

namespace {

// One row of an expectation table. index is a word slot in the guest's results table, not the
// row's position, so index 13 is read from 0x80100000 + 52 = 0x80100034. what appears only in
// failure messages.
struct Case {
    uint32_t index;
    const char* what;
    uint32_t expected;
};

class InterpPrograms : public InterpTest {
protected:
    // Runs the program once through run_program, then compares the result words it left in guest
    // RAM. The ASSERT returns from this helper alone, so a calling test carries on after it; code
    // placed after the call must not assume the guest reached its marker.
    void expect_cases(const std::string& program, const std::vector<Case>& cases, uint32_t load = kGameLoad) {
        const GuestRun run = run_program(program, load);
        // Fatal, because the results table may be incomplete if the guest stopped before its
        // marker. The checks below are non-fatal, so one run reports every wrong case.
        ASSERT_EQ(run.stop, GuestStop::Marker)
            << guest_stop_name(run.stop) << " at 0x" << std::hex << run.pc
            << (g_unsupported_reason ? std::string(" (") + g_unsupported_reason + ")" : "");
        EXPECT_EQ(run.result, GUEST_SELFTEST_PASS);
        for (const Case& c : cases) {
            EXPECT_EQ(guest_runner_word(kResults + 4 * c.index), c.expected)
                << program << " case " << c.index << ": " << c.what;
        }
    }
};

TEST_F(InterpPrograms, AluShiftsAndImmediates) {
    // Variable shifts use only the low five bits of the count: 36 & 31 = 4 and 33 & 31 = 1. SLTIU
    // sign-extends its immediate and then compares unsigned, so 0xFFFF becomes 0xFFFFFFFF and 5 is
    // below it.
    expect_cases("interp_alu", {
        {0, "ADD 0x7FFFFFFF + 1 wraps, no trap", 0x80000000},
        {1, "ADDU wraps", 0x00000001},
        {2, "SUB 0x80000000 - 1 wraps, no trap", 0x7FFFFFFF},
        {3, "SUBU 5 - 7", 0xFFFFFFFE},
        {4, "AND", 0x00F000F0},
        {5, "OR", 0xFFF0FFF0},
        {6, "XOR", 0xFF00FF00},
        {7, "NOR", 0x000F000F},
        {8, "SLT -1 < 1", 1},
        {9, "SLT 1 < -1", 0},
        {10, "SLTU 0xFFFFFFFF < 1", 0},
        {11, "SLTU 1 < 0xFFFFFFFF", 1},
        {12, "SLL 4", 0x00000010},
        {13, "SRL 4", 0x08000001},
        {14, "SRA 4 keeps the sign", 0xF8000001},
        {15, "SLLV by 36 shifts by 4", 0x00000010},
        {16, "SRLV by 33 shifts by 1", 0x40000000},
        {17, "SRAV by 31", 0xFFFFFFFF},
        {18, "ADDI 0x7FFFFFFF + 1 wraps, no trap", 0x80000000},
        {19, "ADDIU -1", 0xFFFFFFFF},
        {20, "SLTI -5 < -4", 1},
        {21, "SLTI 5 < -4", 0},
        {22, "SLTIU 5 < sign-extended 0xFFFF", 1},
        {23, "SLTIU 0xFFFFFFFF < 0xFFFF8000", 0},
        {24, "ANDI zero-extends", 0x00008001},
        {25, "ORI zero-extends", 0x00008000},
        {26, "XORI", 0xFFFFFFFF},
        {27, "LUI", 0x80010000},
        {28, "r0 stays 0", 0},
    });
}

TEST_F(InterpPrograms, MultiplyAndDivide) {
    // Division truncates towards zero and the remainder takes the dividend's sign: -7 / 2 gives -3
    // and -1, as -3 * 2 - 1 = -7. Division by zero and 0x80000000 / -1 have fixed guest results,
    // but both are undefined as plain C++ divisions, so an interpreter has to handle them before
    // dividing on the host.
    expect_cases("interp_muldiv", {
        {0, "MULT -2 * 3: HI", 0xFFFFFFFF},
        {1, "MULT -2 * 3: LO", 0xFFFFFFFA},
        {2, "MULTU 0xFFFFFFFF^2: HI", 0xFFFFFFFE},
        {3, "MULTU 0xFFFFFFFF^2: LO", 0x00000001},
        {4, "DIV -7 / 2: HI (remainder)", 0xFFFFFFFF},
        {5, "DIV -7 / 2: LO (towards zero)", 0xFFFFFFFD},
        {6, "DIVU 7 / 2: HI", 1},
        {7, "DIVU 7 / 2: LO", 3},
        {8, "DIV 0x80000000 / -1: HI", 0},
        {9, "DIV 0x80000000 / -1: LO", 0x80000000},
        {10, "DIV -5 / 0: HI = dividend", 0xFFFFFFFB},
        {11, "DIV -5 / 0: LO = 1", 1},
        {12, "DIV 5 / 0: HI = dividend", 5},
        {13, "DIV 5 / 0: LO = -1", 0xFFFFFFFF},
        {14, "DIVU 5 / 0: HI = dividend", 5},
        {15, "DIVU 5 / 0: LO = all ones", 0xFFFFFFFF},
        {16, "MTHI then MFHI", 0x12345678},
        {17, "MTLO then MFLO", 0x9ABCDEF0},
    });
}

TEST_F(InterpPrograms, LoadsStoresAndMerges) {
    // The merge values follow little-endian order with 0x11223344 in the register and 0xAABBCCDD
    // in memory. LWL at offset 1 puts the low half CCDD on top and keeps 3344; LWR at offset 1
    // brings AABBCC down and keeps the top byte 11. The stores mirror this, keeping the memory
    // bytes they don't cover.
    expect_cases("interp_loadstore", {
        {0, "LB sign-extends", 0xFFFFFF80},
        {1, "LBU zero-extends", 0x00000080},
        {2, "LH sign-extends", 0xFFFF8081},
        {3, "LHU zero-extends", 0x00008081},
        {4, "LW", 0x8081F2F3},
        {5, "SB replaces one byte", 0x1122EE44},
        {6, "SH replaces one half", 0xBEEFEE44},
        {7, "SW/LW round trip", 0xCAFEF00D},
        {8, "LWL offset 0", 0xDD223344},
        {9, "LWL offset 1", 0xCCDD3344},
        {10, "LWL offset 2", 0xBBCCDD44},
        {11, "LWL offset 3", 0xAABBCCDD},
        {12, "LWR offset 0", 0xAABBCCDD},
        {13, "LWR offset 1", 0x11AABBCC},
        {14, "LWR offset 2", 0x1122AABB},
        {15, "LWR offset 3", 0x112233AA},
        {16, "LWR+LWL unaligned word", 0x44AABBCC},
        {17, "SWL offset 0", 0xAABBCC11},
        {18, "SWL offset 1", 0xAABB1122},
        {19, "SWL offset 2", 0xAA112233},
        {20, "SWL offset 3", 0x11223344},
        {21, "SWR offset 0", 0x11223344},
        {22, "SWR offset 1", 0x223344DD},
        {23, "SWR offset 2", 0x3344CCDD},
        {24, "SWR offset 3", 0x44BBCCDD},
    });
}

TEST_F(InterpPrograms, BranchesAndJumpsWithDelaySlots) {
    // The two marks differ only by 0x10, so a branch that goes the wrong way shows up as the other
    // mark.
    constexpr uint32_t taken = 0x101, not_taken = 0x111;
    expect_cases("interp_branch", {
        {0, "BEQ equal", taken},
        {1, "BEQ different", not_taken},
        {2, "BNE different", taken},
        {3, "BNE equal", not_taken},
        {4, "BLEZ 0", taken},
        {5, "BLEZ 1", not_taken},
        {6, "BGTZ 1", taken},
        {7, "BGTZ 0", not_taken},
        {8, "BLTZ -1", taken},
        {9, "BLTZ 0", not_taken},
        {10, "BGEZ 0", taken},
        {11, "BGEZ -1", not_taken},
        {12, "BLTZAL -1", taken},
        {13, "BLTZAL links its pc + 8 (12 past the label one word before it)", 12},
        {14, "BGEZAL -1", not_taken},
        {15, "BGEZAL links even when not taken", 12},
        {16, "J", taken},
        {17, "JAL links pc + 8", 8},
        {18, "JAL ran its delay slot once", 1},
        {19, "JAL's callee ran", 0x55},
        {20, "JR", taken},
        {21, "JALR rd = 0 links into r31", 8},
        {22, "JALR's callee ran", 0x55},
        {23, "JALR rd = t5 links there", 8},
        {24, "JALR rd = t5 leaves ra alone", 0},
    });
}

TEST_F(InterpPrograms, Cop0MovesRfeAndSyscall) {
    // RFE copies SR bits 5-2 into bits 3-0 and leaves bits 5-4 in place. A starting value of 0x34
    // (110100) thus becomes 0x3D (111101).
    expect_cases("interp_system", {
        {0, "MTC0 Cause changes only bits 8-9", 0x00000300},
        {1, "MTC0 EPC stores the word", 0x12345678},
        {2, "RFE pops the interrupt/mode stack", 0x0000003D},
        {3, "EnterCriticalSection returns SR bit 0 (set)", 1},
        {4, "EnterCriticalSection clears SR bit 0", 0x00000400},
        {5, "EnterCriticalSection returns SR bit 0 (clear)", 0},
    });
}

// The same load-delay program in the kernel area and above it.
TEST_F(InterpPrograms, LoadDelayOnlyInKernelCode) {
    struct Where {
        const char* program;
        uint32_t load;
        std::vector<Case> cases;
    };
    // Slots match between the two tables, so each pair shows the effect of the load address. In
    // slot 0 the kernel run still reads the old 1, where the game run already reads 0x5A5A5A5A.
    const Where where[] = {
        {"interp_ldelay_kernel", 0x80001000, {
            {0, "the delay slot sees the old value", 1},
            {1, "the next instruction sees the load", 0x5A5A5A5A},
            {2, "the load wins over a write in its delay slot", 0x5A5A5A5A},
            {3, "after LWR/LWL the delay slot sees the LWR merge", 0x00AABBCC},
            {4, "LWL merged with the held LWR value", 0x44AABBCC},
            {5, "a second load into the register replaces the held one", 1},
            {6, "then the newer value lands", 0x11223344},
        }},
        {"interp_ldelay_game", kGameLoad, {
            {0, "visible at once", 0x5A5A5A5A},
            {1, "visible at once", 0x5A5A5A5A},
            {2, "the later write wins", 5},
            {3, "LWR/LWL visible at once", 0x44AABBCC},
            {4, "LWR/LWL", 0x44AABBCC},
            {5, "the second load is visible at once", 0x11223344},
            {6, "the second load", 0x11223344},
        }},
    };
    for (const Where& w : where) {
        SCOPED_TRACE(w.program);
        expect_cases(w.program, w.cases, w.load);
        // A load still held here would belong to interpreter state that outlives the run, and
        // could land in a register during the next program.
        uint32_t rt = 0, value = 0;
        EXPECT_EQ(dirty_ram_ld_delay_held(&rt, &value), 0) << "nothing left in flight at the end";
        dirty_ram_ld_delay_discard();
        // Clears 16 words, more than the seven slots in use, so the second program can't pass on
        // results left by the first. The mask turns 0x80100000 into the RAM offset 0x100000.
        std::memset(memory_get_ram_ptr() + (kResults & 0x1FFFFF), 0, 64);
    }
}

TEST_F(InterpPrograms, BranchInDelaySlotIsRefusedAndOuterBranchLands) {
    // The counter is global and SetUp doesn't reset it, so the test checks the increase rather
    // than an absolute value.
    const uint64_t aborts = g_dirty_ram_aborts;
    const GuestRun run = run_program("interp_delay_branch");
    ASSERT_EQ(run.stop, GuestStop::Unsupported);
    EXPECT_STREQ(g_unsupported_reason, "control-transfer in delay slot");
    // The refused instruction is the one in the delay slot, one word after the outer branch at the
    // load address.
    EXPECT_EQ(g_unsupported_pc, kGameLoad + 4);
    EXPECT_EQ(run.pc, kGameLoad + 0x80) << "the outer branch's target, not the inner one's (+0x40)";
    EXPECT_EQ(g_dirty_ram_aborts, aborts + 1);
    // The run can go on from there and finishes normally.
    const GuestRun rest = guest_runner_run(&ctx_, run.pc, 1000);
    // The second run reuses ctx_ as the refusal left it, so this also checks that the registers
    // and pc are fit to resume from.
    EXPECT_EQ(rest.stop, GuestStop::Marker);
}

TEST_F(InterpPrograms, MisalignedAccessesRaiseAddressErrors) {
    const GuestRun run = run_program("interp_adel");
    ASSERT_EQ(run.stop, GuestStop::Marker) << guest_stop_name(run.stop) << std::hex << " at 0x" << run.pc;
    // Expected outcome of one deliberate fault. Rows must stay in the order in which the guest
    // raises them, since the row number selects both the site word and the log record.
    struct Fault {
        const char* what;
        uint32_t exccode;
        uint32_t offset;  // BadVaddr: data + offset, or for jumps the site + offset
        bool jump;
    };
    const Fault faults[] = {
        {"LW at +1", 4, 1, false},  {"LH at +3", 4, 3, false},     {"LHU at +1", 4, 1, false},
        {"SW at +2", 5, 2, false},  {"SH at +1", 5, 1, false},     {"JR to +0x102", 4, 0x102, true},
        {"JALR to +0x101", 4, 0x101, true},
    };
    EXPECT_EQ(guest_runner_word(kResults + 4 * 7), 7u) << "one exception per fault";
    EXPECT_EQ(guest_runner_word(kResults + 4 * 8), 0x01020304u) << "faulting stores wrote nothing";
    // The guest's data address isn't known here, so it is recovered from the first fault, whose
    // BadVaddr is data + 1. Row 0 must therefore stay a data access at offset 1; later data rows
    // are checked against this base.
    uint32_t data_base = 0;
    for (uint32_t i = 0; i < 7; i++) {
        SCOPED_TRACE(faults[i].what);
        // Each log record is four words: EPC, Cause, BadVaddr and SR. Fault 2 is at 0x80100120,
        // while its site address is in results word 2.
        const uint32_t log = kResults + 0x100 + 16 * i;
        const uint32_t site = guest_runner_word(kResults + 4 * i);
        EXPECT_EQ(guest_runner_word(log), site) << "EPC is the faulting instruction";
        // The exception code sits in Cause bits 2-6, so 4 reads as 0x10 and 5 as 0x14. Comparing
        // the whole word also requires bit 31, the branch-delay flag, to be clear.
        EXPECT_EQ(guest_runner_word(log + 4), faults[i].exccode << 2) << "Cause: code, no branch-delay bit";
        const uint32_t bad = guest_runner_word(log + 8);
        if (faults[i].jump) {
            EXPECT_EQ(bad, site + faults[i].offset) << "BadVaddr is the target";
        } else {
            if (i == 0) data_base = bad - 1;
            EXPECT_EQ(bad, data_base + faults[i].offset);
        }
        // Exception entry shifts the low SR bits left by two, turning 1 into 4; the return shifts
        // them back, which the check after the loop confirms.
        EXPECT_EQ(guest_runner_word(log + 12), 0x4u) << "SR: IEc pushed to the previous level";
    }
    EXPECT_EQ(ctx_.cop0[COP0_SR], 1u) << "RFE restored the level";
}

TEST_F(InterpPrograms, BreakIsFatalAndLeavesTheCrashFile) {
    const std::string saved_style = GTEST_FLAG_GET(death_test_style);
    // The fast style forks without re-running the test, so the child inherits the prepared machine
    // and the same dir that the parent reads afterwards. The flag is process-wide, hence the save
    // and restore.
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir dir;
    // Runs in a child because BREAK ends the process. Only the child changes directory, so the
    // parent's stays as it was. Exit codes 99 (chdir failed) and 98 (the program returned) can't
    // be mistaken for the expected 1.
    EXPECT_EXIT(
        {
            if (chdir(dir.path().c_str()) != 0) std::_Exit(99);
            run_program("interp_break");
            std::_Exit(98);
        },
        ::testing::ExitedWithCode(1), "");
    GTEST_FLAG_SET(death_test_style, saved_style);
    std::ifstream in(dir.path() / "psx_crash.txt");
    std::stringstream text;
    text << in.rdbuf();
    // Compares the whole file, so extra output fails too. The PC is kGameLoad + 4, the second
    // instruction.
    EXPECT_EQ(text.str(), "BREAK @ PC=0x80010004, code=0x12345\n");
}

}  // namespace
