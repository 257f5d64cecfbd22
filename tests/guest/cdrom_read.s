# Reads three sectors the way a CD-ROM driver does, polling I_STAT bit 2: GetStat, Setmode 0x80
# (double speed), Setloc 00:02:16, ReadN, then for each INT1 the status byte, the acknowledge,
# the request bit and a DMA channel 3 transfer whose length the drive decides (BCR 0), and
# finally Pause with its two responses.
#
# Root counter 2 runs at an eighth of the system clock; the program keeps its count at the ReadN
# write and at each INT1 seen, so the host can check the sector schedule. Results at RESULTS:
# +0 counter at ReadN, +4.. counter at INT1 k, +0x10 the last status byte, +0x14 the failing
# step (0 when none). Sector k lands at SECTORS + k * 0x800.
        .include "selftest.inc"
        .set noreorder

        .equ IO,         0x1F80
        .equ CD_INDEX,   0x1800
        .equ CD_REG1,    0x1801
        .equ CD_REG2,    0x1802
        .equ CD_REG3,    0x1803
        .equ I_STAT,     0x1070
        .equ DPCR,       0x10F0
        .equ CH3_MADR,   0x10B0
        .equ CH3_BCR,    0x10B4
        .equ CH3_CHCR,   0x10B8
        .equ T2_COUNT,   0x1120
        .equ T2_MODE,    0x1124
        .equ RESULTS,    0x80100000
        .equ SECTORS,    0x80110000
        .equ SECTOR_COUNT, 3

        .text
        .globl  _start
_start:
        lui     $s0, IO
        li      $s7, RESULTS
        sw      $zero, 0x14($s7)
        li      $t0, 0x0200                     # counter 2: system clock / 8, free running
        sh      $t0, T2_MODE($s0)
        li      $t0, 0x0FEDCBA9                 # every DMA channel on
        sw      $t0, DPCR($s0)

        # GetStat: INT3, motor on.
        li      $s6, 1
        jal     command0
        li      $a0, 0x01
        jal     wait_irq
        nop
        li      $t0, 3
        bne     $v0, $t0, fail
        li      $t0, 0x02
        bne     $v1, $t0, fail
        nop

        # Setmode 0x80.
        li      $s6, 2
        li      $t0, 0x80
        sb      $t0, CD_REG2($s0)
        jal     command0
        li      $a0, 0x0E
        jal     wait_irq
        nop
        li      $t0, 3
        bne     $v0, $t0, fail
        nop

        # Setloc 00:02:16.
        li      $s6, 3
        sb      $zero, CD_REG2($s0)
        li      $t0, 0x02
        sb      $t0, CD_REG2($s0)
        li      $t0, 0x16
        sb      $t0, CD_REG2($s0)
        jal     command0
        li      $a0, 0x02
        jal     wait_irq
        nop
        li      $t0, 3
        bne     $v0, $t0, fail
        nop

        # ReadN: INT3 with the reading bit.
        li      $s6, 4
        lhu     $t0, T2_COUNT($s0)
        nop
        sw      $t0, 0($s7)
        jal     command0
        li      $a0, 0x06
        jal     wait_irq
        nop
        li      $t0, 3
        bne     $v0, $t0, fail
        li      $t0, 0x22
        bne     $v1, $t0, fail
        nop

        # Three sectors: INT1, then the data by DMA.
        li      $s6, 5
        li      $s1, 0                          # sector index
        li      $s2, SECTORS
sector:
        jal     wait_irq
        nop
        sll     $t1, $s1, 2
        addu    $t1, $t1, $s7
        sw      $a1, 4($t1)                     # counter when the interrupt was seen
        li      $t0, 1
        bne     $v0, $t0, fail
        sw      $v1, 0x10($s7)
        li      $t0, 0x22
        bne     $v1, $t0, fail
        nop
        sb      $zero, CD_INDEX($s0)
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
        addiu   $s1, $s1, 1
        li      $t0, SECTOR_COUNT
        bne     $s1, $t0, sector
        addiu   $s2, $s2, 0x800

        # Pause: INT3, then INT2 with the reading bit gone.
        li      $s6, 6
        jal     command0
        li      $a0, 0x09
        jal     wait_irq
        nop
        li      $t0, 3
        bne     $v0, $t0, fail
        nop
        li      $s6, 7
        jal     wait_irq
        nop
        li      $t0, 2
        bne     $v0, $t0, fail
        li      $t0, 0x02
        bne     $v1, $t0, fail
        nop

        li      $t2, SELFTEST_PASS
        b       report
        nop
fail:
        sw      $s6, 0x14($s7)
        li      $t2, SELFTEST_FAIL
report:
        li      $t3, SELFTEST_BLOCK
        sw      $t2, 4($t3)
        li      $t2, SELFTEST_MARKER
        sw      $t2, 0($t3)
forever:
        b       forever
        nop

        .include "cdrom_driver.inc"
