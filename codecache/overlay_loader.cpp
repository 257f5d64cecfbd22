// Shard loader. No shard can be loaded yet, so code writes concern nothing.
#include "codecache/overlay_loader.h"

void (*g_overlay_flush_pending_cycles)(void) = nullptr;

void overlay_loader_note_code_write(void) {}
void overlay_loader_active_write_check(uint32_t, uint32_t) {}
void overlay_loader_resync_validation_after_restore(void) {}

// Without a flush export installed and without shadow runs there is nothing to clean up.
void overlay_loader_shadow_escape_fixup(uint64_t) { g_overlay_flush_pending_cycles = nullptr; }
void overlay_loader_shadow_scheduler_escape_fixup(void) {}
int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }

// No shard is loaded, so there is never native code to run a call.
int overlay_loader_call_native(GuestCpuContext*, uint32_t) { return 0; }

// No shard is loaded: nothing is a candidate, nothing runs natively, and the first-pass
// fingerprint log is off.
int overlay_loader_dispatch(GuestCpuContext*, uint32_t) { return 0; }
int overlay_loader_is_candidate(uint32_t) { return 0; }
int overlay_fp_enabled(void) { return 0; }

void autocompile_shutdown(void) {}
