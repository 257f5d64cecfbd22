# Session: a whole guest run under the runtime, ending by returning to PC 0.
psx_add_guest_program(NAME session_exit SOURCES session_exit.s ENTRY _start)
# The golden GPU scene redrawn at every VBlank, for the session benchmark.
psx_add_guest_program(NAME session_scene SOURCES gpu_scene.s session_scene.s ENTRY redraw_start)
