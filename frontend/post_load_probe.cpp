// The post-load probe: baselines at the load, one probe per VBlank, stall tallies.
#include "frontend/post_load_probe.h"

#include <cstdio>
#include <string>

#include "base/diag_hooks.h"
#include "base/env_switch.h"
#include "base/guest_cpu_context.h"
#include "base/irq_lines.h"
#include "core/dirty_ram_dispatch.h"
#include "core/dirty_ram_interp.h"
#include "core/interrupt_check.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/scheduler.h"
#include "disc/cdrom.h"
#include "disc/cdrom_accel.h"
#include "disc/cdrom_xa.h"
#include "frontend/frame_pacer.h"
#include "gpu/gpu.h"
#include "renderers/gpu_gl_renderer.h"

namespace {

// What the deltas are taken against.
struct Counters {
    // One layout serves both the baseline taken at the load and the fresh reading of each VBlank,
    // so a new counter must be filled in read_counters and subtracted in the log line. The fields
    // are running totals, except host_ms, which is a clock reading.
    uint64_t gp0, vb_raise, vb_deliver, vb_ack;
    uint64_t dirty_blocks, dirty_insns, dirty_pump, stores;
    uint64_t idle_n, idle_cycles, cycles, host_ms;
    PsxInterruptCheckPathDiag chk;
};

// Distinct PCs in order of first sight, each with its hit count; only the first used entries are
// valid.
struct PcTally {
    uint32_t pc[POST_LOAD_PROBE_PC_SLOTS];
    uint32_t count[POST_LOAD_PROBE_PC_SLOTS];
    int used;
};

// All probe state sits in one object, so arming clears it by assigning a fresh Probe. base stays
// fixed from the load to the end, while last_host_ms and last_gp0 move on with each VBlank.
struct Probe {
    int armed = 0;
    int n = 0;
    Counters base{};
    uint64_t last_host_ms = 0;
    uint64_t last_gp0 = 0;
    // VBlanks in a row without a GPU command; back to 0 once a command arrives.
    int stall_run = 0;
    // Both are filled on stalled VBlanks only: stall_pcs with the PC of the last interrupt check,
    // live_pcs with the PC in the guest context.
    PcTally stall_pcs{}, live_pcs{};
    uint64_t swap_tot = 0, skip_tot = 0, dirty_tot = 0;
};

Probe s;

Counters read_counters(void) {
    Counters c{};
    c.gp0 = gpu_get_gp0_count();
    // Has to come before vb_deliver is set, which is copied out of c.chk.
    psx_interrupt_check_path_diag(&c.chk);
    c.vb_raise = g_vblank_raise_count;
    c.vb_deliver = c.chk.deliveries_vblank;
    c.vb_ack = g_vblank_ack_count;
    c.dirty_blocks = g_dirty_ram_blocks_run;
    c.dirty_insns = g_dirty_ram_insns_run;
    c.dirty_pump = g_dirty_pump_count;
    c.stores = g_guest_store_count;
    c.idle_n = g_idle_skip_count;
    c.idle_cycles = g_idle_skip_cycles;
    c.cycles = psx_get_cycle_count();
    c.host_ms = psx_host_mono_ms();
    return c;
}

void tally(PcTally* t, uint32_t pc) {
    for (int i = 0; i < t->used; i++) {
        if (t->pc[i] == pc) {
            t->count[i]++;
            return;
        }
    }
    if (t->used >= POST_LOAD_PROBE_PC_SLOTS) return;  // a ninth distinct PC is dropped
    t->pc[t->used] = pc;
    // The increment belongs in this last statement: the PC above must be stored while used still
    // names the new slot.
    t->count[t->used++] = 1;
}

void print_tally(const char* name, const PcTally& t, const char* label) {
    std::string line = std::string("post_load_probe ") + name + " (" + label + "):";
    char item[40];
    for (int i = 0; i < t.used; i++) {
        // The escaped bytes are the UTF-8 multiplication sign. The longest item is 1 + 10 + 2 + 10
        // bytes plus the terminator, 24 of the 40.
        std::snprintf(item, sizeof item, " 0x%08X\xC3\x97%u", t.pc[i], t.count[i]);
        line += item;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Clears both tallies after printing, so the next stall starts with all its slots free.
void print_tallies(const char* label) {
    print_tally("stall_pcs", s.stall_pcs, label);
    print_tally("live_pcs", s.live_pcs, label);
    s.stall_pcs = PcTally{};
    s.live_pcs = PcTally{};
}

}  // namespace

int post_load_probe_armed(void) { return s.armed; }

void post_load_probe_on_savestate_loaded(void) {
    // A load with the switch off also ends a probe still running from an earlier load, without a
    // DONE line.
    if (!env_switch_on(EnvSwitchId::PSX_POST_LOAD_PROBE)) {
        s.armed = 0;
        g_plp_cycle_diag = 0;
        return;
    }
    // A load during a running probe starts over from VBlank 0 with a new baseline.
    s = Probe{};
    s.armed = 1;
    s.base = read_counters();
    // Seeding the "last" values from the baseline makes the first VBlank compare with the moment
    // of the load instead of with zero.
    s.last_host_ms = s.base.host_ms;
    s.last_gp0 = s.base.gp0;
    g_plp_cycle_diag = 1;
    g_plp_svc_calls = 0;
    gl_renderer_present_probe_reset();
    std::fprintf(stderr, "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

// Each call takes a fresh reading, decides between stalled and moving, prints a line when one is
// due and finishes on call 300. In that line, values printed with a plus sign count from the load;
// swap, skip, dirty_marks and host_ms cover only the time since the previous call.
void post_load_probe_on_vblank(int turbo, int reached_present) {
    if (!s.armed) return;
    s.n++;
    const Counters now = read_counters();
    const Counters& b = s.base;
    uint64_t swaps = 0, skips = 0, marks = 0;
    int forced = 0;
    gl_renderer_present_probe_take(&skips, &swaps, &marks, &forced);
    s.swap_tot += swaps;
    s.skip_tot += skips;
    s.dirty_tot += marks;
    const GuestCpuContext* ctx = debug_cpu_ptr;
    // Without a guest context the registers print as 0. Register 31 is the MIPS return address;
    // COP0 registers 12 and 13 are Status and Cause.
    const uint32_t live = ctx ? ctx->pc : 0, ra = ctx ? ctx->gpr[31] : 0;
    const uint32_t sr = ctx ? ctx->cop0[12] : 0, cause = ctx ? ctx->cop0[13] : 0;
    const uint32_t irq_pc = psx_last_irq_check_pc();

    // A VBlank without a GPU command is a stall.
    const bool stalled = now.gp0 == s.last_gp0;
    // Updated on each call, so a stall is judged against the previous VBlank, not against the
    // load.
    s.last_gp0 = now.gp0;
    if (stalled) {
        s.stall_run++;
        tally(&s.stall_pcs, irq_pc);
        tally(&s.live_pcs, live);
    } else if (s.stall_run > 0) {
        // With no command at #5, #6 and #7 and one at #8, this reports the end at #8 after 3
        // vblanks.
        std::fprintf(stderr,
                     "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                     "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                     s.n, s.stall_run, irq_pc, psx_compiled_irq_resume_pc(), g_debug_current_func_addr, live, ra,
                     g_call_unit_depth, g_psx_dispatch_depth);
        print_tallies("end");
        s.stall_run = 0;
    }

    const bool last = s.n >= POST_LOAD_PROBE_VBLANKS;
    // While the game moves, lines appear for #1 to #32, then #45, #60 and so on up to #300; a
    // stalled VBlank is logged whatever its number.
    if (stalled || s.n <= POST_LOAD_PROBE_FIRST_LINES || s.n % POST_LOAD_PROBE_LINE_STRIDE == 0 || last) {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        CdromDebugState cd{};
        cdrom_debug_snapshot(&cd);
        const int rect_dirty = gl_renderer_present_rect_dirty(d.x, d.y, d.width, d.height);
        // Format and arguments pair up by position, so change them together. iec is Status bit 0,
        // the interrupt enable, and im2 is bit 10, the mask bit of the interrupt controller's
        // line.
        std::fprintf(stderr,
                     "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X "
                     "store=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d rect_dirty=%d "
                     "fb=%d,%d dis=%d d24=%d gp0=+%llu cd(pend=%u cmd=0x%02X dly=%u read=%u rdly=%d xa=%d wait=%d "
                     "boost=%d) istat=0x%03X imask=0x%03X vb(r=+%llu d=+%llu a=+%llu) dirty_blks=+%llu dins=+%llu "
                     "dpump=+%llu stores=+%llu sr=0x%08X iec=%u im2=%u cause=0x%08X cyc=+%llu host_ms=%llu "
                     "chk(e=+%llu fsr=+%llu fn=+%llu eval=+%llu irq=+%llu) adv(svc=+%llu) idle_skip(n=+%llu "
                     "cyc=+%llu)\n",
                     s.n, live, ra, irq_pc, psx_compiled_irq_resume_pc(), g_debug_current_func_addr,
                     g_debug_last_store_pc, g_call_unit_depth, g_psx_dispatch_depth, turbo, reached_present, (unsigned long long)swaps,
                     (unsigned long long)skips, (unsigned long long)marks, forced, rect_dirty, d.x, d.y, d.disabled,
                     d.depth24, (unsigned long long)(now.gp0 - b.gp0), cd.pending_active, cd.pending_cmd,
                     cd.cycles_to_pending, cd.reading, cd.read_delay, cdrom_xa_stream_active(),
                     cdrom_savestate_cd_wait_active(), cdrom_savestate_boost_vblanks_remaining(), g_i_stat, g_i_mask,
                     (unsigned long long)(now.vb_raise - b.vb_raise), (unsigned long long)(now.vb_deliver - b.vb_deliver),
                     (unsigned long long)(now.vb_ack - b.vb_ack), (unsigned long long)(now.dirty_blocks - b.dirty_blocks),
                     (unsigned long long)(now.dirty_insns - b.dirty_insns),
                     (unsigned long long)(now.dirty_pump - b.dirty_pump), (unsigned long long)(now.stores - b.stores),
                     sr, sr & 1u, (sr >> 10) & 1u, cause, (unsigned long long)(now.cycles - b.cycles),
                     (unsigned long long)(now.host_ms - s.last_host_ms),
                     (unsigned long long)(now.chk.entries - b.chk.entries),
                     (unsigned long long)(now.chk.fast_sr - b.chk.fast_sr),
                     (unsigned long long)(now.chk.fast_none - b.chk.fast_none),
                     (unsigned long long)(now.chk.evaluations - b.chk.evaluations),
                     (unsigned long long)(now.chk.deliveries - b.chk.deliveries), (unsigned long long)g_plp_svc_calls,
                     (unsigned long long)(now.idle_n - b.idle_n), (unsigned long long)(now.idle_cycles - b.idle_cycles));
    }
    // Kept outside the logging branch, so host_ms shows the length of one VBlank even when the
    // lines before it were skipped.
    s.last_host_ms = now.host_ms;

    if (last) {
        // A stall that lasts to the final VBlank never reaches the STALL_END branch, so its
        // tallies are printed here.
        if (s.stall_run > 0) print_tallies("done-still-stalled");
        g_plp_cycle_diag = 0;
        s.armed = 0;
        std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n", s.n,
                     (unsigned long long)s.swap_tot, (unsigned long long)s.skip_tot, (unsigned long long)s.dirty_tot,
                     (unsigned long long)(now.gp0 - b.gp0));
    }
}
