// Pages of guest RAM written since the state code last took the set (see the header).
#include "base/ram_written.h"

#include <cstring>

// 512 pages of 4096 bytes, 2 MiB.
enum : uint32_t { RAM_WRITTEN_BYTES = RAM_WRITTEN_PAGES << RAM_WRITTEN_PAGE_SHIFT };

uint64_t g_ram_written[RAM_WRITTEN_WORDS];

void ram_written_mark_range(uint32_t address, uint32_t length) {
    if (length == 0 || address >= RAM_WRITTEN_BYTES) return;
    // The sum is 64-bit so a large length cannot wrap. It names the last byte, not one past it:
    // address 0x1FFF with length 2 ends at 0x2000 and marks pages 1 and 2.
    const uint64_t end = uint64_t(address) + length - 1;
    const uint32_t last = end >= RAM_WRITTEN_BYTES ? RAM_WRITTEN_BYTES - 1 : uint32_t(end);
    for (uint32_t page = address >> RAM_WRITTEN_PAGE_SHIFT; page <= last >> RAM_WRITTEN_PAGE_SHIFT; page++)
        g_ram_written[page / 64] |= uint64_t(1) << (page % 64);
}

// The 512 pages fill the 8 words exactly, so no spare bits get set.
void ram_written_mark_all(void) { std::memset(g_ram_written, 0xFF, sizeof g_ram_written); }

void ram_written_take(uint64_t out[RAM_WRITTEN_WORDS]) {
    std::memcpy(out, g_ram_written, sizeof g_ram_written);
    // A page marked between the copy and this clear would be lost, so no writer may run in
    // between.
    std::memset(g_ram_written, 0, sizeof g_ram_written);
}
