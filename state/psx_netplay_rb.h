// The console rollback layer: joins the rollback episode machine, the snapshot ring, the input
// history and the digest confirmation to the netplay session and the emulated machine.
//
// The front end binds it to its state through a host table (read through at every use), starts it
// when a rollback session starts (snapshot ring of 40 and an episode machine) and shuts it down at
// the end. Every finished live tick asks for its snapshot (a sparse interval schedule plus a dense
// window near the tip); the snapshot is taken at the next interrupt check point whose PC the guest
// can be resumed at. A load (asked for by an episode) restores a snapshot, repairs its PC into a
// safe resume PC, resynchronises device timing and resumes the guest there. The boot digest gate
// holds the first admit until both peers' tick-0 core digests agree.
//
// The session sits above this folder: the layer reaches it only through PsxRbSessionOps, which
// the netplay layer installs at bring-up. Without a binding, a session, a ring or a machine every
// operation answers 0 / inactive and changes nothing. Main thread only.
#pragma once

#include <cstdint>

#include "audio_input/psx_net_pad.h"
#include "base/guest_cpu_context.h"
#include "state/rbe_hash_confirm.h"
#include "state/rbe_input_hist.h"

struct QNetSession;
struct QNetRb;
struct RbeSnapRing;

extern "C" {

enum : uint32_t {
    PSX_RB_SNAP_DEPTH = 40,
    PSX_RB_DENSE_FIFO_CAP = 24,
    PSX_RB_SNAP_INTERVAL_DEFAULT = 16,
    PSX_RB_SNAP_DENSE_DEFAULT = 8,
    PSX_RB_BOOT_DIG0_RESEND_MS = 100,
    PSX_RB_REPLAY_STALL_MS = 5000,
};

// The front end's host table; pointers are read at every use.
struct PsxRbHost {
    QNetSession* const* session;
    GuestCpuContext* const* cpu;
    RbeInputHist* hist;
    RbeHashConfirm* hc;
    const uint32_t* bios_checksum;
    const uint32_t* entry_pc;
    const int32_t* players;      // 2 when absent
    const int32_t* local_slot;
    const uint32_t* input_delay;  // 2 when absent
    void (*publish_history)(uint32_t tick);
    void (*apply_frame)(int32_t slot, uint32_t tick, uint16_t buttons, int8_t stick_x, int8_t stick_y,
                        uint8_t analog);
    // Arms the front end's CD trace from a tick after a media resume (span 0: its own); may be null.
    void (*cd_bisect_arm)(uint32_t tick, uint32_t span);
};

// Episode messages as the session delivers them; from is the seat that sent each one (with three
// seats and more every seat hears every seat's messages through the hub).
struct PsxRbSyncMsg {
    uint32_t op, epoch, a, b, c;
    int32_t slot;
    uint32_t flags;
    int32_t from;
};
struct PsxRbSealRowsMsg {
    uint32_t epoch, base, target;
    int32_t seat;
    uint32_t first_row, count;
    RbeInputFrame rows[24];
    int32_t from;
};
struct PsxRbBaselineMsg {
    uint32_t epoch, load, core, flags, av, ext;
    int32_t from;
};
struct PsxRbPostMsg {
    uint32_t epoch, tip, core, av;
    int32_t from;
};

// What the layer asks of the session.
struct PsxRbSessionOps {
    uint32_t (*sim_tick)(QNetSession* session);
    void (*set_sim_tick)(QNetSession* session, uint32_t tick);
    void (*advance)(QNetSession* session);
    // The slot's input for a wire tick (the local ring for the local slot, else the remote ring):
    // true when present and marked valid, with the payload as a pad and its length in bytes.
    bool (*peek_input)(QNetSession* session, int32_t slot, uint32_t wire, PsxNetPad* pad, uint32_t* size);
    bool (*peek_remote_input)(QNetSession* session, int32_t slot, uint32_t wire, PsxNetPad* pad, uint32_t* size);
    void (*send_rb_frame_commit)(QNetSession* session, uint32_t tick, uint32_t digest);
    // RB_SYNC: op, epoch, ticks a, b and c, slot, flags.
    void (*send_rb_sync)(QNetSession* session, uint32_t op, uint32_t epoch, uint32_t a, uint32_t b, uint32_t c,
                         int32_t slot, uint32_t flags);
    // RB_SEAL_ROWS: epoch, seal base, target, seat, first row, rows.
    void (*send_rb_seal_rows)(QNetSession* session, uint32_t epoch, uint32_t base, uint32_t target, int32_t seat,
                              uint32_t first_row, const RbeInputFrame* rows, uint32_t count);
    // RB_BASELINE: epoch, load tick, core digest, flags (bit 0 ready), av digest, ext digest.
    void (*send_rb_baseline)(QNetSession* session, uint32_t epoch, uint32_t load, uint32_t core, uint32_t flags,
                             uint32_t av, uint32_t ext);
    // RB_POST: epoch, tip tick, core digest, av digest.
    void (*send_rb_post)(QNetSession* session, uint32_t epoch, uint32_t tip, uint32_t core, uint32_t av);
    // Takers: true with the oldest received message, false when none waits.
    bool (*take_rb_sync)(QNetSession* session, PsxRbSyncMsg* out);
    bool (*take_rb_seal_rows)(QNetSession* session, PsxRbSealRowsMsg* out);
    bool (*take_rb_baseline)(QNetSession* session, PsxRbBaselineMsg* out);
    bool (*take_rb_post)(QNetSession* session, PsxRbPostMsg* out);
    // RB_RESOLVED: the sender's resolved-through tick (and, taken, the seat that sent it).
    void (*send_rb_resolved)(QNetSession* session, uint32_t tick);
    bool (*take_rb_resolved)(QNetSession* session, uint32_t* tick, int32_t* from);
    // The highest tip the peer reported (the session's statistics).
    uint32_t (*remote_tip)(QNetSession* session);
    // The live local pad's buttons; false when it cannot be read.
    bool (*live_pad_buttons)(QNetSession* session, uint16_t* buttons);
    // The front end's digest-fork recovery: a NACK clears it, a tip-extend abandon restarts it.
    void (*hc_fork_recovery_clear)(QNetSession* session);
    void (*hc_fork_recovery_restart)(QNetSession* session);
    // The session's blob checksum (the one state probes compare).
    uint32_t (*checksum)(const void* data, uint64_t size);
    // State transfer from seat 0 (media keyframes use operation 3): busy while a probe or a
    // transfer runs; probe asks whether the peer holds a blob of this size and checksum (0 sent,
    // negative refused); take_probe_reply: true once answered, with the answer; finish_probe ends
    // it; begin starts sending a copy of the blob (0 started, negative refused).
    bool (*state_busy)(QNetSession* session);
    int (*state_probe)(QNetSession* session, uint8_t op, uint8_t arg, uint32_t size, uint32_t checksum);
    bool (*state_take_probe_reply)(QNetSession* session, bool* match);
    void (*state_finish_probe)(QNetSession* session);
    int (*state_begin)(QNetSession* session, uint8_t op, uint8_t arg, const void* blob, uint32_t size);
    // After a live realignment's load: the front end admits the session's tick at once (its rows
    // delivered to the pads), so that the frame the resumed guest runs is that tick. May be null.
    void (*admit_resumed_tick)(QNetSession* session);
};

// The state-transfer operation of media keyframes.
enum : uint8_t { PSX_RB_STATE_OP_MEDIA_KF = 3 };

void psx_netplay_rb_set_session_ops(const PsxRbSessionOps* ops);

// Life cycle.
void psx_netplay_rb_bind(const PsxRbHost* host);
void psx_netplay_rb_start(void);
int psx_netplay_rb_shutdown(void);
void psx_netplay_rb_cold_reset(void);

// Snapshot schedule and the check-point poll.
void psx_netplay_rb_request_snap(uint32_t tick);
void psx_netplay_rb_poll(GuestCpuContext* context, uint32_t hint_pc);

// Loads and resume.
// Only while a top-level resume is active: picks a usable PC to continue at and returns 1.
int psx_netplay_rb_recover_null_pc(GuestCpuContext* context, uint32_t* out_pc);
// The last guest basic-block PC known to be a safe resume point; 0 when none.
uint32_t psx_netplay_rb_sticky_bb_pc(void);
// A PC compiled code can be entered at after a load: dispatchable, word aligned, not an exception
// vector, in the BIOS ROM window or in RAM at physical 0x1000..0x1FFFFF.
int psx_netplay_rb_safe_resume_pc(uint32_t pc);
// The two wait loops whose PCs resume at their loop heads; other PCs unchanged.
uint32_t psx_netplay_rb_loop_head(uint32_t pc);
// The snapshot resume PC for a context and a check point's hint; 0 when none.
uint32_t psx_netplay_rb_pick_snap_resume_pc(const GuestCpuContext* context, uint32_t hint_pc);
// A resume is pending that continues the live simulation (no replay runs it): the front end
// admits the live tick before it flushes the resume.
int psx_netplay_rb_resume_pending_live(void);
// The front end admitted the live tick that such a resume runs: the resume may go now.
void psx_netplay_rb_note_live_tick_admitted(void);
// Resumes the guest at the pending resume PC; does not return when it resumes.
void psx_netplay_rb_flush_resume(void);
int psx_netplay_rb_load_pending(void);

// Frame driver.
int psx_netplay_rb_try_admit(void);
// The highest tick from t - 1 up to t + 127 through which every seat's input is confirmed,
// promoting confirmed session inputs into the input history on the way.
uint32_t psx_netplay_rb_confirmed_frontier(uint32_t t);
// While an episode runs: how many ticks past the simulation tick every seat's input is already
// confirmed (the replay's catch-up headroom), at most up to the episode's target; 0 otherwise.
uint32_t psx_netplay_rb_confirmed_remaining(void);
void psx_netplay_rb_poll_replay_stall(void);

// The end of a replayed tick: snapshot, advance, then the next tick or the verify at the target.
void psx_netplay_rb_finish_frame(void);

// Episodes. Opens an episode for a mispredicted input (or digest fork) at tick mismatch; slot is the
// seat whose input was corrected (-1 when none). 1 when an episode is open after the call.
int psx_netplay_rb_begin_rewind(uint32_t mismatch, int32_t slot);
// Widens the active episode for a mismatch at tick mismatch of seat slot: 1 when it absorbed it.
int psx_netplay_rb_tip_extend(uint32_t mismatch, int32_t slot);
// Tip-hold queries: the deferred re-replay's start (0 when none), and the quiet block (a same-seat
// mismatch arrived during the hold; only while holding).
uint32_t psx_netplay_rb_tip_hold_rereplay_from(void);
int psx_netplay_rb_tip_hold_rereplay_pending(void);
// How far past the held target the admission may still invent remote inputs: the machine's tip
// seal slack; 0 without a machine or while a deferred re-replay is pending.
uint32_t psx_netplay_rb_tip_hold_invent_slack(void);
void psx_netplay_rb_tip_hold_block_quiet(int flag);
// After each finished replayed tick (and the front end's frame end): extends the replay's target
// towards the confirmed frontier, at most 24 ticks past the seal base.
void psx_netplay_rb_ownership_step(void);
// The periodic step: drains the episode messages and runs the phase's time-driven duties.
void psx_netplay_rb_pump(void);
// 1 when a peer frame commit of tick must not enter the hash confirmation: while a tip extension's
// re-replay primes the confirmation after its load and the tick lies past it, the peer's commit is
// taken only once the local replay has a digest for the tick and only when the two agree.
int psx_netplay_rb_ignore_peer_frame_commit(uint32_t tick, uint32_t peer_digest);
// A peer frame commit that differs from the local core digest during a replay or verify: 1 when it
// aborted the episode (never for a commit the re-replay's priming ignores).
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t tick, uint32_t local, uint32_t peer);
int psx_netplay_rb_rewind_suppressed(void);
uint32_t psx_netplay_rb_rewind_cooldown_until(void);
uint32_t psx_netplay_rb_baseline_fork_cap(void);
int psx_netplay_rb_take_promote_sweep(void);

// How long the baseline handshake waits for the peer's ready bit: 10 x the RTT estimate within
// 4,000..12,000 ms; 4,000 ms without an estimate (below 4 ms).
uint32_t psx_rb_ready_budget_ms(uint32_t rtt_ms);

// The tip-hold caps: when a held tip may commit. A pure decision over one pump's readings.
struct PsxRbTipHoldIn {
    uint32_t sim, target;          // s and T
    uint32_t slack, runway;        // k and r
    uint32_t remote_tip;           // R
    int held_local, held_remote;
    int pending;                   // wire release pending (P)
    int block_quiet;
    int rereplay_pending;
    uint32_t coalesce_n;
    uint32_t hold_until;           // 0 = none
    uint64_t enter_ms;             // 0 = not noted
    uint64_t quiet_t0_ms;          // 0 = quiet timer not running
    uint64_t now_ms;
};
enum PsxRbTipHoldAction : int32_t {
    PSX_RB_TIP_WAIT = 0,      // keep holding (the quiet timer as given in quiet_t0_ms)
    PSX_RB_TIP_HOLD_SAFETY,   // a button is held: keep holding, quiet timer reset
    PSX_RB_TIP_COMMIT,
};
struct PsxRbTipHoldOut {
    int32_t action;
    const char* label;  // the commit's cap label ("RACE", "DEFER-PEER", ...); "THRASH", "QUIET" or "UNTIL" too
    uint32_t value;     // the cap value printed with the label
    uint64_t quiet_t0_ms;
    const char* wait_line;  // the once-per-tip wait line's kind: "RACE", "DEFER-PEER", "SAFETY" or null
};
void psx_rb_tip_hold_decide(const PsxRbTipHoldIn* in, PsxRbTipHoldOut* out);

// Boot digest gate.
void psx_netplay_rb_boot_dig0_note_local(uint32_t core);
void psx_netplay_rb_boot_dig0_note_peer(uint32_t core);
int psx_netplay_rb_boot_dig0_gate(void);

// Queries.
int psx_netplay_rb_active(void);
int psx_netplay_rb_is_resimulating(void);
int psx_netplay_rb_tip_holding(void);
int psx_netplay_rb_phase(void);
uint32_t psx_netplay_rb_episode_target(void);
uint32_t psx_netplay_rb_tip_runway(void);
uint32_t psx_netplay_rb_episode_count(void);
// Median wall time, in ms, that the session's episodes (the latest 256) kept the machine busy:
// the snapshot load and the replayed ticks, without the waits for the peer; -1 before any.
double psx_netplay_rb_episode_median_ms(void);
uint64_t psx_netplay_rb_take_replay_ticks(void);
uint64_t psx_netplay_rb_replay_ticks_total(void);
uint32_t psx_netplay_rb_rtt_estimate_ms(void);
// 1 while the peer's announced episode (its BEGIN) waits here to be followed.
int psx_netplay_rb_peer_episode_announced(void);
// 1 while a peer's episode is announced here, or a NACK this seat sent for one is still going out
// (the peer realigns and opens it again): a digest mismatch is no fork yet.
int psx_netplay_rb_peer_correction_pending(void);
// A correction of a completed tick the front end could not ask for now (rewinds in their cooldown):
// owed from then on as one an episode refused, unless the last fork heal's state replaced it.
void psx_netplay_rb_owe_correction(uint32_t m);
// The first tick this seat knows it ran on a guess whose correction is still owed (0: none): no
// episode has loaded below it yet, and it is within the inputs kept.
uint32_t psx_netplay_rb_guess_owed_from(void);
uint32_t psx_netplay_rb_snap_count(void);
// The last run-loop entry was a resume at a PC (the scheduler's marker).
int psx_netplay_rb_top_level_resume_active(void);
int psx_netplay_rb_lockstep_no_invent(void);
int psx_netplay_rb_fmv_media_active(void);
int psx_netplay_rb_fmv_desync_hold(void);
int psx_netplay_rb_post_fmv_heal_sticky(void);
int psx_netplay_rb_fmv_settle_active(void);
int psx_netplay_rb_fmv_defer_rewind(void);
int psx_netplay_rb_fmv_unlock_grace_active(void);
void psx_netplay_rb_clear_fmv_desync_hold(const char* reason);
// With media keyframes on 0; otherwise whether an episode touching tick would reach into media.
int psx_netplay_rb_fmv_episode_unsafe(uint32_t tick);
int psx_netplay_rb_post_fmv_heal_eligible(void);
// Asks for a post-FMV heal keyframe for a digest fork after a movie (within the heal window).
void psx_netplay_rb_request_post_fmv_heal_kf(void);
// The host's repair of a persistent digest fork at tick mismatch: an episode that, after a movie,
// heals with a post-FMV heal keyframe, in normal play with a fork heal keyframe (the other seat
// takes the host's state of the load tick; a request the begin refuses is dropped), and with
// media keyframes off replays. 1 when an episode is open after the call.
int psx_netplay_rb_begin_fork_repair(uint32_t mismatch, int32_t slot);
// The tick is the fork accepted as platform behaviour (no episode repairs it).
int psx_netplay_rb_platform_fork_accepted(uint32_t tick);
int psx_netplay_rb_media_kf_busy(void);
// A peer's media keyframe probe: 1 when the local snapshot of the episode's load tick has that
// size and checksum (it becomes the keyframe; no transfer is needed).
int psx_netplay_rb_media_kf_probe_match(uint64_t size, uint32_t checksum);
// The answer to a peer's keyframe probe as it arrives: the match above once this seat follows a
// keyframe episode; -1 (answer later) before that, for a bound of a few round trips, then 0.
int psx_netplay_rb_media_kf_probe_answer(uint64_t size, uint32_t checksum);
// A keyframe transfer ended (blob null: none came; the local snapshot is used).
int psx_netplay_rb_media_kf_on_ready(const void* blob, uint64_t size);

// Test entry: the layer's millisecond clock (null: the monotonic clock). The product never calls it.
void psx_netplay_rb_set_clock_for_test(uint64_t (*now_ms)(void));
// The layer's millisecond clock (the one its episodes and repairs are timed by).
uint64_t psx_netplay_rb_now_ms(void);

// Test entry: the layer's whole file-level state as one byte range, so that one process can run
// two peers' layers by swapping it. The product never calls these.
uint64_t psx_netplay_rb_state_size(void);
void psx_netplay_rb_state_save(void* out);
void psx_netplay_rb_state_restore(const void* in);

// For tests and benchmarks: the layer's episode machine and snapshot ring (null when not started).
QNetRb* psx_netplay_rb_machine(void);
RbeSnapRing* psx_netplay_rb_ring(void);

}  // extern "C"
