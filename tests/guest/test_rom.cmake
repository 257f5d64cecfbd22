# The test boot ROM itself: a program calling a BIOS function the ROM does not provide.
psx_add_guest_program(NAME bios_call_unprovided SOURCES bios_call_unprovided.s ENTRY _start)
