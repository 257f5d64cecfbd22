/*
 * Holds the hook table pointer, which starts at a table of do-nothing stubs so callers can call
 * through it without a null check.
 */
#include "core/codecache_hooks.h"

uint32_t g_ds_recording = 0;
void (*g_overlay_flush_pending_cycles)(void) = nullptr;
uint64_t g_codecache_activity;
uint64_t g_codecache_gen;

static int no_dispatch(GuestCpuContext*, uint32_t) { return 0; }
static int no_candidate(uint32_t) { return 0; }
static int off(void) { return 0; }
static void no_range_note(uint32_t, uint32_t) {}
static void nothing(void) {}
static void no_epoch_fixup(uint64_t) {}
static void no_capture(uint32_t, uint32_t, const uint8_t*) {}
static void no_fp_log(uint32_t, const uint32_t*, const GuestCpuContext*, int) {}
// The one stub answering 1: here 1 means absent, so callers can skip the offer.
static int no_native_code(uint32_t) { return 1; }

// Filled by position, so the order must follow the struct; swapped entries of the same signature
// would still compile.
static const CodeCacheHookTable kNeutral = {
    no_dispatch,   no_dispatch, no_candidate, off,  no_range_note, nothing,       nothing,  no_epoch_fixup,
    nothing,       off,         no_range_note, no_capture, no_range_note, no_range_note, nothing, nothing,
    no_fp_log,     no_native_code,
};

const CodeCacheHookTable* g_codecache_hooks = &kNeutral;

void codecache_hooks_install(const CodeCacheHookTable* table) {
    g_codecache_hooks = table ? table : &kNeutral;
    g_codecache_gen++;
}
