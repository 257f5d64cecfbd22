# Runs two instructions and then meets a coprocessor 3 instruction, which the console's CPU does
# not run: the interpreter stops there, and the run must end as a failure naming it.
        .set noreorder
        .text
        .globl  _start
_start:
        addiu   $t0, $zero, 1
        addiu   $t0, $t0, 1
        .word   0x4C000000                      # COP3
        b       _start
        nop
