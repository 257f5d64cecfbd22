// Scheduler binding: a table built at bind and one-line forwards. The layer's answers go through
// s_layer, which is the console rollback layer unless a test scripts it.
#include "state/np_sched.h"

#include "state/psx_netplay_rb.h"
#include "state/rbe_mono_ms.h"

namespace {

// The entries are positional and must follow the member order of NpSchedLayer. Most of them share
// the type int (*)(void), so two swapped entries would compile and answer each other's questions.
const NpSchedLayer kConsoleLayer = {
    psx_netplay_rb_rtt_estimate_ms,       psx_netplay_rb_active,
    psx_netplay_rb_tip_holding,           psx_netplay_rb_lockstep_no_invent,
    psx_netplay_rb_fmv_media_active,      psx_netplay_rb_fmv_desync_hold,
    psx_netplay_rb_post_fmv_heal_sticky,  psx_netplay_rb_fmv_settle_active,
    psx_netplay_rb_boot_dig0_gate,        psx_netplay_rb_episode_count,
    psx_netplay_rb_replay_ticks_total,
};

// Held by value, so a scripted table need not outlive the call that installs it.
NpSchedLayer s_layer = kConsoleLayer;

// Turns a layer's int into a strict bool: 2 or -1 gives true, 0 gives false, and a null entry
// counts as false.
bool yes(int (*query)(void)) { return query && query() != 0; }

// The callbacks ignore their context argument, which the binding sets to null, and read s_layer at
// each call.
uint32_t host_now(void*) { return rbe_mono_ms(); }
uint32_t host_rtt(void*) { return s_layer.rtt_estimate_ms ? s_layer.rtt_estimate_ms() : 0; }
bool host_episode_active(void*) { return yes(s_layer.active); }
bool host_tip_holding(void*) { return yes(s_layer.tip_holding); }
bool host_lockstep_no_invent(void*) { return yes(s_layer.lockstep_no_invent); }
const char* host_lockstep_tag(void*) { return np_sched_lockstep_tag(); }
bool host_media_active(void*) { return yes(s_layer.fmv_media_active); }
bool host_desync_hold(void*) { return yes(s_layer.fmv_desync_hold); }
bool host_pre_admit_hold(void*, uint32_t sim, uint32_t, const char** tag) { return np_sched_boot_gate_hold(sim, tag); }
uint32_t host_episode_count(void*) { return s_layer.episode_count ? s_layer.episode_count() : 0; }
uint64_t host_replay_ticks_total(void*) { return s_layer.replay_ticks_total ? s_layer.replay_ticks_total() : 0; }

}  // namespace

void np_sched_bind(const NpSchedBinding* record) {
    if (!record) {
        rbe_sched_bind(nullptr);
        return;
    }
    // Value-initialised, so a member of the table that is not assigned below is null or zero.
    RbeSchedHost host{};
    // The session holder, delay, prediction and slot are passed as addresses, so what they point
    // to must outlive the binding, and later changes there show through. The relay flag is passed
    // as a value; changing it in the record has no effect until the next bind.
    host.session = record->session;
    host.delay = record->delay;
    host.prediction = record->prediction;
    host.local_slot = record->local_slot;
    host.relay_only = record->relay_only;
    host.rollback_mode = nullptr;  // no committed-delay floor for the console
    host.context = nullptr;
    host.now_ms = host_now;
    host.rtt_ms = host_rtt;
    host.episode_active = host_episode_active;
    host.tip_holding = host_tip_holding;
    host.lockstep_no_invent = host_lockstep_no_invent;
    host.lockstep_stall_tag = host_lockstep_tag;
    host.media_active = host_media_active;
    host.desync_hold = host_desync_hold;
    host.pre_admit_hold = host_pre_admit_hold;
    host.episode_count = host_episode_count;
    host.replay_ticks_total = host_replay_ticks_total;
    rbe_sched_bind(&host);
}

// Asks the layer in order and stops at the first yes: with movie media active and a sticky heal
// both set, the tag is "fmv_media". The last return is also the answer when none of the four
// holds, so the result is never null and says nothing about whether lockstep is on.
const char* np_sched_lockstep_tag(void) {
    if (yes(s_layer.fmv_media_active)) return "fmv_media";
    if (yes(s_layer.fmv_desync_hold)) return "fmv_desync_hold";
    if (yes(s_layer.post_fmv_heal_sticky)) return "heal_sticky";
    if (yes(s_layer.fmv_settle_active)) return "fmv_settle";
    return "fmv_lockstep";
}

bool np_sched_boot_gate_hold(uint32_t sim, const char** tag) {
    // The tick is tested first, so for sim 2 the layer is not asked at all. For sim 1 with no
    // episode and the gate at 1, the hold applies. When the result is false, tag is left as the
    // caller had it.
    if (sim != 1 || yes(s_layer.active) || !yes(s_layer.boot_dig0_gate)) return false;
    if (tag) *tag = "boot_dig0_wait";
    return true;
}

void np_sched_reset_session(void) { rbe_sched_reset_session(); }
uint32_t np_sched_wire_for_sim(uint32_t sim) { return rbe_sched_wire_for_sim(sim); }
bool np_sched_real_delay_enabled(void) { return rbe_sched_real_delay_enabled(); }
void np_sched_sync_delay_from_session(void) { rbe_sched_sync_delay_from_session(); }
int np_sched_pre_admit(uint32_t sim, uint32_t wire, const RbeSchedStats* stats) {
    return rbe_sched_pre_admit(sim, wire, stats);
}
bool np_sched_on_remote_miss(int slot, uint32_t sim, uint32_t wire, const RbeSchedStats* stats, int pcap,
                             const char** reason) {
    return rbe_sched_on_remote_miss(slot, sim, wire, stats, pcap, reason);
}
void np_sched_note_remote_hit(void) { rbe_sched_note_remote_hit(); }
void np_sched_post_admit(bool invented) { rbe_sched_post_admit(invented); }
void np_sched_set_admit_stall(const char* text) { rbe_sched_set_admit_stall(text); }
void np_sched_clear_admit_stall(void) { rbe_sched_clear_admit_stall(); }
const char* np_sched_admit_stall_tag(void) { return rbe_sched_admit_stall_tag(); }
void np_sched_note_mispredict(uint32_t age) { rbe_sched_note_mispredict(age); }
void np_sched_note_episode_boundary(void) { rbe_sched_note_episode_boundary(); }
// Makes the same scheduler call as np_sched_note_episode_boundary, so calling both for one
// boundary reports it twice.
void psx_netplay_timesync_on_episode_boundary(void) { rbe_sched_note_episode_boundary(); }
void np_sched_arm_absurd_invent_catchup(void) { rbe_sched_arm_absurd_invent_catchup(); }

// Takes effect at the next question without a new bind, because the host callbacks look through
// s_layer. The whole table is replaced: a null entry in a scripted one answers 0 or false and does
// not fall back to the console function.
void np_sched_set_layer_for_test(const NpSchedLayer* layer) { s_layer = layer ? *layer : kConsoleLayer; }
