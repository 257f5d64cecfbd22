// Shard loader hooks that the bus drives.
#pragma once

#include <cstdint>

#include "core/guest_cpu_context.h"

extern "C" {

// While shard code runs: that shard's export that charges its locally counted cycles.
extern void (*g_overlay_flush_pending_cycles)(void);

// A store landed in a page holding code of a loaded shard.
void overlay_loader_note_code_write(void);
void overlay_loader_active_write_check(uint32_t physical, uint32_t width_bytes);
void overlay_loader_resync_validation_after_restore(void);  // RAM was replaced by a state load

// Shadow-check clean-up when guest control leaves non-locally: an exception delivery unwinding
// (with its epoch), or an escape to the run loop.
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
void overlay_loader_shadow_scheduler_escape_fixup(void);
// At guest thread switches: 1 when a shadow run's native part must bail out first.
int overlay_loader_shadow_native_thread_switch_bail(void);

// The interpreter's JAL/JALR hand-over: runs the call to target in native shard code and answers
// 1, or answers 0 when no native code covers target.
int overlay_loader_call_native(GuestCpuContext* ctx, uint32_t target);

// Runs the shard body for pc natively: 1 when it ran (the next PC is ctx->pc), 0 when none exists.
int overlay_loader_dispatch(GuestCpuContext* ctx, uint32_t pc);
// 1 when a shard body starts exactly at pc.
int overlay_loader_is_candidate(uint32_t pc);
// The first-pass fingerprint log switch.
int overlay_fp_enabled(void);

// Stops in-process shard compilation (nothing to do when none runs).
void autocompile_shutdown(void);

}  // extern "C"
