# Root counters: a one-shot counter's mode and interrupt read back.
psx_add_guest_program(NAME timer_regs SOURCES timer_regs.s ENTRY _start)
