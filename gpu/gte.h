// GTE: the geometry coprocessor (COP2), its registers and commands.
//
// The architectural registers are the 64 words gte_data and gte_ctrl of GuestCpuContext, where
// compiled code, shards, the interpreter and savestates see them, and they are always kept in
// canonical form (gte_state.h says which). Register moves work on those words directly; a command
// unpacks them into a GTEState, computes and packs everything back, then marks the GTE busy for
// the command's duration so that a later read stalls.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

// command = instruction bits 0 to 24. An undefined command (bits 0 to 5) is a fatal halt.
void gte_execute(GuestCpuContext* ctx, uint32_t command);
// MFC2 and CFC2; register numbers of 32 and above read 0.
uint32_t gte_read_data(GuestCpuContext* ctx, uint32_t reg);
uint32_t gte_read_ctrl(GuestCpuContext* ctx, uint32_t reg);
// MTC2 (and LWC2) and CTC2; register numbers of 32 and above are ignored.
void gte_write_data(GuestCpuContext* ctx, uint32_t reg, uint32_t value);
void gte_write_ctrl(GuestCpuContext* ctx, uint32_t reg, uint32_t value);
// After a machine state is loaded: the 64 words back into canonical form, and every precise
// position learnt before is forgotten.
void gte_canonicalize_cpu_state(GuestCpuContext* ctx);

// The shadow diff replays native code whose GTE work must not reach the precision shadow or the
// widescreen activity: begin answers 1, or 0 when a replay is already bracketed.
int gte_replay_side_effects_begin(void);
void gte_replay_side_effects_end(void);
// No command counter is kept: always 0.
uint64_t gte_get_exec_count(void);

/* Widescreen projection. Projected x is narrowed by the display's squash ratio on widened frames
 * (projection-squash widescreen) or widened for far geometry (dome expansion). */

// The largest term of a display ratio the projection takes.
enum : int32_t { GTE_WS_RATIO_TERM_MAX = 65535 };
// num:den is the display aspect; the x ratio becomes 4*den : 3*num reduced (16:9 -> 3:4), 1:1 when
// either is not 1..GTE_WS_RATIO_TERM_MAX.
void gte_set_display_aspect(int num, int den);
// Far mode: only geometry nearer than the far threshold (SZ3) is squashed. Answers the stored 0 or 1.
int gte_ws_set_suppress(int on);
void gte_ws_set_far_threshold(int32_t value);
int32_t gte_ws_get_far_threshold(void);
// Dome expansion: far geometry is widened by 3*num : 4*den when that display is wider than 4:3
// (and both terms are 1..GTE_WS_RATIO_TERM_MAX; otherwise it widens nothing).
void gte_ws_set_dome_expand(int on, int32_t num, int32_t den);
// Call sites (guest PCs of the calling instruction) whose projections are never squashed; at most 32.
void gte_ws_configure_dome_sites(const uint32_t* pcs, int32_t count);
// SZ3 statistics since the last call (min 0 when there was no sample); reading resets them.
void gte_ws_get_sz_stats(int32_t* min_out, int32_t* max_out, int32_t* n_out, int32_t* far_out);
// Dome probe: per call site, the projections at or beyond the threshold and their largest SZ3.
// A positive threshold replaces the stored one; turning it on forgets every entry.
void gte_dome_probe(int on, int32_t threshold);
int32_t gte_dome_probe_dump(uint32_t* sites, uint32_t* counts, uint32_t* values, int32_t max);

/* Precision timeline: keeps the PGXP shadow and the geometry-correction cache consistent with the
 * machine state, and brackets speculative execution, during which neither learns anything. */

void gte_precision_tracking_set(int on);
void gte_precision_timeline_invalidate(void);
void gte_precision_speculative_begin(void);
void gte_precision_speculative_end(void);
// SWC2 stored GTE data register reg at address: the precision shadow follows the word.
void gte_precision_store_word(uint32_t address, uint32_t reg);
// The precise position and depth of a word the GPU read (0 inside a speculative section).
int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x_out, int32_t* y_out, uint32_t* z_out);
void gte_precision_invalidate_word(void);

/* Geometry correction: every screen word RTPS produced in the current generation remembers the
 * exact 16.16 position it came from, so the GPU can draw it sub-pixel wherever the word went. */

void gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled(void);
uint32_t gte_geometry_correction_hits(void);
void gte_geometry_correction_stats(uint32_t* lookups_out, uint32_t* hits_out, uint32_t* unrec_out,
                                   uint32_t* ambig_out);
// 1 and the 16.16 position when word was produced exactly once (or always at one position).
int gte_geometry_correction_lookup(uint32_t word, int32_t* x_out, int32_t* y_out);

/* Diagnostic rings that are not kept: totals 0, dumps an empty string. */
uint32_t gte_rtp_ring_total(void);
uint32_t gte_latch_total(void);
uint32_t gte_intpl_ring_total(void);
int gte_rtp_ring_dump_json(char* buf, int size);
int gte_latch_dump_json(char* buf, int size);
int gte_intpl_ring_dump_json(char* buf, int size);
int gte_fstat_dump_json(char* buf, int size);

}  // extern "C"
