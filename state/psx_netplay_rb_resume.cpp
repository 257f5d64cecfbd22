// Rollback loads and resume. Snapshots are taken at interrupt check points, so the PC a snapshot
// stores must be one compiled code can be entered at again: a safe resume PC. A load restores the
// snapshot, repairs its PC (the stored one when safe, else the best candidate), resynchronises the
// devices' timing and leaves a pending resume; the guest does not run until the flush resumes it
// through the scheduler. The sticky basic-block PC remembers the last safe PC seen and is the
// fallback of every choice here (and of savestates and rewind).
#include <cstdint>
#include <cstdio>

#include "audio_input/spu.h"
#include "base/cycle_clock.h"
#include "core/interrupt_check.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/scheduler.h"
#include "disc/cdrom.h"
#include "disc/cdrom_xa.h"
#include "disc/mdec.h"
#include "gpu/gpu.h"
#include "state/boot_state.h"
#include "state/netplay_snap_ring.h"
#include "state/netplay_state_digest.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"
#include "state/state_frontend_hooks.h"

enum : uint32_t {
    ROM_FIRST = 0xBFC00000,
    ROM_LAST = 0xBFCFFFFF,
    RAM_KERNEL_END = 0x1000,    // the first 4 KiB of RAM (the kernel's) never qualify
    RAM_END = 0x200000,
    VECTOR_RAM_GENERAL = 0x80000000,
    VECTOR_RAM = 0x80000080,
    VECTOR_ROM = 0xBFC00180,
    PHYS_MASK = 0x1FFFFFFF,
};

// Wait-loop PCs and the loop heads a resume takes instead.
static const uint32_t kLoopHeads[][2] = {
    {0x8006CD54, 0x8006CDA0},
    {0x8006CDA0, 0x8006CDA0},
    {0x800768C8, 0x80076880},
    {0x80076880, 0x80076880},
};

static bool in_rom(uint32_t pc) { return pc >= ROM_FIRST && pc <= ROM_LAST; }

int psx_netplay_rb_safe_resume_pc(uint32_t pc) {
    if (!psx_is_dispatchable(pc) || (pc & 3) != 0) return 0;
    if (pc == VECTOR_RAM_GENERAL || pc == VECTOR_RAM || pc == VECTOR_ROM) return 0;
    if (in_rom(pc)) return 1;
    const uint32_t phys = pc & PHYS_MASK;
    return phys >= RAM_KERNEL_END && phys < RAM_END ? 1 : 0;
}

uint32_t psx_netplay_rb_loop_head(uint32_t pc) {
    for (const auto& pair : kLoopHeads)
        if (pc == pair[0]) return pair[1];
    return pc;
}

void rb_note_good_bb_pc(uint32_t pc) {
    if (psx_netplay_rb_safe_resume_pc(pc)) g_last_good_bb_pc = in_rom(pc) ? pc : psx_netplay_rb_loop_head(pc);
}

uint32_t psx_netplay_rb_sticky_bb_pc(void) { return g_last_good_bb_pc; }

// The first safe candidate; in boot mode only a BIOS ROM PC counts.
static uint32_t pick_resume_pc(const GuestCpuContext* context, uint32_t hint_pc, bool boot) {
    const uint32_t candidates[] = {
        psx_last_irq_check_pc(), g_last_good_bb_pc, psx_compiled_irq_resume_pc(),
        context ? context->gpr[31] : 0, context ? hint_pc : 0, context ? context->pc : 0,
    };
    for (uint32_t pc : candidates) {
        if (!psx_netplay_rb_safe_resume_pc(pc)) continue;
        if (in_rom(pc)) return pc;
        if (!boot) return psx_netplay_rb_loop_head(pc);
    }
    return 0;
}

uint32_t psx_netplay_rb_pick_snap_resume_pc(const GuestCpuContext* context, uint32_t hint_pc) {
    // Live mode only once the session runs past tick 0 (and tick 0's snapshot is not pending):
    // at tick 0 both peers must resume in the BIOS, never at a game PC.
    const bool live = g_bound && rb_session() && rb_sim_tick() != 0 && !(g_pending_save_valid && g_pending_save_tick == 0);
    return pick_resume_pc(context, hint_pc, !live);
}

int psx_netplay_rb_recover_null_pc(GuestCpuContext* context, uint32_t* out_pc) {
    if (!psx_scheduler_top_level_resume_active() || !context || !out_pc) return 0;
    const uint32_t ra = context->gpr[31];
    const uint32_t candidates[] = {ra, g_last_good_bb_pc, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc()};
    for (uint32_t pc : candidates) {
        if (!psx_netplay_rb_safe_resume_pc(pc)) continue;
        rb_log("krovaneth: rb recover null-pc \xE2\x86\x92 0x%08x (ra=0x%08x sticky=0x%08x)", pc, ra, g_last_good_bb_pc);
        *out_pc = pc;
        rb_note_good_bb_pc(pc);
        return 1;
    }
    rb_log("krovaneth: rb recover null-pc FAILED ra=0x%08x sticky=0x%08x", ra, g_last_good_bb_pc);
    psx_scheduler_top_level_resume_clear();
    return 0;
}

// Device timing after a restore: the cycle deadlines, interrupts, the drive, and CD audio. The
// loader already emptied the CD input (every restored state starts without queued CD audio); the
// resync empties it again only when no XA stream plays and no movie stream is pending.
static void post_load_resync(GuestCpuContext* context) {
    g_live_resume_admitted = 0;
    psx_cycles_resync_after_restore(context);
    interrupts_resync_after_restore();
    cdrom_resync_deadlines_after_restore();
    if (!cdrom_xa_stream_active() && !cdrom_fmv_stream_pending()) spu_cd_audio_reset();
    g_state_frontend_hooks->clear_lazy_miss();
    g_state_frontend_hooks->on_rb_snap_loaded();
}

static bool pinned_at(uint32_t t) { return g_pin_valid && g_pin_tick == t && g_pin_data && g_pin_size; }

// The resume PC after a load whose PC was s: s when safe, else the best candidate (0 when none).
static uint32_t loaded_resume_pc(GuestCpuContext* context, uint32_t s) {
    return psx_netplay_rb_safe_resume_pc(s) ? s : psx_netplay_rb_pick_snap_resume_pc(context, s);
}

// The episode's snapshot is applied at t and pinned, so that a realignment or tip hold can return
// to it after the ring moved on. A load from the pin keeps it: the pin already holds the loaded
// state (a media keyframe, which the ring's own snapshot of t is not).
static void mark_episode_snap_applied(uint32_t t, bool from_pin) {
    g_episode_snap_applied = 1;
    g_episode_load_tick = t;
    if (!from_pin) rb_pin_baseline_from_ring(t);
}

// A chained episode's follower continues from the pinned tip it just committed: no ring snapshot
// is needed. 1 when it took the load over (applied or aborted).
static int try_skip_snap_load(GuestCpuContext* context, uint32_t t) {
    if (!g_ownership_skip_snap) return 0;
    g_ownership_skip_snap = 0;
    if (!g_agreed_valid || t != g_agreed_through) return 0;
    bool ok;
    if (pinned_at(t)) {
        ok = boot_state_load_buffer(g_pin_data, g_pin_size, *g_b.bios_checksum, *g_b.entry_pc, context) != 0;
    } else {
        ok = netplay_snap_ring_load(g_snaps, t, context, *g_b.bios_checksum, *g_b.entry_pc) != 0;
        if (ok) rb_pin_baseline_from_ring(t);
    }
    if (!ok) {
        rb_log("krovaneth: rb ownership skip-snap FAILED load=%u \xE2\x80\x94 fall through", t);
        return 0;
    }
    const uint32_t p = loaded_resume_pc(context, psx_netplay_rb_loop_head(context->pc));
    if (!p) {
        rb_log("krovaneth: rb ownership skip-snap FAILED load=%u \xE2\x80\x94 no safe resume pc", t);
        rb_abort_episode("ownership skip-snap: no resume pc");
        return 1;
    }
    context->pc = p;
    rb_note_good_bb_pc(p);
    post_load_resync(context);
    rb_forget_left_on_load();
    g_pending_resume_pc = p;
    g_pending_resume_valid = 1;
    g_resim_audit_valid = 0;
    g_pending_load_valid = 0;
    g_episode_snap_applied = 1;
    g_episode_load_tick = t;
    QNetSession* session = rb_session();
    if (session && g_rb_session_ops.set_sim_tick) g_rb_session_ops.set_sim_tick(session, t + 1);
    rb_log("krovaneth: rb ownership continue skip-snap load=%u pc=0x%08x (pin restore; sim=%u; resume deferred)", t, p,
           t + 1);
    if (qnet_rb_get_phase(g_rb) == QNET_RB_PHASE_BASELINE) rb_maybe_send_baseline();
    return 1;
}

void rb_try_apply_pending_load(GuestCpuContext* context) {
    if (!g_snaps || !context || !g_pending_load_valid || !rb_have_bios_ids()) return;
    const uint32_t t = g_pending_load_tick;
    const bool realign = g_live_realign_pending != 0;
    const bool rereplay = !realign && g_tip_extend_rereplay;
    if (!realign) {
        if (rereplay && rb_tip_extend_keep_live(t)) return;
        // A keyframe episode loads the keyframe: restoring this seat's own pinned tip instead
        // would keep the very state the keyframe is there to replace.
        if (g_media_kf_episode)
            g_ownership_skip_snap = 0;
        else if (try_skip_snap_load(context, t))
            return;
    }
    // A media keyframe episode loads only once its keyframe is installed.
    if (g_media_kf_episode && !g_media_kf_ready) return;
    const bool media_kf = g_media_kf_episode != 0;
    const bool from_pin = (media_kf || realign || rereplay) && pinned_at(t);
    const int loaded = from_pin ? boot_state_load_buffer(g_pin_data, g_pin_size, *g_b.bios_checksum, *g_b.entry_pc, context)
                                : netplay_snap_ring_load(g_snaps, t, context, *g_b.bios_checksum, *g_b.entry_pc);
    if (!loaded) {
        rb_log("krovaneth: rb snap load FAILED tick=%u (pin=%d has=%d count=%u newest=%u)", t, int(pinned_at(t)),
               int(rbe_snap_ring_has(g_snaps, t)), rbe_snap_ring_count(g_snaps), rbe_snap_ring_newest_tick(g_snaps));
        g_live_realign_pending = 0;
        if (!realign) rb_abort_episode("snap load failed");
        return;
    }
    const uint32_t stored = context->pc;
    const uint32_t s = psx_netplay_rb_loop_head(stored);
    const bool audited = g_resim_audit_valid && g_resim_audit_sim == t;
    const uint32_t audit_core = g_resim_audit_core;
    g_pending_load_valid = 0;
    g_live_realign_pending = 0;
    g_resim_audit_valid = 0;
    rb_forget_left_on_load();

    uint32_t p = 0;
    if (t == 0 && psx_netplay_rb_safe_resume_pc(s) && in_rom(s)) {
        p = s;
    } else if (t == 0 && psx_netplay_rb_safe_resume_pc(s)) {
        p = pick_resume_pc(context, s, true);  // the machine is at tick 0: a BIOS PC only
        if (!p) p = ROM_FIRST;
        rb_log("krovaneth: rb snap tick=0 rejected game pc=0x%08x -> 0x%08x", s, p);
    } else if (t != 0 && psx_netplay_rb_safe_resume_pc(s)) {
        p = s;
    } else {
        p = psx_netplay_rb_pick_snap_resume_pc(context, s);
    }
    if (!p) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "loaded snap tick=%u has no safe resume pc (snap=0x%08x)", t, s);
        if (realign)
            rb_log("krovaneth: rb realign FAILED \xE2\x80\x94 %s", reason);
        else
            rb_abort_episode(reason);
        return;
    }
    if (p != stored) rb_log("krovaneth: rb snap pc rewrite tick=%u snap=0x%08x -> 0x%08x", t, stored, p);
    context->pc = p;
    rb_note_good_bb_pc(p);
    post_load_resync(context);
    // A snapshot that differs from the state this tick was just simulated into is stale; during a
    // tip-extend re-replay it is poison: drop it and fall back to the episode's own load.
    if (audited) {
        const uint32_t core = netplay_core_digest(context);
        if (core != audit_core) {
            char line[256];
            int n = std::snprintf(line, sizeof line,
                                  "krovaneth: rb SNAP-STALE tick=%u snap_core=%08x fin_core=%08x pc=0x%08x snap_pc=0x%08x "
                                  "src=%s \xE2\x80\x94 loaded snap differs from just-simulated state",
                                  t, core, audit_core, p, stored, from_pin ? "pin" : "ring");
            if (n < 0 || n >= int(sizeof line)) n = int(sizeof line) - 1;
            if (rereplay) {
                rbe_snap_ring_drop_tick(g_snaps, t);
                if (g_auth_snap_through >= t) g_auth_snap_through = t ? t - 1 : 0;
                const uint32_t e = qnet_rb_get_load_tick(g_rb);
                if (t && e && e < t && (pinned_at(e) || rbe_snap_ring_has(g_snaps, e))) {
                    rb_log("%s \xE2\x80\x94 drop poison; fallback load=%u", line, e);
                    g_pending_load_tick = e;
                    g_pending_load_valid = 1;
                    g_pending_resume_valid = 0;
                    g_episode_snap_applied = 0;
                    rb_try_apply_pending_load(context);
                    return;
                }
                rb_log("%s \xE2\x80\x94 drop poison; no fallback (abort)", line);
                g_tip_extend_rereplay = 0;
                rb_abort_episode("tip-extend SNAP-STALE: no safe fallback");
                return;
            }
            rb_log("%s", line);
        }
    }
    g_pending_resume_pc = p;
    g_pending_resume_valid = 1;
    if (realign) {
        rb_realign_invalidate_evidence(t);
        rb_log("krovaneth: rb realign applied tick=%u pc=0x%08x core=%08x cd=%08x", t, p, netplay_core_digest(context),
               netplay_cdrom_digest());
        // A realignment onto the load of an episode still in its handshake is that episode's load.
        if (!qnet_rb_is_active(g_rb) || qnet_rb_get_phase(g_rb) != QNET_RB_PHASE_BASELINE ||
            qnet_rb_get_load_tick(g_rb) != t) {
            // Otherwise the guest resumes live: the frame it runs next is the session's tick (t + 1),
            // which the front end admits before the resume.
            QNetSession* session = rb_session();
            if (psx_netplay_rb_resume_pending_live() && session && g_rb_session_ops.admit_resumed_tick)
                g_rb_session_ops.admit_resumed_tick(session);
            return;
        }
        mark_episode_snap_applied(t, from_pin);
        rb_log("krovaneth: rb realign also episode snap load=%u (handshake)", t);
        rb_maybe_send_baseline();
        return;
    }
    if (rereplay) {
        g_tip_extend_rereplay = 0;
        rb_log("krovaneth: rb tip-extend snap applied tick=%u pc=0x%08x (episode pin kept load=%u)", t, p,
               qnet_rb_get_load_tick(g_rb));
        rb_arm_rereplay_after_load(t);
        return;
    }
    mark_episode_snap_applied(t, from_pin);
    rb_log("krovaneth: rb snap applied tick=%u pc=0x%08x (resume deferred)", t, p);
    if (psx_netplay_rb_fmv_media_active()) {
        // Only a keyframe makes a load into a playing movie safe.
        rb_fmv_note_load_in_media(t);
        if (!media_kf && t != 0) {
            char reason[64];
            std::snprintf(reason, sizeof reason, "episode load into FMV media (load=%u)", t);
            rb_abort_episode_realign(reason);
            return;
        }
    }
    if (qnet_rb_get_phase(g_rb) == QNET_RB_PHASE_BASELINE) rb_maybe_send_baseline();
}

void psx_netplay_rb_note_live_tick_admitted(void) {
    if (psx_netplay_rb_resume_pending_live()) g_live_resume_admitted = 1;
}

int psx_netplay_rb_resume_pending_live(void) {
    return g_pending_resume_valid && !g_pending_load_valid && !g_live_realign_pending &&
                   (!qnet_rb_is_active(g_rb) || qnet_rb_is_tip_holding(g_rb))
               ? 1
               : 0;
}

void psx_netplay_rb_flush_resume(void) {
    if (!g_pending_resume_valid) return;
    if (qnet_rb_is_active(g_rb) && qnet_rb_get_phase(g_rb) != QNET_RB_PHASE_REPLAY &&
        !qnet_rb_is_tip_holding(g_rb))
        return;
    // The frame the resumed guest runs must belong to a tick: an armed replay tick, or the live
    // tick the front end admitted. Until then the guest stays where the load left it.
    if (qnet_rb_get_phase(g_rb) == QNET_RB_PHASE_REPLAY && !g_needs_advance && !g_empty_span_verify_pending) return;
    if (psx_netplay_rb_resume_pending_live() && !g_live_resume_admitted) return;
    uint32_t p = g_pending_resume_pc;
    if (!psx_netplay_rb_safe_resume_pc(p)) {
        const uint32_t a = psx_netplay_rb_pick_snap_resume_pc(rb_cpu(), p);
        rb_log("krovaneth: rb flush_resume unsafe pc=0x%08x alt=0x%08x", p, a);
        if (!a) {
            g_pending_resume_valid = 0;
            g_empty_span_verify_pending = 0;
            rb_abort_episode("flush_resume: no safe resume pc");
            return;
        }
        p = g_pending_resume_pc = a;
    }
    if (g_empty_span_verify_pending && qnet_rb_get_phase(g_rb) == QNET_RB_PHASE_REPLAY) {
        g_empty_span_verify_pending = 0;
        rb_log("krovaneth: rb flush_resume empty-span verify tip=%u pc=0x%08x", qnet_rb_get_target_tick(g_rb), p);
        rb_enter_verify_at_tip(qnet_rb_get_target_tick(g_rb));
        // The loaded state is the tip's: the guest resumes with the live tick after it.
        if (!psx_netplay_rb_resume_pending_live() || !g_live_resume_admitted) return;
    }
    g_pending_resume_valid = 0;
    g_live_resume_admitted = 0;
    g_replay_progress_ms = rb_now_ms();
    p = in_rom(p) ? p : psx_netplay_rb_loop_head(p);
    rb_note_good_bb_pc(p);
    GuestCpuContext* cpu = rb_cpu();
    CdromDebugState cd;
    cdrom_debug_snapshot(&cd);
    rb_log("krovaneth: rb flush_resume pc=0x%08x depth24=%d mdec_recent=%d media=%d cd_reading=%d read_delay=%d xa=%d "
           "fmv_pending=%d i_stat=%08x sr=%08x",
           p, gpu_display_is_depth24(), mdec_recently_active(8), psx_netplay_rb_fmv_media_active(), int(cd.reading),
           int(cd.read_delay), cdrom_xa_stream_active(), cdrom_fmv_stream_pending(), cd.i_stat,
           cpu ? cpu->cop0[COP0_SR] : 0);
    // A resume into media playback is where media desyncs start: trace the CD-ROM from here.
    if ((gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active() || cd.reading) &&
        g_b.cd_bisect_arm)
        g_b.cd_bisect_arm(rb_sim_tick(), 0);
    gpu_vblank_clear_deferred_present();
    // Cycles charged by compiled code but not yet committed belong to the abandoned timeline.
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    // Only a running run loop can be resumed into; outside one the resume would be a fatal stop.
    if (g_in_scheduler_run) psx_scheduler_resume_at(p);
    rb_log("krovaneth: rb flush_resume RETURNED (resume failed)");
    rb_abort_episode("flush_resume returned (longjmp failed)");
}
