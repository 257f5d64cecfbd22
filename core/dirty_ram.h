// Code-write tracking: which RAM pages may still run natively compiled code.
//
// Compiled guest code is only correct while the RAM it came from is unchanged. The bus reports
// every RAM store here; DMA, mods and data shards mark whole ranges; a state load resets it.
// RAM is 512 pages of 4 KiB: page = address >> 12, bitmap word = address >> 17, bit = page & 31.
// Addresses are physical RAM addresses unless said otherwise.
#pragma once

#include <cstdint>

#include "base/exec_state.h"

extern "C" {

enum : uint32_t {
    DIRTY_RAM_PAGES = 512,
    DIRTY_RAM_BITMAP_WORDS = 16,
    KERNEL_BLESS_BODY_CAP = 4096,  // larger body tables turn kernel bless off
};

extern uint32_t g_overlay_region_floor;   // code at and above is always interpreted
extern uint32_t g_text_image_lo;          // code in [0x10000, this) is always interpreted

// Text check statistics, for the debug services.
extern uint64_t g_text_native_blocked;    // refusals of native code by the text check
extern uint32_t g_text_diverged_pages;    // pages marked diverged
extern uint64_t g_text_exact_mismatches;  // range checks that found a difference
extern uint32_t g_text_exact_last_range_lo, g_text_exact_last_range_len;
extern uint32_t g_text_exact_last_mismatch;  // first differing address of the last mismatch
extern uint32_t g_text_exact_last_live, g_text_exact_last_ref;  // the bytes there

// The bus's bookkeeping for one RAM store of width bytes (value v) at physical address p.
void dirty_ram_note_ram_store(uint32_t p, uint32_t width, uint32_t v);
// The same for a run of whole words at p, done at once where that changes nothing: true when it
// was noted; false, with nothing done, when the run needs the store-by-store notes (it reaches
// the kernel area, the registered text image or a page an overlay loader watches).
bool dirty_ram_note_ram_words(uint32_t p, uint32_t bytes);
// What that bookkeeping looks at besides the low 64 KiB and the executed pages, so that the bus
// can pass over the call for a store none of it concerns: the pages of watched overlay code and
// the registered text image's bounds (both 0 while none is registered).
extern uint32_t g_dirty_ram_overlay_watch_bitmap[DIRTY_RAM_BITMAP_WORDS];
extern uint32_t g_dirty_ram_text_ref_lo, g_dirty_ram_text_ref_hi;

// 1 when code at RAM address a must be interpreted: the overlay region, the gap between the
// kernel area and the game's text, or a page whose code was written. Never above 0x1FFFFF.
int dirty_ram_is_dirty(uint32_t a);

// 1 when native code for RAM address a may run. Inside the registered text image a written page
// is compared with the reference; a page found different stays refused until blessed or reset.
int dirty_ram_text_native_ok(uint32_t a);
// 1 when every (start, length) pair of ranges (count of them) lies inside the text image and
// equals the reference; the _from form compares only from address from on and skips ranges that
// end at or before it. A difference is recorded in the last-mismatch fields.
int dirty_ram_text_native_ok_ranges(const uint32_t* ranges, uint32_t count);
int dirty_ram_text_native_ok_ranges_from(const uint32_t* ranges, uint32_t count, uint32_t from);

// Whole-range code writes (DMA, the interpreter's dispatcher, data shards, mod code): marks the
// covered pages dirty and forgets every kernel-bless verdict when the range meets the window.
void dirty_ram_mark_executable_range(uint32_t address, uint32_t length);

void dirty_ram_reset_for_boot(void);
// Registers a copy of the game's text as the reference (kept by this module).
void dirty_ram_register_text_image(uint32_t address, const uint8_t* image, uint32_t size);
int dirty_ram_text_image_registered(void);
// Accepts bytes (a text translation) as the new reference for [address, address + length).
void dirty_ram_text_bless(uint32_t address, const uint8_t* bytes, uint32_t length);
void dirty_ram_clear_image_baseline(void);

// The dirty bitmap as machine state: word 0, word i (0 past the end), the word count, and a
// restore of min(count, 16) words.
uint32_t dirty_ram_get_bitmap(void);
uint32_t dirty_ram_get_bitmap_word(uint32_t index);
uint32_t dirty_ram_get_bitmap_word_count(void);
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t count);

uint64_t dirty_ram_text_native_blocked(void);
uint32_t dirty_ram_text_diverged_pages(void);
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t index);
// Fills each non-null pointer: mismatch count, then the last mismatch's range, address and bytes.
void dirty_ram_text_exact_mismatch_stats(uint64_t* count, uint32_t* range_lo, uint32_t* range_len,
                                         uint32_t* mismatch, uint32_t* live, uint32_t* ref);

void overlay_watch_set_range(uint32_t address, uint32_t length);
void overlay_watch_clear_range(uint32_t address, uint32_t length);
uint32_t overlay_watch_pagegen_sum(uint32_t address, uint32_t length);

// After a state load replaced RAM: every watched-page generation moves, text and kernel-bless
// verdicts are dropped and the shard loader revalidates.
void overlay_watch_invalidate_after_ram_restore(void);
void dirty_ram_text_guard_resync_after_restore(void);

// Kernel bless: verification of BIOS kernel routines copied into low RAM against the ROM.
struct PsxKernelBlessStats {
    uint64_t bodies;         // entries in the active body table
    uint64_t clean;          // verified equal to ROM
    uint64_t mismatch;       // found different
    uint64_t native_hits;
    uint64_t verifies;
    uint64_t invalidations;
};

// 1 when the compiled kernel body entered at pc may run. The first call after a reset decides
// whether bless is on; a window beyond the ROM ends the process with status 1.
int psx_kernel_bless_dispatchable(uint32_t pc);
void psx_kernel_bless_note_range(uint32_t address, uint32_t length);
void psx_kernel_bless_stats(PsxKernelBlessStats* out);
void psx_kernel_bless_reset_for_boot(void);
void psx_kernel_bless_resync_after_restore(void);
// A single store at address: forgets the verdicts of the bodies containing it.
void kbless_note_write(uint32_t address);

}  // extern "C"
