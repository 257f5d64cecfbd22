// Session lifecycle, handshake and the lockstep input exchange.
//
// Flow of one tick T on one side: the local input of T + delay is sampled and stored in the local
// ring; input bundles carry the newest local inputs (and everything since the peer's first hole,
// as far back as the rings reach) to every peer; received frames land in the sender's remote ring,
// first copy wins, however late they come while the ring can hold them. Once every occupied seat's input of T is held, the side hashes the row and sends its
// INPUT_CONFIRM; T is admitted (published) when every occupied peer's confirmation of T carries the
// same hash. A mismatch is recorded as a desync and stalls admission until a hard resync.
//
// Nothing is sent reliably: HELLO and READY repeat every 100 ms, bundles on every pump (at most
// every 8 ms for the same tip), DELAY_SYNC every 50 ms. A tick's confirmation goes out once it is
// prepared and again only while some peer may still wait for it, each resend twice as long after
// the last (24 ms, 48, ... up to 400): the copies of one tick stay few however long the round
// trip. START is sent once, and repeated only to a seat that is still saying READY (its START was
// lost).
//
// Greetings (HELLO, READY) tell the sender's seat count and mode. One that contradicts the match
// binds nothing: it is kept as evidence per seat, and a contradiction kept up while the named seat
// never greeted rightly is what the front end names when it ends the match.
#include "net/qnet_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/qnet_platform.h"
#include "net/qnet_session_state.h"

namespace {

constexpr int kPacketBytes = QNET_PROTO_MAX_PACKET;
constexpr int kRecvPerPump = 64;
constexpr int kRecvPerPumpXfer = 512;
constexpr uint64_t kHelloEveryMs = 99;       // resend when more than this has passed
constexpr uint64_t kReadyEveryMs = 99;
constexpr uint64_t kKeepAliveEveryMs = 249;
constexpr uint64_t kDelaySyncEveryMs = 49;
constexpr uint64_t kBundleRepeatMs = 7;      // the same tip is not re-sent within 8 ms
constexpr uint64_t kConfirmResendFirstMs = 24;
constexpr uint64_t kConfirmResendMaxMs = 400;
constexpr uint32_t kInputKeepSlack = 8;      // resend depth + this bounds accepted frames
constexpr uint32_t kLateFrameWindow = 64;
constexpr uint32_t kConfirmWindowMin = 16;
constexpr uint32_t kConfirmWindowMax = 64;
constexpr int kByeRepeats = 3;
constexpr uint64_t kNeverHeardMinMs = 90000;
constexpr uint64_t kNeverHeardFactor = 60;
// How far from the simulation tick a rollback message's ticks may lie: further than any episode,
// commit or seal of a live peer reaches (about 17 s of play either way).
constexpr uint32_t kRbTickReach = 1024;

bool s_delay_mismatch_printed;  // printed once per process

bool seat_occupied(const QNetSession* s, uint32_t seat) { return qnet_session_seat_occupied(s, seat); }

bool is_remote_occupied(const QNetSession* s, uint32_t seat) {
    return seat != s->config.local_slot && seat_occupied(s, seat);
}

QNetInputFrame neutral_frame(uint32_t tick) {
    QNetInputFrame f{};
    f.tick = tick;
    f.valid = 1;
    return f;
}

bool elapsed_over(uint64_t now, uint64_t since, uint64_t limit) { return since == 0 || now - since > limit; }

// Seat `seat`'s frame of tick from the ring the session keeps for it.
int seat_frame(const QNetSession* s, uint32_t seat, uint32_t tick, QNetInputFrame* out) {
    const QNetInputRing* ring = seat == s->config.local_slot ? &s->local_ring : &s->remote_rings[seat];
    return qnet_ring_get(ring, tick, out);
}

bool transfer_blocks_input(const QNetSession* s) { return s->input_blocked != 0; }

void fill_neutral_start_inputs(QNetSession* s) {
    for (uint32_t t = 0; t < s->config.input_delay; ++t) {
        QNetInputFrame f;
        if (!qnet_ring_get(&s->local_ring, t, &f)) {
            f = neutral_frame(t);
            qnet_ring_store(&s->local_ring, &f);
        }
    }
}

// A longer delay committed while running moves the local sample from tick + old to tick + new:
// the ticks between would never get a local input and every seat would wait for them for good.
// They take the newest local input held (the pad as it was last sampled), as if sampled then.
void fill_delay_gap(QNetSession* s, uint8_t old_delay, uint8_t new_delay) {
    if (s->run_state != QNET_RUN_RUNNING || new_delay <= old_delay) return;
    QNetInputFrame last = neutral_frame(0);
    for (uint32_t t = s->sim_tick + old_delay; t > s->sim_tick; --t)
        if (qnet_ring_get(&s->local_ring, t - 1, &last)) break;
    for (uint32_t t = s->sim_tick + old_delay; t < s->sim_tick + new_delay; ++t) {
        QNetInputFrame held;
        if (qnet_ring_get(&s->local_ring, t, &held)) continue;
        QNetInputFrame f = last;
        f.tick = t;
        f.valid = 1;
        qnet_ring_store(&s->local_ring, &f);
    }
    s->have_last_bundle = 0;
}

void commit_delay(QNetSession* s, uint8_t delay) {
    const uint8_t old = s->config.input_delay;
    s->config.input_delay = delay;
    fill_delay_gap(s, old, delay);
}

void commit_due_delay(QNetSession* s) {
    if (s->pending_delay_flag && s->sim_tick >= s->pending_effective_tick) {
        commit_delay(s, s->pending_delay);
        s->pending_delay_flag = 0;
        s->last_delay_sync_ms = 0;
    }
}

void send_hello(QNetSession* s, uint64_t now) {
    uint8_t buf[kPacketBytes];
    const int n = qnet_proto_encode_hello(buf, sizeof buf, s->config.magic, s->config.session_id, s->config.local_slot,
                                          s->config.players, s->config.input_delay, s->config.mode);
    qnet_session_send_raw(s, buf, n);
    s->last_hello_ms = now ? now : 1;
}

void send_start(QNetSession* s) {
    uint8_t buf[kPacketBytes];
    qnet_session_send_raw(s, buf, qnet_proto_encode_start(buf, sizeof buf, s->config.magic, s->config.session_id, 0));
}

void send_delay_sync(QNetSession* s, uint64_t now) {
    uint8_t buf[kPacketBytes];
    const int n = qnet_proto_encode_delay_sync(buf, sizeof buf, s->config.magic, s->config.session_id,
                                               s->pending_delay, s->pending_effective_tick);
    qnet_session_send_raw(s, buf, n);
    s->last_delay_sync_ms = now ? now : 1;
}

void send_confirm(QNetSession* s, uint32_t tick, uint32_t hash, uint64_t now) {
    uint8_t buf[kPacketBytes];
    const int n = qnet_proto_encode_input_confirm(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                  s->config.local_slot, s->input_epoch, tick, hash);
    qnet_session_send_raw(s, buf, n);
    QNetConfirmSend& sent = s->local_confirm_sent[tick % QNET_CONFIRM_TICKS];
    if (!sent.sent || sent.tick != tick) sent.sends = 0;
    sent.tick = tick;
    sent.sent_ms = now;
    sent.sent = 1;
    if (sent.sends < 0xFF) ++sent.sends;
}

// The first copy of a tick's confirmation goes at once; each resend waits twice as long as the
// last one did, up to kConfirmResendMaxMs.
bool confirm_due(const QNetSession* s, uint32_t tick, uint64_t now) {
    const QNetConfirmSend& sent = s->local_confirm_sent[tick % QNET_CONFIRM_TICKS];
    if (!sent.sent || sent.tick != tick) return true;
    const uint32_t doublings = sent.sends > 5 ? 5u : uint32_t(sent.sends ? sent.sends - 1 : 0);
    uint64_t wait = kConfirmResendFirstMs << doublings;
    if (wait > kConfirmResendMaxMs) wait = kConfirmResendMaxMs;
    return now - sent.sent_ms >= wait;
}

const QNetConfirmEntry* local_confirm_of(const QNetSession* s, uint32_t tick) {
    const QNetConfirmEntry& e = s->local_confirm[tick % QNET_CONFIRM_TICKS];
    return e.valid && e.tick == tick ? &e : nullptr;
}

void record_desync(QNetSession* s, uint32_t tick, uint32_t local, uint32_t peer) {
    if (s->desync) return;  // the first mismatch is the one worth reporting
    s->desync = 1;
    s->desync_tick = tick;
    s->desync_local = local;
    s->desync_peer = peer;
}

// The row of tick for every seat (neutral for unoccupied seats), ticks stamped; false when an
// occupied seat's input is missing.
bool build_row(const QNetSession* s, uint32_t tick, QNetInputFrame* row) {
    for (uint32_t seat = 0; seat < s->config.players; ++seat) {
        if (!seat_occupied(s, seat)) {
            row[seat] = neutral_frame(tick);
            continue;
        }
        if (!seat_frame(s, seat, tick, &row[seat])) return false;
        row[seat].tick = tick;
    }
    return true;
}

uint32_t row_hash(uint32_t tick, const QNetInputFrame* row, uint32_t players) {
    uint8_t bytes[4 + QNET_SESSION_MAX_SEATS * (2 + QNET_INPUT_PAYLOAD_MAX)];
    size_t n = 0;
    for (int i = 0; i < 4; ++i) bytes[n++] = uint8_t(tick >> (8 * i));
    for (uint32_t seat = 0; seat < players; ++seat) {
        const uint8_t len = row[seat].length > QNET_INPUT_PAYLOAD_MAX ? uint8_t(QNET_INPUT_PAYLOAD_MAX) : uint8_t(row[seat].length);
        bytes[n++] = len;
        bytes[n++] = 0;
        std::memcpy(bytes + n, row[seat].payload, len);
        n += len;
    }
    return qnet_proto_checksum(bytes, n);
}

// Hashes the row of tick into the local confirmation table and sends it when due. False when an
// input is missing or a peer's confirmation of the tick disagrees (a desync is recorded).
bool prepare_confirm(QNetSession* s, uint32_t tick, uint64_t now) {
    QNetInputFrame row[QNET_SESSION_MAX_SEATS];
    if (!build_row(s, tick, row)) return false;
    const uint32_t hash = row_hash(tick, row, s->config.players);
    QNetConfirmEntry& mine = s->local_confirm[tick % QNET_CONFIRM_TICKS];
    mine.tick = tick;
    mine.hash = hash;
    mine.valid = 1;
    for (uint32_t seat = 0; seat < s->config.players; ++seat) {
        const QNetConfirmEntry& peer = s->peer_confirm[seat][tick % QNET_CONFIRM_TICKS];
        if (seat != s->config.local_slot && peer.valid && peer.tick == tick && peer.hash != hash) {
            record_desync(s, tick, hash, peer.hash);
            return false;
        }
    }
    if (confirm_due(s, tick, now)) send_confirm(s, tick, hash, now);
    return true;
}

bool every_peer_confirmed(const QNetSession* s, uint32_t tick, uint32_t hash) {
    for (uint32_t seat = 0; seat < s->config.players; ++seat) {
        if (!is_remote_occupied(s, seat)) continue;
        const QNetConfirmEntry& peer = s->peer_confirm[seat][tick % QNET_CONFIRM_TICKS];
        if (!peer.valid || peer.tick != tick || peer.hash != hash) return false;
    }
    return true;
}

// The acknowledgement an INPUT carries: the last tick before the first hole in any other seat's
// inputs. Every seat that hears it may take it as its own (the hub relays one packet to all), so
// with three seats or more it must not speak for one seat's inputs alone: a seat would stop
// resending inputs that another never got.
uint32_t held_through_every_seat(const QNetSession* s) {
    uint32_t lowest = UINT32_MAX;
    for (uint32_t seat = 0; seat < s->config.players; ++seat) {
        if (!is_remote_occupied(s, seat)) continue;
        const uint32_t held = qnet_ring_held_through(&s->remote_rings[seat]);
        if (held < lowest) lowest = held;
    }
    return lowest == UINT32_MAX ? 0 : lowest;
}

// Resending starts after the lowest acknowledgement of every other seat.
void note_peer_ack(QNetSession* s, uint32_t seat, uint32_t ack) {
    if (seat >= s->config.players || seat == s->config.local_slot) return;
    if (ack > s->peer_ack_of[seat]) s->peer_ack_of[seat] = ack;
    uint32_t lowest = UINT32_MAX;
    for (uint32_t k = 0; k < s->config.players; ++k)
        if (is_remote_occupied(s, k) && s->peer_ack_of[k] < lowest) lowest = s->peer_ack_of[k];
    s->peer_ack_tick = lowest == UINT32_MAX ? 0 : lowest;
}

void send_input_bundle(QNetSession* s) {
    if (s->run_state != QNET_RUN_RUNNING || s->send_suppress || transfer_blocks_input(s)) return;
    const uint64_t now = qnet_session_now(s);
    const uint32_t end = s->sim_tick + s->config.input_delay;
    if (s->have_last_bundle && s->last_bundle_end == end && now - s->last_bundle_ms <= kBundleRepeatMs) return;

    uint32_t depth = s->config.resend_depth ? s->config.resend_depth : 1;
    if (depth <= s->config.input_delay) depth = s->config.input_delay + 1u;
    const uint32_t start = qnet_ring_resend_from(end, depth, s->peer_ack_tick);

    const uint32_t ack = held_through_every_seat(s);

    QNetInputFrame frames[QNET_INPUT_MAX_FRAMES];
    int count = 0;
    bool sent = false;
    uint8_t buf[kPacketBytes];
    for (uint32_t t = start;; ++t) {
        if (qnet_ring_get(&s->local_ring, t, &frames[count])) ++count;
        const bool last = t == end;
        if (count == int(QNET_INPUT_MAX_FRAMES) || (last && count > 0)) {
            const int n = qnet_proto_encode_input(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                  s->config.local_slot, s->input_epoch, ack, frames, count);
            qnet_session_send_raw(s, buf, n);
            if (n > 0) ++s->input_packets_sent;
            sent = true;
            count = 0;
        }
        if (last) break;
    }
    if (sent) {
        s->have_last_bundle = 1;
        s->last_bundle_end = end;
        s->last_bundle_ms = now;
    }
}

void start_running(QNetSession* s, uint32_t start_tick) {
    s->run_state = QNET_RUN_RUNNING;
    const uint64_t now = qnet_session_now(s);
    s->running_ms = now ? now : 1;
    s->sim_tick = start_tick;
    fill_neutral_start_inputs(s);
    send_input_bundle(s);
}

// The furthest remote tick kept: a window ahead of the local tip (not of the simulation tick, which
// a rollback replay moves back while the peers go on sending from theirs); everything past it
// while not running.
uint64_t newest_kept_frame(const QNetSession* s) {
    if (s->run_state != QNET_RUN_RUNNING) return UINT64_MAX;
    return qnet_ring_newest_taken(&s->local_ring, s->sim_tick, s->config.input_delay,
                                  s->config.resend_depth + kInputKeepSlack);
}

void receive_input(QNetSession* s, const QNetPacket& p, uint64_t now) {
    if (p.input_epoch != s->input_epoch) return;
    if (p.slot < s->config.players && p.slot != s->config.local_slot) {
        QNetInputRing* ring = &s->remote_rings[p.slot];
        const uint64_t newest = newest_kept_frame(s);
        for (int i = 0; i < p.frame_count; ++i) {
            QNetInputFrame f = p.frames[i];
            // A late frame fills a hole however far below the seat's highest while the ring can
            // hold it: the rollback layer still corrects its prediction of that tick with it.
            if (!qnet_ring_can_take(ring, f.tick, newest)) continue;
            QNetInputFrame held;
            if (qnet_ring_get(ring, f.tick, &held)) continue;  // the first copy wins
            f.valid = 1;
            qnet_ring_store(ring, &f);
            QNetArrival& a = s->arrival[p.slot][f.tick % QNET_RING_TICKS];
            a.tick = f.tick;
            a.ms = now ? now : 1;
        }
    }
    note_peer_ack(s, p.slot, p.ack_tick);
}

void receive_hello(QNetSession* s, const QNetPacket& p) {
    if (s->run_state == QNET_RUN_GREETING) s->run_state = QNET_RUN_HELLO_SEEN;
    if (s->host || p.slot != 0) return;
    const uint8_t d = p.input_delay;
    if (d < QNET_DELAY_MIN || d > QNET_DELAY_MAX || d == s->config.input_delay) return;
    if (s->run_state != QNET_RUN_RUNNING) {
        commit_delay(s, d);
        fill_neutral_start_inputs(s);
    } else if (s->sim_tick == 0) {
        commit_delay(s, d);
    } else if (!s_delay_mismatch_printed) {
        s_delay_mismatch_printed = true;
        std::printf("mirvek-net: HELLO delay mismatch local=%u peer=%u after RUNNING — not adopting\n",
                    unsigned(s->config.input_delay), unsigned(d));
    }
}

void receive_confirm(QNetSession* s, const QNetPacket& p) {
    if (p.input_epoch != s->input_epoch || p.slot >= s->config.players) return;
    QNetConfirmEntry& peer = s->peer_confirm[p.slot][p.confirm_tick % QNET_CONFIRM_TICKS];
    peer.tick = p.confirm_tick;
    peer.hash = p.confirm_hash;
    peer.valid = 1;
    const QNetConfirmEntry* mine = local_confirm_of(s, p.confirm_tick);
    if (mine && mine->hash != p.confirm_hash) record_desync(s, p.confirm_tick, mine->hash, p.confirm_hash);
}

void handle_packet(QNetSession* s, const QNetPacket& p, uint64_t now) {
    switch (p.type) {
        case QNET_PKT_HELLO:
            receive_hello(s, p);
            break;
        case QNET_PKT_READY:
            if (p.slot < s->config.players) s->ready[p.slot] = 1;
            // A seat still saying READY after we started has lost our START.
            if (s->host && s->start_sent && s->run_state == QNET_RUN_RUNNING && p.slot != s->config.local_slot)
                send_start(s);
            break;
        case QNET_PKT_START:
            if (s->run_state != QNET_RUN_RUNNING) start_running(s, p.start_tick);
            break;
        case QNET_PKT_INPUT:
            receive_input(s, p, now);
            break;
        case QNET_PKT_DELAY_SYNC:
            if (s->run_state == QNET_RUN_RUNNING && p.effective_tick > s->sim_tick) {
                s->pending_delay_flag = 1;
                s->pending_delay = p.new_delay;
                s->pending_effective_tick = p.effective_tick;
            } else {
                commit_delay(s, p.new_delay);
                s->pending_delay_flag = 0;
            }
            break;
        case QNET_PKT_INPUT_CONFIRM:
            receive_confirm(s, p);
            break;
        case QNET_PKT_BYE:
            if (p.slot != s->config.local_slot) s->bye_received = 1;
            break;
        case QNET_PKT_STATE_BEGIN:
        case QNET_PKT_STATE_CHUNK:
        case QNET_PKT_STATE_ACK:
        case QNET_PKT_STATE_PROBE:
        case QNET_PKT_STATE_PROBE_REPLY:
        case QNET_PKT_SIO_MULTI_XFER:
            qnet_session_xfer_receive(s, &p);
            break;
        case QNET_PKT_RB_SYNC:
        case QNET_PKT_RB_SEAL_ROWS:
        case QNET_PKT_RB_BASELINE:
        case QNET_PKT_RB_POST:
        case QNET_PKT_RB_FRAME_COMMIT:
        case QNET_PKT_RB_RESOLVED:
            qnet_session_rb_receive(s, &p);
            break;
        default:
            break;
    }
}

// The newest tick a peer can have a say about: the window remote inputs are kept in.
uint64_t newest_peer_tick(const QNetSession* s) {
    return uint64_t(s->sim_tick) + s->config.input_delay + s->config.resend_depth + kInputKeepSlack;
}

// A confirmation is of use only inside the window admission confirms in, stretched by the inputs
// a peer may hold ahead of us; one far outside it is stale or forged and must not record a desync.
bool confirm_tick_in_range(const QNetSession* s, uint32_t tick) {
    const uint64_t reach = kConfirmWindowMax + s->config.input_delay + s->config.resend_depth + kInputKeepSlack;
    const uint64_t lower = s->sim_tick > reach ? s->sim_tick - reach : 0;
    return tick >= lower && tick <= newest_peer_tick(s) + kLateFrameWindow;
}

// A delay change a peer can have asked for (its own requests are clamped to 2..20), taking effect
// no further ahead than such a request reaches. An out-of-range delay is refused with one line per
// session: committing it would stretch every bundle and confirmation walk past the rings.
bool delay_sync_acceptable(QNetSession* s, const QNetPacket& p) {
    if (p.new_delay < QNET_DELAY_MIN || p.new_delay > QNET_DELAY_MAX) {
        if (!s->delay_refusal_printed) {
            s->delay_refusal_printed = 1;
            std::fprintf(stderr, "qnet_session: DELAY_SYNC with delay %u refused (outside %u..%u)\n",
                         unsigned(p.new_delay), unsigned(QNET_DELAY_MIN), unsigned(QNET_DELAY_MAX));
        }
        return false;
    }
    const uint64_t reach = 2u * QNET_DELAY_MAX + 8u;
    return p.effective_tick <= newest_peer_tick(s) + reach;
}

// Whether a rollback message's ticks lie where a live peer's can: a stale or forged one far from
// the simulation tick never reaches the rollback layer or counts as evidence of a mode.
bool rb_tick_near(const QNetSession* s, uint32_t tick) {
    const uint64_t sim = s->sim_tick;
    return uint64_t(tick) + kRbTickReach >= sim && uint64_t(tick) <= sim + kRbTickReach;
}

bool rb_ticks_acceptable(const QNetSession* s, const QNetPacket& p) {
    switch (p.type) {
        case QNET_PKT_RB_SYNC:  // tick B is the load, realignment or committed tip of every op
            return rb_tick_near(s, p.rb_tick_b);
        case QNET_PKT_RB_SEAL_ROWS:  // the first row is an index into the episode's rows, not a tick
            return rb_tick_near(s, p.rb_seal_base_tick) && rb_tick_near(s, p.rb_target_tick);
        case QNET_PKT_RB_BASELINE:
            return rb_tick_near(s, p.rb_load_tick);
        case QNET_PKT_RB_POST:
            return rb_tick_near(s, p.rb_tip_tick);
        case QNET_PKT_RB_FRAME_COMMIT:
            return rb_tick_near(s, p.rb_commit_tick);
        case QNET_PKT_RB_RESOLVED:
            return rb_tick_near(s, p.rb_resolved_through);
        default:
            return true;
    }
}

// Whether a packet of this session's id comes from one of its peers and fits where the session
// stands. Everything else is ignored and counted: a stray, stale or forged datagram must neither
// end a match (BYE, a confirmation that records a desync, a transfer that blocks input) nor keep
// the peer looking alive.
bool packet_acceptable(QNetSession* s, const QNetPacket& p) {
    switch (p.type) {
        case QNET_PKT_START:  // only the host starts, and always at tick 0
            return !s->host && p.start_tick == 0;
        case QNET_PKT_DELAY_SYNC:
            return delay_sync_acceptable(s, p);
        default:
            break;
    }
    if (p.slot >= s->config.players || !is_remote_occupied(s, p.slot)) return false;
    switch (p.type) {
        case QNET_PKT_INPUT_CONFIRM:
            return confirm_tick_in_range(s, p.confirm_tick);
        case QNET_PKT_STATE_BEGIN:  // only seat 0 sends blobs and probes, and only while running
        case QNET_PKT_STATE_CHUNK:
        case QNET_PKT_STATE_PROBE:
            return p.slot == 0 && s->run_state == QNET_RUN_RUNNING;
        case QNET_PKT_STATE_ACK:  // answers reach only the seat that sent
        case QNET_PKT_STATE_PROBE_REPLY:
            return s->host;
        case QNET_PKT_RB_SYNC:
        case QNET_PKT_RB_SEAL_ROWS:
        case QNET_PKT_RB_BASELINE:
        case QNET_PKT_RB_POST:
        case QNET_PKT_RB_FRAME_COMMIT:
        case QNET_PKT_RB_RESOLVED:
            return rb_ticks_acceptable(s, p);
        default:
            return true;
    }
}

bool is_greeting(const QNetPacket& p) { return p.type == QNET_PKT_HELLO || p.type == QNET_PKT_READY; }

void note_mismatch(QNetSession* s, int kind, uint32_t seat, uint32_t told) {
    if (seat >= QNET_SESSION_MAX_SEATS || s->run_state == QNET_RUN_RUNNING) return;
    QNetGreetingMismatch& m = s->mismatch[kind][seat];
    const uint64_t now = qnet_session_now(s);
    if (m.count == 0 || m.told != told) {
        m.count = 0;
        m.first_ms = now ? now : 1;
        m.told = told;
    }
    ++m.count;
    m.last_ms = now ? now : 1;
}

// What a greeting of this session's id contradicts of the match (recorded as evidence), or
// QNET_MISMATCH_NONE for a greeting the session may take. A peer that tells no mode, or a READY
// of one that tells no seat count, contradicts neither.
int greeting_contradiction(QNetSession* s, const QNetPacket& p) {
    int kind = QNET_MISMATCH_NONE;
    uint32_t told = 0;
    if (p.slot == s->config.local_slot) {
        kind = QNET_MISMATCH_SLOT, told = p.slot;
    } else if (p.player_count != s->config.players && (p.type == QNET_PKT_HELLO || p.player_count != 0)) {
        kind = QNET_MISMATCH_SEATS, told = p.player_count;
    } else if (s->config.mode != QNET_MODE_UNTOLD && p.told_mode != QNET_MODE_UNTOLD && p.told_mode != s->config.mode) {
        kind = QNET_MISMATCH_MODE, told = p.told_mode;
    }
    if (kind != QNET_MISMATCH_NONE) note_mismatch(s, kind, p.slot, told);
    return kind;
}

// Whether the packet comes from where its seat is bound, binding the sender of a greeting of this
// session first. Until the match runs a seat's greeting from a new address moves the seat there (a
// peer that restarted, or the real seat after someone named it first); once it runs, nothing
// moves a seat. A seat is never bound from a packet of another kind, nor the local seat at all.
bool sender_bound(QNetSession* s, const QNetPacket& p) {
    QNetTransport* t = &s->transport;
    if (p.type == QNET_PKT_START || p.type == QNET_PKT_DELAY_SYNC) return qnet_transport_sender_bound(t) != 0;
    const bool greeting = is_greeting(p);
    if (qnet_transport_sender_is_seat(t, p.slot)) {
        if (greeting && p.slot < QNET_SESSION_MAX_SEATS) {
            s->seat_greeted[p.slot] = 1;
            s->seat_told_mode[p.slot] = p.told_mode;
        }
        return true;
    }
    if (!greeting || s->run_state == QNET_RUN_RUNNING || !is_remote_occupied(s, p.slot)) return false;
    // A seat greeted from one address and now from another: a peer that restarted moves once, two
    // peers that both greet as the seat keep moving it.
    if (qnet_transport_seat_has_address(t, p.slot)) note_mismatch(s, QNET_MISMATCH_SLOT, p.slot, p.slot);
    qnet_transport_bind_sender(t, p.slot);
    if (!qnet_transport_sender_is_seat(t, p.slot)) return false;
    s->seat_greeted[p.slot] = 1;
    s->seat_told_mode[p.slot] = p.told_mode;
    return true;
}

// A greeting of this magic under another session id: a peer given another id (or a stranger's).
// It is nobody's; only kept as evidence for naming the mismatch.
void note_foreign_greeting(QNetSession* s, const QNetPacket& p) {
    if (is_greeting(p)) note_mismatch(s, QNET_MISMATCH_SESSION_ID, p.slot, p.session_id);
}

// The kinds of an accepted packet that tell a mode, for a peer that told none.
void count_evidence(QNetSession* s, uint32_t seat, const QNetPacket& p, uint64_t now) {
    QNetSeatEvidence& e = s->evidence[seat];
    if (p.type == QNET_PKT_INPUT) ++e.inputs;
    if (p.type == QNET_PKT_INPUT_CONFIRM) {
        if (e.confirms++ == 0) e.first_confirm_ms = now ? now : 1;
    } else if (p.type >= QNET_PKT_RB_SYNC && p.type <= QNET_PKT_RB_RESOLVED) {
        if (e.rb_messages++ == 0) e.first_rb_ms = now ? now : 1;
    }
}

// The seat a packet speaks for, for its seat's liveness: START is the host's; DELAY_SYNC names
// nobody.
int packet_seat(const QNetSession* s, const QNetPacket& p) {
    if (p.type == QNET_PKT_START) return 0;
    if (p.type == QNET_PKT_DELAY_SYNC || p.slot >= s->config.players) return -1;
    return p.slot;
}

}  // namespace

void qnet_session_receive(QNetSession* s) {
    const int budget = s->xfer.active ? kRecvPerPumpXfer : kRecvPerPump;
    uint8_t buf[kPacketBytes];
    QNetPacket packet;
    for (int i = 0; i < budget; ++i) {
        const int n = qnet_transport_recv(&s->transport, buf, sizeof buf);
        if (n <= 0) break;
        if (qnet_proto_decode(buf, size_t(n), s->config.magic, &packet) != 0) continue;
        if (packet.session_id != s->config.session_id) {
            note_foreign_greeting(s, packet);
            continue;
        }
        if ((is_greeting(packet) && greeting_contradiction(s, packet) != QNET_MISMATCH_NONE) ||
            !packet_acceptable(s, packet) || !sender_bound(s, packet)) {
            ++s->packets_ignored;
            continue;
        }
        const uint64_t now = qnet_session_now(s);
        s->last_packet_ms = now ? now : 1;
        const int seat = packet_seat(s, packet);
        if (seat >= 0) {
            s->seat_heard_ms[seat] = s->last_packet_ms;
            count_evidence(s, uint32_t(seat), packet, now);
        }
        ++s->packets_received;
        handle_packet(s, packet, now);
    }
}

namespace {

void greet(QNetSession* s, uint64_t now) {
    if (s->run_state == QNET_RUN_GREETING && elapsed_over(now, s->last_hello_ms, kHelloEveryMs)) send_hello(s, now);
    if (s->run_state != QNET_RUN_GREETING && s->run_state != QNET_RUN_HELLO_SEEN) return;
    if (elapsed_over(now, s->last_ready_ms, kReadyEveryMs)) {
        uint8_t buf[kPacketBytes];
        const int n = qnet_proto_encode_ready(buf, sizeof buf, s->config.magic, s->config.session_id, s->config.local_slot,
                                              s->config.players, s->config.mode);
        qnet_session_send_raw(s, buf, n);
        s->last_ready_ms = now ? now : 1;
    }
    s->ready[s->config.local_slot] = 1;
    bool all_ready = true;
    for (uint32_t seat = 0; seat < s->config.players; ++seat)
        if (seat_occupied(s, seat) && !s->ready[seat]) all_ready = false;
    if (all_ready && s->host && !s->start_sent) {
        send_start(s);
        s->start_sent = 1;
        start_running(s, 0);
    }
}

void record_stall(QNetSession* s, uint32_t code) {
    const uint64_t now = qnet_session_now(s);
    s->stall = code;
    if (s->stall_run == 0) ++s->stall_episodes;
    ++s->stall_run;
    if (s->wait_start_ms == 0) s->wait_start_ms = now ? now : 1;
    s->wait_last_ms = uint32_t(now - s->wait_start_ms);
    if (s->wait_last_ms > s->wait_max_ms) s->wait_max_ms = s->wait_last_ms;
}

int stall(QNetSession* s, uint32_t code) {
    record_stall(s, code);
    return 0;
}

void store_local_sample(QNetSession* s, uint32_t tick, uint32_t target) {
    QNetInputFrame f{};
    s->callbacks.sample_local(tick, &f, s->callbacks.user);
    f.tick = target;
    f.valid = 1;
    if (f.length > QNET_INPUT_PAYLOAD_MAX) f.length = QNET_INPUT_PAYLOAD_MAX;
    qnet_ring_store(&s->local_ring, &f);
}

}  // namespace

uint64_t qnet_session_now(const QNetSession* s) {
    return s->callbacks.now_ms ? s->callbacks.now_ms(s->callbacks.user) : qnet_os_monotonic_ms();
}

void qnet_session_send_raw(QNetSession* s, const uint8_t* data, int length) {
    if (length > 0) qnet_transport_send(&s->transport, data, length);
}

QNetSession* qnet_session_create(const QNetSessionConfig* config, const QNetSessionCallbacks* callbacks) {
    if (!config || !callbacks || !callbacks->sample_local || !callbacks->publish) return nullptr;
    if (config->players < 2 || config->players > QNET_SESSION_MAX_SEATS || config->local_slot >= config->players)
        return nullptr;
    auto* s = static_cast<QNetSession*>(std::calloc(1, sizeof(QNetSession)));
    if (!s) return nullptr;
    s->config = *config;
    s->callbacks = *callbacks;
    s->host = config->local_slot == 0;
    s->rb_peer_slot = -1;
    s->created_ms = qnet_session_now(s);
    qnet_transport_init(&s->transport);
    qnet_ring_clear(&s->local_ring);
    for (QNetInputRing& ring : s->remote_rings) qnet_ring_clear(&ring);
    return s;
}

void qnet_session_destroy(QNetSession* s) {
    if (!s) return;
    qnet_session_xfer_release(s);
    qnet_transport_shutdown(&s->transport);
    qnet_session_ice_release(s);
    std::free(s);
}

int qnet_session_start_lan(QNetSession* s, const char* bind, const char* peer) {
    if (!s || qnet_transport_start_lan(&s->transport, bind, peer) != 0) return -1;
    s->run_state = QNET_RUN_GREETING;
    s->last_hello_ms = 0;
    return 0;
}

int qnet_session_start_lan_hub(QNetSession* s, const char* bind) {
    if (!s || qnet_transport_start_lan_hub(&s->transport, bind) != 0) return -1;
    s->run_state = QNET_RUN_GREETING;
    s->last_hello_ms = 0;
    return 0;
}

// Whether some occupied peer may still wait for our confirmation of tick t: a seat whose inputs
// reach past t + delay has admitted t, so it holds it. Confirmations of ticks every peer is past
// are not sent again.
static bool peer_still_confirms(const QNetSession* s, uint32_t t) {
    for (uint32_t seat = 0; seat < s->config.players; ++seat)
        if (seat != s->config.local_slot && qnet_session_seat_occupied(s, seat) &&
            qnet_ring_highest_valid(&s->remote_rings[seat]) <= t + s->config.input_delay)
            return true;
    return false;
}

// The confirmations of the ticks admitted last go out again while due, even when the caller has
// stopped trying to admit (a front end that holds its admits until the peer's lead recovers): a
// peer whose copy of one was lost waits for it and cannot advance, so its lead never recovers.
// The current tick counts too: a seat whose game ended during the tick it admitted last never
// advances past it, and a peer still waiting for that tick's confirmation could never play it.
static void resend_recent_confirms(QNetSession* s, uint64_t now) {
    if (s->run_state != QNET_RUN_RUNNING || s->send_suppress || transfer_blocks_input(s) || s->desync) return;
    const uint32_t back = s->config.input_delay + s->config.resend_depth;
    for (uint32_t t = s->sim_tick > back ? s->sim_tick - back : 0; t <= s->sim_tick; ++t) {
        const QNetConfirmEntry* mine = peer_still_confirms(s, t) ? local_confirm_of(s, t) : nullptr;
        if (mine && confirm_due(s, t, now)) send_confirm(s, t, mine->hash, now);
    }
}

void qnet_session_pump(QNetSession* s) {
    if (!s) return;
    if (s->ice) qnet_session_ice_pump(s);
    qnet_session_receive(s);
    uint64_t now = qnet_session_now(s);
    greet(s, now);
    qnet_session_xfer_pump(s);
    now = qnet_session_now(s);
    if (s->run_state == QNET_RUN_RUNNING && (s->send_suppress || transfer_blocks_input(s)) &&
        elapsed_over(now, s->last_hello_ms, kKeepAliveEveryMs))
        send_hello(s, now);
    send_input_bundle(s);
    resend_recent_confirms(s, now);
    if (s->run_state == QNET_RUN_RUNNING && s->pending_delay_flag &&
        elapsed_over(now, s->last_delay_sync_ms, kDelaySyncEveryMs))
        send_delay_sync(s, now);
}

int qnet_session_wait_recv(QNetSession* s, int timeout_ms) {
    if (!s) return 0;
    if (s->transport.mode == QNET_TRANSPORT_LAN && qnet_os_socket_valid(s->transport.socket))
        return qnet_os_poll_recv(s->transport.socket, timeout_ms < 0 ? 0 : timeout_ms) == 1 ? 1 : 0;
    if (timeout_ms > 0) qnet_os_sleep_micros(uint32_t(timeout_ms) * 1000u);
    return 0;
}

int qnet_session_try_admit(QNetSession* s, uint32_t tick) {
    if (!s) return 0;
    if (s->run_state != QNET_RUN_RUNNING) return stall(s, QNET_STALL_NOT_RUNNING);
    if (transfer_blocks_input(s) && (s->xfer.active || s->probe.active)) return stall(s, QNET_STALL_STATE_XFER);
    if (tick != s->sim_tick) return stall(s, QNET_STALL_SIM_MISMATCH);
    if (s->desync) return stall(s, QNET_STALL_DESYNC);

    const uint32_t target = tick + s->config.input_delay;
    QNetInputFrame held;
    if (!qnet_ring_get(&s->local_ring, target, &held)) store_local_sample(s, tick, target);
    send_input_bundle(s);

    const uint64_t now = qnet_session_now(s);
    uint32_t w = s->config.input_delay + kInputKeepSlack + s->config.resend_depth;
    if (w < kConfirmWindowMin) w = kConfirmWindowMin;
    if (w > kConfirmWindowMax) w = kConfirmWindowMax;
    for (uint32_t t = tick <= w ? 0 : tick - w;; ++t) {
        const QNetConfirmEntry* mine = local_confirm_of(s, t);
        if (!mine)
            prepare_confirm(s, t, now);
        else if (confirm_due(s, t, now) && peer_still_confirms(s, t))
            send_confirm(s, t, mine->hash, now);
        if (t == target) break;
    }

    if (!qnet_ring_get(&s->local_ring, tick, &held)) {
        send_input_bundle(s);
        return stall(s, QNET_STALL_WAIT_LOCAL_INPUT);
    }
    for (uint32_t seat = 0; seat < s->config.players; ++seat) {
        if (is_remote_occupied(s, seat) && !qnet_ring_get(&s->remote_rings[seat], tick, &held)) {
            send_input_bundle(s);
            return stall(s, QNET_STALL_WAIT_REMOTE_INPUT);
        }
    }

    QNetInputFrame row[QNET_SESSION_MAX_SEATS];
    build_row(s, tick, row);
    const uint32_t hash = row_hash(tick, row, s->config.players);
    if (!prepare_confirm(s, tick, now)) return stall(s, s->desync ? QNET_STALL_DESYNC : QNET_STALL_WAIT_CONFIRM);
    const QNetConfirmEntry* mine = local_confirm_of(s, tick);
    if (mine->hash != hash) {
        record_desync(s, tick, hash, mine->hash);
        return stall(s, QNET_STALL_DESYNC);
    }
    if (!every_peer_confirmed(s, tick, hash)) {
        prepare_confirm(s, tick, now);
        send_input_bundle(s);
        return stall(s, QNET_STALL_WAIT_CONFIRM);
    }

    s->callbacks.publish(tick, row, s->config.players, s->callbacks.user);
    s->wait_last_ms = s->wait_start_ms ? uint32_t(now - s->wait_start_ms) : 0;
    if (s->wait_last_ms > s->wait_max_ms) s->wait_max_ms = s->wait_last_ms;
    s->wait_start_ms = 0;
    ++s->admitted;
    s->stall_run = 0;
    s->stall = QNET_STALL_OK;
    return 1;
}

void qnet_session_advance(QNetSession* s) {
    if (!s) return;
    ++s->sim_tick;
    commit_due_delay(s);
}

void qnet_session_set_sim_tick(QNetSession* s, uint32_t tick) {
    if (!s) return;
    s->sim_tick = tick;
    commit_due_delay(s);
}

uint32_t qnet_session_sim_tick(const QNetSession* s) { return s ? s->sim_tick : 0; }
int qnet_session_is_running(const QNetSession* s) { return s && s->run_state == QNET_RUN_RUNNING ? 1 : 0; }
int qnet_session_local_slot(const QNetSession* s) { return s ? s->config.local_slot : -1; }
uint8_t qnet_session_committed_delay(const QNetSession* s) { return s ? s->config.input_delay : 0; }

int qnet_session_request_delay_change(QNetSession* s, uint32_t delay) {
    if (!s || s->run_state != QNET_RUN_RUNNING) return 0;
    uint8_t d = uint8_t(delay);
    if (d < QNET_DELAY_MIN) d = QNET_DELAY_MIN;
    if (d > QNET_DELAY_MAX) d = QNET_DELAY_MAX;
    const uint8_t committed = s->config.input_delay;
    if (d == committed && !s->pending_delay_flag) return 0;
    if (!s->pending_delay_flag) {
        s->pending_delay_flag = 1;
        s->pending_delay = d;
        s->pending_effective_tick = s->sim_tick + 2u * committed + 8u;
    } else if (!(s->pending_delay == d && s->pending_effective_tick > s->sim_tick)) {
        s->pending_delay = d;
        s->pending_effective_tick = s->sim_tick + 2u * d + 8u;
    }
    send_delay_sync(s, qnet_session_now(s));
    return 1;
}

int qnet_session_input_desync(const QNetSession* s, uint32_t* tick, uint32_t* local_hash, uint32_t* peer_hash) {
    if (!s || !s->desync) return 0;
    if (tick) *tick = s->desync_tick;
    if (local_hash) *local_hash = s->desync_local;
    if (peer_hash) *peer_hash = s->desync_peer;
    return 1;
}

// How long the quietest occupied remote seat has gone unheard at now; a seat not heard since the
// match began counts from then, one never heard before it not at all.
static uint64_t longest_seat_silence(const QNetSession* s, uint64_t now) {
    uint64_t longest = 0;
    for (uint32_t seat = 0; seat < s->config.players; ++seat) {
        if (!is_remote_occupied(s, seat)) continue;
        uint64_t heard = s->seat_heard_ms[seat];
        if (s->running_ms > heard) heard = s->running_ms;
        if (heard == 0 || now < heard) continue;
        longest = std::max(longest, now - heard);
    }
    return longest;
}

int qnet_session_send_bye(QNetSession* s) {
    if (!s || s->transport.mode == QNET_TRANSPORT_NONE) return -1;
    uint8_t buf[kPacketBytes];
    const int n = qnet_proto_encode_bye(buf, sizeof buf, s->config.magic, s->config.session_id, s->config.local_slot);
    if (n < 0) return -1;
    for (int i = 0; i < kByeRepeats; ++i) qnet_session_send_raw(s, buf, n);
    return 0;
}

int qnet_session_peer_disconnected(const QNetSession* s, uint32_t timeout_ms) {
    if (!s) return 0;
    if (s->bye_received) return 1;
    if (timeout_ms == 0) return 0;
    const uint64_t now = qnet_session_now(s);
    if (s->last_packet_ms == 0) {
        if (s->run_state != QNET_RUN_GREETING && s->run_state != QNET_RUN_RUNNING) return 0;
        uint64_t limit = kNeverHeardFactor * timeout_ms;
        if (limit < kNeverHeardMinMs) limit = kNeverHeardMinMs;
        return now > s->created_ms && now - s->created_ms > limit ? 1 : 0;
    }
    // Every seat on its own: in a match of three or more, the others keep talking while one is
    // gone.
    return longest_seat_silence(s, now) >= timeout_ms ? 1 : 0;
}

uint64_t qnet_session_longest_silence_ms(const QNetSession* s) {
    return s ? longest_seat_silence(s, qnet_session_now(s)) : 0;
}

int qnet_session_seat_evidence(const QNetSession* s, int seat, QNetSeatEvidence* out) {
    if (!s || !out || seat < 0 || seat >= s->config.players) return 0;
    *out = s->evidence[seat];
    return 1;
}

int qnet_session_inputs_from_every_seat(const QNetSession* s) {
    if (!s) return 0;
    for (uint32_t seat = 0; seat < s->config.players; ++seat)
        if (is_remote_occupied(s, seat) && s->evidence[seat].inputs == 0) return 0;
    return 1;
}

int qnet_session_seat_told_mode(const QNetSession* s, int seat) {
    if (!s || seat < 0 || seat >= s->config.players || !s->seat_greeted[seat]) return QNET_MODE_UNTOLD;
    return s->seat_told_mode[seat];
}

int qnet_session_start_mismatch(const QNetSession* s, int* seat, uint32_t* told) {
    if (!s || s->run_state == QNET_RUN_RUNNING) return QNET_MISMATCH_NONE;
    const uint64_t now = qnet_session_now(s);
    for (int kind = QNET_MISMATCH_MODE; kind < QNET_MISMATCH_KINDS; ++kind)
        for (uint32_t named = 0; named < QNET_SESSION_MAX_SEATS; ++named) {
            const QNetGreetingMismatch& m = s->mismatch[kind][named];
            if (m.count < QNET_MISMATCH_GREETINGS || m.last_ms - m.first_ms < QNET_MISMATCH_SUSTAIN_MS ||
                now - m.first_ms < QNET_MISMATCH_DECIDE_MS)
                continue;
            // A seat that greeted rightly is there: what else names it is a stranger or stale.
            if (kind != QNET_MISMATCH_SLOT && named < s->config.players && s->seat_greeted[named]) continue;
            if (seat) *seat = int(named);
            if (told) *told = m.told;
            return kind;
        }
    return QNET_MISMATCH_NONE;
}

void qnet_session_touch_peer_liveness(QNetSession* s) {
    if (!s || s->bye_received) return;
    const uint64_t now = qnet_session_now(s);
    s->last_packet_ms = now ? now : 1;
    for (uint64_t& heard : s->seat_heard_ms) heard = s->last_packet_ms;
}

int qnet_session_peek_input(const QNetSession* s, int slot, uint32_t tick, QNetInputFrame* out) {
    if (!s || slot < 0 || slot >= s->config.players || !out) return 0;
    return seat_frame(s, uint32_t(slot), tick, out);
}

int qnet_session_peek_remote_input(const QNetSession* s, int slot, uint32_t tick, QNetInputFrame* out) {
    if (!s || slot < 0 || slot >= s->config.players || slot == s->config.local_slot) return 0;
    if (!seat_occupied(s, uint32_t(slot))) {
        if (out) *out = neutral_frame(tick);
        return 1;
    }
    if (!out) return 0;
    return qnet_ring_get(&s->remote_rings[slot], tick, out);
}

int64_t qnet_session_remote_arrival_age_ms(const QNetSession* s, int slot, uint32_t tick) {
    if (!s || slot < 0 || slot >= s->config.players || slot == s->config.local_slot) return -1;
    const QNetArrival& a = s->arrival[slot][tick % QNET_RING_TICKS];
    if (a.ms == 0 || a.tick != tick) return -1;
    const uint64_t now = qnet_session_now(s);
    return now > a.ms ? int64_t(now - a.ms) : 0;
}

void qnet_session_clear_remote_inputs(QNetSession* s) {
    if (!s) return;
    for (uint32_t seat = 0; seat < QNET_SESSION_MAX_SEATS; ++seat)
        if (seat != s->config.local_slot) qnet_ring_clear(&s->remote_rings[seat]);
    s->peer_ack_tick = 0;
    std::memset(s->peer_ack_of, 0, sizeof s->peer_ack_of);
}

int qnet_session_prepare_local_tip(QNetSession* s, uint32_t tick) {
    if (!s || s->run_state != QNET_RUN_RUNNING || tick != s->sim_tick) return 0;
    QNetInputFrame sample{};
    bool sampled = false;
    for (uint32_t t = tick;; ++t) {
        QNetInputFrame held;
        if (!qnet_ring_get(&s->local_ring, t, &held)) {
            if (!sampled) {
                s->callbacks.sample_local(tick, &sample, s->callbacks.user);
                if (sample.length > QNET_INPUT_PAYLOAD_MAX) sample.length = QNET_INPUT_PAYLOAD_MAX;
                sampled = true;
            }
            QNetInputFrame f = sample;
            f.tick = t;
            f.valid = 1;
            qnet_ring_store(&s->local_ring, &f);
        }
        if (t == tick + s->config.input_delay) break;
    }
    send_input_bundle(s);
    return 1;
}

int qnet_session_prime_delay_inputs(QNetSession* s, const void* payload, int length) {
    if (!s || s->run_state != QNET_RUN_RUNNING || !payload || length < 1 || length > int(QNET_INPUT_PAYLOAD_MAX))
        return 0;
    for (uint32_t t = s->sim_tick; t < s->sim_tick + s->config.input_delay; ++t) {
        QNetInputFrame f{};
        f.tick = t;
        f.length = uint16_t(length);
        std::memcpy(f.payload, payload, size_t(length));
        f.valid = 1;
        qnet_ring_store(&s->local_ring, &f);
    }
    s->have_last_bundle = 0;
    s->send_suppress = 0;
    // Sent even while a transfer holds inputs back: the peer needs them to realign.
    const uint8_t blocked = s->input_blocked;
    s->input_blocked = 0;
    send_input_bundle(s);
    s->input_blocked = blocked;
    return 1;
}

void qnet_session_set_input_send_suppress(QNetSession* s, int flag) {
    if (s) s->send_suppress = flag ? 1 : 0;
}

void qnet_session_hard_resync(QNetSession* s) {
    if (!s) return;
    qnet_ring_clear(&s->local_ring);
    for (QNetInputRing& ring : s->remote_rings) qnet_ring_clear(&ring);
    std::memset(s->local_confirm, 0, sizeof s->local_confirm);
    std::memset(s->local_confirm_sent, 0, sizeof s->local_confirm_sent);
    std::memset(s->peer_confirm, 0, sizeof s->peer_confirm);
    s->desync = 0;
    s->desync_tick = s->desync_local = s->desync_peer = 0;
    ++s->input_epoch;
    s->have_last_bundle = 0;
    s->sim_tick = 0;
    s->peer_ack_tick = 0;
    std::memset(s->peer_ack_of, 0, sizeof s->peer_ack_of);
    s->pending_delay_flag = 0;
    s->send_suppress = 1;
}
