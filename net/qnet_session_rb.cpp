// The rollback layer's messages on the session, and the session's statistics.
//
// The session only carries RB messages: a sender encodes the values it is given and sends once
// (callers repeat the important ones); the receive loop appends each message to its kind's queue
// and the rollback layer takes them oldest first during its own pump. A full queue drops the new
// message, except the frame-commit queue, which keeps the newest 64 digests by overwriting the
// oldest. Messages from the local seat never enter, and RB_SYNC, RB_BASELINE and RB_POST pass the
// peer filter when one is set. Each queued message keeps its sender's seat.
#include <cstring>

#include "net/qnet_session.h"
#include "net/qnet_session_state.h"
#include "state/rbe_input_hist.h"

namespace {

// Moves six kinds of rollback message between the session's transport and the rollback layer, and
// builds the statistics snapshot. Going out, a send function checks the run state, encodes into a
// stack buffer stamped with the session's magic, id and local seat, and passes the result to
// send_encoded. Coming in, qnet_session_rb_receive files a decoded packet in its kind's queue
// inside QNetSession, and the matching take function later pops it into the caller's out-pointers.
// Nothing here locks those queues, so receiving and taking must not run at the same time.
constexpr int kPacketBytes = QNET_PROTO_MAX_PACKET;

// A null out-pointer means the caller does not want that field. The message is popped either way,
// so a skipped field cannot be fetched later. T is deduced from both arguments, so pointer and
// value must have exactly the same type.
template <typename T>
void put(T* out, T value) {
    if (out) *out = value;
}

// Also serves as the senders' null check. Before the session runs, a send fails with -1 and
// nothing is kept for later.
bool can_send(const QNetSession* s) { return s && s->run_state == QNET_RUN_RUNNING; }

// A negative length is the encoder's failure, and nothing is sent. A return of 0 means only that
// the packet was handed on, because qnet_session_send_raw reports no result.
int send_encoded(QNetSession* s, const uint8_t* buf, int length) {
    if (length < 0) return -1;
    qnet_session_send_raw(s, buf, length);
    return 0;
}

// The tick is not in the cell; the receiver derives it from the row's position. Buttons go low
// byte first, so 0x1234 becomes 0x34, 0x12 on any host, and a stick value of -5 travels as 0xFB.
void row_to_wire(const RbeInputFrame& f, uint8_t* cell) {
    cell[0] = uint8_t(f.buttons);
    cell[1] = uint8_t(f.buttons >> 8);
    cell[2] = uint8_t(f.stick_x);
    cell[3] = uint8_t(f.stick_y);
    cell[4] = f.analog ? 1 : 0;
    cell[5] = f.predicted;
    cell[6] = f.valid;
    // The sender's cell array is not initialised, so without this store a leftover stack byte
    // would go out on the wire.
    cell[7] = 0;
}

// Inverse of row_to_wire: bytes 0x34, 0x12 give buttons 0x1234, and the int8_t casts turn 0xFB
// back into -5. The caller supplies the tick.
RbeInputFrame row_from_wire(const uint8_t* cell, uint32_t tick) {
    RbeInputFrame f{};
    f.tick = tick;
    f.buttons = uint16_t(cell[0] | cell[1] << 8);
    f.stick_x = int8_t(cell[2]);
    f.stick_y = int8_t(cell[3]);
    f.analog = cell[4] ? 1 : 0;
    f.predicted = cell[5];
    f.valid = cell[6];
    return f;
}

}  // namespace

void qnet_session_rb_receive(QNetSession* s, const QNetPacket* p) {
    if (p->slot == s->config.local_slot) return;
    // A negative rb_peer_slot accepts any seat. With it set to 2, a sync from seat 1 is dropped
    // below, while seat 1's seal rows, commits and resolved messages still enter.
    const bool filtered = s->rb_peer_slot >= 0 && p->slot != s->rb_peer_slot;
    switch (p->type) {
        case QNET_PKT_RB_SYNC:
            if (filtered) return;
            // The braces fill the message by position, so this list must follow the field order in
            // QNetRbSyncMsg. Swapping two ticks there would still compile and would exchange their
            // values. The other brace-filled messages below depend on their structs in the same
            // way.
            if (QNetRbSyncMsg* m = qnet_queue_push(s->rb_sync, false))
                *m = {p->rb_epoch_id, p->rb_tick_a, p->rb_tick_b, p->rb_tick_c, p->rb_slot_field, p->rb_op, p->rb_flags, p->slot};
            break;
        case QNET_PKT_RB_SEAL_ROWS:
            // The slot returned by the push still holds an older message, so each field has to be
            // written here.
            if (QNetRbSealMsg* m = qnet_queue_push(s->rb_seal, false)) {
                m->epoch = p->rb_epoch_id;
                m->seal_base_tick = p->rb_seal_base_tick;
                m->target_tick = p->rb_target_tick;
                m->first_row = p->rb_first_row;
                m->seat = p->rb_seat;
                m->from = p->slot;
                // The take function loops up to row_count over the fixed rows array, so this cap
                // keeps that loop inside it.
                m->row_count = p->rb_row_count > QNET_SEAL_ROWS_MAX ? uint16_t(QNET_SEAL_ROWS_MAX) : p->rb_row_count;
                // Copies the whole array whatever the row count; rows past row_count are never
                // handed out.
                std::memcpy(m->rows, p->rb_rows, sizeof m->rows);
            }
            break;
        case QNET_PKT_RB_BASELINE:
            if (filtered) return;
            if (QNetRbBaselineMsg* m = qnet_queue_push(s->rb_baseline, false))
                *m = {p->rb_epoch_id, p->rb_load_tick, p->rb_digest, p->rb_ready, p->rb_digest2, p->rb_aux, p->slot};
            break;
        case QNET_PKT_RB_POST:
            if (filtered) return;
            if (QNetRbPostMsg* m = qnet_queue_push(s->rb_post, false))
                *m = {p->rb_epoch_id, p->rb_tip_tick, p->rb_digest, p->rb_digest2, p->rb_post_flag, p->slot};
            break;
        // With overwriting on, the push makes room instead of returning null, so its result can be
        // dereferenced directly.
        case QNET_PKT_RB_FRAME_COMMIT:
            *qnet_queue_push(s->rb_commit, true) = {p->rb_commit_tick, p->rb_commit_digest, p->slot};
            break;
        case QNET_PKT_RB_RESOLVED:
            if (QNetRbResolvedMsg* m = qnet_queue_push(s->rb_resolved, false)) *m = {p->rb_resolved_through, p->slot};
            break;
        default:
            break;
    }
}

int qnet_session_send_rb_sync(QNetSession* s, uint32_t epoch, uint32_t tick_a, uint32_t tick_b, uint32_t tick_c,
                              uint8_t slot_field, uint8_t op, uint8_t flags) {
    if (!can_send(s)) return -1;
    uint8_t buf[kPacketBytes];
    return send_encoded(s, buf,
                        qnet_proto_encode_rb_sync(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                  s->config.local_slot, epoch, tick_a, tick_b, tick_c, slot_field,
                                                  op, flags));
}

// Null rows are refused even when count is 0. Rows beyond QNET_SEAL_ROWS_MAX are left out although
// the call still returns 0, so a longer run takes several calls with first_row_index moved on each
// time.
int qnet_session_send_rb_seal_rows(QNetSession* s, uint32_t epoch, uint32_t seal_base_tick, uint32_t target_tick,
                                   uint8_t seat, uint32_t first_row_index, const RbeInputFrame* rows, int count) {
    if (!can_send(s) || !rows) return -1;
    if (count < 0) count = 0;
    if (count > int(QNET_SEAL_ROWS_MAX)) count = QNET_SEAL_ROWS_MAX;
    uint8_t cells[QNET_SEAL_ROWS_MAX][QNET_SEAL_ROW_CELL];
    for (int i = 0; i < count; ++i) row_to_wire(rows[i], cells[i]);
    uint8_t buf[kPacketBytes];
    return send_encoded(s, buf,
                        qnet_proto_encode_rb_seal_rows(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                       s->config.local_slot, epoch, seal_base_tick, target_tick,
                                                       seat, first_row_index, cells, count));
}

int qnet_session_send_rb_baseline(QNetSession* s, uint32_t epoch, uint32_t load_tick, uint32_t digest,
                                  uint32_t ready, uint32_t second_digest, uint32_t aux) {
    if (!can_send(s)) return -1;
    uint8_t buf[kPacketBytes];
    return send_encoded(s, buf,
                        qnet_proto_encode_rb_baseline(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                      s->config.local_slot, epoch, load_tick, digest, ready,
                                                      second_digest, aux));
}

int qnet_session_send_rb_post(QNetSession* s, uint32_t epoch, uint32_t tip_tick, uint32_t digest,
                              uint32_t second_digest, uint8_t flag) {
    if (!can_send(s)) return -1;
    uint8_t buf[kPacketBytes];
    return send_encoded(s, buf,
                        qnet_proto_encode_rb_post(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                  s->config.local_slot, epoch, tip_tick, digest, second_digest, flag));
}

int qnet_session_send_rb_frame_commit(QNetSession* s, uint32_t tick, uint32_t digest) {
    if (!can_send(s)) return -1;
    uint8_t buf[kPacketBytes];
    return send_encoded(s, buf,
                        qnet_proto_encode_rb_frame_commit(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                          s->config.local_slot, tick, digest));
}

int qnet_session_send_rb_resolved(QNetSession* s, uint32_t resolved_through) {
    if (!can_send(s)) return -1;
    uint8_t buf[kPacketBytes];
    return send_encoded(s, buf,
                        qnet_proto_encode_rb_resolved(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                      s->config.local_slot, resolved_through));
}

// Like the other take functions, returns 1 with a message, or 0 for a null session or an empty
// queue, leaving the outputs untouched. The popped pointer still refers to the ring entry, which a
// later push may overwrite, so the fields are copied out at once.
int qnet_session_take_rb_sync(QNetSession* s, uint32_t* epoch, uint32_t* tick_a, uint32_t* tick_b, uint32_t* tick_c,
                              uint8_t* slot_field, uint8_t* op, uint8_t* flags, uint8_t* from) {
    const QNetRbSyncMsg* m = s ? qnet_queue_pop(s->rb_sync) : nullptr;
    if (!m) return 0;
    put(epoch, m->epoch);
    put(tick_a, m->tick_a);
    put(tick_b, m->tick_b);
    put(tick_c, m->tick_c);
    put(slot_field, m->slot_field);
    put(op, m->op);
    put(flags, m->flags);
    put(from, m->from);
    return 1;
}

// When rows is given, it needs room for QNET_SEAL_ROWS_MAX frames, since the count is known only
// afterwards. Passing null still consumes the message and its rows.
int qnet_session_take_rb_seal_rows(QNetSession* s, uint32_t* epoch, uint32_t* seal_base_tick, uint32_t* target_tick,
                                   uint8_t* seat, uint32_t* first_row_index, RbeInputFrame* rows, uint16_t* count,
                                   uint8_t* from) {
    const QNetRbSealMsg* m = s ? qnet_queue_pop(s->rb_seal) : nullptr;
    if (!m) return 0;
    put(epoch, m->epoch);
    put(seal_base_tick, m->seal_base_tick);
    put(target_tick, m->target_tick);
    put(seat, m->seat);
    put(first_row_index, m->first_row);
    put(count, m->row_count);
    put(from, m->from);
    // Ticks are rebuilt from the position: with first_row 100, the third row gets tick 102.
    if (rows)
        for (uint32_t i = 0; i < m->row_count; ++i) rows[i] = row_from_wire(m->rows[i], m->first_row + i);
    return 1;
}

int qnet_session_take_rb_baseline(QNetSession* s, uint32_t* epoch, uint32_t* load_tick, uint32_t* digest,
                                  uint32_t* ready, uint32_t* second_digest, uint32_t* aux, uint8_t* from) {
    const QNetRbBaselineMsg* m = s ? qnet_queue_pop(s->rb_baseline) : nullptr;
    if (!m) return 0;
    put(epoch, m->epoch);
    put(load_tick, m->load_tick);
    put(digest, m->digest);
    put(ready, m->ready);
    put(second_digest, m->digest2);
    put(aux, m->aux);
    put(from, m->from);
    return 1;
}

int qnet_session_take_rb_post(QNetSession* s, uint32_t* epoch, uint32_t* tip_tick, uint32_t* digest,
                              uint32_t* second_digest, uint8_t* flag, uint8_t* from) {
    const QNetRbPostMsg* m = s ? qnet_queue_pop(s->rb_post) : nullptr;
    if (!m) return 0;
    put(epoch, m->epoch);
    put(tip_tick, m->tip_tick);
    put(digest, m->digest);
    put(second_digest, m->digest2);
    put(flag, m->flag);
    put(from, m->from);
    return 1;
}

int qnet_session_take_rb_frame_commit(QNetSession* s, uint32_t* tick, uint32_t* digest, int* slot) {
    const QNetRbCommitMsg* m = s ? qnet_queue_pop(s->rb_commit) : nullptr;
    if (!m) return 0;
    put(tick, m->tick);
    put(digest, m->digest);
    // Written by hand because the stored seat is a uint8_t and the output an int, which put cannot
    // deduce as one type.
    if (slot) *slot = m->slot;
    return 1;
}

int qnet_session_take_rb_resolved(QNetSession* s, uint32_t* resolved_through, uint8_t* from) {
    const QNetRbResolvedMsg* m = s ? qnet_queue_pop(s->rb_resolved) : nullptr;
    if (!m) return 0;
    put(resolved_through, m->through);
    put(from, m->from);
    return 1;
}

// Affects only messages that arrive afterwards; those already queued stay. State transfer and
// probe packets obey the same setting.
void qnet_session_set_rb_peer_slot(QNetSession* s, int slot) {
    if (s) s->rb_peer_slot = slot;
}

void qnet_session_get_stats(const QNetSession* s, QNetSessionStats* st) {
    if (!st) return;
    // Clearing first gives a null session all-zero statistics and lets the conditional fields
    // below keep 0 as their default.
    std::memset(st, 0, sizeof *st);
    if (!s) return;
    st->sim_tick = s->sim_tick;
    st->delay = s->config.input_delay;
    st->local_slot = s->config.local_slot;
    st->players = s->config.players;
    st->running = s->run_state == QNET_RUN_RUNNING;
    st->peer_bye = s->bye_received;
    st->desync = s->desync;
    st->desync_tick = s->desync_tick;
    st->desync_local = s->desync_local;
    st->desync_peer = s->desync_peer;
    st->stall = s->stall;
    st->stall_run = s->stall_run;
    st->admitted = s->admitted;
    st->stall_episodes = s->stall_episodes;
    st->wait_ms = s->wait_last_ms;
    st->wait_max_ms = s->wait_max_ms;
    st->ice_state = qnet_session_ice_state(s);
    qnet_session_xfer_fill_stats(s, st);
    st->packets_received = s->packets_received;
    st->input_packets_sent = s->input_packets_sent;
    st->packets_ignored = s->packets_ignored + s->transport.strays;

    const uint64_t now = qnet_session_now(s);
    // Stays 0 when no packet has ever arrived; the comparison keeps the unsigned subtraction from
    // wrapping.
    if (s->last_packet_ms) st->since_recv_ms = now > s->last_packet_ms ? now - s->last_packet_ms : 0;
    // A wait still in progress replaces the last recorded one. Started at 1000 with the clock at
    // 1250, it reports 250 and lifts a recorded maximum of 200 to 250, in the snapshot only.
    if (s->stall_run && s->wait_start_ms) {
        st->wait_ms = uint32_t(now - s->wait_start_ms);
        if (st->wait_ms > st->wait_max_ms) st->wait_max_ms = st->wait_ms;
    }
    bool any_remote = false;
    // The first occupied remote seat sets both tips; otherwise the zeroed slowest_remote_tip would
    // always win the minimum. Tips of 120 and 115 give remote_tip 120 and slowest_remote_tip 115.
    for (uint32_t seat = 0; seat < s->config.players; ++seat) {
        if (seat == s->config.local_slot || !qnet_session_seat_occupied(s, seat)) continue;
        const uint32_t tip = qnet_ring_highest_valid(&s->remote_rings[seat]);
        if (!any_remote || tip > st->remote_tip) st->remote_tip = tip;
        if (!any_remote || tip < st->slowest_remote_tip) st->slowest_remote_tip = tip;
        any_remote = true;
    }
    // Unsigned subtraction followed by the signed cast yields a negative lead when the remote is
    // behind: tip 118 against sim tick 120 gives -2.
    st->remote_lead = any_remote ? int32_t(st->remote_tip - s->sim_tick) : 0;
    // Must come after ice_state is set above, because it reads that field to choose between a
    // "failed" and a "pending" path.
    qnet_session_ice_fill_stats(s, st);
}

// The stall code is the index into this table, so a new code needs its name at the same position.
// Code 5 gives "wait_local_input"; 8 and above give "unknown". The strings are static and must not
// be freed.
const char* qnet_admit_stall_name(uint32_t code) {
    static const char* const kNames[] = {"ok",      "not_running",      "state_xfer",        "sim_mismatch",
                                         "desync",  "wait_local_input", "wait_remote_input", "wait_confirm"};
    return code < sizeof kNames / sizeof kNames[0] ? kNames[code] : "unknown";
}

const char* qnet_version_string(void) { return "0.1.0"; }
