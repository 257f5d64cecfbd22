# Plays one ADPCM voice the way a sound driver does. The host leaves BLOCKS_BYTES of encoded
# blocks at SOURCE; the program uploads the first half through the transfer FIFO to sound RAM at
# SPU_DEST and the second half by DMA channel 4 right behind it (transfer mode "DMA write" in
# ctrl, then MADR, BCR and CHCR), sets up voice 0 (volumes, pitch 0x1000, start, ADSR, loop
# address), the main volume, enables the SPU and keys voice 0 on.
#
# The verdict checks what the guest can see through the registers: the transfer address and
# control read back, status mirrors ctrl (bit 7 = ctrl bit 5 while DMA write is selected), the
# voice registers hold what was written, ENDX bit 0 is clear after key on and the live envelope
# starts at 0. The host compares sound RAM and the rendered sound.
        .include "selftest.inc"
        .set noreorder
        .set noat

        .equ SOURCE,       0x80120000
        .equ BLOCKS_BYTES, 128
        .equ SPU_DEST,     0x1000
        .equ IO,           0x1F80
        .equ V0_VOL_L,     0x1C00
        .equ V0_VOL_R,     0x1C02
        .equ V0_PITCH,     0x1C04
        .equ V0_START,     0x1C06
        .equ V0_ADSR_LO,   0x1C08
        .equ V0_ADSR_HI,   0x1C0A
        .equ V0_ENV,       0x1C0C
        .equ V0_LOOP,      0x1C0E
        .equ MAIN_L,       0x1D80
        .equ MAIN_R,       0x1D82
        .equ KON_LO,       0x1D88
        .equ ENDX_LO,      0x1D9C
        .equ XFER_ADDR,    0x1DA6
        .equ XFER_FIFO,    0x1DA8
        .equ SPU_CTRL,     0x1DAA
        .equ SPU_STAT,     0x1DAE
        .equ DMA4_MADR,    0x10C0
        .equ DMA4_BCR,     0x10C4
        .equ DMA4_CHCR,    0x10C8
        .equ DMA_DPCR,     0x10F0
        .equ CTRL_DMA_WRITE, 0x0020     # transfer mode 2 (DMA write), SPU still disabled
        .equ CTRL_ON,      0x8000
        .equ VOL_L,        0x3000
        .equ VOL_R,        0x2000
        .equ PITCH,        0x1000
        .equ ADSR_LO,      0xA058       # exponential attack rate 0x20, decay shift 5, sustain level 8
        .equ ADSR_HI,      0xCC10       # exponential decreasing sustain rate 0x30, linear release shift 16
        .equ MAIN_VOL,     0x3FFF
        .equ LOOP_UNIT,    (SPU_DEST + 16) / 8   # block 1; block 3 carries a loop-start flag

        .text
        .globl  _start
_start:
        lui     $s0, IO
        li      $s6, 0                  # failed checks
        sh      $zero, SPU_CTRL($s0)

        # Transfer FIFO: the first half, one halfword at a time.
        li      $t0, SPU_DEST / 8
        sh      $t0, XFER_ADDR($s0)
        li      $s1, SOURCE
        li      $t2, BLOCKS_BYTES / 4   # halfwords in the first half
1:      lhu     $t1, 0($s1)
        addiu   $t2, $t2, -1
        sh      $t1, XFER_FIFO($s0)
        bnez    $t2, 1b
        addiu   $s1, $s1, 2

        # DMA channel 4: the second half, four blocks of four words.
        li      $t0, (SPU_DEST + BLOCKS_BYTES / 2) / 8
        sh      $t0, XFER_ADDR($s0)
        li      $t0, CTRL_DMA_WRITE
        sh      $t0, SPU_CTRL($s0)
        lhu     $t1, SPU_STAT($s0)
        nop
        andi    $t1, $t1, 0x00BF        # ctrl bits 0-5 and status bit 7
        li      $t3, 0x00A0
        bne     $t1, $t3, fail
        nop
        lw      $t0, DMA_DPCR($s0)
        lui     $t1, 0x0008             # channel 4 enable
        or      $t0, $t0, $t1
        sw      $t0, DMA_DPCR($s0)
        li      $t0, (SOURCE + BLOCKS_BYTES / 2) & 0x1FFFFF
        sw      $t0, DMA4_MADR($s0)
        li      $t0, 0x00040004         # 4 blocks of 4 words
        sw      $t0, DMA4_BCR($s0)
        li      $t0, 0x01000201         # from RAM, request sync, start
        sw      $t0, DMA4_CHCR($s0)
        lhu     $t1, XFER_ADDR($s0)
        li      $t3, (SPU_DEST + BLOCKS_BYTES / 2) / 8
        bne     $t1, $t3, fail
        nop

        # Voice 0 and the main volume, then the SPU on and key on.
        li      $t0, VOL_L
        sh      $t0, V0_VOL_L($s0)
        li      $t0, VOL_R
        sh      $t0, V0_VOL_R($s0)
        li      $t0, PITCH
        sh      $t0, V0_PITCH($s0)
        li      $t0, SPU_DEST / 8
        sh      $t0, V0_START($s0)
        li      $t0, ADSR_LO
        sh      $t0, V0_ADSR_LO($s0)
        li      $t0, ADSR_HI
        sh      $t0, V0_ADSR_HI($s0)
        li      $t0, LOOP_UNIT
        sh      $t0, V0_LOOP($s0)
        li      $t0, MAIN_VOL
        sh      $t0, MAIN_L($s0)
        sh      $t0, MAIN_R($s0)
        li      $t0, CTRL_ON
        sh      $t0, SPU_CTRL($s0)
        li      $t0, 1
        sh      $t0, KON_LO($s0)

        # Read-backs.
        la      $s1, checks
        li      $t2, CHECK_COUNT
3:      lhu     $t0, 0($s1)             # register offset from IO
        lhu     $t1, 2($s1)             # expected value
        addu    $t0, $t0, $s0
        lhu     $t4, 0($t0)
        addiu   $t2, $t2, -1
        beq     $t4, $t1, 4f
        addiu   $s1, $s1, 4
        addiu   $s6, $s6, 1
4:      bnez    $t2, 3b
        nop
        bnez    $s6, fail
        nop
        SELFTEST_VERDICT

        .section .rodata
        .align  2
checks:
        .hword  V0_VOL_L, VOL_L
        .hword  V0_VOL_R, VOL_R
        .hword  V0_PITCH, PITCH
        .hword  V0_START, SPU_DEST / 8
        .hword  V0_ADSR_LO, ADSR_LO
        .hword  V0_ADSR_HI, ADSR_HI
        .hword  V0_LOOP, LOOP_UNIT
        .hword  V0_ENV, 0
        .hword  ENDX_LO, 0
        .hword  SPU_CTRL, CTRL_ON
        .hword  SPU_STAT, 0
        .hword  MAIN_L, MAIN_VOL
        .equ CHECK_COUNT, (. - checks) / 4
