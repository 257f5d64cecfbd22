# ALU, shifts and immediates; one result word per case.
        .include "interp_cases.inc"
        .text
        .globl  _start
_start:
        START
        li      $t0, 0x7FFFFFFF
        li      $t1, 1
        add     $v0, $t0, $t1           # no overflow trap
        RESULT  0, $v0
        li      $t0, 0xFFFFFFFF
        li      $t1, 2
        addu    $v0, $t0, $t1
        RESULT  1, $v0
        li      $t0, 0x80000000
        li      $t1, 1
        sub     $v0, $t0, $t1           # no overflow trap
        RESULT  2, $v0
        li      $t0, 5
        li      $t1, 7
        subu    $v0, $t0, $t1
        RESULT  3, $v0
        li      $t0, 0xF0F0F0F0
        li      $t1, 0x0FF00FF0
        and     $v0, $t0, $t1
        RESULT  4, $v0
        or      $v0, $t0, $t1
        RESULT  5, $v0
        xor     $v0, $t0, $t1
        RESULT  6, $v0
        nor     $v0, $t0, $t1
        RESULT  7, $v0
        li      $t0, -1
        li      $t1, 1
        slt     $v0, $t0, $t1
        RESULT  8, $v0
        slt     $v0, $t1, $t0
        RESULT  9, $v0
        sltu    $v0, $t0, $t1
        RESULT  10, $v0
        sltu    $v0, $t1, $t0
        RESULT  11, $v0
        li      $t0, 0x80000001
        sll     $v0, $t0, 4
        RESULT  12, $v0
        li      $t0, 0x80000010
        srl     $v0, $t0, 4
        RESULT  13, $v0
        sra     $v0, $t0, 4
        RESULT  14, $v0
        li      $t0, 1
        li      $t1, 36                 # only the low five bits count
        sllv    $v0, $t0, $t1
        RESULT  15, $v0
        li      $t0, 0x80000000
        li      $t1, 33
        srlv    $v0, $t0, $t1
        RESULT  16, $v0
        li      $t1, 31
        srav    $v0, $t0, $t1
        RESULT  17, $v0
        li      $t0, 0x7FFFFFFF
        addi    $v0, $t0, 1             # no overflow trap
        RESULT  18, $v0
        addiu   $v0, $zero, -1
        RESULT  19, $v0
        li      $t0, -5
        slti    $v0, $t0, -4
        RESULT  20, $v0
        li      $t0, 5
        slti    $v0, $t0, -4
        RESULT  21, $v0
        sltiu   $v0, $t0, -1            # immediate sign-extends, then compares unsigned
        RESULT  22, $v0
        li      $t0, 0xFFFFFFFF
        sltiu   $v0, $t0, -0x8000
        RESULT  23, $v0
        andi    $v0, $t0, 0x8001        # zero-extended
        RESULT  24, $v0
        ori     $v0, $zero, 0x8000
        RESULT  25, $v0
        li      $t0, 0xFFFF0000
        xori    $v0, $t0, 0xFFFF
        RESULT  26, $v0
        lui     $v0, 0x8001
        RESULT  27, $v0
        addiu   $zero, $zero, 5         # r0 stays 0
        RESULT  28, $zero
        FINISH
