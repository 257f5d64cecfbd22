// Run loop, guest threads and the SYSCALL trap: first entry, thread switches through TCBs and back,
// ChangeThread that cannot switch, critical sections, syscalls raised at the kernel's vector,
// resume at a PC, return to the lobby, the HLE-scheduler switch and every fatal stop's crash file.
//
// The recording test backend stands in for compiled guest code. Its scripted actions are left by
// longjmp, so they keep no objects with destructors in their frames and report through globals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/env_switch.h"
#include "base/guest_cpu_context.h"
#include "core/bios_backend.h"
#include "core/codecache_hooks.h"
#include "core/fiber_threads.h"
#include "core/interrupt_check.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/scheduler.h"
#include "tests/support/death_test_style.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_backends.h"

namespace {

// The kernel tables sit at fixed RAM addresses chosen not to overlap. With 192-byte TCBs, A is at
// 0x80002000, B at 0x800020C0 and the closed one at 0x80002180. The code addresses differ from
// each other as well, so a PC in the dispatch log or in a TCB tells by its value alone where it
// came from.
constexpr uint32_t kHolder = 0x80001000;  // the kernel word naming the running TCB
constexpr uint32_t kTcbBase = 0x80002000;
constexpr uint32_t kTcbCount = 4;
constexpr uint32_t kTcbA = kTcbBase;
constexpr uint32_t kTcbB = kTcbBase + PSX_TCB_SIZE;
constexpr uint32_t kTcbClosed = kTcbBase + 2 * PSX_TCB_SIZE;
constexpr uint32_t kPcA = 0x80010000;
constexpr uint32_t kPcB = 0x80020000;
// Kept different from kSyscallPc, 0x44 bytes below it, so that a test can tell whether a saved
// resume PC was taken from ra or from the address of the SYSCALL itself.
constexpr uint32_t kRaA = 0x80010444;  // where A returns to from its ChangeThread call
constexpr uint32_t kSyscallPc = 0x80010400;
constexpr uint32_t kResumePc = 0x80030000;

// Both objects live at namespace scope because the backend is built from the image's address and
// is then activated by each fixture's SetUp, long after this initializer has run.
const PsxBiosImage kImage{0, 0, 0, 0, 0, 0x80000, 0, 0, "", "sched-test", 0};
const PsxBiosBackend kBackend = test_backend_recording(&kImage);

// Left behind by the stand-in guest functions (their frames are abandoned by longjmp).
GuestCpuContext g_at_syscall;  // A's context as it made the ChangeThread syscall
// Written by the scripted actions and read by the test body after the run. They survive from one
// test to the next, so a test may trust a value only if SetUp resets it, as with g_syscall_result,
// or if its own action has written it.
GuestCpuContext g_at_b;        // the context when B was dispatched
int g_syscall_result;
int g_in_exception_seen;
int32_t g_dispatch_depth_seen, g_call_unit_depth_seen, g_call_bail_seen;
uint32_t g_batch_seen, g_local_acc;
int g_local_acc_installed;
uint64_t g_cycles_before_escape;

// What taking an exception does to SR: the low six bits, three pairs of mode and interrupt-enable,
// move up by one pair, the oldest pair falls off and the new current pair is zero. For 0x00000405
// the low bits 0x05 become 0x14, giving 0x00000414; bits above the six stay as they are.
uint32_t sr_push(uint32_t sr) { return ((sr << 2) & 0x3C) | (sr & ~0x3Fu); }

// The fixture gives each test a freshly initialised machine and a recording backend with no
// action, so by default a dispatched function is logged and simply returns. The helpers are static
// because the death tests call them from lambdas without captures, which have no fixture pointer.
class SchedulerTest : public ::testing::Test {
protected:
    // Memory comes up first, from a BIOS file of zero bytes with exactly the size of a ROM, so no
    // real kernel code is present and a test has to write the kernel words it relies on. The
    // context is prepared before the interrupt code is given a pointer into it.
    void SetUp() override {
        memory_init(dir_.write_file("bios.bin", std::vector<uint8_t>(PSX_BIOS_SIZE)).c_str());
        psx_cycles_reset_for_boot();
        interrupts_init();
        memory_cpu_context_init(&ctx_);
        ctx_.pc = PSX_BOOT_PC;
        ctx_.cop0[COP0_SR] = 0x00400000;
        psx_irq_set_cause_ptr(&ctx_.cop0[COP0_CAUSE]);
        // A fatal assertion: if activation fails, SetUp returns here and the test body is skipped,
        // since without the recording backend none of the dispatch logs would mean anything.
        ASSERT_EQ(psx_bios_activate(&kBackend), 1);
        test_backend_clear_log();
        test_backend_set_action({});
        g_sched_return_tcb = 0;
        // No result compared in these tests is -1, so a -1 found after a run proves that
        // psx_syscall never returned to the action that called it.
        g_syscall_result = -1;
        psx_clear_return_to_lobby();
        psx_scheduler_top_level_resume_clear();
    }
    // The Cause pointer leads into ctx_, which dies with the fixture object, so it has to be
    // withdrawn here; a later interrupt update would otherwise write through a dangling pointer.
    // The action, the return TCB and the lobby request are process globals and are reset for the
    // next test.
    void TearDown() override {
        test_backend_set_action({});
        psx_irq_set_cause_ptr(nullptr);
        g_sched_return_tcb = 0;
        psx_clear_return_to_lobby();
    }

    // Four TCB slots: A and B runnable, the third closed; A runs. Every word of a TCB carries a
    // marker naming its slot and offset, so stray or missing writes show.
    static void install_threads(void) {
        // The running thread is found through two steps: this kernel word holds the address
        // kHolder, and the word at kHolder holds the TCB address. The fourth slot counts towards
        // the array size but is not filled here, so tests must not expect markers in it.
        psx_write_word(PSX_KERNEL_CURRENT_TCB_HOLDER, kHolder);
        psx_write_word(PSX_KERNEL_TCB_ARRAY_BASE, kTcbBase);
        psx_write_word(PSX_KERNEL_TCB_ARRAY_SIZE, kTcbCount * PSX_TCB_SIZE);
        psx_write_word(kHolder, kTcbA);
        fill_tcb(kTcbA, 0xA, PSX_TCB_STATUS_RUNNABLE, kPcA);
        fill_tcb(kTcbB, 0xB, PSX_TCB_STATUS_RUNNABLE, kPcB);
        fill_tcb(kTcbClosed, 0xC, PSX_TCB_STATUS_CLOSED, 0x80040000);
    }
    // The slot takes the top four bits and the byte offset the lowest ones, so marker(0xA, 156) is
    // 0xA550009C. Slots must stay below 16, or the shift would drop their upper bits and two TCBs
    // could carry equal markers.
    static uint32_t marker(uint32_t slot, uint32_t offset) { return (slot << 28) | 0x05500000 | offset; }
    // The markers go in first and the status and resume PC after them; in the other order the loop
    // would overwrite both fields and the thread would be neither runnable nor dispatchable at its
    // PC.
    static void fill_tcb(uint32_t tcb, uint32_t slot, uint32_t status, uint32_t resume_pc) {
        for (uint32_t off = 0; off < PSX_TCB_SIZE; off += 4) psx_write_word(tcb + off, marker(slot, off));
        psx_write_word(tcb + PSX_TCB_OFFSET_STATUS, status);
        psx_write_word(tcb + PSX_TCB_OFFSET_PC, resume_pc);
    }
    // A snapshot of the whole 192 bytes, 48 words, which a test takes before and after a call and
    // compares as vectors to show that nothing in the TCB was touched.
    static std::vector<uint32_t> tcb_words(uint32_t tcb) {
        std::vector<uint32_t> words;
        for (uint32_t off = 0; off < PSX_TCB_SIZE; off += 4) words.push_back(psx_read_word(tcb + off));
        return words;
    }
    static uint32_t gpr_slot(uint32_t r) { return PSX_TCB_OFFSET_GPR + 4 * r; }

    // Reduces the backend's log to the order of PCs, the main evidence in these tests of which
    // thread ran when. The log grows until test_backend_clear_log, so tests that loop over cases
    // clear it before each run.
    static std::vector<uint32_t> dispatched_pcs(void) {
        std::vector<uint32_t> pcs;
        for (const TestDispatchRecord& r : test_backend_log()) pcs.push_back(r.pc);
        return pcs;
    }

    // Sets up the registers of a ChangeThread call: a0 (r4) holds the function number 3 and a1
    // (r5) the target TCB. The return address in r31 is left to the caller, as it matters only
    // where the running thread gets saved.
    void set_change_thread(uint32_t target) {
        ctx_.gpr[4] = 3;
        ctx_.gpr[5] = target;
    }

    TempDir dir_;
    GuestCpuContext ctx_;
};

/* ------------------------------------------------------------------------ run loop */

TEST_F(SchedulerTest, FirstEntryWithZeroedRamDispatchesAtTheContextPc) {
    // No thread tables exist here, so there is no current TCB and the loop has to fall back on the
    // PC that SetUp put in the context. The dispatched function returns at once, and with no
    // thread to return to the loop ends as done.
    psx_scheduler_run(&ctx_);
    EXPECT_EQ(dispatched_pcs(), std::vector<uint32_t>{PSX_BOOT_PC});
    EXPECT_EQ(g_sched_escape.code, uint32_t(SCHED_ESCAPE_DONE));
    EXPECT_EQ(g_in_scheduler_run, 0);
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);
}

TEST_F(SchedulerTest, ChangeThreadSavesTheRunningThreadAndTheRunLoopResumesTheTarget) {
    install_threads();
    // B's saved state: SR with IEp set pops to IEc; Cause claims the controller line, which the
    // restore refreshes from the (quiet) interrupt controller.
    psx_write_word(kTcbB + PSX_TCB_OFFSET_SR, 0x40000404);
    psx_write_word(kTcbB + PSX_TCB_OFFSET_CAUSE, 0x00000424);
    // The record rings and their sequence numbers are global and keep counting across tests, so
    // the test remembers where they stood and later looks only at what this run has added.
    const uint64_t escapes_before = g_sched_escape_seq;
    const uint64_t ctx_logs_before = g_thread_ctx_seq;

    // One action serves all three dispatches and chooses by PC. The third, at kRaA, matches
    // neither branch and just returns, which ends A and with it the run.
    test_backend_set_action([](GuestCpuContext* ctx, uint32_t pc) {
        if (pc == kPcA) {
            // Gives each register its own value, for example r16 = 0xA0001010, so a register saved
            // in the wrong slot shows up. The call's arguments and ra are set after the loop
            // because it would overwrite them.
            for (uint32_t r = 1; r < 32; r++) ctx->gpr[r] = 0xA0000000u | (r << 8) | r;
            ctx->hi = 0x11112222;
            ctx->lo = 0x33334444;
            ctx->cop0[COP0_SR] = 0x40000401;
            ctx->cop0[COP0_CAUSE] = 0x00000020;
            ctx->gpr[4] = 3;
            ctx->gpr[5] = kTcbB;
            ctx->gpr[31] = kRaA;
            ctx->pc = kSyscallPc;
            // Copied right before the call: the switch loads B and later A into this same context
            // object, so afterwards there is no other record of what A held when it asked for the
            // switch.
            g_at_syscall = *ctx;
            g_syscall_result = psx_syscall(ctx);  // does not come back
        } else if (pc == kPcB) {
            g_at_b = *ctx;
        }
    });
    psx_scheduler_run(&ctx_);

    // A first (the holder names it), then B after the switch, then A again at its return
    // address once B's code returned.
    EXPECT_EQ(dispatched_pcs(), (std::vector<uint32_t>{kPcA, kPcB, kRaA}));
    EXPECT_EQ(g_syscall_result, -1) << "ChangeThread escaped to the run loop";
    // The holder names A again because B's return switched back to it. The return TCB set by the
    // switch is used up by that, so A's own return finds nothing to go back to and the loop can
    // end.
    EXPECT_EQ(psx_read_word(kHolder), kTcbA);
    EXPECT_EQ(g_sched_return_tcb, 0u);

    // A's TCB: everything but r0's and k0's slots saved at its offset, resume PC = ra.
    for (uint32_t r = 1; r < 32; r++) {
        const uint32_t want = r == 26 ? marker(0xA, gpr_slot(r)) : g_at_syscall.gpr[r];
        EXPECT_EQ(psx_read_word(kTcbA + gpr_slot(r)), want) << "r" << r;
    }
    EXPECT_EQ(psx_read_word(kTcbA + gpr_slot(0)), marker(0xA, gpr_slot(0)));
    EXPECT_EQ(psx_read_word(kTcbA + PSX_TCB_OFFSET_PC), kRaA);
    EXPECT_EQ(psx_read_word(kTcbA + PSX_TCB_OFFSET_HI), 0x11112222u);
    EXPECT_EQ(psx_read_word(kTcbA + PSX_TCB_OFFSET_LO), 0x33334444u);
    // A ran with 0x40000401. Its low bits 0x01 move up two places to 0x04, so the TCB gets
    // 0x40000404, the form a return from exception can pop again when the thread is restored.
    EXPECT_EQ(psx_read_word(kTcbA + PSX_TCB_OFFSET_SR), 0x40000404u) << "SR in pushed form";
    EXPECT_EQ(psx_read_word(kTcbA + PSX_TCB_OFFSET_CAUSE), 0x00000020u);
    EXPECT_EQ(psx_read_word(kTcbA + 156), marker(0xA, 156)) << "nothing past Cause";

    // B ran with its own registers, k0 = its resume PC.
    for (uint32_t r = 1; r < 32; r++) {
        const uint32_t want = r == 26 ? kPcB : marker(0xB, gpr_slot(r));
        EXPECT_EQ(g_at_b.gpr[r], want) << "r" << r;
    }
    EXPECT_EQ(g_at_b.pc, kPcB);
    EXPECT_EQ(g_at_b.hi, marker(0xB, PSX_TCB_OFFSET_HI));
    EXPECT_EQ(g_at_b.lo, marker(0xB, PSX_TCB_OFFSET_LO));
    // B's saved 0x40000404 pops to 0x40000401. Its Cause goes from 0x424 to 0x024: bit 10, the
    // interrupt controller's line, is dropped because no interrupt is pending, while the exception
    // code bits are kept as saved.
    EXPECT_EQ(g_at_b.cop0[COP0_SR], 0x40000401u);
    EXPECT_EQ(g_at_b.cop0[COP0_CAUSE], 0x00000024u);

    // A came back with what it saved.
    const TestDispatchRecord& back = test_backend_log().back();
    // The last dispatch did nothing, so ctx_ still holds A just as the run loop restored it. k0
    // reads kRaA and not its former value, since a restore for dispatch puts the resume PC there.
    EXPECT_EQ(back.ra, kRaA);
    EXPECT_EQ(ctx_.gpr[26], kRaA);
    EXPECT_EQ(ctx_.gpr[16], g_at_syscall.gpr[16]);
    EXPECT_EQ(ctx_.cop0[COP0_SR], 0x40000401u);

    // Diagnostics: the ChangeThread and the switch back; A restored, saved, B restored, A restored.
    ASSERT_EQ(g_sched_escape_seq, escapes_before + 2);
    // The ring has 256 entries and the sequence number masked with 0xFF gives the slot. If
    // escapes_before were 255, the switch would be in slot 255 and the switch back in slot 0.
    const PsxSchedEscapeRecord& sw = g_sched_escape_ring[escapes_before & 0xFF];
    EXPECT_EQ(sw.code, 1u);
    EXPECT_EQ(sw.tcb, kTcbA);
    EXPECT_EQ(sw.target, kTcbB);
    // The record keeps the address of the SYSCALL, whereas the TCB of the same switch got ra as
    // its resume PC; the two must not be confused when reading the diagnostics.
    EXPECT_EQ(sw.pc, kSyscallPc);
    EXPECT_EQ(sw.ra, kRaA);
    EXPECT_EQ(sw.sp, g_at_syscall.gpr[29]);
    const PsxSchedEscapeRecord& ret = g_sched_escape_ring[(escapes_before + 1) & 0xFF];
    EXPECT_EQ(ret.tcb, kTcbA);
    EXPECT_EQ(ret.target, kTcbA);
    ASSERT_EQ(g_thread_ctx_seq, ctx_logs_before + 4);
    const struct {
        uint8_t kind;
        uint32_t tcb, pc;
    } want_logs[] = {{THREAD_CTX_RESTORE, kTcbA, kPcA},
                     {THREAD_CTX_SAVE, kTcbA, kRaA},
                     {THREAD_CTX_RESTORE, kTcbB, kPcB},
                     {THREAD_CTX_RESTORE, kTcbA, kRaA}};
    // Walks the four records in the order they were made. The stored number is only 32 bits wide,
    // so the 64-bit counter is truncated before comparing.
    for (uint64_t i = 0; i < 4; i++) {
        const PsxThreadCtxRecord& e = g_thread_ctx_ring[(ctx_logs_before + i) & 0xFF];
        EXPECT_EQ(e.seq, uint32_t(ctx_logs_before + i));
        EXPECT_EQ(e.kind, want_logs[i].kind) << i;
        EXPECT_EQ(e.tcb, want_logs[i].tcb) << i;
        EXPECT_EQ(e.pc, want_logs[i].pc) << i;
    }
}

// A data-shard recording must not take in another thread's writes, so a ChangeThread that switches
// tells the recorder, under the run loop's own scheduler as on fibers; one that does not, does not.
int g_ds_thread_notes;

TEST_F(SchedulerTest, AChangeThreadThatSwitchesTellsTheDataShardRecorder) {
    // Starts as a copy of the installed table so that the other hooks keep working, with just the
    // one hook replaced by a counter. It is static because the table is installed by address and
    // must stay alive until the last line takes it out again.
    static CodeCacheHookTable counting;
    counting = *g_codecache_hooks;
    counting.ds_note_thread_switch = [] { g_ds_thread_notes++; };
    codecache_hooks_install(&counting);
    struct Case {
        const char* name;
        uint32_t target;
        int notes;
    };
    const Case cases[] = {{"another runnable thread", kTcbB, 1}, {"the running thread", kTcbA, 0},
                          {"a closed thread", kTcbClosed, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install_threads();
        g_ds_thread_notes = 0;
        // Only a real switch needs the run loop, because escaping outside it is a fatal stop. The
        // other two cases come back from psx_syscall as an ordinary return and are called
        // directly. In the first case B later returns and A is resumed, yet the count stays at 1:
        // the switch back is not reported a second time.
        if (c.target == kTcbB) {
            // The switch leaves through the run loop.
            test_backend_set_action([](GuestCpuContext* ctx, uint32_t pc) {
                if (pc != kPcA) return;
                ctx->gpr[4] = 3;
                ctx->gpr[5] = kTcbB;
                ctx->gpr[31] = kRaA;
                ctx->pc = kSyscallPc;
                psx_syscall(ctx);
            });
            psx_scheduler_run(&ctx_);
            test_backend_set_action({});
        } else {
            set_change_thread(c.target);
            ctx_.gpr[31] = kRaA;
            psx_syscall(&ctx_);
        }
        EXPECT_EQ(g_ds_thread_notes, c.notes);
    }
    codecache_hooks_install(nullptr);
}

TEST_F(SchedulerTest, ReturningThreadSwitchesBackOnlyToAnotherValidThread) {
    struct Case {
        const char* name;
        uint32_t return_tcb;
        std::vector<uint32_t> dispatched;
    };
    const Case cases[] = {
        {"another runnable thread", kTcbB, {kPcA, kPcB}},
        {"the running thread itself", kTcbA, {kPcA}},
        {"between two TCBs", kTcbA + 96, {kPcA}},
        {"none", 0, {kPcA}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set up anew for each case, since the first one leaves the holder naming B, and A would
        // then not be the first thread dispatched in the next.
        install_threads();
        test_backend_clear_log();
        g_sched_return_tcb = c.return_tcb;
        psx_scheduler_run(&ctx_);
        EXPECT_EQ(dispatched_pcs(), c.dispatched);
        // A second dispatch means that the switch took place: the holder then names the return
        // thread and the global is cleared, which also keeps B's own return from switching again.
        // When the candidate is refused, both words keep their values.
        EXPECT_EQ(psx_read_word(kHolder), c.dispatched.size() > 1 ? c.return_tcb : kTcbA);
        EXPECT_EQ(g_sched_return_tcb, c.dispatched.size() > 1 ? 0u : c.return_tcb);
    }
}

TEST_F(SchedulerTest, ResumeAtDispatchesThereAfterDroppingWhatTheEscapedFramesLeft) {
    install_threads();
    test_backend_set_action([](GuestCpuContext*, uint32_t pc) {
        if (pc == kPcA) {
            // Imitates what nested compiled calls leave behind when their frames are jumped over.
            // Nothing will unwind these counters, so the run loop must reset them before it
            // dispatches the resume PC.
            g_psx_dispatch_depth = 3;
            g_call_unit_depth = 2;
            g_psx_call_bail = 1;
            // Taken before the pending amounts are set up. Charging them would add 40 + 7 = 47
            // cycles to the count, so equality after the run shows that neither was added.
            g_cycles_before_escape = psx_cycle_count;
            g_psx_cyc_batch = 40;  // an open batch and a compiled accumulator, both uncharged
            g_psx_cyc_batch_limit = 64;
            g_local_acc = 7;
            g_psx_cyc_local_acc = &g_local_acc;
            psx_scheduler_resume_at(kResumePc);
        } else if (pc == kResumePc) {
            // The values are copied while the resumed code is running, because that is when they
            // matter; after the run the test could not tell whether they had been reset before the
            // dispatch or only at the end.
            g_dispatch_depth_seen = g_psx_dispatch_depth;
            g_call_unit_depth_seen = g_call_unit_depth;
            g_call_bail_seen = g_psx_call_bail;
            g_batch_seen = g_psx_cyc_batch;
            g_local_acc_installed = g_psx_cyc_local_acc != nullptr;
        }
    });
    psx_scheduler_run(&ctx_);

    EXPECT_EQ(dispatched_pcs(), (std::vector<uint32_t>{kPcA, kResumePc}))
        << "the running TCB is not consulted";
    EXPECT_EQ(g_dispatch_depth_seen, 0);
    EXPECT_EQ(g_call_unit_depth_seen, 0);
    EXPECT_EQ(g_call_bail_seen, 0);
    EXPECT_EQ(g_batch_seen, 0u);
    EXPECT_EQ(g_local_acc_installed, 0);
    // Uninstalling the pointer is not enough: the accumulator itself must be emptied as well, or
    // its 7 cycles could still be charged if it were installed again.
    EXPECT_EQ(g_local_acc, 0u);
    EXPECT_EQ(psx_cycle_count, g_cycles_before_escape) << "pending cycles are dropped, not charged";
    EXPECT_EQ(ctx_.pc, kResumePc);
    EXPECT_EQ(psx_scheduler_top_level_resume_active(), 1);
    EXPECT_EQ(psx_compiled_irq_resume_pc(), kResumePc);

    psx_scheduler_top_level_resume_clear();
    EXPECT_EQ(psx_scheduler_top_level_resume_active(), 0);
}

TEST_F(SchedulerTest, ANewRunIsNotAResume) {
    test_backend_set_action([](GuestCpuContext*, uint32_t pc) {
        if (pc == PSX_BOOT_PC) psx_scheduler_resume_at(kResumePc);
    });
    psx_scheduler_run(&ctx_);
    ASSERT_EQ(psx_scheduler_top_level_resume_active(), 1);
    // The action has to go and the PC has to be put back, because the first run ended with the
    // context at kResumePc. With no threads installed the second run starts from that PC, and a
    // repeated resume would set the flag again.
    test_backend_set_action({});
    ctx_.pc = PSX_BOOT_PC;
    psx_scheduler_run(&ctx_);
    EXPECT_EQ(psx_scheduler_top_level_resume_active(), 0);
}

TEST_F(SchedulerTest, ReturnToLobbyLeavesTheRunLoopAtOnce) {
    test_backend_set_action([](GuestCpuContext*, uint32_t) {
        psx_request_return_to_lobby();
        g_syscall_result = 99;  // not reached
    });
    psx_scheduler_run(&ctx_);
    // The request does not return into the action, so g_syscall_result keeps its -1 and never
    // becomes 99. The flag outlives the run so that the caller can see why the loop ended, and it
    // stays set until it is cleared.
    EXPECT_EQ(dispatched_pcs(), std::vector<uint32_t>{PSX_BOOT_PC});
    EXPECT_EQ(g_syscall_result, -1);
    EXPECT_EQ(g_sched_escape.code, uint32_t(SCHED_ESCAPE_LOBBY));
    EXPECT_EQ(g_in_scheduler_run, 0);
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    psx_clear_return_to_lobby();
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);

    // Outside the run loop the request is only noted.
    test_backend_set_action({});
    psx_request_return_to_lobby();
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
}

/* ------------------------------------------------------------------------ thread tables */

TEST_F(SchedulerTest, TcbIsValidOnlyOnA192ByteBoundaryInsideTheArray) {
    struct Case {
        uint32_t base, size, tcb;
        int valid;
    };
    // The array is 4 * 192 = 768 bytes, so valid offsets are 0, 192, 384 and 576. An offset of 96
    // lies inside but is no multiple of 192, and 768 is already outside. With base 0 and TCB 0 the
    // offset would be a valid 0, so a missing array needs its own check.
    const Case cases[] = {
        {kTcbBase, 4 * 192, kTcbBase, 1},
        {kTcbBase, 4 * 192, kTcbBase + 3 * 192, 1},
        {kTcbBase, 4 * 192, kTcbBase + 4 * 192, 0},  // one past the end
        {kTcbBase, 4 * 192, kTcbBase + 96, 0},
        {kTcbBase, 4 * 192, kTcbBase - 192, 0},      // below the base wraps far past the size
        {kTcbBase, 4 * 192, 0, 0},
        {0, 4 * 192, 0, 0},                          // no array
        {kTcbBase, 0, kTcbBase, 0},
    };
    for (const Case& c : cases) {
        psx_write_word(PSX_KERNEL_TCB_ARRAY_BASE, c.base);
        psx_write_word(PSX_KERNEL_TCB_ARRAY_SIZE, c.size);
        EXPECT_EQ(psx_sched_tcb_valid(&ctx_, c.tcb), c.valid)
            << std::hex << c.base << " " << c.size << " " << c.tcb;
    }
}

TEST_F(SchedulerTest, CurrentTcbGoesThroughTheHolderWord) {
    EXPECT_EQ(psx_sched_current_tcb(&ctx_), 0u);
    // A canary at address 0: with the holder word still zero, setting the current TCB by following
    // it blindly would overwrite this value.
    psx_write_word(0, 0x12345678);
    psx_sched_set_current_tcb(&ctx_, kTcbB);
    EXPECT_EQ(psx_read_word(0), 0x12345678u) << "no holder: nothing written";

    install_threads();
    EXPECT_EQ(psx_sched_current_tcb(&ctx_), kTcbA);
    psx_sched_set_current_tcb(&ctx_, kTcbB);
    EXPECT_EQ(psx_read_word(kHolder), kTcbB);
    EXPECT_EQ(psx_sched_current_tcb(&ctx_), kTcbB);
}

TEST_F(SchedulerTest, OnlyZeroAndTheSentinelAreNotDispatchable) {
    EXPECT_EQ(psx_is_dispatchable(0), 0);
    EXPECT_EQ(psx_is_dispatchable(PSX_EXCEPTION_SENTINEL_PC), 0);
    EXPECT_EQ(psx_is_dispatchable(PSX_BOOT_PC), 1);
    // This address is one instruction below the sentinel 0x80000048, which shows that the sentinel
    // is compared as an exact value and not as a range of the low kernel area.
    EXPECT_EQ(psx_is_dispatchable(0x80000044), 1);
}

/* ------------------------------------------------------------------------ ChangeThread */

TEST_F(SchedulerTest, ChangeThreadToTheRunningThreadReturnsZeroWithoutSaving) {
    install_threads();
    set_change_thread(kTcbA);
    ctx_.gpr[31] = kRaA;
    // TCB, context and log counter are all captured after the arguments are set, so the
    // comparisons cover the call alone. The result 0 goes with an untouched context, including its
    // PC; a result of 1 elsewhere in these tests means that the PC has been changed.
    const std::vector<uint32_t> before = tcb_words(kTcbA);
    const GuestCpuContext ctx_before = ctx_;
    const uint64_t saves_before = g_thread_ctx_seq;

    EXPECT_EQ(psx_syscall(&ctx_), 0);
    EXPECT_EQ(tcb_words(kTcbA), before);
    EXPECT_EQ(g_thread_ctx_seq, saves_before);
    EXPECT_EQ(std::memcmp(&ctx_, &ctx_before, sizeof ctx_), 0);
    EXPECT_EQ(psx_read_word(kHolder), kTcbA);
}

TEST_F(SchedulerTest, ChangeThreadThatCannotSwitchReloadsTheRunningThread) {
    struct Case {
        const char* name;
        uint32_t target;
    };
    const Case cases[] = {
        {"closed TCB", kTcbClosed},
        {"past the array", kTcbBase + kTcbCount * PSX_TCB_SIZE},
        {"not on a TCB boundary", kTcbB + 4},
        {"below the array", kTcbBase - PSX_TCB_SIZE},
        {"null", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install_threads();
        // The reload pops this value: the low bits 0x0C move down two places to 0x03, so the
        // context ends with 0x00000403.
        psx_write_word(kTcbA + PSX_TCB_OFFSET_SR, 0x0000040C);
        const std::vector<uint32_t> a_before = tcb_words(kTcbA);
        const std::vector<uint32_t> b_before = tcb_words(kTcbB);
        // Fills the registers with values found in no TCB, so one that the reload forgot would
        // still read 0xEE0000xx. The arguments follow the loop, which would overwrite them, and r0
        // goes back to the zero that it always reads as.
        for (uint32_t r = 0; r < 32; r++) ctx_.gpr[r] = 0xEE000000u | r;
        set_change_thread(c.target);
        ctx_.gpr[0] = 0;

        EXPECT_EQ(psx_syscall(&ctx_), 1);
        // k0 comes back as the TCB's own word here, unlike after a thread switch, where it holds
        // the resume PC. The PC is A's old resume PC too, because the refused call never saved ra
        // into the TCB.
        for (uint32_t r = 1; r < 32; r++) EXPECT_EQ(ctx_.gpr[r], marker(0xA, gpr_slot(r))) << "r" << r;
        EXPECT_EQ(ctx_.gpr[0], 0u);
        EXPECT_EQ(ctx_.hi, marker(0xA, PSX_TCB_OFFSET_HI));
        EXPECT_EQ(ctx_.lo, marker(0xA, PSX_TCB_OFFSET_LO));
        EXPECT_EQ(ctx_.cop0[COP0_SR], 0x00000403u);
        EXPECT_EQ(ctx_.pc, kPcA);
        EXPECT_EQ(tcb_words(kTcbA), a_before);
        EXPECT_EQ(tcb_words(kTcbB), b_before);
        EXPECT_EQ(psx_read_word(kHolder), kTcbA);
    }
}

TEST_F(SchedulerTest, ChangeThreadWithNoRunningThreadReturnsToEpc) {
    struct Case {
        const char* name;
        uint32_t holder, holder_content;
    };
    const Case cases[] = {{"no holder", 0, 0}, {"holder names no TCB", kHolder, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        psx_write_word(PSX_KERNEL_CURRENT_TCB_HOLDER, c.holder);
        psx_write_word(kHolder, c.holder_content);
        psx_write_word(PSX_KERNEL_TCB_ARRAY_BASE, kTcbBase);
        psx_write_word(PSX_KERNEL_TCB_ARRAY_SIZE, kTcbCount * PSX_TCB_SIZE);
        // In binary the low six bits are 110100. The pop copies the upper four, 1101, into the
        // lower four places and leaves bits 4 and 5 alone, giving 111101 or 0x3D. There is no TCB
        // to load from, so r1 keeps its value and the PC comes from EPC.
        ctx_.cop0[COP0_SR] = 0x00000034;
        ctx_.cop0[COP0_EPC] = 0x80050000;
        ctx_.gpr[1] = 0x1234;
        set_change_thread(kTcbB);
        EXPECT_EQ(psx_syscall(&ctx_), 1);
        EXPECT_EQ(ctx_.cop0[COP0_SR], 0x0000003Du) << "a plain RFE pop";
        EXPECT_EQ(ctx_.pc, 0x80050000u);
        EXPECT_EQ(ctx_.gpr[1], 0x1234u);
    }
}

TEST_F(SchedulerTest, ChangeThreadInsideAnExceptionNeverSwitchesAndReturnsToTheDeliveryFrame) {
    constexpr uint32_t kHandler = 0x80012340;
    constexpr uint32_t kCheckPc = 0x80015000;
    install_threads();
    psx_write_word(kTcbA + PSX_TCB_OFFSET_SR, 0x0000040C);
    // The delivery finds the handler by decoding these two vector instructions: 0x80010000 +
    // 0x2340 = 0x80012340, which is kHandler. If one of the constants changes, the encoded halves
    // must change with it.
    psx_write_word(0x80000080, 0x3C1A8001);  // lui k0, 0x8001
    psx_write_word(0x80000084, 0x275A2340);  // addiu k0, k0, 0x2340
    psx_write_word(PSX_IO_I_MASK, 1);
    psx_irq_raise(0, 0);
    // Bit 0 enables interrupts and bit 10 unmasks the controller's line; together with I_MASK bit
    // 0 and the raised source 0 this makes the check below deliver at once. The snapshots come
    // after all the set-up writes, so they show just what the handler's call does.
    ctx_.cop0[COP0_SR] = 0x401;
    const std::vector<uint32_t> a_before = tcb_words(kTcbA);
    const std::vector<uint32_t> b_before = tcb_words(kTcbB);
    const uint64_t escapes_before = g_sched_escape_seq;

    test_backend_set_action([](GuestCpuContext* ctx, uint32_t pc) {
        if (pc != kHandler) return;
        g_in_exception_seen = psx_get_in_exception();
        ctx->gpr[4] = 3;
        ctx->gpr[5] = kTcbB;  // runnable: outside an exception this would switch
        // The call leaves by a jump to the frame that delivered the interrupt, so this assignment
        // never happens and the result keeps its -1.
        g_syscall_result = psx_syscall(ctx);  // leaves for the delivery frame
    });
    psx_check_interrupts_at(&ctx_, kCheckPc);

    EXPECT_EQ(dispatched_pcs(), std::vector<uint32_t>{kHandler});
    EXPECT_EQ(g_in_exception_seen, 1) << "the handler ran inside the delivery";
    EXPECT_EQ(g_syscall_result, -1);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(g_exc_escape_reason, uint32_t(EXC_ESCAPE_NONE));
    EXPECT_EQ(psx_read_word(kHolder), kTcbA);
    EXPECT_EQ(tcb_words(kTcbA), a_before) << "nothing saved";
    EXPECT_EQ(tcb_words(kTcbB), b_before);
    // An unchanged count shows that the exit went through the exception's own escape and not
    // through the run loop, which is not even running here.
    EXPECT_EQ(g_sched_escape_seq, escapes_before);
    // The running thread came back from its TCB: its resume PC, and k0 as the TCB holds it.
    EXPECT_EQ(ctx_.pc, kPcA);
    EXPECT_EQ(ctx_.gpr[26], marker(0xA, gpr_slot(26)));
}

/* ------------------------------------------------------------------------ other syscalls */

TEST_F(SchedulerTest, CriticalSectionsToggleInterruptsAndReportThePreviousState) {
    struct Case {
        uint32_t function, sr_in, sr_out, v0;
    };
    // Function 1 clears bit 0 only and returns 1 when interrupts had been on. Function 2 sets bit
    // 0 and bit 10 together, so 0x40000000 becomes 0x40000401, and its v0 is 0 whatever the state
    // was.
    const Case cases[] = {
        {1, 0x40000401, 0x40000400, 1},
        {1, 0x40000400, 0x40000400, 0},
        {2, 0x40000000, 0x40000401, 0},
        {2, 0x40000401, 0x40000401, 0},
    };
    for (const Case& c : cases) {
        ctx_.gpr[4] = c.function;
        ctx_.gpr[2] = 0xDEAD;
        ctx_.cop0[COP0_SR] = c.sr_in;
        ctx_.pc = kSyscallPc;
        // Cleared for each case so that a reason left by the previous one cannot satisfy the
        // check. PC 0 stands for several kinds of return, and the reason tells them apart.
        g_pc0_reason = 0;
        EXPECT_EQ(psx_syscall(&ctx_), 0);
        EXPECT_EQ(ctx_.cop0[COP0_SR], c.sr_out) << c.function << " " << std::hex << c.sr_in;
        EXPECT_EQ(ctx_.gpr[2], c.v0);
        EXPECT_EQ(ctx_.pc, 0u);
        EXPECT_EQ(g_pc0_reason, uint32_t(PC0_REASON_CRITICAL_SECTION));
    }
    EXPECT_TRUE(test_backend_log().empty());
}

TEST_F(SchedulerTest, OtherSyscallsRaiseTheKernelExceptionAtItsVector) {
    // With a handler present the syscall is dispatched to it. The death test below leaves this
    // word out, and there the same kind of call is a fatal stop.
    psx_write_word(0x80000080, 0x3C1A0000);  // the kernel's LUI k0 at the vector
    struct Case {
        uint32_t function, sr, vector;
    };
    const Case cases[] = {
        {0, 0x00000401, 0x80000080},
        {4, 0x00000405, 0x80000080},
        {0xFFFFFFFF, 0x00400401, 0xBFC00180},  // BEV: the ROM vector
    };
    for (const Case& c : cases) {
        test_backend_clear_log();
        ctx_.gpr[4] = c.function;
        ctx_.cop0[COP0_SR] = c.sr;
        ctx_.cop0[COP0_CAUSE] = 0x80000424;  // branch delay, IP2, code 9 from before
        ctx_.pc = kSyscallPc;
        EXPECT_EQ(psx_syscall(&ctx_), 1);
        EXPECT_EQ(dispatched_pcs(), std::vector<uint32_t>{c.vector});
        EXPECT_EQ(ctx_.cop0[COP0_EPC], kSyscallPc);
        // The exception code sits in bits 2 to 6: the old 9 (0x24) is replaced by 8 (0x20), the
        // MIPS code for a syscall, while the branch delay bit and IP2 stay as they were.
        EXPECT_EQ(ctx_.cop0[COP0_CAUSE], 0x80000420u);
        EXPECT_EQ(ctx_.cop0[COP0_SR], sr_push(c.sr));
    }
}

/* ------------------------------------------------------------------------ fatal stops */

// Each stop runs in a child that first moves into a fresh directory, where the crash file must
// then hold exactly the one line.
class SchedulerDeathTest : public SchedulerTest {
protected:
    // A file that is missing reads as an empty string, so a stop that writes no crash file fails
    // the comparison instead of raising an error here. Binary mode keeps the line ending exact.
    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(SchedulerDeathTest, FatalStopsWriteTheirLineToTheCrashFile) {
    // The child must run in this very process image so that the crash file lands in this
    // directory, not in one a re-executed child would make.
    ScopedDeathTestStyle death_style("fast");
    // The provoke member is a plain function pointer, so its lambdas cannot capture; they get the
    // context as a parameter and take the rest from constants and static helpers.
    struct Case {
        const char* name;
        void (*provoke)(GuestCpuContext* ctx);
        std::string line;
    };
    char tcb_hex[16];
    std::snprintf(tcb_hex, sizeof tcb_hex, "0x%08X", kTcbA);
    const std::string a = tcb_hex;
    const Case cases[] = {
        {"syscall 0 without handler",
         [](GuestCpuContext* ctx) {
             ctx->gpr[4] = 0;
             ctx->pc = 0x80012340;
             psx_syscall(ctx);
         },
         "SYSCALL 0 with no handler @ PC=0x80012340"},
        {"syscall 7 without handler",
         [](GuestCpuContext* ctx) {
             ctx->gpr[4] = 7;
             ctx->pc = 0xBFC01234;
             psx_syscall(ctx);
         },
         "SYSCALL 7 with no handler @ PC=0xBFC01234"},
        {"run loop: resume PC 0",
         [](GuestCpuContext* ctx) {
             install_threads();
             psx_write_word(kTcbA + PSX_TCB_OFFSET_PC, 0);
             psx_scheduler_run(ctx);
         },
         "scheduler: TCB " + a + " has non-dispatchable resume PC 0x00000000"},
        {"run loop: sentinel resume PC",
         [](GuestCpuContext* ctx) {
             install_threads();
             psx_write_word(kTcbA + PSX_TCB_OFFSET_PC, PSX_EXCEPTION_SENTINEL_PC);
             psx_scheduler_run(ctx);
         },
         "scheduler: TCB " + a + " has non-dispatchable resume PC 0x80000048"},
        {"save with the sentinel",
         [](GuestCpuContext* ctx) {
             install_threads();
             psx_sched_save_context(ctx, kTcbA, PSX_EXCEPTION_SENTINEL_PC);
         },
         "fatal: exception sentinel 0x80000048 persisted in TCB " + a + " resume PC (save_context_to_tcb)"},
        {"restore of the sentinel",
         [](GuestCpuContext* ctx) {
             install_threads();
             psx_write_word(kTcbA + PSX_TCB_OFFSET_PC, PSX_EXCEPTION_SENTINEL_PC);
             psx_restore_context_from_tcb(ctx, kTcbA);
         },
         "fatal: exception sentinel 0x80000048 persisted in TCB " + a + " resume PC (restore_context_from_tcb)"},
        {"resume at 0", [](GuestCpuContext*) { psx_scheduler_resume_at(0); },
         "savestate restore: non-dispatchable resume PC 0x00000000"},
        {"resume at the sentinel", [](GuestCpuContext*) { psx_scheduler_resume_at(PSX_EXCEPTION_SENTINEL_PC); },
         "savestate restore: non-dispatchable resume PC 0x80000048"},
        {"structured fatal escape",
         [](GuestCpuContext* ctx) {
             test_backend_set_action(
                 [](GuestCpuContext*, uint32_t) { psx_scheduler_escape(SCHED_ESCAPE_STRUCTURED_FATAL, 0, 0); });
             psx_scheduler_run(ctx);
         },
         "scheduler: structured FATAL escape"},
        {"escape outside the run loop", [](GuestCpuContext*) { psx_scheduler_resume_at(kResumePc); },
         "scheduler: escape 2 outside the run loop"},
        {"a 33rd thread in fiber mode",
         [](GuestCpuContext* ctx) {
             // 40 runnable threads, each switching to the next as soon as it runs; none parked
             // by an earlier test in this process.
             env_switch_relatch_for_test();
             // Fiber set-up in the child: the switch is latched once read, so it has to be
             // unlatched before the new default can count. These changes die with the child and
             // the parent keeps its mode.
             psx_fiber_threads_reset();
             psx_hle_scheduler_set_default(0);
             psx_write_word(PSX_KERNEL_CURRENT_TCB_HOLDER, kHolder);
             psx_write_word(PSX_KERNEL_TCB_ARRAY_BASE, kTcbBase);
             psx_write_word(PSX_KERNEL_TCB_ARRAY_SIZE, 40 * PSX_TCB_SIZE);
             // Thread i starts at 0x80100000 + 0x100 * i, from which the action works out its
             // successor: PC 0x80100500 is thread 5, so it switches to TCB 6. The marker slot is
             // cut to three bits to fit, as markers do not matter here. Forty threads are more
             // than enough to fill the table, so the chain never reaches its end.
             for (uint32_t i = 0; i < 40; i++) fill_tcb(kTcbBase + i * PSX_TCB_SIZE, i & 7, PSX_TCB_STATUS_RUNNABLE, 0x80100000 + 0x100 * i);
             psx_write_word(kHolder, kTcbBase);
             test_backend_set_action([](GuestCpuContext* c, uint32_t pc) {
                 c->gpr[4] = 3;
                 c->gpr[5] = kTcbBase + ((pc - 0x80100000) / 0x100 + 1) * PSX_TCB_SIZE;
                 c->gpr[31] = pc + 8;
                 psx_syscall(c);
             });
             psx_scheduler_run(ctx);
         },
         "BIOS thread fiber table full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir cwd;
        // Each case gets its own empty directory and its own child. Exit code 2 sets a failed
        // chdir apart from the fatal stop's code 1, and a provoke that returns instead of stopping
        // fails the expectation too. The parent reads the file afterwards, before TempDir goes out
        // of scope.
        EXPECT_EXIT(
            {
                if (chdir(cwd.path().c_str()) != 0) std::_Exit(2);
                c.provoke(&ctx_);
            },
            ::testing::ExitedWithCode(1), "");
        EXPECT_EQ(read_file(cwd.path() / "psx_crash.txt"), c.line + "\n");
    }
}

/* ------------------------------------------------------------------------ fiber mode */

// With the HLE scheduler off every thread runs on a host fiber: a ChangeThread returns into the
// other thread where it last called ChangeThread, and the run loop never escapes.
class FiberModeTest : public SchedulerTest {
protected:
    // The base set-up comes first because it initialises the memory that install_threads writes
    // to. The events are static and would otherwise still hold those of the previous test.
    void SetUp() override {
        SchedulerTest::SetUp();
        psx_fiber_threads_reset();  // as every session starts: no thread of an earlier test is parked
        psx_hle_scheduler_set_default(0);
        install_threads();
        g_fiber_events.clear();
    }
    void TearDown() override {
        // The other scheduler tests expect the run loop's own scheduler, so the default has to go
        // back to 1 even though this fixture is finished.
        psx_hle_scheduler_set_default(1);
        SchedulerTest::TearDown();
    }
    // Unsets the variable before SetUp runs, since members are constructed earlier; a value from
    // the surrounding environment would win over the default of 0 and the tests would silently run
    // in the other mode.
    ScopedEnv env_{"PSX_HLE_SCHEDULER", nullptr};
    static inline std::vector<std::string> g_fiber_events;
    static inline GuestCpuContext g_a_after;
    static inline uint32_t g_a_result, g_a_pc0_reason, g_holder_in_b;
};

TEST_F(FiberModeTest, ThreadsSwitchBackAndForthInsideTheirSyscalls) {
    test_backend_set_action([](GuestCpuContext* ctx, uint32_t pc) {
        if (pc == kPcA) {
            for (uint32_t r = 1; r < 32; r++) ctx->gpr[r] = 0xA0000000u | r;
            ctx->gpr[4] = 3;
            ctx->gpr[5] = kTcbB;
            ctx->gpr[31] = kRaA;
            g_fiber_events.push_back("A switches");
            // Here the call does return: A's fiber stops inside it while B runs and goes on from
            // this line once B switches back. The PC 0 reason is read immediately, before anything
            // else can replace it.
            g_a_result = uint32_t(psx_syscall(ctx));
            g_a_pc0_reason = g_pc0_reason;
            g_a_after = *ctx;
            g_fiber_events.push_back("A resumed");
        } else if (pc == kPcB) {
            g_at_b = *ctx;
            g_holder_in_b = psx_read_word(kHolder);
            g_fiber_events.push_back("B runs");
            ctx->gpr[4] = 3;
            ctx->gpr[5] = kTcbA;
            ctx->gpr[31] = 0x80020444;
            psx_syscall(ctx);
            g_fiber_events.push_back("B resumed");  // nothing switches back to B here
        }
    });
    psx_scheduler_run(&ctx_);

    EXPECT_EQ(g_fiber_events, (std::vector<std::string>{"A switches", "B runs", "A resumed"}));
    // Two dispatches, where the run loop's scheduler needs a third at kRaA: A was continued inside
    // its old host frame and not dispatched again. Its return ends the run, which leaves B parked
    // in its own syscall.
    EXPECT_EQ(dispatched_pcs(), (std::vector<uint32_t>{kPcA, kPcB}));
    EXPECT_EQ(g_holder_in_b, kTcbB);
    EXPECT_EQ(g_at_b.gpr[16], marker(0xB, gpr_slot(16)));
    // A continues after its SYSCALL with the registers its TCB kept (k0 holds the resume PC).
    EXPECT_EQ(g_a_result, 0u);
    EXPECT_EQ(g_a_after.pc, 0u);
    EXPECT_EQ(g_a_pc0_reason, uint32_t(PC0_REASON_FIBER_SWITCH_DONE));
    for (uint32_t r = 1; r < 32; r++) {
        // r4 and r5 still carry the call's arguments and r31 the return address, as A set them.
        // r26 equals kRaA because the restore puts the resume PC there; the others keep the loop's
        // pattern.
        const uint32_t want = r == 4 ? 3 : r == 5 ? kTcbB : r == 26 || r == 31 ? kRaA : (0xA0000000u | r);
        EXPECT_EQ(g_a_after.gpr[r], want) << "r" << r;
    }
    EXPECT_EQ(psx_read_word(kHolder), kTcbA);
    EXPECT_EQ(psx_fiber_thread_slot_owned(kTcbA), 0) << "A runs on the converted main thread";
    EXPECT_EQ(psx_fiber_thread_slot_owned(kTcbB), 1);
    EXPECT_EQ(g_sched_escape.code, uint32_t(SCHED_ESCAPE_DONE));
}

// B is left parked inside its ChangeThread at the end of a run. A new session starts every thread
// from its TCB again: switching to B runs B from its entry, never the old run's parked fiber.
TEST_F(FiberModeTest, ANewSessionNeverResumesThePreviousRunsParkedThreads) {
    test_backend_set_action([](GuestCpuContext* ctx, uint32_t pc) {
        if (pc == kPcA) {
            ctx->gpr[4] = 3;
            ctx->gpr[5] = kTcbB;
            ctx->gpr[31] = kRaA;
            g_fiber_events.push_back("A switches");
            psx_syscall(ctx);
            g_fiber_events.push_back("A resumed");
        } else if (pc == kPcB) {
            g_fiber_events.push_back("B runs");
            ctx->gpr[4] = 3;
            ctx->gpr[5] = kTcbA;
            ctx->gpr[31] = 0x80020444;
            psx_syscall(ctx);
            g_fiber_events.push_back("B resumed");
        }
    });
    psx_scheduler_run(&ctx_);
    const std::vector<std::string> one_run = {"A switches", "B runs", "A resumed"};
    ASSERT_EQ(g_fiber_events, one_run);
    EXPECT_EQ(psx_fiber_threads_in_use(), 2u);

    // Drops the parked fibers, after which B's slot reads -1, owned by no fiber. The tables are
    // then rebuilt, because the first run saved new resume PCs into both TCBs and A would no
    // longer start at kPcA.
    psx_fiber_threads_reset();
    EXPECT_EQ(psx_fiber_threads_in_use(), 0u);
    EXPECT_EQ(psx_fiber_thread_slot_owned(kTcbB), -1);
    install_threads();
    psx_scheduler_top_level_resume_clear();
    g_fiber_events.clear();
    ctx_.pc = PSX_BOOT_PC;
    psx_scheduler_run(&ctx_);
    // If the old fiber of B were resumed, "B resumed" would follow "A switches" and "B runs" would
    // be missing, so an identical event list proves the fresh start.
    EXPECT_EQ(g_fiber_events, one_run);
}

TEST_F(FiberModeTest, AReturningThreadGoesBackToTheThreadThatSwitchedToIt) {
    test_backend_set_action([](GuestCpuContext* ctx, uint32_t pc) {
        if (pc == kPcA) {
            ctx->gpr[4] = 3;
            ctx->gpr[5] = kTcbB;
            ctx->gpr[31] = kRaA;
            psx_syscall(ctx);
            // Despite its name the variable records the holder as A sees it after coming back. B
            // never called ChangeThread, so its plain return must have both continued A and put A
            // back in the holder.
            g_holder_in_b = psx_read_word(kHolder);
            g_fiber_events.push_back("A resumed");
        } else if (pc == kPcB) {
            g_fiber_events.push_back("B returns");
        }
    });
    psx_scheduler_run(&ctx_);
    EXPECT_EQ(g_fiber_events, (std::vector<std::string>{"B returns", "A resumed"}));
    EXPECT_EQ(g_holder_in_b, kTcbA);
}

TEST_F(FiberModeTest, SwitchingToTheRunningThreadOrAnUnrunnableOneDoesNotSwitch) {
    set_change_thread(kTcbA);
    // The result is 0 as under the run loop, but the PC becomes 0 with a reason of its own,
    // whereas there the context is left untouched.
    EXPECT_EQ(psx_syscall(&ctx_), 0);
    EXPECT_EQ(ctx_.pc, 0u);
    EXPECT_EQ(g_pc0_reason, uint32_t(PC0_REASON_FIBER_SAME_THREAD));
    // A closed target takes the return-from-exception path: A, saved just before, reloads itself
    // from its TCB and goes on after its call.
    set_change_thread(kTcbClosed);
    ctx_.gpr[31] = kRaA;
    EXPECT_EQ(psx_syscall(&ctx_), 1);
    // The resume PC is ra and not kPcA: fiber mode saves the running thread before it looks at the
    // target, so the reload finds the new address. Under the run loop a refused call saves nothing
    // and falls back to the old one.
    EXPECT_EQ(ctx_.pc, kRaA);
    EXPECT_EQ(psx_read_word(kHolder), kTcbA);
}

TEST(FiberStack, SizeComesFromTheSwitchWithAFloor) {
    // A re-executed child: a forked one would inherit a size an earlier test latched.
    ScopedDeathTestStyle style("threadsafe");
    // Unset and empty both give the default of 1024 KiB. A set value is parsed and raised to at
    // least 256, so "100" gives 256, and "junk", which yields no number, also ends at the floor
    // and not at the default.
    const struct {
        const char* value;
        size_t kib;
    } cases[] = {{nullptr, 1024}, {"", 1024}, {"100", 256}, {"2048", 2048}, {"junk", 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(env_case_name("PSX_FIBER_STACK_KB", c.value));
        // The size is latched at the first fiber of a process, so each value gets its own process.
        EXPECT_EXIT(
            {
                ScopedEnv env("PSX_FIBER_STACK_KB", c.value);
                std::_Exit(psx_fiber_stack_bytes() == c.kib * 1024 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(SchedulerSwitches, HleSchedulerFollowsTheEnvironmentElseTheDefaultAndIsLatched) {
    struct Case {
        const char* value;  // null: unset
        int fallback;
        int enabled;
    };
    // Unset and empty follow the default. Otherwise the text decides against it: "0" and "00" turn
    // the scheduler off, while "no" turns it on like "1" and "yes", because it is not a zero.
    const Case cases[] = {
        {nullptr, 1, 1}, {nullptr, 0, 0}, {"", 1, 1}, {"", 0, 0},     {"0", 1, 0},
        {"00", 1, 0},    {"1", 0, 1},     {"no", 0, 1}, {"yes", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(env_case_name("PSX_HLE_SCHEDULER", c.value));
        ScopedEnv env("PSX_HLE_SCHEDULER", c.value);
        // The default must be in place before the first query, which latches the answer; the
        // opposite default set afterwards has to be ignored.
        psx_hle_scheduler_set_default(c.fallback);
        EXPECT_EQ(psx_hle_scheduler_enabled(), c.enabled);
        psx_hle_scheduler_set_default(!c.fallback);
        EXPECT_EQ(psx_hle_scheduler_enabled(), c.enabled) << "a later default must not change the latched answer";
    }
    // The loop ends with the opposite of the last case's default, so the value that the other
    // tests rely on is put back by hand.
    psx_hle_scheduler_set_default(1);
}

}  // namespace
