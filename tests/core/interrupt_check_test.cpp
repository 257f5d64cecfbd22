// Interrupt check points and exception delivery, driven by stand-in guest code: C++ functions
// run by a recording test backend, calling the runtime's entry points the way compiled code does.
//
// The stand-in handler leaves by longjmp (its return to the delivery frame), so it keeps all of its
// state in globals and holds no object with a destructor.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "base/cop0_sr.h"
#include "base/guest_cpu_context.h"
#include "base/host_fiber.h"
#include "core/bios_backend.h"
#include "core/interrupt_check.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "core/traps.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_backends.h"

namespace {

constexpr uint32_t kLoopPc = 0x80010100;
constexpr uint32_t kHandler = 0x80012340;
constexpr uint32_t kTcbHolder = 0x1000;
constexpr uint32_t kTcbBase = 0x2000;

// What the stand-in handler does before it returns.
enum class HandlerReturn { Rfe, JumpToSentinel, RfeFromAnotherFiber };
struct HandlerScript {
    uint32_t acknowledge = 0;  // I_STAT bits the handler acknowledges
    bool raise_vblank_then_check = false;  // offer a VBlank again from inside the handler
    HandlerReturn how = HandlerReturn::Rfe;
};

HandlerScript g_script;
int g_handler_entries;
uint32_t g_seen_epc, g_seen_k0, g_seen_cause, g_seen_sr, g_sentinel_word;
uint16_t g_nested_decision;
int g_quiet_in_handler = -1;  // psx_check_point_quiet once the handler acknowledged

// The RFE-from-another-fiber script: the fiber returns from the exception, which must hand the
// jump to the delivery frame over to the fiber that owns it.
GuestCpuContext* g_rfe_ctx;
uint32_t g_rfe_epc;
PsxFiber* g_other_fiber;
int g_back_on_owner, g_after_pending_jump, g_escape_check_jumped;

void rfe_on_other_fiber(void*, PsxFiber*) {
    g_rfe_ctx->pc = g_rfe_epc;
    g_rfe_ctx->cop0[COP0_SR] = cop0_sr_rfe(g_rfe_ctx->cop0[COP0_SR]);
    psx_rfe_mark_escape();
    g_escape_check_jumped = 1;
    psx_rfe_escape_check(g_rfe_ctx);  // not the owner: no jump from here
    g_escape_check_jumped = 0;
    psx_exception_longjmp();
}

// The handler as compiled code would run it: acknowledge, clobber registers, return by RFE (PC to
// EPC, SR popped, escape mark and check) or by jumping to the sentinel (an unknown target).
void stand_in_handler(GuestCpuContext* ctx, uint32_t pc) {
    if (pc != kHandler) return;
    g_handler_entries++;
    const uint32_t my_epc = ctx->cop0[COP0_EPC];  // saved first, as a re-entrant handler must
    g_seen_epc = my_epc;
    g_seen_k0 = ctx->gpr[26];
    g_seen_cause = ctx->cop0[COP0_CAUSE];
    g_seen_sr = ctx->cop0[COP0_SR];
    g_sentinel_word = psx_read_word(PSX_EXCEPTION_SENTINEL_PC);
    if (g_script.acknowledge) psx_write_word(PSX_IO_I_STAT, ~g_script.acknowledge);
    g_quiet_in_handler = psx_check_point_quiet(ctx);
    if (g_script.raise_vblank_then_check) {
        // Re-enable interrupts inside the handler and offer them again.
        ctx->cop0[COP0_SR] |= 0x401;
        psx_irq_raise(IRQ_VBLANK, 0);
        psx_check_interrupts_at(ctx, kHandler + 0x40);
        g_nested_decision = psx_interrupt_last_decision();
    }
    for (int r = 1; r < 32; r++) ctx->gpr[r] = 0xDEAD0000u | r;
    ctx->hi = ctx->lo = 0xDEADBEEF;
    if (g_script.how == HandlerReturn::RfeFromAnotherFiber) {
        g_rfe_ctx = ctx;
        g_rfe_epc = my_epc;
        g_other_fiber = psx_fiber_create(64 * 1024, rfe_on_other_fiber, nullptr);
        psx_fiber_switch(g_other_fiber);
        // Back on the owner: the jump the other fiber asked for happens here, and only here.
        g_back_on_owner = 1;
        psx_exception_take_pending_longjmp();
        g_after_pending_jump = 1;
        return;
    }
    if (g_script.how == HandlerReturn::JumpToSentinel) {
        psx_unknown_dispatch(ctx, PSX_EXCEPTION_SENTINEL_PC, PSX_EXCEPTION_SENTINEL_PC & 0x1FFFFFFF);
        return;
    }
    ctx->pc = my_epc;
    ctx->cop0[COP0_SR] = cop0_sr_rfe(ctx->cop0[COP0_SR]);
    psx_rfe_mark_escape();
    psx_rfe_escape_check(ctx);
}

class CheckPointTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test_backend_check_point_machine(
            &ctx_, dir_.write_file("bios.bin", std::vector<uint8_t>(PSX_BIOS_SIZE)).string(), stand_in_handler));
        g_script = HandlerScript{};
        g_handler_entries = 0;
        ctx_.cop0[COP0_SR] = 0x401;
        psx_write_word(PSX_IO_I_MASK, 1);
    }
    void TearDown() override {
        test_backend_set_action(nullptr);
        psx_irq_set_cause_ptr(nullptr);
        memory_set_sr_ptr(nullptr);
        psx_bios_registry_set(nullptr, 0);
    }

    void set_loop_registers() {
        for (int r = 1; r < 32; r++) ctx_.gpr[r] = 0x1000u + r;
        ctx_.hi = 0x11;
        ctx_.lo = 0x22;
    }
    bool loop_registers_intact() const {
        for (int r = 1; r < 32; r++)
            if (ctx_.gpr[r] != 0x1000u + r) return false;
        return ctx_.hi == 0x11 && ctx_.lo == 0x22;
    }
    // Runs the loop body: 64 cycles, then a check point resuming at the loop PC.
    void loop_iteration(uint32_t resume_pc = kLoopPc) {
        psx_advance_cycles(64);
        psx_check_interrupts_at(&ctx_, resume_pc);
    }

    TempDir dir_;
    GuestCpuContext ctx_;
};

TEST_F(CheckPointTest, LoopEntersTheHandlerOncePerVblankAndResumesIntact) {
    g_script.acknowledge = 1;
    set_loop_registers();
    const uint64_t periods = 3;
    std::vector<uint64_t> entry_cycles;
    while (psx_get_cycle_count() < periods * VBLANK_PERIOD_CYCLES + 1000) {
        const int before = g_handler_entries;
        loop_iteration();
        if (g_handler_entries != before) {
            entry_cycles.push_back(psx_get_cycle_count());
            EXPECT_EQ(g_seen_epc, kLoopPc);
            EXPECT_EQ(g_seen_k0, kHandler);              // the vector's rt receives the handler
            EXPECT_EQ(g_seen_cause & 0x7C, 0u);            // interrupt exception code
            EXPECT_EQ(g_seen_sr & 0x3F, 0x04u);            // IEc pushed to IEp
            EXPECT_TRUE(loop_registers_intact());
            EXPECT_EQ(ctx_.cop0[COP0_SR], 0x401u);         // RFE popped it back
            EXPECT_FALSE(psx_get_in_exception());
        }
    }
    ASSERT_EQ(entry_cycles.size(), periods);
    for (uint64_t i = 0; i < periods; i++) {
        // Delivered at the first check point at or after each VBlank.
        EXPECT_GE(entry_cycles[i], (i + 1) * VBLANK_PERIOD_CYCLES);
        EXPECT_LT(entry_cycles[i], (i + 1) * VBLANK_PERIOD_CYCLES + 64);
    }
    const std::vector<TestDispatchRecord>& log = test_backend_log();
    ASSERT_EQ(log.size(), periods);
    EXPECT_EQ(log[0].pc, kHandler);
    EXPECT_EQ(log[0].exec_phase, 3);
}

TEST_F(CheckPointTest, BevEntersTheBootVectorWithoutReadingTheRamVector) {
    ctx_.cop0[COP0_SR] = 0x401 | (1u << 22);
    psx_irq_raise(IRQ_VBLANK, 0);
    set_loop_registers();
    psx_check_interrupts_at(&ctx_, kLoopPc);
    ASSERT_EQ(test_backend_log().size(), 1u);
    EXPECT_EQ(test_backend_log()[0].pc, 0xBFC00180u);
    EXPECT_EQ(ctx_.gpr[26], 0x1000u + 26);  // no vector rt was written
    EXPECT_FALSE(psx_get_in_exception());
}

TEST_F(CheckPointTest, GateDecisions) {
    psx_irq_raise(IRQ_VBLANK, 0);
    // Pending but not accepted (IEc or IM2 clear): the interrupts-disabled fast path.
    for (uint32_t sr : {0x400u, 0x001u}) {
        ctx_.cop0[COP0_SR] = sr;
        const uint32_t fast = psx_interrupt_fast_maintenance();
        psx_check_interrupts_at(&ctx_, kLoopPc);
        EXPECT_EQ(psx_interrupt_fast_maintenance(), fast + 1) << sr;
        EXPECT_EQ(g_handler_entries, 0);
    }
    // A pending, enabled software interrupt alone is delivered with IM2 clear.
    psx_write_word(PSX_IO_I_STAT, 0);
    ctx_.cop0[COP0_SR] = 0x101;
    ctx_.cop0[COP0_CAUSE] |= 0x100;
    psx_check_interrupts_at(&ctx_, kLoopPc);
    EXPECT_EQ(g_handler_entries, 1);
    EXPECT_EQ(psx_interrupt_last_decision(), IRQ_DECISION_DELIVERED);
}

// The diagnostics count each answer of the delivery question by its outcome.
TEST_F(CheckPointTest, DeliveryQuestionIsCountedByOutcome) {
    uint64_t before[6], after[6];
    psx_interrupt_delivery_diag(&before[0], &before[1], &before[2], &before[3], &before[4], &before[5]);
    ctx_.cop0[COP0_SR] = 0x401;
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx_), 0);  // nothing pending
    psx_irq_raise(IRQ_VBLANK, 0);
    ctx_.cop0[COP0_SR] = 0x400;
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx_), 0);  // masked by SR
    ctx_.cop0[COP0_SR] = 0x401;
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx_), 1);
    psx_interrupt_delivery_diag(&after[0], &after[1], &after[2], &after[3], &after[4], &after[5]);
    const uint64_t deltas[6] = {0, 1, 1, 1, 0, 0};  // defer, delivery, none, SR, cool-down, nested
    for (int i = 0; i < 6; i++) EXPECT_EQ(after[i] - before[i], deltas[i]) << i;

    PsxInterruptCheckPathDiag path{};
    psx_interrupt_check_path_diag(&path);
    const uint64_t deliveries = path.deliveries;
    psx_check_interrupts_at(&ctx_, kLoopPc);
    psx_interrupt_check_path_diag(&path);
    EXPECT_EQ(path.deliveries, deliveries + 1);
    EXPECT_EQ(path.last_decision, IRQ_DECISION_DELIVERED);
}

// A delivery belongs to the fiber it ran on: an exception return asked for on another fiber
// switches to the owner, which makes the jump to its own frame.
TEST_F(CheckPointTest, ExceptionReturnFromAnotherFiberJumpsOnTheOwner) {
    ASSERT_NE(psx_fiber_convert_thread(), nullptr);
    g_script.acknowledge = 1;
    g_script.how = HandlerReturn::RfeFromAnotherFiber;
    g_back_on_owner = g_after_pending_jump = g_escape_check_jumped = 0;
    set_loop_registers();
    psx_irq_raise(IRQ_VBLANK, 0);
    psx_check_interrupts_at(&ctx_, kLoopPc);
    EXPECT_EQ(g_handler_entries, 1);
    EXPECT_EQ(g_escape_check_jumped, 0);
    EXPECT_EQ(g_back_on_owner, 1);
    EXPECT_EQ(g_after_pending_jump, 0) << "the owner jumped to the delivery frame";
    EXPECT_EQ(g_pending_exception_longjmp, 0);
    EXPECT_EQ(g_exception_owner_fiber, nullptr) << "outside a delivery again";
    EXPECT_TRUE(loop_registers_intact());
    psx_fiber_destroy(g_other_fiber);
    psx_exception_take_pending_longjmp();  // nothing pending: nothing happens
}

// Inside a handler that keeps interrupts off, a check point returns at the gate.
TEST_F(CheckPointTest, HandlerWithInterruptsOffIsNotInterrupted) {
    psx_irq_raise(IRQ_VBLANK, 0);
    test_backend_set_action([](GuestCpuContext* ctx, uint32_t pc) {
        if (pc != kHandler) return;
        g_handler_entries++;
        psx_check_interrupts_at(ctx, kHandler + 0x40);  // SR was pushed: IEc is clear here
        ctx->pc = ctx->cop0[COP0_EPC];
        psx_rfe_mark_escape();
        psx_rfe_escape_check(ctx);
    });
    psx_check_interrupts_at(&ctx_, kLoopPc);
    EXPECT_EQ(g_handler_entries, 1);
}

// The safe-point services of the later subsystems run through the machine hook table, in their
// order, at the check point's PC.
std::vector<std::pair<char, uint32_t>> g_polls;

TEST_F(CheckPointTest, FullCheckPollsTheInstalledServicesInOrder) {
    MachineHookTable hooks = *machine_hooks_neutral();
    hooks.savestate_poll = [](GuestCpuContext*, uint32_t pc) { g_polls.emplace_back('s', pc); };
    hooks.netplay_poll_snap = [](GuestCpuContext*, uint32_t pc) { g_polls.emplace_back('n', pc); };
    hooks.selfcheck_poll = [](GuestCpuContext*, uint32_t pc) { g_polls.emplace_back('c', pc); };
    hooks.rewind_poll = [](GuestCpuContext*, uint32_t pc) { g_polls.emplace_back('r', pc); };
    g_polls.clear();
    machine_hooks_install(&hooks);
    // A software interrupt, with no controller line pending, takes the full check.
    ctx_.cop0[COP0_SR] = SR_IEC | 0x100;
    ctx_.cop0[COP0_CAUSE] |= 0x100;
    psx_check_interrupts_at(&ctx_, kLoopPc);
    machine_hooks_install(nullptr);
    ASSERT_GE(g_polls.size(), 4u);
    const std::vector<std::pair<char, uint32_t>> first(g_polls.begin(), g_polls.begin() + 4);
    const std::vector<std::pair<char, uint32_t>> expected{{'s', kLoopPc}, {'n', kLoopPc}, {'c', kLoopPc}, {'r', kLoopPc}};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(g_machine_hooks, machine_hooks_neutral());
}

// Check points with nothing pending fold the batch and count themselves, and every 16,384th pass
// of the fast paths still polls the services; a batch whose fold reaches the service point takes
// the full path and catches the devices up.
TEST_F(CheckPointTest, NothingPendingPassesFoldCountAndPollOnSchedule) {
    MachineHookTable hooks = *machine_hooks_neutral();
    hooks.savestate_poll = [](GuestCpuContext*, uint32_t pc) { g_polls.emplace_back('s', pc); };
    g_polls.clear();
    machine_hooks_install(&hooks);
    const int32_t saved_idle = g_idle_skip_enabled;
    g_idle_skip_enabled = 0;
    ctx_.cop0[COP0_SR] = 0x401;
    PsxInterruptCheckPathDiag before{}, after{};
    psx_interrupt_check_path_diag(&before);
    const uint32_t fast_before = psx_interrupt_fast_maintenance();
    constexpr uint32_t kPasses = 2 * 16384 + 7;
    uint32_t polls_expected = 0;
    for (uint32_t i = 0; i < kPasses; i++) {
        if ((fast_before + i + 1) % 16384 == 0) polls_expected++;
        psx_cyc_charge(3);
        const uint64_t cycles = psx_get_cycle_count();
        psx_check_interrupts_at(&ctx_, kLoopPc);
        ASSERT_EQ(psx_cycle_count, cycles) << "the batch is folded at pass " << i;
        ASSERT_EQ(g_psx_cyc_batch, 0u);
    }
    psx_interrupt_check_path_diag(&after);
    EXPECT_EQ(after.entries - before.entries, kPasses);
    EXPECT_EQ(after.fast_none - before.fast_none, kPasses);
    EXPECT_EQ(psx_interrupt_fast_maintenance() - fast_before, kPasses);
    EXPECT_EQ(g_polls.size(), polls_expected);
    EXPECT_GE(polls_expected, 2u);

    // A batch folded onto the service point: the devices are caught up at the check point.
    psx_cycles_commit_pending();
    psx_next_service_cycle = psx_cycle_count + 2;
    g_psx_cyc_batch = 2;
    g_psx_cyc_batch_limit = 64;
    g_plp_cycle_diag = 1;
    g_plp_svc_calls = 0;
    psx_check_interrupts_at(&ctx_, kLoopPc);
    EXPECT_EQ(g_plp_svc_calls, 1u);
    g_plp_cycle_diag = 0;
    g_idle_skip_enabled = saved_idle;
    machine_hooks_install(nullptr);
}

// A check point is quiet (fold and count, nothing else) only while every reason for more is
// clear: each reason alone makes it take the full path. Netplay is asked at the passes that are
// not quiet, and again after each device catch-up, where a host frame may start a session.
TEST_F(CheckPointTest, AQuietCheckPointNeedsEveryReasonForMoreClear) {
    MachineHookTable hooks = *machine_hooks_neutral();
    static int s_netplay;
    s_netplay = 0;
    hooks.netplay_active = [] { return s_netplay; };
    machine_hooks_install(&hooks);
    const int32_t saved_idle = g_idle_skip_enabled;
    g_idle_skip_enabled = 0;
    ctx_.cop0[COP0_SR] = 0x401;
    // Nothing pending, the service point far, not a polling pass.
    auto settle = [&] {
        psx_cycles_commit_pending();
        psx_next_service_cycle = psx_cycle_count + 1000;
        for (int i = 0; i < 3 && !psx_check_point_quiet(&ctx_); i++) psx_check_interrupts_at(&ctx_, kLoopPc);
        psx_next_service_cycle = psx_cycle_count + 1000;
    };
    settle();
    ASSERT_EQ(psx_check_point_quiet(&ctx_), 1);
    uint32_t acc = 0;
    struct Reason {
        const char* name;
        std::function<void(bool)> set;
    };
    const Reason reasons[] = {
        {"an enabled line", [](bool on) { g_i_stat = on ? 1u : 0u; }},
        {"a software interrupt",
         [&](bool on) {
             ctx_.cop0[COP0_CAUSE] = on ? 0x100u : 0u;
             ctx_.cop0[COP0_SR] = on ? 0x501u : 0x401u;
         }},
        {"idle skipping on", [](bool on) { g_idle_skip_enabled = on ? 1 : 0; }},
        {"idle skipping not yet decided", [](bool on) { g_idle_skip_enabled = on ? -1 : 0; }},
        {"shadow replay", [](bool on) { g_ls_replay_active = on; }},
        {"conservative stepping", [](bool on) { g_event_step_conservative = on; }},
        {"inside a device catch-up", [](bool on) { psx_in_device_service = on; }},
        {"a compiled block's accumulator", [&](bool on) { g_psx_cyc_local_acc = on ? &acc : nullptr; }},
        {"a batch whose fold reaches the service point",
         [](bool on) { psx_next_service_cycle = psx_cycle_count + (on ? 2 : 1000); g_psx_cyc_batch = on ? 2 : 0;
                       g_psx_cyc_batch_limit = on ? 64 : 0; }},
        {"a polling pass next", [](bool on) { g_check_point_gate = on ? uint32_t(CHECK_GATE_POLL_DUE) : 0u; }},
    };
    for (const Reason& r : reasons) {
        r.set(true);
        EXPECT_EQ(psx_check_point_quiet(&ctx_), 0) << r.name;
        r.set(false);
        EXPECT_EQ(psx_check_point_quiet(&ctx_), 1) << r.name;
    }

    // Netplay: a session the hook reports is seen after the next catch-up, and the check points
    // stay on the full path until a pass that is not quiet finds it ended.
    s_netplay = 1;
    psx_devices_service_to_now();
    psx_next_service_cycle = psx_cycle_count + 1000;
    EXPECT_EQ(psx_check_point_quiet(&ctx_), 0) << "asked again after a catch-up";
    psx_check_interrupts_at(&ctx_, kLoopPc);
    EXPECT_EQ(psx_check_point_quiet(&ctx_), 0) << "netplay running";
    s_netplay = 0;
    psx_check_interrupts_at(&ctx_, kLoopPc);
    settle();
    EXPECT_EQ(psx_check_point_quiet(&ctx_), 1) << "netplay ended";

    // A delivery in progress: quiet inside the handler only after it returned.
    psx_irq_raise(IRQ_VBLANK, 0);
    g_script.acknowledge = 1;
    g_quiet_in_handler = -1;
    psx_check_interrupts_at(&ctx_, kLoopPc);
    EXPECT_EQ(g_handler_entries, 1);
    EXPECT_EQ(g_quiet_in_handler, 0) << "inside the handler, its line acknowledged";
    settle();
    EXPECT_EQ(psx_check_point_quiet(&ctx_), 1) << "after the handler returned";
    g_idle_skip_enabled = saved_idle;
    machine_hooks_install(nullptr);
}

// The delivery rules, one case each, every case on a fresh machine with the restore policy switch
// read afresh: the handler's script, what the first check point did, and what a second check
// point `wait` cycles later does.
TEST_F(CheckPointTest, DeliveryRules) {
    constexpr uint16_t kAnyDecision = 0xFFFF;
    struct Case {
        const char* what;
        const char* policy;  // PSX_SAME_THREAD_RESTORE; null: unset
        bool with_thread;    // a current TCB that stays the same across the handler
        uint32_t pending;    // lines raised and enabled before the first check
        HandlerScript script;
        bool no_resume_pc;   // the first check point knows no resume PC
        uint32_t reraise;    // lines raised again after the handler
        uint32_t wait;
        // Expected:
        int entries;         // handler entries at the first check
        uint32_t epc;        // EPC the handler saw
        bool restored;       // the interrupted registers came back
        bool delivers_again;
        uint16_t decision;   // of the second check when it does not deliver
        uint64_t blocks;     // nested deliveries refused
    };
    const HandlerScript ack_vblank{1, false, HandlerReturn::Rfe};
    const HandlerScript ack_nothing{0, false, HandlerReturn::Rfe};
    const HandlerScript ack_sio{0x80, false, HandlerReturn::Rfe};
    const HandlerScript nested{1, true, HandlerReturn::Rfe};
    const HandlerScript to_sentinel{1, false, HandlerReturn::JumpToSentinel};
    const Case cases[] = {
        {"nothing acknowledged: 8,192-cycle cooldown", nullptr, false, 0x1, ack_nothing, false, 0, 8100,
         1, kLoopPc, true, false, IRQ_DECISION_COOLDOWN, 0},
        {"nothing acknowledged: over after 8,192", nullptr, false, 0x1, ack_nothing, false, 0, 8200,
         1, kLoopPc, true, true, 0, 0},
        {"acknowledged: 128-cycle cooldown", nullptr, false, 0x1, ack_vblank, false, 0x1, 100,
         1, kLoopPc, true, false, IRQ_DECISION_COOLDOWN, 0},
        {"acknowledged: over after 128", nullptr, false, 0x1, ack_vblank, false, 0x1, 140,
         1, kLoopPc, true, true, 0, 0},
        {"SIO acknowledged: no cooldown", nullptr, false, 0x81, ack_sio, false, 0, 0,
         1, kLoopPc, true, true, 0, 0},
        {"everything acknowledged: nothing pending", nullptr, false, 0x1, ack_vblank, false, 0, 200,
         1, kLoopPc, true, false, kAnyDecision, 0},
        {"nested: one level taken, the next refused", nullptr, false, 0x1, nested, false, 0, 200,
         2, kLoopPc, false, false, kAnyDecision, 1},
        {"no resume PC: sentinel EPC, registers restored", "0", false, 0x1, to_sentinel, true, 0, 200,
         1, PSX_EXCEPTION_SENTINEL_PC, true, false, kAnyDecision, 0},
        {"policy unset", nullptr, false, 0x1, ack_vblank, false, 0, 200, 1, kLoopPc, true, false, kAnyDecision, 0},
        {"policy -1", "-1", true, 0x1, ack_vblank, false, 0, 200, 1, kLoopPc, true, false, kAnyDecision, 0},
        {"policy 0", "0", true, 0x1, ack_vblank, false, 0, 200, 1, kLoopPc, false, false, kAnyDecision, 0},
        {"policy 1", "1", false, 0x1, ack_vblank, false, 0, 200, 1, kLoopPc, true, false, kAnyDecision, 0},
        {"policy 2, other thread", "2", false, 0x1, ack_vblank, false, 0, 200, 1, kLoopPc, false, false, kAnyDecision, 0},
        {"policy 2, same thread", "2", true, 0x1, ack_vblank, false, 0, 200, 1, kLoopPc, true, false, kAnyDecision, 0},
        {"policy 3, other thread", "3", false, 0x1, ack_vblank, false, 0, 200, 1, kLoopPc, false, false, kAnyDecision, 0},
        {"policy 3, same thread", "3", true, 0x1, ack_vblank, false, 0, 200, 1, kLoopPc, true, false, kAnyDecision, 0},
        {"policy out of range", "7", false, 0x1, ack_vblank, false, 0, 200, 1, kLoopPc, true, false, kAnyDecision, 0},
        {"policy empty", "", false, 0x1, ack_vblank, false, 0, 200, 1, kLoopPc, true, false, kAnyDecision, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh machine and reads the policy afresh.
        TearDown();
        SetUp();
        ScopedEnv policy("PSX_SAME_THREAD_RESTORE", c.policy);
        if (c.with_thread) {
            psx_write_word(PSX_KERNEL_CURRENT_TCB_HOLDER, kTcbHolder);
            psx_write_word(kTcbHolder, kTcbBase);
            psx_write_word(PSX_KERNEL_TCB_ARRAY_BASE, kTcbBase);
            psx_write_word(PSX_KERNEL_TCB_ARRAY_SIZE, 2 * PSX_TCB_SIZE);
            psx_write_word(kTcbBase, PSX_TCB_STATUS_RUNNABLE);
        }
        psx_write_word(PSX_EXCEPTION_SENTINEL_PC, 0x12345678);
        psx_write_word(PSX_IO_I_MASK, c.pending);
        for (uint32_t line = 0; line < 11; line++)
            if (c.pending & (1u << line)) psx_irq_raise(line, 0);
        g_script = c.script;
        g_nested_decision = 0;
        g_seen_epc = 0;
        set_loop_registers();
        uint64_t blocks_before = 0;
        psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &blocks_before);
        if (c.no_resume_pc)
            psx_check_interrupts(&ctx_);
        else
            psx_check_interrupts_at(&ctx_, kLoopPc);
        EXPECT_EQ(g_handler_entries, c.entries) << "handler entries";
        if (c.entries <= 1) {
            EXPECT_EQ(g_seen_epc, c.epc) << "EPC";
        }
        EXPECT_EQ(loop_registers_intact(), c.restored) << "registers restored";
        EXPECT_FALSE(psx_get_in_exception()) << "left the exception";
        if (c.no_resume_pc) {
            EXPECT_EQ(g_sentinel_word, 0u) << "sentinel word cleared";
        }
        uint64_t blocks = 0;
        psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &blocks);
        EXPECT_EQ(blocks - blocks_before, c.blocks) << "nested refusals";
        if (c.entries > 1) {
            EXPECT_EQ(g_nested_decision, IRQ_DECISION_NESTED) << "nested decision";
        }

        const int first = g_handler_entries;
        for (uint32_t line = 0; line < 11; line++)
            if (c.reraise & (1u << line)) psx_irq_raise(line, 0);
        psx_advance_cycles(c.wait);
        psx_check_interrupts_at(&ctx_, kLoopPc);
        EXPECT_EQ(g_handler_entries, first + (c.delivers_again ? 1 : 0)) << "second check delivers";
        if (!c.delivers_again && c.decision != kAnyDecision) {
            EXPECT_EQ(psx_interrupt_last_decision(), c.decision) << "second check decision";
        }
    }
}

}  // namespace
