// Guest cycle clock and lazy device service.
//
// The machine has one clock, psx_cycle_count, counting guest CPU cycles at 33,868,800 Hz. The
// executors charge cycles to it; devices never schedule callbacks. Each device answers how many
// cycles remain until its next event and can be advanced, and the clock catches the devices up
// in chunks that end exactly on those events whenever the counter reaches psx_next_service_cycle
// (never more than 16,384 cycles ahead) or an I/O access needs them exact.
//
// Cycles not yet in the counter wait in two places, both counted by psx_get_cycle_count():
//   g_psx_cyc_batch       the executors' batch, at most 64 cycles and never past the service
//                         point, so the common charge is one add and one compare;
//   *g_psx_cyc_local_acc  an accumulator that running compiled code may own; the clock folds it
//                         before I/O and hands it back zeroed.
// Shadow replay, conservative single-stepping and the replay clock swap bypass the batch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/cycle_clock.h"
#include "base/lockstep.h"

extern "C" {

struct GuestCpuContext;

enum : uint32_t {
    PSX_CPU_CLOCK_HZ = 33868800,
    PSX_CYC_BATCH_MAX = 64,
    PSX_SERVICE_MAX_AHEAD = 0x4000,       // the next service point is never further away
    PSX_CYC_LOCAL_ACC_MAX = 0x0FFFFFFF,   // a local accumulator is folded before passing this
    PSX_IDLE_SKIP_MAX_CYCLES = 1200000,   // longest single idle-loop jump
};

/* Clock state, shared with compiled code and the other core modules. */
extern uint32_t g_psx_cyc_batch_limit;  // batch size that folds it; 0 while no batch is open
extern int32_t g_psx_cyc_bb_defer;      // > 0: charges join the batch unchecked; the block folds it
extern uint64_t psx_next_service_cycle; // devices are caught up when the counter reaches it; 0 = now
extern uint32_t psx_in_device_service;  // set during a catch-up: charges only move the counter
extern uint32_t g_event_step_conservative;  // step devices one cycle at a time
extern uint64_t g_psx_cycle_fast_limit; // poll-proof charges may add below it; catch-ups clear it
extern uint32_t g_plp_cycle_diag;        // set by the post-load probe: count device catch-ups
extern uint64_t g_plp_svc_calls;        // catch-ups, counted while g_plp_cycle_diag is set

/* Idle-loop skip: statistics, the switch (-1 until read; start-up may set it) and the shard
 * interrupt-check wrapper's suppression count. */
extern uint64_t g_idle_skip_count;
extern uint64_t g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_pc;
extern uint32_t g_idle_skip_last_quantum;
extern int32_t g_idle_skip_enabled;
extern uint32_t g_idle_note_suppress;

/* Charging. */

// Charges n cycles: folds an open batch into them, then adds them to the counter and catches the
// devices up when the service point is reached (shadow replay and conservative mode go through
// psx_advance_cycles_slow instead).
void psx_advance_cycles(uint32_t n);
// The exact charge of shadow replay and conservative mode; otherwise a plain charge. Also paces
// the netplay pump to once per 65,536 cycles charged here.
void psx_advance_cycles_slow(uint32_t n);
// The executors' charge when the open batch cannot simply take n; only psx_cyc_charge calls it.
void psx_cyc_charge_rare(uint32_t n);

// psx_advance_cycles in line, for callers that know no exact mode (shadow replay, conservative) is
// on: with no catch-up running and the open batch and n together short of the service point, the
// charge only moves the counter.
static inline void psx_cyc_fold_charge(uint32_t n) {
    const uint64_t to = psx_cycle_count + g_psx_cyc_batch + n;
    if (psx_in_device_service == 0 && to < psx_next_service_cycle) {
        psx_cycle_count = to;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        return;
    }
    psx_advance_cycles(n);
}

// The executors' charge of n cycles (n = 1 is one instruction cycle): joins the open batch while
// the batch stays below its limit; with none open, opens one as psx_cyc_charge_rare would when a
// charge of at least one cycle stays short of the service point (a timed load folds the batch, so
// the instruction after it opens the next); otherwise takes the rules of psx_cyc_charge_rare.
static inline void psx_cyc_charge(uint32_t n) {
    const uint32_t b = g_psx_cyc_batch;
    if ((g_ls_replay_active | g_event_step_conservative | psx_in_device_service) == 0 &&
        g_psx_cyc_local_acc == nullptr) {
        if (b != 0) {
            if (uint64_t(b) + n < g_psx_cyc_batch_limit) {
                g_psx_cyc_batch = b + n;
                return;
            }
        } else if (n - 1 < PSX_CYC_BATCH_MAX - 1 && g_psx_cyc_bb_defer <= 0 && psx_cycle_count + n < psx_next_service_cycle) {
            const uint64_t d = psx_next_service_cycle - psx_cycle_count;
            g_psx_cyc_batch = n;
            g_psx_cyc_batch_limit = d < PSX_CYC_BATCH_MAX ? uint32_t(d) : PSX_CYC_BATCH_MAX;
            return;
        }
    }
    psx_cyc_charge_rare(n);
}

// The charge of n cycles for n one-cycle instructions run without a look at the clock between
// them, leaving what n single psx_cyc_charge(1) calls would: at once when the open batch (or the
// batch the first of them would open) takes them all, else one by one while none of them can reach the service point. Answers 1 when
// charged; 0 when it charged nothing because a device catch-up could fall among them or an exact
// mode or a local accumulator is active (the caller then steps each instruction).
static inline int psx_cyc_charge_run(uint32_t n) {
    if ((g_ls_replay_active | g_event_step_conservative | psx_in_device_service) != 0 ||
        g_psx_cyc_local_acc != nullptr)
        return 0;
    const uint32_t b = g_psx_cyc_batch;
    if (b != 0 && uint64_t(b) + n < g_psx_cyc_batch_limit) {
        g_psx_cyc_batch = b + n;
        return 1;
    }
    if (b == 0 && g_psx_cyc_bb_defer <= 0 && psx_cycle_count < psx_next_service_cycle) {
        // The first single charge would open a batch with this limit and the rest would join it.
        const uint64_t d = psx_next_service_cycle - psx_cycle_count;
        const uint32_t limit = d < PSX_CYC_BATCH_MAX ? uint32_t(d) : PSX_CYC_BATCH_MAX;
        if (n < limit) {
            g_psx_cyc_batch = n;
            g_psx_cyc_batch_limit = limit;
            return 1;
        }
    }
    // Short of the service point no single charge catches devices up: the n single charges fold
    // and reopen batches as below, which leaves the state they would.
    if (psx_cycle_count + b + n >= psx_next_service_cycle) return 0;
    if (g_psx_cyc_bb_defer > 0) {
        for (uint32_t i = 0; i < n; ++i) psx_cyc_charge(1);
        return 1;
    }
    uint64_t counter = psx_cycle_count;
    uint32_t batch = b, limit = g_psx_cyc_batch_limit, left = n;
    while (left != 0) {
        if (batch == 0) {  // the charge opens a batch (at least two cycles short of the point)
            const uint64_t d = psx_next_service_cycle - counter;
            limit = d < PSX_CYC_BATCH_MAX ? uint32_t(d) : PSX_CYC_BATCH_MAX;
            batch = 1;
            --left;
            continue;
        }
        const uint32_t joins = batch + 1 < limit ? limit - 1 - batch : 0;  // charges that only join
        if (left <= joins) {
            batch += left;
            break;
        }
        counter += uint64_t(batch) + joins + 1;  // the next one reaches the limit and folds
        left -= joins + 1;
        batch = 0;
        limit = 0;
    }
    psx_cycle_count = counter;
    g_psx_cyc_batch = batch;
    g_psx_cyc_batch_limit = limit;
    return 1;
}
// Charges the local accumulator and the batch now (the interrupt check points and the state
// writer call it); afterwards psx_cycle_count equals what psx_get_cycle_count returned before,
// except while a shadow replay drops cycles.
void psx_cycles_commit_pending(void);
// Drops the pending cycles without charging them, for escapes out of guest code: zeroes and
// detaches the local accumulator, clears batch, limit and defer and the device-service flag.
void psx_cycles_drop_pending(void);

/* Device service. */

// Catches every device up to psx_cycle_count and sets the next service point; does nothing
// while a catch-up is already running.
void psx_devices_service_to_now(void);
// Folds every pending cycle and brings the devices exactly up to the current cycle; the bus
// calls it before every I/O access.
void psx_devices_mmio_sync(void);
// After an I/O write: the write may have brought a device's next event closer (a new timer
// target, a started transfer), so the service point is pulled in to it.
void psx_devices_mmio_write_done(void);
// The bus's sync before a read whose answer only a device event can change (the interrupt
// controller's registers): folds every pending cycle and brings the devices up to the current
// cycle only when the nearest device event known at their last catch-up has come due; otherwise
// one compare. Devices lagging between events see those cycles at the next catch-up, in the same
// event-bounded chunks. With g_psx_device_read_lazy clear it is psx_devices_mmio_sync.
void psx_devices_mmio_sync_if_due(void);
// A root counter's count register read while the devices' nearest event has not come due: folds
// every pending cycle and answers the count a catch-up would show, without the catch-up (the
// read has no side effect, so the devices' nearest event stays known). 1 with *value; 0 when the
// read needs the ordinary sync (another register, an event due, a catch-up running, lazy reads
// off).
int psx_devices_read_count_lazy(uint32_t address, uint32_t* value);
// After an access whose side effects may have moved a device's next event or changed what a
// catch-up records (any write, any read but the interrupt controller's): the next read catches up.
void psx_devices_mmio_touched(void);
// 1 (the default): reads of the interrupt controller and of the root counters' counts skip
// catch-ups that no event needs. Tests
// clear it to compare a machine that catches up at every I/O read.
extern uint32_t g_psx_device_read_lazy;
// Catch-ups that moved the devices (or a restore that replaced them): a caller that sees it
// unchanged across an access knows no device ran meanwhile.
extern uint64_t g_psx_device_catchups;

// One serviced device. cycles_to_event counts every source, internal events included (the
// catch-up's query); cycles_to_irq counts only interrupts enabled by an I_MASK value (idle
// skip's query). Both are side-effect free; an answer of 0 counts as 1.
struct PsxServicedDevice {
    const char* name;
    uint32_t (*cycles_to_event)(void);
    uint32_t (*cycles_to_irq)(uint32_t irq_mask);
    void (*advance)(uint32_t cycles);
};
// Replaces the serviced devices, in advance order; the last one is the interrupt controller,
// whose cycles_to_event is the distance to VBlank. A null table restores the machine's own
// (SIO, CD-ROM, DMA, timers, interrupt controller). This is how tests observe catch-ups; the
// table must outlive its use. interrupts_service_scheduled_events is always called directly.
void psx_devices_set_service_table(const PsxServicedDevice* devices, size_t count);

/* Session lifecycle. */

// A new boot: every counter, deadline and pending cycle back to zero.
void psx_cycles_reset_for_boot(void);
// After a machine-state load has restored psx_cycle_count: pending cycles dropped, devices taken
// as synced at the restored count with a catch-up due at the next charge, idle tracking
// forgotten, the context's load and interlock timing (when ctx is not null) made neutral, and the
// interpreter's pending load and interrupt bookkeeping reset.
void psx_cycles_resync_after_restore(GuestCpuContext* ctx);
// A state's cycle count was just restored: the devices stand synced at it (a save was taken with
// them caught up), so nothing runs them on from another moment's count before the resync.
void psx_cycles_note_restored_count(void);
// Sets conservative mode when PSX_EVENT_STEP_CONSERVATIVE starts with '1'; start-up calls it.
void psx_event_step_conservative_env_init(void);

/* Clock swap for the shard shadow check. */

// Only while the shadow replay flag is set and no swap is active: saves the live count, sets the
// counter to cycle and returns 1 (charges then move this replay clock); otherwise returns 0.
int psx_cycle_replay_begin(uint64_t cycle);
// Returns the counter; ends an active swap by restoring the live count.
uint64_t psx_cycle_replay_end(void);

/* Idle-loop skip. */

// 0 while netplay is active or the self-check is enabled; else the PSX_IDLE_SKIP switch (on only
// when its value starts with '1'), unless start-up has set g_idle_skip_enabled.
int psx_idle_skip_is_enabled(void);
// Called at interrupt check points: once the code at pc has run at least four identical
// iterations that only spin or count one register down by 1, jumps the clock (at most 1,200,000
// cycles) to the nearest enabled interrupt, counting the register down by the skipped iterations
// but never below 1.
void psx_idle_note_check(GuestCpuContext* ctx, uint32_t pc);

/* Diagnostics. */

void psx_cycles_watchdog_fire(void);
void psx_cycles_pc_sample_fire(void);
// Cycles charged through psx_advance_cycles_slow since the netplay pump last ran there.
uint32_t psx_cycles_net_pump_throttle(void);

}  // extern "C"
