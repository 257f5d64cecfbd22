// One peer's end of a netplay match for two to eight seats.
//
// A session greets the seats (HELLO, READY, then START from seat 0) and then runs a lockstep input
// exchange: every tick the local input is sampled `delay` ticks ahead, the recent local inputs go
// to the peers redundantly in INPUT bundles, and a tick is admitted only when every occupied seat's
// input for it is present and every occupied peer has confirmed, by a hash over the whole row, that
// it resolved the same inputs. Input-delay changes are agreed on the fly (DELAY_SYNC, committed by
// every side at the same tick), BYE and the time of the last valid packet tell liveness, and a hard
// resync restarts the exchange under a new input epoch.
//
// Seat 0 can also push a blob of up to 8 MiB to the other seats, or first probe whether they hold
// it (qnet_session_xfer.cpp); inputs pause meanwhile.
//
// The rollback layer's messages ride the same session: they are sent on request and queued per kind
// on receipt until the rollback layer takes them (qnet_session_rb.cpp). Statistics for the front
// end's diagnostics and the rollback scheduler come from qnet_session_get_stats.
//
// Datagrams travel over a LAN socket (fixed peer, learned peer or hub) or, on the ICE road, through
// an ICE agent whose signalling records the caller relays to the peer (qnet_session_ice.cpp).
//
// Every timer reads the session clock: the caller's now_ms callback when given, else the monotonic
// clock. Sends are not checked; losses are covered by periodic resends. Emulation thread only;
// nothing locks and nothing throws; a NULL session answers 0, -1 or NULL.
#pragma once

#include <cstdint>

#include "net/qnet_protocol.h"

extern "C" {

struct RbeInputFrame;
struct QNetIceSignal;  // ICE signalling record; the ICE road emits it through on_signal
struct QNetIceConfig;

enum : uint32_t {
    QNET_SESSION_MAX_SEATS = 8,
    QNET_DELAY_MIN = 2,
    QNET_DELAY_MAX = 20,
};

// Stall codes of qnet_session_try_admit (names from qnet_admit_stall_name).
enum QNetAdmitStall : uint32_t {
    QNET_STALL_OK = 0,
    QNET_STALL_NOT_RUNNING = 1,
    QNET_STALL_STATE_XFER = 2,
    QNET_STALL_SIM_MISMATCH = 3,
    QNET_STALL_DESYNC = 4,
    QNET_STALL_WAIT_LOCAL_INPUT = 5,
    QNET_STALL_WAIT_REMOTE_INPUT = 6,
    QNET_STALL_WAIT_CONFIRM = 7,
};

// Run states: 0 created (or ICE not yet connected), 1 greeting, 2 a peer said HELLO, 3 running.
enum QNetRunState : int32_t {
    QNET_RUN_CREATED = 0,
    QNET_RUN_GREETING = 1,
    QNET_RUN_HELLO_SEEN = 2,
    QNET_RUN_RUNNING = 3,
};

struct QNetSessionConfig {
    uint8_t players;       // 2..8
    uint8_t local_slot;    // below players; seat 0 hosts
    uint8_t input_delay;   // initial delay in ticks
    uint8_t resend_depth;  // ticks every INPUT bundle repeats at least
    uint32_t session_id;
    uint32_t magic;
    uint32_t occupied_mask;  // bit per occupied seat; 0 = every seat
    uint8_t mode;            // QNET_MODE_* told in the greetings and checked in theirs; 0 tells nothing
};

// sample_local fills the payload of the local input for tick (the frame arrives zeroed); the
// session stores it for tick + delay. publish receives each admitted row, one frame per seat.
typedef void (*QNetSampleLocalFn)(uint32_t tick, QNetInputFrame* frame, void* user);
typedef void (*QNetPublishFn)(uint32_t tick, const QNetInputFrame* frames, int count, void* user);
typedef uint64_t (*QNetNowMsFn)(void* user);
typedef void (*QNetSignalFn)(const QNetIceSignal* signal, void* user);

struct QNetSessionCallbacks {
    QNetSampleLocalFn sample_local;  // required
    QNetPublishFn publish;           // required
    QNetNowMsFn now_ms;              // optional clock for every timer of the session
    QNetSignalFn on_signal;          // optional
    void* user;
};

struct QNetSessionStats {
    uint32_t sim_tick;
    uint8_t delay;
    uint8_t local_slot;
    uint8_t players;
    uint32_t running;
    uint32_t peer_bye;
    uint64_t since_recv_ms;  // 0 when nothing was ever received
    uint32_t remote_tip;     // greatest tick held for any occupied remote seat
    int32_t remote_lead;     // remote_tip - sim_tick; 0 without an occupied remote seat
    uint32_t slowest_remote_tip;  // least of the occupied remote seats' newest ticks (the slowest seat)
    uint32_t stall;
    uint32_t stall_run;
    uint32_t admitted;
    uint32_t stall_episodes;
    uint32_t wait_ms;
    uint32_t wait_max_ms;
    uint32_t desync;
    uint32_t desync_tick;
    uint32_t desync_local;
    uint32_t desync_peer;
    int32_t ice_state;
    char path[16];
    char local_addr[96];
    char remote_addr[96];
    uint32_t xfer_active;
    uint8_t xfer_op;
    uint32_t xfer_sending;
    uint32_t xfer_size;
    uint32_t xfer_progress;
    uint32_t packets_received;
    uint32_t input_packets_sent;
    uint32_t packets_ignored;  // of the session's id, but from no peer or outside its session and tick range
};

struct QNetSession;

// Lifecycle. create copies both records; NULL for missing arguments or callbacks, players outside
// 2..8, a local slot not below players, or no memory.
QNetSession* qnet_session_create(const QNetSessionConfig* config, const QNetSessionCallbacks* callbacks);
void qnet_session_destroy(QNetSession* session);
// Starts the LAN transport (fixed peer, learned peer, or hub); the next pump greets at once.
int qnet_session_start_lan(QNetSession* session, const char* bind, const char* peer);
int qnet_session_start_lan_hub(QNetSession* session, const char* bind);
// The ICE road: replaces any agent by a new one (its signals go to on_signal), moves the
// transport onto it and starts gathering; the session greets once the agent completed. While not
// running, the pump falls back to a TURN relay when the direct path fails or stalls
// (QNET_ICE_RELAY_FALLBACK_MS, QNET_ICE_RELAY_PRIVATE_MS, QNET_ICE_RELAY_DEAD_MS,
// QNET_ICE_NO_RELAY_FALLBACK). 0 with run state 0, or -1.
int qnet_session_start_ice(QNetSession* session, const QNetIceConfig* ice_config);
// A signal received from the peer (kinds 2, 4, 5, 6); ignored without an agent.
void qnet_session_push_signal(QNetSession* session, const QNetIceSignal* signal);
// The ICE agent's state; 0 without an agent.
int qnet_session_ice_state(const QNetSession* session);

// One pass of receiving, greeting, resending and input sending; called every frame and while
// waiting.
void qnet_session_pump(QNetSession* session);
// LAN: waits up to timeout_ms for a readable datagram (1) or not (0).
int qnet_session_wait_recv(QNetSession* session, int timeout_ms);
// 1 when tick was admitted and published, else 0 with the stall code recorded.
int qnet_session_try_admit(QNetSession* session, uint32_t tick);
// Move the simulation tick; both commit a pending delay change whose tick has come.
void qnet_session_advance(QNetSession* session);
void qnet_session_set_sim_tick(QNetSession* session, uint32_t tick);
uint32_t qnet_session_sim_tick(const QNetSession* session);
int qnet_session_is_running(const QNetSession* session);
int qnet_session_local_slot(const QNetSession* session);
uint8_t qnet_session_committed_delay(const QNetSession* session);
// Asks every side to switch to delay (clamped to 2..20) at an agreed tick; 1 when a change was
// requested or re-announced, 0 when not running or nothing changes.
int qnet_session_request_delay_change(QNetSession* session, uint32_t delay);
// 1 and the record when a confirmation mismatch was seen (sticky until a hard resync).
int qnet_session_input_desync(const QNetSession* session, uint32_t* tick, uint32_t* local_hash,
                              uint32_t* peer_hash);

// Liveness. send_bye sends BYE three times. peer_disconnected: 1 after a BYE from a seat's bound
// address; 0 for a zero time-out; a session that never heard from anyone after max(60 x timeout,
// 90 s) since creation; else 1 when any occupied remote seat's last valid packet (or the start of
// the match, for a seat not heard since) is at least timeout_ms old. touch sets every seat's time
// to now.
int qnet_session_send_bye(QNetSession* session);
int qnet_session_peer_disconnected(const QNetSession* session, uint32_t timeout_ms);
// How long ago the quietest occupied remote seat was last heard (as peer_disconnected counts it;
// 0 when every seat was heard just now, or before any was).
uint64_t qnet_session_longest_silence_ms(const QNetSession* session);
void qnet_session_touch_peer_liveness(QNetSession* session);

// A greeting names a seat and tells its seat count and mode; one of this session's magic that
// contradicts the match (another session id, seat count or mode, or another peer greeting as this
// seat) binds nothing and counts nothing, but is kept as evidence per seat. A mismatch is decided
// only while the match has not run, QNET_MISMATCH_DECIDE_MS after the first such greeting, from at
// least QNET_MISMATCH_GREETINGS of them kept up over QNET_MISMATCH_SUSTAIN_MS, naming a seat that
// no right greeting has come from: a stranger's burst, or a stale peer of another match, decides
// nothing once the real seat greeted. (The span is shorter than the wait: the other side of a
// mismatch decides as well and leaves, and its last greetings must still count here.)
enum QNetStartMismatch : int {
    QNET_MISMATCH_NONE = 0,
    QNET_MISMATCH_MODE = 1,        // told: the other mode
    QNET_MISMATCH_SEATS = 2,       // told: the other seat count
    QNET_MISMATCH_SESSION_ID = 3,  // told: the other session id
    QNET_MISMATCH_SLOT = 4,        // another peer greets as this seat; told: the seat
    QNET_MISMATCH_KINDS = 5,
};
enum : uint32_t { QNET_MISMATCH_SUSTAIN_MS = 1000, QNET_MISMATCH_DECIDE_MS = 2000, QNET_MISMATCH_GREETINGS = 10 };
// The first decided mismatch (kind, the seat its greetings named, what they told), else 0.
int qnet_session_start_mismatch(const QNetSession* session, int* seat, uint32_t* told);
// The mode a seat told in the greeting that bound it (QNET_MODE_UNTOLD from a peer that tells
// nothing, or a seat not greeted yet).
int qnet_session_seat_told_mode(const QNetSession* session, int seat);

// What a seat has sent so far of the kinds that tell a netplay mode (rollback peers send the
// rollback messages, delay-sync peers confirm their input rows), counted only once accepted
// (in the session's window, from the seat's bound address), with the time of the first of each
// kind; and how many of its INPUT packets were accepted. For a peer that told no mode.
struct QNetSeatEvidence {
    uint32_t confirms;
    uint32_t rb_messages;
    uint32_t inputs;
    uint64_t first_confirm_ms;  // session clock; 0 = none
    uint64_t first_rb_ms;
};
int qnet_session_seat_evidence(const QNetSession* session, int seat, QNetSeatEvidence* out);
// 1 once an INPUT of every occupied remote seat was accepted.
int qnet_session_inputs_from_every_seat(const QNetSession* session);

// Inputs outside the admit path.
int qnet_session_peek_input(const QNetSession* session, int slot, uint32_t tick, QNetInputFrame* out);
// Unoccupied seats answer a neutral frame.
int qnet_session_peek_remote_input(const QNetSession* session, int slot, uint32_t tick, QNetInputFrame* out);
// Milliseconds since that remote input arrived; -1 when unknown.
int64_t qnet_session_remote_arrival_age_ms(const QNetSession* session, int slot, uint32_t tick);
void qnet_session_clear_remote_inputs(QNetSession* session);
// Fills missing local inputs from tick to tick + delay with one sample and sends; 1 or 0.
int qnet_session_prepare_local_tip(QNetSession* session, uint32_t tick);
// Stores payload as the local input of sim tick .. sim tick + delay - 1 and sends even while a
// transfer blocks input; 1 or 0.
int qnet_session_prime_delay_inputs(QNetSession* session, const void* payload, int length);
void qnet_session_set_input_send_suppress(QNetSession* session, int flag);
// Clears rings, confirmations and the desync record under a new input epoch, at tick 0, with
// sending suppressed until the caller lifts it.
void qnet_session_hard_resync(QNetSession* session);

// State transfer from seat 0 (blobs of 1..8 MiB, operations 0..4). begin copies the blob, blocks
// input and starts sending; -1 when refused (not seat 0, not running, a transfer active, bad size
// or operation, no memory). busy: a probe waits for its reply or our answer, or a transfer is not
// complete. take_ready hands out the completed blob, owned by the session until finish; finish
// (optionally after a hard resync) frees it and unblocks input unless a probe is still active.
int qnet_session_state_begin(QNetSession* session, uint8_t op, uint8_t arg, const void* data, uint32_t size);
int qnet_session_state_busy(const QNetSession* session);
int qnet_session_state_take_ready(QNetSession* session, uint8_t* op, uint8_t* arg, const uint8_t** buffer,
                                  uint32_t* size);
void qnet_session_state_finish(QNetSession* session, int hard_resync);
// Probe: seat 0 asks whether the peers hold a blob of this size and hash (resent every 8 ms until
// answered); a sized probe blocks input. 0 or -1 as for begin.
int qnet_session_state_probe(QNetSession* session, uint8_t op, uint8_t arg, uint32_t size, uint32_t hash);
int qnet_session_state_probe_take_reply(QNetSession* session, uint8_t* match);
// Peer side: 1 with the probe's fields while it waits for our answer; reply answers it (-1 when
// there is nothing to answer).
int qnet_session_state_probe_pending(const QNetSession* session, uint8_t* op, uint8_t* arg, uint32_t* size,
                                     uint32_t* hash);
int qnet_session_state_probe_reply(QNetSession* session, int match);
void qnet_session_state_probe_finish(QNetSession* session);
// Memory-card message, opaque to the session: sent twice; received ones queue (32, oldest gives way).
int qnet_session_send_sio_multi_xfer(QNetSession* session, uint8_t kind, uint32_t value, uint16_t first,
                                     uint16_t second);
int qnet_session_poll_sio_multi_xfer(QNetSession* session, uint8_t* kind, uint32_t* value, uint16_t* first,
                                     uint16_t* second);

// Rollback messages: senders answer 0 when the packet went to the transport, -1 for a NULL
// session, a session not running or an encoding failure. Takers answer 1 with the oldest queued
// entry (any out pointer may be NULL) or 0 when none is queued; from receives the seat that sent it
// (the packet's slot, which a hub hands on unchanged).
int qnet_session_send_rb_sync(QNetSession* session, uint32_t epoch, uint32_t tick_a, uint32_t tick_b,
                              uint32_t tick_c, uint8_t slot_field, uint8_t op, uint8_t flags);
int qnet_session_send_rb_seal_rows(QNetSession* session, uint32_t epoch, uint32_t seal_base_tick, uint32_t target_tick,
                                   uint8_t seat, uint32_t first_row_index, const RbeInputFrame* rows, int count);
int qnet_session_send_rb_baseline(QNetSession* session, uint32_t epoch, uint32_t load_tick, uint32_t digest,
                                  uint32_t ready, uint32_t second_digest, uint32_t aux);
int qnet_session_send_rb_post(QNetSession* session, uint32_t epoch, uint32_t tip_tick, uint32_t digest,
                              uint32_t second_digest, uint8_t flag);
int qnet_session_send_rb_frame_commit(QNetSession* session, uint32_t tick, uint32_t digest);
int qnet_session_send_rb_resolved(QNetSession* session, uint32_t resolved_through);

int qnet_session_take_rb_sync(QNetSession* session, uint32_t* epoch, uint32_t* tick_a, uint32_t* tick_b,
                              uint32_t* tick_c, uint8_t* slot_field, uint8_t* op, uint8_t* flags, uint8_t* from);
// rows receives up to 24 frames with tick = first row index + position; count the queued count.
int qnet_session_take_rb_seal_rows(QNetSession* session, uint32_t* epoch, uint32_t* seal_base_tick,
                                   uint32_t* target_tick, uint8_t* seat, uint32_t* first_row_index,
                                   RbeInputFrame* rows, uint16_t* count, uint8_t* from);
int qnet_session_take_rb_baseline(QNetSession* session, uint32_t* epoch, uint32_t* load_tick, uint32_t* digest,
                                  uint32_t* ready, uint32_t* second_digest, uint32_t* aux, uint8_t* from);
int qnet_session_take_rb_post(QNetSession* session, uint32_t* epoch, uint32_t* tip_tick, uint32_t* digest,
                              uint32_t* second_digest, uint8_t* flag, uint8_t* from);
// slot receives the seat that committed (null: not wanted).
int qnet_session_take_rb_frame_commit(QNetSession* session, uint32_t* tick, uint32_t* digest, int* slot);
int qnet_session_take_rb_resolved(QNetSession* session, uint32_t* resolved_through, uint8_t* from);
// Accept RB_SYNC, RB_BASELINE, RB_POST (and transfers and probes) only from this seat; -1 = any.
void qnet_session_set_rb_peer_slot(QNetSession* session, int slot);

// Clears stats and fills it from the session; a NULL record is ignored.
void qnet_session_get_stats(const QNetSession* session, QNetSessionStats* stats);
const char* qnet_admit_stall_name(uint32_t code);
const char* qnet_version_string(void);

}  // extern "C"
