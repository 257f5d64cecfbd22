// How a seat leaves a running match: the one linger every shutdown goes through.
//
// A seat that leaves keeps pumping its session for a while so that the others can finish: they
// may still wait for its inputs or its digests of its last ticks, or open an episode over ticks
// whose inputs arrive a round trip later. Its guest has ended, so it can follow no episode: each
// one the others open or wait on (its BEGIN, a baseline, a POST) is answered with an ABORT, after
// which they replay the ticks live from the load with the inputs they hold.
//
// A seat whose guest reached the match's end tells the others the tick it ended at (an END: a
// rollback sync of the front end's own, the tick in its tick B like every sync's load) and serves
// them until each has told its end too; only a BYE, a silence as long as the disconnect time or
// the longest a seat waits for a tick ends that sooner. The seat that ends last knows at once
// that the others are done: it sends its last commits a few times more and leaves; the others
// leave on its BYE. The ends told are kept until the next start: the peer check reads them to
// tell a peer that left ahead of this seat from one that quit. Main thread only.
#include <cstdint>
#include <cstring>

#include "base/env_switch.h"
#include "net/psx_netplay_state.h"
#include "net/qnet_platform.h"
#include "net/qnet_session.h"

enum : uint32_t {
    NP_LEAVE_LINGER_MS = 1000,
    NP_LEAVE_QUIET_MS = 250,
    NP_LEAVE_PUMP_MS = 2,
    NP_LEAVE_ABORT_CLASS = 1,  // an ordinary abort: the other peer's rewinds cool down after it
    NP_LEAVE_ABORT_REPEATS = 3,
    NP_LEAVE_LINGER_MAX_MS = 2000,
    NP_LEAVE_MARGIN_MS = 500,  // the shutdown's work around the linger
    NP_LEAVE_RESEND_ROUNDS = 8,  // the last commits go out again this often at first,
    NP_LEAVE_RESEND_MS = 40,     // this far apart: past a path's reordering of the ones they replace
    // A seat at the match's end serves the others as long as one of them waits for a tick before
    // it gives up (the barrier's admit stall): past that they are no longer playing.
    NP_LEAVE_AT_END_MAX_MS = 20000,
};

static uint32_t s_end_tick[NP_SEATS_MAX];
static uint8_t s_end_told[NP_SEATS_MAX];

void np_leave_reset(void) {
    std::memset(s_end_tick, 0, sizeof s_end_tick);
    std::memset(s_end_told, 0, sizeof s_end_told);
}

bool np_leave_take_end(uint8_t op, uint32_t tick, int seat) {
    if (op != NP_RB_SYNC_END) return false;
    if (seat >= 0 && seat < int(NP_SEATS_MAX) && seat != g_np.local_slot && seat < g_np.players) {
        s_end_tick[seat] = tick;
        s_end_told[seat] = 1;
    }
    return true;
}

static bool seat_is_remote(int seat) {
    if (seat == g_np.local_slot) return false;
    return !g_np.occupied_mask || (g_np.occupied_mask >> seat) & 1u;
}

static bool every_peer_told_end(void) {
    for (int seat = 0; seat < g_np.players && seat < int(NP_SEATS_MAX); seat++)
        if (seat_is_remote(seat) && !s_end_told[seat]) return false;
    return true;
}

int psx_netplay_peer_ended_ahead(int* seat, uint32_t* peer_end, uint32_t* tick) {
    if (!np_active() || !g_np.rollback) return 0;
    const uint32_t here = np_tick();
    for (int s = 0; s < g_np.players && s < int(NP_SEATS_MAX); s++) {
        if (!seat_is_remote(s) || !s_end_told[s] || s_end_tick[s] <= here) continue;
        if (seat) *seat = s;
        if (peer_end) *peer_end = s_end_tick[s];
        if (tick) *tick = here;
        return 1;
    }
    return 0;
}

uint32_t psx_netplay_leave_time_ms(void) {
    return env_time_limit_ms(NP_LEAVE_LINGER_MAX_MS) + env_time_limit_ms(NP_LEAVE_MARGIN_MS);
}

/* ------------------------------------------------------------------------ answers */

// The last episode answered, and when: its messages keep coming until the ABORT arrives, and are
// answered again only a resend interval later.
static uint32_t s_answered_epoch;
static uint64_t s_answered_ms;
static bool s_answered;

static void abort_episode(uint32_t epoch, uint32_t realign, uint64_t now) {
    if (s_answered && s_answered_epoch == epoch && now - s_answered_ms < NP_LEAVE_RESEND_MS) return;
    for (uint32_t i = 0; i < NP_LEAVE_ABORT_REPEATS; i++)
        qnet_session_send_rb_sync(g_np.session, epoch, NP_LEAVE_ABORT_CLASS, realign, 0, 0, NP_RB_SYNC_ABORT, 0);
    s_answered = true;
    s_answered_epoch = epoch;
    s_answered_ms = now;
}

// Every episode message waiting in the session, and the others' ENDs. A BEGIN and a baseline are
// aborted with a realignment at their load, so the other seat plays on live from there; a POST
// (the other seat verifies a replay whose POST from here never came) without one: it realigns
// where its own matched baseline lies, as its verify time-out would have it do seconds later.
// Answers whether it aborted one.
static bool answer_episodes(uint64_t now) {
    QNetSession* s = g_np.session;
    uint32_t epoch = 0, a = 0, load = 0, c = 0;
    uint8_t slot = 0, op = 0, flags = 0, from = 0;
    bool aborted = false;
    while (qnet_session_take_rb_sync(s, &epoch, &a, &load, &c, &slot, &op, &flags, &from)) {
        if (np_leave_take_end(op, load, from) || op != NP_RB_SYNC_BEGIN || !g_np.rollback) continue;
        abort_episode(epoch, load, now);
        aborted = true;
    }
    uint32_t tick = 0, digest = 0, ready = 0, second = 0, aux = 0;
    while (qnet_session_take_rb_baseline(s, &epoch, &tick, &digest, &ready, &second, &aux, nullptr)) {
        if (!g_np.rollback) continue;
        abort_episode(epoch, tick, now);
        aborted = true;
    }
    while (qnet_session_take_rb_post(s, &epoch, &tick, &digest, &second, &flags, nullptr)) {
        if (!g_np.rollback) continue;
        abort_episode(epoch, 0, now);
        aborted = true;
    }
    return aborted;
}

/* ------------------------------------------------------------------------ linger */

static void tell_end(uint32_t end_tick) {
    qnet_session_send_rb_sync(g_np.session, 0, 0, end_tick, 0, 0, NP_RB_SYNC_END, 0);
}

// The wait is timed by the clock, not by passes (a busy link wakes every pass at once). A seat
// that leaves for another reason than the match's end (the player quit, a signal) stops once the
// others were silent for NP_LEAVE_QUIET_MS, after NP_LEAVE_LINGER_MS, or NP_LEAVE_LINGER_MAX_MS
// once it aborted an episode of theirs: they then replay from the load and need its inputs again.
// All are time limits like the disconnect time: on a starved machine the others can be silent for
// a while and still be playing their last ticks. It sends its last commits again (before end_tick)
// over NP_LEAVE_RESEND_ROUNDS passes NP_LEAVE_RESEND_MS apart, and then every
// NP_LEAVE_RESEND_ROUNDS times as long: the others' ends judge this seat's machine by them.
void np_leave_linger(uint32_t end_tick, bool at_end) {
    s_answered = false;
    if (!qnet_session_is_running(g_np.session)) return;
    const bool tells_end = at_end && g_np.rollback;
    const uint64_t start = qnet_os_monotonic_ms();
    const uint32_t quiet = env_time_limit_ms(tells_end ? uint32_t(NP_LIVENESS_MS) : uint32_t(NP_LEAVE_QUIET_MS));
    uint32_t limit = env_time_limit_ms(tells_end ? NP_LEAVE_AT_END_MAX_MS : NP_LEAVE_LINGER_MS);
    // The others were done before this seat: nothing of theirs is left to wait for.
    const bool second = tells_end && every_peer_told_end();
    uint64_t all_ended_at = second ? start : 0;
    uint64_t heard = start, resent_at = 0;
    uint32_t resends = 0;
    QNetSessionStats stats;
    qnet_session_get_stats(g_np.session, &stats);
    uint32_t packets = stats.packets_received;
    for (;;) {
        uint64_t now = qnet_os_monotonic_ms();
        const uint32_t gap = resends < NP_LEAVE_RESEND_ROUNDS ? NP_LEAVE_RESEND_MS
                                                              : NP_LEAVE_RESEND_MS * NP_LEAVE_RESEND_ROUNDS;
        if (!resends || now - resent_at >= gap) {
            np_resend_final_commits(end_tick);
            if (tells_end) tell_end(end_tick);
            resent_at = now;
            resends++;
        }
        // What came is taken before the silence is judged: a seat starved of the processor for a
        // while finds the others' datagrams waiting, not a silence.
        qnet_session_pump(g_np.session);
        np_note_peer_frame_commits();
        if (answer_episodes(now) && !tells_end) limit = env_time_limit_ms(NP_LEAVE_LINGER_MAX_MS);
        now = qnet_os_monotonic_ms();
        if (tells_end && !all_ended_at && every_peer_told_end()) all_ended_at = now;
        qnet_session_get_stats(g_np.session, &stats);
        // Around a hub a BYE may be one seat's while another still plays its last ticks.
        if (stats.peer_bye && (!tells_end || g_np.players <= 2 || every_peer_told_end())) return;
        if (stats.packets_received != packets) {
            packets = stats.packets_received;
            heard = now;
        }
        if (now - heard >= quiet || now - start >= limit) return;
        if (all_ended_at && (second ? resends >= NP_LEAVE_RESEND_ROUNDS
                                    : now - all_ended_at >= env_time_limit_ms(NP_LEAVE_LINGER_MS)))
            return;
        qnet_session_wait_recv(g_np.session, NP_LEAVE_PUMP_MS);
    }
}
