# DMA: an ordering table built and sent to the GPU by guest code.
psx_add_guest_program(NAME dma_ot_draw SOURCES dma_ot_draw.s ENTRY _start)
# DMA registers read back after stores and transfers.
psx_add_guest_program(NAME dma_regs SOURCES dma_regs.s ENTRY _start)
