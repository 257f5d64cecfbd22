// The inside of a QNetSession, shared by the session's source files (lifecycle and input exchange,
// rollback queues and statistics) and by nobody else. One zero-initialised allocation per session.
#pragma once

#include <cstdint>

#include "net/qnet_protocol.h"
#include "net/qnet_rings.h"
#include "net/qnet_session.h"
#include "net/qnet_transport.h"
#include "net/qnet_xfer_window.h"

struct QNetIceAgent;

enum : uint32_t {
    QNET_CONFIRM_TICKS = 128,
    QNET_RB_QUEUE = 8,             // RB_SYNC, RB_SEAL_ROWS, RB_BASELINE, RB_POST, RB_RESOLVED
    QNET_RB_COMMIT_QUEUE = 64,     // RB_FRAME_COMMIT keeps the newest 64
    QNET_XFER_MAP_CHUNKS = 7490,   // chunks of 1,120 bytes covering 8,388,800 bytes
    QNET_SIO_QUEUE = 32,
};

enum : uint8_t {
    QNET_XFER_CHUNK_DELIVERED = 1,  // acknowledged, or held past a hole as the receiver's map shows
    QNET_XFER_CHUNK_MISSING = 2,    // found lost: sent again before any new chunk
    QNET_XFER_CHUNK_RESENT = 4,     // sent more than once: its acknowledgement gives no round trip
};

// One transfer: the blob and its progress on either side. Cleared by finish.
struct QNetXfer {
    uint8_t active;
    uint8_t sender;
    uint8_t complete;
    uint8_t op;
    uint8_t arg;
    uint32_t id;
    uint32_t size;
    uint32_t checksum;
    uint32_t received;  // receiver: bytes received contiguously from offset 0
    uint32_t ack_sent;  // receiver: the count the last acknowledgement carried
    uint32_t held_chunks, ack_sent_held;  // receiver: chunks held, and how many when it last acknowledged
    uint32_t acked;     // sender: greatest acknowledged byte count
    uint32_t frontier;  // sender: next offset to send
    uint8_t* buffer;
    uint8_t chunk_map[(QNET_XFER_MAP_CHUNKS + 7) / 8];
    uint64_t start_ms;
    uint64_t last_ack_ms;    // sender: last advance or time-out; receiver: last acknowledgement sent
    uint64_t last_begin_ms;  // 0 = never sent
    uint64_t last_log_ms;    // 0 = no progress line yet
    uint32_t last_log_acked;
    uint32_t window_bytes;
    uint32_t window_chunks;
    uint32_t timeout_ms;
    // Sender on the LAN transport: per chunk, when it last left and what became of it; what is in
    // flight; and the window that bounds it (net/qnet_xfer_window.h).
    uint32_t* sent_at;       // per chunk: ms after start + 1 of its latest sending (0: never sent)
    uint8_t* chunk_state;    // per chunk: QNET_XFER_CHUNK_* bits
    uint32_t highest_sent;   // end of the furthest chunk ever sent
    uint32_t in_flight;      // bytes sent and neither delivered nor found missing
    uint32_t newest_delivered_sent;  // the latest sending time among chunks delivered (as sent_at)
    uint64_t last_delivery_ms;       // the last acknowledgement that delivered anything (or the start)
    uint32_t resent_chunks;
    uint32_t reorder_extra_ms;       // how much later than the loss test's base a chunk may still come
    QNetXferWindow window;
};

struct QNetProbe {
    uint8_t active;
    uint8_t prober;          // this side asked
    uint8_t reply_received;
    uint8_t answer_pending;  // this side must answer
    uint8_t answered;        // this side answered; a repeat of the same probe gets the same answer
    uint8_t match;
    uint8_t op;
    uint8_t arg;
    uint32_t size;
    uint32_t hash;
    uint64_t last_send_ms;
    uint64_t answered_ms;  // when this side answered a sized probe with a miss
};

struct QNetSioMsg {
    uint8_t kind;
    uint32_t value;
    uint16_t arg0, arg1;
};

struct QNetConfirmEntry {
    uint32_t tick;
    uint32_t hash;
    uint8_t valid;  // local table: prepared; peer tables: present
};

struct QNetConfirmSend {
    uint32_t tick;
    uint64_t sent_ms;
    uint8_t sent;
    uint8_t sends;  // of this tick so far; each resend waits twice as long as the last
};

// Greetings of this session's magic that contradicted the match, naming one seat.
struct QNetGreetingMismatch {
    uint32_t count;
    uint64_t first_ms, last_ms;  // session clock
    uint32_t told;               // the other mode, seat count or session id
};

struct QNetArrival {
    uint32_t tick;
    uint64_t ms;  // never 0 once recorded
};

// Every queued episode message keeps its sender's seat (the packet's slot): around a hub every
// seat hears every seat's messages, and the rollback layer must tell the episode's leader from
// the other followers.
struct QNetRbSyncMsg {
    uint32_t epoch, tick_a, tick_b, tick_c;
    uint8_t slot_field, op, flags;
    uint8_t from;
};
struct QNetRbSealMsg {
    uint32_t epoch, seal_base_tick, target_tick, first_row;
    uint8_t seat, from;
    uint16_t row_count;
    uint8_t rows[QNET_SEAL_ROWS_MAX][QNET_SEAL_ROW_CELL];  // wire form until taken
};
struct QNetRbBaselineMsg {
    uint32_t epoch, load_tick, digest, ready, digest2, aux;
    uint8_t from;
};
struct QNetRbPostMsg {
    uint32_t epoch, tip_tick, digest, digest2;
    uint8_t flag, from;
};
struct QNetRbResolvedMsg {
    uint32_t through;
    uint8_t from;
};
struct QNetRbCommitMsg {
    uint32_t tick, digest;
    uint8_t slot;  // the seat whose machine it is (around a hub, not always the sender's address)
};

// A ring of received messages: read position, write position and count over N entries.
template <typename T, uint32_t N>
struct QNetMsgQueue {
    T entries[N];
    uint32_t read, write, count;
};

// Slot of the next entry to write, or null when a dropping queue is full.
template <typename T, uint32_t N>
inline T* qnet_queue_push(QNetMsgQueue<T, N>& q, bool overwrite_oldest) {
    if (q.count == N) {
        if (!overwrite_oldest) return nullptr;
        q.read = (q.read + 1) % N;
        --q.count;
    }
    T* slot = &q.entries[q.write];
    q.write = (q.write + 1) % N;
    ++q.count;
    return slot;
}

template <typename T, uint32_t N>
inline const T* qnet_queue_pop(QNetMsgQueue<T, N>& q) {
    if (q.count == 0) return nullptr;
    const T* e = &q.entries[q.read];
    q.read = (q.read + 1) % N;
    --q.count;
    return e;
}

struct QNetSession {
    QNetSessionConfig config;
    QNetSessionCallbacks callbacks;
    QNetTransport transport;
    int32_t run_state;

    QNetInputRing local_ring;
    QNetInputRing remote_rings[QNET_SESSION_MAX_SEATS];  // the local seat's entry is unused

    // Handshake.
    uint8_t ready[QNET_SESSION_MAX_SEATS];
    uint8_t start_sent;
    uint8_t host;
    uint64_t last_hello_ms;  // 0 = never
    uint64_t last_ready_ms;

    // Delay: the committed delay is also kept in config.input_delay.
    uint8_t pending_delay_flag;
    uint8_t pending_delay;
    uint32_t pending_effective_tick;
    uint64_t last_delay_sync_ms;  // 0 = none sent for the pending change

    uint32_t sim_tick;
    uint32_t peer_ack_tick;                        // the lowest of peer_ack_of over the other seats
    uint32_t peer_ack_of[QNET_SESSION_MAX_SEATS];  // per seat: the newest acknowledgement it sent
    uint16_t input_epoch;
    uint8_t send_suppress;
    uint8_t have_last_bundle;
    uint32_t last_bundle_end;
    uint64_t last_bundle_ms;

    QNetConfirmEntry local_confirm[QNET_CONFIRM_TICKS];
    QNetConfirmSend local_confirm_sent[QNET_CONFIRM_TICKS];
    QNetConfirmEntry peer_confirm[QNET_SESSION_MAX_SEATS][QNET_CONFIRM_TICKS];

    uint8_t desync;
    uint32_t desync_tick, desync_local, desync_peer;

    // Liveness, on the session clock.
    uint64_t last_packet_ms;  // 0 = none yet
    uint64_t created_ms;
    uint64_t seat_heard_ms[QNET_SESSION_MAX_SEATS];  // per seat: its last valid packet (0 = none)
    uint64_t running_ms;                             // when the match began to run (0 = not yet)
    QNetSeatEvidence evidence[QNET_SESSION_MAX_SEATS];
    uint8_t seat_greeted[QNET_SESSION_MAX_SEATS];     // a right greeting came from the seat
    uint8_t seat_told_mode[QNET_SESSION_MAX_SEATS];   // QNET_MODE_* of that greeting
    QNetGreetingMismatch mismatch[QNET_MISMATCH_KINDS][QNET_SESSION_MAX_SEATS];
    uint8_t bye_received;

    // Admission statistics.
    uint32_t stall;
    uint32_t stall_run;
    uint32_t admitted;
    uint32_t stall_episodes;
    uint64_t wait_start_ms;  // 0 = the wait clock is not running
    uint32_t wait_last_ms;
    uint32_t wait_max_ms;
    uint32_t packets_received;
    uint32_t packets_ignored;  // of this session's id, but not from a peer or out of its range
    uint32_t input_packets_sent;
    uint8_t delay_refusal_printed;

    QNetArrival arrival[QNET_SESSION_MAX_SEATS][QNET_RING_TICKS];

    // State transfer and probe; input_blocked holds inputs back while either is in progress.
    uint8_t input_blocked;
    QNetXfer xfer;
    QNetProbe probe;
    uint32_t xfer_id_counter;      // last id this side used; ids skip 0
    uint32_t xfer_last_finished_id;
    uint32_t xfer_last_finished_size;
    uint32_t learned_window_bytes;  // ICE: carried from one transfer to the next
    uint32_t learned_window_chunks;
    QNetMsgQueue<QNetSioMsg, QNET_SIO_QUEUE> sio;

    // Rollback messages.
    int32_t rb_peer_slot;  // -1 = any seat
    QNetMsgQueue<QNetRbSyncMsg, QNET_RB_QUEUE> rb_sync;
    QNetMsgQueue<QNetRbSealMsg, QNET_RB_QUEUE> rb_seal;
    QNetMsgQueue<QNetRbBaselineMsg, QNET_RB_QUEUE> rb_baseline;
    QNetMsgQueue<QNetRbPostMsg, QNET_RB_QUEUE> rb_post;
    QNetMsgQueue<QNetRbCommitMsg, QNET_RB_COMMIT_QUEUE> rb_commit;
    QNetMsgQueue<QNetRbResolvedMsg, QNET_RB_QUEUE> rb_resolved;

    // ICE road: the agent, and the clock of the relay fallback (session clock, 0 = unset).
    QNetIceAgent* ice;
    uint64_t ice_start_ms;
    uint64_t ice_connected_ms;
};

inline bool qnet_session_seat_occupied(const QNetSession* s, uint32_t seat) {
    return s->config.occupied_mask == 0 || (s->config.occupied_mask >> seat) & 1u;
}

// The session clock: the caller's when given, else the monotonic clock.
uint64_t qnet_session_now(const QNetSession* session);
// Hands an encoded packet to the transport; a lost send is covered by the periodic resends.
void qnet_session_send_raw(QNetSession* session, const uint8_t* data, int length);
// Queues a received rollback message (types 20..25) under the per-kind rules.
void qnet_session_rb_receive(QNetSession* session, const QNetPacket* packet);
// Reads waiting datagrams (64, or 512 during a transfer) and handles each valid packet.
void qnet_session_receive(QNetSession* session);
// Transfer, probe and card-transfer packets (types 8..13).
void qnet_session_xfer_receive(QNetSession* session, const QNetPacket* packet);
// The pump's transfer steps: probe resend, then up to four sender passes with receives between.
void qnet_session_xfer_pump(QNetSession* session);
void qnet_session_xfer_fill_stats(const QNetSession* session, QNetSessionStats* stats);
// Frees the transfer buffer (destroy).
void qnet_session_xfer_release(QNetSession* session);
// ICE road (qnet_session_ice.cpp): the pump's first step (relay fallback while not running, agent
// poll, run state 1 once the agent completed), the statistics' path and addresses, and release.
void qnet_session_ice_pump(QNetSession* session);
void qnet_session_ice_fill_stats(const QNetSession* session, QNetSessionStats* stats);
void qnet_session_ice_release(QNetSession* session);
