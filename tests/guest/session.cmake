# Session: a whole guest run under the runtime, ending by returning to PC 0.
psx_add_guest_program(NAME session_exit SOURCES session_exit.s ENTRY _start)
# The same card write in a run that only ends from outside.
psx_add_guest_program(NAME session_card_hold SOURCES session_card_hold.s ENTRY _start)
# The golden GPU scene redrawn at every VBlank, for the session benchmark.
psx_add_guest_program(NAME session_scene SOURCES session_scene.s ENTRY redraw_start)
# A boot that ends at once.
psx_add_guest_program(NAME session_return SOURCES session_return.s ENTRY _start)
# A run that stops on an instruction the interpreter does not run.
psx_add_guest_program(NAME session_unsupported SOURCES session_unsupported.s ENTRY _start)
# VBlank interrupts counted by the program's own handler, with BEV as the boot left it.
psx_add_guest_program(NAME vblank_count SOURCES vblank_count.s ENTRY _start)
# The same stop inside an interrupt handler.
psx_add_guest_program(NAME session_unsupported_irq SOURCES session_unsupported_irq.s ENTRY _start)
