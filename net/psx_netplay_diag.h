// Netplay diagnostics: a JSON-lines connection log for support, a CD-ROM/MDEC trace range for
// hunting media desyncs and the Start-button bisection switches. All of it is off by default and
// switched by the environment; none of it changes the simulation (the bisection switches that
// turn single steps of the input path off are read where those steps are).
//
// The connection log ("saves/netplay/net_diag.jsonl" under the working directory) belongs to one
// session: a new session (a rematch) truncates it and starts with a new summary line. After the
// summary, one periodic line per PSX_NET_DIAG_HZ interval (default 2 a second, at most 30). An ICE
// session writes nothing until its path is known, connected or failed.
#pragma once

#include <cstddef>
#include <cstdint>

struct QNetSessionStats;

extern "C" {

enum : uint32_t {
    NP_DIAG_INTERVAL_DEFAULT_MS = 500,
    NP_DIAG_HZ_MAX = 30,
    NP_CD_BISECT_FIRST_DEFAULT = 150,
    NP_CD_BISECT_LAST_DEFAULT = 250,
    NP_CD_BISECT_ARM_DEFAULT = 48,
    NP_CD_BISECT_ARM_MAX = 4095,
};

// One diagnostics step: called after every session pump and while admission waits for a session
// that is not running yet.
void psx_netplay_diag_tick(void);
// The configured flag of the last start; copies the architecture text ("off", "p2p", ...) and the
// seat and player counts (null outputs are skipped).
int psx_netplay_diag_snapshot(char* buf, size_t size, int* max_players, int* player_count);

// CD-ROM/MDEC trace (PSX_RB_CD_BISECT): arms the trace from tick for span ticks (the arm span when
// 0) after a media resume; whether the CD-ROM controller should log its commands now.
void psx_netplay_cd_bisect_arm(uint32_t tick, uint32_t span);
int psx_netplay_cd_bisect_active(void);
// The trace's latched range and arm span; 0 when the trace is off.
int psx_netplay_cd_bisect_range(uint32_t* first, uint32_t* last, uint32_t* arm_span);
// Whether a frame end at tick is traced: in the range or below the arm's end (0 when off).
int np_cd_bisect_tick_in_window(uint32_t tick);
// The frame end's per-tick CD-ROM/MDEC line, once per tick in the window, with a CPU context.
void np_cd_bisect_frame_end(uint32_t tick);

// Pad traces (PSX_RB_PAD_TRACE, edge lines also PSX_RB_PAD_LOG; each exactly "1"). The capture
// trace: the host device used, whether it was not the preferred one, its raw Start state.
void psx_netplay_pad_trace_dev(int card, int fallback, int sdl_start, uint16_t buttons);
// Forgets every traced word (a cold reset).
void psx_netplay_pad_trace_reset(void);
// The pad log or the pad trace is on.
int psx_netplay_pad_log_enabled(void);
// The front end's steps of the input path: a local sample (staged: a new tick's sample, else only
// the live sample changed), a replayed tip's sample, an invented input and an SIO apply.
void np_trace_stage(uint32_t tick, uint16_t buttons, int staged);
void np_trace_tip_produce(uint32_t tick, uint32_t wire, uint16_t buttons);
void np_trace_invent(int seat, uint32_t tick, uint16_t buttons);
void np_trace_sio_apply(int seat, uint32_t tick, uint16_t buttons);
// After a rollback snapshot load: the local seat's restored SIO word keeps the buttons the local
// sample holds, and every trace memory starts over from the restored words and the sample.
void np_pad_continuity_after_snap_load(void);

// Start bisection: each answers its switch's latched value (exactly "1" is on) and announces it
// once on stderr when first found on.
int psx_start_bisect_enabled(void);
int psx_start_bisect_no_gc_update_in_admit(void);
int psx_start_bisect_no_tiphold_capture(void);
int psx_start_bisect_no_catchup(void);
int psx_start_bisect_no_replay_produce(void);
int psx_start_bisect_spin_log(void);
int psx_start_consumer_enabled(void);
// One Start sample of a step of the input path (path "cap", "spin", "stage", "tip", "sio"); each
// Start state is 1 pressed, 0 released, negative when the step has none.
void psx_start_bisect_log(const char* path, uint32_t tick, int sdl, int cap, int deb, int sio, int latch,
                          int tip_hold, int resim);
// The next offline frame number (1, 2, ...) while the consumer log is on, else 0.
uint32_t psx_start_consumer_offline_frame(void);
// The Start bit the game sees on a seat at a tick; printed when the tick or the Start state changes.
void psx_start_consumer_note(int seat, uint32_t tick, uint16_t buttons);

// The JSON text escape of the log: control characters dropped, '"' and '\' escaped, the result cut
// at limit characters without splitting an escape pair. Writes at most limit + 1 bytes.
void np_diag_escape(char* out, size_t limit, const char* text);
// The NAT class a path kind stands for ("lan", "pending", "failed", "turn", "stun", "host", "unknown").
const char* np_diag_ice_nat(const char* path);
// One step on given statistics at a given time (ms); the tick's body. Answers the lines written.
int np_diag_step(const QNetSessionStats* stats, uint64_t now_ms);
// Test entry: closes the log and forgets every latch and time.
void np_diag_reset_for_test(void);
// Test entries of the traces: the host clock (null: the real one) and a reset of every memory.
void np_trace_set_clock_for_test(uint64_t (*clock)(void));
void np_trace_reset_for_test(void);

}  // extern "C"
