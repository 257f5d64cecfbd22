# GTE: register moves and two commands driven from guest code.
psx_add_guest_program(NAME gte_registers SOURCES gte_registers.s ENTRY _start)
# GTE to GPU: a projected vertex moved into a DMA packet, for the precision shadow.
psx_add_guest_program(NAME gte_pgxp_packet SOURCES gte_pgxp_packet.s ENTRY _start)
