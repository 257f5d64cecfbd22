// The admit scheduler's binding to the console rollback layer. The scheduler sees its host only
// through a table of values and callbacks; this module fills that table for the console: the front
// end's five values (session holder, delay, prediction, local slot, relay flag), the rollback
// engine's clock, and every question answered by the console rollback layer (round trip, episode
// and tip-hold state, movie lockstep, the boot digest gate, episode counters). It also gives the
// front end and the layer one-line entry points into the scheduler. It holds no state but the
// layer table below; every boolean it hands the scheduler is exactly 0 or 1.
#pragma once

#include <cstdint>

#include "state/rbe_sched.h"

extern "C" {

// The front end's record, in this order.
struct NpSchedBinding {
    QNetSession* const* session;  // the front end's session holder
    uint32_t* delay;
    int32_t* prediction;
    int32_t* local_slot;
    uint32_t relay_only;
};

// What the binding asks of the console rollback layer. Each answer is read at every use.
struct NpSchedLayer {
    uint32_t (*rtt_estimate_ms)(void);
    int (*active)(void);               // an episode is in any phase but live
    int (*tip_holding)(void);
    int (*lockstep_no_invent)(void);
    int (*fmv_media_active)(void);
    int (*fmv_desync_hold)(void);
    int (*post_fmv_heal_sticky)(void);
    int (*fmv_settle_active)(void);
    int (*boot_dig0_gate)(void);       // 1 while the tick-0 digests have not been seen equal
    uint32_t (*episode_count)(void);
    uint64_t (*replay_ticks_total)(void);
};

// Builds the scheduler's host table from the record and binds it (which resets the scheduler's
// session); null unbinds, after which every scheduler callback reads as missing.
void np_sched_bind(const NpSchedBinding* record);

// The lockstep stall tag: "fmv_media", "fmv_desync_hold", "heal_sticky", "fmv_settle" or
// "fmv_lockstep", in that precedence.
const char* np_sched_lockstep_tag(void);
// The boot digest gate as the scheduler's pre-admit hold: only sim tick 1, only outside an episode,
// and only while the layer's gate holds; then tag is "boot_dig0_wait".
bool np_sched_boot_gate_hold(uint32_t sim, const char** tag);

void np_sched_reset_session(void);
uint32_t np_sched_wire_for_sim(uint32_t sim);
bool np_sched_real_delay_enabled(void);
void np_sched_sync_delay_from_session(void);
int np_sched_pre_admit(uint32_t sim, uint32_t wire, const RbeSchedStats* stats);
bool np_sched_on_remote_miss(int slot, uint32_t sim, uint32_t wire, const RbeSchedStats* stats, int pcap,
                             const char** reason);
void np_sched_note_remote_hit(void);
void np_sched_post_admit(bool invented);
void np_sched_set_admit_stall(const char* text);
void np_sched_clear_admit_stall(void);
const char* np_sched_admit_stall_tag(void);
void np_sched_note_mispredict(uint32_t age);
void np_sched_note_episode_boundary(void);
void psx_netplay_timesync_on_episode_boundary(void);
void np_sched_arm_absurd_invent_catchup(void);

// Test entry: answers the layer's questions from a scripted table instead of the console rollback
// layer; null restores the layer. The product never calls it.
void np_sched_set_layer_for_test(const NpSchedLayer* layer);

}  // extern "C"
