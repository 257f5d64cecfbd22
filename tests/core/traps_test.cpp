// Traps: following dispatch stubs, unresolved and misaligned targets, the crash file of the fatal
// traps, the unknown-dispatch ring, the bail ledger and the ra tripwire.
//
// Fatal traps run in a forked child that first moves into a fresh directory; the parent then
// reads the crash file and checks that nothing else was written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/frame_count.h"
#include "base/guest_cpu_context.h"
#include "core/interrupt_check.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

// These values serve two uses: the register fields of the encoders below and the index into
// ctx_.gpr. The enum is unscoped with a fixed uint32_t base, so a name can be shifted or used as
// an index without a cast.
enum : uint32_t { AT = 1, V0 = 2, V1 = 3, A0 = 4, A1 = 5, T0 = 8, T1 = 9, T2 = 10, S0 = 16, S1 = 17, S2 = 18,
                  T9 = 25, SP = 29, RA = 31 };

// R3000 encodings.
uint32_t j(uint32_t target) { return 0x08000000 | ((target >> 2) & 0x03FFFFFF); }
// The register goes into bits 21 to 25, so jr(RA) gives 31 << 21 | 8 = 0x03E00008.
uint32_t jr(uint32_t rs) { return rs << 21 | 0x08; }
// The cast to uint16_t keeps a negative immediate inside the low half: -0x100 becomes 0xFF00.
// Without it, sign extension would set the upper bits and wipe out the opcode and both register
// fields.
uint32_t addiu(uint32_t rt, uint32_t rs, int16_t imm) { return 0x24000000 | rs << 21 | rt << 16 | uint16_t(imm); }
uint32_t ori(uint32_t rt, uint32_t rs, uint16_t imm) { return 0x34000000 | rs << 21 | rt << 16 | imm; }
uint32_t lui(uint32_t rt, uint16_t imm) { return 0x3C000000 | rt << 16 | imm; }
// The destination comes first, as in assembly, though rt sits above rd in the word. sll(V1, A0, 2)
// reads A0 and writes V1.
uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) { return rt << 16 | rd << 11 | sa << 6; }
uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return rs << 21 | rt << 16 | rd << 11 | 0x21; }
// This differs from addu only in the last function bit. The jump table cases use both forms, since
// dispatch has to accept either one.
uint32_t add(uint32_t rd, uint32_t rs, uint32_t rt) { return rs << 21 | rt << 16 | rd << 11 | 0x20; }
uint32_t lw(uint32_t rt, int16_t offset, uint32_t base) {
    return 0x8C000000 | base << 21 | rt << 16 | uint16_t(offset);
}
// The all-zero word is sll r0, r0, 0, which changes nothing.
constexpr uint32_t kNop = 0;

// Upper-case digits padded to eight match the form the trap reports use, so the result can be
// pasted into expected text. The longest output is ten characters and a terminator, which fits the
// buffer.
std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// A file that can't be opened gives an empty string, so a missing crash file shows up as a text
// mismatch in the calling test.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The freeze dump's name carries the time, so it is listed by its fixed prefix.
std::set<std::string> dir_entries(const std::filesystem::path& dir) {
    // A set makes the comparison independent of the order in which the directory is listed, which
    // is unspecified.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // rfind with position 0 can match only at the start, so this is a prefix test. Several
        // dumps would collapse into the one starred entry.
        names.insert(name.rfind("psx_freeze_dump_", 0) == 0 ? "psx_freeze_dump_*" : name);
    }
    return names;
}

// Word i goes to address + 4 * i. An empty list writes nothing, which the I/O window case relies
// on to leave the registers there alone.
void put_words(uint32_t address, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); i++) psx_write_word(address + uint32_t(4 * i), words[i]);
}

// googletest builds a new fixture object for each test, so the context and the BIOS directory
// start afresh, but the globals that the traps use outlive it and have to be reset by hand.
class TrapTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fatal cases need a forked child that shares this directory; another test may have
        // switched the style.
        saved_style_ = GTEST_FLAG_GET(death_test_style);
        GTEST_FLAG_SET(death_test_style, "fast");
        // The BIOS image is all zero bytes of the full size, so no test depends on real BIOS code.
        memory_init(bios_dir_.write_file("bios.bin", std::vector<uint8_t>(PSX_BIOS_SIZE)).c_str());
        memory_cpu_context_init(&ctx_);
        g_pc0_reason = 0;
        g_async_rfe_resume_pc = 0;
    }
    void TearDown() override {
        // This global lives for the process. A resume PC left set could divert a sentinel dispatch
        // in a later test.
        g_async_rfe_resume_pc = 0;
        GTEST_FLAG_SET(death_test_style, saved_style_);
    }

    // Runs trap in a child working in a fresh directory, expects exit status 1, and returns the
    // names in that directory and the crash file's content.
    std::pair<std::set<std::string>, std::string> run_fatal(const std::function<void()>& trap,
                                                            const std::string& stderr_regex = "") {
        // The parent creates the directory, so it is still there to be read after the child has
        // exited.
        TempDir dir;
        // Only the child changes directory, which leaves the parent's working directory as it was.
        // A failed chdir exits with 99, which can't be mistaken for the trap's status 1, and a
        // trap that returns fails the check as well. An empty regex accepts whatever the child
        // prints.
        EXPECT_EXIT(
            {
                if (chdir(dir.path().c_str()) != 0) std::_Exit(99);
                trap();
            },
            ::testing::ExitedWithCode(1), stderr_regex);
        return {dir_entries(dir.path()), read_file(dir.path() / "psx_crash.txt")};
    }

    std::string saved_style_;
    TempDir bios_dir_;
    GuestCpuContext ctx_;
};

// A fatal trap leaves its crash file beside what every fatal halt leaves.
const std::set<std::string> kFatalTrapFiles{"psx_crash.txt", "psx_last_run_report.json", "psx_freeze_dump_*"};

/* ------------------------------------------------------------------ stubs that are followed */

TEST_F(TrapTest, DispatchFollowsStubs) {
    // All registers are zeroed before regs_before is applied, and only the registers listed in
    // regs_after are compared. The data entries are written to guest memory before the dispatch.
    struct Case {
        const char* name;
        uint32_t target;
        std::vector<uint32_t> code;
        std::vector<std::pair<uint32_t, uint32_t>> regs_before;
        std::vector<std::pair<uint32_t, std::vector<uint32_t>>> data;
        uint32_t pc;
        std::vector<std::pair<uint32_t, uint32_t>> regs_after;
    };
    const std::vector<uint32_t> table{0x80011110, 0x80012220, 0x80013330, 0x80014440};
    // The expected PCs can be worked out by hand. 0x80050000 - 0x100 is 0x8004FF00, while ori with
    // 0x8100 gives 0x80058100 because nothing is borrowed from the upper half. j combines
    // 0xA0000000 from the stub's address with 0x00012340. The first table case loads from
    // 0x80020400 + 2 * 4 and gets entry 2, 0x80013330. The offset case loads from 0x80020C00 + 1 *
    // 4 + 8 and gets entry 3, 0x80014440.
    const Case cases[] = {
        {"lui/addiu/jr sign-extends the low half", 0x80010000, {lui(AT, 0x8005), addiu(AT, AT, -0x100), jr(AT)},
         {}, {}, 0x8004FF00, {{AT, 0x8004FF00}}},
        {"lui/ori/jr zero-extends the low half", 0x80010040, {lui(T0, 0x8005), ori(T0, T0, 0x8100), jr(T0)},
         {}, {}, 0x80058100, {{T0, 0x80058100}}},
        {"addiu zero/jr runs its addiu delay slot", 0x80010080, {addiu(T2, 0, 0xB0), jr(T2), addiu(T1, 0, 0x17)},
         {{T1, 0x5555}}, {}, 0xB0, {{T2, 0xB0}, {T1, 0x17}}},
        {"addiu zero/jr ignores another delay slot", 0x800100C0, {addiu(T2, 0, -4), jr(T2), addiu(T1, T1, 1)},
         {{T1, 0x5555}}, {}, 0xFFFFFFFC, {{T2, 0xFFFFFFFC}, {T1, 0x5555}}},
        {"j keeps the target's top four bits", 0xA0010100, {j(0x00012340)}, {}, {}, 0xA0012340, {}},
        {"j from kseg0", 0x80010140, {j(0x0FFFFFFC)}, {}, {}, 0x8FFFFFFC, {}},
        {"jr rs jumps to the register", 0x80010180, {jr(RA)}, {{RA, 0x80031234}}, {}, 0x80031234, {}},
        {"jump table: sll, addu, lw, jr", 0x800101C0,
         {lui(V0, 0x8002), addiu(V0, V0, 0x0400), sll(V1, A0, 2), addu(V0, V0, V1), lw(V0, 0, V0), jr(V0)},
         {{A0, 2}}, {{0x80020400, table}}, 0x80013330, {{V0, 0x80013330}, {V1, 8}, {A0, 2}}},
        {"jump table: ori, add rd first, nop before jr", 0x80010200,
         {lui(AT, 0x8002), ori(AT, AT, 0x0800), sll(T0, A1, 2), add(AT, T0, AT), lw(AT, 0, AT), kNop, jr(AT)},
         {{A1, 1}}, {{0x80020800, table}}, 0x80012220, {{AT, 0x80012220}, {T0, 4}}},
        {"jump table: the load's offset is added", 0x80010240,
         {lui(V0, 0x8002), addiu(V0, V0, 0x0C00), sll(V1, A0, 2), addu(V0, V0, V1), lw(V0, 8, V0), jr(V0)},
         {{A0, 1}}, {{0x80020C00, table}}, 0x80014440, {{V0, 0x80014440}}},
    };
    const uint64_t unknown_before = psx_unknown_dispatch_count();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_words(c.target, c.code);
        for (const auto& [address, words] : c.data) put_words(address, words);
        // The cases share one context, so values that an earlier stub left in registers have to go
        // before the next one runs.
        std::memset(ctx_.gpr, 0, sizeof ctx_.gpr);
        for (auto [reg, value] : c.regs_before) ctx_.gpr[reg] = value;
        // No case expects this value, so a dispatch that leaves the PC unwritten is caught.
        ctx_.pc = 0xDEADBEEF;
        // The mask drops the segment bits to form the physical address: 0xA0010100 becomes
        // 0x00010100.
        psx_unknown_dispatch(&ctx_, c.target, c.target & 0x1FFFFFFF);
        EXPECT_EQ(ctx_.pc, c.pc) << hex8(ctx_.pc);
        for (auto [reg, value] : c.regs_after) EXPECT_EQ(ctx_.gpr[reg], value) << "r" << reg;
        EXPECT_EQ(ctx_.gpr[0], 0u);
        EXPECT_EQ(g_pc0_reason, 0u);
    }
    EXPECT_EQ(psx_unknown_dispatch_count(), unknown_before) << "followed stubs are not recorded";
}

TEST_F(TrapTest, DispatchSpecialTargets) {
    // This jump is what the last case follows. It is present for the other sentinel cases too, so
    // they also show that the async resume and the physical 0xE10 return take precedence over the
    // stub.
    put_words(PSX_EXCEPTION_SENTINEL_PC, {j(0x00012000)});
    // The last two fields are how much each counter should grow during the one call, not its
    // total.
    struct Case {
        const char* name;
        uint32_t target, physical, async_resume;
        uint32_t pc, reason;
        uint64_t sentinel_reaches, async_resumes;
    };
    // Target and physical address are separate arguments, so the sentinel can be paired with
    // 0xE10. That case expects PC 0 and still one sentinel reach, so the reach is counted even
    // when the dispatch simply returns.
    const Case cases[] = {
        {"target 0 returns, reason 4", 0, 0, 0, 0, PC0_REASON_UNRESOLVED_DISPATCH, 0, 0},
        {"physical 0xE10 returns", 0x80000E10, 0xE10, 0, 0, 0, 0, 0},
        {"physical 0xE10 returns through any segment", 0xA0000E10, 0xE10, 0, 0, 0, 0, 0},
        {"sentinel resumes at the async RFE PC", PSX_EXCEPTION_SENTINEL_PC, 0x48, 0x80012345, 0x80012345, 0, 1, 1},
        {"sentinel with physical 0xE10 returns", PSX_EXCEPTION_SENTINEL_PC, 0xE10, 0, 0, 0, 1, 0},
        {"sentinel otherwise follows its stub", PSX_EXCEPTION_SENTINEL_PC, 0x48, 0, 0x80012000, 0, 1, 0},
    };
    const uint64_t unknown_before = psx_unknown_dispatch_count();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t reaches = g_trap_sentinel_reaches, resumes = g_trap_async_rfe_resumes;
        // The first case leaves a reason behind, and the later ones expect 0, so it is cleared
        // before each call.
        g_pc0_reason = 0;
        g_async_rfe_resume_pc = c.async_resume;
        ctx_.pc = 0xDEADBEEF;
        psx_unknown_dispatch(&ctx_, c.target, c.physical);
        EXPECT_EQ(ctx_.pc, c.pc) << hex8(ctx_.pc);
        EXPECT_EQ(g_pc0_reason, c.reason);
        EXPECT_EQ(g_trap_sentinel_reaches - reaches, c.sentinel_reaches);
        EXPECT_EQ(g_trap_async_rfe_resumes - resumes, c.async_resumes);
    }
    EXPECT_EQ(psx_unknown_dispatch_count(), unknown_before);
}

/* ------------------------------------------------------------------ unresolved targets */

TEST_F(TrapTest, UnresolvedDispatchFailsFastByDefault) {
    const uint32_t target = 0x80030000;
    // This word matches none of the stub shapes that dispatch follows, so the target stays
    // unresolved.
    put_words(target, {0xFFFFFFFF});
    ctx_.gpr[RA] = 0x80011234;
    ctx_.gpr[A0] = 0xA0A0A0A0;
    ctx_.gpr[A1] = 0x00000A1A;
    const std::string fail_fast_text =
        "FAIL-FAST unknown dispatch: addr=0x80030000 phys=0x00030000 ra=0x80011234 a0=0xA0A0A0A0 a1=0x00000A1A "
        "— see psx_last_run_report.json\n"
        "(recompiler discovery gap: if addr is BIOS ROM, seed it — recompiler/seeds/ — and regen; "
        "PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n";
    // Unset, empty and "off" all keep the fail-fast behaviour. The word "off" does not switch it
    // off, unlike the values in the next test.
    const char* const values[] = {nullptr, "", "1", "off"};  // null: unset
    for (const char* value : values) {
        SCOPED_TRACE(env_case_name("PSX_FAIL_FAST_UNKNOWN_DISPATCH", value));
        // The variable is set in the parent, and the forked child inherits it.
        ScopedEnv env("PSX_FAIL_FAST_UNKNOWN_DISPATCH", value);
        auto [names, text] = run_fatal([&] { psx_unknown_dispatch(&ctx_, target, target & 0x1FFFFFFF); });
        EXPECT_EQ(names, kFatalTrapFiles);
        EXPECT_EQ(text, fail_fast_text);
    }
}

TEST_F(TrapTest, UnresolvedDispatchContinuesWhenSwitchedOff) {
    struct Stub {
        const char* name;
        uint32_t target;
        std::vector<uint32_t> code;
    };
    // Apart from the plain data and the I/O window, each entry resembles a followed stub but
    // breaks its pattern, for example by jumping through a register the sequence did not compute
    // or by shifting the index by 3 instead of 2. Targets in RAM lie 0x40 bytes, or sixteen words,
    // apart, so even the eight-word stub does not run into the next.
    const std::vector<Stub> stubs{
        {"data", 0x80030000, {0xFFFFFFFF}},
        {"lone lui", 0x80030040, {lui(V0, 0x8002), kNop, kNop}},
        {"addiu zero, jr of another register", 0x80030080, {addiu(T2, 0, 0xB0), jr(T1)}},
        {"addiu into r0, jr r0", 0x800300C0, {addiu(0, 0, 0xB0), jr(0)}},
        {"lui/addiu, jr of another register", 0x80030100, {lui(V0, 0x8002), addiu(V0, V0, 4), jr(V1)}},
        {"lui/addiu of different registers", 0x80030140, {lui(V0, 0x8002), addiu(V0, V1, 4), jr(V0)}},
        {"jump table loading another register", 0x80030180,
         {lui(V0, 0x8002), addiu(V0, V0, 4), sll(V1, A0, 2), addu(V0, V0, V1), lw(V1, 0, V0), jr(V0)}},
        {"jump table scaled by 8", 0x800301C0,
         {lui(V0, 0x8002), addiu(V0, V0, 4), sll(V1, A0, 3), addu(V0, V0, V1), lw(V0, 0, V0), jr(V0)}},
        {"jump table with two words before the jr", 0x80030200,
         {lui(V0, 0x8002), addiu(V0, V0, 4), sll(V1, A0, 2), addu(V0, V0, V1), lw(V0, 0, V0), kNop, kNop, jr(V0)}},
        {"the I/O window is not read as code", 0x1F801070, {}},
    };
    for (const Stub& s : stubs) put_words(s.target, s.code);
    ctx_.gpr[RA] = 0x80011234;
    ctx_.gpr[A0] = 1;
    ctx_.gpr[A1] = 0x00000A1A;
    // Many of the stubs begin with a lui into V0, so a dispatch that applied part of a stub before
    // giving up would overwrite this value.
    ctx_.gpr[V0] = 0x5A5A5A5A;

    // Both values begin with the digit 0, and both make dispatch continue, including "0x1".
    const char* const values[] = {"0", "0x1"};
    for (const char* value : values) {
        SCOPED_TRACE(env_case_name("PSX_FAIL_FAST_UNKNOWN_DISPATCH", value));
        ScopedEnv env("PSX_FAIL_FAST_UNKNOWN_DISPATCH", value);
        // Run in a fresh directory, which must stay empty: continuing writes no crash file.
        TempDir dir;
        // These dispatches return, so they run in the test process itself and its working
        // directory has to be put back afterwards. The checks in between are EXPECTs, which do not
        // leave the function early, so a failed one still reaches the restore.
        const std::filesystem::path home = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        for (const Stub& s : stubs) {
            SCOPED_TRACE(s.name);
            const uint64_t before = psx_unknown_dispatch_count(), io_before = g_mmio_access_count;
            // The whole context is copied, but only gpr is compared later, because the call is
            // expected to change pc.
            const GuestCpuContext regs_before = ctx_;
            g_pc0_reason = 0;
            // The frame counter is given a value above 32 bits to show that the record holds the
            // low half: 0x100000007 is stored as 7.
            s_frame_count = 0x100000007;
            ctx_.pc = 0xDEADBEEF;
            psx_unknown_dispatch(&ctx_, s.target, s.target & 0x1FFFFFFF);
            PsxUnknownDispatchRecord r;
            // Sequence numbers start from the count, so the count before the call is the number of
            // the record that the call adds.
            psx_unknown_dispatch_get(uint32_t(before), &r);
            EXPECT_EQ(ctx_.pc, 0u) << "continues with PC 0";
            EXPECT_EQ(g_pc0_reason, uint32_t(PC0_REASON_UNRESOLVED_DISPATCH));
            EXPECT_EQ(std::memcmp(ctx_.gpr, regs_before.gpr, sizeof ctx_.gpr), 0) << "registers untouched";
            EXPECT_EQ(psx_unknown_dispatch_count(), before + 1) << "one record";
            EXPECT_EQ(r.seq, before);
            EXPECT_EQ(r.addr, s.target);
            EXPECT_EQ(r.phys, s.target & 0x1FFFFFFF);
            EXPECT_EQ(r.ra, 0x80011234u);
            EXPECT_EQ(r.a0, 1u);
            EXPECT_EQ(r.a1, 0xA1Au);
            EXPECT_EQ(r.frame, 7u);
            EXPECT_EQ(g_mmio_access_count, io_before) << "no I/O access";
        }
        std::filesystem::current_path(home);
        // The frame counter is a global, so it goes back to 0 for whatever runs next.
        s_frame_count = 0;
        EXPECT_TRUE(dir_entries(dir.path()).empty());
    }
}

TEST_F(TrapTest, MisalignedTargetReport) {
    // The low two bits of the target are 10 in binary, so it is not on a word boundary. Clearing
    // them gives the aligned form, which the report scans for separately.
    const uint32_t target = 0x80030002, aligned = 0x80030000;
    // The target is referenced from more places than the scan lists; its aligned form from none.
    for (uint32_t i = 0; i < 20; i++) psx_write_word(0x80001000 + 0x40 * i, target);
    ctx_.pc = 0x80040000;
    ctx_.gpr[RA] = 0x80011234;
    ctx_.gpr[T9] = 0x99;
    ctx_.cop0[COP0_SR] = 0x40000401;
    auto [names, text] = run_fatal([&] { psx_unknown_dispatch(&ctx_, target, target & 0x1FFFFFFF); },
                                   "DISPATCH FATAL: misaligned target 0x80030002");
    EXPECT_EQ(names, kFatalTrapFiles);
    // Only the start of the report is compared here. The middle is checked by searching and the
    // end by the scan text below.
    EXPECT_EQ(text.rfind("DISPATCH FATAL: misaligned target 0x80030002 (aligned 0x80030000) phys=0x00030002 "
                         "pc=0x80040000 ra=0x80011234 t9=0x00000099",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("sr=0x40000401"), std::string::npos);
    // Both numbers are 0 because no dispatch is in the tail at this point, yet the heading is
    // still printed.
    EXPECT_NE(text.find("\n  dispatch_tail (last 0 of 0):\n"), std::string::npos);

    // The expected lines follow ascending addresses and stop after 16 of the 20 references, so the
    // last one listed is at 0x800013C0.
    std::string scan = "\n  RAM scan for " + hex8(target) + ":\n";
    for (uint32_t i = 0; i < 16; i++) scan += "    RAM[" + hex8(0x80001000 + 0x40 * i) + "] = " + hex8(target) + "\n";
    scan += "\n  RAM scan for " + hex8(aligned) + ":\n    (not found in 2MB PSX RAM)\n";
    // If the text were shorter than the scan, the subtraction below would wrap and substr would
    // throw. The ASSERT ends the test with a clear message first.
    ASSERT_GE(text.size(), scan.size());
    EXPECT_EQ(text.substr(text.size() - scan.size()), scan) << "scans end the report, which ends in one newline";
}

/* ------------------------------------------------------------------ fatal traps */

TEST_F(TrapTest, FatalTrapsWriteTheCrashFileAndExit) {
    ctx_.pc = 0x80045678;
    ctx_.gpr[RA] = 0x80011110;
    ctx_.gpr[V0] = 0x22;
    ctx_.gpr[A0] = 0x44;
    ctx_.gpr[T9] = 0x99;
    ctx_.gpr[S0] = 0x5000;
    ctx_.gpr[S1] = 0x5001;
    ctx_.gpr[S2] = 0x5002;
    // The expected text is built in the same loop that fills the guest table, so the two can't
    // drift apart. Eleven words from 0x800DFEE0 end at 0x800DFF08, and the next word, at
    // 0x800DFF0C, is the mask.
    std::string table;
    for (uint32_t i = 0; i < 11; i++) {
        psx_write_word(0x800DFEE0 + 4 * i, 0x80040000 + 0x100 * i);
        table += " [" + std::to_string(i) + "]=" + hex8(0x80040000 + 0x100 * i);
    }
    psx_write_word(0x800DFF0C, 0x0000FFFF);

    struct Case {
        const char* name;
        std::function<void()> trap;
        std::string text;
    };
    // A break reports the PC passed to it, while an overflow reports ctx_.pc. Break codes are
    // padded to five digits, so 7 prints as 0x00007. The unaligned load expects hit #1, which
    // requires that the parent process has had no such hit before the fork.
    const Case cases[] = {
        {"break", [&] { psx_break(&ctx_, 0x1234A, 0x80012340); }, "BREAK @ PC=0x80012340, code=0x1234A\n"},
        {"break pads the code", [&] { psx_break(&ctx_, 7, 0xBFC00100); }, "BREAK @ PC=0xBFC00100, code=0x00007\n"},
        {"overflow", [&] { psx_arith_overflow(&ctx_); }, "OVERFLOW @ PC=0x80045678\n"},
        {"unaligned load", [&] { psx_unaligned_access(&ctx_, 0x80012341, 0x80012000); },
         "ADEL: addr=0x80012341 PC=0x80012000 ra=0x80011110 v0=0x00000022 a0=0x00000044 t9=0x00000099 (hit #1)\n"
         "  Callback table at 0x800DFEE0:" + table + "\n  Mask=0x0000FFFF s0=0x00005000 s1=0x00005001 s2=0x00005002\n"},
        {"crash text", [] { trap_crash("plain message"); }, "plain message\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [names, text] = run_fatal(c.trap);
        EXPECT_EQ(names, kFatalTrapFiles);
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(TrapTest, CrashFileReplacesAnOlderOne) {
    TempDir dir;
    // The old content is 100 bytes and the new text only 25, so a file that was overwritten
    // without being truncated would still show a tail of x characters.
    dir.write_file("psx_crash.txt", std::vector<uint8_t>(100, 'x'));
    EXPECT_EXIT(
        {
            if (chdir(dir.path().c_str()) != 0) std::_Exit(99);
            psx_arith_overflow(&ctx_);
        },
        ::testing::ExitedWithCode(1), "");
    // The test sets no PC, so the zero comes from the context as SetUp initialised it.
    EXPECT_EQ(read_file(dir.path() / "psx_crash.txt"), "OVERFLOW @ PC=0x00000000\n");
}

/* ------------------------------------------------------------------ unknown-dispatch ring */

TEST(TrapUnknownDispatchRing, RecordsAndCountsDistinctTargets) {
    // The ring and its table live for the process: counts are taken relative to what is there.
    const uint64_t seq = psx_unknown_dispatch_count();
    const uint32_t unique = psx_unknown_dispatch_unique_count();
    const uint64_t hits_0 = psx_unknown_dispatch_hits(0), hits_1004 = psx_unknown_dispatch_hits(0x1004),
                   hits_2004 = psx_unknown_dispatch_hits(0x2004), hits_3008 = psx_unknown_dispatch_hits(0x3008);
    // This counts which of the three physical targets were already in the table. If only 0x1004
    // had been seen, known is 1 and the distinct count should rise by 2 rather than 3.
    const uint32_t known = uint32_t((hits_0 > 0) + (hits_1004 > 0) + (hits_2004 > 0));
    s_frame_count = 0x200000042;
    psx_unknown_dispatch_record(0x80000000, 0, 1, 2, 3);  // physical 0 is a target like any other
    psx_unknown_dispatch_record(0xA0000000, 0, 4, 5, 6);
    psx_unknown_dispatch_record(0x80001004, 0x1004, 7, 8, 9);
    // 0x1004 and 0x2004 share the table slot the search starts at.
    psx_unknown_dispatch_record(0x80002004, 0x2004, 7, 8, 9);
    psx_unknown_dispatch_record(0x80002004, 0x2004, 7, 8, 9);
    EXPECT_EQ(psx_unknown_dispatch_count(), seq + 5);
    EXPECT_EQ(psx_unknown_dispatch_unique_count(), unique + 3 - known);
    // The two records came through different segments, 0x80000000 and 0xA0000000, but hits are
    // kept by physical address, so both count for target 0.
    EXPECT_EQ(psx_unknown_dispatch_hits(0), hits_0 + 2);
    EXPECT_EQ(psx_unknown_dispatch_hits(0x1004), hits_1004 + 1);
    EXPECT_EQ(psx_unknown_dispatch_hits(0x2004), hits_2004 + 2);
    // A target that was not recorded must read 0, not the count of some other entry met during the
    // search.
    EXPECT_EQ(psx_unknown_dispatch_hits(0x3004), 0u);

    PsxUnknownDispatchRecord r;
    // seq + 1 is the second record made above, the one with address 0xA0000000.
    psx_unknown_dispatch_get(uint32_t(seq + 1), &r);
    EXPECT_EQ(r.seq, seq + 1);
    EXPECT_EQ(r.addr, 0xA0000000u);
    EXPECT_EQ(r.phys, 0u);
    EXPECT_EQ(r.ra, 4u);
    EXPECT_EQ(r.a0, 5u);
    EXPECT_EQ(r.a1, 6u);
    EXPECT_EQ(r.frame, 0x42u);

    // The ring keeps the newest 65,536 records.
    const uint64_t base = psx_unknown_dispatch_count();
    // The bound is inclusive, so this makes 65,537 records, one more than fits. The last one, with
    // i = 65536, takes the place of the first, so asking for base returns sequence base + 65536,
    // while base + 1 is still intact. Storing i as ra shows which record came back.
    for (uint32_t i = 0; i <= UNKNOWN_DISPATCH_RING_SIZE; i++)
        psx_unknown_dispatch_record(0x80003000 + i, 0x3008, i, 0, 0);
    psx_unknown_dispatch_get(uint32_t(base), &r);
    EXPECT_EQ(r.seq, base + UNKNOWN_DISPATCH_RING_SIZE);
    EXPECT_EQ(r.ra, uint32_t(UNKNOWN_DISPATCH_RING_SIZE));
    psx_unknown_dispatch_get(uint32_t(base + 1), &r);
    EXPECT_EQ(r.seq, base + 1);
    EXPECT_EQ(psx_unknown_dispatch_hits(0x3008), hits_3008 + UNKNOWN_DISPATCH_RING_SIZE + 1u);

    EXPECT_EQ(crash_trace_dispatch_seq_get(), 0u);
    EXPECT_EQ(crash_trace_dispatch_ring_get(5), 0u);
    // A full ring of one target would outrank what later tests of the process record.
    psx_unknown_dispatch_reset_for_test();
}

/* ------------------------------------------------------------------ bail ledger and tripwire */

uint32_t bail_slot(uint32_t site_ra, uint32_t wild_pc) {
    return ((site_ra * 0x9E3779B1u) ^ (wild_pc * 0x9E37u)) & 0x3FF;
}

// The ledger lives for the process; this is the only test that records into it, from empty.
TEST(TrapBailLedger, CountsProbesAndReportsTheTop) {
    psx_trap_ledgers_reset_for_test();
    uint32_t ra, pc, site_sp, guest_sp, unique;
    uint64_t count;
    PsxBailFirst first;
    psx_bail_ledger_top(&ra, &pc, &site_sp, &guest_sp, &count, &unique);
    EXPECT_EQ(ra | pc | site_sp | guest_sp | unique, 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(psx_bail_first(&first), 0);

    // Two identical bails: one entry counted twice; the first is latched with its frame.
    const uint32_t kRa = 0x80010008, kPc = 0x80777770;
    // The subtraction is unsigned, so slots below 100 wrap to huge values and a single comparison
    // accepts only 100 to 899. That keeps this entry clear of slots 1020 to 1023 and 0 to 11,
    // which are filled below, and places it before slot 1020 for the tie.
    ASSERT_LT(bail_slot(kRa, kPc) - 100, 800u);
    s_frame_count = 0x300000055;
    psx_bail_record(kRa, 0x801FFE00, kPc, 0x801FFD00);
    s_frame_count = 0x300000056;
    // The stack pointers differ from the first call but are not part of the key, so this still
    // counts as the same bail.
    psx_bail_record(kRa, 0x801FFE10, kPc, 0x801FFD10);
    psx_bail_ledger_top(&ra, &pc, &site_sp, &guest_sp, &count, &unique);
    EXPECT_EQ(ra, kRa);
    EXPECT_EQ(pc, kPc);
    EXPECT_EQ(site_sp, 0x801FFE00u) << "an entry keeps its first sighting";
    EXPECT_EQ(guest_sp, 0x801FFD00u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(unique, 1u);
    ASSERT_EQ(psx_bail_first(&first), 1);
    EXPECT_EQ(first.site_ra, kRa);
    EXPECT_EQ(first.wild_pc, kPc);
    EXPECT_EQ(first.site_sp, 0x801FFE00u);
    EXPECT_EQ(first.guest_sp, 0x801FFD00u);
    EXPECT_EQ(first.frame, 0x55u);
    EXPECT_EQ(first.in_exception, 0u);

    // Seventeen keys that share home slot 1020: sixteen fill 1020..1023 and 0..11, the last one
    // has no room and is counted on the home slot.
    std::vector<uint32_t> colliders;
    // The multiplier is odd and this wild PC adds nothing to the low ten bits, so a match turns up
    // once every 0x400 bytes. The search goes upwards, which makes colliders[0] the first to be
    // recorded and the owner of slot 1020.
    for (uint32_t r = 0x80100000; colliders.size() < 17; r += 4)
        if (bail_slot(r, 0x80200000) == 1020) colliders.push_back(r);
    for (uint32_t r : colliders) psx_bail_record(r, 0, 0x80200000, 0);
    // Outputs passed as null are skipped. There are 17 distinct entries: kRa and the first sixteen
    // colliders. The seventeenth raised slot 1020 to 2, level with kRa.
    psx_bail_ledger_top(&ra, &pc, nullptr, nullptr, &count, &unique);
    EXPECT_EQ(unique, 17u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ra, kRa) << "ties go to the first entry in slot order";

    psx_bail_record(colliders[15], 0, 0x80200000, 0);  // found after wrapping, not added again
    // This key still has no slot, so its count goes to slot 1020 again, which takes colliders[0]
    // from 2 to 3 and past kRa.
    psx_bail_record(colliders[16], 0, 0x80200000, 0);
    psx_bail_ledger_top(&ra, &pc, nullptr, nullptr, &count, &unique);
    EXPECT_EQ(unique, 17u);
    EXPECT_EQ(ra, colliders[0]);
    EXPECT_EQ(pc, 0x80200000u);
    EXPECT_EQ(count, 3u);
    // With every output null the call has nothing to fill in and only has to return.
    psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);

    ASSERT_EQ(psx_bail_first(&first), 1);
    EXPECT_EQ(first.site_ra, kRa) << "the first bail stays latched";
}

TEST(TrapRaTripwire, LatchesTheFirstChangeToOne) {
    psx_trap_ledgers_reset_for_test();
    GuestCpuContext ctx{};
    PsxRaTripwire t;
    EXPECT_EQ(psx_ra_tripwire_get(&t), 0);
    ctx.gpr[RA] = 1;
    // The arguments after the context are the previous ra, the PC and the site number. The trap
    // compares the previous ra with the one now in the context, and here both are 1, so nothing
    // changed.
    psx_ra_tripwire(&ctx, 1, 0x80010000, 1);  // already 1 before
    ctx.gpr[RA] = 0x80012000;
    psx_ra_tripwire(&ctx, 0x80011000, 0x80010004, 2);  // ra is not 1
    EXPECT_EQ(psx_ra_tripwire_get(&t), 0);

    s_frame_count = 0x400000009;
    ctx.gpr[RA] = 1;
    ctx.gpr[SP] = 0x801FFF00;
    psx_ra_tripwire(&ctx, 0x80012345, 0x80020000, 3);
    // The stack pointer, PC and site all differ from the first hit, so a second latch would be
    // visible in the fields checked below.
    ctx.gpr[SP] = 0x801FFE00;
    psx_ra_tripwire(&ctx, 0x80054321, 0x80030000, 4);  // latched already
    // The fields of t are filled only when something is latched, so a failure here has to stop the
    // test before they are read.
    ASSERT_EQ(psx_ra_tripwire_get(&t), 1);
    EXPECT_EQ(t.site, 3u);
    EXPECT_EQ(t.pc, 0x80020000u);
    EXPECT_EQ(t.previous_ra, 0x80012345u);
    EXPECT_EQ(t.frame, 9u);
    EXPECT_EQ(t.in_exception, 0u);
    EXPECT_EQ(t.sp, 0x801FFF00u);
}

}  // namespace
