// Rollback episode machine. When the peers find that a past tick ran on a wrong prediction they run
// an episode: agree on its identity (epoch, mismatch tick, load tick, target tick), seal every
// slot's inputs for the ticks to replay so that both sides replay the same rows, exchange the rows
// they sealed, reload, replay to the target, verify, then commit or abort.
//
// The machine holds the episode's identity, its phase, the sealed input table and which rows of
// each seat are authoritative (a 64-bit mask per seat), plus the resolved-through tick: the tick
// through which the peers agree on the outcome, which only moves up (except on an explicit demote)
// and outlives every episode. It decides no timing and sends nothing: the console rollback layer
// moves it from phase to phase and the session carries the sealed rows. Inputs come only from the
// host's get_input_row callback.
//
// Row r of a seal holds tick seal_base + r (indexed from the base, not modulo). Every operation on
// a null machine answers 0, false or nothing; refusals are a false or 0 result, never a message.
// Emulation thread only.
#pragma once

#include <cstdint>

#include "state/qnet_input_contract.h"
#include "state/rbe_input_hist.h"

extern "C" {

enum : uint32_t {
    QNET_RB_MAX_SLOTS = 8,
    QNET_RB_MAX_RING_TICKS = 128,
    QNET_RB_MASK_ROWS = 64,      // rows a peer-row mask covers
    QNET_RB_EVENT_SLOTS = 8,     // one stays free: 7 events can wait
    QNET_RB_DEFAULT_LIGHT_TIP_DEPTH = 16,
};

enum QNetRbPhase : int32_t {
    QNET_RB_PHASE_LIVE = 0,      // no episode
    QNET_RB_PHASE_SEAL = 1,      // begun; inputs being sealed
    QNET_RB_PHASE_BASELINE = 2,  // waiting for the peers' baseline
    QNET_RB_PHASE_REPLAY = 3,    // replaying from the load tick
    QNET_RB_PHASE_VERIFY = 4,    // replayed to the target; verifying
    QNET_RB_PHASE_TIP_HOLD = 5,  // holding at the tip after verification
    QNET_RB_PHASE_COMMIT = 6,
    QNET_RB_PHASE_ABORT = 7,
};

// Given at creation; normalised then (see qnet_rb_create).
struct QNetRbConfig {
    int32_t local_slot;
    int32_t input_delay;          // kept, not consulted
    int32_t ring_ticks;           // rows of the sealed table
    int32_t players;
    int32_t tip_runway;           // ticks an episode may run past its target while holding at the tip
    int32_t tip_seal_slack;       // ticks added to a suggested target
    int32_t light_tip_max_depth;  // deepest episode (target - load) that counts as light
};

// The host record; the machine keeps a copy. The first three slots have the layout of the snapshot
// ring's host record, the last seven that of the input contract's hooks.
struct QNetRbHost {
    void* context;  // first argument of every callback
    int (*save_state)(void* context, uint32_t tick, void** blob_out, uint64_t* size_out);
    long (*load_state)(void* context, uint32_t tick, const void* blob, uint64_t size);  // required
    int (*advance_sim)(void* context);                                                 // required
    uint32_t (*state_digest)(void* context);
    int (*hash_confirm_through)(void* context, uint32_t tick);
    // Required. Fills out with the slot's input for tick; false when there is none.
    bool (*get_input_row)(void* context, int32_t slot, uint32_t tick, RbeInputFrame* out);
    QNetInputContractHooks contract;  // handed to the input contract's replace decision
};

// An episode as begun: the identity the machine copies.
struct QNetRbEpisode {
    uint32_t epoch_id;
    uint32_t mismatch_tick;
    uint32_t load_tick;
    uint32_t target_tick;
    int32_t corrected_slot;  // -1 when none
    uint8_t leader;          // carried, not read
    uint8_t from_peer;       // begun on a peer's notice
    uint8_t corr_flags;      // bit 0: a light tip is recommended
};

enum : uint8_t { QNET_RB_CORR_LIGHT_TIP = 1 };

// A queued event. Nothing produces or consumes one yet; the queue only keeps them in order.
struct QNetRbEvent {
    uint32_t kind;
    uint32_t tick;
    uint32_t a;
    uint32_t b;
};

struct QNetRb;

// Null when a record or a required callback is missing, the local slot is not below the player
// count, or memory runs out. Normalises: ring ticks outside 1..128 give 128; players 0 give 2 and
// above 8 give 8; a runway above 32 gives 32; slack 0 gives 2 with a runway (0 without), a
// negative slack 0 and above 8 gives 8; a light-tip depth of 0 gives 16 and above 32 gives 32.
QNetRb* qnet_rb_create(const QNetRbConfig* config, const QNetRbHost* host);
void qnet_rb_destroy(QNetRb* rb);
// Back to live: clears the identity, the seal, the masks and the event queue. The resolved-through
// tick survives.
void qnet_rb_session_reset(QNetRb* rb);

// Commit and abort also raise the resolved-through tick to the target.
void qnet_rb_set_phase(QNetRb* rb, int32_t phase);
// Copies the identity whatever the phase, may recommend a light tip, drops the seal and the masks
// (the base stays) and enters the seal phase.
void qnet_rb_begin_episode(QNetRb* rb, const QNetRbEpisode* episode);
// Only from verify with sealed inputs: resolves through the target and holds at the tip.
bool qnet_rb_enter_tip_hold(QNetRb* rb);
void qnet_rb_on_post_diverge(QNetRb* rb);
void qnet_rb_on_post_match(QNetRb* rb);
void qnet_rb_commit_promote_sealed(QNetRb* rb);

int32_t qnet_rb_get_phase(const QNetRb* rb);
bool qnet_rb_is_active(const QNetRb* rb);         // any phase but live
bool qnet_rb_is_resimulating(const QNetRb* rb);   // baseline, replay or verify
bool qnet_rb_is_tip_holding(const QNetRb* rb);
uint32_t qnet_rb_get_epoch_id(const QNetRb* rb);
uint32_t qnet_rb_get_mismatch_tick(const QNetRb* rb);
uint32_t qnet_rb_get_load_tick(const QNetRb* rb);
uint32_t qnet_rb_get_target_tick(const QNetRb* rb);
int32_t qnet_rb_get_corrected_slot(const QNetRb* rb);  // -1 without a machine
bool qnet_rb_is_from_peer_notify(const QNetRb* rb);
uint8_t qnet_rb_get_corr_flags(const QNetRb* rb);
bool qnet_rb_recommend_light_tip(const QNetRb* rb);
int32_t qnet_rb_get_tip_runway(const QNetRb* rb);
int32_t qnet_rb_get_tip_seal_slack(const QNetRb* rb);
int32_t qnet_rb_get_light_tip_max_depth(const QNetRb* rb);  // 16 without a machine
bool qnet_rb_inputs_sealed(const QNetRb* rb);
uint32_t qnet_rb_get_seal_span(const QNetRb* rb);
uint32_t qnet_rb_get_seal_base_tick(const QNetRb* rb);
uint32_t qnet_rb_resolved_through(const QNetRb* rb);

// Raises the resolved-through tick (never lowers it).
void qnet_rb_set_peer_convergence(QNetRb* rb, uint32_t tick);
// Lowers the resolved-through tick (never raises it).
void qnet_rb_demote_resolved_through(QNetRb* rb, uint32_t tick);

// max(mismatch, floor), plus the tip seal slack unless that would overflow.
uint32_t qnet_rb_suggest_target(const QNetRb* rb, uint32_t mismatch, uint32_t floor);
// load <= target, target - load <= max_depth, and either through is set and load is at or after it,
// or through is 0 and the episode is at most 2 ticks deep.
bool qnet_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t through, int32_t max_depth);
bool qnet_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t through);

// Seals from..to (at most ring-ticks rows; a cut span pulls the target in). Nothing happens when
// to is below from or the count overflows. Only rows their seat sampled are sealed.
void qnet_rb_seal_inputs(QNetRb* rb, uint32_t from, uint32_t to);
bool qnet_rb_can_extend_target(const QNetRb* rb, uint32_t tip);
// Moves the target out to tip (at most 64 rows from the base); verify returns to replay.
bool qnet_rb_extend_target(QNetRb* rb, uint32_t tip);
// Re-reads one slot's rows over from..to (within the span); only rows the seat sampled replace
// the sealed ones.
bool qnet_rb_resign_slot_range(QNetRb* rb, int32_t slot, uint32_t from, uint32_t to);
bool qnet_rb_tick_in_sealed_span(const QNetRb* rb, uint32_t tick);
// The sealed frame of slot at tick; answers its valid flag (false when there is none).
bool qnet_rb_get_sealed_frame(const QNetRb* rb, int32_t slot, uint32_t tick, RbeInputFrame* out);

// A peer's sealed rows of one seat for the same epoch and base. A peer target beyond ours extends
// ours first. Only rows the seat sampled count: a predicted (or empty) row neither marks its row
// nor overwrites anything.
bool qnet_rb_apply_peer_seal_rows(QNetRb* rb, uint32_t epoch, uint32_t base, uint32_t target, int32_t seat,
                                  uint32_t offset, const RbeInputFrame* rows, uint32_t count);
// Copies up to max of the seat's rows from offset; out_count gets how many (0 past the span).
bool qnet_rb_export_seal_rows_chunk(const QNetRb* rb, int32_t seat, uint32_t offset, uint32_t max,
                                    RbeInputFrame* out, uint32_t* out_count);
bool qnet_rb_seat_row_authoritative(const QNetRb* rb, int32_t seat, uint32_t tick);
// Every row of the first min(span, 64) is marked for the seat (an empty span is complete).
bool qnet_rb_peer_seal_rows_complete(const QNetRb* rb, int32_t seat);
// Every seat below the player count but the local one is complete.
bool qnet_rb_all_peer_seal_rows_complete(const QNetRb* rb);
// The local seat's rows hold only input it sampled; a row whose pad was not sampled yet when it
// was sealed stays empty. Refill reads those rows again and answers how many it filled; sampled
// is true once every row of the span is filled.
uint32_t qnet_rb_refill_local_rows(QNetRb* rb);
bool qnet_rb_local_rows_sampled(const QNetRb* rb);
// The seal may be replayed: every peer seat complete and every local row sampled.
bool qnet_rb_seal_complete(const QNetRb* rb);

// The input contract's replace decision with its defaults and the host's contract hooks.
int32_t qnet_rb_decide_stick_replace(const QNetRb* rb, const QNetInputContractFrame* predicted,
                                     const QNetInputContractFrame* confirmed, int past);

// Drops the event when 7 are already waiting.
void qnet_rb_enqueue_event(QNetRb* rb, const QNetRbEvent* event);
bool qnet_rb_drain_next_event(QNetRb* rb, QNetRbEvent* out);
bool qnet_rb_has_pending_events(const QNetRb* rb);

}  // extern "C"
