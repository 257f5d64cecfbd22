// The console rollback layer's file-level state, shared by its source files (life cycle and
// driver, snapshot schedule, loads and resume). Not for use outside them.
#pragma once

#include <cstdint>

#include "state/psx_netplay_rb.h"

struct QNetRb;
struct QNetRbEpisode;
struct RbeSnapRing;

// Every file-level variable of the layer is defined in this one linker section, so that the
// layer's whole state is one byte range: a test runs two peers' layers in one process by saving
// and restoring it (psx_netplay_rb_state_save / _restore).
#define RB_STATE __attribute__((section("psx_rb_state")))

// Binding and engine.
extern PsxRbHost g_b;
extern int g_bound;
extern PsxRbSessionOps g_rb_session_ops;
extern QNetRb* g_rb;
extern RbeSnapRing* g_snaps;
extern uint32_t g_epoch, g_episode_count;
extern uint64_t g_stat_replay_ticks, g_stat_replay_ticks_total;
extern uint32_t g_rb_rtt_ema_ms;

// Snapshot schedule, save, load and resume.
extern uint32_t g_pending_save_tick, g_pending_save_valid;
extern uint32_t g_pending_load_tick, g_pending_load_valid;
extern uint32_t g_pending_resume_pc, g_pending_resume_valid;
// A resume that continues the live simulation waits until the front end admitted the live tick
// that the resumed frame runs (psx_netplay_rb_note_live_tick_admitted).
extern uint32_t g_live_resume_admitted;
extern uint32_t g_auth_snap_through;
extern uint32_t g_episode_snap_applied, g_episode_load_tick;
extern uint32_t g_tip_dense_fifo[PSX_RB_DENSE_FIFO_CAP], g_tip_dense_fifo_head, g_tip_dense_fifo_n;
extern uint32_t g_last_good_bb_pc;
extern uint32_t g_live_realign_pending, g_needs_advance, g_empty_span_verify_pending;
extern uint64_t g_replay_progress_ms;
extern uint32_t g_fmv_dense_through;
extern uint32_t g_abort_wire_class, g_abort_wire_realign_tick, g_abort_from_peer;
// The session's first snapshot (psx_netplay_rb_snap.cpp): kept out of the dense window's drops;
// when its tick lies below the input delay it is a state both peers share (every input it played
// was primed on both), so it starts the agreed watermark.
extern uint32_t g_session_anchor_valid, g_session_anchor_tick;

// Episodes: opening, cool-down, fork cap and streaks (psx_netplay_rb_episode.cpp, _abort.cpp).
extern int32_t g_last_begin_mismatch;
extern uint32_t g_bl_fork_cap, g_peer_nack_floor, g_rewind_cooldown_until, g_promote_sweep;
extern uint32_t g_bl_mismatch_streak, g_fork_streak, g_fork_streak_tick;
extern uint32_t g_resim_diverge_streak, g_resim_diverge_tick;
extern int32_t g_peer_abort_last_epoch;
extern int32_t g_aborted_epoch;  // the epoch of the last episode aborted here (-1 = none)
extern uint32_t g_episode_baseline_matched;
extern uint64_t g_seal_wait_ms;

// Baseline and verify wire state (psx_netplay_rb_verify.cpp), cleared per episode.
extern uint32_t g_local_baseline_sent, g_local_baseline_digest, g_local_baseline_av, g_local_baseline_aux;
extern uint32_t g_local_baseline_ready_sent;
extern uint32_t g_peer_baseline_ok, g_peer_baseline_digest, g_peer_baseline_av, g_peer_baseline_aux;
extern uint32_t g_peer_baseline_ready;
extern uint32_t g_local_post_sent, g_peer_post_ok, g_post_av, g_peer_post_av, g_post_target, g_post_digest;
extern uint32_t g_peer_post_digest;

// Follower episodes, stashes and NACKs (psx_netplay_rb_follow.cpp).
extern int32_t g_last_commit_epoch;
extern uint32_t g_peer_ahead_force_load, g_peer_ahead_light_episode, g_past_frontier_sticky;
extern uint32_t g_follow_nack_pending;

// Tip hold and extension (psx_netplay_rb_tiphold.cpp).
extern uint32_t g_tip_hold_until, g_tip_hold_block_quiet, g_tip_hold_coalesce_n;
extern uint64_t g_tip_hold_quiet_t0_ms, g_tip_hold_enter_ms, g_post_tip_hold_holdoff_t0_ms;
extern uint32_t g_post_tip_hold_holdoff_end_tick;  // the session tick the holdoff ends at (0 = none)
extern uint32_t g_tip_hold_rereplay_pending, g_tip_hold_rereplay_from, g_tip_hold_rereplay_mismatch;
extern uint32_t g_tip_extend_rereplay, g_tip_extend_prime_tick, g_tip_extend_from_tick;
// The first tick the running episode replays a second time (0 = none): its peer's digests of that
// tick and later ones may still come from the peer's earlier replay.
extern uint32_t g_episode_rereplay_first;
extern int32_t g_peer_commit_epoch;
extern uint32_t g_peer_commit_tick;

// Ownership chain (psx_netplay_rb_ownership.cpp).
extern uint32_t g_replay_catchup_cap, g_ownership_chain_hops, g_ownership_chain_origin_tip, g_ownership_skip_snap;
extern uint32_t g_ownership_chain, g_ownership_chain_frontier, g_chain_suppress_until_tip;
extern uint64_t g_chain_suppress_until_ms;

// Agreed watermark, peer RESOLVED, the pin and the resimulation audit (psx_netplay_rb_agreed.cpp).
extern uint32_t g_agreed_valid, g_agreed_through, g_agreed_span_lo;
extern uint32_t g_peer_resolved_through, g_peer_resolved_gate_expired, g_local_advertised_through;
extern uint64_t g_peer_resolved_wait_t0_ms, g_peer_resolved_hb_last_ms;
extern uint32_t g_pin_valid, g_pin_tick;
extern uint64_t g_pin_size;
extern uint8_t* g_pin_data;
extern uint32_t g_resim_audit_valid, g_resim_audit_sim, g_resim_audit_core;

// Begins the episode in the engine and resets the per-episode locals (wire state, snapshot and
// resume flags, the replay's catch-up cap at its target) that leader and follower share.
void rb_open_episode_locals(const QNetRbEpisode* e);
// Per-episode wire state and the episode variables a shutdown clears.
void rb_clear_episode_wire_state(void);
void rb_episode_shutdown_reset(void);
void rb_verify_clear_timers(void);
void rb_verify_forget_stash(void);
void rb_seal_phase_upkeep(void);
// Bounds a seal left incomplete after the seal phase (a target that moved): asks again, then aborts.
void rb_seal_rows_wait_upkeep(void);
uint32_t rb_epoch_word(void);

// Episode steps.
void rb_export_local_seals(void);
void rb_maybe_rexmit_begin(void);
void rb_enter_awaiting_baseline(void);
void rb_apply_stashed_baseline(void);
void rb_maybe_send_baseline(void);
void rb_maybe_enter_replay(void);
void rb_accept_peer_baseline(const PsxRbBaselineMsg* m);
void rb_stash_baseline(const PsxRbBaselineMsg* m);
void rb_receive_post(const PsxRbPostMsg* m);
void rb_verify_upkeep(void);
void rb_replay_baseline_upkeep(void);
int rb_arm_rows_ready(uint32_t sim);
void rb_arm_replay_tick(uint32_t sim);
void rb_enter_verify_at_tip(uint32_t tip);
void rb_on_post_match(uint32_t tip);
void rb_abort_episode_realign(const char* reason);
// An abort before the replay moved the session's tick notes the load the machine holds; any load
// applied forgets it; the pump realigns onto it once no episode or load will replace that state.
void rb_note_left_on_load(uint32_t load);
void rb_forget_left_on_load(void);
void rb_realign_left_on_load(void);
// The load of a peer's BEGIN this seat keeps to follow once it can (0 when none waits).
int rb_waiting_begin_load(uint32_t* load);
void rb_on_peer_abort(const PsxRbSyncMsg* m);

// Followers (psx_netplay_rb_follow.cpp).
void rb_on_sync(const PsxRbSyncMsg* m);
void rb_on_seal_rows(const PsxRbSealRowsMsg* m);
void rb_resend_follow_nack(void);
void rb_apply_stashed_begin(void);
void rb_drop_stashed_begin(uint32_t epoch);
// An episode the peer aborted: its BEGIN, should it still arrive, is dropped.
void rb_note_peer_aborted_epoch(uint32_t epoch);
void rb_follow_shutdown_reset(void);
int32_t rb_edge_seat(void);
void rb_clear_cooldown(const char* why);
void rb_set_cooldown(uint32_t until, const char* why);

// Seats (psx_netplay_rb_seats.cpp): with three seats and more, what each seat sent, and the
// single peer values derived from it. With two seats every message is the peer's.
int rb_seats_many(void);
// The lowest tick whose input the front end found mispredicted and asked to correct, while no
// episode loaded below it (0: none), and an episode loading at load taking it up.
void rb_seats_correction_ask(uint32_t m);
uint32_t rb_seats_correction_asked(void);
void rb_seats_correction_taken(uint32_t load);
// Around a hub: 1 when an episode correcting mismatch from a load below this seat's agreed tick is
// followed: the correction lies at or below that tick (a refusal's reopen above it would never
// replay it), some seat has not agreed past the load, and every seat's digest of it equals ours.
int rb_seats_follow_behind_agreed(uint32_t mismatch, uint32_t load);
// The sender may speak for the episode of epoch: its leader (the seat in the epoch word).
int rb_seat_leads(int32_t from, uint32_t epoch);
int rb_seats_local_leads(uint32_t epoch);
void rb_seats_shutdown_reset(void);
// A follower's baseline or POST of the leader's episode (0: not a follower's).
int rb_seats_note_baseline(const PsxRbBaselineMsg* m);
int rb_seats_note_post(const PsxRbPostMsg* m);
// The leader's peer baseline and POST: known once every follower's is, ready once all are, with a
// value that differs from ours when any follower's does.
void rb_seats_derive_peer_baseline(void);
void rb_seats_derive_peer_post(void);
// At the leader of three seats and more, in its episode's verify: 1 when follower from's POST of
// the episode's tip matches this seat's own (that follower commits on it).
int rb_seats_post_matched(int32_t from);
// A seat's resolved-through tick: the lowest of the other seats' after it (0 until each reported);
// with two seats the tick itself.
uint32_t rb_seats_note_resolved(int32_t from, uint32_t tick);
void rb_seats_lower_resolved(int32_t from, uint32_t tick);
// Drains the session's RB_RESOLVED messages into the peer's resolved-through tick.
void rb_take_resolved_messages(void);
// A seat's commit of an episode: low receives the lowest commit tick of the seats that committed
// it; 0 when the sender is no other seat of the match.
int rb_seats_note_commit(int32_t from, uint32_t epoch, uint32_t tick, uint32_t* low);

// Tip hold, tip extension and the commit (psx_netplay_rb_tiphold.cpp).
void rb_enter_tip_hold(uint32_t tip);
void rb_finalize_tip_hold(void);
bool rb_tip_hold_holdoff_active(void);
int rb_tip_extend(uint32_t mismatch, int32_t slot);
void rb_follow_tip_extend(uint32_t epoch, uint32_t mismatch, uint32_t target, int32_t slot, uint32_t flags);
int rb_flush_tip_hold_deferred_rereplay(void);
int rb_tip_extend_keep_live(uint32_t tick);
void rb_arm_rereplay_after_load(uint32_t tick);
int rb_maybe_abandon_tip_extend(void);
void rb_on_peer_commit(const PsxRbSyncMsg* m);
void rb_tip_hold_caps(void);
void rb_ownership_on_post_match(uint32_t tip);
void rb_ownership_shutdown_reset(void);
void rb_arm_from(uint32_t tick);
void rb_tiphold_shutdown_reset(void);
uint16_t rb_tip_hold_peek_buttons(int32_t seat, uint32_t tick);
int rb_tip_hold_wire_pending_release(uint32_t through);
void rb_prefresh_seal_range(int32_t slot, uint32_t from, uint32_t to);
bool rb_promote_session_input(int32_t slot, uint32_t tick, RbeInputFrame* out);
// The local seat's input horizon: the last tick of from..to through which its pad was sampled
// (from - 1 when not even from was). An episode never seals a local row past it.
uint32_t rb_local_sampled_through(uint32_t from, uint32_t to);

// Agreed watermark, RESOLVED, realignment and the pin (psx_netplay_rb_agreed.cpp).
void rb_apply_peer_resolved(uint32_t tick);
void rb_advertise_agreed_resolved(uint32_t tick);
void rb_resolved_heartbeat(void);
// Sets the agreed watermark (and the ring's kept tick); refused (0, unchanged) for a tick whose
// snapshot this seat does not hold, in the ring or the pin.
int rb_set_agreed(uint32_t tick, uint32_t span_lo);
void rb_heal_agreed_watermark_if_aged_out(void);
void rb_advance_agreed_watermark_from_hc(void);
// An episode whose snapshot is applied owns the machine until it ends (a tip hold aside): its
// replay, POST and commit take the state its load left there, so no realignment loads under it.
int rb_episode_owns_machine(void);
void rb_schedule_live_realign(uint32_t tick, const char* reason);
// Around a hub an episode may take up a queued realign's load as its own. The machine still holds
// the state it had before the realign moved the simulation tick back, until the episode's snapshot
// is applied: an episode that ends before then gives the realign back, or the seat would play on
// from a state that is not its simulation tick's.
void rb_realign_lend_to_episode(uint32_t epoch);
// Called as epoch aborts; queues the lent realign again when the episode's snapshot never applied.
void rb_realign_return_from_episode(uint32_t epoch, int snap_applied);
// Whether the live simulation is close enough to tick that the inputs kept cover its replay.
int rb_tick_within_input_reach(uint32_t tick);
// Clamps every watermark to tick and drops newer snapshots: evidence of a timeline left behind.
void rb_realign_invalidate_evidence(uint32_t tick);
int rb_pin_baseline_from_cpu(uint32_t tick);
void rb_pin_drop(void);
void rb_agreed_shutdown_reset(void);
void rb_clear_post_state(void);
uint64_t rb_verify_wait_ms(void);
uint32_t rb_newest_snap_at_or_below(uint32_t tick);
// The agreed watermark is raised only onto a tick whose snapshot this seat holds (ring or pin):
// 0 and unchanged otherwise (1 when it already stood there or above).
int rb_raise_agreed_onto_held(uint32_t tick);
// A fork heal joined the seats' states at tick: every older snapshot (and the pin below it) holds
// a forked state and is withdrawn, the agreed tick moves up to it, and no realignment goes below
// it from now on.
void rb_withdraw_below_heal(uint32_t tick);
// The last fork heal's tick (0: none). A correction of a tick at or below it would replay from a
// state older than the heal: the host's state replaced every one of them, and none is left.
uint32_t rb_heal_floor(void);
// The newest held snapshot at or below tick whose state both seats share: inside the agreed span,
// or with the seats' digests matched through it since it was last written (a replay's load primes
// the digest confirmation after it). 0 when none.
uint32_t rb_newest_shared_snap_at_or_below(uint32_t tick);

// FMV lockstep and media keyframes (psx_netplay_rb_fmv.cpp).
extern uint32_t g_media_kf_episode, g_media_kf_ready, g_media_kf_host_armed, g_media_kf_sending;
void rb_fmv_shutdown_reset(void);
bool rb_media_kf_enabled(void);
uint32_t rb_fmv_snap_interval(void);
int rb_fmv_tick_unsafe_for_episode(uint32_t tick);
int rb_want_heal_kf(uint32_t mismatch, uint32_t tick);
void rb_media_crc_record_snap(uint32_t tick);
extern uint32_t g_fmv_media_lo, g_fmv_media_hi, g_fmv_media_end_sim;
extern uint32_t g_fmv_settle_until, g_fmv_lockstep_until, g_fmv_lockstep_released, g_fmv_core_match_streak;
extern uint32_t g_fmv_unmatched_desync, g_fmv_unmatched_desync_arm_sim, g_post_fmv_heal_sticky_until;
int rb_post_fmv_heal_sticky_invent_hold(uint32_t tick);
// The keyframe becomes the pinned baseline of tick (and the ring's snapshot of it): 1, or 0
// without a blob or memory. Sealing installs the ring's own snapshot of tick.
int rb_install_media_kf_bytes(uint32_t tick, const void* blob, uint64_t size);
void rb_media_kf_seal_local(uint32_t tick);
void rb_media_kf_note_peer_match(uint32_t tick);
// The tick's keyframe checksum is among the recorded media checksums, or the peer confirmed it.
int rb_media_crc_trusted(uint32_t tick);

// Post-FMV heal, platform non-determinism and the keyframe streams (psx_netplay_rb_heal.cpp).
extern uint32_t g_post_fmv_heal_fork_tick, g_post_fmv_heal_loop_count, g_post_fmv_heal_loop_fork;
extern uint32_t g_request_post_fmv_heal, g_post_fmv_heal_kf;
extern uint32_t g_post_fmv_platform_nondet, g_post_fmv_platform_keep_tick;
extern uint32_t g_platform_kf_next_sim, g_platform_kf_stream_count, g_platform_accepted_fork;
void rb_heal_shutdown_reset(void);
int rb_post_fmv_heal_eligible(void);
void rb_post_fmv_platform_nondet_enter(uint32_t tip, uint32_t fork, uint32_t live, const char* reason);
void rb_post_fmv_platform_accept(uint32_t through, uint32_t fork, const char* reason);
// A fork heal in normal play: asked for by the host's fork recovery (taken by the begin), and the
// heal keyframe in use is one (meaningful while g_post_fmv_heal_kf is set).
extern uint32_t g_fork_heal_requested, g_fork_heal_in_play;
// Normal play: media keyframes on, no movie, no post-movie heal window and no lockstep.
int rb_fork_heal_in_play(void);
// A follower's BEGIN with the media-keyframe flag: 1 when its episode is a heal keyframe episode
// (a post-FMV heal, or the leader's apply-only fork heal in normal play), noting which.
int rb_follow_heal_kf(uint32_t mismatch, uint32_t load, uint32_t target);
// A fork heal in normal play committed at tip: announced, and nothing of the movie's holds follows.
void rb_fork_heal_live(uint32_t tip);
// The open episode is the fork heal (its epoch is remembered); and the upkeep that ends a fork
// heal whose episode is over (run before an episode opens and at each pump).
void rb_fork_heal_note_episode(void);
void rb_fork_heal_settle(void);
// Pump steps: the host's media keyframe (probe, then transfer) and the platform keyframe stream.
void rb_media_kf_host_step(void);
void rb_platform_kf_stream_step(void);
// Movies when an episode opens (psx_netplay_rb_media_begin.cpp): an accepted platform fork (1
// refuses), the lockstep and media-range gates (1 lets the begin go on), the cool-down's
// exemptions, the media range at the chosen load (1 ok), the post-FMV heal (0 refuses; the target
// may be cut to the load), the light-tip permission and the media keyframe marking.
void rb_media_begin_shutdown_reset(void);
int rb_begin_platform_fork_refused(uint32_t mismatch);
int rb_begin_fmv_gates(uint32_t mismatch, uint32_t sim);
int rb_begin_cooldown_exempt(void);
int rb_begin_media_load_ok(uint32_t mismatch, uint32_t load);
int rb_begin_post_fmv_heal(uint32_t mismatch, uint32_t load, uint32_t sim, uint32_t* target);
int rb_begin_light_allowed(uint32_t load, uint32_t target);
void rb_begin_mark_media_episode(uint32_t mismatch, uint32_t load);
// The load choice's movie paths: the FMV dense window, the media keyframe walk (wanted, its start,
// its extra qualifying ticks) and the fallback over the keyframe checksums (1 with a tick).
int rb_fmv_dense_window(uint32_t tick);
int rb_media_walk_wanted(uint32_t mismatch);
uint32_t rb_media_walk_start(uint32_t mismatch, uint32_t frontier, uint32_t agreed, uint32_t hc_iv);
int rb_media_walk_extra(uint32_t tick);
int rb_media_load_fallback(uint32_t mismatch, uint32_t* out);
// Movies on the load path (psx_netplay_rb_fmv.cpp): an episode load while media plays.
void rb_fmv_note_load_in_media(uint32_t tick);
// The snapshot schedule's post-movie window: settle, lockstep (+32, at most 332 past the end), the
// desync hold or platform non-determinism.
int rb_fmv_post_window(void);
int rb_pin_baseline_from_ring(uint32_t tick);
// Puts the pinned state of tick back into the ring when the ring dropped it; 1 when it did.
int rb_pin_copy_into_ring(uint32_t tick);

// Reads of the host table, each tolerating a missing slot.
QNetSession* rb_session(void);
GuestCpuContext* rb_cpu(void);
int32_t rb_players(void);  // 2 when absent or not positive
int32_t rb_local_slot(void);
bool rb_have_bios_ids(void);
uint32_t rb_sim_tick(void);  // 0 without a session
uint64_t rb_now_ms(void);

// Snapshot schedule switches, latched at start.
void rb_snap_latch_switches(void);
uint32_t rb_snap_interval(void);
uint32_t rb_snap_dense(void);
void rb_snap_reset_lines(void);
void rb_dense_fifo_clear(void);
void rb_session_anchor_clear(void);

// Loads (psx_netplay_rb_resume.cpp).
void rb_note_good_bb_pc(uint32_t pc);
void rb_try_apply_pending_load(GuestCpuContext* context);

// Diagnostics (psx_netplay_rb_diag.cpp). The audit line of a replayed tick: "fin" records the
// tick's audit digest (the load path compares a loaded snapshot against it); a label beginning
// with 'a' reuses the record of the tick before.
void rb_log_resim_tick_audit(uint32_t tick, const char* label);
// CRCs of the register groups; for "fin", "post" and "abort" every register and the last VBlank
// delivery too.
void rb_log_cpu_digest_split(const GuestCpuContext* context, const char* label);
// Every part digest of the machine (the PC word cleared) at a resimulation divergence.
void rb_log_abort_parts(uint32_t tick, const GuestCpuContext* context);
// After a POST divergence of the active episode: its sealed rows and both peers' frame digests.
void rb_log_divergence_report(const char* reason);

// The plain abort: tells the peer, resets the episode state and returns the machine to live.
void rb_abort_episode(const char* reason);
// The peer sent rows or a baseline of an episode: when it is the one this seat last aborted, the
// ABORT goes again (rate-limited).
void rb_repeat_abort_for(uint32_t epoch);
// A line on standard error, flushed.
void rb_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
