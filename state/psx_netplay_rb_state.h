// The console rollback layer's file-level state, shared by its source files (life cycle and
// driver, snapshot schedule, loads and resume). Not for use outside them.
#pragma once

#include <cstdint>

#include "state/psx_netplay_rb.h"

struct QNetRb;
struct RbeSnapRing;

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
extern uint32_t g_auth_snap_through;
extern uint32_t g_episode_snap_applied, g_episode_load_tick;
extern uint32_t g_tip_dense_fifo[PSX_RB_DENSE_FIFO_CAP], g_tip_dense_fifo_head, g_tip_dense_fifo_n;
extern uint32_t g_last_good_bb_pc;
extern uint32_t g_live_realign_pending, g_needs_advance, g_empty_span_verify_pending;
extern uint64_t g_replay_progress_ms;
extern uint32_t g_fmv_dense_through;
extern uint32_t g_abort_wire_class, g_abort_wire_realign_tick, g_abort_from_peer;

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

// Loads (psx_netplay_rb_resume.cpp).
void rb_note_good_bb_pc(uint32_t pc);
void rb_try_apply_pending_load(GuestCpuContext* context);

// The plain abort: tells the peer, resets the episode state and returns the machine to live.
void rb_abort_episode(const char* reason);
// A line on standard error, flushed.
void rb_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
