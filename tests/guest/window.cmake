# Window: a known 320 x 240 picture held on screen until the window closes.
psx_add_guest_program(NAME window_pattern SOURCES window_pattern.s ENTRY _start)
