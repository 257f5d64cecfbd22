# A branch in a delay slot: the inner branch is refused, the outer one lands on outer.
        .include "interp_cases.inc"
        .text
        .globl  _start
_start:
        beq     $zero, $zero, outer
        beq     $zero, $zero, inner
        nop
        .org    0x40
inner:  nop
        .org    0x80
outer:  nop
        FINISH
