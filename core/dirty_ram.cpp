// Code-write tracking.
//
// State flows one way: stores and range marks set page bits and bump generations here; the
// dispatchers read them to choose between native code and the interpreter. A registered copy
// of the game's text lets a store that rewrites identical bytes leave its page trusted, and
// kernel bodies the BIOS copied into low RAM stay native while they still equal the ROM.
#include "core/dirty_ram.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/env_switch.h"
#include "base/ram_written.h"
#include "core/bios_backend.h"
#include "core/codecache_hooks.h"
#include "core/dirty_ram_interp.h"
#include "core/memory.h"

static constexpr uint32_t kRamEnd = 0x200000;
static constexpr uint32_t kPhysMask = 0x1FFFFFFF;
static constexpr uint32_t kTextCompareBytes = 256;

uint32_t g_overlay_region_floor = 0x98000;
uint32_t g_text_image_lo = 0x10000;

static uint32_t s_dirty_bitmap[DIRTY_RAM_BITMAP_WORDS];
uint32_t g_dirty_ram_overlay_watch_bitmap[DIRTY_RAM_BITMAP_WORDS];
static uint32_t s_overlay_page_gen[DIRTY_RAM_PAGES];
static uint32_t s_text_modified_bitmap[DIRTY_RAM_BITMAP_WORDS];
static uint32_t s_text_diverged_bitmap[DIRTY_RAM_BITMAP_WORDS];
uint64_t g_text_native_blocked;
uint32_t g_text_diverged_pages;
uint64_t g_text_exact_mismatches;
uint32_t g_text_exact_last_range_lo, g_text_exact_last_range_len;
uint32_t g_text_exact_last_mismatch;
uint32_t g_text_exact_last_live, g_text_exact_last_ref;

// The reference is our own copy: blessing rewrites it, and the caller's bytes may be read-only.
static std::vector<uint8_t> s_text_ref;
static uint8_t* s_text_ref_image;  // s_text_ref's bytes, or null when nothing is registered
uint32_t g_dirty_ram_text_ref_lo, g_dirty_ram_text_ref_hi;

enum : uint8_t { KBLESS_UNKNOWN = 0, KBLESS_CLEAN = 1, KBLESS_MISMATCH = 2 };
static int32_t s_kbless_enabled = -1;  // -1 undecided, 0 off, 1 on
static uint32_t s_kb_lo, s_kb_span, s_kb_rom_off;
static uint8_t s_kbless_state[KERNEL_BLESS_BODY_CAP];
static uint32_t s_kbless_verdicts;  // non-zero states, so stores skip the scan when there are none
static uint64_t s_kbless_verifies, s_kbless_native_hits, s_kbless_invalidations;

static bool page_bit(const uint32_t* bitmap, uint32_t page) {
    return (bitmap[page >> 5] >> (page & 31)) & 1u;
}
static void set_page_bit(uint32_t* bitmap, uint32_t page) { bitmap[page >> 5] |= 1u << (page & 31); }
static void clear_page_bit(uint32_t* bitmap, uint32_t page) {
    bitmap[page >> 5] &= ~(1u << (page & 31));
}

// Pages touched by [address, address + length); false when there are none. A range running past
// the end of RAM (or wrapping) ends at the last page.
static bool covered_pages(uint32_t address, uint32_t length, uint32_t* first, uint32_t* last) {
    if (length == 0 || address >= kRamEnd) return false;
    uint64_t end = uint64_t(address) + length - 1;
    *first = address >> 12;
    *last = end >= kRamEnd ? DIRTY_RAM_PAGES - 1 : uint32_t(end >> 12);
    return true;
}

static bool store_differs_from_text(uint32_t p, uint32_t width, uint32_t v) {
    for (uint32_t i = 0; i < width; i++) {
        if (s_text_ref_image[p - g_dirty_ram_text_ref_lo + i] != uint8_t(v >> (8 * i))) return true;
    }
    return false;
}

void dirty_ram_note_ram_store(uint32_t p, uint32_t width, uint32_t v) {
    uint32_t page = p >> 12;
    if (p < 0x10000) {
        if (!page_bit(s_dirty_bitmap, page)) {
            set_page_bit(s_dirty_bitmap, page);
            g_dirty_ram_code_gen++;
        }
        kbless_note_write(p);
    }
    if (s_text_ref_image != nullptr && p >= g_dirty_ram_text_ref_lo && p + width <= g_dirty_ram_text_ref_hi &&
        store_differs_from_text(p, width, v)) {
        set_page_bit(s_text_modified_bitmap, page);
    }
    if (page_bit(g_dirty_ram_exec_page_bitmap, page)) {
        uint32_t slice = page * DIRTY_RAM_PC_SLICE_WORDS;
        std::memset(&g_dirty_ram_exec_pc_bitmap[slice], 0, DIRTY_RAM_PC_SLICE_WORDS * 4);
        std::memset(&g_dirty_ram_dispatch_pc_bitmap[slice], 0, DIRTY_RAM_PC_SLICE_WORDS * 4);
        clear_page_bit(g_dirty_ram_exec_page_bitmap, page);
    }
    if (page_bit(g_dirty_ram_overlay_watch_bitmap, page)) {
        s_overlay_page_gen[page]++;
        g_codecache_hooks->overlay_loader_note_code_write();
        g_codecache_hooks->overlay_loader_active_write_check(p, width);
    }
}

bool dirty_ram_note_ram_words(uint32_t p, uint32_t bytes) {
    if (bytes == 0) return true;
    if (p < 0x10000 || p + bytes > kRamEnd) return false;
    if (s_text_ref_image != nullptr && p < g_dirty_ram_text_ref_hi && p + bytes > g_dirty_ram_text_ref_lo) return false;
    const uint32_t first = p >> 12, last = (p + bytes - 1) >> 12;
    for (uint32_t page = first; page <= last; page++)
        if (page_bit(g_dirty_ram_overlay_watch_bitmap, page)) return false;
    // The first store into an executed page clears its slices; the later ones find it clear.
    for (uint32_t page = first; page <= last; page++) {
        if (!page_bit(g_dirty_ram_exec_page_bitmap, page)) continue;
        const uint32_t slice = page * DIRTY_RAM_PC_SLICE_WORDS;
        std::memset(&g_dirty_ram_exec_pc_bitmap[slice], 0, DIRTY_RAM_PC_SLICE_WORDS * 4);
        std::memset(&g_dirty_ram_dispatch_pc_bitmap[slice], 0, DIRTY_RAM_PC_SLICE_WORDS * 4);
        clear_page_bit(g_dirty_ram_exec_page_bitmap, page);
    }
    return true;
}

// Whole areas forced to the interpreter: every address above the kernel area, or the shell
// window of the BIOS. Asked on every call, so the two switches are decided once and kept.
static int32_t s_force_interp = -1, s_shellwin_interp = -1;  // -1 until read
static EnvSwitchCopy s_force_interp_copy{&s_force_interp, -1};
static EnvSwitchCopy s_shellwin_interp_copy{&s_shellwin_interp, -1};

static bool switch_kept(int32_t* kept, EnvSwitchId id) {
    if (*kept < 0) *kept = env_switch_on(id) ? 1 : 0;
    return *kept != 0;
}

// The dispatcher remembers the answer per page: boundaries other than the overlay floor and the
// text image's start stay page-aligned.
int dirty_ram_is_dirty(uint32_t a) {
    if (a >= kRamEnd) return 0;
    if (switch_kept(&s_force_interp, EnvSwitchId::PSX_FORCE_INTERP)) {
        if (a > 0xFFFF) return 1;
    } else if (switch_kept(&s_shellwin_interp, EnvSwitchId::PSX_SHELLWIN_INTERP) && a >= 0x30000 && a < 0x5B000) {
        return 1;
    }
    if (a >= g_overlay_region_floor || (a >= 0x10000 && a < g_text_image_lo)) return 1;
    return page_bit(s_dirty_bitmap, a >> 12);
}

void dirty_ram_reset_for_boot(void) {
    std::memset(s_overlay_page_gen, 0, sizeof s_overlay_page_gen);
    std::memset(s_dirty_bitmap, 0, sizeof s_dirty_bitmap);
    std::memset(s_text_modified_bitmap, 0, sizeof s_text_modified_bitmap);
    std::memset(s_text_diverged_bitmap, 0, sizeof s_text_diverged_bitmap);
    std::memset(g_dirty_ram_overlay_watch_bitmap, 0, sizeof g_dirty_ram_overlay_watch_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    g_text_diverged_pages = 0;
    g_dirty_ram_code_gen++;
}

void dirty_ram_register_text_image(uint32_t address, const uint8_t* image, uint32_t size) {
    if (size == 0 || address >= kRamEnd || image == nullptr) return;
    uint32_t length = size < kRamEnd - address ? size : kRamEnd - address;
    s_text_ref.assign(image, image + length);
    s_text_ref_image = s_text_ref.data();
    g_dirty_ram_text_ref_lo = address;
    g_dirty_ram_text_ref_hi = address + length;
    std::memset(s_text_modified_bitmap, 0, sizeof s_text_modified_bitmap);
    std::memset(s_text_diverged_bitmap, 0, sizeof s_text_diverged_bitmap);
    g_text_native_blocked = 0;
    g_text_diverged_pages = 0;
    g_text_exact_mismatches = 0;
    g_text_exact_last_range_lo = g_text_exact_last_range_len = g_text_exact_last_mismatch = 0;
    g_text_exact_last_live = g_text_exact_last_ref = 0;
}

int dirty_ram_text_image_registered(void) { return s_text_ref_image != nullptr; }

void dirty_ram_clear_image_baseline(void) {
    uint32_t lo = g_text_image_lo > 0x10000 ? g_text_image_lo : 0x10000;
    uint32_t hi = g_overlay_region_floor < kRamEnd ? g_overlay_region_floor : kRamEnd;
    if (g_overlay_region_floor <= 0x10000) return;
    for (uint32_t page = lo >> 12; (page << 12) < hi; page++) clear_page_bit(s_dirty_bitmap, page);
    g_dirty_ram_code_gen++;
}

uint32_t dirty_ram_get_bitmap_word(uint32_t index) {
    return index < DIRTY_RAM_BITMAP_WORDS ? s_dirty_bitmap[index] : 0;
}

uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index) {
    return index < DIRTY_RAM_BITMAP_WORDS ? s_text_modified_bitmap[index] : 0;
}

void overlay_watch_set_range(uint32_t address, uint32_t length) {
    uint32_t first, last;
    if (!covered_pages(address, length, &first, &last)) return;
    for (uint32_t page = first; page <= last; page++) set_page_bit(g_dirty_ram_overlay_watch_bitmap, page);
}

void overlay_watch_clear_range(uint32_t address, uint32_t length) {
    uint32_t first, last;
    if (!covered_pages(address, length, &first, &last)) return;
    for (uint32_t page = first; page <= last; page++) clear_page_bit(g_dirty_ram_overlay_watch_bitmap, page);
}

uint32_t overlay_watch_pagegen_sum(uint32_t address, uint32_t length) {
    uint32_t first, last, sum = 0;
    if (!covered_pages(address, length, &first, &last)) return 0;
    for (uint32_t page = first; page <= last; page++) sum += s_overlay_page_gen[page];
    return sum;
}

void dirty_ram_mark_executable_range(uint32_t address, uint32_t length) {
    uint32_t first, last;
    if (covered_pages(address, length, &first, &last)) {
        for (uint32_t page = first; page <= last; page++) set_page_bit(s_dirty_bitmap, page);
        g_dirty_ram_code_gen++;
    }
    ram_written_mark_range(address, length);
    psx_kernel_bless_note_range(address, length);
}

/* ---------------------------------------------------------------------------------------------
 * Text check: native code compiled from the game's text may run while the RAM it covers still
 * equals the reference, even after stores touched the page.
 * ------------------------------------------------------------------------------------------- */

static int text_refuse(void) {
    g_text_native_blocked++;
    return 0;
}

static bool in_text_image(uint32_t a) {
    return s_text_ref_image != nullptr && a >= g_dirty_ram_text_ref_lo && a < g_dirty_ram_text_ref_hi;
}

int dirty_ram_text_native_ok(uint32_t a) {
    if (!in_text_image(a)) return a >= kRamEnd ? 1 : !dirty_ram_is_dirty(a);
    uint32_t page = a >> 12;
    if (page_bit(s_text_diverged_bitmap, page)) return text_refuse();
    if (!page_bit(s_text_modified_bitmap, page) && !dirty_ram_is_dirty(a)) return 1;
    uint32_t n = std::min(kTextCompareBytes, g_dirty_ram_text_ref_hi - a);
    if (std::memcmp(memory_get_ram_ptr() + a, s_text_ref_image + (a - g_dirty_ram_text_ref_lo), n) == 0) return 1;
    set_page_bit(s_text_diverged_bitmap, page);
    g_text_diverged_pages++;
    return text_refuse();
}

// Compares RAM [at, end) with the reference; on a difference records it against the range
// (range_lo, range_len) and answers false.
static bool text_range_equal(uint32_t at, uint32_t end, uint32_t range_lo, uint32_t range_len) {
    const uint8_t* ram = memory_get_ram_ptr();
    const uint8_t* ref = s_text_ref_image;
    uint32_t base = g_dirty_ram_text_ref_lo;
    if (std::memcmp(ram + at, ref + (at - base), end - at) == 0) return true;
    while (ram[at] == ref[at - base]) at++;
    g_text_exact_mismatches++;
    g_text_exact_last_range_lo = range_lo;
    g_text_exact_last_range_len = range_len;
    g_text_exact_last_mismatch = at;
    g_text_exact_last_live = ram[at];
    g_text_exact_last_ref = ref[at - base];
    return false;
}

// Compiled code passes KSEG0/KSEG1 addresses as often as physical ones; starts and the resume
// point are compared physically.
int dirty_ram_text_native_ok_ranges_from(const uint32_t* ranges, uint32_t count, uint32_t from) {
    if (s_text_ref_image == nullptr || ranges == nullptr || count == 0) return text_refuse();
    from &= kPhysMask;
    bool compared = false;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t start = ranges[2 * i] & kPhysMask, length = ranges[2 * i + 1];
        if (length == 0 || start < g_dirty_ram_text_ref_lo || uint64_t(start) + length > g_dirty_ram_text_ref_hi) {
            return text_refuse();
        }
        uint32_t end = start + length;
        if (end <= from) continue;
        if (!text_range_equal(std::max(start, from), end, start, length)) return text_refuse();
        compared = true;
    }
    return compared ? 1 : text_refuse();
}

int dirty_ram_text_native_ok_ranges(const uint32_t* ranges, uint32_t count) {
    return dirty_ram_text_native_ok_ranges_from(ranges, count, 0);
}

void dirty_ram_text_bless(uint32_t address, const uint8_t* bytes, uint32_t length) {
    if (s_text_ref_image == nullptr || bytes == nullptr || length == 0) return;
    uint32_t lo = std::max(address, g_dirty_ram_text_ref_lo);
    uint32_t hi = uint32_t(std::min<uint64_t>(uint64_t(address) + length, g_dirty_ram_text_ref_hi));
    if (lo >= hi) return;
    uint8_t* dst = s_text_ref_image + (lo - g_dirty_ram_text_ref_lo);
    const uint8_t* src = bytes + (lo - address);
    if (std::memcmp(dst, src, hi - lo) == 0) return;
    std::memcpy(dst, src, hi - lo);
    for (uint32_t page = lo >> 12; page <= (hi - 1) >> 12; page++) clear_page_bit(s_text_diverged_bitmap, page);
}

/* Machine state and debug getters. */

uint32_t dirty_ram_get_bitmap(void) { return s_dirty_bitmap[0]; }
uint32_t dirty_ram_get_bitmap_word_count(void) { return DIRTY_RAM_BITMAP_WORDS; }

void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t count) {
    if (words != nullptr) {
        std::memcpy(s_dirty_bitmap, words, std::min(count, uint32_t(DIRTY_RAM_BITMAP_WORDS)) * 4);
    }
    g_dirty_ram_code_gen++;
}

uint64_t dirty_ram_text_native_blocked(void) { return g_text_native_blocked; }
uint32_t dirty_ram_text_diverged_pages(void) { return g_text_diverged_pages; }

uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t index) {
    return index < DIRTY_RAM_BITMAP_WORDS ? s_text_diverged_bitmap[index] : 0;
}

void dirty_ram_text_exact_mismatch_stats(uint64_t* count, uint32_t* range_lo, uint32_t* range_len,
                                         uint32_t* mismatch, uint32_t* live, uint32_t* ref) {
    if (count) *count = g_text_exact_mismatches;
    if (range_lo) *range_lo = g_text_exact_last_range_lo;
    if (range_len) *range_len = g_text_exact_last_range_len;
    if (mismatch) *mismatch = g_text_exact_last_mismatch;
    if (live) *live = g_text_exact_last_live;
    if (ref) *ref = g_text_exact_last_ref;
}

/* After a state load: RAM no longer matches anything verified against it. */

void dirty_ram_text_guard_resync_after_restore(void) {
    std::memset(s_text_modified_bitmap, 0, sizeof s_text_modified_bitmap);
    std::memset(s_text_diverged_bitmap, 0, sizeof s_text_diverged_bitmap);
    g_text_diverged_pages = 0;
}

void overlay_watch_invalidate_after_ram_restore(void) {
    for (uint32_t& gen : s_overlay_page_gen) gen++;
    g_codecache_hooks->overlay_loader_note_code_write();
    dirty_ram_text_guard_resync_after_restore();
    psx_kernel_bless_resync_after_restore();
    g_codecache_hooks->overlay_loader_resync_validation_after_restore();
}

/* ---------------------------------------------------------------------------------------------
 * Kernel bless. The BIOS copies kernel routines from ROM into a low-RAM window; their compiled
 * bodies are only right while the RAM copy still equals the ROM. Each body is compared once and
 * the verdict kept until a store into it (or a range write into the window) forgets it.
 * ------------------------------------------------------------------------------------------- */


static uint32_t kbless_body_count(void) {
    return std::min(psx_bios_kernel_body_count, uint32_t(KERNEL_BLESS_BODY_CAP));
}

// Decided on the first call after a reset, from the active backend's image.
static void kbless_decide(void) {
    s_kbless_enabled = 0;
    if (!env_switch_on(EnvSwitchId::PSX_KERNEL_BLESS) || psx_bios_kernel_body_count > KERNEL_BLESS_BODY_CAP) return;
    uint32_t lo = psx_bios_image.kbless_ram_lo;
    uint32_t span = psx_bios_image.kbless_ram_hi - lo;
    uint32_t off = psx_bios_image.kbless_rom_off;
    if (span == 0) return;
    if (uint64_t(off) + span > PSX_BIOS_SIZE) {
        std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n", off,
                     span, unsigned(PSX_BIOS_SIZE));
        std::fflush(stderr);
        std::exit(1);
    }
    s_kb_lo = lo;
    s_kb_span = span;
    s_kb_rom_off = off;
    s_kbless_enabled = 1;
}

static bool kbless_window_overlaps(uint32_t address, uint32_t length) {
    return length != 0 && uint64_t(address) + length > s_kb_lo && address < uint64_t(s_kb_lo) + s_kb_span;
}

// A body whose range is reversed, leaves the window or leaves RAM has no ROM copy to match:
// it is never trusted rather than compared past either buffer.
static bool kbless_body_matches_rom(const PsxKernelBody& body) {
    if (body.body_lo > body.body_hi || body.body_lo < s_kb_lo ||
        uint64_t(body.body_hi) > uint64_t(s_kb_lo) + s_kb_span) {
        return false;
    }
    uint32_t ram_at = body.body_lo & kPhysMask, length = body.body_hi - body.body_lo;
    if (uint64_t(ram_at) + length > kRamEnd) return false;
    const uint8_t* rom = memory_get_bios_ptr() + s_kb_rom_off + (body.body_lo - s_kb_lo);
    return std::memcmp(memory_get_ram_ptr() + ram_at, rom, length) == 0;
}

int psx_kernel_bless_dispatchable(uint32_t pc) {
    if (s_kbless_enabled < 0) kbless_decide();
    if (s_kbless_enabled != 1 || pc < s_kb_lo || pc - s_kb_lo >= s_kb_span) return 0;
    const PsxKernelBody* bodies = psx_bios_kernel_bodies;
    const PsxKernelBody* end = bodies + kbless_body_count();
    const PsxKernelBody* body =
        std::lower_bound(bodies, end, pc, [](const PsxKernelBody& b, uint32_t v) { return b.entry < v; });
    if (body == end || body->entry != pc) return 0;
    uint8_t& state = s_kbless_state[body - bodies];
    if (state == KBLESS_UNKNOWN) {
        s_kbless_verifies++;
        state = kbless_body_matches_rom(*body) ? KBLESS_CLEAN : KBLESS_MISMATCH;
        s_kbless_verdicts++;
    }
    if (state != KBLESS_CLEAN) return 0;
    s_kbless_native_hits++;
    return 1;
}

static void kbless_forget(uint32_t index) {
    if (s_kbless_state[index] == KBLESS_UNKNOWN) return;
    s_kbless_state[index] = KBLESS_UNKNOWN;
    s_kbless_verdicts--;
    s_kbless_invalidations++;
}

void psx_kernel_bless_note_range(uint32_t address, uint32_t length) {
    if (s_kbless_enabled != 1 || s_kbless_verdicts == 0 || !kbless_window_overlaps(address, length)) return;
    for (uint32_t i = 0, n = kbless_body_count(); i < n; i++) kbless_forget(i);
}

void kbless_note_write(uint32_t address) {
    if (s_kbless_enabled != 1 || s_kbless_verdicts == 0 || !kbless_window_overlaps(address, 1)) return;
    // Bodies are sorted by entry, not by range, and may overlap: every one is looked at.
    for (uint32_t i = 0, n = kbless_body_count(); i < n; i++) {
        const PsxKernelBody& body = psx_bios_kernel_bodies[i];
        if (address >= body.body_lo && address < body.body_hi) kbless_forget(i);
    }
}

void psx_kernel_bless_stats(PsxKernelBlessStats* out) {
    if (out == nullptr) return;
    std::memset(out, 0, sizeof *out);
    out->bodies = psx_bios_kernel_body_count;
    for (uint32_t i = 0, n = kbless_body_count(); i < n; i++) {
        out->clean += s_kbless_state[i] == KBLESS_CLEAN;
        out->mismatch += s_kbless_state[i] == KBLESS_MISMATCH;
    }
    out->native_hits = s_kbless_native_hits;
    out->verifies = s_kbless_verifies;
    out->invalidations = s_kbless_invalidations;
}

void psx_kernel_bless_resync_after_restore(void) {
    std::memset(s_kbless_state, 0, sizeof s_kbless_state);
    s_kbless_verdicts = 0;
}

void psx_kernel_bless_reset_for_boot(void) {
    s_kbless_enabled = -1;
    s_kb_lo = s_kb_span = s_kb_rom_off = 0;
    psx_kernel_bless_resync_after_restore();
}
