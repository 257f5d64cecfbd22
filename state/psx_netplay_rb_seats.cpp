// Episode messages of three seats and more. Around a hub every seat hears every seat's messages
// (the hub hands them on with the sender's seat), so "the peer" of the layer's episode logic is
// not one seat: an episode's leader is the seat in its epoch word, and a follower takes the
// episode's BEGIN, baseline (the GO), POST, COMMIT and ABORT from that seat alone; another
// follower's copies are not the leader's word. The leader waits for every follower: this file
// keeps what each seat sent and derives from it the single peer values the rest of the layer
// reads, so that the layer's two-seat logic holds unchanged:
// - the peer baseline (and POST) is known only once every follower's is, it is ready only when
//   every follower is, and it carries a digest that differs from ours when any follower's does;
// - the peer's resolved-through tick is the lowest of the other seats' (0 until each reported);
// - the peer's commit of an episode is the lowest commit tick of the followers that committed.
// With two seats every message is the peer's and passes straight through.
#include <cstdint>

#include "state/psx_netplay_rb.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_hash_confirm.h"
#include "state/rbe_snap_ring.h"

enum : uint32_t { RB_SEATS_CAP = 8 };

struct SeatBaseline {
    uint32_t valid, epoch, load, core, av, ext, ready;
};
struct SeatPost {
    uint32_t valid, epoch, tip, core, av;
};
struct SeatCommit {
    uint32_t epoch_plus_one, tick;  // 0: none
};

RB_STATE static SeatBaseline s_seat_baseline[RB_SEATS_CAP];
RB_STATE static SeatPost s_seat_post[RB_SEATS_CAP];
RB_STATE static uint32_t s_seat_resolved[RB_SEATS_CAP];
RB_STATE static SeatCommit s_seat_commit[RB_SEATS_CAP];
RB_STATE static uint32_t s_correction_asked;
RB_STATE static int64_t s_behind_line_load = -1;

int rb_seats_many(void) { return rb_players() > 2 ? 1 : 0; }

static bool seat_ok(int32_t seat) { return seat >= 0 && seat < int32_t(RB_SEATS_CAP) && seat < rb_players(); }

static bool follower_seat(int32_t seat) { return seat_ok(seat) && seat != rb_local_slot(); }

int rb_seat_leads(int32_t from, uint32_t epoch) {
    if (!rb_seats_many()) return 1;
    return from == int32_t(epoch & 7u) ? 1 : 0;
}

int rb_seats_local_leads(uint32_t epoch) { return int32_t(epoch & 7u) == rb_local_slot() ? 1 : 0; }

void rb_seats_shutdown_reset(void) {
    for (uint32_t i = 0; i < RB_SEATS_CAP; ++i) {
        s_seat_baseline[i] = SeatBaseline{};
        s_seat_post[i] = SeatPost{};
        s_seat_resolved[i] = 0;
        s_seat_commit[i] = SeatCommit{};
    }
    s_correction_asked = 0;
    s_behind_line_load = -1;
}

// A correction asked for is owed until an episode (or an extension of one) loads below it: the
// ticks from it ran on a guess. One refused (no snapshot to load, a cooldown, a peer's episode
// first) stays owed; the front end asks again while it is. Kept with two seats too: the front end
// withholds its commits of the guessed ticks while it is owed.
void rb_seats_correction_ask(uint32_t m) {
    if (!m) return;
    if (!s_correction_asked || m < s_correction_asked) s_correction_asked = m;
}

// One fallen behind the inputs kept is past any episode: the fork repair takes it then.
uint32_t rb_seats_correction_asked(void) {
    if (s_correction_asked && !rb_tick_within_input_reach(s_correction_asked)) s_correction_asked = 0;
    return s_correction_asked;
}

void rb_seats_correction_taken(uint32_t load) {
    if (s_correction_asked && load < s_correction_asked) s_correction_asked = 0;
}

void psx_netplay_rb_owe_correction(uint32_t m) {
    const uint32_t heal = rb_heal_floor();
    if (heal && m <= heal) return;
    rb_seats_correction_ask(m);
}

uint32_t psx_netplay_rb_guess_owed_from(void) {
    const uint32_t owed = rb_seats_correction_asked(), heal = rb_heal_floor();
    return owed && (!heal || owed > heal) ? owed : 0;
}

// Around a hub each seat's agreed tick follows its own digest confirmation, so the seats' agreed
// ticks stand apart. A refused load is reopened from the refusing seat's agreed tick: a correction
// at or below that tick would never be replayed. So a seat that has agreed past a correction
// follows it from below, where another seat has not agreed past the load and every seat's digest
// of the load, sent since the rings were last cleared, equals this seat's (a tick a replay rewrote
// since, or one only primed as confirmed, does not pass). A correction above the agreed tick is
// refused as before: the reopen replays it.
int rb_seats_follow_behind_agreed(uint32_t mismatch, uint32_t load) {
    if (!rb_seats_many() || !g_agreed_valid || load >= g_agreed_through || mismatch > g_agreed_through) return 0;
    int32_t behind = -1;
    for (int32_t seat = 0; seat < int32_t(RB_SEATS_CAP) && behind < 0; ++seat)
        if (follower_seat(seat) && s_seat_resolved[seat] && s_seat_resolved[seat] <= load) behind = seat;
    if (behind < 0 || !g_snaps || !rbe_snap_ring_has(g_snaps, load) || !rb_tick_within_input_reach(load)) return 0;
    uint32_t local = 0, peer = 0;
    if (!rbe_hc_local_digest(g_b.hc, load, &local) || !rbe_hc_peer_digest(g_b.hc, load, &peer) || local != peer)
        return 0;
    if (int64_t(load) != s_behind_line_load) {
        s_behind_line_load = load;
        rb_log("krovaneth: rb follow load=%u mismatch=%u below agreed %u \xE2\x80\x94 seat %d agreed %u, every seat's "
               "digest of %u matches",
               load, mismatch, g_agreed_through, behind, s_seat_resolved[behind], load);
    }
    return 1;
}

// Of the followers' values of one field: one that differs from ours when ours is known and any
// does, else the first follower's.
template <typename Rec, typename Get>
static uint32_t pick(const Rec* recs, bool have_local, uint32_t local, Get get) {
    bool first = true;
    uint32_t out = 0;
    for (int32_t seat = 0; seat < int32_t(RB_SEATS_CAP); ++seat) {
        if (!follower_seat(seat)) continue;
        const uint32_t v = get(recs[seat]);
        if (first) out = v, first = false;
        if (have_local && v != local) return v;
    }
    return out;
}

void rb_seats_derive_peer_baseline(void) {
    if (!rb_seats_many() || !g_rb || !qnet_rb_is_active(g_rb)) return;
    const uint32_t epoch = qnet_rb_get_epoch_id(g_rb);
    if (!rb_seats_local_leads(epoch)) return;
    bool all = true, ready = true;
    for (int32_t seat = 0; seat < int32_t(RB_SEATS_CAP); ++seat) {
        if (!follower_seat(seat)) continue;
        const SeatBaseline& b = s_seat_baseline[seat];
        if (!b.valid || b.epoch != epoch) all = false;
        else if (!b.ready) ready = false;
    }
    if (!all) {
        g_peer_baseline_ok = g_peer_baseline_ready = 0;
        return;
    }
    const bool local = g_local_baseline_sent != 0;
    g_peer_baseline_digest = pick(s_seat_baseline, local, g_local_baseline_digest, [](const SeatBaseline& b) { return b.core; });
    g_peer_baseline_av = pick(s_seat_baseline, local, g_local_baseline_av, [](const SeatBaseline& b) { return b.av; });
    g_peer_baseline_aux = pick(s_seat_baseline, local, g_local_baseline_aux, [](const SeatBaseline& b) { return b.ext; });
    g_peer_baseline_ok = 1;
    g_peer_baseline_ready = ready ? 1 : 0;
}

int rb_seats_note_baseline(const PsxRbBaselineMsg* m) {
    if (!follower_seat(m->from)) return 0;
    SeatBaseline& b = s_seat_baseline[m->from];
    if (!b.valid || b.epoch != m->epoch) b = SeatBaseline{1, m->epoch, m->load, 0, 0, 0, 0};
    b.load = m->load;
    b.core = m->core;
    b.av = m->av;
    b.ext = m->ext;
    if (m->flags & 1u) b.ready = 1;
    return 1;
}

int rb_seats_note_post(const PsxRbPostMsg* m) {
    if (!follower_seat(m->from)) return 0;
    s_seat_post[m->from] = SeatPost{1, m->epoch, m->tip, m->core, m->av};
    return 1;
}

int rb_seats_post_matched(int32_t from) {
    if (!rb_seats_many() || !g_rb || !qnet_rb_is_active(g_rb) || !g_local_post_sent || !follower_seat(from)) return 0;
    const uint32_t epoch = qnet_rb_get_epoch_id(g_rb);
    if (!rb_seats_local_leads(epoch)) return 0;
    const SeatPost& p = s_seat_post[from];
    return p.valid && p.epoch == epoch && p.tip == qnet_rb_get_target_tick(g_rb) && p.core == g_post_digest &&
           p.av == g_post_av;
}

void rb_seats_derive_peer_post(void) {
    if (!rb_seats_many() || !g_rb || !qnet_rb_is_active(g_rb)) return;
    const uint32_t epoch = qnet_rb_get_epoch_id(g_rb), tip = qnet_rb_get_target_tick(g_rb);
    if (!rb_seats_local_leads(epoch)) return;
    for (int32_t seat = 0; seat < int32_t(RB_SEATS_CAP); ++seat) {
        if (!follower_seat(seat)) continue;
        const SeatPost& p = s_seat_post[seat];
        if (!p.valid || p.epoch != epoch || p.tip != tip) {
            g_peer_post_ok = 0;
            return;
        }
    }
    const bool local = g_local_post_sent != 0;
    g_peer_post_digest = pick(s_seat_post, local, g_post_digest, [](const SeatPost& p) { return p.core; });
    g_peer_post_av = pick(s_seat_post, local, g_post_av, [](const SeatPost& p) { return p.av; });
    g_peer_post_ok = 1;
}

uint32_t rb_seats_note_resolved(int32_t from, uint32_t tick) {
    if (!rb_seats_many()) return tick;
    if (!follower_seat(from)) return 0;
    if (tick > s_seat_resolved[from]) s_seat_resolved[from] = tick;
    uint32_t low = UINT32_MAX;
    for (int32_t seat = 0; seat < int32_t(RB_SEATS_CAP); ++seat)
        if (follower_seat(seat) && s_seat_resolved[seat] < low) low = s_seat_resolved[seat];
    return low == UINT32_MAX ? 0 : low;
}

void rb_seats_lower_resolved(int32_t from, uint32_t tick) {
    if (follower_seat(from) && s_seat_resolved[from] > tick) s_seat_resolved[from] = tick;
}

void rb_take_resolved_messages(void) {
    QNetSession* s = rb_session();
    uint32_t t = 0;
    int32_t from = -1;
    while (s && g_rb_session_ops.take_rb_resolved && g_rb_session_ops.take_rb_resolved(s, &t, &from))
        rb_apply_peer_resolved(rb_seats_note_resolved(from, t));
}

int rb_seats_note_commit(int32_t from, uint32_t epoch, uint32_t tick, uint32_t* low) {
    *low = tick;
    if (!rb_seats_many()) return 1;
    if (!follower_seat(from)) return 0;
    SeatCommit& c = s_seat_commit[from];
    if (c.epoch_plus_one != epoch + 1 || tick > c.tick) c = SeatCommit{epoch + 1, tick};
    for (int32_t seat = 0; seat < int32_t(RB_SEATS_CAP); ++seat) {
        const SeatCommit& o = s_seat_commit[seat];
        if (follower_seat(seat) && o.epoch_plus_one == epoch + 1 && o.tick < *low) *low = o.tick;
    }
    return 1;
}
