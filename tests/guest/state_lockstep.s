# A machine that keeps changing everywhere the machine state reaches, for the savestate tests:
# a VBlank handler counts frames, fills a 16 x 8 rectangle in VRAM at a place and colour taken
# from the count, and moves the SPU's main volume and voice 0's pitch; the main loop steps a
# linear congruential generator and scatters its values, and root counter 0's count, through a
# RAM buffer and the scratchpad. Voice 0 plays a looping block uploaded through the transfer
# FIFO at start. The program never ends; the host stops it.
        .include "exception_vector.inc"
        .set noreorder
        .set noat

        .equ IO,          0x1F80
        .equ FRAME_COUNT, 0x80110000
        .equ BUFFER,      0x80120000
        .equ GP0,         0x1810
        .equ GP1,         0x1814
        .equ V0_VOL_L,    0x1C00
        .equ V0_VOL_R,    0x1C02
        .equ V0_PITCH,    0x1C04
        .equ V0_START,    0x1C06
        .equ V0_ADSR_LO,  0x1C08
        .equ V0_ADSR_HI,  0x1C0A
        .equ MAIN_L,      0x1D80
        .equ MAIN_R,      0x1D82
        .equ KON_LO,      0x1D88
        .equ XFER_ADDR,   0x1DA6
        .equ XFER_FIFO,   0x1DA8
        .equ SPU_CTRL,    0x1DAA

        .text
        .globl  _start
_start:
        b       main
        nop

handler:
        lui     $k0, IO
        li      $k1, 0xFFFFFFFE
        sw      $k1, 0x1070($k0)            # acknowledge VBlank
        lui     $k0, %hi(FRAME_COUNT)
        lw      $k1, %lo(FRAME_COUNT)($k0)
        nop
        addiu   $k1, $k1, 1
        sw      $k1, %lo(FRAME_COUNT)($k0)
        lui     $k0, IO
        sh      $k1, MAIN_L($k0)            # main volume follows the count
        andi    $at, $k1, 0xFF
        addiu   $at, $at, 0x800
        sh      $at, V0_PITCH($k0)
        sll     $at, $k1, 8                 # fill colour 0x00ccccc0 from the count
        lui     $k0, 0x0200
        andi    $at, $at, 0xFFFF
        or      $at, $at, $k0
        lui     $k0, IO
        sw      $at, GP0($k0)               # GP0(02h) fill rectangle
        andi    $at, $k1, 0x3F
        addiu   $at, $at, 256               # y = 256 + count % 64
        sll     $at, $at, 16
        sll     $k1, $k1, 4
        andi    $k1, $k1, 0x3F0             # x = (16 * count) % 1024
        or      $at, $at, $k1
        sw      $at, GP0($k0)
        li      $at, 0x00080010             # 16 x 8
        sw      $at, GP0($k0)
        mfc0    $k0, $14
        nop
        jr      $k0
        rfe

main:
        INSTALL_EXCEPTION_VECTOR handler
        lui     $s0, IO
        sw      $zero, GP1($s0)             # GPU reset
        li      $t0, 0x03000000
        sw      $t0, GP1($s0)               # display on

        # Sound: 16 bytes of a looping ADPCM block through the transfer FIFO at 0x1000.
        sh      $zero, SPU_CTRL($s0)
        li      $t0, 0x1000 / 8
        sh      $t0, XFER_ADDR($s0)
        li      $t0, 0x0300                 # shift/filter, then flags: loop start and end
        sh      $t0, XFER_FIFO($s0)
        li      $t2, 7
        li      $t1, 0x7F31
1:      sh      $t1, XFER_FIFO($s0)
        addiu   $t2, $t2, -1
        bnez    $t2, 1b
        addiu   $t1, $t1, 0x1111
        li      $t0, 0x8010                 # on, manual write
        sh      $t0, SPU_CTRL($s0)
        li      $t0, 0x3000
        sh      $t0, V0_VOL_L($s0)
        sh      $t0, V0_VOL_R($s0)
        sh      $t0, MAIN_R($s0)
        li      $t0, 0x1000 / 8
        sh      $t0, V0_START($s0)
        li      $t0, 0x00FF
        sh      $t0, V0_ADSR_LO($s0)
        li      $t0, 0x0000
        sh      $t0, V0_ADSR_HI($s0)
        li      $t0, 0xC000
        sh      $t0, SPU_CTRL($s0)          # on, unmuted, no transfer
        li      $t0, 1
        sh      $t0, KON_LO($s0)

        sw      $zero, 0x1070($s0)          # nothing pending
        li      $t1, 1
        sw      $t1, 0x1074($s0)            # VBlank only
        li      $t1, 0x401
        mtc0    $t1, $12                    # IEc and IM2

        li      $s1, 0x12345678             # generator state
        li      $s2, BUFFER
        li      $s3, 0x1F800000             # scratchpad
        li      $s4, 1103515245
loop:
        multu   $s1, $s4
        mflo    $s1
        addiu   $s1, $s1, 12345
        srl     $t0, $s1, 20
        andi    $t0, $t0, 0xFFC
        addu    $t0, $t0, $s2
        sw      $s1, 0($t0)
        lhu     $t1, 0x1100($s0)            # root counter 0
        srl     $t2, $s1, 22
        andi    $t2, $t2, 0x3FC
        addu    $t2, $t2, $s3
        sw      $t1, 0($t2)
        b       loop
        nop
