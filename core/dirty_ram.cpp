// Code-write tracking.
//
// State flows one way: stores and range marks set page bits and bump generations here; the
// dispatchers read them to choose between native code and the interpreter. A registered copy
// of the game's text lets a store that rewrites identical bytes leave its page trusted.
#include "core/dirty_ram.h"

#include <cstring>

#include "codecache/overlay_loader.h"
#include "core/dirty_ram_interp.h"
#include "core/env_switch.h"

static constexpr uint32_t kRamEnd = 0x200000;
static constexpr uint32_t kKernelBodyCap = 4096;

uint32_t g_dirty_ram_code_gen = 1;
uint32_t g_overlay_region_floor = 0x98000;
uint32_t g_text_image_lo = 0x10000;

static uint32_t s_dirty_bitmap[DIRTY_RAM_BITMAP_WORDS];
static uint32_t s_overlay_watch_bitmap[DIRTY_RAM_BITMAP_WORDS];
static uint32_t s_overlay_page_gen[DIRTY_RAM_PAGES];
static uint32_t s_text_modified_bitmap[DIRTY_RAM_BITMAP_WORDS];
static uint32_t s_text_diverged_bitmap[DIRTY_RAM_BITMAP_WORDS];
static uint32_t s_text_diverged_pages;
static const uint8_t* s_text_ref_image;
static uint32_t s_text_ref_lo, s_text_ref_hi;

static int32_t s_kbless_enabled = -1;  // -1 undecided, 0 off, 1 on
static uint8_t s_kbless_state[kKernelBodyCap];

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
        if (s_text_ref_image[p - s_text_ref_lo + i] != uint8_t(v >> (8 * i))) return true;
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
    if (s_text_ref_image != nullptr && p >= s_text_ref_lo && p + width <= s_text_ref_hi &&
        store_differs_from_text(p, width, v)) {
        set_page_bit(s_text_modified_bitmap, page);
    }
    if (page_bit(g_dirty_ram_exec_page_bitmap, page)) {
        uint32_t slice = page * DIRTY_RAM_PC_SLICE_WORDS;
        std::memset(&g_dirty_ram_exec_pc_bitmap[slice], 0, DIRTY_RAM_PC_SLICE_WORDS * 4);
        std::memset(&g_dirty_ram_dispatch_pc_bitmap[slice], 0, DIRTY_RAM_PC_SLICE_WORDS * 4);
        clear_page_bit(g_dirty_ram_exec_page_bitmap, page);
    }
    if (page_bit(s_overlay_watch_bitmap, page)) {
        s_overlay_page_gen[page]++;
        overlay_loader_note_code_write();
        overlay_loader_active_write_check(p, width);
    }
}

// Whole areas forced to the interpreter: every address above the kernel area, or the shell
// window of the BIOS.
static EnvSwitch s_force_interp{"PSX_FORCE_INTERP", EnvSwitchStyle::SetNotZero};
static EnvSwitch s_shellwin_interp{"PSX_SHELLWIN_INTERP", EnvSwitchStyle::SetNotZero};

int dirty_ram_is_dirty(uint32_t a) {
    if (a >= kRamEnd) return 0;
    if (env_switch_on(s_force_interp)) {
        if (a > 0xFFFF) return 1;
    } else if (env_switch_on(s_shellwin_interp) && a >= 0x30000 && a < 0x5B000) {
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
    std::memset(s_overlay_watch_bitmap, 0, sizeof s_overlay_watch_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    s_text_diverged_pages = 0;
    g_dirty_ram_code_gen++;
}

void dirty_ram_register_text_image(uint32_t address, const uint8_t* image, uint32_t size) {
    if (size == 0 || address >= kRamEnd || image == nullptr) return;
    s_text_ref_image = image;
    s_text_ref_lo = address;
    s_text_ref_hi = address + (size < kRamEnd - address ? size : kRamEnd - address);
    std::memset(s_text_modified_bitmap, 0, sizeof s_text_modified_bitmap);
    std::memset(s_text_diverged_bitmap, 0, sizeof s_text_diverged_bitmap);
    s_text_diverged_pages = 0;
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
    for (uint32_t page = first; page <= last; page++) set_page_bit(s_overlay_watch_bitmap, page);
}

void overlay_watch_clear_range(uint32_t address, uint32_t length) {
    uint32_t first, last;
    if (!covered_pages(address, length, &first, &last)) return;
    for (uint32_t page = first; page <= last; page++) clear_page_bit(s_overlay_watch_bitmap, page);
}

uint32_t overlay_watch_pagegen_sum(uint32_t address, uint32_t length) {
    uint32_t first, last, sum = 0;
    if (!covered_pages(address, length, &first, &last)) return 0;
    for (uint32_t page = first; page <= last; page++) sum += s_overlay_page_gen[page];
    return sum;
}

void psx_kernel_bless_reset_for_boot(void) {
    s_kbless_enabled = -1;
    std::memset(s_kbless_state, 0, sizeof s_kbless_state);
}

// Verdicts exist only for the kernel bodies of an active BIOS backend; with none active there
// is no verdict for a store to reset.
void kbless_note_write(uint32_t) {}
