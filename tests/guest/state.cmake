# Savestates: a program that changes RAM, the scratchpad, VRAM, the SPU and the counters every
# frame, forever, for the save, load and lockstep tests.
psx_add_guest_program(NAME state_lockstep SOURCES state_lockstep.s ENTRY _start)
