// The interrupt checks native code makes (callback slots 1 and 2) past the rate gates: nothing
// pending, the delivery question, entering the check, the idle note kept quiet while the check
// resumes inside running code, and the CD-ROM line hidden during the check when deferral is on.
//
// A stand-in handler, run by a recording test backend at the handler address the RAM exception
// vector names, sees what the guest would see and returns by RFE. It leaves by longjmp (its return
// to the delivery frame), so it keeps its findings in globals.
#include <gtest/gtest.h>

#include <vector>

#include "base/cop0_sr.h"
#include "codecache/overlay_dispatch.h"
#include "codecache/overlay_loader.h"
#include "core/bios_backend.h"
#include "core/interrupt_check.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_backends.h"

namespace {

constexpr uint32_t kHandler = 0x80012340;
constexpr uint32_t kResume = 0x80010100;
constexpr uint32_t kReturnAddress = 0x80020200;

int g_entries;
uint32_t g_seen_i_stat, g_seen_idle_suppress;
uint32_t g_acknowledge;

void stand_in_handler(GuestCpuContext* ctx, uint32_t pc) {
    if (pc != kHandler) return;
    g_entries++;
    const uint32_t epc = ctx->cop0[COP0_EPC];
    g_seen_i_stat = g_i_stat;
    g_seen_idle_suppress = g_idle_note_suppress;
    if (g_acknowledge) psx_write_word(PSX_IO_I_STAT, ~g_acknowledge);
    ctx->pc = epc;
    ctx->cop0[COP0_SR] = cop0_sr_rfe(ctx->cop0[COP0_SR]);
    psx_rfe_mark_escape();
    psx_rfe_escape_check(ctx);
}

struct Gates {
    uint64_t unit, suppressed, none, sr, delivery, entered;
};
Gates gates() {
    Gates g{};
    overlay_loader_get_ci_skip_diag(&g.unit, &g.suppressed, &g.none, &g.sr, &g.delivery, &g.entered);
    return g;
}

class NativeCheckGates : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test_backend_check_point_machine(
            &ctx_, dir_.write_file("bios.bin", std::vector<uint8_t>(PSX_BIOS_SIZE)).string(), stand_in_handler));
        ctx_.cop0[COP0_SR] = 0x401;
        ctx_.gpr[31] = kReturnAddress;
        ctx_.pc = kResume;
        g_entries = 0;
        g_acknowledge = 0;
        g_seen_i_stat = g_seen_idle_suppress = 0xFFFFFFFF;
        overlay_loader_reset();
        overlay_loader_init(dir_.path().c_str(), "TESTGAME", 1);  // latches the switches
    }
    void TearDown() override {
        overlay_loader_reset();
        test_backend_set_action(nullptr);
        psx_irq_set_cause_ptr(nullptr);
        memory_set_sr_ptr(nullptr);
        psx_bios_registry_set(nullptr, 0);
        g_i_stat = g_i_mask = 0;
    }
    TempDir dir_;
    GuestCpuContext ctx_;
};

// Nothing pending stops at its gate; a pending VBlank enters the check and is delivered; right
// after an exception that acknowledged nothing the delivery question says no (cool-down), and
// that gate stops the next check.
TEST_F(NativeCheckGates, NothingPendingDeliveryAndEntered) {
    psx_write_word(PSX_IO_I_MASK, 1);
    Gates before = gates();
    overlay_ci_wrapper(&ctx_);
    Gates after = gates();
    EXPECT_EQ(after.none, before.none + 1);
    EXPECT_EQ(after.entered, before.entered);
    EXPECT_EQ(g_entries, 0);

    psx_irq_raise(IRQ_VBLANK, 0);
    before = after;
    overlay_ci_wrapper(&ctx_);
    after = gates();
    EXPECT_EQ(after.entered, before.entered + 1);
    EXPECT_EQ(g_entries, 1) << "the check ran and delivered the VBlank";

    before = after;
    overlay_ci_wrapper(&ctx_);  // still pending: the handler acknowledged nothing
    after = gates();
    EXPECT_EQ(after.delivery, before.delivery + 1);
    EXPECT_EQ(after.entered, before.entered);
    EXPECT_EQ(g_entries, 1) << "no delivery in the cool-down";
}

// A check from slot 2 resuming at the return address keeps the idle note quiet for its duration;
// one resuming elsewhere (outside every running candidate) does not.
TEST_F(NativeCheckGates, IdleNoteIsQuietOnlyWhenResumingInsideRunningCode) {
    struct Case {
        const char* name;
        uint32_t resume;
        uint32_t quiet;
    };
    const Case cases[] = {
        {"the return address", kReturnAddress, 1},
        {"the return address in another segment", kReturnAddress & 0x1FFFFFFF, 1},
        {"elsewhere", kResume, 0},
    };
    psx_write_word(PSX_IO_I_MASK, 1);
    g_acknowledge = 1;  // acknowledged: the cool-down is short
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        psx_advance_cycles(100000);
        psx_irq_raise(IRQ_VBLANK, 0);
        const int entries = g_entries;
        overlay_ci_at_wrapper(&ctx_, c.resume);
        ASSERT_EQ(g_entries, entries + 1);
        EXPECT_EQ(g_seen_idle_suppress, c.quiet);
        EXPECT_EQ(g_idle_note_suppress, 0u) << "restored after the check";
    }
}

// With CD-ROM deferral on, the CD-ROM line is out of I_STAT while the check runs (the handler
// sees only the VBlank) and is back afterwards; without it the handler sees both.
TEST_F(NativeCheckGates, CdromDeferralHidesItsLineDuringTheCheck) {
    struct Case {
        const char* value;
        uint32_t seen;
    };
    for (const Case& c : {Case{"1", 1u}, Case{nullptr, 5u}}) {
        SCOPED_TRACE(c.value ? "deferral on" : "deferral off");
        ScopedEnv env("PSX_OVERLAY_IRQ_DEFER_CDROM", c.value);
        overlay_loader_reset();
        overlay_loader_init(dir_.path().c_str(), "TESTGAME", 1);
        psx_write_word(PSX_IO_I_MASK, 5);
        psx_advance_cycles(100000);
        psx_irq_raise(IRQ_VBLANK, 0);
        psx_irq_raise(IRQ_CDROM, 0);
        const int entries = g_entries;
        overlay_ci_wrapper(&ctx_);
        ASSERT_EQ(g_entries, entries + 1);
        EXPECT_EQ(g_seen_i_stat & 5u, c.seen);
        EXPECT_EQ(g_i_stat & 4u, 4u) << "the CD-ROM line is pending again";
        psx_write_word(PSX_IO_I_STAT, 0);
    }
}

}  // namespace
