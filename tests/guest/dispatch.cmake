# Interpreter dispatch and the test backend: programs run as PS-X EXEs through the run loop.
psx_add_guest_program(NAME dispatch_cases SOURCES dispatch_cases.s ENTRY _start)
psx_add_guest_program(NAME exe_pattern SOURCES exe_pattern.s ENTRY _start)
# VBlank over a waiting loop its handler rewrites, taken twice each time (boot and decode-cache tests).
psx_add_guest_program(NAME exe_vblank_irq SOURCES exe_vblank_irq.s ENTRY _start)
# Timer and software interrupts over a loop of calls and returns, for the decode-cache comparison.
psx_add_guest_program(NAME exe_irq_calls SOURCES exe_irq_calls.s ENTRY _start)
# Calls and returns for the function trace, dispatched by the debug tests.
psx_add_guest_program(NAME fn_calls SOURCES fn_calls.s ENTRY _start)
# The debug server's run tests: the pad word shown, a call with a string argument and RTPS every
# frame, until the runtime ends.
psx_add_guest_program(NAME debug_target SOURCES debug_target.s ENTRY _start)
