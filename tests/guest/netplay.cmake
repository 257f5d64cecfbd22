# Netplay: a game that reads both pads once per VBlank and folds what it read into RAM.
psx_add_guest_program(NAME netplay_pads SOURCES netplay_pads.s ENTRY _start)
psx_add_guest_program(NAME netplay_pads_long SOURCES netplay_pads_long.s ENTRY _start)
psx_add_guest_program(NAME netplay_pads_short SOURCES netplay_pads_short.s ENTRY _start)
