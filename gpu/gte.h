// GTE: the geometry coprocessor (COP2), its registers and commands.
//
// The architectural registers are the 64 words gte_data and gte_ctrl of GuestCpuContext, where
// compiled code, shards, the interpreter and savestates see them, and they are always kept in
// canonical form (gte_state.h says which). Register moves work on those words directly; a command
// unpacks them into a GTEState, computes and packs everything back, then marks the GTE busy for
// the command's duration so that a later read stalls.
#pragma once

#include <cstdint>

#include "core/guest_cpu_context.h"

extern "C" {

// command = instruction bits 0 to 24. An undefined command (bits 0 to 5) is a fatal halt.
void gte_execute(GuestCpuContext* ctx, uint32_t command);
// MFC2 and CFC2; register numbers of 32 and above read 0.
uint32_t gte_read_data(GuestCpuContext* ctx, uint32_t reg);
uint32_t gte_read_ctrl(GuestCpuContext* ctx, uint32_t reg);
// MTC2 (and LWC2) and CTC2; register numbers of 32 and above are ignored.
void gte_write_data(GuestCpuContext* ctx, uint32_t reg, uint32_t value);
void gte_write_ctrl(GuestCpuContext* ctx, uint32_t reg, uint32_t value);
// After a machine state is loaded: the 64 words back into canonical form.
void gte_canonicalize_cpu_state(GuestCpuContext* ctx);

// The shadow diff replays native code whose GTE work must not reach the precision shadow or the
// widescreen activity: begin answers 1, or 0 when a replay is already bracketed.
int gte_replay_side_effects_begin(void);
void gte_replay_side_effects_end(void);
// No command counter is kept: always 0.
uint64_t gte_get_exec_count(void);

// SWC2 stored GTE data register reg at address: the precision tracker follows the word.
void gte_precision_store_word(uint32_t address, uint32_t reg);

// Geometry correction (precise vertices from the PGXP shadow) on or off; off by default.
void gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled(void);

}  // extern "C"
