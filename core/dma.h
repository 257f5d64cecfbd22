// DMA controller at 0x1F801080..0x1F8010FF.
//
// Seven channels move words between RAM and the MDEC (0 in, 1 out), GPU (2), CD-ROM (3), SPU (4),
// the PIO port (5) and the ordering-table clearer (6). Most transfers run to completion when the
// channel starts and complete after a modelled transfer time; the MDEC and CD-ROM channels move
// words as their device becomes ready and guest time passes (dma_advance). Completions raise
// interrupt line 3 through DICR.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disc/cdrom.h"

extern "C" {

enum : uint32_t {
    DMA_CHANNELS = 7,
    DMA_BASE = 0x1F801080,
    DMA_DPCR = 0x1F8010F0,
    DMA_DICR = 0x1F8010F4,
    DMA_DPCR_RESET = 0x07654321,
    DMA_SNAPSHOT_BYTES = 209,
    DMA_INSANE_WORDS = 0x80000,
    DMA_LIST_NODE_LIMIT = 262145,
    DMA_SPU_CYCLES_PER_WORD = 48,
    DMA_MDEC_OUT_CYCLES_PER_WORD = 14,
    DMA_TRACE_RING = 16384,
    DMA_CDROM_HISTORY_RING = 8192,
    DMA_CDROM_LOAD_LOG = 65536,
    DMA_CHCR_TO_DEVICE = 1u << 0,
    DMA_CHCR_STEP_BACK = 1u << 1,
    DMA_CHCR_START = 1u << 24,
    DMA_CHCR_TRIGGER = 1u << 28,
    DMA_MADR_MASK = 0x00FFFFFF,  // MADR keeps 24 bits; 24-31 read 0
};

enum : uint32_t { DMA_CH_MDEC_IN = 0, DMA_CH_MDEC_OUT = 1, DMA_CH_GPU = 2, DMA_CH_CDROM = 3, DMA_CH_SPU = 4, DMA_CH_PIO = 5, DMA_CH_OTC = 6 };

// The devices behind the asynchronous channels 0, 1 and 3. The controller calls the real MDEC
// and CD-ROM; tests may put scripted devices behind those channels instead.
struct DmaDeviceTable {
    int (*mdec_write_ready)(void);
    void (*mdec_write_word)(uint32_t word);
    uint32_t (*mdec_write_words)(const uint32_t* words, uint32_t count);
    int (*mdec_read_ready)(void);
    uint32_t (*mdec_read_word)(void);
    // Up to count output words, stopping where the output runs out; returns how many.
    uint32_t (*mdec_read_words)(uint32_t* words, uint32_t count);
    void (*mdec_in_start)(uint32_t address);
    void (*mdec_in_end)(uint32_t unused, uint32_t total_words);
    void (*mdec_out_start)(uint32_t address);
    void (*mdec_out_end)(uint32_t address);
    uint32_t (*cdrom_sector_word_count)(void);
    int (*cdrom_ready)(void);
    uint32_t (*cdrom_read)(void);
    int32_t (*cdrom_setloc_lba)(void);
};
// Null restores the real devices.
void dma_set_device_table(const DmaDeviceTable* table);

void dma_init(void);
uint32_t dma_read(uint32_t address);
void dma_write(uint32_t address, uint32_t value);
// A half or byte store: only the bits in lane_mask change.
void dma_write_masked(uint32_t address, uint32_t lane_value, uint32_t lane_mask);
uint32_t dma_get_dpcr(void);
uint32_t dma_get_dicr(void);
uint32_t dma_cycles_to_internal_event(void);
uint32_t dma_cycles_to_irq(uint32_t irq_mask);
uint32_t dma_cycles_to_deliverable_irq(uint32_t irq_mask);
void dma_advance(uint32_t cycles);
int dma_cdrom_transfer_active(void);

/* Machine state: one 209-byte section. */
uint32_t dma_snapshot_bytes(void);
void dma_snapshot_write(uint8_t* out);
// 1 when restored; 0 (nothing changed) unless length is exactly 209 and the buffer non-null.
int dma_snapshot_read(const uint8_t* in, size_t length);

// The transfer in progress, read by the bus to attribute RAM writes to the store that started it.
extern int32_t g_dma_exec_depth;
extern uint32_t g_dma_initiator_pc;
extern uint32_t g_dma_current_channel;
extern uint32_t g_dma_current_madr;
extern uint32_t g_dma_current_bcr;

/* Diagnostics (not machine state). */

enum : uint8_t { DMA_TRACE_START = 'S', DMA_TRACE_COMPLETE = 'C', DMA_TRACE_DICR_WRITE = 'W' };

struct DmaTraceEntry {
    uint64_t seq;
    uint32_t frame;
    uint8_t kind;
    int8_t channel;  // -1 for DICR writes
    uint32_t words;
    uint32_t reg_address;
    uint32_t written;
    uint32_t byte_mask;
    uint32_t madr, bcr, chcr, dpcr;
    uint32_t dicr_before, dicr_after;  // read form
    uint32_t istat_before, istat_after;
    uint32_t current_func, last_store_pc;
};

struct DmaCdromHistoryEntry {
    uint64_t seq;
    uint32_t frame;
    uint32_t start_address, end_address;
    uint32_t bcr, chcr, dpcr, dicr, istat;
    uint32_t first_words[16];
    uint32_t last_words[16];
    uint32_t words;
    CdromDebugState cdrom;  // the controller when the transfer started
    // What the diagnostics read of the transfer's end: the host frame, the DICR (read form) and
    // I_STAT, the controller's read position and unread bytes, and whether all requested words
    // moved (a cancelled transfer closes early). func and pc are the guest function and the
    // last store PC when it started.
    uint32_t requested_words;
    uint32_t frame_end;
    uint32_t dicr_end, istat_end;
    uint32_t func, pc;
    uint32_t read_pos_end, read_unread_end;
    uint8_t completed;
};

struct DmaDebugChannel {
    uint32_t madr, bcr, chcr;
    uint8_t active;
    uint32_t remaining_words;
    uint32_t cycles_accum;  // or, for a delayed completion, the cycles left
};
struct DmaDebugState {
    uint32_t dpcr, dicr;
    DmaDebugChannel channels[DMA_CHANNELS];
};

// Copy the newest min(max, kept) entries, oldest first; *total gets the number ever written.
uint32_t dma_debug_get_trace(DmaTraceEntry* out, uint32_t max, uint64_t* total);
void dma_debug_clear_trace(void);
uint32_t dma_debug_get_cdrom_history(DmaCdromHistoryEntry* out, uint32_t max, uint64_t* total);
// The transfer of sequence seq while the ring still holds it: 1 and a copy, else 0.
int dma_debug_get_cdrom_history_entry(uint64_t seq, DmaCdromHistoryEntry* out);
void dma_debug_clear_cdrom_history(void);
void dma_debug_get_state(DmaDebugState* out);

uint64_t cd_dma_log_get_total(void);
// The index-th load-log entry; lba -1 when the index was never written or was overwritten.
void cd_dma_log_get_entry(uint64_t index, int32_t* lba, uint32_t* address, uint32_t* length);

}  // extern "C"
