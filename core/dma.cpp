// DMA controller. Not running yet: registers read 0, writes are ignored, nothing is in flight.
#include "core/dma.h"

int32_t g_dma_exec_depth = 0;
uint32_t g_dma_initiator_pc = 0;
uint32_t g_dma_current_channel = 0;
uint32_t g_dma_current_madr = 0;
uint32_t g_dma_current_bcr = 0;

uint32_t dma_read(uint32_t) { return 0; }
void dma_write(uint32_t, uint32_t) {}
void dma_write_masked(uint32_t, uint32_t, uint32_t) {}
uint32_t dma_cycles_to_internal_event(void) { return 0xFFFFFFFFu; }
uint32_t dma_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
uint32_t dma_cycles_to_deliverable_irq(uint32_t) { return 0xFFFFFFFFu; }
void dma_advance(uint32_t) {}
