// The session as the layers below netplay see it: the console rollback layer and the admit
// scheduler live in state/, under the session, so they reach it only through the operation tables
// filled here. Each operation is a thin translation into the qnet session's own calls.
#include <cstring>

#include "net/psx_netplay.h"
#include "net/psx_netplay_state.h"
#include "net/qnet_protocol.h"
#include "net/qnet_session.h"
#include "state/psx_netplay_rb.h"
#include "state/rbe_sched.h"

/* ------------------------------------------------------------------------ console rollback layer */

static uint32_t rb_sim_tick(QNetSession* s) { return qnet_session_sim_tick(s); }
// The rollback layer moves the session's tick when it realigns or continues from a load: an
// admission of the tick before belongs to a frame that is no longer run.
static void rb_set_sim_tick(QNetSession* s, uint32_t tick) {
    qnet_session_set_sim_tick(s, tick);
    // psx_netplay_finish_frame copies this count before it pumps the rollback layer and compares
    // it afterwards. A difference tells it the tick was moved meanwhile, so it returns without
    // advancing the session; without the count it would step over the tick just set here.
    g_np.rb_tick_moves++;
    g_np.admitted = 0;
}
static void rb_advance(QNetSession* s) { qnet_session_advance(s); }

// Input counts as present only when the session reports a frame and that frame is marked valid. On
// false neither output is written. Both outputs may be null, so a caller can ask for presence
// alone; size receives the length carried by the frame, not the size of the decoded pad.
static bool frame_as_pad(int found, const QNetInputFrame& frame, PsxNetPad* pad, uint32_t* size) {
    if (!found || !frame.valid) return false;
    if (pad) np_decode_frame(&frame, pad);
    if (size) *size = frame.length;
    return true;
}

static bool rb_peek_input(QNetSession* s, int32_t slot, uint32_t wire, PsxNetPad* pad, uint32_t* size) {
    QNetInputFrame frame{};
    // The frame is passed by reference, so frame_as_pad reads what the peek wrote whichever
    // argument is evaluated first. Passed by value, it could be copied while still empty.
    return frame_as_pad(qnet_session_peek_input(s, slot, wire, &frame), frame, pad, size);
}

static bool rb_peek_remote_input(QNetSession* s, int32_t slot, uint32_t wire, PsxNetPad* pad, uint32_t* size) {
    QNetInputFrame frame{};
    return frame_as_pad(qnet_session_peek_remote_input(s, slot, wire, &frame), frame, pad, size);
}

static void rb_send_frame_commit(QNetSession* s, uint32_t tick, uint32_t digest) {
    qnet_session_send_rb_frame_commit(s, tick, digest);
}

static void rb_send_sync(QNetSession* s, uint32_t op, uint32_t epoch, uint32_t a, uint32_t b, uint32_t c, int32_t slot,
                         uint32_t flags) {
    // The operation comes first in the table's signature but near the end in the session's call.
    // Slot, op and flags are cut to 8 bits, so they must lie in 0 to 255: a slot of -1 goes out as
    // 255, and rb_take_sync widens such a byte to 255, not back to -1.
    qnet_session_send_rb_sync(s, epoch, a, b, c, uint8_t(slot), uint8_t(op), uint8_t(flags));
}

static void rb_send_seal_rows(QNetSession* s, uint32_t epoch, uint32_t base, uint32_t target, int32_t seat,
                              uint32_t first_row, const RbeInputFrame* rows, uint32_t count) {
    qnet_session_send_rb_seal_rows(s, epoch, base, target, uint8_t(seat), first_row, rows, int(count));
}

static void rb_send_baseline(QNetSession* s, uint32_t epoch, uint32_t load, uint32_t core, uint32_t flags, uint32_t av,
                             uint32_t ext) {
    qnet_session_send_rb_baseline(s, epoch, load, core, flags, av, ext);
}

static void rb_send_post(QNetSession* s, uint32_t epoch, uint32_t tip, uint32_t core, uint32_t av) {
    // The trailing 0 fills the post's flag byte, which the rollback layer's signature has no room
    // for; rb_take_post reads that byte and drops it.
    qnet_session_send_rb_post(s, epoch, tip, core, av, 0);
}

// A seat's END is the front end's: the rollback layer never sees it.
static bool rb_take_sync(QNetSession* s, PsxRbSyncMsg* out) {
    uint32_t epoch = 0, a = 0, b = 0, c = 0;
    uint8_t slot = 0, op = 0, flags = 0, from = 0;
    // False has to mean that the queue is empty, so an END is recorded and the loop takes the next
    // message. With an END and then a BEGIN waiting, one call returns the BEGIN. The END's tick is
    // in b, where tell_end puts it; an END with an unusable seat is swallowed too.
    do {
        if (!qnet_session_take_rb_sync(s, &epoch, &a, &b, &c, &slot, &op, &flags, &from)) return false;
    } while (np_leave_take_end(op, b, from));
    *out = PsxRbSyncMsg{op, epoch, a, b, c, int32_t(slot), flags, int32_t(from)};
    return true;
}

static bool rb_take_seal_rows(QNetSession* s, PsxRbSealRowsMsg* out) {
    uint8_t seat = 0, from = 0;
    uint16_t count = 0;
    // Cleared before the take, so rows beyond count read as zero. The caller's message is
    // therefore wiped even when nothing was waiting and the answer is false.
    std::memset(out, 0, sizeof *out);
    if (!qnet_session_take_rb_seal_rows(s, &out->epoch, &out->base, &out->target, &seat, &out->first_row, out->rows,
                                        &count, &from))
        return false;
    out->seat = seat;
    out->from = from;
    out->count = count;
    return true;
}

static bool rb_take_baseline(QNetSession* s, PsxRbBaselineMsg* out) {
    uint8_t from = 0;
    if (!qnet_session_take_rb_baseline(s, &out->epoch, &out->load, &out->core, &out->flags, &out->av, &out->ext, &from))
        return false;
    out->from = from;
    return true;
}

static bool rb_take_post(QNetSession* s, PsxRbPostMsg* out) {
    uint8_t flag = 0, from = 0;
    if (!qnet_session_take_rb_post(s, &out->epoch, &out->tip, &out->core, &out->av, &flag, &from)) return false;
    out->from = from;
    return true;
}

static void rb_send_resolved(QNetSession* s, uint32_t tick) { qnet_session_send_rb_resolved(s, tick); }

static bool rb_take_resolved(QNetSession* s, uint32_t* tick, int32_t* from) {
    uint8_t seat = 0;
    if (!qnet_session_take_rb_resolved(s, tick, &seat)) return false;
    *from = seat;
    return true;
}

static uint32_t rb_remote_tip(QNetSession* s) {
    QNetSessionStats stats;
    qnet_session_get_stats(s, &stats);
    return stats.remote_tip;
}

// The session argument goes unused here, as in the other operations that call the front end: it
// keeps its one match in g_np.
static bool rb_live_pad_buttons(QNetSession*, uint16_t* buttons) { return psx_netplay_live_pad_buttons(buttons) != 0; }

static void rb_admit_resumed_tick(QNetSession*) { np_admit_resumed_tick(); }

static uint32_t rb_checksum(const void* data, uint64_t size) { return qnet_proto_checksum(data, size_t(size)); }

static bool rb_state_busy(QNetSession* s) { return qnet_session_state_busy(s) != 0; }
// The session's result is handed on unchanged, here and in rb_state_begin. It is not a truth
// value: 0 means started, as host_start_mc_agreement and host_barrier_step test it.
static int rb_state_probe(QNetSession* s, uint8_t op, uint8_t arg, uint32_t size, uint32_t checksum) {
    return qnet_session_state_probe(s, op, arg, size, checksum);
}
// Two separate answers: the return value says whether a reply has arrived, and match says whether
// the peer holds the same state. Until a reply arrives match is left alone, so it must not be read
// after a false.
static bool rb_state_take_probe_reply(QNetSession* s, bool* match) {
    uint8_t m = 0;
    if (!qnet_session_state_probe_take_reply(s, &m)) return false;
    *match = m != 0;
    return true;
}
static void rb_state_finish_probe(QNetSession* s) { qnet_session_state_probe_finish(s); }
static int rb_state_begin(QNetSession* s, uint8_t op, uint8_t arg, const void* blob, uint32_t size) {
    return qnet_session_state_begin(s, op, arg, blob, size);
}

static void rb_hc_fork_recovery_clear(QNetSession*) { psx_netplay_hc_fork_recovery_clear(); }
static void rb_hc_fork_recovery_restart(QNetSession*) { psx_netplay_hc_fork_recovery_restart(); }

// Filled by position, so the order must follow the members of PsxRbSessionOps. Several entries
// share one signature, such as the two input peeks or the fork recovery's clear and restart;
// swapping those would still compile and call the wrong operation.
static const PsxRbSessionOps kRbOps = {
    rb_sim_tick,          rb_set_sim_tick,  rb_advance,         rb_peek_input,    rb_peek_remote_input,
    rb_send_frame_commit, rb_send_sync,     rb_send_seal_rows,  rb_send_baseline, rb_send_post,
    rb_take_sync,         rb_take_seal_rows, rb_take_baseline,  rb_take_post,     rb_send_resolved,
    rb_take_resolved,     rb_remote_tip,    rb_live_pad_buttons, rb_hc_fork_recovery_clear, rb_hc_fork_recovery_restart,
    rb_checksum,          rb_state_busy,    rb_state_probe,     rb_state_take_probe_reply, rb_state_finish_probe,
    rb_state_begin,       rb_admit_resumed_tick,
};

/* ------------------------------------------------------------------------ admit scheduler */

static int sched_get_stats(QNetSession* s, RbeSchedStats* out) {
    // A null session or output is answered with -1 and the output stays unwritten, so the caller
    // must check for 0 before reading the numbers.
    if (!s || !out) return -1;
    QNetSessionStats stats;
    qnet_session_get_stats(s, &stats);
    *out = RbeSchedStats{stats.sim_tick, stats.delay, stats.remote_tip, stats.remote_lead};
    return 0;
}

static int sched_request_delay_change(QNetSession* s, uint8_t delay) {
    return qnet_session_request_delay_change(s, delay);
}

static int64_t sched_arrival_age(QNetSession* s, int slot, uint32_t tick) {
    return qnet_session_remote_arrival_age_ms(s, slot, tick);
}

static bool sched_has_remote_input(QNetSession* s, int slot, uint32_t tick) {
    QNetInputFrame frame{};
    // The same two conditions as in frame_as_pad, without decoding a pad: a frame that was found
    // but is not valid counts as no input.
    return qnet_session_peek_remote_input(s, slot, tick, &frame) && frame.valid;
}

static const RbeSchedSessionOps kSchedOps = {sched_get_stats, sched_request_delay_change, sched_arrival_age,
                                             sched_has_remote_input};

void np_install_session_ops(void) {
    // The tables are static, so the pointers stay good for the whole run. They hold no session, as
    // each operation is given one per call, so a new session needs no new tables.
    psx_netplay_rb_set_session_ops(&kRbOps);
    rbe_sched_set_session_ops(&kSchedOps);
}
