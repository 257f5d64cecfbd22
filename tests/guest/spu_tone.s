# A steady tone for the host audio path: one looping ADPCM block on voice 0 for 120 VBlanks, then
# a return to PC 0, which ends the session. The block is a square wave of 28 samples (14 high,
# 14 low) played at pitch 0x1000, so the SPU plays 44,100 / 28 = 1,575 Hz. Interrupts stay
# masked: the program counts VBlanks by polling I_STAT.
        .set noreorder
        .set noat

        .equ IO,           0x1F80
        .equ I_STAT,       0x1070
        .equ I_MASK,       0x1074
        .equ V0_VOL_L,     0x1C00
        .equ V0_VOL_R,     0x1C02
        .equ V0_PITCH,     0x1C04
        .equ V0_START,     0x1C06
        .equ V0_ADSR_LO,   0x1C08
        .equ V0_ADSR_HI,   0x1C0A
        .equ MAIN_L,       0x1D80
        .equ MAIN_R,       0x1D82
        .equ KON_LO,       0x1D88
        .equ XFER_ADDR,    0x1DA6
        .equ XFER_FIFO,    0x1DA8
        .equ SPU_CTRL,     0x1DAA
        .equ SPU_DEST,     0x1000
        .equ VOLUME,       0x3000
        .equ PITCH,        0x1000
        .equ ADSR_LO,      0x000F       # linear attack at the fastest rate, sustain level 15
        .equ ADSR_HI,      0x1FC0       # sustain: linear increase at the slowest rate (holds)
        .equ MAIN_VOL,     0x3FFF
        .equ CTRL_ON,      0x8000
        .equ VBLANKS,      120

        .text
        .globl  _start
_start:
        lui     $s0, IO
        sw      $zero, I_MASK($s0)
        sh      $zero, SPU_CTRL($s0)

        # The block into sound RAM through the transfer FIFO, a halfword at a time.
        li      $t0, SPU_DEST / 8
        sh      $t0, XFER_ADDR($s0)
        la      $s1, block
        li      $t2, 8
1:      lhu     $t1, 0($s1)
        addiu   $t2, $t2, -1
        sh      $t1, XFER_FIFO($s0)
        bnez    $t2, 1b
        addiu   $s1, $s1, 2

        li      $t0, VOLUME
        sh      $t0, V0_VOL_L($s0)
        sh      $t0, V0_VOL_R($s0)
        li      $t0, PITCH
        sh      $t0, V0_PITCH($s0)
        li      $t0, SPU_DEST / 8
        sh      $t0, V0_START($s0)
        li      $t0, ADSR_LO
        sh      $t0, V0_ADSR_LO($s0)
        li      $t0, ADSR_HI
        sh      $t0, V0_ADSR_HI($s0)
        li      $t0, MAIN_VOL
        sh      $t0, MAIN_L($s0)
        sh      $t0, MAIN_R($s0)
        li      $t0, CTRL_ON
        sh      $t0, SPU_CTRL($s0)
        li      $t0, 1
        sh      $t0, KON_LO($s0)

        # Wait for VBLANKS vertical blanks.
        li      $s2, VBLANKS
        li      $t3, ~1
2:      lw      $t0, I_STAT($s0)
        nop
        andi    $t0, $t0, 1
        beqz    $t0, 2b
        nop
        sw      $t3, I_STAT($s0)
        addiu   $s2, $s2, -1
        bnez    $s2, 2b
        nop
        jr      $zero
        nop

        .section .rodata
        .align  2
block:
        .byte   0x00, 0x07              # shift 0, filter 0; loop start, loop end, repeat
        .byte   0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77
        .byte   0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99
