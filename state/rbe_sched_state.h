// The admit scheduler's file-level state, shared by its two source files (admit decisions and
// timing). Not for use outside them. g_rbe_sess is the session part that the reset clears at once;
// g_rbe_keep holds what survives a reset (per-slot grace waits, automatic-delay agreement).
#pragma once

#include <cstdint>

#include "state/rbe_sched.h"

struct RbeGraceWait {
    uint8_t have;
    uint8_t expired;
    uint8_t printed;
    uint32_t wire;
    uint32_t start;
};

struct RbeSchedKeep {
    RbeGraceWait grace[RBE_SCHED_SLOTS];
    // automatic delay: evaluation time and agreement
    uint8_t ad_eval_have;
    uint32_t ad_last_eval;
    int32_t ad_last_target;
    uint32_t ad_agree;
    uint8_t ad_changed;
    uint32_t ad_last_change;
    uint8_t floor_printed;  // committed-delay floor line
};

struct RbeSchedSession {
    char stall_tag[RBE_SCHED_STALL_TAG_CAP];
    // miss bookkeeping
    uint8_t miss_counted_have;
    uint32_t miss_counted_wire;
    uint8_t wait_have;
    uint32_t wait_wire;
    uint32_t wait_start;
    // shared grace state
    uint32_t tick_ema_ms;
    uint32_t grace_expiry_streak;
    uint8_t grace_off_have;
    uint32_t grace_off_until;
    // remote tip tracker
    uint8_t tip_have;
    uint8_t tip_advanced;
    uint32_t tip_last;
    uint32_t tip_time;
    uint32_t tip_arrival_ema_ms;
    // gap 1
    uint32_t gap1_expiry_streak;
    uint8_t gap1_shrink_have;
    uint32_t gap1_shrink_until;
    // prediction-cap freeze
    uint8_t pcap_frozen;
    uint8_t freeze_stall_have;
    uint32_t last_freeze_stall;
    // adaptive delay window
    uint8_t adapt_win_have;
    uint32_t adapt_win_start;
    uint32_t adapt_entries;
    uint8_t adapt_bump_have;
    uint32_t adapt_last_bump;
    // counters of the statistics lines
    uint32_t inv_gap1, inv_gap2, inv_gap3;
    uint32_t gap1_graces, gap1_case_a, gap1_case_b;
    uint32_t inv_runway_empty, inv_tip_stale, inv_gap1_reason;
    uint32_t cushion_waits, pcap_stalls, pcap_enters;
    uint8_t cushion_wait_have, gap1_grace_have;
    uint32_t cushion_wait_wire, gap1_grace_wire;
    uint8_t boot_tip_logged;
    // rate limits of the lines
    uint8_t invent_line_have;
    uint32_t invent_line_time;
    uint32_t invent_burst;
    uint8_t stats_line_have;
    uint32_t stats_line_time;
    uint8_t pacing_line_have;
    uint32_t pacing_line_time;
    uint32_t pacing_prev[8];  // counts at the previous pacing line, for its increases
    uint8_t hole_line_have;
    uint32_t hole_line_time, hole_need, hole_tip;
    uint8_t runway_line_have, phase_line_have, absurd_line_have;
    uint32_t runway_line_time, phase_line_time, absurd_line_time;
    // time sync
    uint32_t ts_tick_ema_ms;
    uint8_t ts_wire_have;
    uint32_t ts_last_wire;
    uint32_t ts_wire_time;
    uint32_t ts_debt_ms;
    uint8_t ts_stall_have;
    uint32_t ts_stall_until;
    uint8_t ts_pacing_printed;
    uint32_t ts_ahead_streak;
    uint32_t ts_pegged_streak;
    uint8_t ts_off_have;
    uint32_t ts_off_until;
    int64_t lead_sum;
    uint32_t lead_count;
    int32_t lead_min, lead_max;
    uint32_t mp_count, mp_age_sum, mp_age_max;
    uint32_t mp_applied, mp_suppressed_rb, mp_suppressed_off;
    uint32_t ts_debt_added;
    // automatic delay window
    uint32_t ad_ticks;
    int64_t ad_lead_sum;
    uint32_t ad_misses, ad_late_n, ad_late_sum, ad_late_max;
    uint8_t miss_pending;
    uint32_t miss_start;
    uint8_t transit_have;
    uint32_t transit16;
    // cushion
    uint8_t cushion_rebuild;
    uint32_t cushion_start;
    uint8_t catchup_armed;
    uint32_t catchup_deadline;
    // scorecard
    uint8_t sc_open;
    uint32_t sc_start;
    uint32_t sc_base_episodes;
    uint64_t sc_base_replay;
    uint32_t sc_base_gap1, sc_base_tip_stale;
    int32_t sc_lead_min, sc_lead_max;
    int64_t sc_lead_sum;
    uint32_t sc_lead_n;
    uint32_t sc_slack_min, sc_slack_max, sc_slack_n;
    uint64_t sc_slack_sum;
    uint32_t sc_miss_need;
    uint8_t sim_have;
    uint32_t last_sim;
};

extern RbeSchedHost g_rbe_host;
extern RbeSchedSessionOps g_rbe_session_ops;
extern RbeSchedSession g_rbe_sess;
extern RbeSchedKeep g_rbe_keep;

// Host reads, each tolerating a missing slot.
uint32_t rbe_sched_now(void);
bool rbe_sched_host_flag(bool (*flag)(void*));
QNetSession* rbe_sched_session(void);
bool rbe_sched_have_delay(void);
int32_t rbe_sched_delay(void);       // D, 0 without a pointer
int32_t rbe_sched_prediction(void);  // P, 0 without a pointer
int32_t rbe_sched_local_slot(void);  // 0 without a pointer
uint32_t rbe_sched_measured_rtt(void);
// now has reached the deadline (signed difference not negative).
bool rbe_sched_reached(uint32_t now, uint32_t deadline);
// A line on standard error, flushed.
void rbe_sched_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A switch by its RBE_ name, falling back to its PSX_ name when unset or empty; null when neither.
const char* rbe_sched_switch_text(int first, int fallback);
// The value parses as a decimal integer to 0.
bool rbe_sched_value_is_zero(const char* value);

// Timing steps that run inside the admit calls.
bool rbe_sched_timesync_active(void);
bool rbe_sched_timesync_pace(uint32_t wire);
void rbe_sched_bookkeeping(uint32_t sim, uint32_t wire, const RbeSchedStats* stats);
void rbe_sched_adaptive_bump(void);
// Forgets the timing side's latched switch decisions (part of the session reset).
void rbe_sched_timing_forget_latches(void);
