// Timing side of the admit scheduler. Time sync keeps a debt in milliseconds: running ahead of the
// peers (a negative remote lead for a streak of admits) and mispredictions add to it, and each new
// wire tick pays at most 6 ms of it back by holding the admit that long. Mispredictions that keep
// finding the debt at its cap are transit latency, not phase skew, so time sync steps aside for a
// while. The host proposes delay changes: from arrival misses and lateness every few seconds
// (automatic), or after repeated prediction-cap freezes (adaptive). After every episode boundary the
// cushion is rebuilt: misses hold rather than invent until the remote lead is back at D, or has
// held what the measured transit allows for a moment.
#include <algorithm>
#include <cstdint>

#include "base/env_switch.h"
#include "state/rbe_sched.h"
#include "state/rbe_sched_state.h"

// Latched decisions (-1: not read yet).
static int32_t s_real_delay = -1;
static EnvSwitchCopy s_real_delay_copy{&s_real_delay, -1};
static int32_t s_timesync = -1;
static EnvSwitchCopy s_timesync_copy{&s_timesync, -1};
static int32_t s_auto_delay = -1;
static EnvSwitchCopy s_auto_delay_copy{&s_auto_delay, -1};
static int32_t s_adapt_delay = -1;
static EnvSwitchCopy s_adapt_delay_copy{&s_adapt_delay, -1};

// Unsigned, so that elapsed times (now minus a start, which stays right when the clock wraps)
// compare without mixing signs; a signed delay or lead needs the cast that its comparison makes.
enum : uint32_t {
    FOLD_MAX_MS = 250,
    SHAVE_MAX_MS = 6,
    AHEAD_STREAK_MIN = 8,       // the first streak length that adds debt, then every 4th
    PEGGED_STREAK_MAX = 17,     // the 18th pegged note turns time sync off
    TIMESYNC_OFF_MS = 10000,
    LINE_MS = 1000,
    AUTO_EVAL_MS = 4999,        // evaluations more than this apart
    AUTO_MIN_TICKS = 120,
    AUTO_CHANGE_GAP_MS = 30000,
    DELAY_FLOOR = 5,
    DELAY_FLOOR_RELAY = 6,
    DELAY_CEILING = 16,
    ADAPT_WINDOW_MS = 5000,
    ADAPT_BUMP_GAP_MS = 9999,
    ADAPT_MAX_D = 15,
    CUSHION_ACH_HOLD_MS = 400,
    CATCHUP_MS = 2500,
    SCORECARD_MS = 29999,
    LEAD_WINDOW_LIMIT = 31,     // leads beyond +-31 are not counted into the automatic window
};

// A new match decides again: its switches are read (and the consumption line printed) afresh,
// never carried over from the match before in the same process.
void rbe_sched_timing_forget_latches(void) {
    // At -1 the next query reads the switch again; 0 or 1 is a settled decision. The one-time mode
    // lines hang on the same latches, so they print again too.
    s_real_delay = -1;
    s_timesync = -1;
    s_auto_delay = -1;
    s_adapt_delay = -1;
}

// Reads the switch while the latch is negative and stores 0 or 1, so a later change of the setting
// has no effect until the latch is forgotten. The feature is off just for a value that parses to
// 0.
static bool latch_on_unless_zero(int32_t* latch, EnvSwitchId first, EnvSwitchId fallback) {
    if (*latch < 0) *latch = !rbe_sched_value_is_zero(rbe_sched_switch_text(int(first), int(fallback)));
    return *latch != 0;
}

// ---- consumption mode and committed delay ----

bool rbe_sched_real_delay_enabled(void) {
    if (s_real_delay < 0) {
        const char* v = rbe_sched_switch_text(int(EnvSwitchId::RBE_RB_ZERO_DELAY), int(EnvSwitchId::PSX_RB_ZERO_DELAY));
        // The reverse default of the other switches: unset, empty or 0 keeps real delay, and zero
        // delay has to be asked for.
        const bool zero_delay = v && v[0] && !rbe_sched_value_is_zero(v);
        s_real_delay = zero_delay ? 0 : 1;
        if (s_real_delay)
            rbe_sched_log("rbe: consumption REAL-DELAY (\xC2\xA7"
                          "44: guest tick T plays wire T; local sample stored at T+D \xE2\x80\x94 D is a real "
                          "cushion; RBE_RB_ZERO_DELAY=1 restores legacy)");
        else
            rbe_sched_log("rbe: consumption ZERO-DELAY (legacy: guest tick T plays wire T+D sampled the same admit "
                          "\xE2\x80\x94 no cushion, permanent pred_depth 1)");
    }
    return s_real_delay != 0;
}

// In real-delay mode the wire tick equals the guest tick. In zero-delay mode it runs D ahead, at
// most 255: sim 100 with D 3 gives wire 103. A missing or negative delay falls back to sim.
uint32_t rbe_sched_wire_for_sim(uint32_t sim) {
    if (rbe_sched_real_delay_enabled()) return sim;
    if (!rbe_sched_have_delay() || rbe_sched_delay() < 0) return sim;
    return sim + uint32_t(std::min(rbe_sched_delay(), 255));
}

// Copies the session's delay into the host's variable. Without a session, a delay pointer or a
// stats call, or when the stats call returns nonzero, the host's value stays as it is.
void rbe_sched_sync_delay_from_session(void) {
    QNetSession* session = rbe_sched_session();
    if (!session || !g_rbe_host.delay || !g_rbe_session_ops.get_stats) return;
    RbeSchedStats stats{};
    if (g_rbe_session_ops.get_stats(session, &stats) != 0) return;
    uint32_t cd = stats.delay;
    // A session delay of 2 to 4 is raised to 5 for rollback with real delay, so 3 becomes 5. The
    // raise is applied on each call, but its line prints once, since the flag is in the part that
    // survives a reset. The session's own value is not touched here.
    if (cd >= 2 && cd <= 4 && g_rbe_host.rollback_mode && *g_rbe_host.rollback_mode && rbe_sched_real_delay_enabled()) {
        if (!g_rbe_keep.floor_printed) {
            g_rbe_keep.floor_printed = 1;
            rbe_sched_log("rbe: delay floor %u \xE2\x86\x92 %u (rollback min D; lobby seed was undersized)", cd,
                          uint32_t(DELAY_FLOOR));
        }
        cd = DELAY_FLOOR;
    }
    // A session value of 0 or 1 is not taken over; the host keeps the delay it had.
    if (cd <= 1) return;
    if (*g_rbe_host.delay != cd) {
        rbe_sched_log("rbe: delay committed %d \xE2\x86\x92 %u (session)", rbe_sched_delay(), cd);
        *g_rbe_host.delay = cd;
    }
}

// ---- time sync ----

bool rbe_sched_timesync_active(void) {
    // The switch is tested before the pause, so a disabled time sync leaves the pause state alone.
    // The pause has no timer of its own: the first query at or past its end clears it.
    if (!latch_on_unless_zero(&s_timesync, EnvSwitchId::RBE_RB_TIMESYNC, EnvSwitchId::PSX_RB_TIMESYNC)) return false;
    RbeSchedSession& s = g_rbe_sess;
    if (s.ts_off_have) {
        if (!rbe_sched_reached(rbe_sched_now(), s.ts_off_until)) return false;
        s.ts_off_have = 0;
    }
    return true;
}

// A pure read: unlike the query above it neither looks at the switch nor clears an expired pause.
bool rbe_sched_timesync_off_window_open(void) {
    return g_rbe_sess.ts_off_have && !rbe_sched_reached(rbe_sched_now(), g_rbe_sess.ts_off_until);
}

uint32_t rbe_sched_timesync_debt_ms(void) { return g_rbe_sess.ts_debt_ms; }

// Three measured ticks, so a 17 ms tick caps the debt at 51 ms; 50 ms stands in until a tick has
// been measured.
static uint32_t debt_cap(void) { return g_rbe_sess.ts_tick_ema_ms ? 3 * g_rbe_sess.ts_tick_ema_ms : 50; }

// Returns true while the admit must be held, so the caller has to ask again for the same wire
// until it gets false. With a debt of 10 ms, one new wire holds 6 ms and leaves 4; the next holds
// 4 and leaves none.
bool rbe_sched_timesync_pace(uint32_t wire) {
    RbeSchedSession& s = g_rbe_sess;
    const uint32_t now = rbe_sched_now();
    // Active media drops the debt and a running hold at once, so no old debt is paid after it
    // ends. The measured tick length is kept.
    if (rbe_sched_host_flag(g_rbe_host.media_active)) {
        s.ts_debt_ms = 0;
        s.ts_stall_have = 0;
        s.ts_pacing_printed = 0;
        return false;
    }
    // Runs once per wire tick. Repeated calls during a hold skip this block; otherwise each retry
    // would shave again and push the hold's end further out.
    if (!s.ts_wire_have || wire != s.ts_last_wire) {
        // Must be taken before the wire time is overwritten below. It means nothing on the first
        // call, which the test on ts_wire_have covers.
        const uint32_t dt = now - s.ts_wire_time;
        // Just a step to the directly following wire, 1 to 250 ms later, is averaged in, so jumps
        // and pauses do not distort the tick length. The new value weighs one eighth: average 16
        // and dt 24 give (24 + 112) / 8 = 17.
        if (s.ts_wire_have && s.ts_last_wire != 0 && wire == s.ts_last_wire + 1 && dt >= 1 && dt <= FOLD_MAX_MS)
            s.ts_tick_ema_ms = s.ts_tick_ema_ms == 0 ? dt : (dt + 7 * s.ts_tick_ema_ms) / 8;
        s.ts_wire_have = 1;
        s.ts_last_wire = wire;
        s.ts_wire_time = now;
        if (s.ts_debt_ms > 0) {
            const uint32_t before = s.ts_debt_ms;
            const uint32_t shave = std::min<uint32_t>(s.ts_debt_ms, SHAVE_MAX_MS);
            s.ts_debt_ms -= shave;
            s.ts_stall_have = 1;
            s.ts_stall_until = now + shave;
            // Prints at the first payment and whenever the debt is paid off, not on every tick.
            // The debt shown is the one before this payment.
            if (s.ts_debt_ms == 0 || !s.ts_pacing_printed) {
                rbe_sched_log("rbe: timesync pacing (debt=%u ms tick=%u ms \xE2\x80\x94 shaving <=6 ms/tick)", before,
                              s.ts_tick_ema_ms);
                s.ts_pacing_printed = 1;
            }
        }
    }
    if (s.ts_stall_have) {
        // A hold begun a few lines up is caught here in the same call, since its end lies at least
        // 1 ms ahead.
        if (!rbe_sched_reached(now, s.ts_stall_until)) return true;
        s.ts_stall_have = 0;
    }
    return false;
}

// The lead figures are gathered even when time sync is off, because the phase line reports them.
// Only the part after the activity test adds debt.
static void debt_from_running_ahead(int32_t lead) {
    RbeSchedSession& s = g_rbe_sess;
    if (lead < s.lead_min || s.lead_count == 0) s.lead_min = lead;
    if (lead > s.lead_max || s.lead_count == 0) s.lead_max = lead;
    s.lead_sum += lead;
    ++s.lead_count;
    if (!rbe_sched_timesync_active()) return;
    // A lead of zero or more breaks the streak, and so do media, an episode, a held tip or
    // lockstep, during which a negative lead is not counted as running ahead.
    if (rbe_sched_host_flag(g_rbe_host.media_active) || rbe_sched_host_flag(g_rbe_host.episode_active) ||
        rbe_sched_host_flag(g_rbe_host.tip_holding) || rbe_sched_host_flag(g_rbe_host.lockstep_no_invent) || lead >= 0) {
        s.ts_ahead_streak = 0;
        return;
    }
    ++s.ts_ahead_streak;
    // Debt is added at streak lengths 8, 12, 16 and so on, so a short dip adds nothing and a
    // lasting one adds steadily.
    if (s.ts_ahead_streak < AHEAD_STREAK_MIN || s.ts_ahead_streak % 4 != 0) return;
    // Half a tick, kept within 4 to 12 ms: a 17 ms tick adds 8, a 33 ms tick adds 12. Without a
    // measured tick it is 8.
    const uint32_t t = s.ts_tick_ema_ms ? std::clamp<uint32_t>(s.ts_tick_ema_ms / 2, 4, 12) : 8;
    s.ts_debt_ms += t;
    // Counts the full amount, before the cap cuts the debt, so the reported total can exceed what
    // was ever held as debt.
    s.ts_debt_added += t;
    s.ts_debt_ms = std::min(s.ts_debt_ms, debt_cap());
}

// Counts and ages are recorded before the tests, so the phase line shows them with time sync off
// as well. The pause is tested here directly, not through the activity query, so that
// mispredictions dropped by it get their own count.
void rbe_sched_note_mispredict(uint32_t age) {
    RbeSchedSession& s = g_rbe_sess;
    ++s.mp_count;
    s.mp_age_sum += age;
    s.mp_age_max = std::max(s.mp_age_max, age);
    if (!latch_on_unless_zero(&s_timesync, EnvSwitchId::RBE_RB_TIMESYNC, EnvSwitchId::PSX_RB_TIMESYNC)) return;
    if (rbe_sched_host_flag(g_rbe_host.episode_active) || rbe_sched_host_flag(g_rbe_host.tip_holding) ||
        rbe_sched_host_flag(g_rbe_host.media_active)) {
        ++s.mp_suppressed_rb;
        return;
    }
    const uint32_t now = rbe_sched_now();
    if (s.ts_off_have) {
        if (!rbe_sched_reached(now, s.ts_off_until)) {
            ++s.mp_suppressed_off;
            return;
        }
        s.ts_off_have = 0;
    }
    // One and a quarter ticks, or 20 ms without a measured tick. Each tick of age beyond D adds a
    // quarter of that: tick 16, D 3 and age 5 give 20 + 2 * 20 / 4 = 30 ms. D counts as 2 when it
    // is missing or below 1.
    uint32_t a = s.ts_tick_ema_ms ? s.ts_tick_ema_ms * 5 / 4 : 20;
    const uint32_t cap = debt_cap();
    const int32_t d = rbe_sched_have_delay() && rbe_sched_delay() >= 1 ? rbe_sched_delay() : 2;
    if (int64_t(age) > d) a += uint32_t((int64_t(age) - d) * a / 4);
    // Tested before this debt is added, so it asks whether earlier debt is still at the cap. The
    // 18th such note in a row starts the pause and drops the debt; that note itself adds none. One
    // note that finds the debt below the cap starts the count over.
    if (s.ts_debt_ms >= cap) {
        if (++s.ts_pegged_streak > PEGGED_STREAK_MAX) {
            s.ts_off_have = 1;
            s.ts_off_until = now + TIMESYNC_OFF_MS;
            s.ts_pegged_streak = 0;
            s.ts_debt_ms = 0;
            rbe_sched_log("rbe: timesync OFF 10s (mispredicts keep landing at the pacing cap \xE2\x80\x94 transit "
                          "latency, not phase skew)");
            return;
        }
    } else {
        s.ts_pegged_streak = 0;
    }
    ++s.mp_applied;
    s.ts_debt_added += a;
    s.ts_debt_ms = std::min(s.ts_debt_ms + a, cap);
}

// ---- periodic lines ----

static bool line_due(uint8_t* have, uint32_t* last, uint32_t now) {
    // A true answer also starts the next interval, so ask only when the line will then be printed.
    // The interval runs from the last print, not on a fixed grid.
    if (*have && now - *last < LINE_MS) return false;
    *have = 1;
    *last = now;
    return true;
}

static void periodic_lines(uint32_t sim, uint32_t wire, const RbeSchedStats* st) {
    RbeSchedSession& s = g_rbe_sess;
    const uint32_t now = rbe_sched_now();
    const int32_t lead = st->remote_lead;
    if (line_due(&s.runway_line_have, &s.runway_line_time, now)) {
        // The line gives both values: rtt_raw as measured, and rtt raised to the synthetic value
        // when that is larger.
        const uint32_t rtt_raw = rbe_sched_measured_rtt();
        rbe_sched_log("rbe: runway sim=%u wire=%u remote_tip=%u D=%d P=%d pred_depth=%u remote_lead=%d runway_rem=%d "
                      "cushion=%d rtt=%u rtt_raw=%u",
                      sim, wire, st->remote_tip, std::max(rbe_sched_delay(), 0), rbe_sched_prediction(),
                      wire > st->remote_tip ? wire - st->remote_tip : 0, lead, lead, int(s.cushion_rebuild),
                      std::max(rtt_raw, rbe_sched_synthetic_rtt_ms()), rtt_raw);
    }
    if (line_due(&s.phase_line_have, &s.phase_line_time, now)) {
        const bool have = s.lead_count > 0;
        rbe_sched_log("rbe: phase ctrl slot=%d sim=%u lead=%d lead_avg=%d lead_min=%d lead_max=%d debt_ms=%u "
                      "debt_added=%u mispredict=%u mispredict_age_avg=%u mispredict_age_max=%u note_late=%u "
                      "suppressed_rb=%u suppressed_off=%u D=%d",
                      g_rbe_host.local_slot ? *g_rbe_host.local_slot : -1, sim, lead,
                      have ? int32_t(s.lead_sum / int64_t(s.lead_count)) : lead, have ? s.lead_min : lead,
                      have ? s.lead_max : lead, s.ts_debt_ms, s.ts_debt_added, s.mp_count,
                      s.mp_count ? s.mp_age_sum / s.mp_count : 0, s.mp_age_max, s.mp_applied, s.mp_suppressed_rb,
                      s.mp_suppressed_off, rbe_sched_delay());
        // Only the lead figures cover the time since the last phase line; misprediction counts and
        // added debt keep running. The zeros are no real extremes: with lead_count at 0 the next
        // lead replaces both.
        s.lead_sum = 0;
        s.lead_count = 0;
        s.lead_min = s.lead_max = 0;
    }
}

// ---- automatic delay ----

static bool request_delay(int32_t target) {
    QNetSession* session = rbe_sched_session();
    // The range test protects the narrowing to 8 bits, where 256 would turn into 0.
    if (!session || !g_rbe_session_ops.request_delay_change || target < 0 || target > 255) return false;
    // Only a positive result counts as accepted. Both callers update their change times just in
    // that case, so a refused request can be made again.
    return g_rbe_session_ops.request_delay_change(session, uint8_t(target)) > 0;
}

// Every five seconds or so it takes the window filled by the scorecard step and the miss counters,
// updates the transit estimate, picks a target within one or two ticks of D and asks for it once
// enough evaluations agree.
static void auto_delay(void) {
    RbeSchedSession& s = g_rbe_sess;
    RbeSchedKeep& k = g_rbe_keep;
    if (s_auto_delay < 0) {
        latch_on_unless_zero(&s_auto_delay, EnvSwitchId::RBE_RB_AUTO_DELAY, EnvSwitchId::PSX_RB_AUTO_DELAY);
        if (s_auto_delay)
            rbe_sched_log("rbe: auto delay ON (\xC2\xA7"
                          "57: D provisioned from arrival misses/lateness, host-proposed; RBE_RB_AUTO_DELAY=0 off)");
    }
    if (!s_auto_delay || !rbe_sched_session() || !rbe_sched_real_delay_enabled()) return;
    const uint32_t now = rbe_sched_now();
    // The evaluation time survives a session reset, so a reset does not bring the next evaluation
    // forward.
    if (k.ad_eval_have && now - k.ad_last_eval <= AUTO_EVAL_MS) return;
    k.ad_eval_have = 1;
    k.ad_last_eval = now;
    // Copied and cleared before the early returns below, so a window spoiled by media or too short
    // is thrown away and not mixed into the next.
    const uint32_t m = s.ad_ticks, misses = s.ad_misses, late_n = s.ad_late_n, late_sum = s.ad_late_sum,
                   late_max = s.ad_late_max;
    const int64_t n = s.ad_lead_sum;
    s.ad_ticks = s.ad_misses = s.ad_late_n = s.ad_late_sum = s.ad_late_max = 0;
    s.ad_lead_sum = 0;
    if (rbe_sched_host_flag(g_rbe_host.media_active)) return;
    if (m < AUTO_MIN_TICKS) {
        k.ad_agree = 0;
        return;
    }
    const int32_t d = rbe_sched_delay();
    // Average lead in sixteenths of a tick: 300 ticks with a lead sum of 900 give 48, which is 3.0
    // ticks.
    const int64_t p16 = n * 16 / int64_t(m);
    // What the lead falls short of D - 1 is taken as transit. D 5 with an average lead of 3.0
    // gives 64 - 48 = 16, one tick. The result stays between 0 and 12 ticks.
    const uint32_t sample = uint32_t(std::clamp<int64_t>(int64_t(d - 1) * 16 - p16, 0, 192));
    s.transit16 = s.transit_have ? (sample + 7 * s.transit16) / 8 : sample;
    s.transit_have = 1;
    // Returns only after the transit estimate is updated, because the cushion check uses it on
    // every peer, while slot 0 alone proposes delays.
    if (rbe_sched_local_slot() != 0) return;
    // Misses per thousand ticks in whole numbers: 6 of 300 give 20, which does not yet raise the
    // delay; 7 give 23, which does.
    const uint32_t rate = misses * 1000 / m;
    int32_t target = d;
    const uint32_t late_avg = late_n ? late_sum / late_n : 0;
    if (rate > 20 && late_n > 0) {
        const uint32_t tick = s.ts_tick_ema_ms ? s.ts_tick_ema_ms : 17;
        // Average lateness rounded up to whole ticks, at least 1 and at most 2: 20 ms at a 17 ms
        // tick gives 2, and 50 ms would need 3 but is held to 2.
        target = d + int32_t(std::clamp<uint32_t>((late_avg + tick - 1) / tick, 1, 2));
    } else if (rate == 0 && p16 >= 48) {
        // Lowering goes one tick at a time, and needs a miss rate of 0 and an average lead of at
        // least 3 ticks.
        target = d - 1;
    }
    // The limits can turn an unchanged target into a change: D 4 with no reason to move becomes 5
    // and takes the raising path.
    target = std::clamp<int32_t>(target, g_rbe_host.relay_only ? DELAY_FLOOR_RELAY : DELAY_FLOOR, DELAY_CEILING);

    bool ask = false;
    if (target == d) {
        k.ad_agree = 0;
        k.ad_last_target = d;
    } else if (target > d) {
        // Until a first change has been accepted, a raise is asked for at once. After that it
        // takes two evaluations in a row with the same target and 30 seconds since the last
        // change.
        if (!k.ad_changed) {
            k.ad_agree = target != k.ad_last_target ? 1 : k.ad_agree + 1;
            ask = true;
        } else if (target != k.ad_last_target) {
            k.ad_agree = 1;
        } else {
            ++k.ad_agree;
            ask = k.ad_agree >= 2 && now - k.ad_last_change >= AUTO_CHANGE_GAP_MS;
        }
        k.ad_last_target = target;
    } else {
        if (target == k.ad_last_target) {
            ++k.ad_agree;
            // Lowering is slower than raising: three evaluations in a row with the same target, 30
            // seconds since a change if there was one, and 30 seconds without a prediction-cap
            // freeze.
            ask = k.ad_agree > 2 && (!k.ad_changed || now - k.ad_last_change >= AUTO_CHANGE_GAP_MS) &&
                  (!s.freeze_stall_have || now - s.last_freeze_stall >= AUTO_CHANGE_GAP_MS);
        } else {
            k.ad_agree = 1;
        }
        k.ad_last_target = target;
    }
    // A refused request leaves the agreement count standing, so the next evaluation with the same
    // target can ask again.
    if (!ask || !request_delay(target)) return;
    k.ad_agree = 0;
    k.ad_changed = 1;
    k.ad_last_change = now;
    rbe_sched_log("rbe: auto delay %d \xE2\x86\x92 %d (arrival: miss=%u/%u (%u\xE2\x80\xB0) late avg=%ums max=%ums n=%u "
                  "lead_avg=%.2f transit_est=%.2f ticks)",
                  d, target, misses, m, rate, late_avg, late_max, late_n, double(p16) / 16.0,
                  s.transit_have ? double(s.transit16) / 16.0 : 0.0);
}

// ---- adaptive delay ----

void rbe_sched_adaptive_bump(void) {
    RbeSchedSession& s = g_rbe_sess;
    if (!latch_on_unless_zero(&s_adapt_delay, EnvSwitchId::RBE_RB_ADAPT_DELAY, EnvSwitchId::PSX_RB_ADAPT_DELAY)) return;
    if (!rbe_sched_session() || rbe_sched_local_slot() != 0 || rbe_sched_host_flag(g_rbe_host.media_active)) return;
    const uint32_t now = rbe_sched_now();
    // The first entry, or one more than 5 seconds after the window began, opens a new window and
    // counts as its first.
    if (!s.adapt_win_have || now - s.adapt_win_start > ADAPT_WINDOW_MS) {
        s.adapt_win_have = 1;
        s.adapt_win_start = now;
        s.adapt_entries = 1;
        return;
    }
    ++s.adapt_entries;
    const int32_t d = rbe_sched_delay();
    // The third entry in a window is the first that can ask. Accepted bumps stay at least 10
    // seconds apart, and D 15 is the last value raised, to 16.
    if (s.adapt_entries <= 2 || (s.adapt_bump_have && now - s.adapt_last_bump <= ADAPT_BUMP_GAP_MS) ||
        d > int32_t(ADAPT_MAX_D))
        return;
    if (!request_delay(d + 1)) return;
    // Set only after acceptance, so the next bump needs three fresh entries; a refusal keeps the
    // count and the next entry in the window tries again.
    s.adapt_entries = 0;
    s.adapt_bump_have = 1;
    s.adapt_last_bump = now;
    s.adapt_win_start = now;
    rbe_sched_log("rbe: adaptive delay bump %d \xE2\x86\x92 %d (pcap freezes in window; P stays %d)", d, d + 1,
                  rbe_sched_prediction());
}

// ---- cushion rebuild ----

bool rbe_sched_cushion_rebuilding(void) { return g_rbe_sess.cushion_rebuild != 0; }

void rbe_sched_note_episode_boundary(void) {
    RbeSchedSession& s = g_rbe_sess;
    s.ts_pegged_streak = 0;
    // A boundary during a running rebuild does not restart its clock, so a run of episodes cannot
    // keep pushing the 400 ms hold back.
    if (s.cushion_rebuild) return;
    const uint32_t now = rbe_sched_now();
    s.cushion_rebuild = 1;
    s.cushion_start = now ? now : 1;
}

void rbe_sched_timesync_on_episode_boundary(void) { rbe_sched_note_episode_boundary(); }

// Arming again moves the deadline to 2.5 seconds from now. The cushion check disarms it when the
// cushion is rebuilt, or when it finds an excessive lead after the deadline.
void rbe_sched_arm_absurd_invent_catchup(void) {
    RbeSchedSession& s = g_rbe_sess;
    const uint32_t deadline = rbe_sched_now() + CATCHUP_MS;
    s.catchup_armed = 1;
    s.catchup_deadline = deadline ? deadline : 1;
    rbe_sched_log("rbe: absurd invent catchup armed %u ms (baseline-abort realign \xE2\x80\x94 invent allowed despite "
                  "absurd lead)",
                  uint32_t(CATCHUP_MS));
}

// Ends the rebuild, or leaves it on. With D 5 and P 4 a lead of 5 to 9 ends it at once, a lead
// from the achievable value up to 4 ends it after the hold time, and a lead above 9 is too large
// to count. A lead below the achievable value changes nothing.
static void cushion_check(int32_t lead) {
    RbeSchedSession& s = g_rbe_sess;
    if (!s.cushion_rebuild || rbe_sched_host_flag(g_rbe_host.episode_active)) return;
    const uint32_t now = rbe_sched_now();
    const int32_t d = rbe_sched_delay();
    const int32_t e = std::max(d, 0);
    const int32_t p = g_rbe_host.prediction && rbe_sched_prediction() >= 1 ? rbe_sched_prediction() : 4;
    int32_t h = d + p;
    // Keeps the accepted range at least two ticks above D: D 5 with P 1 gives 6, which becomes 7.
    if (h <= e + 1) h = e + 2;
    int32_t achievable = d - 1;
    if (s.transit_have) {
        // Takes the transit, rounded to the nearest tick, off D - 1, but not below 1: D 5 with an
        // estimate of 32 sixteenths gives 5 - 2 - 1 = 2.
        const int32_t x = std::max<int32_t>(d - int32_t((s.transit16 + 8) / 16) - 1, 1);
        if (x < d) achievable = x;
    }
    if (lead >= e && lead <= h) {
        s.cushion_rebuild = 0;
        s.catchup_armed = 0;
        rbe_sched_log("rbe: cushion rebuilt FULL remote_lead=%d D=%d", lead, d);
    } else if (lead >= achievable && lead < e && lead <= h) {
        // Counted from the boundary that began the rebuild, not from when the lead came into
        // range, so a lead arriving there after 400 ms is accepted at once.
        const uint32_t held = now - s.cushion_start;
        if (held < CUSHION_ACH_HOLD_MS) return;
        s.cushion_rebuild = 0;
        s.catchup_armed = 0;
        rbe_sched_log("rbe: cushion rebuilt ACH remote_lead=%d achievable=%d D=%d transit_est=%.2f held=%ums", lead,
                      achievable, d, s.transit_have ? double(s.transit16) / 16.0 : 0.0, held);
    } else if (lead > h) {
        const bool catching_up = s.catchup_armed && !rbe_sched_reached(now, s.catchup_deadline);
        // Done before the rate limit of the line below, so an expired catchup is dropped even when
        // nothing is printed.
        if (!catching_up) s.catchup_armed = 0;
        if (!line_due(&s.absurd_line_have, &s.absurd_line_time, now)) return;
        if (catching_up)
            rbe_sched_log("rbe: cushion CATCHUP (absurd lead=%d > %d \xE2\x80\x94 invent allowed until catchup expires)",
                          lead, h);
        else
            rbe_sched_log("rbe: cushion KEEP (absurd lead=%d > %d \xE2\x80\x94 not a rebuilt cushion; refuse invent)",
                          lead, h);
    }
}

// ---- scorecard ----

static void scorecard_open(uint32_t now) {
    RbeSchedSession& s = g_rbe_sess;
    s.sc_open = 1;
    s.sc_start = now ? now : 1;
    // Episode, replay and miss counts run on elsewhere; their present values are kept here so the
    // closing line can show increases.
    s.sc_base_episodes = g_rbe_host.episode_count ? g_rbe_host.episode_count(g_rbe_host.context) : 0;
    s.sc_base_replay = g_rbe_host.replay_ticks_total ? g_rbe_host.replay_ticks_total(g_rbe_host.context) : 0;
    s.sc_base_gap1 = s.inv_gap1_reason;
    s.sc_base_tip_stale = s.inv_tip_stale;
    s.sc_lead_min = s.sc_lead_max = 0;
    s.sc_lead_sum = 0;
    s.sc_lead_n = 0;
    s.sc_slack_min = s.sc_slack_max = s.sc_slack_n = 0;
    s.sc_slack_sum = 0;
    s.sc_miss_need = 0;
}

// A count below its base has been restarted, so the whole new count is the increase: base 10 and
// now 3 give 3.
static uint32_t since(uint32_t now, uint32_t base) { return now >= base ? now - base : now; }

static void scorecard(uint32_t sim, uint32_t wire, int32_t lead) {
    RbeSchedSession& s = g_rbe_sess;
    const uint32_t now = rbe_sched_now();
    if (!s.sc_open) scorecard_open(now);
    // Samples once per guest tick; a repeated call with the same sim would otherwise weigh a held
    // tick more heavily.
    if (!s.sim_have || s.last_sim != sim) {
        s.sim_have = 1;
        s.last_sim = sim;
        if (s.sc_lead_n == 0 || lead < s.sc_lead_min) s.sc_lead_min = lead;
        if (s.sc_lead_n == 0 || lead > s.sc_lead_max) s.sc_lead_max = lead;
        s.sc_lead_sum += lead;
        ++s.sc_lead_n;
        if (!rbe_sched_host_flag(g_rbe_host.episode_active) && !rbe_sched_host_flag(g_rbe_host.tip_holding) &&
            lead >= -int32_t(LEAD_WINDOW_LIMIT) && lead <= int32_t(LEAD_WINDOW_LIMIT)) {
            // Ticks and lead sum must grow together, since the automatic delay divides one by the
            // other. Episodes, held tips and leads beyond 31 either way are left out of both.
            ++s.ad_ticks;
            s.ad_lead_sum += lead;
        }
        QNetSession* session = rbe_sched_session();
        if (session && g_rbe_session_ops.remote_arrival_age_ms) {
            const int32_t local = g_rbe_host.local_slot ? *g_rbe_host.local_slot : -1;
            for (int slot = 0; slot < int(RBE_SCHED_SLOTS); ++slot) {
                if (slot == local) continue;
                const int64_t age = g_rbe_session_ops.remote_arrival_age_ms(session, slot, wire);
                // A negative age gives no sample, so such a slot does not pull the slack figures
                // down.
                if (age < 0) continue;
                const uint32_t a = uint32_t(std::min<int64_t>(age, UINT32_MAX));
                if (s.sc_slack_n == 0 || a < s.sc_slack_min) s.sc_slack_min = a;
                if (s.sc_slack_n == 0 || a > s.sc_slack_max) s.sc_slack_max = a;
                s.sc_slack_sum += a;
                ++s.sc_slack_n;
            }
        }
    }
    if (now - s.sc_start <= SCORECARD_MS) return;
    const uint32_t episodes = g_rbe_host.episode_count ? g_rbe_host.episode_count(g_rbe_host.context) : 0;
    const uint64_t replay = g_rbe_host.replay_ticks_total ? g_rbe_host.replay_ticks_total(g_rbe_host.context) : 0;
    const uint32_t ep = since(episodes, s.sc_base_episodes);
    const uint64_t replayed = replay >= s.sc_base_replay ? replay - s.sc_base_replay : replay;
    rbe_sched_log("rbe: scorecard dt=%.1fs ep=+%u depth_avg=%.1f gap1=+%u tip_stale=+%u miss_need=%u lead avg=%.2f "
                  "min=%d max=%d slack avg=%.0fms min=%u max=%u n=%u transit_est=%.2f D=%d cushion=%d",
                  double(now - s.sc_start) / 1000.0, ep, ep ? double(replayed) / double(ep) : 0.0,
                  since(s.inv_gap1_reason, s.sc_base_gap1), since(s.inv_tip_stale, s.sc_base_tip_stale), s.sc_miss_need,
                  s.sc_lead_n ? double(s.sc_lead_sum) / double(s.sc_lead_n) : 0.0, s.sc_lead_min, s.sc_lead_max,
                  s.sc_slack_n ? double(s.sc_slack_sum) / double(s.sc_slack_n) : 0.0, s.sc_slack_min, s.sc_slack_max,
                  s.sc_slack_n, s.transit_have ? double(s.transit16) / 16.0 : -1.0, rbe_sched_delay(),
                  int(s.cushion_rebuild));
    // The next period starts at the time of this line, with fresh bases.
    scorecard_open(now);
}

// ---- the pre-admit bookkeeping, in its order ----

void rbe_sched_bookkeeping(uint32_t sim, uint32_t wire, const RbeSchedStats* stats) {
    // The order matters. The lead is recorded before the phase line prints and clears the figures.
    // The automatic delay closes its window before the scorecard step adds this tick to the next
    // one, and refreshes the transit estimate before the cushion check reads it. stats must not be
    // null.
    debt_from_running_ahead(stats->remote_lead);
    periodic_lines(sim, wire, stats);
    auto_delay();
    scorecard(sim, wire, stats->remote_lead);
    cushion_check(stats->remote_lead);
}
