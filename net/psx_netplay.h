// Netplay front end as seen by the machine core.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio_input/psx_net_pad.h"
#include "base/guest_cpu_context.h"

extern "C" {

// What a netplay session is asked to be: filled with defaults, then PSX_NET_ variables, then the
// command line and the launcher.
struct PsxNetplayConfig {
    int32_t enabled;
    int32_t slot;
    int32_t players;
    int32_t lobby_player_count;
    uint32_t occupied_mask;  // 0 = all seats
    int32_t input_player;    // -1 = choose at start
    int32_t delay;
    int32_t prediction;
    int32_t force_input_relay;
    int32_t force_turn;
    int32_t transport;  // 0 automatic, 1 ICE, 2 LAN
    int32_t rollback;   // 1 rollback, 0 delay-sync
    uint32_t session_id;
    char bind[64];
    char peer[64];
};

// Zeroes the record and sets the defaults; null is ignored.
void psx_netplay_config_defaults(PsxNetplayConfig* config);
// Applies the PSX_NET_ configuration variables (and PSX_NETPLAY); unset or empty ones leave the
// field. Null is ignored.
void psx_netplay_apply_env(PsxNetplayConfig* config);

// Start results.
enum : int32_t {
    PSX_NETPLAY_START_OK = 0,
    PSX_NETPLAY_START_NOT_ENABLED = -1,
    PSX_NETPLAY_START_NO_SESSION = -2,
    PSX_NETPLAY_START_TRANSPORT = -3,
    PSX_NETPLAY_START_REFUSED = -4,
};

// The session configuration a start derives from a record: seats 2..5, the local seat inside
// them, the delay 0..20 (rollback raises 1..4 to 5), the occupied mask with the local seat's bit
// (0 for all seats) and the input player 0..4.
struct PsxNetplayPlan {
    int32_t players;
    int32_t local_slot;
    int32_t delay;
    int32_t delay_floored;  // rollback raised the delay to 5
    uint32_t occupied_mask;
    int32_t sparse;         // the mask leaves seats out
    int32_t input_player;
    int32_t prediction;     // 2..16
    uint32_t session_id;    // 1 when 0
};
void psx_netplay_plan(const PsxNetplayConfig* config, PsxNetplayPlan* out);
// Whether a user's record asks for nothing the start would have to bend: seats 2..5, a slot below
// them, delay 0..20, prediction 2..16, input player -1 (automatic) or 0..4, a bind endpoint host:port
// (port 0 lets the system choose) and an empty peer or host:port with a port 1..65535. 0 when it
// does; else -1 and one line in `why` saying which setting is out of its range.
int psx_netplay_config_check(const PsxNetplayConfig* config, char* why, size_t capacity);
// Whether the environment's netplay numbers are numbers at all (a word would read as 0), and, on
// the ICE road, its STUN and TURN ports are 1..65535. 0, or -1 with one line in `why`.
int psx_netplay_env_check(const PsxNetplayConfig* config, char* why, size_t capacity);
// 1 when text is wholly a decimal number of a record field: i32 (a sign allowed) when is_signed,
// else u32; 0 for a word, a trailing word ("9x") or a number out of the field's range.
int psx_netplay_number_text_ok(const char* text, int is_signed);
// The processors a loopback peer pins itself to, out of the `count` it may run on (`allowed`, in
// ascending order: the set it was started with, so pinning never widens it): seat 0 takes the
// first half, other seats the second half, only processors below 1024 and only with more than 3
// allowed. Answers how many were written into cpus (0: no pinning).
int psx_netplay_pin_cpus(const int* allowed, int count, int seat, int* cpus, int capacity);
// 1 when the peer text names a loopback address ("127.", "localhost:", "::1:" or "::1").
int psx_netplay_peer_is_loopback(const char* peer);

// What the front end asks of the start-up code above it; filled at bring-up.
struct PsxNetplayFrontendHooks {
    // Makes the simulation's VRAM CPU-authoritative for the session.
    void (*force_sw_gpu)(void);
    // Forgets the machine core's interrupt-resume latches (cold reset).
    void (*clear_resume_latches)(void);
};
void psx_netplay_frontend_hooks_install(const PsxNetplayFrontendHooks* hooks);

// 1 when netplay is enabled and a session exists.
int psx_netplay_active(void);
int psx_netplay_is_running(void);
const char* psx_netplay_transport_name(void);
int psx_netplay_ice_failed(void);
int psx_netplay_input_player(void);
uint32_t psx_netplay_sim_tick(void);
int psx_netplay_rollback_mode(void);
uint32_t psx_netplay_resolved_through(void);
int psx_netplay_hash_confirm_through(uint32_t tick);
// The digest-fork recovery (a persistent core mismatch that no input explains): restart makes a
// fork seen now count as new (it must persist again before a resync episode is tried), clear
// forgets it. The rollback layer calls them when it abandons a tip extension, accepts a
// platform fork or is refused by the peer.
void psx_netplay_hc_fork_recovery_restart(void);
void psx_netplay_hc_fork_recovery_clear(void);
int psx_netplay_input_delay(void);
int psx_netplay_remote_lead(void);
int psx_netplay_input_desync(uint32_t* tick, uint32_t* local, uint32_t* remote);
int psx_netplay_peer_disconnected(uint32_t timeout_ms);
// 1 when the peer said BYE (it left on purpose; silence is another matter).
int psx_netplay_peer_said_bye(void);
// Why a peer is gone, once psx_netplay_peer_disconnected says so: "netplay_peer_lost" (silence past
// the disconnect time), else its BYE came before the match played a tick
// ("netplay_peer_left_before_start"), while an episode was open here, which can then never finish
// ("netplay_peer_left_mid_episode"), or from a seat that told it reached the match's end at a tick
// this seat has not reached ("netplay_peer_left_ahead", after a line naming both ticks); otherwise
// the peer left normally (the player quit): "netplay_peer_disconnect".
const char* psx_netplay_peer_gone_reason(void);
void psx_netplay_touch_peer_liveness(void);
// The disconnect time while the link runs: 1500 ms, 0 (only a BYE counts) below tick 48 and while
// the admission waits on the boot gates.
uint32_t psx_netplay_running_liveness_timeout_ms(void);
int psx_netplay_in_load_barrier(void);
// What the running state transfer has moved (its size and the bytes acknowledged or received,
// folded into one value that changes whenever it moves on); 0 without one.
uint64_t psx_netplay_state_xfer_progress(void);
int psx_netplay_consume_load_apply_failed(void);
int psx_netplay_wait_recv(int timeout_ms);
// Services the netplay transport (receive and send) once.
void psx_netplay_pump(void);
// Takes netplay snapshots at safe points.
void psx_netplay_poll_snap(GuestCpuContext* context, uint32_t check_pc);

// Session life: start (0, else a negative code), per-session reset, teardown.
int psx_netplay_start(const PsxNetplayConfig* config);
void psx_netplay_cold_reset(void);
void psx_netplay_shutdown(void);
// How the next shutdown leaves its peers. Normally a seat answers the others until they say BYE
// (or go quiet) and then says BYE itself. A seat told to quit (a signal) says BYE at once, before
// it lingers, so that the others end normally even when its time runs out. A seat that leaves for
// a failure (the peer was lost, a stall) says no BYE: the others must not take its end for a
// normal one, and find it gone by its silence. A seat whose guest reached the match's end (at_end)
// tells the others the tick it ended at (rollback) and serves them until each has reached the end
// too: it answers every episode they open or wait on, sends its last commits again, and leaves
// once they told their end, said BYE, fell silent for the disconnect time, or as long passed as a
// seat waits for a tick before it gives up.
enum PsxNetplayLeave : int {
    PSX_NETPLAY_LEAVE_NORMAL = 0,
    PSX_NETPLAY_LEAVE_QUIT = 1,
    PSX_NETPLAY_LEAVE_FAILED = 2,
    PSX_NETPLAY_LEAVE_AT_END = 3,
};
void psx_netplay_set_leave(int how);
// 1 when a remote seat told that its guest reached the match's end at a tick past this seat's
// (the seat, its end tick and this seat's tick to the outputs, any of which may be null): a BYE
// from it then leaves this seat short of the match's end.
int psx_netplay_peer_ended_ahead(int* seat, uint32_t* peer_end, uint32_t* tick);
// The longest a shutdown takes to say goodbye (its linger limits, stretched like them).
uint32_t psx_netplay_leave_time_ms(void);
// The end reason once a peer cannot play this match, after one line naming why: its greetings,
// kept up before the start, tell another mode, seat count or session id, or another peer greets as
// this seat (or two as one); or a running peer that told no mode shows the other one. Null
// otherwise.
const char* psx_netplay_peer_mismatch(void);
// 1 once the match played a tick with every seat's own inputs (delay-sync: one was admitted).
int psx_netplay_played_a_tick(void);
// How the last match ended, kept after its shutdown until the next start: 1 when the newest tick
// both machines computed (before the tick this seat ended at) had different digests, as the other
// seat's newest commit of it and this seat's own digest tell (the first tick of the differing run
// that ends there, both digests and the last tick both agreed on to the outputs given, any of
// which may be null); else 0. Around a hub, any tick past the watermark whose digests differ also
// counts.
int psx_netplay_ended_forked(uint32_t* tick, uint32_t* local, uint32_t* peer, uint32_t* confirmed);
// 1 when the last (rollback) match's peers reported digests further past the last tick both sides
// confirmed than the digest ring reaches: this seat stopped (at tick) while they went on, on a
// machine nothing showed they shared (the confirmed tick and the peers' newest to the outputs).
int psx_netplay_ended_apart(uint32_t* tick, uint32_t* confirmed, uint32_t* peer_tick);
// Forgets how the last match ended: a new pass must not end with an earlier match's verdict.
void psx_netplay_forget_last_end(void);
// Session bindings made before the guest runs.
void psx_netplay_bind_guest_saves(void);
void psx_netplay_bind_cpu(GuestCpuContext* context);
// End-of-frame netplay work (input reconcile, rollback pump, digests, session advance).
void psx_netplay_finish_frame(void);
// 1 while rollback replays ticks.
int psx_netplay_is_resimulating(void);

// Input staging and admission. stage_local hands the local pad for the current tick (the first
// capture of a tick is its sample; later ones only refresh the live pad); null forgets both.
void psx_netplay_stage_local(const PsxNetPad* pad);
int psx_netplay_needs_local_sample(void);
int psx_netplay_live_pad_buttons(uint16_t* buttons);
// 1 when the next tick may run, 0 to wait; 1 when inactive.
int psx_netplay_poll_admit(void);
int psx_netplay_catchup_budget(void);
void psx_netplay_catchup_consume_frame(void);
// The wait status text, the session tick and the remote lead; any output may be null.
void psx_netplay_admit_wait_info(char* buf, size_t size, uint32_t* tick, int32_t* lead);
void psx_netplay_release_pads(void);

// The local seat: 1 for the host (seat 0); the seat, -1 without a session.
int psx_netplay_is_host(void);
int psx_netplay_local_slot(void);
// Host-coordinated save or load of a slot on every peer; 1 when requested.
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
// Front-end bookkeeping after a rollback snapshot was loaded.
int psx_netplay_on_rb_snap_loaded(void);
// Sets valid, snaps stick bytes within 105..151 to the centre and centres every axis of a
// digital pad; null is ignored.
void psx_netplay_normalize_pad(PsxNetPad* pad);

}  // extern "C"
