# GPU and MDEC status read back. GPUSTAT bit 13 reads 1 while vertical interlace is off (after a
# reset, and after GP1(08h) turns interlace off again); with interlace on it shows the field,
# which changes at each VBlank. The MDEC status right after a reset is 0x80040000.
        .include "readback.inc"
        .set noreorder
        .set noat

        .equ IO,        0x1F80
        .equ I_STAT,    0x1070
        .equ I_MASK,    0x1074
        .equ GP1,       0x1814
        .equ MDEC_CTRL, 0x1824
        .equ TIMEOUT,   1000000

        .text
        .globl  _start
_start:
        lui     $s0, IO
        sw      $zero, I_MASK($s0)
        sw      $zero, GP1($s0)               # GPU reset: interlace off
        lw      $t3, GP1($s0)
        nop
        andi    $t3, $t3, 0x2000
        EXPECT_REG $t3, 0x2000, 1

        li      $t0, 0x08000024               # 480 lines, interlaced
        sw      $t0, GP1($s0)
        jal     wait_vblank
        nop
        lw      $s1, GP1($s0)
        jal     wait_vblank
        nop
        lw      $s2, GP1($s0)
        nop
        xor     $t3, $s1, $s2
        andi    $t3, $t3, 0x2000
        EXPECT_REG $t3, 0x2000, 2             # the field bit changed between VBlanks

        li      $t0, 0x08000000               # interlace off again
        sw      $t0, GP1($s0)
        jal     wait_vblank
        nop
        lw      $t3, GP1($s0)
        nop
        andi    $t3, $t3, 0x2000
        EXPECT_REG $t3, 0x2000, 3

        li      $t0, 0x80000000               # MDEC reset
        sw      $t0, MDEC_CTRL($s0)
        lw      $t3, MDEC_CTRL($s0)
        nop
        EXPECT_REG $t3, 0x80040000, 4
        SELFTEST_VERDICT

# Waits for the next VBlank in I_STAT and acknowledges it.
wait_vblank:
        li      $t0, ~1
        sw      $t0, I_STAT($s0)
        li      $t1, TIMEOUT
1:      lw      $t2, I_STAT($s0)
        addiu   $t1, $t1, -1
        andi    $t2, $t2, 1
        bnez    $t2, 2f
        nop
        bnez    $t1, 1b
        nop
2:      jr      $ra
        nop
