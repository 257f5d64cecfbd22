# MULT, MULTU, DIV, DIVU and the HI/LO moves; each case leaves HI then LO.
        .include "interp_cases.inc"
        .macro HILO n
        mfhi    $v0
        RESULT  \n, $v0
        mflo    $v0
        RESULT  (\n + 1), $v0
        .endm
        .text
        .globl  _start
_start:
        START
        li      $t0, -2
        li      $t1, 3
        mult    $t0, $t1
        HILO    0
        li      $t0, 0xFFFFFFFF
        multu   $t0, $t0
        HILO    2
        li      $t0, -7
        li      $t1, 2
        div     $zero, $t0, $t1
        HILO    4
        li      $t0, 7
        divu    $zero, $t0, $t1
        HILO    6
        li      $t0, 0x80000000
        li      $t1, -1
        div     $zero, $t0, $t1
        HILO    8
        li      $t0, -5
        div     $zero, $t0, $zero
        HILO    10
        li      $t0, 5
        div     $zero, $t0, $zero
        HILO    12
        divu    $zero, $t0, $zero
        HILO    14
        li      $t0, 0x12345678
        li      $t1, 0x9ABCDEF0
        mthi    $t0
        mtlo    $t1
        HILO    16
        FINISH
