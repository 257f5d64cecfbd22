// Which RAM pages were written since the state code last looked.
//
// Per-tick snapshots and digests of RAM only need to revisit the pages that changed since their
// previous pass. Every path that changes guest RAM notes the pages here: the bus's RAM store (and
// with it DMA and compiled code), the whole-range code marks (DMA bookkeeping, data shards, mod
// patches), a reset and anything else that writes the RAM array directly. The state code takes
// the set (ram_written_take) and clears it. A writer that forgets to note its pages leaves
// snapshots and digests stale, so a direct write to the RAM array must note its range.
//
// RAM is 512 pages of 4 KiB: page = physical address >> 12, bit page % 64 of word page / 64.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t {
    RAM_WRITTEN_PAGES = 512,
    RAM_WRITTEN_WORDS = RAM_WRITTEN_PAGES / 64,
    RAM_WRITTEN_PAGE_SHIFT = 12,
};

extern uint64_t g_ram_written[RAM_WRITTEN_WORDS];

// A store at physical RAM address p (below 2 MiB).
static inline void ram_written_note(uint32_t p) {
    const uint32_t page = (p >> RAM_WRITTEN_PAGE_SHIFT) & (RAM_WRITTEN_PAGES - 1);
    g_ram_written[page / 64] |= uint64_t(1) << (page % 64);
}

// [address, address + length) within RAM (ranges past its end stop at the last page).
void ram_written_mark_range(uint32_t address, uint32_t length);
void ram_written_mark_all(void);
// Copies the set into out and clears it.
void ram_written_take(uint64_t out[RAM_WRITTEN_WORDS]);

}  // extern "C"
