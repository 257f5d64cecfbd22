/*
 * Fills one constant table with code cache entry points, hands its address to the machine core,
 * and then gives the event ring two functions as its sources.
 */
#include "codecache/codecache_wiring.h"

#include "base/event_ring.h"
#include "codecache/data_shards.h"
#include "codecache/overlay_diag.h"
#include "codecache/overlay_dispatch.h"
#include "codecache/overlay_capture.h"
#include "codecache/overlay_loader.h"
#include "core/codecache_hooks.h"
#include "core/dirty_ram_dispatch.h"

// Entries match the table's fields by position alone, so keep this order in step with
// CodeCacheHookTable: two swapped functions of the same type would still compile.
static const CodeCacheHookTable kCodeCache = {
    overlay_loader_dispatch,
    overlay_loader_call_native,
    overlay_loader_is_candidate,
    overlay_fp_enabled,
    overlay_loader_active_write_check,
    overlay_loader_note_code_write,
    overlay_loader_resync_validation_after_restore,
    overlay_loader_shadow_escape_fixup,
    overlay_loader_shadow_scheduler_escape_fixup,
    overlay_loader_shadow_native_thread_switch_bail,
    overlay_capture_before_dma,
    overlay_capture_on_dma,
    ds_note_read,
    ds_note_write,
    ds_note_dma_write,
    ds_note_thread_switch,
    overlay_fp_log_words,
    overlay_loader_native_absent,
};

void codecache_install_hooks(void) {
    codecache_hooks_install(&kCodeCache);
    event_ring_set_sources(overlay_loader_get_inprogress, dirty_ram_interp_is_active);
}
