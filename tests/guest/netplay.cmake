# Netplay: a game that reads both pads once per VBlank and folds what it read into RAM.
psx_add_guest_program(NAME netplay_pads SOURCES netplay_pads.s ENTRY _start)
psx_add_guest_program(NAME netplay_pads_long SOURCES netplay_pads_long.s ENTRY _start)
psx_add_guest_program(NAME netplay_pads_short SOURCES netplay_pads_short.s ENTRY _start)
# Netplay: a game that sets its pads' modes and locks and asks the multitap for read-all frames,
# as its pads' buttons say.
psx_add_guest_program(NAME netplay_pad_modes SOURCES netplay_pad_modes.s ENTRY _start)
