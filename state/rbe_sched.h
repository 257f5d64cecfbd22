// Rollback admit scheduler. Before each guest tick of a rollback netplay session is run, the front
// end admits it: every slot needs an input for the tick. For each admit attempt the scheduler says
// hold (try again at the next poll) or go on, and for each remote slot whose input has not arrived
// it says wait a little longer or predict now (a hold-last invent). Waiting costs smoothness,
// inventing costs a rollback when the guess is wrong; the balance is struck with measured timing:
// round trip, the arrival rhythm of the remote tip, how far remote inputs run ahead of the local
// tick, and per-situation grace budgets.
//
// The timing side lives here too (rbe_sched_timing.cpp): how a guest tick maps to the wire tick of
// its inputs, adopting the delay the session committed, time sync (pacing the local simulation when
// it runs ahead), automatic and adaptive delay proposals, the cushion rebuild after an episode
// (no prediction until the remote inputs run ahead by the delay again) and the periodic lines.
//
// One instance per process, in file-level state. The host is a table of values and callbacks copied
// at bind; the session is reached only through a table of session operations that the netplay layer
// installs at bring-up (it sits above this folder). Every missing callback reads as false, 0 or no
// text; a missing pointer reads as 0. Times are 32-bit milliseconds compared by unsigned difference.
// Emulation thread only. All lines go to standard error with the prefix "rbe: ".
#pragma once

#include <cstdint>

struct QNetSession;

extern "C" {

enum : uint32_t {
    RBE_SCHED_SLOTS = 8,         // player slots with their own grace wait
    RBE_SCHED_STALL_TAG_CAP = 80,  // the stall tag keeps at most 79 characters
};

// The scheduler's view of the session statistics: filled from the session's statistics record.
struct RbeSchedStats {
    uint32_t sim_tick;     // the session's simulation tick
    uint8_t delay;         // the committed input delay
    uint32_t remote_tip;   // greatest tick held for any remote slot (0 when none)
    int32_t remote_lead;   // remote_tip - sim_tick (0 with no remote slot)
};

// What the scheduler asks of the session. Installed by the netplay layer; tests script it.
struct RbeSchedSessionOps {
    // 0 and the statistics, negative when none.
    int (*get_stats)(QNetSession* session, RbeSchedStats* out);
    // 1 when the change was requested (or re-announced), 0 when not.
    int (*request_delay_change)(QNetSession* session, uint8_t delay);
    // Milliseconds since that remote slot's input for tick arrived; -1 when not held.
    int64_t (*remote_arrival_age_ms)(QNetSession* session, int slot, uint32_t tick);
    // The session holds that slot's input for tick.
    bool (*has_remote_input)(QNetSession* session, int slot, uint32_t tick);
};

// The host table, in slot order. context is the first argument of every callback.
struct RbeSchedHost {
    QNetSession* const* session;   // holder; no session when it or what it holds is null
    uint32_t* delay;               // D; the committed delay is written back into it
    int32_t* prediction;           // P
    int32_t* local_slot;           // slot 0 is the host, the only one that proposes delays
    uint32_t relay_only;           // the session runs over a relay
    int32_t* rollback_mode;        // non-zero: small committed delays are raised
    void* context;
    uint32_t (*now_ms)(void* context);
    uint32_t (*rtt_ms)(void* context);
    bool (*episode_active)(void* context);
    bool (*tip_holding)(void* context);
    bool (*lockstep_no_invent)(void* context);
    const char* (*lockstep_stall_tag)(void* context);
    bool (*media_active)(void* context);
    bool (*desync_hold)(void* context);
    bool (*pre_admit_hold)(void* context, uint32_t sim, uint32_t wire, const char** tag);
    uint32_t (*episode_count)(void* context);
    uint64_t (*replay_ticks_total)(void* context);
};

// Installs the session operations (null: none; a session then gives no statistics or changes).
void rbe_sched_set_session_ops(const RbeSchedSessionOps* ops);

// Resets the session state and copies the host table; null clears it.
void rbe_sched_bind(const RbeSchedHost* host);
// Clears every counter, average, timer and flag of the session and empties the stall tag. Latched
// switches, the per-slot grace waits and the automatic-delay agreement survive.
void rbe_sched_reset_session(void);

// 1 holds this admit attempt (host veto or time-sync pacing), 0 goes on. Runs the bookkeeping.
int rbe_sched_pre_admit(uint32_t sim, uint32_t wire, const RbeSchedStats* stats);
// For a remote slot whose input for wire is missing: true holds the attempt, false means invent a
// hold-last input now. pcap is the prediction cap in ticks. reason (optional) gets the stall name
// or the invent reason.
bool rbe_sched_on_remote_miss(int slot, uint32_t sim, uint32_t wire, const RbeSchedStats* stats, int pcap,
                              const char** reason);
// A remote input was present at need.
void rbe_sched_note_remote_hit(void);
// The attempt succeeded; invented when at least one input was predicted.
void rbe_sched_post_admit(bool invented);

void rbe_sched_set_admit_stall(const char* text);
void rbe_sched_clear_admit_stall(void);
const char* rbe_sched_admit_stall_tag(void);

// The consumption mode: true when guest tick T plays wire T (the local sample stored at T + D).
bool rbe_sched_real_delay_enabled(void);
// The wire tick of a guest tick's inputs.
uint32_t rbe_sched_wire_for_sim(uint32_t sim);
// Adopts the session's committed delay into D.
void rbe_sched_sync_delay_from_session(void);
// A confirmed remote input disagreed with its prediction made age ticks ago.
void rbe_sched_note_mispredict(uint32_t age);
// An episode boundary: starts a cushion rebuild and resets the pegged-mispredict streak.
void rbe_sched_note_episode_boundary(void);
void rbe_sched_timesync_on_episode_boundary(void);
// Lets a miss invent despite an absurd remote lead for the next 2.5 s (realign after an abort).
void rbe_sched_arm_absurd_invent_catchup(void);

// Read-outs of the scheduler state, for diagnostics and tests.
bool rbe_sched_cushion_rebuilding(void);
bool rbe_sched_pcap_frozen(void);
uint32_t rbe_sched_timesync_debt_ms(void);
bool rbe_sched_timesync_off_window_open(void);
// The synthetic round trip, a floor under the measured one derived from D.
uint32_t rbe_sched_synthetic_rtt_ms(void);

// Test entry: forgets what a reset keeps (grace waits, delay agreement, the floor line) and
// unbinds, so each test starts as a fresh process would. The product never calls it.
void rbe_sched_forget_all_for_test(void);

}  // extern "C"
