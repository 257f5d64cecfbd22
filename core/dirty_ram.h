// Code-write tracking: which RAM pages may still run natively compiled code.
//
// Compiled guest code is only correct while the RAM it came from is unchanged. The bus reports
// every RAM store here; DMA, mods and data shards mark whole ranges. RAM is 512 pages of 4 KiB:
// page = address >> 12, bitmap word = address >> 17, bit = page & 31.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t { DIRTY_RAM_PAGES = 512, DIRTY_RAM_BITMAP_WORDS = 16 };

extern uint32_t g_dirty_ram_code_gen;     // grows whenever the dirty bitmap may have changed
extern uint32_t g_overlay_region_floor;   // code at and above is always interpreted
extern uint32_t g_text_image_lo;          // code in [0x10000, this) is always interpreted

// The bus's bookkeeping for one RAM store of width bytes (value v) at physical address p.
void dirty_ram_note_ram_store(uint32_t p, uint32_t width, uint32_t v);

// 1 when code at RAM address a (physical) must be interpreted: the overlay region, the gap between
// the kernel area and the game's text, or a page whose code was written. Never above 0x1FFFFF.
int dirty_ram_is_dirty(uint32_t a);

void dirty_ram_reset_for_boot(void);
void dirty_ram_register_text_image(uint32_t address, const uint8_t* image, uint32_t size);
int dirty_ram_text_image_registered(void);
void dirty_ram_clear_image_baseline(void);

uint32_t dirty_ram_get_bitmap_word(uint32_t index);
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index);

void overlay_watch_set_range(uint32_t address, uint32_t length);
void overlay_watch_clear_range(uint32_t address, uint32_t length);
uint32_t overlay_watch_pagegen_sum(uint32_t address, uint32_t length);

// Kernel bless: verification of BIOS kernel routines copied into low RAM.
void psx_kernel_bless_reset_for_boot(void);
void kbless_note_write(uint32_t address);

}  // extern "C"
