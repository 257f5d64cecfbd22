# DMA registers read back: every channel's MADR keeps 24 bits through whole and partial stores and
# after a transfer in either direction; DICR does not store bits 6-14.
        .include "readback.inc"
        .set noreorder
        .set noat

        .equ IO,        0x1F80
        .equ MADR0,     0x1080
        .equ SPU_MADR,  0x10C0
        .equ SPU_BCR,   0x10C4
        .equ SPU_CHCR,  0x10C8
        .equ DPCR,      0x10F0
        .equ DICR,      0x10F4

        .macro  WAIT_SPU_CHANNEL
1:      lw      $t0, SPU_CHCR($s0)
        lui     $t1, 0x0100
        and     $t0, $t0, $t1
        bnez    $t0, 1b
        nop
        .endm

        .text
        .globl  _start
_start:
        lui     $s0, IO
        # Whole-word stores on every channel: the top byte is not stored.
        addiu   $s1, $s0, MADR0
        li      $s2, 7
        li      $t2, 0x80123456
1:      sw      $t2, 0($s1)
        lw      $t3, 0($s1)
        nop
        EXPECT_REG $t3, 0x00123456, 1
        addiu   $s2, $s2, -1
        bnez    $s2, 1b
        addiu   $s1, $s1, 16

        # Partial stores on channel 2.
        li      $t0, 0xFF
        sb      $t0, 0x10A3($s0)
        lw      $t3, 0x10A0($s0)
        nop
        EXPECT_REG $t3, 0x00123456, 2
        li      $t0, 0xA0BC
        sh      $t0, 0x10A2($s0)
        lw      $t3, 0x10A0($s0)
        nop
        EXPECT_REG $t3, 0x00BC3456, 3

        # SPU channel, RAM to SPU: forward over the top of 24 bits, then backward below 0.
        li      $t0, 0x0FEDCBA9
        sw      $t0, DPCR($s0)
        li      $t0, 0x80FFFFFC
        sw      $t0, SPU_MADR($s0)
        li      $t0, 1
        sw      $t0, SPU_BCR($s0)
        li      $t0, 0x01000001
        sw      $t0, SPU_CHCR($s0)
        WAIT_SPU_CHANNEL
        lw      $t3, SPU_MADR($s0)
        nop
        EXPECT_REG $t3, 0x00000000, 4
        li      $t0, 2
        sw      $t0, SPU_BCR($s0)
        li      $t0, 0x01000003
        sw      $t0, SPU_CHCR($s0)
        WAIT_SPU_CHANNEL
        lw      $t3, SPU_MADR($s0)
        nop
        EXPECT_REG $t3, 0x00FFFFF8, 5

        # DICR: a byte store of 0x78 keeps bits 3-5 only; bits 6-14 never stick.
        li      $t0, 0x78
        sb      $t0, DICR($s0)
        lw      $t3, DICR($s0)
        nop
        EXPECT_REG $t3, 0x00000038, 6
        li      $t0, 0x7FFF
        sw      $t0, DICR($s0)
        lw      $t3, DICR($s0)
        nop
        EXPECT_REG $t3, 0x0000003F, 7
        sw      $zero, DICR($s0)
        SELFTEST_VERDICT
