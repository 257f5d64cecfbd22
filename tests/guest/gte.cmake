# GTE: register moves and two commands driven from guest code.
psx_add_guest_program(NAME gte_registers SOURCES gte_registers.s ENTRY _start)
