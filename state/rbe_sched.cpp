// Admit decisions. A pre-admit tracks the remote tip, lets the host veto, pays time-sync debt and
// runs the timing bookkeeping. Each missing remote input then walks a fixed ladder: count the miss,
// forbid prediction in lockstep, wait out the boot prefix, freeze beyond the prediction cap, refuse
// while the cushion is rebuilt, and only then weigh the wait against an invent: a tip-stale wait
// when gap-1 inventing is off, a short gap-1 grace, or at deeper gaps one round trip and then the
// strict runway grace. Holds name themselves in the stall tag; an invention empties it.
#include "state/rbe_sched.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env_switch.h"
#include "state/rbe_sched_state.h"

// Decides, one admit attempt at a time, whether the next guest tick waits or runs, and keeps the
// counters and timers behind those answers. An attempt enters through rbe_sched_pre_admit; a
// missing remote input goes to rbe_sched_on_remote_miss, one that is present to
// rbe_sched_note_remote_hit, and a successful attempt ends in rbe_sched_post_admit, which lifts
// the freeze and empties the stall tag. Held attempts come back with the same wire, so much of the
// state remembers the last wire seen in order to count or time it once. That state sits in
// g_rbe_sess, which a reset replaces whole, while g_rbe_keep outlives the reset.
RbeSchedHost g_rbe_host;
RbeSchedSessionOps g_rbe_session_ops;
RbeSchedSession g_rbe_sess;
// Kept apart from g_rbe_sess because rbe_sched_reset_session overwrites that struct as a whole. A
// field that must survive a reset or a new bind belongs here.
RbeSchedKeep g_rbe_keep;

// Latched switch decisions (-1 or -2: not read yet).
static int32_t s_grace_floor = -1;
static EnvSwitchCopy s_grace_floor_copy{&s_grace_floor, -1};
static int32_t s_gap1_invent = -1;
static EnvSwitchCopy s_gap1_invent_copy{&s_gap1_invent, -1};
// Not read yet has to be -2 here, since -1 is already a real answer (adaptive).
static int32_t s_gap1_cap = -2;  // -1 adaptive, else the flat cap
static EnvSwitchCopy s_gap1_cap_copy{&s_gap1_cap, -2};
static int32_t s_pacing_diag = -1;
static EnvSwitchCopy s_pacing_diag_copy{&s_pacing_diag, -1};

enum : uint32_t {
    TICK_MS_DEFAULT = 17,        // tick interval assumed before one is measured
    FOLD_MAX_MS = 250,           // longer intervals are pauses, not rhythm
    STATS_LINE_MS = 5000,
    PACING_LINE_MS = 1000,
    HOLE_LINE_MS = 1000,
    // Compared with a strict "greater than", so a new line needs a gap of at least 50 ms.
    INVENT_LINE_QUIET_MS = 49,
    INVENT_BURST_EVERY = 16,
    // Tested with >=, so the 15th strict expiry in a row opens the window.
    GRACE_OFF_STREAK = 15,
    GRACE_OFF_MS = 5000,
    // Tested with >, so it takes the tenth expiry in a row to arm the shrink.
    GAP1_SHRINK_STREAK = 9,
    GAP1_SHRINK_MS = 1000,
    GAP1_SHRINK_CAP_MS = 6,
    RUNWAY_GRACE_CAP_MS = 12,
    LATE_ARRIVAL_MAX_MS = 1999,
};

// ---- host reads ----

uint32_t rbe_sched_now(void) { return g_rbe_host.now_ms ? g_rbe_host.now_ms(g_rbe_host.context) : 0; }

// The flag must come from g_rbe_host itself, because it is called with that table's context.
bool rbe_sched_host_flag(bool (*flag)(void*)) { return flag && flag(g_rbe_host.context); }

QNetSession* rbe_sched_session(void) { return g_rbe_host.session ? *g_rbe_host.session : nullptr; }

bool rbe_sched_have_delay(void) { return g_rbe_host.delay != nullptr; }

int32_t rbe_sched_delay(void) { return g_rbe_host.delay ? int32_t(*g_rbe_host.delay) : 0; }

int32_t rbe_sched_prediction(void) { return g_rbe_host.prediction ? *g_rbe_host.prediction : 0; }

int32_t rbe_sched_local_slot(void) { return g_rbe_host.local_slot ? *g_rbe_host.local_slot : 0; }

uint32_t rbe_sched_measured_rtt(void) { return g_rbe_host.rtt_ms ? g_rbe_host.rtt_ms(g_rbe_host.context) : 0; }

// The signed difference keeps the order right across the clock's wrap, as long as the two times
// are less than 2^31 ms apart. With now 0xFFFFFFFE and deadline 5 the difference is -7, so the
// deadline is still ahead.
bool rbe_sched_reached(uint32_t now, uint32_t deadline) { return int32_t(now - deadline) >= 0; }

void rbe_sched_log(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// An empty first switch counts as unset and falls through to the second. The result can still be
// null or empty, so callers test for both.
const char* rbe_sched_switch_text(int first, int fallback) {
    const char* value = env_text(EnvSwitchId(first));
    if (value && value[0]) return value;
    return env_text(EnvSwitchId(fallback));
}

// Needs at least one parsed digit: "0" and "00" are zero, while null, an empty string and "off"
// are not. A switch that is on unless zero therefore stays on when its text is unreadable.
bool rbe_sched_value_is_zero(const char* value) {
    if (!value) return false;
    char* end = nullptr;
    long parsed = std::strtol(value, &end, 10);
    return end != value && parsed == 0;
}

static bool switch_on_unless_zero(EnvSwitchId first, EnvSwitchId fallback) {
    return !rbe_sched_value_is_zero(rbe_sched_switch_text(int(first), int(fallback)));
}

// ---- small shared rules ----

uint32_t rbe_sched_synthetic_rtt_ms(void) {
    // Integer steps by D: 1 gives 8, 2 gives 34 / 4 = 8, 3 gives 12, 4 gives 17, 5 gives 21, and
    // anything above gives 24. An unknown or non-positive delay gives 17. The result is never 0,
    // so the waits built on it keep a length even when no round trip has been measured.
    if (!rbe_sched_have_delay()) return 17;
    int32_t d = rbe_sched_delay();
    if (d <= 0) return 17;
    if (d == 1) return 8;
    if (d <= 5) return uint32_t(d) * 17 / 4;
    return 24;
}

// An average of intervals: the first sample as it is, later ones weighted in by 1 / weight.
static void fold_average(uint32_t* average, uint32_t dt, uint32_t weight) {
    *average = *average == 0 ? dt : (dt + (weight - 1) * *average) / weight;
}

// Stops at 0 instead of wrapping when the wire is at or below the tip: tip 100 gives 3 for wire
// 103 and 0 for wire 98. A gap of 0 on a miss therefore means a hole below the tip or at it, not a
// prediction ahead of it.
static uint32_t gap_of(uint32_t wire, uint32_t tip) { return wire > tip ? wire - tip : 0; }

// Null empties the tag and longer text is cut to the buffer. The text must not point into the tag
// itself, as snprintf does not allow overlapping buffers.
void rbe_sched_set_admit_stall(const char* text) {
    if (!text) text = "";
    std::snprintf(g_rbe_sess.stall_tag, sizeof g_rbe_sess.stall_tag, "%s", text);
}

void rbe_sched_clear_admit_stall(void) { g_rbe_sess.stall_tag[0] = '\0'; }

// Returns the live buffer, not a copy: its text changes with the next hold, invention or reset.
const char* rbe_sched_admit_stall_tag(void) { return g_rbe_sess.stall_tag; }

bool rbe_sched_pcap_frozen(void) { return g_rbe_sess.pcap_frozen != 0; }

void rbe_sched_set_session_ops(const RbeSchedSessionOps* ops) { g_rbe_session_ops = ops ? *ops : RbeSchedSessionOps{}; }

void rbe_sched_reset_session(void) {
    g_rbe_sess = RbeSchedSession{};
    rbe_sched_timing_forget_latches();
}

void rbe_sched_forget_all_for_test(void) {
    rbe_sched_bind(nullptr);
    rbe_sched_set_session_ops(nullptr);
    g_rbe_keep = RbeSchedKeep{};
}

void rbe_sched_bind(const RbeSchedHost* host) {
    rbe_sched_reset_session();
    g_rbe_host = host ? *host : RbeSchedHost{};
}

// ---- statistics lines ----

static void admit_stats_line_when_due(void) {
    RbeSchedSession& s = g_rbe_sess;
    uint32_t now = rbe_sched_now();
    // The have flag lets the first call print at once, since 0 is a valid clock reading and cannot
    // mean "no line yet". The line is only tried on events such as a grace, a freeze or an
    // invented admit, so a quiet session prints none.
    if (s.stats_line_have && now - s.stats_line_time < STATS_LINE_MS) return;
    s.stats_line_have = 1;
    s.stats_line_time = now;
    rbe_sched_log("rbe: admit stats invent_gap1=%u gap2=%u gap3+=%u gap1_grace=%u gap1_case_a=%u gap1_case_b=%u "
                  "tip_ema=%u invent_runway_empty=%u invent_tip_stale=%u invent_gap1_legacy=%u cushion_wait=%u "
                  "pcap_stalls=%u pcap_enters=%u freeze=%d D=%d P=%d cushion=%d mispredict=%u note_late=%u "
                  "suppressed_rb=%u suppressed_off=%u debt_ms=%u debt_added=%u",
                  s.inv_gap1, s.inv_gap2, s.inv_gap3, s.gap1_graces, s.gap1_case_a, s.gap1_case_b,
                  s.tip_arrival_ema_ms, s.inv_runway_empty, s.inv_tip_stale, s.inv_gap1_reason, s.cushion_waits,
                  s.pcap_stalls, s.pcap_enters, int(s.pcap_frozen), rbe_sched_delay(), rbe_sched_prediction(),
                  int(s.cushion_rebuild), s.mp_count, s.mp_applied, s.mp_suppressed_rb, s.mp_suppressed_off,
                  s.ts_debt_ms, s.ts_debt_added);
}

static bool pacing_diag_on(void) {
    if (s_pacing_diag < 0) {
        const char* v = rbe_sched_switch_text(int(EnvSwitchId::RBE_CROSS_OS_PACING_DIAG),
                                              int(EnvSwitchId::PSX_NETPLAY_CROSS_OS_PACING_DIAG));
        // Unlike the gap-1 switch this one is off by default, and only the exact text "1" turns it
        // on.
        s_pacing_diag = v && std::strcmp(v, "1") == 0 ? 1 : 0;
    }
    return s_pacing_diag == 1;
}

static void pacing_line_when_due(uint32_t sim, const RbeSchedStats* stats) {
    if (!pacing_diag_on()) return;
    RbeSchedSession& s = g_rbe_sess;
    uint32_t now = rbe_sched_now();
    if (s.pacing_line_have && now - s.pacing_line_time < PACING_LINE_MS) return;
    s.pacing_line_have = 1;
    s.pacing_line_time = now;
    // The order here must match the d[0] to d[7] arguments of the line below and stay the same
    // from call to call, because pacing_prev is matched by index alone.
    const uint32_t counts[8] = {s.ts_debt_added, s.inv_gap1,      s.inv_gap2,         s.inv_gap3,
                                s.gap1_graces,   s.inv_tip_stale, s.inv_runway_empty, s.cushion_waits};
    uint32_t d[8];
    for (int i = 0; i < 8; ++i) {
        // Growth since the last printed line, not since the last call: the early returns above
        // leave pacing_prev untouched. Counters and previous values share g_rbe_sess, so a session
        // reset zeroes them together.
        d[i] = counts[i] - s.pacing_prev[i];
        s.pacing_prev[i] = counts[i];
    }
    const uint32_t tip_age = s.tip_advanced ? now - s.tip_time : 0;
    rbe_sched_log("rbe: cross_os_pacing platform=%s slot=%d sim=%u hr=%u remote_lead=%d D=%d P=%d tip_ema=%u "
                  "tip_age=%u debt_ms=%u d_debt_added=%u d_invent_gap1=%u gap2=%u gap3+=%u grace=%u tip_stale=%u "
                  "runway=%u cushion_wait=%u stall=%s freeze=%d cushion=%d",
                  "linux", g_rbe_host.local_slot ? *g_rbe_host.local_slot : -1, sim, stats ? stats->remote_tip : 0,
                  stats ? stats->remote_lead : 0, rbe_sched_delay(), rbe_sched_prediction(), s.tip_arrival_ema_ms,
                  tip_age, s.ts_debt_ms, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7],
                  s.stall_tag[0] ? s.stall_tag : "-", int(s.pcap_frozen), int(s.cushion_rebuild));
}

// ---- pre-admit ----

static void track_remote_tip(uint32_t tip, uint32_t now) {
    RbeSchedSession& s = g_rbe_sess;
    // The first tip only sets the baseline. It has no earlier arrival to measure from, so it
    // neither feeds the average nor sets tip_advanced.
    if (!s.tip_have) {
        s.tip_have = 1;
        s.tip_last = tip;
        s.tip_time = now;
        return;
    }
    if (tip == s.tip_last) return;
    const uint32_t dt = now - s.tip_time;
    // A pause is left out of the average, yet the time below still moves, so the next interval is
    // measured from this arrival. With an average of 16 and a new interval of 20 the result is (20
    // + 3 * 16) / 4 = 17.
    if (dt >= 1 && dt <= FOLD_MAX_MS) fold_average(&s.tip_arrival_ema_ms, dt, 4);
    s.tip_last = tip;
    s.tip_time = now;
    s.tip_advanced = 1;
}

int rbe_sched_pre_admit(uint32_t sim, uint32_t wire, const RbeSchedStats* stats) {
    if (!stats) return 0;
    // Comes before both holds, so that tip arrivals are still timed while attempts are being held;
    // otherwise the average would take in the length of the hold.
    track_remote_tip(stats->remote_tip, rbe_sched_now());
    const char* tag = nullptr;
    if (g_rbe_host.pre_admit_hold && g_rbe_host.pre_admit_hold(g_rbe_host.context, sim, wire, &tag)) {
        rbe_sched_set_admit_stall(tag && tag[0] ? tag : "pre_admit_hold");
        pacing_line_when_due(sim, stats);
        return 1;
    }
    // The order of the tests matters: rbe_sched_timesync_pace is not called at all during an
    // episode or while time sync is inactive.
    if (!rbe_sched_host_flag(g_rbe_host.episode_active) && rbe_sched_timesync_active() &&
        rbe_sched_timesync_pace(wire)) {
        rbe_sched_set_admit_stall("timesync_pace");
        pacing_line_when_due(sim, stats);
        return 1;
    }
    // Reached only when neither hold fired, so a held attempt does no bookkeeping.
    rbe_sched_bookkeeping(sim, wire, stats);
    pacing_line_when_due(sim, stats);
    return 0;
}

// ---- invent grace ----

static int32_t grace_floor(void) {
    if (s_grace_floor < 0) {
        const char* v = rbe_sched_switch_text(int(EnvSwitchId::RBE_RB_INVENT_GRACE_MS),
                                              int(EnvSwitchId::PSX_RB_INVENT_GRACE_MS));
        // Clamped to 0..200 ms, 8 when unset. A floor of 0 turns the grace off in invent_grace,
        // which then invents at once.
        s_grace_floor = v && v[0] ? int32_t(std::clamp<int64_t>(env_number_value(v, 8), 0, 200)) : 8;
        rbe_sched_log("rbe: invent grace floor=%d ms (minimum stall before hold-last invent; RBE_RB_INVENT_GRACE_MS "
                      "\xE2\x80\x94 actual per-stall budget scales up from measured/synth RTT, see 'rb invent grace "
                      "budget' lines; gap=1 uses a short cap, see \xC2\xA7"
                      "23)",
                      s_grace_floor);
    }
    return s_grace_floor;
}

// true: keep holding; false: invent now.
static bool invent_grace(int slot, uint32_t wire, uint32_t cap, bool strict) {
    // Runs one wait per slot. The first call for a wire starts the clock and holds; later calls
    // for the same wire hold until the budget has passed. Both the gap-1 and the runway grace
    // share this wait, and strict marks the runway calls, whose expiries count towards switching
    // the grace off.
    RbeSchedSession& s = g_rbe_sess;
    const int32_t floor = grace_floor();
    const uint32_t now = rbe_sched_now();
    if (floor == 0 || slot < 0 || slot >= int(RBE_SCHED_SLOTS)) return false;
    // While the off window is open every caller gets "invent now", gap-1 graces included, and the
    // slot's wait is left as it was.
    if (s.grace_off_have) {
        if (!rbe_sched_reached(now, s.grace_off_until)) return false;
        s.grace_off_have = 0;
    }
    RbeGraceWait& g = g_rbe_keep.grace[slot];
    if (!g.have || g.wire != wire) {
        if (g.have) {
            // The previous wire's wait ended before its budget, so the run of late inputs is
            // broken.
            if (!g.expired) s.grace_expiry_streak = 0;
            const uint32_t dt = now - g.start;
            // Two waits for neighbouring wires start about one tick apart, which gives a sample of
            // the tick length. A jump in wires would span several ticks and is left out.
            if (wire == g.wire + 1 && dt >= 1 && dt <= FOLD_MAX_MS) fold_average(&s.tick_ema_ms, dt, 4);
        }
        g = RbeGraceWait{1, 0, 0, wire, now};
        return true;
    }
    const uint32_t rtt_raw = rbe_sched_measured_rtt();
    const uint32_t rtt = std::max(rbe_sched_synthetic_rtt_ms(), rtt_raw);
    const uint32_t tick = s.tick_ema_ms ? s.tick_ema_ms : TICK_MS_DEFAULT;
    const int32_t d = rbe_sched_delay();
    const uint32_t delay_ms = d > 0 ? uint32_t(d) * tick : 0;
    // Half the span covered by the delay, held between 20 and 80 ms. As it is never below 20, it
    // can only bite on a flat gap-1 cap above 20; the other callers pass 20 or less.
    const uint32_t delay_cap = delay_ms < 40 ? 20 : delay_ms > 161 ? 80 : delay_ms / 2;
    // One and a half round trips, raised to the floor, then cut by the caps, which win over the
    // floor. With D = 2, a 17 ms tick and a measured 10 ms, the wish is 15 ms and delay_cap is 20,
    // so a runway cap of 12 makes the budget 12. A floor of 200 would also end at 12.
    const uint32_t budget = std::min(std::max(rtt + rtt / 2, uint32_t(floor)), std::min(cap, delay_cap));
    if (!g.printed) {
        g.printed = 1;
        rbe_sched_log("rbe: invent grace budget=%u ms (floor=%d rtt=%u rtt_raw=%u tick_ema=%u delay_ms=%u cap=%u) "
                      "slot=%d wire=%u",
                      budget, floor, rtt, rtt_raw, s.tick_ema_ms, delay_ms, cap, slot, wire);
    }
    if (now - g.start < budget) return true;
    // Later polls of an expired wire come through here again, so the flag makes each wait count
    // once in the streak.
    if (!g.expired) {
        g.expired = 1;
        if (strict && ++s.grace_expiry_streak >= GRACE_OFF_STREAK) {
            s.grace_off_have = 1;
            s.grace_off_until = now + GRACE_OFF_MS;
            s.grace_expiry_streak = 0;
            rbe_sched_log("rbe: invent grace OFF 5s (remote input consistently later than %u ms)", budget);
        }
    }
    return false;
}

// ---- gap 1 ----

static bool gap1_invent_on(void) {
    if (s_gap1_invent < 0) {
        s_gap1_invent = switch_on_unless_zero(EnvSwitchId::RBE_RB_GAP1_INVENT, EnvSwitchId::PSX_RB_GAP1_INVENT);
        rbe_sched_log("rbe: gap1 invent %s (short grace then invent while remote_lead healthy%s)",
                      s_gap1_invent ? "ON" : "OFF", s_gap1_invent ? "" : "; RBE_RB_GAP1_INVENT=0");
    }
    return s_gap1_invent != 0;
}

static int32_t gap1_cap_mode(void) {
    if (s_gap1_cap == -2) {
        const char* v =
            rbe_sched_switch_text(int(EnvSwitchId::RBE_RB_GAP1_GRACE_MS), int(EnvSwitchId::PSX_RB_GAP1_GRACE_MS));
        if (v && v[0]) {
            s_gap1_cap = int32_t(std::clamp<int64_t>(env_number_value(v, 0), 0, 40));
            rbe_sched_log("rbe: gap1 invent grace cap=%d ms (RBE_RB_GAP1_GRACE_MS override; \xC2\xA7"
                          "28 adaptive split disabled)",
                          s_gap1_cap);
        } else {
            s_gap1_cap = -1;
            rbe_sched_log("rbe: gap1 invent grace: adaptive \xC2\xA7"
                          "28 split (healthy/advancing tip waits a few ms; stale tip invents now; "
                          "RBE_RB_GAP1_GRACE_MS forces a flat cap)");
        }
    }
    return s_gap1_cap;
}

static void count_gap1_grace(uint32_t wire) {
    RbeSchedSession& s = g_rbe_sess;
    // A grace is polled many times for one wire; only the first hold counts.
    if (s.gap1_grace_have && s.gap1_grace_wire == wire) return;
    s.gap1_grace_have = 1;
    s.gap1_grace_wire = wire;
    ++s.gap1_graces;
    admit_stats_line_when_due();
}

// true holds; false invents with *reason set.
static bool gap1_grace(int slot, uint32_t wire, int32_t lead, const char** reason) {
    RbeSchedSession& s = g_rbe_sess;
    const uint32_t now = rbe_sched_now();
    const int32_t mode = gap1_cap_mode();
    const bool have_rtt = g_rbe_host.rtt_ms != nullptr;
    const uint32_t rtt = rbe_sched_measured_rtt();
    uint32_t cap;
    if (mode < 0) {
        const uint32_t ema = s.tip_arrival_ema_ms ? s.tip_arrival_ema_ms : TICK_MS_DEFAULT;
        // Case A asks for a tip that has moved, inputs ahead of the local tick, and a last arrival
        // less than one and a half average intervals ago. Doubling both sides avoids the fraction:
        // with an average of 17, an age of 25 ms passes (50 < 51) and 26 does not. The case picks
        // the counter and the reason; the cap below is the same for both.
        const bool case_a = s.tip_advanced && lead >= 1 && 2 * (now - s.tip_time) < 3 * ema;
        ++(case_a ? s.gap1_case_a : s.gap1_case_b);
        *reason = case_a ? "GAP1_PHASE" : "GAP1_LEGACY";
        if (rbe_sched_host_flag(g_rbe_host.media_active)) return false;
        // Half a round trip plus 4 ms, at most 20: a round trip of 20 gives 14, and 32 or more
        // gives 20. Without a round-trip callback it is 4.
        cap = have_rtt ? std::min<uint32_t>(rtt / 2 + 4, 20) : 4;
    } else {
        *reason = "GAP1_LEGACY";
        if (mode == 0) return false;
        cap = uint32_t(mode);
        // The shrink shortens only a flat cap. Once its time is over, or the round trip reads
        // below 4, the flag is dropped so that an old deadline is not compared again after the
        // clock wraps.
        if (rtt >= 4 && s.gap1_shrink_have && !rbe_sched_reached(now, s.gap1_shrink_until)) {
            cap = std::min<uint32_t>(cap, GAP1_SHRINK_CAP_MS);
        } else {
            s.gap1_shrink_have = 0;
        }
    }
    if (invent_grace(slot, wire, cap, false)) {
        count_gap1_grace(wire);
        return true;
    }
    // Expiries count only with a measured round trip of at least 4 ms; otherwise the streak starts
    // over. A remote input that is present also clears it, in rbe_sched_note_remote_hit.
    if (have_rtt && rtt >= 4) {
        if (++s.gap1_expiry_streak > GAP1_SHRINK_STREAK) {
            s.gap1_shrink_have = 1;
            s.gap1_shrink_until = now + GAP1_SHRINK_MS;
            s.gap1_expiry_streak = 0;
            rbe_sched_log("rbe: gap1 invent grace SHRINK %ums for %ums (stall expired into invent repeatedly; trusted "
                          "RTT only)",
                          uint32_t(GAP1_SHRINK_CAP_MS), uint32_t(GAP1_SHRINK_MS));
        }
    } else {
        s.gap1_expiry_streak = 0;
    }
    return false;
}

// ---- remote miss ----

static void wire_hole_diagnosis(int slot, uint32_t sim, uint32_t need, uint32_t tip, int32_t lead, const char* stall) {
    RbeSchedSession& s = g_rbe_sess;
    (void)sim;
    QNetSession* session = rbe_sched_session();
    int64_t first_present = -1;
    if (session && g_rbe_session_ops.has_remote_input) {
        // The second condition ends the loop when the counter wraps: need + 1 becomes 0 at the
        // largest tick, and t itself wraps if the tip is that tick.
        for (uint32_t t = need + 1; t <= tip && t > need; ++t) {
            if (g_rbe_session_ops.has_remote_input(session, slot, t)) {
                first_present = t;
                break;
            }
        }
    }
    // The hole runs up to the tick before the first held input, or to the tip when none is found.
    // With need 100, tip 110 and tick 104 held, it ends at 103 and its span is 4.
    const uint32_t hole_end = first_present >= 0 ? uint32_t(first_present - 1) : tip;
    const int64_t d1 = rbe_sched_have_delay() ? std::max<int64_t>(int64_t(rbe_sched_delay()) + 1, 3) : 3;
    const int64_t lo = int64_t(tip) - d1 + 1;
    const uint32_t red_lo = lo > 0 ? uint32_t(lo) : 0;
    const uint32_t span = hole_end >= need ? std::max<uint32_t>(hole_end - need + 1, 1) : 1;
    const uint32_t now = rbe_sched_now();
    // The same hole prints once a second, but a moved tip or another need prints at once. The
    // stall tag below is set either way.
    const bool repeat = s.hole_line_have && s.hole_need == need && s.hole_tip == tip && now - s.hole_line_time < HOLE_LINE_MS;
    if (!repeat) {
        s.hole_line_have = 1;
        s.hole_line_time = now;
        s.hole_need = need;
        s.hole_tip = tip;
        rbe_sched_log("rbe: WIRE_HOLE slot=%d sim=%u need=%u tip=%u hole_end=%u hole_span=%u first_present=%d lead=%d "
                      "red_win_lo\xE2\x89\x88%u need_in_red_win=%d stall=%s (tip-window retransmit may no longer cover "
                      "need)",
                      slot, sim, need, tip, hole_end, span, int(first_present), lead, red_lo, int(need >= red_lo),
                      stall);
    }
    rbe_sched_set_admit_stall("wire_hole");
}

// A wire the peer has passed by more than its inputs are resent: it was lost for good, and no
// wait brings it (the peer may itself be waiting for this side), so the rebuild does not hold it.
static bool wire_hole_past_resends(uint32_t wire, uint32_t tip) {
    const int64_t d1 = rbe_sched_have_delay() ? std::max<int64_t>(int64_t(rbe_sched_delay()) + 1, 3) : 3;
    // The window is the last max(D + 1, 3) ticks up to the tip. With D = 4 and tip 100 it starts
    // at 96, so wire 95 is past it and 96 is not. Signed 64-bit arithmetic keeps a small tip from
    // wrapping.
    return int64_t(wire) < int64_t(tip) - d1 + 1;
}

// A hold of the ladder; wire_hole: below the tip the diagnosis names the stall instead.
static bool hold(const char* name, const char** reason, bool wire_hole, int slot, uint32_t sim, uint32_t wire,
                 const RbeSchedStats* stats) {
    // Below the tip the tag becomes "wire_hole" while *reason still carries the rung's own name,
    // so the two can differ for one hold. The return value is always true, which lets a rung end
    // with "return hold(...)".
    if (wire_hole && wire < stats->remote_tip)
        wire_hole_diagnosis(slot, sim, wire, stats->remote_tip, stats->remote_lead, name);
    else
        rbe_sched_set_admit_stall(name);
    if (reason) *reason = name;
    return true;
}

static bool invent(uint32_t sim, uint32_t wire, const RbeSchedStats* stats, const char* why, const char** reason) {
    RbeSchedSession& s = g_rbe_sess;
    const uint32_t depth = gap_of(wire, stats->remote_tip);
    // Depth 0, a wire not ahead of the tip, is counted with gap 1.
    ++(depth <= 1 ? s.inv_gap1 : depth == 2 ? s.inv_gap2 : s.inv_gap3);
    if (std::strncmp(why, "GAP1", 4) == 0)
        ++s.inv_gap1_reason;
    else if (std::strcmp(why, "TIP_STALE") == 0)
        ++s.inv_tip_stale;
    else
        ++s.inv_runway_empty;
    const uint32_t now = rbe_sched_now();
    const char* tail = nullptr;
    // The time moves only when a line is printed. Inventions 17 ms apart thus print about every
    // third one, at 0, 51 and 102 ms, while much denser ones print on every 16th silent call.
    if (!s.invent_line_have || now - s.invent_line_time > INVENT_LINE_QUIET_MS) {
        tail = "";
        s.invent_burst = 0;
    } else if (++s.invent_burst % INVENT_BURST_EVERY == 0) {
        tail = " (burst)";
    }
    if (tail) {
        s.invent_line_have = 1;
        s.invent_line_time = now;
        rbe_sched_log("rbe: invent sim=%u wire=%u remote_tip=%u D=%d pred_depth=%u remote_lead=%d reason=%s%s", sim,
                      wire, stats->remote_tip, rbe_sched_delay(), depth, stats->remote_lead, why, tail);
    }
    // The miss ended in a prediction, so it is taken back out of ad_misses and will not be timed
    // as a late arrival. sc_miss_need keeps it.
    if (s.miss_pending) {
        if (s.ad_misses > 0) --s.ad_misses;
        s.miss_pending = 0;
    }
    if (reason) *reason = why;
    rbe_sched_clear_admit_stall();
    return false;
}

static const char* lockstep_tag(void) {
    // A host that supplies this callback decides alone: when its text is null or empty the default
    // name is used, and the media and desync flags are not asked.
    if (g_rbe_host.lockstep_stall_tag) {
        const char* t = g_rbe_host.lockstep_stall_tag(g_rbe_host.context);
        return t && t[0] ? t : "lockstep_no_invent";
    }
    if (rbe_sched_host_flag(g_rbe_host.media_active)) return "media";
    if (rbe_sched_host_flag(g_rbe_host.desync_hold)) return "desync_hold";
    return "lockstep_no_invent";
}

bool rbe_sched_on_remote_miss(int slot, uint32_t sim, uint32_t wire, const RbeSchedStats* stats, int pcap,
                              const char** reason) {
    if (reason) *reason = nullptr;
    // Without statistics there is no tip to judge by, so the attempt holds with no reason and the
    // old tag stays.
    if (!stats) return true;
    RbeSchedSession& s = g_rbe_sess;
    const uint32_t now = rbe_sched_now();
    const uint32_t tip = stats->remote_tip;
    const int32_t lead = stats->remote_lead;
    const uint32_t gap = gap_of(wire, tip);
    const int32_t d = rbe_sched_delay();

    // Counted per wire, not per slot or poll: retries, or a second slot missing the same wire, add
    // nothing, and miss_start stays at the first sighting.
    if (!s.miss_counted_have || s.miss_counted_wire != wire) {
        s.miss_counted_have = 1;
        s.miss_counted_wire = wire;
        ++s.sc_miss_need;
        ++s.ad_misses;
        s.miss_pending = 1;
        s.miss_start = now;
    }
    if (rbe_sched_host_flag(g_rbe_host.lockstep_no_invent))
        return hold(lockstep_tag(), reason, true, slot, sim, wire, stats);

    const int64_t d2 = rbe_sched_have_delay() ? std::max<int64_t>(d, 2) : 2;
    // The tip has to pass max(D, 2): with D = 4, tips 0 to 4 wait and 5 goes on.
    if (int64_t(tip) <= d2) {
        if (!s.boot_tip_logged) {
            s.boot_tip_logged = 1;
            rbe_sched_log("rbe: boot tip wait sim=%u wire=%u remote_tip=%u D=%d (no invent until peer past "
                          "delay-prefix \xE2\x80\x94 rematch dig asymmetry)",
                          sim, wire, tip, d);
        }
        return hold("boot_tip_wait", reason, false, slot, sim, wire, stats);
    }

    // With tip 100 and a cap of 8, wire 108 goes on and 109 freezes. The sum is taken in 64 bits
    // so that it cannot wrap.
    if (int64_t(wire) > int64_t(tip) + pcap) {
        hold("pcap_freeze", reason, false, slot, sim, wire, stats);
        ++s.pcap_stalls;
        s.freeze_stall_have = 1;
        s.last_freeze_stall = now;
        // pcap_stalls grows with each held poll, but the enter count, the line and the adaptive
        // bump happen once per freeze. rbe_sched_post_admit ends the freeze.
        if (!s.pcap_frozen) {
            ++s.pcap_enters;
            s.pcap_frozen = 1;
            rbe_sched_log("rbe: pcap FREEZE enter wire=%u remote=%u P=%d gap=%u D=%d", wire, tip, pcap, gap, d);
            rbe_sched_adaptive_bump();
        }
        admit_stats_line_when_due();
        return true;
    }

    if (s.cushion_rebuild && !rbe_sched_host_flag(g_rbe_host.episode_active)) {
        const int32_t p = rbe_sched_prediction();
        // The lead above which a catch-up may pass the rebuild: D + 4 with no prediction or one
        // below 1, D + 2 for 1, else D + P. With D = 3 and P = 5 the lead must be at least 9.
        const int64_t limit = g_rbe_host.prediction == nullptr || p < 1 ? int64_t(d) + 4 : p == 1 ? int64_t(d) + 2 : int64_t(d) + p;
        if (s.catchup_armed && rbe_sched_reached(now, s.catchup_deadline)) s.catchup_armed = 0;
        // This branch does not return. The attempt goes on to the rungs below, where a hold
        // replaces the tag and an invention empties it.
        if (s.catchup_armed && lead > limit)
            rbe_sched_set_admit_stall("absurd_catchup");
        else if (!wire_hole_past_resends(wire, tip))
            return hold("cushion_rebuild", reason, true, slot, sim, wire, stats);
    }

    // A second clock besides miss_start. It starts when a wire first gets this far, so time
    // already spent held by the rungs above does not use up the waits below.
    if (!s.wait_have || s.wait_wire != wire) {
        s.wait_have = 1;
        s.wait_wire = wire;
        s.wait_start = now;
    }
    const uint32_t elapsed = now - s.wait_start;
    const uint32_t rtt = rbe_sched_measured_rtt();

    if (!gap1_invent_on() && lead >= 1) {
        // Four round trips, within 150 to 400 ms: 20 ms gives 150, 60 gives 240, and 100 or more
        // gives 400.
        const uint32_t limit = std::clamp<uint32_t>(4 * std::max(rtt, rbe_sched_synthetic_rtt_ms()), 150, 400);
        if (elapsed >= limit) return invent(sim, wire, stats, "TIP_STALE", reason);
        if (!s.cushion_wait_have || s.cushion_wait_wire != wire) {
            s.cushion_wait_have = 1;
            s.cushion_wait_wire = wire;
            ++s.cushion_waits;
        }
        if (gap == 1) count_gap1_grace(wire);
        return hold("tip_stale_wait", reason, true, slot, sim, wire, stats);
    }

    if (gap1_invent_on() && gap == 1) {
        const char* why = nullptr;
        // gap1_grace sets why before each return, which invent relies on because it compares the
        // text without a null test.
        if (gap1_grace(slot, wire, lead, &why)) return hold("gap1_grace", reason, false, slot, sim, wire, stats);
        return invent(sim, wire, stats, why, reason);
    }

    // With a round trip of 25 ms this holds for 40, with 60 for 60. The runway grace starts its
    // own clock on its first call for the wire, so its wait of up to 12 ms comes on top.
    if (gap >= 2 && elapsed < std::max<uint32_t>(rtt, 40))
        return hold("depth_stale_wait", reason, true, slot, sim, wire, stats);
    if (invent_grace(slot, wire, RUNWAY_GRACE_CAP_MS, true))
        return hold("runway_grace", reason, true, slot, sim, wire, stats);
    return invent(sim, wire, stats, "RUNWAY_EMPTY", reason);
}

// ---- after the slots ----

void rbe_sched_note_remote_hit(void) {
    RbeSchedSession& s = g_rbe_sess;
    // Cleared before the pending test, so an input that was never missed also ends the run of
    // gap-1 expiries.
    s.gap1_expiry_streak = 0;
    if (!s.miss_pending) return;
    s.miss_pending = 0;
    const uint32_t late = rbe_sched_now() - s.miss_start;
    // Arrivals of 2 seconds or more are dropped, so that one long stall does not swamp the
    // lateness sum and maximum.
    if (late > LATE_ARRIVAL_MAX_MS) return;
    s.ad_late_sum += late;
    s.ad_late_max = std::max(s.ad_late_max, late);
    ++s.ad_late_n;
}

void rbe_sched_post_admit(bool invented) {
    RbeSchedSession& s = g_rbe_sess;
    rbe_sched_clear_admit_stall();
    if (s.pcap_frozen) {
        s.pcap_frozen = 0;
        rbe_sched_log("rbe: pcap FREEZE exit (remote caught up / invent ok) D=%d enters=%u", rbe_sched_delay(),
                      s.pcap_enters);
    }
    if (invented) admit_stats_line_when_due();
    QNetSession* session = rbe_sched_session();
    // No statistics are passed in here, so they are read anew, and the line is skipped unless the
    // session answers 0. The one-second limit is shared with rbe_sched_pre_admit.
    RbeSchedStats fresh{};
    if (session && g_rbe_session_ops.get_stats && g_rbe_session_ops.get_stats(session, &fresh) == 0)
        pacing_line_when_due(fresh.sim_tick, &fresh);
}
