// Precise slices.
//
// A compiled block only reaches a check point at its end. When an interrupt is already
// deliverable, or the block may run past the next device event, the block's start is
// interpreted instead: the interrupt is then taken before the first instruction that would run
// late. The slice stops at the first control transfer, so compiled code resumes at a block
// boundary.
#include "core/precise_slice.h"

#include <algorithm>

#include "base/cop0_sr.h"
#include "base/env_switch.h"
#include "core/bios_backend.h"
#include "core/dirty_ram.h"
#include "core/dirty_ram_dispatch.h"
#include "core/dirty_ram_interp.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"

int32_t g_psx_precise_slice;

uint64_t g_slice_fired, g_slice_irq_taken, g_slice_entry_deliverable;
uint32_t g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn;
uint32_t g_slice_last_istat, g_slice_last_imask, g_slice_last_sr, g_slice_last_committed;
uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_want;
uint32_t g_slice_exit_dispatchable, g_slice_exit_in_text, g_slice_exit_dirty;

void psx_precise_slice_init_from_env(void) {
    g_psx_precise_slice = env_switch_on(EnvSwitchId::PSX_PRECISE_SLICE) ? 1 : 0;
}

// Whether the slice hands control to the check point before the next instruction. Coarser than
// the check point's own decision on purpose (any pending source with IEc and any of IM2, IM0, IM1
// set): a false alarm costs one check-point call that declines, a miss would run an instruction
// after the interrupt was due.
static bool slice_yields_to_interrupt(const GuestCpuContext* ctx) {
    const uint32_t sr = ctx->cop0[COP0_SR];
    const bool pending = psx_irq_line_pending() != 0 || cop0_software_pending(ctx) != 0;
    return pending && !psx_get_in_exception() && (sr & SR_IEC) != 0 && (sr & (SR_IM2 | SR_SW_MASK)) != 0;
}

static uint32_t slice_budget(uint32_t block_cycles) {
    const int64_t margin = std::max<int64_t>(env_number(EnvSwitchId::PSX_PRECISE_MARGIN, 0), 0);
    const uint64_t sum = uint64_t(block_cycles) + uint64_t(margin);
    return sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(sum);
}

// Takes a deliverable interrupt at pc; a cleared PC means the handler returned asynchronously
// and execution goes on at pc.
static void take_interrupt(GuestCpuContext* ctx, uint32_t pc) {
    g_slice_irq_taken++;
    dirty_ram_ld_delay_flush(ctx->gpr);
    ctx->pc = pc;
    dirty_ram_pump(ctx, pc, INTERP_PUMP_SITE_SLICE);
}

int psx_slice_block_impl(GuestCpuContext* ctx, uint32_t block_pc, uint32_t block_cycles, int force) {
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
    const uint32_t budget = slice_budget(block_cycles);
    const bool deliverable = slice_yields_to_interrupt(ctx);
    if (!deliverable) {
        if (!force && !env_switch_on(EnvSwitchId::PSX_PRECISE_ALWAYS) && budget < cycles_to_next_event()) return 0;
    }

    const int32_t saved_precise = g_precise_mode;
    const int32_t saved_active = g_dirty_interp_active;
    const int32_t saved_phase = g_exec_phase;
    g_precise_mode = 1;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    ctx->pc = block_pc;
    g_slice_fired++;
    if (deliverable) g_slice_entry_deliverable++;
    g_slice_last_block = block_pc;
    g_slice_last_first_pc = block_pc;
    g_slice_last_first_insn = fetch_word(block_pc & 0x1FFFFFFF);
    g_slice_last_istat = g_i_stat;
    g_slice_last_imask = g_i_mask;
    g_slice_last_sr = ctx->cop0[COP0_SR];
    g_slice_exit_want = budget;

    uint32_t pc = block_pc;
    uint32_t reason = SLICE_EXIT_LIMIT;
    uint32_t committed = 0;
    for (uint32_t iter = 0; iter < PRECISE_SLICE_MAX_INSNS; iter++) {
        g_slice_exit_iter = iter;
        if (slice_yields_to_interrupt(ctx)) {
            take_interrupt(ctx, pc);
            pc = ctx->pc;
            reason = SLICE_EXIT_IRQ_OR_LEFT_BLOCK;
            break;
        }
        g_unsupported_seen = 0;
        uint32_t next = pc + 4;
        const int moved = exec_one_fetched(ctx, pc, fetch_word(pc & 0x1FFFFFFF), &next);
        const uint32_t after = moved ? ctx->pc : next;
        if (g_unsupported_seen) {
            pc = after;
            reason = SLICE_EXIT_UNSUPPORTED;
            break;
        }
        g_dirty_ram_insns_run++;
        committed++;
        pc = after;
        if (slice_yields_to_interrupt(ctx)) {
            take_interrupt(ctx, pc);
            pc = ctx->pc;
            reason = g_psx_call_bail ? SLICE_EXIT_CALL_BAIL : SLICE_EXIT_IRQ_OR_LEFT_BLOCK;
            break;
        }
        if (g_psx_call_bail) {
            reason = SLICE_EXIT_CALL_BAIL;
            break;
        }
        if (moved) {
            reason = SLICE_EXIT_IRQ_OR_LEFT_BLOCK;
            break;
        }
    }

    ctx->pc = pc;
    g_slice_last_committed = committed;
    g_slice_exit_pc = pc;
    g_slice_exit_reason = reason;
    g_slice_exit_dispatchable = uint32_t(psx_is_dispatchable(pc));
    g_slice_exit_in_text = uint32_t(psx_game_address_in_text(pc));
    g_slice_exit_dirty = uint32_t(dirty_ram_is_dirty(pc & 0x1FFFFFFF));
    g_precise_mode = saved_precise;
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 1;
}
