# Plays CD audio track 2 the way a game's music driver does: GetStat, Setmode 0x01 (CD-DA on),
# Play with the track number, then waits with the drive playing. Results at RESULTS: +0 the
# interrupt code Play answered (3 when the track exists and is audio, 5 when the drive refused
# it), +0x14 the failing step (0 when none). The host reads the SPU's CD input while it waits.
        .set noreorder

        .equ IO,         0x1F80
        .equ CD_INDEX,   0x1800
        .equ CD_REG1,    0x1801
        .equ CD_REG2,    0x1802
        .equ CD_REG3,    0x1803
        .equ I_STAT,     0x1070
        .equ T2_COUNT,   0x1120
        .equ RESULTS,    0x80100000

        .text
        .globl  _start
_start:
        lui     $s0, IO
        li      $s7, RESULTS
        sw      $zero, 0x00($s7)
        sw      $zero, 0x14($s7)

        # GetStat: INT3.
        li      $s6, 1
        jal     command0
        li      $a0, 0x01
        jal     wait_irq
        nop
        li      $t0, 3
        bne     $v0, $t0, fail
        nop

        # Setmode 0x01: CD-DA sectors go to the SPU.
        li      $s6, 2
        li      $t0, 0x01
        sb      $t0, CD_REG2($s0)
        jal     command0
        li      $a0, 0x0E
        jal     wait_irq
        nop
        li      $t0, 3
        bne     $v0, $t0, fail
        nop

        # Play track 02; its answer is the result.
        li      $s6, 3
        li      $t0, 0x02
        sb      $t0, CD_REG2($s0)
        jal     command0
        li      $a0, 0x03
        jal     wait_irq
        nop
        sw      $v0, 0x00($s7)
        li      $t0, 3
        bne     $v0, $t0, fail
        nop

playing:
        b       playing
        nop

fail:
        sw      $s6, 0x14($s7)
1:      b       1b
        nop

        .include "cdrom_driver.inc"
