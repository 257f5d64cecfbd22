# Root counter 2 in one-shot mode read back: system clock / 8, reset at target, interrupt at
# target, no repeat (mode 0x218), target 100. The first hit raises the interrupt and leaves bits
# 4 and 5 as written (mode 0x0E18, then 0x0618 once the read cleared bit 11); the second hit sets
# bit 11 and raises nothing, with bit 10 still 1; writing the mode again re-arms one interrupt.
# I_MASK stays 0: the interrupt is only seen in I_STAT.
        .include "readback.inc"
        .set noreorder
        .set noat

        .equ IO,        0x1F80
        .equ I_STAT,    0x1070
        .equ I_MASK,    0x1074
        .equ T2_COUNT,  0x1120
        .equ T2_MODE,   0x1124
        .equ T2_TARGET, 0x1128
        .equ T2_LINE,   0x40
        .equ MODE,      0x218
        .equ TIMEOUT,   100000

        .text
        .globl  _start
_start:
        lui     $s0, IO
        sw      $zero, I_MASK($s0)
        li      $t0, 100
        sw      $t0, T2_TARGET($s0)
        li      $t0, MODE
        sw      $t0, T2_MODE($s0)
        li      $t0, ~T2_LINE
        sw      $t0, I_STAT($s0)

        # First hit: the line is raised.
        jal     wait_line
        nop
        EXPECT_REG $v0, T2_LINE, 1
        lw      $t3, T2_MODE($s0)
        nop
        EXPECT_REG $t3, 0x0E18, 2
        lw      $t3, T2_MODE($s0)
        nop
        EXPECT_REG $t3, 0x0618, 3

        # Second hit: the target is flagged, nothing is raised.
        li      $t0, ~T2_LINE
        sw      $t0, I_STAT($s0)
        li      $s1, TIMEOUT
1:      lw      $t3, T2_MODE($s0)
        addiu   $s1, $s1, -1
        beqz    $s1, 2f
        andi    $t4, $t3, 0x800
        beqz    $t4, 1b
        nop
2:      EXPECT_REG $t3, 0x0E18, 4
        lw      $t3, I_STAT($s0)
        nop
        andi    $t3, $t3, T2_LINE
        EXPECT_REG $t3, 0, 5

        # A mode write re-arms one interrupt.
        li      $t0, MODE
        sw      $t0, T2_MODE($s0)
        jal     wait_line
        nop
        EXPECT_REG $v0, T2_LINE, 6
        li      $t0, ~T2_LINE
        sw      $t0, I_STAT($s0)
        SELFTEST_VERDICT

# v0 = I_STAT's counter-2 bit once it is set, or 0 after TIMEOUT polls.
wait_line:
        li      $t1, TIMEOUT
1:      lw      $v0, I_STAT($s0)
        addiu   $t1, $t1, -1
        andi    $v0, $v0, T2_LINE
        bnez    $v0, 2f
        nop
        bnez    $t1, 1b
        nop
2:      jr      $ra
        nop
