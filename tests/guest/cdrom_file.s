# Reads a file from the disc as a loader does: the host leaves the file's start as BCD minute,
# second and sector at PARAMS+0..2 and its length in sectors at PARAMS+4; the program sets double
# speed, seeks there with Setloc, reads with ReadN and takes each sector by INT1 and DMA channel 3
# into DEST, then pauses. PARAMS+8 becomes 1 when the file is in, or 0xBAD with the failing step
# at PARAMS+12. Interrupts stay masked: the program polls I_STAT bit 2. Root counter 1 counts
# horizontal blanks; its value before the first command and when the file is in are left at
# PARAMS+16 and PARAMS+20 for the host to time the load.
        .set noreorder

        .equ IO,         0x1F80
        .equ CD_INDEX,   0x1800
        .equ CD_REG1,    0x1801
        .equ CD_REG2,    0x1802
        .equ CD_REG3,    0x1803
        .equ I_STAT,     0x1070
        .equ I_MASK,     0x1074
        .equ DPCR,       0x10F0
        .equ CH3_MADR,   0x10B0
        .equ CH3_BCR,    0x10B4
        .equ CH3_CHCR,   0x10B8
        .equ T2_COUNT,   0x1120
        .equ T1_COUNT,   0x1110
        .equ T1_MODE,    0x1114
        .equ PARAMS,     0x80100000
        .equ DEST,       0x80120000

        .text
        .globl  _start
_start:
        lui     $s0, IO
        li      $s7, PARAMS
        sw      $zero, I_MASK($s0)
        li      $t0, 0x0FEDCBA9                 # every DMA channel on
        sw      $t0, DPCR($s0)
        li      $t0, 0x0100                     # counter 1: horizontal blanks, free running
        sh      $t0, T1_MODE($s0)
        lhu     $t0, T1_COUNT($s0)
        nop
        sw      $t0, 16($s7)

        li      $s6, 1                          # Setmode 0x80: double speed
        li      $t0, 0x80
        sb      $zero, CD_INDEX($s0)
        sb      $t0, CD_REG2($s0)
        jal     command0
        li      $a0, 0x0E
        jal     wait_irq
        nop
        li      $t0, 3
        bne     $v0, $t0, fail
        nop

        li      $s6, 2                          # Setloc to the file
        lbu     $t0, 0($s7)
        lbu     $t1, 1($s7)
        lbu     $t2, 2($s7)
        sb      $t0, CD_REG2($s0)
        sb      $t1, CD_REG2($s0)
        sb      $t2, CD_REG2($s0)
        jal     command0
        li      $a0, 0x02
        jal     wait_irq
        nop
        li      $t0, 3
        bne     $v0, $t0, fail
        nop

        li      $s6, 3                          # ReadN
        jal     command0
        li      $a0, 0x06
        jal     wait_irq
        nop
        li      $t0, 3
        bne     $v0, $t0, fail
        nop

        li      $s6, 4
        lw      $s1, 4($s7)                     # sectors left
        li      $s2, DEST
sector:
        jal     wait_irq
        nop
        li      $t0, 1
        bne     $v0, $t0, fail
        nop
        li      $t0, 0x80                       # request data
        sb      $t0, CD_REG3($s0)
        sw      $s2, CH3_MADR($s0)
        sw      $zero, CH3_BCR($s0)
        li      $t0, 0x11000000                 # start, trigger, device to RAM
        sw      $t0, CH3_CHCR($s0)
1:      lw      $t0, CH3_CHCR($s0)
        lui     $t1, 0x0100
        and     $t0, $t0, $t1
        bnez    $t0, 1b
        nop
        sb      $zero, CD_REG3($s0)             # request off
        addiu   $s1, $s1, -1
        bnez    $s1, sector
        addiu   $s2, $s2, 0x800

        li      $s6, 5                          # Pause: its first answer is enough
        jal     command0
        li      $a0, 0x09
        jal     wait_irq
        nop
        li      $t0, 3
        bne     $v0, $t0, fail
        nop
        lhu     $t0, T1_COUNT($s0)
        nop
        sw      $t0, 20($s7)
        li      $t0, 1
        b       done
        nop
fail:
        sw      $s6, 12($s7)
        li      $t0, 0xBAD
done:
        sw      $t0, 8($s7)
forever:
        b       forever
        nop

        .include "cdrom_driver.inc"
