// Rollback episode machine: identity, phase, the sealed input table and the peers' row masks.
// An episode flows begin (seal phase) -> seal_inputs -> peer rows applied until every seat is
// complete -> baseline -> replay -> verify -> tip hold, commit or abort; the console rollback layer
// sets each phase and this module keeps the bookkeeping consistent: the target follows the seal
// span, an extension sends verify back to replay, and commit, abort and tip hold resolve the
// peers' agreement through the target.
#include "state/qnet_rb.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Holds one rollback episode at a time, plus a table of the inputs it replays. Row r of the table
// stands for tick seal_base + r, and rows at or past seal_span, or in a table not marked sealed,
// count as absent. Rows come from the host callback when the span is sealed or extended and from
// peers' batches afterwards, while a bit mask per seat records which have arrived. Beginning an
// episode clears the masks, so it has to come before sealing. The agreed tick and the event queue
// live beside the episode and are not touched by beginning one.
struct QNetRb {
    QNetRbConfig config;
    QNetRbHost host;
    int32_t phase;
    QNetRbEpisode episode;
    RbeInputFrame (*rows)[QNET_RB_MAX_SLOTS];  // ring_ticks rows
    uint32_t seal_span;
    uint32_t seal_base;
    uint8_t sealed;
    // Bit r is set once row r of that slot holds a sampled input; rows at or past
    // QNET_RB_MASK_ROWS have no bit.
    uint64_t peer_rows[QNET_RB_MAX_SLOTS];
    // Raised through std::max by every path but qnet_rb_demote_resolved_through, so an episode
    // with an older target cannot pull it back.
    uint32_t resolved_through;
    QNetRbEvent events[QNET_RB_EVENT_SLOTS];
    uint32_t event_read;
    uint32_t event_write;
};

namespace {

// Zero means "use the default" for several fields, so a zeroed config is usable. An out-of-range
// ring_ticks becomes the maximum, not the nearest bound.
void normalise(QNetRbConfig* c) {
    if (c->ring_ticks < 1 || c->ring_ticks > int32_t(QNET_RB_MAX_RING_TICKS)) c->ring_ticks = QNET_RB_MAX_RING_TICKS;
    if (c->players == 0) c->players = 2;
    if (c->players > int32_t(QNET_RB_MAX_SLOTS)) c->players = QNET_RB_MAX_SLOTS;
    if (c->tip_runway > 32) c->tip_runway = 32;
    // Zero picks a slack of 2 when there is a tip runway, so a caller who wants no slack must pass
    // a negative value. For example, runway 4 with slack 0 gives 2, with slack -1 gives 0, and
    // with slack 20 gives 8.
    if (c->tip_seal_slack == 0) {
        c->tip_seal_slack = c->tip_runway != 0 ? 2 : 0;
    } else if (c->tip_seal_slack < 0) {
        c->tip_seal_slack = 0;
    } else if (c->tip_seal_slack > 8) {
        c->tip_seal_slack = 8;
    }
    // A negative depth is kept, and it turns light tips off because no depth can be at or below
    // it.
    if (c->light_tip_max_depth == 0) c->light_tip_max_depth = QNET_RB_DEFAULT_LIGHT_TIP_DEPTH;
    if (c->light_tip_max_depth > 32) c->light_tip_max_depth = 32;
}

bool valid_slot(int32_t slot) { return slot >= 0 && slot < int32_t(QNET_RB_MAX_SLOTS); }

void raise_resolved_to_target(QNetRb* rb) {
    rb->resolved_through = std::max(rb->resolved_through, rb->episode.target_tick);
}

// A row the host answers counts only when its seat sampled it: an invented (predicted) row is
// never sealed, for the local seat neither (its row stays empty until the pad is sampled).
bool sampled(const RbeInputFrame& f) { return f.valid && !f.predicted; }

// Fills rows first..last (row indices) of every slot from the host, marking confirmed remote rows.
void fill_rows(QNetRb* rb, uint32_t first, uint32_t last) {
    // Both bounds are inclusive. Every slot is visited, not just the configured players.
    for (uint32_t r = first; r <= last; ++r) {
        const uint32_t tick = rb->seal_base + r;
        for (int32_t slot = 0; slot < int32_t(QNET_RB_MAX_SLOTS); ++slot) {
            RbeInputFrame* row = &rb->rows[r][slot];
            *row = RbeInputFrame{};
            // The tick is set even if the host has no sampled input, so an empty row still names
            // its tick while valid stays 0.
            row->tick = tick;
            RbeInputFrame got{};
            if (!rb->host.get_input_row(rb->host.context, slot, tick, &got) || !sampled(got)) continue;
            if (slot == rb->config.local_slot) {
                *row = got;
                row->tick = tick;
            } else {
                *row = got;
                row->tick = tick;
                // The local seat gets no bit here; its completeness is judged from the valid flag
                // of its rows.
                if (r < QNET_RB_MASK_ROWS) rb->peer_rows[slot] |= uint64_t(1) << r;
            }
        }
    }
}

// Row index of tick when the seal holds it.
bool row_of(const QNetRb* rb, uint32_t tick, uint32_t* row) {
    if (!rb || !rb->sealed) return false;
    // The subtraction wraps when tick lies before the base, which is why the next test compares
    // the ticks before r is handed out.
    const uint32_t r = tick - rb->seal_base;
    if (tick < rb->seal_base || r >= rb->seal_span) return false;
    *row = r;
    return true;
}

// Shared by the question and the act: 1 extend, 0 nothing to fill, -1 refused.
int extension_kind(const QNetRb* rb, uint32_t tip) {
    // Tip hold is not among the refused phases, so a held episode can still grow.
    if (!rb || !rb->sealed) return -1;
    if (rb->phase == QNET_RB_PHASE_LIVE || rb->phase == QNET_RB_PHASE_COMMIT || rb->phase == QNET_RB_PHASE_ABORT)
        return -1;
    if (rb->episode.target_tick >= tip) return 0;
    if (tip < rb->seal_base) return -1;
    // Widened before adding 1, so a distance of UINT32_MAX does not wrap to zero rows and pass the
    // cap.
    const uint64_t rows = uint64_t(tip - rb->seal_base) + 1;
    // An extension is also bounded by the mask, so each row it adds can be tracked per peer. With
    // a cap of 32 rows and base 100, tip 131 is accepted and tip 132 refused.
    const uint64_t cap = std::min<uint64_t>(uint64_t(rb->config.ring_ticks), QNET_RB_MASK_ROWS);
    return rows <= cap ? 1 : -1;
}

}  // namespace

// Returns null on a missing argument or required callback, a local slot outside the players, or a
// failed allocation. Both records are copied, so only what the host's context points to must
// outlive the call.
QNetRb* qnet_rb_create(const QNetRbConfig* config, const QNetRbHost* host) {
    if (!config || !host || !host->load_state || !host->advance_sim || !host->get_input_row) return nullptr;
    QNetRbConfig c = *config;
    normalise(&c);
    // Checked after normalising, since a player count of 0 has become 2 by then and local slot 1
    // is valid with it.
    if (c.local_slot >= c.players) return nullptr;
    QNetRb* rb = static_cast<QNetRb*>(std::calloc(1, sizeof(QNetRb)));
    if (!rb) return nullptr;
    rb->rows = static_cast<RbeInputFrame(*)[QNET_RB_MAX_SLOTS]>(
        std::calloc(size_t(c.ring_ticks), sizeof(RbeInputFrame) * QNET_RB_MAX_SLOTS));
    if (!rb->rows) {
        std::free(rb);
        return nullptr;
    }
    rb->config = c;
    rb->host = *host;
    rb->phase = QNET_RB_PHASE_LIVE;
    // Slot 0 is a real seat, so "no corrected slot" needs -1 rather than the zero calloc leaves.
    rb->episode.corrected_slot = -1;
    return rb;
}

void qnet_rb_destroy(QNetRb* rb) {
    if (!rb) return;
    std::free(rb->rows);
    std::free(rb);
}

// The table's contents stay in memory, but clearing sealed makes them unreachable through the
// lookups. Config and host are kept, so the object can be used again without being recreated.
void qnet_rb_session_reset(QNetRb* rb) {
    if (!rb) return;
    rb->phase = QNET_RB_PHASE_LIVE;
    rb->episode = QNetRbEpisode{};
    rb->episode.corrected_slot = -1;
    rb->seal_span = 0;
    rb->seal_base = 0;
    rb->sealed = 0;
    std::memset(rb->peer_rows, 0, sizeof(rb->peer_rows));
    rb->event_read = rb->event_write = 0;
}

// No transition is checked here, so the order of phases is up to the caller. Tip hold set this way
// does not raise the agreed tick; qnet_rb_enter_tip_hold does.
void qnet_rb_set_phase(QNetRb* rb, int32_t phase) {
    if (!rb) return;
    rb->phase = phase;
    if (phase == QNET_RB_PHASE_COMMIT || phase == QNET_RB_PHASE_ABORT) raise_resolved_to_target(rb);
}

void qnet_rb_begin_episode(QNetRb* rb, const QNetRbEpisode* episode) {
    if (!rb || !episode) return;
    rb->episode = *episode;
    const QNetRbEpisode& e = rb->episode;
    // Only an episode begun on this side is judged for a light tip; one from a peer keeps the
    // flags it came with. The test uses the agreed tick as it stands before this episode resolves
    // anything.
    if (!e.from_peer &&
        qnet_rb_is_light_tip_candidate_ex(e.load_tick, e.target_tick, rb->resolved_through,
                                          rb->config.light_tip_max_depth))
        rb->episode.corr_flags |= QNET_RB_CORR_LIGHT_TIP;
    rb->sealed = 0;
    rb->seal_span = 0;
    std::memset(rb->peer_rows, 0, sizeof(rb->peer_rows));
    rb->phase = QNET_RB_PHASE_SEAL;
}

// Accepted only from verify with a sealed table, because the target is declared agreed at this
// point.
bool qnet_rb_enter_tip_hold(QNetRb* rb) {
    if (!rb || rb->phase != QNET_RB_PHASE_VERIFY || !rb->sealed) return false;
    raise_resolved_to_target(rb);
    rb->phase = QNET_RB_PHASE_TIP_HOLD;
    return true;
}

// Leaves the agreed tick alone, unlike a match, so the episode remains open and
// qnet_rb_extend_target can return it to replay.
void qnet_rb_on_post_diverge(QNetRb* rb) {
    if (rb) rb->phase = QNET_RB_PHASE_VERIFY;
}

void qnet_rb_on_post_match(QNetRb* rb) {
    if (!rb) return;
    raise_resolved_to_target(rb);
    rb->phase = QNET_RB_PHASE_COMMIT;
}

void qnet_rb_commit_promote_sealed(QNetRb* rb) {
    if (rb) raise_resolved_to_target(rb);
}

int32_t qnet_rb_get_phase(const QNetRb* rb) { return rb ? rb->phase : 0; }
bool qnet_rb_is_active(const QNetRb* rb) { return rb && rb->phase != QNET_RB_PHASE_LIVE; }
bool qnet_rb_is_resimulating(const QNetRb* rb) {
    // A range test, so it relies on the numeric order of the phase values from baseline to verify.
    return rb && rb->phase >= QNET_RB_PHASE_BASELINE && rb->phase <= QNET_RB_PHASE_VERIFY;
}
bool qnet_rb_is_tip_holding(const QNetRb* rb) { return rb && rb->phase == QNET_RB_PHASE_TIP_HOLD; }
uint32_t qnet_rb_get_epoch_id(const QNetRb* rb) { return rb ? rb->episode.epoch_id : 0; }
uint32_t qnet_rb_get_mismatch_tick(const QNetRb* rb) { return rb ? rb->episode.mismatch_tick : 0; }
uint32_t qnet_rb_get_load_tick(const QNetRb* rb) { return rb ? rb->episode.load_tick : 0; }
uint32_t qnet_rb_get_target_tick(const QNetRb* rb) { return rb ? rb->episode.target_tick : 0; }
int32_t qnet_rb_get_corrected_slot(const QNetRb* rb) { return rb ? rb->episode.corrected_slot : -1; }
bool qnet_rb_is_from_peer_notify(const QNetRb* rb) { return rb && rb->episode.from_peer; }
uint8_t qnet_rb_get_corr_flags(const QNetRb* rb) { return rb ? rb->episode.corr_flags : 0; }
bool qnet_rb_recommend_light_tip(const QNetRb* rb) { return rb && (rb->episode.corr_flags & QNET_RB_CORR_LIGHT_TIP); }
int32_t qnet_rb_get_tip_runway(const QNetRb* rb) { return rb ? rb->config.tip_runway : 0; }
int32_t qnet_rb_get_tip_seal_slack(const QNetRb* rb) { return rb ? rb->config.tip_seal_slack : 0; }
int32_t qnet_rb_get_light_tip_max_depth(const QNetRb* rb) {
    return rb ? rb->config.light_tip_max_depth : int32_t(QNET_RB_DEFAULT_LIGHT_TIP_DEPTH);
}
bool qnet_rb_inputs_sealed(const QNetRb* rb) { return rb && rb->sealed; }
uint32_t qnet_rb_get_seal_span(const QNetRb* rb) { return rb ? rb->seal_span : 0; }
uint32_t qnet_rb_get_seal_base_tick(const QNetRb* rb) { return rb ? rb->seal_base : 0; }
uint32_t qnet_rb_resolved_through(const QNetRb* rb) { return rb ? rb->resolved_through : 0; }

void qnet_rb_set_peer_convergence(QNetRb* rb, uint32_t tick) {
    if (rb) rb->resolved_through = std::max(rb->resolved_through, tick);
}

void qnet_rb_demote_resolved_through(QNetRb* rb, uint32_t tick) {
    if (rb) rb->resolved_through = std::min(rb->resolved_through, tick);
}

// Takes the later of the two ticks and adds the slack: mismatch 100, floor 104 and slack 2 give
// 106. Near the top of the tick range the slack is dropped whole rather than wrapping to a small
// tick.
uint32_t qnet_rb_suggest_target(const QNetRb* rb, uint32_t mismatch, uint32_t floor) {
    if (!rb) return 0;
    const uint32_t target = std::max(mismatch, floor);
    const uint64_t with_slack = uint64_t(target) + uint64_t(rb->config.tip_seal_slack);
    return with_slack <= UINT32_MAX ? uint32_t(with_slack) : target;
}

// A light tip must be shallow and load no earlier than the agreed tick. With load 100, target 104
// and max_depth 8, through 98 accepts and through 101 refuses; through 0 means nothing is agreed
// yet and refuses too, since the depth of 4 exceeds the stricter limit of 2.
bool qnet_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t through, int32_t max_depth) {
    if (target < load) return false;
    const int64_t depth = int64_t(target - load);
    if (depth > int64_t(max_depth)) return false;
    return through != 0 ? load >= through : depth <= 2;
}

bool qnet_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t through) {
    return qnet_rb_is_light_tip_candidate_ex(load, target, through, QNET_RB_DEFAULT_LIGHT_TIP_DEPTH);
}

void qnet_rb_seal_inputs(QNetRb* rb, uint32_t from, uint32_t to) {
    if (!rb || to < from) return;
    const uint32_t count = to - from + 1;
    // The count wraps to 0 only for the full range 0..UINT32_MAX, and n - 1 below would then wrap
    // as well.
    if (count == 0) return;
    rb->seal_base = from;
    rb->seal_span = 0;
    const uint32_t n = std::min(count, uint32_t(rb->config.ring_ticks));
    fill_rows(rb, 0, n - 1);
    rb->seal_span = n;
    rb->sealed = 1;
    // The target follows what was really sealed. With 32 ring ticks, sealing 100..149 keeps 32
    // rows and moves the target to 131.
    rb->episode.target_tick = from + n - 1;
}

bool qnet_rb_can_extend_target(const QNetRb* rb, uint32_t tip) { return extension_kind(rb, tip) >= 0; }

bool qnet_rb_extend_target(QNetRb* rb, uint32_t tip) {
    const int kind = extension_kind(rb, tip);
    if (kind < 0) return false;
    if (kind == 1) {
        const uint32_t last = tip - rb->seal_base;
        // Only the new rows are read, so peer rows already stored keep their contents. With base
        // 100 and 10 rows, tip 112 fills rows 10..12 and the span becomes 13.
        if (rb->seal_span <= last) fill_rows(rb, rb->seal_span, last);
        rb->episode.target_tick = tip;
        rb->seal_span = last + 1;
    }
    // This also happens when tip was already covered and no row was added.
    if (rb->phase == QNET_RB_PHASE_VERIFY) rb->phase = QNET_RB_PHASE_REPLAY;
    return true;
}

// True means the request was valid, not that a row changed: a range wholly outside the span, or
// one the host has no samples for, also gives true. With a span of 100..109, a request for
// 105..120 rereads 105..109.
bool qnet_rb_resign_slot_range(QNetRb* rb, int32_t slot, uint32_t from, uint32_t to) {
    if (!rb || !rb->sealed || from > to || !valid_slot(slot)) return false;
    if (rb->seal_span == 0) return true;
    // Only the part of from..to inside the span is read again.
    const uint32_t last_in_span = rb->seal_base + (rb->seal_span - 1);
    const uint32_t lo = std::max(from, rb->seal_base);
    const uint32_t hi = std::min(to, last_in_span);
    // A row the seat has not sampled leaves the sealed one as it is: an invented row would pass
    // for this seat's own input, or replace a peer's sealed row that still counts as its.
    for (uint64_t tick = lo; tick <= hi; ++tick) {
        const uint32_t r = uint32_t(tick) - rb->seal_base;
        RbeInputFrame got{};
        if (!rb->host.get_input_row(rb->host.context, slot, uint32_t(tick), &got) || !sampled(got)) continue;
        got.tick = uint32_t(tick);
        rb->rows[r][slot] = got;
        if (r < QNET_RB_MASK_ROWS) rb->peer_rows[slot] |= uint64_t(1) << r;
    }
    return true;
}

bool qnet_rb_tick_in_sealed_span(const QNetRb* rb, uint32_t tick) {
    uint32_t r = 0;
    return row_of(rb, tick, &r);
}

// For a tick inside the span, out is written even when the answer is false, and then holds an
// empty row.
bool qnet_rb_get_sealed_frame(const QNetRb* rb, int32_t slot, uint32_t tick, RbeInputFrame* out) {
    uint32_t r = 0;
    if (!out || !valid_slot(slot) || !row_of(rb, tick, &r)) return false;
    *out = rb->rows[r][slot];
    return out->valid != 0;
}

bool qnet_rb_apply_peer_seal_rows(QNetRb* rb, uint32_t epoch, uint32_t base, uint32_t target, int32_t seat,
                                  uint32_t offset, const RbeInputFrame* rows, uint32_t count) {
    if (!rb || !rows || !rb->sealed || !valid_slot(seat)) return false;
    // Offsets only mean the same tick on both sides if the bases agree. A target short of ours is
    // refused, while a longer one first stretches our own seal.
    if (epoch != rb->episode.epoch_id || base != rb->seal_base || target < rb->episode.target_tick) return false;
    if (target > rb->episode.target_tick && !qnet_rb_extend_target(rb, target)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        // The sum is 64-bit so that a huge offset cannot wrap round to a low row.
        const uint64_t r = uint64_t(offset) + i;
        if (r >= rb->seal_span) break;
        const RbeInputFrame& in = rows[i];
        // A row the peer had not sampled is skipped, leaving its bit clear so that a later batch
        // can supply it.
        if (!sampled(in)) continue;
        if (r < QNET_RB_MASK_ROWS) rb->peer_rows[seat] |= uint64_t(1) << r;
        RbeInputFrame* mine = &rb->rows[r][seat];
        *mine = in;
        // The tick is derived from the row's position, not taken from the sender's copy.
        mine->tick = base + uint32_t(r);
    }
    return true;
}

// Copies rows as they are, including empty ones, which qnet_rb_apply_peer_seal_rows skips on
// receipt. An offset at or past the span succeeds with a count of 0, so a caller stepping through
// chunks can stop there.
bool qnet_rb_export_seal_rows_chunk(const QNetRb* rb, int32_t seat, uint32_t offset, uint32_t max,
                                    RbeInputFrame* out, uint32_t* out_count) {
    if (!rb || !rb->sealed || !valid_slot(seat) || !out || !out_count) return false;
    const uint32_t n = offset < rb->seal_span ? std::min(rb->seal_span - offset, max) : 0;
    for (uint32_t i = 0; i < n; ++i) out[i] = rb->rows[offset + i][seat];
    *out_count = n;
    return true;
}

bool qnet_rb_seat_row_authoritative(const QNetRb* rb, int32_t seat, uint32_t tick) {
    uint32_t r = 0;
    if (!valid_slot(seat) || !row_of(rb, tick, &r)) return false;
    const RbeInputFrame& row = rb->rows[r][seat];
    // Valid is enough for the local seat, because the host's rows are stored only when sampled.
    if (seat == rb->config.local_slot) return row.valid != 0;
    if (r < QNET_RB_MASK_ROWS && (rb->peer_rows[seat] >> r & 1)) return true;
    // Rows beyond the mask have no bit, so the row's own flags decide.
    return row.valid && !row.predicted;
}

bool qnet_rb_peer_seal_rows_complete(const QNetRb* rb, int32_t seat) {
    if (!rb || !valid_slot(seat)) return false;
    const uint32_t rows = std::min(rb->seal_span, uint32_t(QNET_RB_MASK_ROWS));
    // A full mask is a separate case because shifting a 64-bit value by its whole width is
    // undefined. Five rows need the bits 11111, so a mask of 10111 is still incomplete. A span of
    // 0 needs nothing and gives true.
    const uint64_t need = rows == QNET_RB_MASK_ROWS ? ~uint64_t(0) : (uint64_t(1) << rows) - 1;
    return (rb->peer_rows[seat] & need) == need;
}

// Retries the holes left when the pad had not been sampled at sealing time. Rows already valid are
// not read again, and the result counts just those filled by this call.
uint32_t qnet_rb_refill_local_rows(QNetRb* rb) {
    if (!rb || !rb->sealed || !valid_slot(rb->config.local_slot)) return 0;
    const int32_t slot = rb->config.local_slot;
    uint32_t filled = 0;
    for (uint32_t r = 0; r < rb->seal_span; ++r) {
        RbeInputFrame* row = &rb->rows[r][slot];
        if (row->valid) continue;
        RbeInputFrame got{};
        if (!rb->host.get_input_row(rb->host.context, slot, rb->seal_base + r, &got) || !sampled(got)) continue;
        *row = got;
        row->tick = rb->seal_base + r;
        ++filled;
    }
    return filled;
}

bool qnet_rb_local_rows_sampled(const QNetRb* rb) {
    if (!rb || !rb->sealed || !valid_slot(rb->config.local_slot)) return false;
    for (uint32_t r = 0; r < rb->seal_span; ++r)
        if (!rb->rows[r][rb->config.local_slot].valid) return false;
    return true;
}

// The local check comes with the test for a sealed table; the peer check alone would pass with an
// empty span.
bool qnet_rb_seal_complete(const QNetRb* rb) {
    return qnet_rb_local_rows_sampled(rb) && qnet_rb_all_peer_seal_rows_complete(rb);
}

bool qnet_rb_all_peer_seal_rows_complete(const QNetRb* rb) {
    if (!rb) return false;
    for (int32_t seat = 0; seat < rb->config.players; ++seat) {
        if (seat != rb->config.local_slot && !qnet_rb_peer_seal_rows_complete(rb, seat)) return false;
    }
    return true;
}

// Uses the default thresholds with the host's own hooks. A null machine answers 0, which leaves
// the correction to the rollback path.
int32_t qnet_rb_decide_stick_replace(const QNetRb* rb, const QNetInputContractFrame* predicted,
                                     const QNetInputContractFrame* confirmed, int past) {
    if (!rb) return 0;
    QNetInputContractParams params;
    qnet_input_contract_params_init_defaults(&params);
    return qnet_input_contract_stick_replace_decide(predicted, confirmed, past, &params, &rb->host.contract);
}

void qnet_rb_enqueue_event(QNetRb* rb, const QNetRbEvent* event) {
    if (!rb || !event) return;
    const uint32_t next = (rb->event_write + 1) % QNET_RB_EVENT_SLOTS;
    // One slot stays empty so that equal cursors can only mean an empty queue. When it is full,
    // the new event is dropped and the older ones are kept.
    if (next == rb->event_read) return;
    rb->events[rb->event_write] = *event;
    rb->event_write = next;
}

// Hands out events oldest first, and leaves out untouched when there is none.
bool qnet_rb_drain_next_event(QNetRb* rb, QNetRbEvent* out) {
    if (!rb || !out || rb->event_read == rb->event_write) return false;
    *out = rb->events[rb->event_read];
    rb->event_read = (rb->event_read + 1) % QNET_RB_EVENT_SLOTS;
    return true;
}

bool qnet_rb_has_pending_events(const QNetRb* rb) { return rb && rb->event_read != rb->event_write; }
