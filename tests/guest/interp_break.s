# BREAK with code 0x12345 as the second instruction.
        .include "interp_cases.inc"
        .text
        .globl  _start
_start:
        nop
        .word   (0x12345 << 6) | 0x0D   # break
        FINISH
