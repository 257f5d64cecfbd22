// The netplay front end's process-wide record and the helpers its files share. Only the front
// end's own files (net/psx_netplay*.cpp) include this; everyone else uses net/psx_netplay.h.
//
// g_np is all zero while netplay is off. psx_netplay_start fills it, the admission and pump files
// drive it per tick, and psx_netplay_shutdown zeroes it again, keeping only the CPU context.
#pragma once

#include <cstdint>

#include "audio_input/psx_net_pad.h"
#include "base/guest_cpu_context.h"
#include "net/psx_netplay.h"
#include "state/rbe_hash_confirm.h"
#include "state/rbe_input_hist.h"

struct QNetSession;
struct QNetInputFrame;

enum : uint32_t {
    NP_PATH_MAX = 512,
    NP_SEATS_MAX = 5,            // seats the pads can carry (two ports, one multitap)
    NP_PAYLOAD_BYTES = 8,        // one PsxNetPad on the wire
    NP_STARVATION_MIN_TICK = 60, // the latch never engages before this tick
    NP_MC_BLOB_BYTES = 4 + 2 * 131072,
    NP_LIVENESS_MS = 1500,       // the disconnect time while the link runs
};

struct PsxNetplayState {
    QNetSession* session;
    PsxNetPad local_pad;
    int32_t local_pad_valid;
    PsxNetPad live_pad;
    int32_t live_pad_valid;
    int32_t enabled;
    int32_t players;
    int32_t local_slot;
    int32_t input_player;
    int32_t admitted;
    int32_t staged_valid;
    uint32_t staged_tick;
    int32_t guest_sandbox;
    char saved_state_root[NP_PATH_MAX];
    char saved_card1[NP_PATH_MAX];
    char saved_card2[NP_PATH_MAX];
    uint32_t bios_checksum, entry_pc;
    int32_t barrier_state;
    int32_t barrier_slot;
    int32_t mc_synced;
    int32_t mc_probe_sent;
    int32_t save_staged;
    int32_t save_written;
    uint32_t save_target_tick;
    int32_t load_applied;
    int32_t load_ready_acked;
    int32_t load_sync_committed;
    int32_t load_apply_failed;
    int32_t ice;
    int32_t turn_configured;
    int32_t force_input_relay;
    int32_t is_host;
    uint32_t input_delay;
    int32_t prediction;
    uint32_t occupied_mask;  // bit per occupied seat; 0: every seat
    uint32_t session_id;
    uint32_t frames_finished;
    // Times the rollback layer set the session's tick (a realignment names the next frame so).
    uint32_t rb_tick_moves;
    uint32_t session_serial;
    uint32_t stun_port, turn_port;
    char stun_host[128];
    char turn_host[128];
    char turn_user[192];
    char turn_pass[128];
    char local_ipv4[64];
    char bind[64], peer[64];
    char match_kind[32];
    char lobby_server[256];
    char lobby_id[64];
    GuestCpuContext* cpu;
    RbeHashConfirm hash_confirm;
    int32_t rollback;
    RbeInputHist input_hist;
    uint32_t rewind_requests;
    int32_t rewind_inflight;
    uint32_t rewind_tick;
    int32_t rewind_slot;
    // Run counters the shutdown line reports, so that two peers can compare their runs.
    uint32_t samples_staged;   // local samples taken (at most one per tick)
    uint32_t pad_rows_hash;    // FNV-1a over every delivered row of pads
    uint32_t pad_rows;
    // The last save coordination a guest armed, until the next load: a late copy of its probe
    // must not arm the save again.
    int32_t save_armed_valid;
    int32_t save_armed_slot;
    uint32_t save_armed_target;
    // Where the live machine last stood (rollback): the session's tick after the last live frame
    // end and the core digest of the machine then (valid when that frame end took its digest). An
    // episode's load puts the machine back at an earlier tick (behind) until a replay brings it up
    // to that tick again or the next live frame end; the shutdown line reports the live machine.
    uint32_t live_tick;
    uint32_t live_core;
    int32_t live_valid;
    int32_t live_behind;
};

// The delay-sync starvation latch.
struct NpStarvation {
    int32_t latched;
    int32_t failed;
    int32_t healthy;
    int32_t recovery_burst;
    int32_t logged;
    int32_t just_released;
};

extern PsxNetplayState g_np;
extern NpStarvation g_starv;
extern int32_t g_np_slot_count;

// Shared steps.
int np_active(void);
int np_running(void);
uint32_t np_tick(void);
void np_clear_starvation(void);
// The pads in the session's neutral state (seat count of the last start, clamped 2..5).
void np_canonicalize_pads(void);
// Every seat connected for the session's seat count (multitap past two seats).
void np_reconnect_pads(int seats);
void np_apply_pad(int seat, const PsxNetPad* pad);
// An input frame's payload as a pad: the idle pad unless valid with 8 bytes; normalised.
void np_decode_frame(const QNetInputFrame* frame, PsxNetPad* out);
void np_encode_pad(const PsxNetPad* pad, QNetInputFrame* frame);
void np_note_delivered_row(uint32_t tick, const PsxNetPad* pads, int count);
// The session pump of the pump file; the memory-card agreement runs there.
void np_pump_session(void);
// The rollback wire reconcile: corrects predicted remote inputs and opens episodes for them.
void np_rollback_reconcile_wire(void);
void np_reconcile_reset(void);
// The core divergence check after local or peer frame commits.
void np_check_core_divergence(void);
// Takes the peer's frame commits that wait in the session into the hash confirmation (tick 0's
// also to the boot gate), except those the rollback layer holds back.
void np_note_peer_frame_commits(void);
// One tick's digest parts as its frame commit computed them; the device parts (av .. aux) only on
// the ticks that take the full set, 0 on the others.
struct NpDigestParts {
    uint32_t tick, cpu, clocks, timers, ram, dirty, core, av, cd, spu, mdec, aux;
    uint8_t valid;
};
// Keeps the parts of the last 128 ticks for the first-divergence line; a full set is printed once
// per tick as the live digest line.
void np_part_ring_put(const NpDigestParts* parts, int full_set);
// Times the peer's commit of a tick against this seat's own (the lag sets how long a digest
// mismatch must stand to count as a fork).
void np_note_peer_commit_lag(uint32_t tick);
// Forgets where the frame commits' pairs were seen and the last heal line's watermark (with the
// hash confirmation's reset).
void np_commit_repeats_reset(void);
// Sends again this seat's digests of its last ticks before end_tick and of every earlier one past
// the watermark (rollback mode): what a seat that has ended and lingers keeps its peer told.
void np_resend_final_commits(uint32_t end_tick);
uint32_t np_reconcile_episodes_opened(void);

// The rollback sync operations the front end reads itself (the rollback layer owns the others).
// An END is the front end's own: a seat's guest reached the match's end at the tick its tick B
// carries (where every sync carries its load, realignment or tip).
enum : uint8_t { NP_RB_SYNC_BEGIN = 1, NP_RB_SYNC_ABORT = 2, NP_RB_SYNC_END = 4 };
// How a seat leaves (psx_netplay_leave.cpp): forgets the ends the other seats told; takes a sync
// message that is a seat's END (true: it was, and is noted); and the linger of a leaving seat,
// which ended at end_tick, in the way psx_netplay_set_leave describes.
void np_leave_reset(void);
bool np_leave_take_end(uint8_t op, uint32_t tick, int seat);
void np_leave_linger(uint32_t end_tick, bool at_end);
// Fault injection (PSX_NET_FAULT_FLIP_RAM=<tick>:<hex address>[:<seat>]): one RAM byte inverted
// once, at the end of the first live tick from <tick> on (after its digest, before its snapshot),
// on this peer (or only in that seat). The parser answers 1 for a well-formed value (seat -1 when
// none is named).
struct NpFaultFlip {
    uint32_t tick, address;
    int32_t seat;
};
int np_fault_parse_flip(const char* text, NpFaultFlip* out);
void np_fault_frame_end(uint32_t tick);
// Session callbacks.
void np_sample_local(uint32_t tick, QNetInputFrame* frame, void* user);
void np_publish(uint32_t tick, const QNetInputFrame* frames, int count, void* user);
// Rollback host callbacks.
void np_publish_history(uint32_t tick);
void np_apply_frame(int32_t slot, uint32_t tick, uint16_t buttons, int8_t stick_x, int8_t stick_y, uint8_t analog);
// After a live realignment's load: admits the session's tick without waiting (each remote seat's
// wire input, else a prediction), so that the frame the resumed guest runs is that tick.
void np_admit_resumed_tick(void);
// The session operations of the rollback layer and of the admit scheduler.
void np_install_session_ops(void);
// The save/load barrier's steps inside the session pump: a guest's probes other than the cards',
// a completed transfer other than the cards' (1 when taken), the queued load's outcome, the
// host's states 3..9, and the save staging at the target tick (1 when the save was queued).
void np_barrier_guest_probe(uint8_t op, uint8_t arg, uint32_t size, uint32_t hash);
int np_barrier_transfer_ready(uint8_t op, uint8_t arg, const uint8_t* data, uint32_t size);
void np_barrier_load_step(void);
void np_barrier_host_step(void);
int np_stage_protocol_save(void);
// The post-load resynchronisation of both peers: once per load.
void np_commit_load_sync(void);
// The guest's save sandbox (entered by bind_guest_saves on a guest) and its undoing at shutdown.
void np_enter_guest_sandbox(void);
void np_leave_guest_sandbox(void);
