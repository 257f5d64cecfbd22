// The interpreter core on hand-built sequences: cycle costs, instruction fetch bounds, the
// decodable test, refusals, coverage bits, exceptions the guest programs cannot observe (BEV
// vector, delay slots) and the hand-over of calls.
#include <functional>
#include <vector>

#include "base/diag_hooks.h"

#include "core/bios_backend.h"
#include "core/interrupt_check.h"
#include "debug/debug_server.h"
#include "core/dirty_ram_dispatch.h"
#include "tests/core/interp_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_backends.h"

namespace {

using namespace enc;

// Feeds short hand-assembled instruction sequences to the interpreter and checks what they leave
// behind: cycles spent, the next PC, COP0 state, coverage bitmaps and global diagnostics. Most
// tests set up a guest context, load registers, then either write words to RAM and run them with a
// step limit or pass one already fetched word straight to the execute function. The call tests
// also activate a recording BIOS backend, so that a call handed over can be told from one that is
// interpreted. Much of the state is global, which is why table loops reset it before a case and
// set the case's own values afterwards.
constexpr uint32_t kCode = 0x80020000;

// Works on the difference of the running cycle counter, so the cost is right whatever ran before.
// Set up registers outside the callable, or that work would be inside the measured span.
uint64_t cycles_of(const std::function<void()>& f) {
    const uint64_t before = psx_get_cycle_count();
    f();
    return psx_get_cycle_count() - before;
}

/* ----------------------------------------------------------------------------------- timing */

TEST_F(InterpTest, CyclesOfLoadsStoresAndInterlocks) {
    struct Case {
        const char* what;
        uint32_t base;  // s0; t0 = 1 and t1 = 1 besides
        std::vector<uint32_t> words;
        uint64_t cycles;
    };
    // These write T1 and read no register but zero, so they neither use the loaded T0 nor wait for
    // it. That makes them suited to showing how much of a load's latency later instructions can
    // absorb.
    const std::vector<uint32_t> six_free(6, addiu(T1, ZERO, 1));
    auto seq = [](std::initializer_list<std::vector<uint32_t>> parts) {
        std::vector<uint32_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // A RAM load costs 1 + 2 + 5 = 8. With six independent instructions after it, the first pays 1
    // and five are absorbed, giving 9; a seventh pays again, giving 10. Three independent ones
    // would also end at 9, but when the first two read T0 the total is 10, because using the
    // register gives up the remaining absorption. For MULT, five NOPs before MFLO are enough:
    // seven instructions then cost seven cycles, with no wait.
    const Case cases[] = {
        {"RAM word load with nothing in flight: step 1 + fudge 2 + latency 5", 0x80030000, {lw(T0, 0, S0)}, 8},
        {"RAM half load", 0x80030000, {lh(T0, 0, S0)}, 8},
        {"RAM byte load", 0x80030000, {lb(T0, 0, S0)}, 8},
        {"scratchpad load costs only its step", 0x1F800000, {lw(T0, 0, S0)}, 1},
        {"BIOS load: 1 + 2 + 2", 0xBFC00000, {lw(T0, 0, S0)}, 5},
        {"GPU register load: 1 + 2 + 3", 0x1F801810, {lw(T0, 4, S0)}, 6},
        {"CD-ROM byte load: 1 + 2 + 8", 0x1F801800, {lb(T0, 0, S0)}, 11},
        {"SPU word load: 1 + 2 + 38", 0x1F801C00, {lw(T0, 0, S0)}, 41},
        {"SPU half load: 1 + 2 + 18", 0x1F801C00, {lh(T0, 4, S0)}, 21},
        {"RAM store", 0x80030000, {sw(T0, 0, S0)}, 1},
        {"I/O store", 0x1F801070, {sw(ZERO, 0, S0)}, 1},
        {"load then six independent: one paid, five absorbed", 0x80030000, seq({{lw(T0, 0, S0)}, six_free}), 9},
        {"the seventh independent instruction pays again", 0x80030000,
         seq({{lw(T0, 0, S0)}, six_free, {addiu(T1, ZERO, 1)}}), 10},
        {"uses of the loaded register consume the latency once, then clear it", 0x80030000,
         {lw(T0, 0, S0), addu(T1, T0, ZERO), addu(T2, T0, ZERO), addiu(T3, ZERO, 1)}, 10},
        {"MFLO right after a short MULT waits for it: 1 + 7", 0, {mult(T0, T1), mflo(V0)}, 8},
        {"a result due at the next cycle is free", 0,
         seq({{mult(T0, T1)}, std::vector<uint32_t>(5, nop()), {mflo(V0)}}), 7},
        {"MFLO after the MULT finished: no wait", 0,
         seq({{mult(T0, T1)}, std::vector<uint32_t>(6, nop()), {mflo(V0)}}), 8},
        {"DIV then MFLO: 1 + 37", 0, {div(T0, T1), mflo(V0)}, 38},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The context is set up afresh first and the registers are loaded after it, so a case does
        // not inherit values from the one before.
        guest_runner_context(&ctx_);
        ctx_.gpr[S0] = c.base;
        ctx_.gpr[T0] = 1;
        ctx_.gpr[T1] = 1;
        GuestRun run;
        EXPECT_EQ(cycles_of([&] { run = run_words(kCode, c.words); }), c.cycles);
        // Stopping at the step limit shows that the listed words ran to the end, so the cycle
        // count covers the whole sequence and not a run cut short.
        EXPECT_EQ(run.stop, GuestStop::StepLimit);
    }
}

// Subtracting the MULT's own cycle leaves waits of 7, 10 and 14 cycles, chosen by the size of the
// first operand. MULT is signed, so 0xFFFFFFFF is -1 and takes the short wait just as 1 does,
// while 0x7FFFFFFF takes the long one. The second operand stays at 3 throughout, which keeps it
// out of the comparison.
TEST_F(InterpTest, MultiplyLatencyFollowsTheOperand) {
    const struct {
        uint32_t operand;
        uint64_t cycles;  // MULT + MFLO
    } cases[] = {{1, 8}, {0x00000800, 11}, {0x00100000, 15}, {0x7FFFFFFF, 15}, {0xFFFFFFFF, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operand);
        guest_runner_context(&ctx_);
        ctx_.gpr[T0] = c.operand;
        ctx_.gpr[T1] = 3;
        EXPECT_EQ(cycles_of([&] { run_words(kCode, {mult(T0, T1), mflo(V0)}); }), c.cycles);
    }
}

TEST_F(InterpTest, InstructionCacheCosts) {
    g_psx_icache_active = 1;
    // The cases share one cache and depend on their order: the second one hits because the first
    // filled that line. Starting from an empty cache makes the first case a miss.
    psx_icache_reset();
    const struct {
        const char* what;
        uint32_t address;
        uint64_t cycles;  // four NOPs
    } cases[] = {
        {"cold line from its start: 3 + 4 filled, then hits", 0x80040000, 7 + 4},
        {"the same words again: hits only", 0x80040000, 4},
        {"cold from the third word: 3 + 2, then a new line 3 + 4", 0x80050008, 5 + 7 + 4},
        {"uncached segment: 4 per fetch", 0xA0060000, 4 * 4 + 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        guest_runner_context(&ctx_);
        // For the second case this rewrites words that are already cached, and the run still costs
        // 4. A store to RAM therefore leaves the cache line in place.
        for (uint32_t i = 0; i < 4; i++) psx_write_word(c.address + 4 * i, nop());
        // Four NOPs add 4 to the fetch cost. Starting at 0x80050008, the third word of a 16-byte
        // line, the fill brings in two words for 3 + 2 = 5, the next line costs 3 + 4 = 7, and the
        // total is 16.
        EXPECT_EQ(cycles_of([&] { guest_runner_run(&ctx_, c.address, 4); }), c.cycles);
    }
    psx_icache_reset();
}

/* ------------------------------------------------------------------------------ bad input */

TEST_F(InterpTest, FetchWordStaysInsideTheRamArray) {
    psx_write_word(0x801FFFFC, 0xDEADBEEF);
    psx_write_word(0x80000000, 0x11111111);
    psx_write_word(0x80001810, 0x22222222);
    const struct {
        uint32_t address;
        uint32_t word;
    } cases[] = {
        {0x001FFFFC, 0xDEADBEEF}, {0x001FFFFE, 0xDEADBEEF}, {0x001FFFFF, 0xDEADBEEF},
        {0x00200000, 0x11111111}, {0x1FC00000, 0x11111111}, {0x1F801810, 0x22222222},
        {0xFFFFFFFF, 0xDEADBEEF}, {0xFFFFFFFC, 0xDEADBEEF},
    };
    for (const auto& c : cases) EXPECT_EQ(fetch_word(c.address), c.word) << std::hex << c.address;
}

TEST_F(InterpTest, RunningOffTheEndOfRamLeavesRam) {
    psx_write_word(0x801FFFFC, nop());
    // One NOP sits in the last word of RAM, so the run ends after it even though ten steps were
    // allowed. The PC keeps its segment bits and is not wrapped to 0.
    const GuestRun run = guest_runner_run(&ctx_, 0x801FFFFC, 10);
    EXPECT_EQ(run.stop, GuestStop::LeftRam);
    EXPECT_EQ(run.pc, 0x80200000u);
    // The coverage bits of PCs outside RAM are never touched (no index past the bitmaps).
    uint32_t next = 0;
    // Word 0 of the bitmap is the one to watch: both PCs below would land on its first bit if they
    // were reduced to a RAM offset like a fetch address.
    const uint32_t before = g_dirty_ram_exec_pc_bitmap[0];
    exec_one_fetched_inner(&ctx_, 0x80200000, nop(), &next);
    exec_one_fetched_inner(&ctx_, 0xBFC00000, nop(), &next);
    EXPECT_EQ(next, 0xBFC00004u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0], before);
}

TEST_F(InterpTest, CoverageBitsForWordAlignedRamPcs) {
    // The checks below compare whole bitmap words, so marks left by earlier runs have to be
    // removed first.
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    uint32_t next = 0;
    exec_one_fetched_inner(&ctx_, 0x80031004, nop(), &next);
    exec_one_fetched_inner(&ctx_, 0x00031008, nop(), &next);
    // The segment bits are dropped before indexing. 0x31004 >> 2 is 0xC401, which is bit 1 of word
    // 0x620, and 0x31008 gives bit 2 of the same word, so the expected value is 6. The page number
    // 0x31 selects bit 17 of page word 1.
    const uint32_t w1 = 0x31004 >> 2, w2 = 0x31008 >> 2;
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[w1 >> 5], (1u << (w1 & 31)) | (1u << (w2 & 31)));
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0x31 >> 5], 1u << (0x31 & 31));
    // A store into the page drops its slice of the PC map and the page bit.
    psx_write_word(0x80031100, 0);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[w1 >> 5], 0u);
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0x31 >> 5], 0u);
}

// This asks whether a word looks like code, which is not the same as whether the core can run it.
// LWC0 passes here but is refused on execution, and SYNC fails here but executes as a no-op. The
// answer also decides whether a JAL into RAM is interpreted or goes to the backend.
TEST_F(InterpTest, DecodableWords) {
    const struct {
        uint32_t word;
        bool decodable;
        const char* what;
    } cases[] = {
        {0x00000000, true, "SLL (nop)"},
        {0x0000000C, true, "SYSCALL"},
        {0x0000000D, true, "BREAK"},
        {0x0000000F, false, "SYNC is not one of the 28"},
        {0x00000001, false, "SPECIAL 1"},
        {0x0000002B, true, "SLTU"},
        {0x0000002C, false, "SPECIAL 0x2C"},
        {0x04000000, true, "BLTZ"},
        {0x04110000, true, "BGEZAL"},
        {0x04020000, false, "REGIMM rt 2"},
        {0x08000000, true, "J"},
        {0x3C000000, true, "LUI"},
        {0x40000000, true, "COP0"},
        {0x44000000, false, "COP1"},
        {0x48000000, true, "COP2"},
        {0x4C000000, false, "COP3"},
        {0x80000000, true, "LB"},
        {0x9C000000, false, "opcode 39"},
        {0xA8000000, true, "SWL"},
        {0xB0000000, false, "opcode 44"},
        {0xB8000000, true, "SWR"},
        {0xC0000000, true, "LWC0"},
        {0xC4000000, false, "LWC1"},
        {0xC8000000, true, "LWC2"},
        {0xE8000000, true, "SWC2"},
        {0xEC000000, false, "SWC3"},
        {0xFC000000, false, "opcode 63"},
    };
    for (const auto& c : cases) EXPECT_EQ(dirty_ram_word_looks_decodable(c.word) != 0, c.decodable) << c.what;
}

TEST_F(InterpTest, UnsupportedWordsAreReportedWithTheirReason) {
    const struct {
        uint32_t word;
        const char* reason;
    } cases[] = {
        {0x44000000, "primary opcode"},  // COP1
        {0xC4000000, "primary opcode"},  // LWC1
        {0xC0000000, "primary opcode"},  // LWC0: decodable, but nothing runs it
        {0x9C000000, "primary opcode"},  // opcode 39
        {0x00000001, "SPECIAL funct"},
        {0x0000003F, "SPECIAL funct"},
        {0x04020000, "REGIMM rt"},
        {0x41000000, "COP0 op"},         // BC0
        {0x42000001, "COP0 op"},         // TLBR
        {0x49000000, "COP2 op"},         // BC2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        // Cleared for each word, so that a flag left by the previous refusal cannot pass for this
        // one.
        g_unsupported_seen = 0;
        const uint64_t aborts = g_dirty_ram_aborts;
        uint32_t next = 0;
        // A return of 1 means the word was refused and 0 means execution continues at next. The
        // word is passed in directly, so it does not have to be in memory at kCode.
        EXPECT_EQ(exec_one_fetched_inner(&ctx_, kCode, c.word, &next), 1);
        EXPECT_EQ(g_unsupported_seen, 1);
        EXPECT_EQ(g_unsupported_pc, kCode);
        EXPECT_EQ(g_unsupported_insn, c.word);
        EXPECT_STREQ(g_unsupported_reason, c.reason);
        EXPECT_EQ(g_dirty_ram_aborts, aborts + 1);
    }
    // SYNC does nothing and continues.
    uint32_t next = 0;
    g_unsupported_seen = 0;
    EXPECT_EQ(exec_one_fetched_inner(&ctx_, kCode, 0x0000000F, &next), 0);
    EXPECT_EQ(next, kCode + 4);
    EXPECT_EQ(g_unsupported_seen, 0);
}

/* ----------------------------------------------------------------------------- exceptions */

TEST_F(InterpTest, AddressErrorVectorsDelaySlotsAndBev) {
    struct Case {
        const char* what;
        uint32_t sr;
        std::vector<uint32_t> words;
        uint32_t pc, epc, cause, bad_vaddr, sr_after;
    };
    const uint32_t data = 0x80030000;
    const Case cases[] = {
        {"load, RAM vector", 0x00000001, {lw(T0, 1, S0)}, 0x80000080, kCode, 0x10, data + 1, 0x4},
        {"load with BEV: ROM vector", 0x00400001, {lw(T0, 1, S0)}, 0xBFC00180, kCode, 0x10, data + 1, 0x00400004},
        {"store", 0x00000005, {sw(T0, 2, S0)}, 0x80000080, kCode, 0x14, data + 2, 0x14},
        {"JR target", 0, {jr(S0), nop()}, 0x80000080, kCode, 0x10, data + 3, 0},
        {"load in a branch delay slot: EPC is the branch, BD set", 0x1, {beq(ZERO, ZERO, 8), lw(T0, 1, S0)},
         0x80000080, kCode, 0x80000010, data + 1, 0x4},
        {"store in a JAL delay slot: no call, no link kept from the fault", 0x1, {jal(0x80001000), sh(T0, 1, S0)},
         0x80000080, kCode, 0x80000014, data + 1, 0x4},
    };
    const PsxBiosBackend* saved = psx_bios_active;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        guest_runner_context(&ctx_);
        ctx_.cop0[COP0_SR] = c.sr;
        // No case sets interrupt mask bits in SR, so the two pending bits written here raise no
        // interrupt of their own and can be checked for survival.
        ctx_.cop0[COP0_CAUSE] = 0x80000300;  // BD from an earlier exception is cleared; IP kept
        // JR has no offset field, so its misaligned target has to come from the register: base +
        // 3. The loads and stores get an aligned base and misalign through their offsets.
        ctx_.gpr[S0] = c.words[0] == jr(S0) ? data + 3 : data;
        // One step is enough for the branch cases too, because a branch and its delay slot execute
        // together.
        const GuestRun run = run_words(kCode, c.words, 1);
        EXPECT_EQ(run.pc, c.pc);
        EXPECT_EQ(ctx_.cop0[COP0_EPC], c.epc);
        EXPECT_EQ(ctx_.cop0[COP0_CAUSE], c.cause | 0x300);
        // COP0 register 8 is BadVaddr, the address that faulted. For the JR case that is the jump
        // target, while EPC is the JR itself.
        EXPECT_EQ(ctx_.cop0[8], c.bad_vaddr);
        EXPECT_EQ(ctx_.cop0[COP0_SR], c.sr_after);
    }
    psx_bios_active = saved;
}

/* ------------------------------------------------------------------------------ hand-over */

class InterpCalls : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        saved_backend_ = psx_bios_active;
        backend_ = test_backend_recording(&image_);
        ASSERT_EQ(psx_bios_activate(&backend_), 1);
        test_backend_clear_log();
        test_backend_set_action({});
        g_psx_call_bail = 0;
    }
    void TearDown() override {
        test_backend_set_action({});
        test_backend_clear_log();
        g_psx_call_bail = 0;
        psx_bios_active = saved_backend_;
        InterpTest::TearDown();
    }

    // The image and backend are handed over by address, so they are members that live as long as
    // the test and not locals of SetUp.
    const PsxBiosImage image_{0, 0, 0, 0, 0, PSX_BIOS_SIZE, 0, 0, "00", "interp-calls", 0};
    PsxBiosBackend backend_{};
    const PsxBiosBackend* saved_backend_ = nullptr;
};

// A JAL stays in the interpreter when its target is interpretable RAM holding a decodable word;
// otherwise it goes to the backend. A JALR looks at dirtiness alone, so the same 0xFFFFFFFF word
// does not divert it. The PC is cleared before a hand-over, which lets the caller tell the
// outcomes apart afterwards: still zero means return to pc + 8 (exit code 13), non-zero means go
// there (12), and a raised bail flag means unwind with PC 0 (11).
TEST_F(InterpCalls, CallsGoToTheInterpreterOrTheBackend) {
    constexpr uint32_t kKernel = 0x80001000, kRam = 0x80030000;
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        std::function<void()> setup;
        bool dispatched;    // the backend's dispatch-call entry ran
        uint32_t pc;        // where execution continues
        uint32_t exit_code; // g_nl_exit_code when dispatched
    };
    const Case cases[] = {
        {"JAL into the kernel area returns to pc + 8", {jal(kKernel), nop()}, [] {}, true, kCode + 8, 13},
        {"JAL callee that leaves a PC", {jal(kKernel), nop()},
         [] { test_backend_set_action([](GuestCpuContext* c, uint32_t) { c->pc = 0x80045000; }); }, true,
         0x80045000, 12},
        {"JAL callee that bails", {jal(kKernel), nop()},
         [] { test_backend_set_action([](GuestCpuContext*, uint32_t) { g_psx_call_bail = 1; }); }, true, 0, 11},
        {"JAL into interpretable RAM is interpreted", {jal(kRam), nop()}, [] {}, false, kRam, 0},
        {"JAL to undecodable RAM goes to the backend", {jal(kRam), nop()},
         [] { psx_write_word(0x80030000, 0xFFFFFFFF); }, true, kCode + 8, 13},
        {"JALR into the kernel area", {jalr(RA, T2), nop()}, [] {}, true, kCode + 8, 13},
        {"JALR into interpretable RAM (only dirtiness counts)", {jalr(RA, T3), nop()},
         [] { psx_write_word(0x80030000, 0xFFFFFFFF); }, false, kRam, 0},
        {"precise mode never hands over", {jal(kKernel), nop()}, [] { g_precise_mode = 1; }, false, kKernel, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        guest_runner_context(&ctx_);
        ctx_.gpr[T2] = kKernel;
        ctx_.gpr[T3] = kRam;
        // Restores a decodable word at the target, because two of the setups overwrite it with
        // 0xFFFFFFFF.
        psx_write_word(kRam, nop());
        test_backend_clear_log();
        test_backend_set_action({});
        g_psx_call_bail = 0;
        g_precise_mode = 0;
        g_nl_exit_code = 0;
        // Runs after the resets above, otherwise they would wipe out the action, the word or the
        // mode that the case has just chosen.
        c.setup();
        // With one step, the jump and its delay slot run and nothing of an interpreted callee
        // does, so the PC shows the callee's entry.
        const GuestRun run = run_words(kCode, c.words, 1);
        EXPECT_EQ(ctx_.gpr[RA], kCode + 8) << "linked before the call";
        EXPECT_EQ(run.pc, c.pc);
        EXPECT_EQ(g_nl_exit_code, c.exit_code);
        // Fatal on a mismatch, because the first record is read next and the log might be empty.
        ASSERT_EQ(test_backend_log().size(), c.dispatched ? 1u : 0u);
        if (c.dispatched) {
            const TestDispatchRecord& r = test_backend_log()[0];
            EXPECT_EQ(r.kind, TestDispatchKind::Call);
            // The backend is told where the call returns: past the JAL and its delay slot, hence
            // kCode + 8.
            EXPECT_EQ(r.return_pc, kCode + 8);
            EXPECT_EQ(r.ctx_pc, 0u) << "the PC is cleared for the call";
            EXPECT_EQ(r.exec_phase, 3) << "a call made from interpreted code";
        }
    }
    EXPECT_EQ(g_exec_phase, 0) << "the phase is restored";
}

// The function entries of interpreted code: while nothing listens the call path makes no report;
// while something does, each JAL and JALR reports its target once, after the delay slot (which
// may set an argument) and before the callee runs, and a call carried out by the backend's
// dispatch is not reported a second time by that dispatch.
struct EntrySeen {
    uint32_t pc, a0, ctx_pc;
};
// The hook is a plain function with no argument for a destination, so its reports are gathered in
// a global and cleared before each case.
std::vector<EntrySeen> g_entries_seen;
// Values are copied out during the call, since the context changes as the run goes on.
void record_entry(GuestCpuContext* context, uint32_t pc) { g_entries_seen.push_back({pc, context->gpr[A0], context->pc}); }

TEST_F(InterpCalls, CallsAreFunctionEntriesWhileSomethingListens) {
    constexpr uint32_t kKernel = 0x80001000, kRam = 0x80030000;
    // Starts from a copy of the installed table and replaces one entry, so the other hooks keep
    // working during the test.
    DiagHookTable recording = *g_diag_hooks;
    recording.fn_entry_note = record_entry;
    const DiagHookTable* saved_hooks = g_diag_hooks;
    const uint32_t saved_consumers = g_diag_fn_entry_consumers;
    diag_hooks_install(&recording);
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        uint32_t consumers;
        std::vector<uint32_t> entries;
    };
    // The delay slot loads A0 with 5, so a report made too early would show a different argument.
    // The listening cases use different consumer flags, and the backend case expects exactly one
    // entry for the kernel target. A plain J sets no return address and is not reported even with
    // a listener.
    const Case cases[] = {
        {"nobody listens", {jal(kRam), addiu(A0, ZERO, 5)}, 0, {}},
        {"JAL into interpreted RAM", {jal(kRam), addiu(A0, ZERO, 5)}, DIAG_FN_ENTRY_PC_PROBE, {kRam}},
        {"JALR into interpreted RAM", {jalr(RA, T3), addiu(A0, ZERO, 5)}, DIAG_FN_ENTRY_PLUGINS, {kRam}},
        {"JAL carried out by the backend", {jal(kKernel), addiu(A0, ZERO, 5)}, DIAG_FN_ENTRY_XLATE, {kKernel}},
        {"a jump is no call", {j(kRam), addiu(A0, ZERO, 5)}, DIAG_FN_ENTRY_RINGS, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        guest_runner_context(&ctx_);
        ctx_.gpr[T3] = kRam;
        psx_write_word(kRam, nop());
        test_backend_clear_log();
        g_entries_seen.clear();
        g_diag_fn_entry_consumers = c.consumers;
        run_words(kCode, c.words, 1);
        ASSERT_EQ(g_entries_seen.size(), c.entries.size());
        for (size_t i = 0; i < c.entries.size(); i++) {
            EXPECT_EQ(g_entries_seen[i].pc, c.entries[i]);
            EXPECT_EQ(g_entries_seen[i].a0, 5u) << "reported after the delay slot";
        }
        EXPECT_EQ(g_diag_fn_entry_noted, 0u) << "no call left outstanding";
    }
    g_diag_fn_entry_consumers = saved_consumers;
    g_diag_fn_entry_noted = 0;
    // The installed table is a local of this test, so the saved one has to go back before the
    // function ends.
    diag_hooks_install(saved_hooks);
}

// Returns 0 when interpretation resumes at the given PC and 1 when the caller has to leave and
// follow the context. With no interrupt pending the check itself changes nothing, so the test
// writes to ctx_.pc beforehand to play the part of a delivery: 0x80000080 for an exception taken,
// 0 for an asynchronous return.
TEST_F(InterpCalls, BoundaryPumpResumesOrFollowsTheCheck) {
    // Nothing pending: the pump puts the resume PC in place and reports nothing.
    ctx_.pc = 0x80020008;
    EXPECT_EQ(dirty_ram_pump_boundary(&ctx_, 0x80020008, INTERP_PUMP_SITE_CALL), 0);
    EXPECT_EQ(ctx_.pc, 0x80020008u);
    EXPECT_EQ(g_cosim_dirty_pump_site, 0u) << "the site is only set during the check";
    // A bail in progress is reported.
    g_psx_call_bail = 1;
    EXPECT_EQ(dirty_ram_pump_boundary(&ctx_, 0x80020008, INTERP_PUMP_SITE_CALL), 1);
    g_psx_call_bail = 0;
    // A PC the check left elsewhere (a delivered exception) is followed.
    ctx_.pc = 0x80000080;
    EXPECT_EQ(dirty_ram_pump_boundary(&ctx_, 0x80020008, INTERP_PUMP_SITE_CALL), 1);
    // A PC the check cleared counts as an asynchronous return and resumes.
    const uint64_t fires = g_async_rfe_fire_count;
    ctx_.pc = 0;
    EXPECT_EQ(dirty_ram_pump_boundary(&ctx_, 0x80020008, INTERP_PUMP_SITE_CALL), 0);
    EXPECT_EQ(ctx_.pc, 0x80020008u);
    EXPECT_EQ(g_async_rfe_fire_count, fires + 1);
}

TEST_F(InterpTest, HeldLoadValueFlushAndDiscard) {
    ctx_.gpr[S0] = 0x80030000;
    psx_write_word(0x80030000, 0x77);
    // Runs at 0x80002000 because kernel RAM is where loads are delayed; at kCode the value would
    // reach T0 at once and nothing would be held. After this single step the loaded word is still
    // waiting.
    run_words(0x80002000, {lw(T0, 0, S0)});
    uint32_t rt = 0, value = 0;
    ASSERT_EQ(dirty_ram_ld_delay_held(&rt, &value), 1);
    EXPECT_EQ(rt, T0);
    EXPECT_EQ(value, 0x77u);
    EXPECT_EQ(ctx_.gpr[T0], 0u);
    // Flushing writes the held value to its register and returns that register's number, or 0 when
    // nothing is held, as the second call shows.
    EXPECT_EQ(dirty_ram_ld_delay_flush(ctx_.gpr), int(T0));
    EXPECT_EQ(ctx_.gpr[T0], 0x77u);
    EXPECT_EQ(dirty_ram_ld_delay_flush(ctx_.gpr), 0);
    run_words(0x80002000, {lw(T1, 0, S0)});
    // Discarding drops the value without writing it, so T1 keeps the 0 it had before the load.
    dirty_ram_ld_delay_discard();
    dirty_ram_irq_ambient_resync_after_restore();
    EXPECT_EQ(dirty_ram_ld_delay_held(nullptr, nullptr), 0);
    EXPECT_EQ(ctx_.gpr[T1], 0u);
}

// With these bounds, RAM from 0x10000 up to the text image at 0x40000 and from the floor at
// 0x98000 to the end of the 2 MB counts as dirty; the text between them does not. Each limit is
// tested on both sides. Below 0x10000 a page becomes dirty through a store.
TEST_F(InterpTest, InterpretableRamFollowsTheDirtyRules) {
    g_text_image_lo = 0x40000;
    const uint32_t saved_floor = g_overlay_region_floor;
    g_overlay_region_floor = 0x98000;
    const struct {
        uint32_t address;
        int dirty;
    } cases[] = {{0x0FFFC, 0}, {0x10000, 1}, {0x3FFFC, 1}, {0x40000, 0}, {0x97FFC, 0},
                 {0x98000, 1}, {0x1FFFFC, 1}, {0x200000, 0}};
    for (const auto& c : cases) EXPECT_EQ(dirty_ram_is_dirty(c.address), c.dirty) << std::hex << c.address;
    EXPECT_EQ(dirty_ram_is_dirty(0x2000), 0);
    psx_write_word(0x80002000, 1);  // a store into the kernel area dirties its page
    // The store went to 0x2000, and the last word of the same 4 KB page is now dirty as well.
    EXPECT_EQ(dirty_ram_is_dirty(0x2FFC), 1);
    g_overlay_region_floor = saved_floor;
}

}  // namespace

namespace {

using namespace enc;

// Puts the source register at bit 16 and the COP0 register at bit 11. For example mtc0(T0,
// COP0_SR), with registers 8 and 12, gives 0x40886000.
constexpr uint32_t mtc0(uint32_t rt, uint32_t rd) { return 0x40800000u | (rt << 16) | (rd << 11); }
constexpr uint32_t mfc2(uint32_t rt, uint32_t rd) { return 0x48000000u | (rt << 16) | (rd << 11); }
constexpr uint32_t mtc2(uint32_t rt, uint32_t rd) { return 0x48800000u | (rt << 16) | (rd << 11); }
// Primary opcode 50 in the top six bits is 0xC8000000, the LWC2 word in the decodable table; 58
// likewise gives 0xE8000000 for SWC2.
constexpr uint32_t lwc2(uint32_t rt, int32_t off, uint32_t base) { return i_type(50, base, rt, uint32_t(off)); }
constexpr uint32_t swc2(uint32_t rt, int32_t off, uint32_t base) { return i_type(58, base, rt, uint32_t(off)); }

// A check runs when a write to SR or Cause leaves interrupts enabled (SR bit 0) and a software bit
// (8 or 9) set in both registers. In the first case 0x101 & 0x100 leaves bit 8 with bit 0 on, so
// it runs; in the fourth 0x101 & 0x200 is 0, so it does not. The EPC case starts with two
// interrupts pending and enabled, yet writing EPC triggers nothing.
TEST_F(InterpTest, Cop0WritesThatUnmaskASoftwareInterruptRunACheckPoint) {
    struct Case {
        const char* what;
        uint32_t sr_before, cause_before;
        uint32_t rd, value;
        bool checks;
    } const cases[] = {
        {"SR enables a pending software interrupt", 0, 0x100, COP0_SR, 0x101, true},
        {"SR unmasks it but interrupts stay off", 0, 0x100, COP0_SR, 0x100, false},
        {"Cause raises a software interrupt that SR enables", 0x201, 0, COP0_CAUSE, 0x200, true},
        {"Cause raises one that SR masks", 0x101, 0, COP0_CAUSE, 0x200, false},
        {"EPC never checks", 0x301, 0x300, COP0_EPC, 0x1234, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        guest_runner_context(&ctx_);
        ctx_.cop0[COP0_SR] = c.sr_before;
        ctx_.cop0[COP0_CAUSE] = c.cause_before;
        ctx_.gpr[T0] = c.value;
        const uint64_t checks = psx_interrupt_total_checks();
        const GuestRun run = run_words(kCode, {mtc0(T0, c.rd)});
        EXPECT_EQ(psx_interrupt_total_checks() - checks, c.checks ? 1u : 0u);
        if (c.checks) {
            // Segment bits are masked off, so the comparison holds whether the PC was noted as a
            // virtual or a physical address.
            EXPECT_EQ(psx_last_irq_check_pc() & 0x1FFFFFFF, (kCode + 4) & 0x1FFFFFFF) << "checked at the next PC";
        }
        EXPECT_EQ(run.pc, kCode + 4) << "nothing was delivered: execution goes on";
        EXPECT_EQ(g_dirty_safe_resume_pc, 0u) << "restored after the check";
    }
}

TEST_F(InterpTest, Cop2MovesCommandsAndTransfers) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        uint64_t cycles;
    } const cases[] = {
        {"MFC2 reads the register (none computed yet: 0)", {mfc2(T0, 7)}, 1},
        {"MTC2", {mtc2(T0, 7)}, 1},
        {"command", {0x4A000001u}, 1},
        {"LWC2 from RAM: step 1 + fudge 2 + latency 4", {lwc2(3, 0, S0)}, 7},
        {"SWC2 stores the register's word", {swc2(3, 8, S0)}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        guest_runner_context(&ctx_);
        ctx_.gpr[T0] = 0xABCD;
        ctx_.gpr[S0] = 0x80030000;
        // Filled with ones so that the zero SWC2 writes from the register can be seen; a store
        // that did nothing would leave 0xFFFFFFFF.
        psx_write_word(0x80030008, 0xFFFFFFFF);
        EXPECT_EQ(cycles_of([&] { run_words(kCode, c.words); }), c.cycles);
    }
    // The checks after the loop look at the last pass, the SWC2, since the context is set up again
    // for every case.
    EXPECT_EQ(ctx_.gpr[T0], 0xABCDu) << "moves to the GTE leave the CPU register";
    EXPECT_EQ(psx_read_word(0x80030008), 0u);
    EXPECT_EQ(g_debug_last_store_pc, kCode);
}

TEST_F(InterpTest, StoresNoteTheirPc) {
    ctx_.gpr[S0] = 0x80030000;
    g_debug_last_store_pc = 0;
    run_words(kCode, {nop(), sw(T0, 0, S0), nop()});
    // The store is the second word, so its PC is kCode + 4, and the NOP after it leaves the note
    // unchanged.
    EXPECT_EQ(g_debug_last_store_pc, kCode + 4);
    run_words(kCode, {sh(T0, 0, S0)});
    EXPECT_EQ(g_debug_last_store_pc, kCode);
}

}  // namespace

namespace {

using namespace enc;

// The region is decided on the address without segment bits: RAM below 0x10000 and the 512 KB ROM
// from 0x1FC00000. So 0xA000FFFC is delayed and 0x80010000 is not, and 0x1FC7FFFC is the last ROM
// word while 0x9FC80000 is just past it.
TEST_F(InterpTest, LoadDelayRegionIsKernelRamAndBiosRom) {
    const struct {
        uint32_t pc;
        bool delayed;
    } cases[] = {
        {0x80000000, true},  {0x0000FFFC, true},  {0xA000FFFC, true},  {0x80010000, false},
        {0x801FFFFC, false}, {0xBFC00000, true},  {0x1FC7FFFC, true},  {0x9FC80000, false},
    };
    psx_write_word(0x80030000, 0x77);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pc);
        guest_runner_context(&ctx_);
        ctx_.gpr[S0] = 0x80030000;
        // Drops a load still held from earlier work, which would otherwise land in a register
        // during this case.
        dirty_ram_ld_delay_discard();
        uint32_t next = 0;
        exec_one_fetched(&ctx_, c.pc, lw(T0, 0, S0), &next);
        EXPECT_EQ(ctx_.gpr[T0], c.delayed ? 0u : 0x77u);
        EXPECT_EQ(dirty_ram_ld_delay_held(nullptr, nullptr), c.delayed ? 1 : 0);
        exec_one_fetched(&ctx_, c.pc + 4, nop(), &next);
        EXPECT_EQ(ctx_.gpr[T0], c.delayed ? 0u : 0x77u) << "the delay slot still sees the old value";
        // The second instruction after the load is the first to see the new value, so a delayed
        // load has landed by now.
        exec_one_fetched(&ctx_, c.pc + 8, nop(), &next);
        EXPECT_EQ(ctx_.gpr[T0], 0x77u);
    }
}

}  // namespace

namespace {

// The switches are latched on first use, so each runs in a freshly started child (the
// re-executing death-test style) that sets it first.
TEST_F(InterpTest, InterpretableRamSwitches) {
    struct Case {
        const char* variable;
        const char* value;
        uint32_t address;
        int dirty;
    } const cases[] = {
        {"PSX_FORCE_INTERP", "1", 0x40000, 1},       {"PSX_FORCE_INTERP", "1", 0x0FFFC, 0},
        {"PSX_FORCE_INTERP", "0", 0x40000, 0},       {"PSX_SHELLWIN_INTERP", "yes", 0x30000, 1},
        {"PSX_SHELLWIN_INTERP", "yes", 0x5AFFC, 1},  {"PSX_SHELLWIN_INTERP", "yes", 0x5B000, 0},
        {"PSX_SHELLWIN_INTERP", "", 0x30000, 0},
    };
    const uint32_t saved_lo = g_text_image_lo, saved_floor = g_overlay_region_floor;
    for (const Case& c : cases) {
        SCOPED_TRACE(env_case_name(c.variable, c.value));
        ScopedEnv env(c.variable, c.value);
        // With the text image starting at 0x10000 and the floor at 0x98000, none of the tested
        // addresses is dirty under the ordinary rules, so a 1 can only come from the switch.
        g_text_image_lo = 0x10000;
        g_overlay_region_floor = 0x98000;
        EXPECT_EQ(dirty_ram_is_dirty(c.address), c.dirty) << std::hex << c.address;
    }
    g_text_image_lo = saved_lo;
    g_overlay_region_floor = saved_floor;
}

}  // namespace
