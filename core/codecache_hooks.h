// Calls from the machine core up into the native code cache: shard dispatch, code-write
// tracking, the shadow checks' escape fix-ups, overlay capture at DMA time and data-shard
// recording.
//
// The code cache sits above the machine, so the machine reaches it through this table, which the
// code cache installs when it is linked in (codecache/codecache_wiring.cpp). Without it every entry
// is neutral: no shard is ever a candidate or dispatched, nothing is captured or recorded, and the
// shadow checks never bail. The two words the bus reads on every access live here, so that the
// hot path needs no call.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

struct CodeCacheHookTable {
    // Dispatch: 1 when native code ran the function at pc (or the call to target).
    int (*overlay_loader_dispatch)(GuestCpuContext* ctx, uint32_t pc);
    int (*overlay_loader_call_native)(GuestCpuContext* ctx, uint32_t target);
    int (*overlay_loader_is_candidate)(uint32_t address);
    int (*overlay_fp_enabled)(void);
    // Guest code changed in RAM.
    void (*overlay_loader_active_write_check)(uint32_t address, uint32_t size);
    void (*overlay_loader_note_code_write)(void);
    void (*overlay_loader_resync_validation_after_restore)(void);
    // Escapes out of native code and guest thread switches.
    void (*overlay_loader_shadow_escape_fixup)(uint64_t epoch);
    void (*overlay_loader_shadow_scheduler_escape_fixup)(void);
    int (*overlay_loader_shadow_native_thread_switch_bail)(void);
    // Overlay capture around a CD-ROM DMA into RAM.
    void (*overlay_capture_before_dma)(uint32_t address, uint32_t length);
    void (*overlay_capture_on_dma)(uint32_t address, uint32_t length, const uint8_t* src);
    // Data-shard recording (called only while g_ds_recording is set, except the thread switch).
    void (*ds_note_read)(uint32_t address, uint32_t width_bytes);
    void (*ds_note_write)(uint32_t address, uint32_t width_bytes);
    void (*ds_note_dma_write)(void);
    void (*ds_note_thread_switch)(void);
    // The first-pass fingerprint log: a native run of pc, with r0..r31, HI and LO before it.
    void (*overlay_fp_log_words)(uint32_t pc, const uint32_t* regs_before, const GuestCpuContext* after, int native);
    // 1 when the cache holds no native code that a call to target could run (no shard function
    // and no lazily loadable entry there, or native code off): an offer would decline without
    // doing anything. The answer stands while g_codecache_gen does not move.
    int (*overlay_loader_native_absent)(uint32_t target);
};

// The table in force; never null.
extern const CodeCacheHookTable* g_codecache_hooks;
// Installs a table (every entry set); null puts the neutral one back.
void codecache_hooks_install(const CodeCacheHookTable* table);

// Set while a data-shard recording runs: the bus then reports reads and writes.
extern uint32_t g_ds_recording;
// While shard code runs: that shard's export that charges its locally counted cycles.
extern void (*g_overlay_flush_pending_cycles)(void);
// What an offer of code to the cache may do besides answering: native runs started (shard
// functions, shadow diffs) and shards loaded. A caller that sees it unchanged across an offer
// that declined knows that no guest code ran and the cache's answers are as before.
extern uint64_t g_codecache_activity;
// Moves whenever a native_absent answer of 1 may turn to 0: shard functions registered, lazy
// entries indexed, the loader started, native code switched on, a table installed; and at a
// state restore. (Answers that turn to 1 need no notice: only absence is remembered.)
extern uint64_t g_codecache_gen;

}  // extern "C"
