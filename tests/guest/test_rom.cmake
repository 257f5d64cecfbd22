# The test boot ROM itself: a program calling a BIOS function the ROM does not provide.
psx_add_guest_program(NAME bios_call_unprovided SOURCES bios_call_unprovided.s ENTRY _start)
# ... and one whose own handler at the table entry serves the call.
psx_add_guest_program(NAME bios_call_served SOURCES bios_call_served.s ENTRY _start)
