# COP0 moves, RFE and the critical-section syscalls.
        .include "interp_cases.inc"
        .text
        .globl  _start
_start:
        START
        mtc0    $zero, $12
        li      $t0, 0xFFFFFFFF
        mtc0    $t0, $13                # Cause: only the software bits 8-9 change
        nop
        mfc0    $v0, $13
        RESULT  0, $v0
        mtc0    $zero, $13
        li      $t0, 0x12345678
        mtc0    $t0, $14                # any other register takes the word
        mfc0    $v0, $14
        RESULT  1, $v0

        li      $t0, 0x34               # RFE pops the mode stack: 0x34 -> 0x3D
        mtc0    $t0, $12
        rfe
        mfc0    $v0, $12
        RESULT  2, $v0

        li      $t0, 0x401              # interrupts enabled
        mtc0    $t0, $12
        li      $a0, 1                  # EnterCriticalSection: v0 = old IEc, IEc cleared
        syscall
        RESULT  3, $v0
        mfc0    $v0, $12
        RESULT  4, $v0
        li      $a0, 1                  # again, now disabled: v0 = 0
        syscall
        RESULT  5, $v0
        mtc0    $zero, $12
        FINISH
