// State transfer, probes and the memory-card message of a session.
//
// Seat 0 pushes a blob of up to 8 MiB to the other seats: STATE_BEGIN announces id, size and
// checksum; STATE_CHUNKs of 1,120 bytes follow within a sliding window; the receiver copies each
// chunk into a zero-filled buffer, marks it in a chunk map and acknowledges the bytes it holds
// contiguously from offset 0 (STATE_ACK). The sender goes back to the acknowledged offset when the
// acknowledgements stop advancing for a time-out (go-back-N). On ICE the window grows by 8 KiB and
// two chunks per advancing acknowledgement, halves on a time-out (and the time-out grows), and the
// size it reached is remembered for the session's next transfer; on the LAN it is fixed at 256 KiB.
// A probe asks the peers first whether they already hold a blob of that size and hash. While a
// transfer or a sized probe is in progress the session exchanges no inputs.
//
// Two repairs beyond the plain protocol keep a transfer from hanging on one lost datagram: the
// sender's time-out runs from the start, so chunks lost before the first advancing acknowledgement
// are sent again; and a receiver that has already finished a transfer answers a late chunk of it
// with the full size, as it does a late STATE_BEGIN, so a sender that lost the final
// acknowledgement still completes. A third keeps a LAN transfer moving: the receiver's pump
// acknowledges the bytes that arrived since its last (rate-limited) acknowledgement.
//
// On the LAN transport the sender resends only what is missing, and its window does not read a
// random loss as a full path. Each acknowledgement also carries a map of the chunks the receiver
// holds past its first hole; the sender marks them delivered, and takes a chunk still unaccounted
// for as lost once a chunk sent after it (by more than an eighth of a round trip, and longer once
// chunks it took for lost turned up late: a path that reorders) has arrived.
// Lost chunks go out again before any new one; new chunks go out while what is in flight stays
// within the window (net/qnet_xfer_window.h: it backs off on rising delay, on sustained loss and on
// a time-out, not on a loss here and there) and no further than the map can describe. A time-out
// with nothing delivered sends again everything unaccounted for.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/qnet_session.h"
#include "net/qnet_session_state.h"
#include "net/qnet_xfer_window.h"

namespace {

constexpr uint32_t kMaxBlob = 8388608;
constexpr uint32_t kChunk = QNET_STATE_CHUNK_MAX;
constexpr uint8_t kMaxOp = 4;
constexpr int kSenderPassesPerPump = 4;
constexpr uint64_t kProbeResendMs = 7;       // more than this since the last probe
// A side that answered a sized probe with a miss holds its inputs back for the transfer that
// should follow; a host that gave up instead (its rollback episode ended) sends none, so after this
// long the inputs flow again. A transfer that still comes starts as usual.
constexpr uint64_t kMissedProbeTransferWaitMs = 3000;
constexpr uint64_t kLanAckEveryMs = 3;       // LAN receivers acknowledge at most this often
constexpr uint64_t kProgressLogMs = 499;

struct WindowRule {
    uint32_t bytes, chunks, timeout_ms;
};
constexpr WindowRule kLanWindow = {262144, 128, 40};
constexpr uint32_t kIceTimeoutMs = 80;
constexpr uint32_t kIceBytesMin = 32768, kIceBytesMax = 262144, kIceBytesStep = 8192, kIceBytesFloor = 8192;
constexpr uint32_t kIceBytesFloorBelow = 16384;
constexpr uint32_t kIceChunksMin = 16, kIceChunksMax = 64, kIceChunksStep = 2, kIceChunksFloor = 4;
constexpr uint32_t kIceChunksFloorBelow = 8;
constexpr uint32_t kIceTimeoutFloor = 40, kIceTimeoutStepDown = 5, kIceTimeoutStepUp = 20, kIceTimeoutCeiling = 180;
constexpr uint32_t kMapChunks = 8 * QNET_STATE_ACK_MAP_BYTES;  // chunks an acknowledgement's map describes

bool on_ice(const QNetSession* s) { return s->transport.mode == QNET_TRANSPORT_ICE; }

uint32_t clamp_u32(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

uint32_t base_timeout(const QNetSession* s) { return on_ice(s) ? kIceTimeoutMs : kLanWindow.timeout_ms; }

void choose_window(QNetSession* s) {
    QNetXfer& x = s->xfer;
    if (on_ice(s)) {
        x.window_bytes = clamp_u32(s->learned_window_bytes, kIceBytesMin, kIceBytesMax);
        x.window_chunks = clamp_u32(s->learned_window_chunks, kIceChunksMin, kIceChunksMax);
        x.timeout_ms = kIceTimeoutMs;
    } else {
        qnet_xfer_window_start(&x.window);
        x.window_bytes = x.window.cwnd;
        x.window_chunks = kLanWindow.chunks;
        x.timeout_ms = x.window.timeout_ms;
    }
}

// ---- the LAN sender's chunks ----

uint32_t chunk_length(const QNetXfer& x, uint32_t index) {
    const uint32_t at = index * kChunk;
    return x.size - at < kChunk ? x.size - at : kChunk;
}

uint32_t chunks_sent(const QNetXfer& x) { return (x.highest_sent + kChunk - 1) / kChunk; }

// The chunks an acknowledgement can speak of: from the first one not acknowledged to the end of
// its map.
uint32_t lan_first_open(const QNetXfer& x) { return x.acked / kChunk; }
uint32_t lan_open_end(const QNetXfer& x) { return std::min(chunks_sent(x), lan_first_open(x) + 1 + kMapChunks); }

void lan_leave_flight(QNetXfer& x, uint32_t index) {
    const uint32_t length = chunk_length(x, index);
    x.in_flight -= std::min(x.in_flight, length);
}

// What the acknowledgement newly delivered: bytes, chunks, and the latest sending among chunks
// sent once (for the round trip and the loss test).
struct Delivery {
    uint32_t bytes = 0, chunks = 0, newest_sent = 0;
    uint32_t late = 0;  // chunks taken for lost that had only been overtaken
};

void lan_deliver(QNetXfer& x, uint32_t index, uint64_t now, Delivery* d) {
    uint8_t& state = x.chunk_state[index];
    if (state & QNET_XFER_CHUNK_DELIVERED) return;
    // Taken for lost and not yet sent again, or sent again too recently for the new copy to be
    // the one that arrived: the first copy was only late.
    const uint64_t sent = x.start_ms + (x.sent_at[index] - 1);
    if ((state & QNET_XFER_CHUNK_MISSING) ||
        ((state & QNET_XFER_CHUNK_RESENT) && now < sent + x.window.base_srtt_ms / 2))
        ++d->late;
    if (!(state & QNET_XFER_CHUNK_MISSING)) lan_leave_flight(x, index);
    state = uint8_t((state | QNET_XFER_CHUNK_DELIVERED) & ~QNET_XFER_CHUNK_MISSING);
    d->bytes += chunk_length(x, index);
    ++d->chunks;
    if (!(state & QNET_XFER_CHUNK_RESENT)) d->newest_sent = std::max(d->newest_sent, x.sent_at[index]);
}

// Chunks sent well before one that has arrived, and not delivered themselves, are lost.
uint32_t lan_find_missing(QNetXfer& x) {
    const uint32_t reorder_ms = std::max<uint32_t>(x.window.srtt_ms / 8, 3) + x.reorder_extra_ms;
    uint32_t lost = 0;
    for (uint32_t i = lan_first_open(x), end = lan_open_end(x); i < end; ++i) {
        uint8_t& state = x.chunk_state[i];
        if (state & (QNET_XFER_CHUNK_DELIVERED | QNET_XFER_CHUNK_MISSING)) continue;
        if (x.sent_at[i] + reorder_ms >= x.newest_delivered_sent) continue;
        state |= QNET_XFER_CHUNK_MISSING;
        lan_leave_flight(x, i);
        ++lost;
    }
    return lost;
}

void lan_receive_ack(QNetXfer& x, const QNetPacket* p, uint64_t now) {
    if (!x.chunk_state || !x.sent_at) return;
    Delivery d;
    const uint32_t acked = std::min(p->acked_bytes, x.size);
    const uint32_t acked_end = std::min((acked + kChunk - 1) / kChunk, chunks_sent(x));
    for (uint32_t i = lan_first_open(x); i < acked_end; ++i) lan_deliver(x, i, now, &d);
    if (acked > x.acked) x.acked = acked;
    // The map counts from the chunk after the acknowledgement's own first hole.
    const uint32_t base = p->acked_bytes / kChunk + 1;
    for (uint32_t bit = 0; bit < 8u * p->ack_map_bytes; ++bit)
        if ((p->ack_map[bit / 8] >> (bit % 8)) & 1) {
            const uint32_t index = base + bit;
            if (index >= chunks_sent(x)) break;
            lan_deliver(x, index, now, &d);
        }
    if (!d.chunks) return;
    x.last_delivery_ms = now;
    if (d.newest_sent) {
        const uint64_t sent = x.start_ms + (d.newest_sent - 1);
        qnet_xfer_window_note_rtt(&x.window, now > sent ? uint32_t(now - sent) : 1);
        x.newest_delivered_sent = std::max(x.newest_delivered_sent, d.newest_sent);
    }
    // Chunks that were only overtaken widen the reordering the loss test allows, up to a round trip.
    if (d.late)
        x.reorder_extra_ms = std::min(std::max(2 * x.reorder_extra_ms, 4u), std::max(x.window.srtt_ms, 4u));
    const uint32_t lost = lan_find_missing(x);
    qnet_xfer_window_note_ack(&x.window, d.bytes, d.chunks, lost, d.late, now);
}

// Nothing delivered for the time-out: everything unaccounted for goes again.
void lan_time_out(QNetXfer& x, uint64_t now) {
    for (uint32_t i = lan_first_open(x), end = lan_open_end(x); i < end; ++i) {
        uint8_t& state = x.chunk_state[i];
        if (state & (QNET_XFER_CHUNK_DELIVERED | QNET_XFER_CHUNK_MISSING)) continue;
        state |= QNET_XFER_CHUNK_MISSING;
    }
    x.in_flight = 0;
    x.last_delivery_ms = now;
    qnet_xfer_window_note_timeout(&x.window, now);
}

bool from_accepted_peer(const QNetSession* s, const QNetPacket* p) {
    return p->slot != s->config.local_slot && (s->rb_peer_slot < 0 || p->slot == s->rb_peer_slot);
}

// The map of the chunks held past the first missing one (bit i: chunk bytes / 1,120 + 1 + i);
// its length without trailing empty bytes.
uint32_t held_past_hole(const QNetXfer& x, uint32_t bytes, uint8_t* map) {
    std::memset(map, 0, QNET_STATE_ACK_MAP_BYTES);
    if (bytes >= x.size) return 0;
    uint32_t used = 0;
    for (uint32_t bit = 0, first = bytes / kChunk + 1; bit < kMapChunks; ++bit) {
        const uint32_t index = first + bit;
        if (index >= QNET_XFER_MAP_CHUNKS || uint64_t(index) * kChunk >= x.size) break;
        if (!(x.chunk_map[index / 8] & (1u << (index % 8)))) continue;
        map[bit / 8] |= uint8_t(1u << (bit % 8));
        used = bit / 8 + 1;
    }
    return used;
}

void send_ack(QNetSession* s, uint32_t id, uint32_t bytes) {
    QNetXfer& x = s->xfer;
    const bool ours = x.active && !x.sender && id == x.id;
    uint8_t map[QNET_STATE_ACK_MAP_BYTES];
    const uint32_t map_bytes = ours && x.buffer ? held_past_hole(x, bytes, map) : 0;
    if (ours) {
        x.ack_sent = bytes;
        x.ack_sent_held = x.held_chunks;
    }
    uint8_t buf[QNET_PROTO_MAX_PACKET];
    const int n = qnet_proto_encode_state_ack_map(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                  s->config.local_slot, id, bytes, map, map_bytes);
    qnet_session_send_raw(s, buf, n);
}

void send_begin(QNetSession* s, uint64_t now) {
    const QNetXfer& x = s->xfer;
    uint8_t buf[QNET_PROTO_MAX_PACKET];
    qnet_session_send_raw(s, buf, qnet_proto_encode_state_begin(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                                s->config.local_slot, x.op, x.arg, x.id, x.size,
                                                                x.checksum));
    s->xfer.last_begin_ms = now ? now : 1;
}

void send_probe(QNetSession* s, uint64_t now) {
    const QNetProbe& p = s->probe;
    uint8_t buf[QNET_PROTO_MAX_PACKET];
    qnet_session_send_raw(s, buf, qnet_proto_encode_state_probe(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                                s->config.local_slot, p.op, p.arg, p.size, p.hash));
    s->probe.last_send_ms = now ? now : 1;
}

void send_probe_reply(QNetSession* s) {
    const QNetProbe& p = s->probe;
    uint8_t buf[QNET_PROTO_MAX_PACKET];
    qnet_session_send_raw(s, buf,
                          qnet_proto_encode_state_probe_reply(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                              s->config.local_slot, p.op, p.arg, p.match, p.size, p.hash));
}

void clear_probe(QNetSession* s) { std::memset(&s->probe, 0, sizeof s->probe); }

void clear_transfer(QNetSession* s) {
    std::free(s->xfer.buffer);
    std::free(s->xfer.sent_at);
    std::free(s->xfer.chunk_state);
    std::memset(&s->xfer, 0, sizeof s->xfer);
}

void check_sender_complete(QNetSession* s) {
    QNetXfer& x = s->xfer;
    if (x.acked < x.size) return;
    x.complete = 1;
    if (on_ice(s)) {
        if (x.window_bytes > s->learned_window_bytes) s->learned_window_bytes = x.window_bytes;
        if (x.window_chunks > s->learned_window_chunks) s->learned_window_chunks = x.window_chunks;
    }
}

void shrink_window(QNetSession* s) {
    QNetXfer& x = s->xfer;
    x.window_bytes = x.window_bytes / 2 < kIceBytesFloorBelow ? kIceBytesFloor : x.window_bytes / 2;
    x.window_chunks = x.window_chunks / 2 < kIceChunksFloorBelow ? kIceChunksFloor : x.window_chunks / 2;
    x.timeout_ms = x.timeout_ms + kIceTimeoutStepUp > kIceTimeoutCeiling ? kIceTimeoutCeiling : x.timeout_ms + kIceTimeoutStepUp;
    if (s->learned_window_bytes > x.window_bytes) s->learned_window_bytes = x.window_bytes;
    if (s->learned_window_chunks > x.window_chunks) s->learned_window_chunks = x.window_chunks;
}

void grow_window(QNetSession* s) {
    QNetXfer& x = s->xfer;
    if (x.window_bytes < kIceBytesMax) x.window_bytes = x.window_bytes + kIceBytesStep > kIceBytesMax ? kIceBytesMax : x.window_bytes + kIceBytesStep;
    if (x.window_chunks < kIceChunksMax)
        x.window_chunks = x.window_chunks + kIceChunksStep > kIceChunksMax ? kIceChunksMax : x.window_chunks + kIceChunksStep;
    if (x.timeout_ms > kIceTimeoutFloor)
        x.timeout_ms = x.timeout_ms - kIceTimeoutStepDown < kIceTimeoutFloor ? kIceTimeoutFloor : x.timeout_ms - kIceTimeoutStepDown;
}

void log_progress(QNetSession* s, uint64_t now) {
    QNetXfer& x = s->xfer;
    if (x.last_log_ms != 0 && x.acked == x.last_log_acked && now - x.last_log_ms <= kProgressLogMs) return;
    const uint64_t rate = now > x.start_ms ? (uint64_t(x.acked) * 1000 / (now - x.start_ms)) >> 10 : 0;
    if (on_ice(s))
        std::printf("qnet_state: xfer_id=%u op=%u %u/%u acked (%llu KiB/s) cwnd=%u chunks=%u to=%ums (ice)\n", x.id,
                    unsigned(x.op), x.acked, x.size, static_cast<unsigned long long>(rate), x.window_bytes,
                    x.window_chunks, x.timeout_ms);
    else
        std::printf("qnet_state: xfer_id=%u op=%u %u/%u acked (%llu KiB/s) cwnd=%u to=%ums srtt=%ums resent=%u "
                    "cuts=%u\n",
                    x.id, unsigned(x.op), x.acked, x.size, static_cast<unsigned long long>(rate), x.window.cwnd,
                    x.window.timeout_ms, x.window.srtt_ms, x.resent_chunks, x.window.cuts);
    x.last_log_ms = now ? now : 1;
    x.last_log_acked = x.acked;
}

void send_chunk(QNetSession* s, uint32_t offset, uint32_t length) {
    QNetXfer& x = s->xfer;
    uint8_t buf[QNET_PROTO_MAX_PACKET];
    qnet_session_send_raw(s, buf,
                          qnet_proto_encode_state_chunk(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                        s->config.local_slot, x.id, offset, x.buffer + offset, length));
}

// ICE: go-back-N within the window.
void drive_ice_sender(QNetSession* s, uint64_t now) {
    QNetXfer& x = s->xfer;
    if (x.frontier > x.acked && now - x.last_ack_ms >= x.timeout_ms) {
        x.frontier = x.acked;  // go back to what the receiver holds
        x.last_ack_ms = now;
        shrink_window(s);
    } else if (x.frontier < x.acked) {
        x.frontier = x.acked;
    }
    const uint32_t limit = x.size - x.acked < x.window_bytes ? x.size : x.acked + x.window_bytes;
    for (uint32_t sent = 0; x.frontier < limit && sent < x.window_chunks; ++sent) {
        const uint32_t length = x.size - x.frontier < kChunk ? x.size - x.frontier : kChunk;
        send_chunk(s, x.frontier, length);
        x.frontier += length;
    }
}

// LAN: the missing chunks first, then new ones, within the window, the pacing and the map's reach.
void drive_lan_sender(QNetSession* s, uint64_t now) {
    QNetXfer& x = s->xfer;
    if (!x.sent_at || !x.chunk_state) return;
    if (x.highest_sent > x.acked && now - x.last_delivery_ms >= x.window.timeout_ms) lan_time_out(x, now);
    uint32_t allowance = qnet_xfer_window_allowance(&x.window, now);
    uint32_t sent = 0;
    auto may_send = [&](uint32_t length) {
        return sent < kLanWindow.chunks && allowance >= length &&
               (x.in_flight == 0 || x.in_flight + length <= x.window.cwnd);
    };
    auto send = [&](uint32_t index, uint32_t length) {
        send_chunk(s, index * kChunk, length);
        x.sent_at[index] = uint32_t(now - x.start_ms + 1);
        x.in_flight += length;
        allowance -= length;
        qnet_xfer_window_spend(&x.window, length);
        ++sent;
    };
    for (uint32_t i = lan_first_open(x), end = lan_open_end(x); i < end; ++i) {
        uint8_t& state = x.chunk_state[i];
        if (!(state & QNET_XFER_CHUNK_MISSING)) continue;
        const uint32_t length = chunk_length(x, i);
        if (!may_send(length)) return;
        state = uint8_t((state & ~QNET_XFER_CHUNK_MISSING) | QNET_XFER_CHUNK_RESENT);
        ++x.resent_chunks;
        send(i, length);
    }
    const uint64_t reach = uint64_t(lan_first_open(x) + 1 + kMapChunks) * kChunk;
    const uint32_t limit = reach < x.size ? uint32_t(reach) : x.size;
    while (x.highest_sent < limit) {
        const uint32_t index = x.highest_sent / kChunk, length = chunk_length(x, index);
        if (!may_send(length)) return;
        send(index, length);
        x.highest_sent += length;
    }
}

void drive_sender(QNetSession* s) {
    QNetXfer& x = s->xfer;
    if (!x.active || !x.sender || x.complete || !x.buffer) return;
    const uint64_t now = qnet_session_now(s);
    if (x.timeout_ms == 0 || x.window_bytes == 0) choose_window(s);
    if (x.acked == 0 && (x.last_begin_ms == 0 || now - x.last_begin_ms >= base_timeout(s))) send_begin(s, now);
    if (x.acked < x.size) {
        if (on_ice(s))
            drive_ice_sender(s, now);
        else
            drive_lan_sender(s, now);
        log_progress(s, now);
    }
    check_sender_complete(s);
}

void receive_ack(QNetSession* s, const QNetPacket* p) {
    QNetXfer& x = s->xfer;
    if (!x.active || !x.sender || p->transfer_id != x.id) return;
    if (!on_ice(s)) {
        lan_receive_ack(x, p, qnet_session_now(s));
    } else if (p->acked_bytes > x.acked) {
        x.acked = p->acked_bytes > x.size ? x.size : p->acked_bytes;
        x.last_ack_ms = qnet_session_now(s);
        grow_window(s);
    }
    check_sender_complete(s);
}

void receive_begin(QNetSession* s, const QNetPacket* p) {
    if (s->host || p->size < 1 || p->size > kMaxBlob) return;
    QNetXfer& x = s->xfer;
    if (s->xfer_last_finished_id != 0 && p->transfer_id == s->xfer_last_finished_id) {
        send_ack(s, p->transfer_id, p->size);
        return;
    }
    if (x.active && !x.sender && x.id == p->transfer_id && x.buffer) {
        send_ack(s, x.id, x.received);
        return;
    }
    clear_probe(s);
    clear_transfer(s);
    x.buffer = static_cast<uint8_t*>(std::calloc(p->size, 1));
    if (!x.buffer) {
        s->input_blocked = 0;
        return;
    }
    x.active = 1;
    s->input_blocked = 1;
    x.op = p->op;
    x.arg = p->op_arg;
    x.id = p->transfer_id;
    x.size = p->size;
    x.checksum = p->checksum;
    x.start_ms = qnet_session_now(s);
    send_ack(s, x.id, 0);
    x.last_ack_ms = x.start_ms;
}

void receive_chunk(QNetSession* s, const QNetPacket* p) {
    QNetXfer& x = s->xfer;
    if (s->xfer_last_finished_id != 0 && p->transfer_id == s->xfer_last_finished_id && !(x.active && x.id == p->transfer_id)) {
        send_ack(s, p->transfer_id, s->xfer_last_finished_size);  // we finished; the sender missed the last ACK
        return;
    }
    if (!x.active || x.sender || !x.buffer || p->transfer_id != x.id) return;
    if (p->chunk_offset > x.size || p->chunk_length > x.size - p->chunk_offset) return;
    // The map marks whole chunks: a chunk that does not start on a chunk boundary, or stops short
    // of its chunk's end, would mark bytes as arrived that it never brought.
    const uint32_t whole = x.size - p->chunk_offset < kChunk ? x.size - p->chunk_offset : kChunk;
    if (p->chunk_offset % kChunk != 0 || p->chunk_length != whole) return;
    std::memcpy(x.buffer + p->chunk_offset, p->chunk, p->chunk_length);
    const uint32_t index = p->chunk_offset / kChunk;
    if (index < QNET_XFER_MAP_CHUNKS && !(x.chunk_map[index / 8] & (1u << (index % 8)))) {
        x.chunk_map[index / 8] |= uint8_t(1u << (index % 8));
        ++x.held_chunks;
    }
    bool completed_now = false;
    if (!x.complete) {
        for (uint32_t i = x.received / kChunk; x.received < x.size && i < QNET_XFER_MAP_CHUNKS; ++i) {
            if (!(x.chunk_map[i / 8] & (1u << (i % 8)))) break;
            const uint64_t end = uint64_t(i + 1) * kChunk;
            x.received = end < x.size ? uint32_t(end) : x.size;
        }
        if (x.received >= x.size) {
            if (qnet_proto_checksum(x.buffer, x.size) == x.checksum) {
                x.complete = 1;
                completed_now = true;
            } else {
                x.received = 0;  // corrupted: wait for the sender's resends; the caller times out
                send_ack(s, x.id, 0);
                return;
            }
        }
    }
    const uint64_t now = qnet_session_now(s);
    if (on_ice(s) || x.complete || completed_now || now - x.last_ack_ms > kLanAckEveryMs) {
        send_ack(s, x.id, x.received);
        x.last_ack_ms = now;
    }
}

void receive_probe(QNetSession* s, const QNetPacket* p) {
    if (s->host || s->xfer.active) return;
    QNetProbe& pr = s->probe;
    if (pr.active && !pr.prober && pr.answered && pr.op == p->op && pr.arg == p->op_arg && pr.size == p->size &&
        pr.hash == p->checksum) {
        send_probe_reply(s);
        return;
    }
    clear_probe(s);
    pr.active = 1;
    pr.answer_pending = 1;
    pr.op = p->op;
    pr.arg = p->op_arg;
    pr.size = p->size;
    pr.hash = p->checksum;
    if (pr.size != 0) s->input_blocked = 1;
}

void receive_probe_reply(QNetSession* s, const QNetPacket* p) {
    QNetProbe& pr = s->probe;
    if (!pr.active || !pr.prober || pr.op != p->op || pr.arg != p->op_arg || pr.size != p->size || pr.hash != p->checksum)
        return;
    pr.reply_received = 1;
    pr.match = p->probe_match;
}

}  // namespace

void qnet_session_xfer_receive(QNetSession* s, const QNetPacket* p) {
    if (p->type == QNET_PKT_SIO_MULTI_XFER) {
        if (p->slot != s->config.local_slot)
            *qnet_queue_push(s->sio, true) = {p->sio_kind, p->sio_value, p->sio_arg0, p->sio_arg1};
        return;
    }
    if (!from_accepted_peer(s, p)) return;
    switch (p->type) {
        case QNET_PKT_STATE_BEGIN:
            receive_begin(s, p);
            break;
        case QNET_PKT_STATE_CHUNK:
            receive_chunk(s, p);
            break;
        case QNET_PKT_STATE_ACK:
            receive_ack(s, p);
            break;
        case QNET_PKT_STATE_PROBE:
            receive_probe(s, p);
            break;
        case QNET_PKT_STATE_PROBE_REPLY:
            receive_probe_reply(s, p);
            break;
        default:
            break;
    }
}

void qnet_session_xfer_pump(QNetSession* s) {
    // A LAN receiver acknowledges at most every 4 ms while chunks arrive; what the end of a burst
    // brought is acknowledged here, or the sender would sit out its time-out after every window.
    QNetXfer& x = s->xfer;
    if (x.active && !x.sender && !x.complete && (x.received != x.ack_sent || x.held_chunks != x.ack_sent_held)) {
        const uint64_t now = qnet_session_now(s);
        if (now - x.last_ack_ms > kLanAckEveryMs) {
            send_ack(s, x.id, x.received);
            x.last_ack_ms = now;
        }
    }
    QNetProbe& pr = s->probe;
    if (pr.active && pr.prober && !pr.reply_received) {
        const uint64_t now = qnet_session_now(s);
        if (now - pr.last_send_ms > kProbeResendMs) send_probe(s, now);
    }
    if (pr.active && !pr.prober && pr.answered && !pr.match && pr.size != 0 && !s->xfer.active &&
        qnet_session_now(s) - pr.answered_ms > kMissedProbeTransferWaitMs) {
        clear_probe(s);
        s->input_blocked = 0;
    }
    for (int pass = 0; pass < kSenderPassesPerPump && s->xfer.active; ++pass) {
        drive_sender(s);
        if (!s->xfer.active || s->xfer.complete) break;
        qnet_session_receive(s);
    }
}

void qnet_session_xfer_fill_stats(const QNetSession* s, QNetSessionStats* st) {
    const QNetXfer& x = s->xfer;
    if (x.active) {
        st->xfer_active = 1;
        st->xfer_op = x.op;
        st->xfer_sending = x.sender;
        st->xfer_size = x.size;
        st->xfer_progress = x.sender ? x.acked : x.received;
    } else {
        st->xfer_active = s->probe.active;
        st->xfer_op = s->probe.active ? s->probe.op : 0;
    }
}

void qnet_session_xfer_release(QNetSession* s) { clear_transfer(s); }

int qnet_session_state_probe(QNetSession* s, uint8_t op, uint8_t arg, uint32_t size, uint32_t hash) {
    if (!s || !s->host || s->run_state != QNET_RUN_RUNNING || s->xfer.active) return -1;
    if (s->probe.active && s->probe.prober && !s->probe.reply_received) return -1;
    if (size > kMaxBlob || op > kMaxOp) return -1;
    clear_probe(s);
    QNetProbe& pr = s->probe;
    pr.active = 1;
    pr.prober = 1;
    pr.op = op;
    pr.arg = arg;
    pr.size = size;
    pr.hash = hash;
    if (size != 0) s->input_blocked = 1;
    send_probe(s, qnet_session_now(s));
    return 0;
}

int qnet_session_state_probe_take_reply(QNetSession* s, uint8_t* match) {
    if (!s || !s->probe.active || !s->probe.prober || !s->probe.reply_received) return 0;
    if (match) *match = s->probe.match;
    return 1;
}

int qnet_session_state_probe_pending(const QNetSession* s, uint8_t* op, uint8_t* arg, uint32_t* size, uint32_t* hash) {
    if (!s || !s->probe.active || !s->probe.answer_pending) return 0;
    if (op) *op = s->probe.op;
    if (arg) *arg = s->probe.arg;
    if (size) *size = s->probe.size;
    if (hash) *hash = s->probe.hash;
    return 1;
}

int qnet_session_state_probe_reply(QNetSession* s, int match) {
    if (!s || !s->probe.active || !s->probe.answer_pending) return -1;
    QNetProbe& pr = s->probe;
    pr.match = match ? 1 : 0;
    uint8_t buf[QNET_PROTO_MAX_PACKET];
    const int n = qnet_proto_encode_state_probe_reply(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                      s->config.local_slot, pr.op, pr.arg, pr.match, pr.size, pr.hash);
    if (n < 0) return -1;
    qnet_session_send_raw(s, buf, n);
    pr.answer_pending = 0;
    pr.answered = 1;
    pr.answered_ms = qnet_session_now(s);
    if (pr.size == 0) {
        s->input_blocked = s->xfer.active ? s->input_blocked : 0;
        if (pr.op == 1 || pr.op == 4) clear_probe(s);
    } else if (pr.match) {
        clear_probe(s);
        if (!s->xfer.active) s->input_blocked = 0;
    }
    return 0;
}

void qnet_session_state_probe_finish(QNetSession* s) {
    if (!s) return;
    clear_probe(s);
    if (!s->xfer.active) s->input_blocked = 0;
}

int qnet_session_state_begin(QNetSession* s, uint8_t op, uint8_t arg, const void* data, uint32_t size) {
    if (!s || !data || size < 1 || size > kMaxBlob || !s->host || s->run_state != QNET_RUN_RUNNING) return -1;
    if (s->xfer.active || op > kMaxOp) return -1;
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size));
    if (!copy) return -1;
    std::memcpy(copy, data, size);
    clear_probe(s);
    clear_transfer(s);
    QNetXfer& x = s->xfer;
    x.buffer = copy;
    x.active = 1;
    x.sender = 1;
    x.op = op;
    x.arg = arg;
    if (++s->xfer_id_counter == 0) ++s->xfer_id_counter;
    x.id = s->xfer_id_counter;
    x.size = size;
    x.checksum = qnet_proto_checksum(copy, size);
    if (!on_ice(s)) {
        const uint32_t chunks = (size + kChunk - 1) / kChunk;
        x.sent_at = static_cast<uint32_t*>(std::calloc(chunks, sizeof(uint32_t)));
        x.chunk_state = static_cast<uint8_t*>(std::calloc(chunks, 1));
        if (!x.sent_at || !x.chunk_state) {
            clear_transfer(s);
            return -1;
        }
    }
    choose_window(s);
    s->input_blocked = 1;
    x.start_ms = qnet_session_now(s);
    // The time-out also covers chunks lost before the first acknowledgement.
    x.last_ack_ms = x.last_delivery_ms = x.start_ms;
    send_begin(s, x.start_ms);
    drive_sender(s);
    return 0;
}

int qnet_session_state_busy(const QNetSession* s) {
    if (!s) return 0;
    const QNetProbe& pr = s->probe;
    if (pr.active && pr.prober && !pr.reply_received) return 1;
    if (pr.active && pr.answer_pending) return 1;
    return s->xfer.active && !s->xfer.complete ? 1 : 0;
}

int qnet_session_state_take_ready(QNetSession* s, uint8_t* op, uint8_t* arg, const uint8_t** buffer, uint32_t* size) {
    if (!s || !s->xfer.active || !s->xfer.complete || !s->xfer.buffer) return 0;
    if (op) *op = s->xfer.op;
    if (arg) *arg = s->xfer.arg;
    if (buffer) *buffer = s->xfer.buffer;
    if (size) *size = s->xfer.size;
    return 1;
}

void qnet_session_state_finish(QNetSession* s, int hard_resync) {
    if (!s) return;
    if (hard_resync) qnet_session_hard_resync(s);
    if (s->xfer.id != 0) {
        s->xfer_last_finished_id = s->xfer.id;
        s->xfer_last_finished_size = s->xfer.size;
    }
    clear_transfer(s);
    s->input_blocked = s->probe.active ? 1 : 0;
}

int qnet_session_send_sio_multi_xfer(QNetSession* s, uint8_t kind, uint32_t value, uint16_t first, uint16_t second) {
    if (!s || s->transport.mode == QNET_TRANSPORT_NONE) return -1;
    if (s->run_state != QNET_RUN_HELLO_SEEN && s->run_state != QNET_RUN_RUNNING) return -1;
    uint8_t buf[QNET_PROTO_MAX_PACKET];
    const int n = qnet_proto_encode_sio_multi_xfer(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                   s->config.local_slot, kind, value, first, second);
    if (n < 0) return -1;
    qnet_session_send_raw(s, buf, n);
    qnet_session_send_raw(s, buf, n);
    return 0;
}

int qnet_session_poll_sio_multi_xfer(QNetSession* s, uint8_t* kind, uint32_t* value, uint16_t* first, uint16_t* second) {
    const QNetSioMsg* m = s ? qnet_queue_pop(s->sio) : nullptr;
    if (!m) return 0;
    if (kind) *kind = m->kind;
    if (value) *value = m->value;
    if (first) *first = m->arg0;
    if (second) *second = m->arg1;
    return 1;
}
