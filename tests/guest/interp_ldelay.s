# The load delay: assembled once in the kernel area (below 64 KiB), where a loaded value reaches
# its register one instruction late, and once above it, where it is visible at once.
        .include "interp_cases.inc"
        .text
        .globl  _start
_start:
        START
        la      $s0, data               # 0x5A5A5A5A, then bytes DD CC BB AA 44 33 22 11
        li      $t0, 1
        lw      $t0, 0($s0)
        addu    $t1, $t0, $zero         # the delay slot
        addu    $t2, $t0, $zero
        RESULT  0, $t1
        RESULT  1, $t2

        li      $t0, 1                  # a write in the delay slot loses to the load
        lw      $t0, 0($s0)
        addiu   $t0, $zero, 5
        addu    $t3, $t0, $zero
        RESULT  2, $t3

        move    $t4, $zero              # LWR then LWL: the merge takes the held value
        lwr     $t4, 5($s0)
        lwl     $t4, 8($s0)
        addu    $t5, $t4, $zero
        addu    $t6, $t4, $zero
        RESULT  3, $t5
        RESULT  4, $t6

        li      $t0, 1                  # two loads into one register: the newer wins
        lw      $t0, 0($s0)
        lw      $t0, 8($s0)
        addu    $t7, $t0, $zero
        nop
        addu    $t8, $t0, $zero
        RESULT  5, $t7
        RESULT  6, $t8
        FINISH

        .data
data:   .word   0x5A5A5A5A, 0xAABBCCDD, 0x11223344
