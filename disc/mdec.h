// MDEC movie decoder at 0x1F801820 (data/command) and 0x1F801824 (status/control).
#pragma once

#include <cstdint>

extern "C" {

uint32_t mdec_read(uint32_t address);
void mdec_write(uint32_t address, uint32_t value);

/* DMA: channel 0 feeds command and parameter words, channel 1 takes decoded output. */
int mdec_dma_write_ready(void);
void mdec_dma_write_word(uint32_t word);
// A block straight from RAM; returns how many words were consumed (0: none).
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);
int mdec_dma_read_ready(void);
uint32_t mdec_dma_read_word(void);
void mdec_debug_dma_in_start(uint32_t address);
void mdec_debug_dma_in_end(uint32_t unused, uint32_t total_words);
void mdec_debug_dma_out_start(uint32_t address);
void mdec_debug_dma_out_end(uint32_t address);

// 1 when a colour decode ended at most n x 338,688 + 169,344 guest cycles ago; 0 before any.
int mdec_recently_active(uint32_t n);

}  // extern "C"
