// The DMA controller's state, shared by its register/transfer, snapshot and diagnostics files.
#pragma once

#include <cstdint>

#include "core/dma.h"

struct DmaChannelRegs {
    uint32_t madr, bcr, chcr;
};

// A channel that moves words as its device becomes ready (MDEC in, MDEC out, CD-ROM).
struct DmaAsyncRecord {
    uint8_t active;
    uint8_t started;
    uint32_t total_words;
    uint32_t remaining_words;
    uint32_t cycles_accum;
    uint32_t start_addr;
};

// A transfer that already moved its words and completes when cycles_left runs out.
struct DmaDelayed {
    uint8_t pending;
    uint32_t words;
    uint32_t cycles_left;
};

struct DmaState {
    DmaChannelRegs ch[DMA_CHANNELS];
    uint32_t dpcr;
    uint32_t dicr;  // as stored: bit 31 is computed on read
    DmaAsyncRecord mdec_in, mdec_out, cdrom;
    DmaDelayed delayed[DMA_CHANNELS];
};

extern DmaState g_dma;

uint32_t dma_dicr_read_form(uint32_t stored);

/* Diagnostics recorders (dma_debug.cpp). */
void dma_trace_record(uint8_t kind, int channel, uint32_t words, uint32_t reg_address, uint32_t written,
                      uint32_t byte_mask, uint32_t dicr_before, uint32_t istat_before);
void dma_cdrom_history_open(uint32_t start_address);
void dma_cdrom_history_word(uint32_t word);
void dma_cdrom_history_close(uint32_t end_address);
void dma_cdrom_load_log_add(int32_t lba, uint32_t address, uint32_t length);
void dma_debug_reset(void);
