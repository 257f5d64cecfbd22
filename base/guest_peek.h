// Guest memory as the devices below the bus see it: the widescreen probes, the memory-card
// workaround and the device traces read guest words without owning the memory map, and the
// widescreen background refill writes guest halfwords the same way.
//
// The bus (core/memory) installs itself here when it is linked in, so these reads are the bus's
// own accessors with all their bookkeeping. Without a bus (a device tested alone) the neutral
// table reads zeros from an empty RAM and drops writes.
#pragma once

#include <cstdint>

extern "C" {

struct GuestPeekTable {
    uint8_t (*read_byte)(uint32_t address);
    uint16_t (*read_half)(uint32_t address);
    uint32_t (*read_word)(uint32_t address);
    // Without the bus's hooks (watches, data-shard notes).
    uint16_t (*read_half_raw)(uint32_t address);
    uint32_t (*read_word_raw)(uint32_t address);
    // Maps a GPU DMA address into the mod GPU-DMA region when it points there.
    uint32_t (*mod_gpu_dma_resolve_address)(uint32_t address);
    // The 2 MiB of main RAM.
    uint8_t* (*ram)(void);
    // The running context's COP0 status word.
    uint32_t (*sr)(void);
    // A halfword store through the bus (its watches and dirty-RAM notes included).
    void (*write_half)(uint32_t address, uint32_t value);
};

// The table in force; never null.
extern const GuestPeekTable* g_guest_peek;
// Installs a table (every entry set); null puts the neutral one back.
void guest_peek_install(const GuestPeekTable* table);

}  // extern "C"
