// Guest cycle clock and lazy device service.
//
// State flows one way: charges land in the batch (or compiled code's local accumulator), batches
// fold into psx_cycle_count, and when the counter reaches psx_next_service_cycle the devices are
// caught up from s_devices_synced_cycle to the counter. A catch-up rewinds the counter to the
// devices' cycle and moves it forward with them, chunk by chunk, so a device reading the counter
// sees its own time; each chunk ends one cycle before the nearest event and then steps that one
// cycle, so an event lands on its exact cycle. The next service point is then the nearest event,
// at most PSX_SERVICE_MAX_AHEAD away, and batches are limited so they never cross it.
//
// Charges made while devices are being advanced only move the counter; the devices see those
// cycles at the next catch-up.
//
// Each catch-up also keeps the cycle of the devices' nearest event (s_devices_due_cycle). A read
// of a register that only events change (the interrupt controller's) skips the catch-up while
// that cycle lies ahead: devices move the same between events in one chunk or in several. A read
// of a root counter's count skips it too, answering the count the one-chunk catch-up would show.
// Any other I/O access, a restore or a new device table forgets the cycle, so the next read is
// exact.
//
// Idle skip watches the interrupt check points: when the same PC comes back at a steady cycle
// quantum with nothing stored or touched on the bus and the registers either unchanged or one of
// them counted down by 1, the loop is waiting for an interrupt, and the clock jumps to it.
#include "core/machine_hooks.h"
#include "core/psx_cycles.h"

#include <cstring>

#include "audio_input/sio.h"
#include "base/env_switch.h"
#include "base/guest_cpu_context.h"
#include "core/bios_backend.h"
#include "core/dirty_ram_dispatch.h"
#include "core/dirty_ram_interp.h"
#include "core/dma.h"
#include "core/interrupt_check.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timers.h"
#include "disc/cdrom.h"

static constexpr uint64_t kWatchdogInterval = 0x10000;
static constexpr uint64_t kPcSampleInterval = 0x100000;
static constexpr uint32_t kNetPumpInterval = 0xFFFF;  // pump once the slow charges exceed this
static constexpr uint32_t kIdleMaxQuantum = 0x8000;
static constexpr uint32_t kIdleStreakToSkip = 4;
static constexpr uint32_t kIdleStreakCap = 1000000;
static constexpr int32_t kIdleNoPattern = -2;
static constexpr int32_t kIdlePureSpin = -1;

uint32_t g_psx_cyc_batch_limit;
int32_t g_psx_cyc_bb_defer;
uint64_t psx_next_service_cycle;
uint32_t psx_in_device_service;
uint32_t g_event_step_conservative;
uint64_t g_psx_cycle_fast_limit;
uint32_t g_plp_cycle_diag;
uint64_t g_plp_svc_calls;

uint64_t g_idle_skip_count;
uint64_t g_idle_skip_cycles;
uint32_t g_idle_skip_last_pc;
uint32_t g_idle_skip_last_quantum;
int32_t g_idle_skip_enabled = -1;
uint32_t g_idle_note_suppress;

static uint64_t s_devices_synced_cycle;
// The devices' nearest event as a cycle, from their last catch-up; 0 when something since may
// have moved it (an I/O access, a restore), so the next read catches up.
static uint64_t s_devices_due_cycle;
uint32_t g_psx_device_read_lazy = 1;
uint64_t g_psx_device_catchups;
static uint64_t s_next_watchdog;
static uint64_t s_next_pc_sample;
static uint32_t s_net_pump_throttle;
static uint32_t s_cycle_replay_active;
static uint64_t s_cycle_replay_live;

static uint32_t s_idle_pc;
static uint32_t s_idle_streak;
static uint32_t s_idle_quantum;
static int32_t s_idle_progress_reg = kIdleNoPattern;
static int32_t s_idle_progress_delta;
static bool s_idle_have_snap;
static uint64_t s_idle_last_cycle;
static uint64_t s_idle_last_stores;
static uint64_t s_idle_last_mmio;
static uint32_t s_idle_gpr[32];
static uint32_t s_idle_hi;
static uint32_t s_idle_lo;


/* ---------------------------------------------------------------------------------------------
 * The serviced devices
 * ------------------------------------------------------------------------------------------ */

static uint32_t sio_cycles_to_event(void) { return sio_cycles_to_irq(0xFFFFFFFFu); }
static uint32_t cdrom_cycles_to_event(void) { return cdrom_cycles_to_irq(0xFFFFFFFFu); }
static uint32_t timers_cycles_to_event(void) { return timers_cycles_to_irq(0xFFFFFFFFu); }
// VBlank is always a wake-up for idle skip, whatever I_MASK says.
static uint32_t interrupts_cycles_to_vblank_any(uint32_t) { return interrupts_cycles_to_vblank(); }

static const PsxServicedDevice s_machine_devices[] = {
    {"sio", sio_cycles_to_event, sio_cycles_to_irq, sio_advance},
    {"cdrom", cdrom_cycles_to_event, cdrom_cycles_to_irq, cdrom_advance},
    {"dma", dma_cycles_to_internal_event, dma_cycles_to_deliverable_irq, dma_advance},
    {"timers", timers_cycles_to_event, timers_cycles_to_irq, timers_advance},
    {"interrupts", interrupts_cycles_to_vblank, interrupts_cycles_to_vblank_any,
     interrupts_advance_cycles},
};

static const PsxServicedDevice* s_devices = s_machine_devices;
static size_t s_device_count = sizeof(s_machine_devices) / sizeof(s_machine_devices[0]);

void psx_devices_set_service_table(const PsxServicedDevice* devices, size_t count) {
    if (devices == nullptr) {
        devices = s_machine_devices;
        count = sizeof(s_machine_devices) / sizeof(s_machine_devices[0]);
    }
    s_devices = devices;
    s_device_count = count;
    s_devices_due_cycle = 0;
}

// Cycles to the nearest event of any device, or with irq_only to the nearest interrupt that
// irq_mask enables; 0 counts as 1. Asked from the interrupt controller back to SIO: the queries
// have no side effects, so the order is only habit.
static uint32_t devices_nearest(bool irq_only, uint32_t irq_mask) {
    uint32_t e = 0xFFFFFFFFu;
    for (size_t i = s_device_count; i-- > 0;) {
        const PsxServicedDevice& d = s_devices[i];
        const uint32_t c = irq_only ? d.cycles_to_irq(irq_mask) : d.cycles_to_event();
        if (c < e) e = c;
    }
    return e == 0 ? 1 : e;
}

static uint32_t devices_cycles_to_event(void) { return devices_nearest(false, 0); }

static uint32_t devices_cycles_to_vblank(void) {
    return s_device_count == 0 ? 0xFFFFFFFFu : s_devices[s_device_count - 1].cycles_to_event();
}

// Moves the counter and every device forward by m cycles, in advance order. The synced cycle
// moves first, so that a non-local escape out of a device never leaves cycles to be advanced
// twice.
static void devices_advance(uint32_t m) {
    psx_cycle_count += m;
    s_devices_synced_cycle += m;
    for (size_t i = 0; i < s_device_count; ++i) s_devices[i].advance(m);
}

// The cycle a lazy read must catch up from, given the devices' nearest event e cycles after
// their own time: 0 (always) unless the machine's own devices are serviced, which move the same
// in one chunk or several between events, and neither SIO nor the CD-ROM has work waiting for its
// next advance whatever its length.
static uint64_t devices_due_cycle(uint32_t e) {
    if (s_devices != s_machine_devices || sio_advance_work_waiting() || !cdrom_advance_is_idle()) return 0;
    return s_devices_synced_cycle + e;
}

// Next service point from the devices' nearest event. A batch still open keeps its cycles but
// may not grow past the new point.
static void service_point_set(uint32_t e) {
    if (e > PSX_SERVICE_MAX_AHEAD) e = PSX_SERVICE_MAX_AHEAD;
    psx_next_service_cycle = psx_cycle_count + e;
    if (g_psx_cyc_batch != 0 && g_psx_cyc_batch_limit > e) g_psx_cyc_batch_limit = e;
}

/* ---------------------------------------------------------------------------------------------
 * Charging
 * ------------------------------------------------------------------------------------------ */

static void cycles_add(uint32_t n) {
    psx_cycle_count += n;
    if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle)
        psx_devices_service_to_now();
}

// A folded amount: the modes that must see every cycle take the slow path.
static void cycles_charge_folded(uint32_t n) {
    if (n == 0) return;
    if (g_ls_replay_active || g_event_step_conservative) {
        psx_advance_cycles_slow(n);
        return;
    }
    cycles_add(n);
}

void psx_advance_cycles(uint32_t n) {
    const uint32_t b = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    if (b != 0) {
        if (n > 0xFFFFFFFFu - b)
            cycles_charge_folded(b);
        else
            n += b;
    }
    cycles_charge_folded(n);
}

// Hands the accumulator's cycles (and the open batch) to the clock. It is detached meanwhile so
// that nothing reached from the charge folds it a second time.
static void local_acc_flush(uint32_t* acc) {
    const uint32_t pending = *acc;
    *acc = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_advance_cycles(pending);
    g_psx_cyc_local_acc = acc;
}

static void net_pump_pace(uint32_t n) {
    const uint64_t sum = uint64_t(s_net_pump_throttle) + n;
    if (sum > kNetPumpInterval) {
        s_net_pump_throttle = 0;
        if (g_machine_hooks->netplay_active()) g_machine_hooks->netplay_pump();
    } else {
        s_net_pump_throttle = uint32_t(sum);
    }
}

// Conservative mode: every device sees every cycle, except that once the mode is switched off
// mid-charge the rest goes in jumps that end on VBlank.
static void step_conservatively(uint32_t n) {
    // Cycles charged before the mode was entered reach the devices first, in event chunks.
    if (s_devices_synced_cycle < psx_cycle_count) psx_devices_service_to_now();
    // Set while stepping: a device that charges cycles only moves the counter, as in a catch-up.
    psx_in_device_service = 1;
    ++g_psx_device_catchups;
    interrupts_service_scheduled_events();
    uint32_t left = n;
    for (;;) {
        while (g_event_step_conservative && left > 1) {
            devices_advance(1);
            interrupts_service_scheduled_events();
            --left;
        }
        const uint32_t v = devices_cycles_to_vblank();
        if (v == 0 || v >= left) break;
        devices_advance(v);
        interrupts_service_scheduled_events();
        left -= v;
    }
    devices_advance(left);
    interrupts_service_scheduled_events();
    psx_in_device_service = 0;
    g_check_point_gate |= CHECK_GATE_RESAMPLE;
    psx_next_service_cycle = 0;
    s_devices_due_cycle = 0;
}

void psx_advance_cycles_slow(uint32_t n) {
    if (g_ls_replay_active) {
        // The replayed code's time is not the machine's: only a swapped-in clock moves.
        if (s_cycle_replay_active) psx_cycle_count += n;
        return;
    }
    if (n == 0) return;
    if (g_event_step_conservative && !psx_in_device_service)
        step_conservatively(n);
    else
        cycles_add(n);
    net_pump_pace(n);
}

static void local_acc_charge(uint32_t* acc, uint32_t n) {
    if (uint64_t(*acc) + n <= PSX_CYC_LOCAL_ACC_MAX) {
        *acc += n;
        return;
    }
    local_acc_flush(acc);
    if (n <= PSX_CYC_LOCAL_ACC_MAX)
        *acc = n;
    else
        psx_advance_cycles(n);
}

void psx_cyc_charge_rare(uint32_t n) {
    if (n == 0) return;
    if (g_ls_replay_active || g_event_step_conservative) {
        psx_advance_cycles(n);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    if (g_psx_cyc_local_acc != nullptr) {
        local_acc_charge(g_psx_cyc_local_acc, n);
        return;
    }
    const uint32_t b = g_psx_cyc_batch;
    if (g_psx_cyc_bb_defer > 0) {
        if (n <= 0xFFFFFFFFu - b) {
            g_psx_cyc_batch = b + n;
            return;
        }
    } else if (b == 0 && psx_cycle_count < psx_next_service_cycle) {
        // Open a batch that ends before the service point.
        const uint64_t d = psx_next_service_cycle - psx_cycle_count;
        const uint32_t limit = d < PSX_CYC_BATCH_MAX ? uint32_t(d) : PSX_CYC_BATCH_MAX;
        if (n < limit) {
            g_psx_cyc_batch = n;
            g_psx_cyc_batch_limit = limit;
            return;
        }
    }
    // The batch reaches its limit (or none can open): fold and charge.
    psx_advance_cycles(n);
}

void psx_cycles_commit_pending(void) {
    uint32_t* acc = g_psx_cyc_local_acc;
    if (acc != nullptr && *acc != 0) local_acc_flush(acc);
    // Folds a batch still open; with none, only the limit is left to clear.
    if (g_psx_cyc_batch != 0)
        psx_advance_cycles(0);
    else
        g_psx_cyc_batch_limit = 0;
}

void psx_cycles_drop_pending(void) {
    if (g_psx_cyc_local_acc != nullptr) {
        *g_psx_cyc_local_acc = 0;
        g_psx_cyc_local_acc = nullptr;
    }
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    psx_in_device_service = 0;
}

/* ---------------------------------------------------------------------------------------------
 * Device service
 * ------------------------------------------------------------------------------------------ */

void psx_devices_service_to_now(void) {
    if (psx_in_device_service) return;
    if (g_plp_cycle_diag) ++g_plp_svc_calls;
    const uint64_t now = psx_cycle_count;
    g_psx_cycle_fast_limit = 0;
    psx_in_device_service = 1;

    if (s_devices_synced_cycle < now) {
        ++g_psx_device_catchups;
        psx_cycle_count = s_devices_synced_cycle;
        interrupts_service_scheduled_events();
        // Loop on the devices' own time: charges made inside only push the counter past now.
        while (s_devices_synced_cycle < now) {
            const uint64_t gap = now - s_devices_synced_cycle;
            const uint32_t r = gap > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(gap);
            const uint32_t e = devices_cycles_to_event();
            const uint32_t k = e < r ? e : r;
            if (k > 1 && r >= e) {
                devices_advance(k - 1);
                devices_advance(1);
            } else {
                devices_advance(k);
            }
            interrupts_service_scheduled_events();
        }
    }

    const uint32_t e = devices_cycles_to_event();
    psx_in_device_service = 0;
    s_devices_due_cycle = devices_due_cycle(e);
    service_point_set(e);
    // A host frame run by the devices may have started or ended a netplay session.
    g_check_point_gate |= CHECK_GATE_RESAMPLE;

    if (now >= s_next_watchdog) {
        s_next_watchdog = now + kWatchdogInterval;
        psx_cycles_watchdog_fire();
        if (g_machine_hooks->netplay_active()) g_machine_hooks->netplay_pump();
    }
    if (now >= s_next_pc_sample) {
        s_next_pc_sample = now + kPcSampleInterval;
        psx_cycles_pc_sample_fire();
    }
}

static void mmio_sync_committed(void) {
    if (psx_cycle_count != s_devices_synced_cycle) {
        psx_devices_service_to_now();
    } else {
        // Devices are exact already; the access may still have moved their next event closer.
        const uint32_t e = devices_cycles_to_event();
        if (!psx_in_device_service) s_devices_due_cycle = devices_due_cycle(e);
        service_point_set(e);
    }
}

void psx_devices_mmio_sync(void) {
    psx_cycles_commit_pending();
    mmio_sync_committed();
}

void psx_devices_mmio_sync_if_due(void) {
    psx_cycles_commit_pending();
    // Below the due cycle a catch-up would only move the devices' counters on: no line, no
    // register the interrupt controller holds, can change before it.
    if (psx_cycle_count < s_devices_due_cycle && g_psx_device_read_lazy) return;
    mmio_sync_committed();
}

// A lazy count read once nothing is pending.
static inline int read_count_lazy_committed(uint32_t address, uint32_t* value) {
    if (!g_psx_device_read_lazy || psx_in_device_service || psx_cycle_count >= s_devices_due_cycle) return 0;
    if (psx_cycle_count < s_devices_synced_cycle || psx_cycle_count - s_devices_synced_cycle > 0xFFFFFFFFu) return 0;
    // Below the due cycle a catch-up is one chunk: the timers would move by exactly this gap.
    return timers_count_after(address, uint32_t(psx_cycle_count - s_devices_synced_cycle), value);
}

// Out of line, so that the common read (a timed read has folded the batch already) saves no
// registers.
static __attribute__((noinline)) int read_count_lazy_committing(uint32_t address, uint32_t* value) {
    psx_cycles_commit_pending();
    return read_count_lazy_committed(address, value);
}

int psx_devices_read_count_lazy(uint32_t address, uint32_t* value) {
    if (g_psx_cyc_batch != 0 || g_psx_cyc_local_acc != nullptr) return read_count_lazy_committing(address, value);
    g_psx_cyc_batch_limit = 0;  // all psx_cycles_commit_pending has to do here
    return read_count_lazy_committed(address, value);
}

void psx_devices_mmio_touched(void) { s_devices_due_cycle = 0; }

void psx_devices_mmio_write_done(void) {
    s_devices_due_cycle = 0;
    if (psx_in_device_service) return;
    uint32_t e = devices_cycles_to_event();
    if (e > PSX_SERVICE_MAX_AHEAD) e = PSX_SERVICE_MAX_AHEAD;
    const uint64_t due = s_devices_synced_cycle + e;
    if (due >= psx_next_service_cycle) return;
    psx_next_service_cycle = due;
    const uint64_t room = due > psx_cycle_count ? due - psx_cycle_count : 0;
    if (g_psx_cyc_batch != 0 && g_psx_cyc_batch_limit > room) g_psx_cyc_batch_limit = uint32_t(room);
}

/* ---------------------------------------------------------------------------------------------
 * Session lifecycle
 * ------------------------------------------------------------------------------------------ */

static void idle_tracking_reset(uint64_t now) {
    s_idle_pc = 0;
    s_idle_streak = 0;
    s_idle_quantum = 0;
    s_idle_progress_reg = kIdleNoPattern;
    s_idle_progress_delta = 0;
    s_idle_have_snap = false;
    s_idle_last_cycle = now;
}

void psx_cycles_reset_for_boot(void) {
    psx_cycles_drop_pending();
    psx_cycle_count = 0;
    s_devices_synced_cycle = 0;
    s_devices_due_cycle = 0;
    psx_next_service_cycle = 0;
    g_psx_cycle_fast_limit = 0;
    s_next_watchdog = 0;
    s_next_pc_sample = 0;
    s_net_pump_throttle = 0;
    s_cycle_replay_active = 0;
    idle_tracking_reset(0);
}

void psx_cycles_note_restored_count(void) { s_devices_synced_cycle = psx_cycle_count; }

void psx_cycles_resync_after_restore(GuestCpuContext* ctx) {
    const uint64_t now = psx_cycle_count;
    psx_cycles_drop_pending();
    psx_next_service_cycle = 0;
    s_devices_synced_cycle = now;
    s_devices_due_cycle = 0;
    ++g_psx_device_catchups;
    // Limits and deadlines from before the load may lie far from the restored count.
    g_psx_cycle_fast_limit = 0;
    if (s_next_watchdog > now + kWatchdogInterval) s_next_watchdog = now + kWatchdogInterval;
    if (s_next_pc_sample > now + kPcSampleInterval) s_next_pc_sample = now + kPcSampleInterval;
    idle_tracking_reset(now);
    if (ctx != nullptr) {
        std::memset(ctx->read_absorb, 0, sizeof(ctx->read_absorb));
        ctx->read_absorb_which = 0;
        ctx->read_fudge = GUEST_NO_REGISTER;
        ctx->ld_which = GUEST_NO_REGISTER;
        ctx->ld_absorb = 0;
        ctx->muldiv_busy_until = now;
        ctx->gte_busy_until = now;
    }
    dirty_ram_ld_delay_discard();
    dirty_ram_irq_ambient_resync_after_restore();
}

void psx_event_step_conservative_env_init(void) {
    if (env_switch_on(EnvSwitchId::PSX_EVENT_STEP_CONSERVATIVE)) g_event_step_conservative = 1;
}

int psx_cycle_replay_begin(uint64_t cycle) {
    if (!g_ls_replay_active || s_cycle_replay_active) return 0;
    s_cycle_replay_live = psx_cycle_count;
    psx_cycle_count = cycle;
    s_cycle_replay_active = 1;
    return 1;
}

uint64_t psx_cycle_replay_end(void) {
    const uint64_t replay_count = psx_cycle_count;
    if (s_cycle_replay_active) {
        psx_cycle_count = s_cycle_replay_live;
        s_cycle_replay_active = 0;
    }
    return replay_count;
}

/* ---------------------------------------------------------------------------------------------
 * Idle-loop skip
 * ------------------------------------------------------------------------------------------ */

int psx_idle_skip_is_enabled(void) {
    if (g_idle_skip_enabled == 0) return 0;  // off either way; every check point asks
    if (g_machine_hooks->netplay_active() || g_machine_hooks->selfcheck_enabled()) return 0;
    if (g_idle_skip_enabled < 0) g_idle_skip_enabled = env_switch_on(EnvSwitchId::PSX_IDLE_SKIP) ? 1 : 0;
    return g_idle_skip_enabled;
}

static void idle_snapshot(const GuestCpuContext* ctx, uint64_t now) {
    std::memcpy(&s_idle_gpr[1], &ctx->gpr[1], sizeof(uint32_t) * 31);
    s_idle_hi = ctx->hi;
    s_idle_lo = ctx->lo;
    s_idle_have_snap = true;
    s_idle_last_cycle = now;
    s_idle_last_stores = g_guest_store_count;
    s_idle_last_mmio = g_mmio_access_count;
}

static void idle_pattern_reset(void) {
    s_idle_progress_reg = kIdleNoPattern;
    s_idle_progress_delta = 0;
    s_idle_streak = 0;
    s_idle_quantum = 0;
}

// Compares this iteration with the last one and updates the streak; returns the quantum.
static uint32_t idle_pattern_update(const GuestCpuContext* ctx, uint64_t now) {
    int changed = 0;
    int reg = 0;
    for (int r = 1; r < 32 && changed < 2; ++r) {
        if (ctx->gpr[r] != s_idle_gpr[r]) {
            ++changed;
            reg = r;
        }
    }
    int32_t progress = kIdleNoPattern;
    int32_t delta = 0;
    if (ctx->hi == s_idle_hi && ctx->lo == s_idle_lo) {
        if (changed == 0) {
            progress = kIdlePureSpin;
        } else if (changed == 1 && s_idle_gpr[reg] == ctx->gpr[reg] + 1) {
            progress = reg;
            delta = -1;
        }
    }
    const uint32_t q = uint32_t(now - s_idle_last_cycle);
    if (progress == kIdleNoPattern || q < 1 || q > kIdleMaxQuantum) {
        idle_pattern_reset();
    } else if (q == s_idle_quantum && progress == s_idle_progress_reg &&
               delta == s_idle_progress_delta) {
        if (s_idle_streak < kIdleStreakCap) ++s_idle_streak;
    } else {
        s_idle_quantum = q;
        s_idle_progress_reg = progress;
        s_idle_progress_delta = delta;
        s_idle_streak = 1;
    }
    return q;
}

// Cycles from the counter to the nearest interrupt the guest would take. Devices answer from
// their own clock, which trails the counter until the next catch-up; 0 means one is due now.
static uint32_t idle_cycles_to_wakeup(void) {
    const uint32_t e = devices_nearest(true, g_i_mask);
    if (psx_cycle_count <= s_devices_synced_cycle) return e;
    const uint64_t lag = psx_cycle_count - s_devices_synced_cycle;
    return e > lag ? uint32_t(e - lag) : 0;
}

void psx_idle_note_check(GuestCpuContext* ctx, uint32_t pc) {
    if (g_ls_replay_active || g_idle_note_suppress || !psx_idle_skip_is_enabled()) return;
    if (pc == 0 || psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode) {
        s_idle_pc = 0;
        s_idle_streak = 0;
        s_idle_have_snap = false;
        return;
    }

    const uint64_t now = psx_cycle_count;
    if (pc != s_idle_pc || g_guest_store_count != s_idle_last_stores ||
        g_mmio_access_count != s_idle_last_mmio) {
        idle_tracking_reset(now);
        s_idle_pc = pc;
        s_idle_last_stores = g_guest_store_count;
        s_idle_last_mmio = g_mmio_access_count;
        return;
    }
    if (!s_idle_have_snap) {
        idle_pattern_reset();
        idle_snapshot(ctx, now);
        return;
    }

    const uint32_t q = idle_pattern_update(ctx, now);
    idle_snapshot(ctx, now);
    if (s_idle_streak < kIdleStreakToSkip) return;

    const uint32_t e = idle_cycles_to_wakeup();
    if (q >= e) return;
    uint64_t k = (uint64_t(q) + e - 1) / q;  // iterations until the wake-up has happened
    uint64_t jump = q * k;
    if (s_idle_progress_reg < 1) {
        if (jump > PSX_IDLE_SKIP_MAX_CYCLES) return;
    } else {
        // Leave the counting register at 1 or above: the loop's own exit stays with the guest.
        const uint32_t v = ctx->gpr[s_idle_progress_reg];
        if (v <= 1) return;
        if (k > v - 1) k = v - 1;
        jump = q * k;
        if (k == 0 || jump > PSX_IDLE_SKIP_MAX_CYCLES) return;
        ctx->gpr[s_idle_progress_reg] = v - uint32_t(k);
    }

    g_idle_skip_last_pc = pc;
    ++g_idle_skip_count;
    g_idle_skip_cycles += jump;
    g_idle_skip_last_quantum = q;
    psx_advance_cycles(uint32_t(jump));
    s_idle_streak = 0;
    idle_snapshot(ctx, psx_cycle_count);
}

/* ---------------------------------------------------------------------------------------------
 * Diagnostics
 * ------------------------------------------------------------------------------------------ */

void psx_cycles_watchdog_fire(void) { g_machine_hooks->starvation_watchdog_check(); }
void psx_cycles_pc_sample_fire(void) { g_machine_hooks->starvation_ring_pc_sample(); }
uint32_t psx_cycles_net_pump_throttle(void) { return s_net_pump_throttle; }
