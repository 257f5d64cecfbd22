// Guest memory map and bus.
//
// Every guest load and store made by compiled code, shards, the interpreter and the runtime's own
// services goes through these accessors. RAM is 2 MiB mirrored four times, then come the 1 KiB
// scratchpad, the I/O window, the 512 KiB BIOS ROM and two 1 MiB regions that mods allocate from.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"
#include "base/irq_lines.h"

extern "C" {

enum : uint32_t {
    PSX_RAM_SIZE = 0x200000,
    PSX_SCRATCHPAD_SIZE = 0x400,
    PSX_BIOS_SIZE = 0x80000,
    PSX_MOD_REGION_SIZE = 0x100000,
    PSX_MOD_MEMORY_GUEST_BASE = 0x9F000000,
    PSX_MOD_GPU_DMA_GUEST_BASE = 0x80F00000,
    PSX_IO_I_STAT = 0x1F801070,
    PSX_IO_I_MASK = 0x1F801074,
    PSX_CACHE_CTRL_ADDRESS = 0xFFFE0130,
};


// The interrupt controller's registers (I_STAT, I_MASK): the bus holds them and between accesses
// only device events change them, so reading them needs no device catch-up while none is due.
static inline bool psx_io_is_event_register(uint32_t physical) { return physical - PSX_IO_I_STAT < 8; }

// Set by every I/O read: 1 when it read an event register, caught no device up and moved no
// line, so that everything but the clock (RAM, the instruction cache, the lines) is as before.
extern uint32_t g_io_read_quiet;

// Diagnostic counters, read by the debug services.
extern uint64_t g_guest_store_count;
extern uint64_t g_kseg2_ignored_reads;
extern uint64_t g_kseg2_ignored_writes;
extern uint64_t g_io_openbus_reads;
extern uint64_t g_io_openbus_writes;
extern uint64_t g_mmio_access_count;
extern uint64_t g_shadow_mmio_hits;
extern uint32_t g_shadow_mmio_watch;  // set by the shard shadow check; added to the hits per I/O access
extern uint64_t g_vblank_ack_count;

// Watch ring for stores to one RAM word (0x79D44) and who made them.
struct MemoryWordWatchRecord {
    uint64_t seq;
    uint32_t new_value;
    uint32_t previous_value;
    uint32_t store_pc;
    uint32_t dma_depth;
    uint32_t dma_channel;
    uint32_t dma_address;
    uint32_t dma_block_control;
    uint32_t frame;
};
enum : uint32_t { MEMORY_WORD_WATCH_ADDRESS = 0x79D44, MEMORY_WORD_WATCH_RING_SIZE = 32 };
extern MemoryWordWatchRecord g_d44_ring[MEMORY_WORD_WATCH_RING_SIZE];
extern uint64_t g_d44_seq;

// I_MASK write trace.
struct ImaskTraceRecord {
    uint32_t previous_mask;
    uint32_t new_mask;
    uint32_t func_addr;
    uint32_t store_pc;
    uint8_t width_bits;
    uint8_t bit7_set;
    uint8_t bit7_cleared;
    uint8_t in_exception;
};
enum : uint32_t { IMASK_TRACE_SIZE = 4096 };

// Clears RAM, scratchpad and registers, resets code tracking and loads the BIOS; a missing or
// short BIOS file ends the process with a "FATAL: " line and status 1.
void memory_init(const char* bios_path);
// Zero-fills a CPU context and makes the bus its memory (the six public accessors), with no load
// in flight: the context start-up and every stand-alone runner begin from.
void memory_cpu_context_init(GuestCpuContext* context);
uint8_t* memory_get_ram_ptr(void);
uint8_t* memory_get_scratchpad_ptr(void);
const uint8_t* memory_get_bios_ptr(void);  // the 512 KiB ROM as loaded
uint32_t memory_get_bios_checksum(void);
void memory_clear_low_boot_scratch(void);
void memory_set_sr_ptr(uint32_t* sr);
uint32_t memory_get_sr(void);

uint32_t psx_read_word(uint32_t address);
uint16_t psx_read_half(uint32_t address);
uint8_t psx_read_byte(uint32_t address);
void psx_write_word(uint32_t address, uint32_t value);
void psx_write_half(uint32_t address, uint32_t value);
void psx_write_byte(uint32_t address, uint32_t value);
// A device's whole words into RAM from offset p on (word-aligned, not past the end of RAM), with
// the effects of psx_write_word for each in turn; one copy when no hook or watch needs to see the
// stores one by one.
void psx_write_ram_words(uint32_t p, const uint32_t* words, uint32_t count);
// The same loads under the names generated code calls.
uint32_t psx_guest_read_word(uint32_t address);
uint16_t psx_guest_read_half(uint32_t address);
uint8_t psx_guest_read_byte(uint32_t address);

// The accesses without the shadow and data-shard hooks, for the shadow recorder itself.
uint32_t psx_read_word_raw(uint32_t address);
uint16_t psx_read_half_raw(uint32_t address);
uint8_t psx_read_byte_raw(uint32_t address);
void psx_write_word_raw(uint32_t address, uint32_t value);
void psx_write_half_raw(uint32_t address, uint32_t value);
void psx_write_byte_raw(uint32_t address, uint32_t value);

// Bump allocation in the mod regions; 0 when it does not fit. There is no release.
uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment);
// Tests: both mod regions empty again (a run's mods allocate once per process).
void psx_mod_memory_reset_for_test(void);
// Address rule of GPU linked-list walks: packet chains may run through mod GPU-DMA memory.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address);

// I_MASK write of the lane bits in mask, keeping bit 7 while the memory-card hand-off needs it.
void interrupt_write_mask_masked(uint32_t value, uint32_t mask, uint32_t width_bits);
uint32_t memory_get_imask_bit7_set_count(void);
uint32_t memory_get_imask_bit7_clear_count(void);
const ImaskTraceRecord* memory_get_imask_trace(uint32_t* next_index, uint32_t* total_count);

}  // extern "C"
