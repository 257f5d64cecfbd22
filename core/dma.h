// DMA controller at 0x1F801080..0x1F8010FF.
#pragma once

#include <cstdint>

extern "C" {

uint32_t dma_read(uint32_t address);
void dma_write(uint32_t address, uint32_t value);
// A half or byte store: only the bits in lane_mask change.
void dma_write_masked(uint32_t address, uint32_t lane_value, uint32_t lane_mask);
uint32_t dma_cycles_to_internal_event(void);
uint32_t dma_cycles_to_irq(uint32_t irq_mask);
uint32_t dma_cycles_to_deliverable_irq(uint32_t irq_mask);
void dma_advance(uint32_t cycles);

// The transfer in progress, read by the bus to attribute RAM writes to the store that started it.
extern int32_t g_dma_exec_depth;
extern uint32_t g_dma_initiator_pc;
extern uint32_t g_dma_current_channel;
extern uint32_t g_dma_current_madr;
extern uint32_t g_dma_current_bcr;

}  // extern "C"
