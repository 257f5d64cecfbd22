# Polls the digital pad on connector 0 the way a pad driver does: select it through CTRL, then for
# each byte of 01 42 00 00 00 acknowledge interrupt 7 (I_STAT, then CTRL bit 4), write the byte,
# spin on STAT until the answer has arrived, read it, wait well past the pad's ACK with a run of
# one-cycle instructions (so the host can see the cycle it rises at) and look at I_STAT bit 7 once.
#
# Results at RESULTS, two words per byte: the byte received, then 1 if interrupt 7 rose. The
# verdict passes when the answer starts FF 41 5A and every byte but the last raised interrupt 7;
# the two button bytes are the host's to compare with the pad state it set.
        .include "selftest.inc"
        .set noreorder
        .set noat

        .equ RESULTS,     0x80100000
        .equ IO,          0x1F80
        .equ SIO_DATA,    0x1040
        .equ SIO_STAT,    0x1044
        .equ SIO_CTRL,    0x104A
        .equ I_STAT,      0x1070
        .equ STAT_RX,     0x0002
        .equ CTRL_SELECT, 0x1013        # TX enable, select, acknowledge, ACK interrupt enable
        .equ IRQ_SIO_BIT, 7
        .equ ACK_WAIT,    300           # one-cycle instructions: well past the ACK of the byte
        .equ POLL_BYTES,  5

        .text
        .globl  _start
_start:
        lui     $s0, IO
        lui     $s7, %hi(RESULTS)
        la      $s1, poll
        li      $s2, POLL_BYTES
        move    $s3, $s7
        li      $s4, CTRL_SELECT
        li      $s5, ~(1 << IRQ_SIO_BIT)
        sh      $s4, SIO_CTRL($s0)      # select connector 0

next_byte:
        sw      $s5, I_STAT($s0)        # acknowledge interrupt 7 ...
        sh      $s4, SIO_CTRL($s0)      # ... and the port's own interrupt flag
        lbu     $t1, 0($s1)
        nop
        sb      $t1, SIO_DATA($s0)
1:      lhu     $t2, SIO_STAT($s0)
        nop
        andi    $t2, $t2, STAT_RX
        beqz    $t2, 1b
        nop
        lbu     $t3, SIO_DATA($s0)
        nop
        sw      $t3, 0($s3)
        .rept   ACK_WAIT
        nop
        .endr
        lw      $t5, I_STAT($s0)
        nop
        srl     $t5, $t5, IRQ_SIO_BIT
        andi    $t5, $t5, 1
        sw      $t5, 4($s3)
        addiu   $s3, $s3, 8
        addiu   $s1, $s1, 1
        addiu   $s2, $s2, -1
        bnez    $s2, next_byte
        nop
        sh      $zero, SIO_CTRL($s0)    # deselect

        # The verdict: the fixed part of the answer and the ACK pattern.
        la      $t0, expected
        move    $t1, $s7
        li      $t2, POLL_BYTES * 2
3:      lw      $t3, 0($t0)
        lw      $t4, 0($t1)
        bltz    $t3, 4f                 # negative: the host checks this word
        nop
        bne     $t3, $t4, fail
        nop
4:      addiu   $t0, $t0, 4
        addiu   $t2, $t2, -1
        bnez    $t2, 3b
        addiu   $t1, $t1, 4

        SELFTEST_VERDICT

        .section .rodata
poll:
        .byte   0x01, 0x42, 0x00, 0x00, 0x00
        .align  2
expected:
        .word   0xFF, 1, 0x41, 1, 0x5A, 1, -1, 1, -1, 0
