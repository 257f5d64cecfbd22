# A program for the debug server's tests that runs until its runtime ends. At every VBlank it
# polls the digital pad on connector 0 and shows the pad word: stored at PAD_WORD and drawn as the
# colour of the screen (red from the low byte, green from the high byte). It then calls greet with
# a Shift-JIS string in a0 (greet keeps a0 at GREET_ARG and counts its calls at GREET_CALLS) and
# projects a far vertex with RTPS, so that the GTE's widescreen paths run every frame.
        .set noreorder
        .set noat

        .equ IO,          0x1F80
        .equ GP0,         0x1810
        .equ GP1,         0x1814
        .equ I_STAT,      0x1070
        .equ SIO_DATA,    0x1040
        .equ SIO_STAT,    0x1044
        .equ SIO_CTRL,    0x104A
        .equ CTRL_SELECT, 0x1013        # TX enable, select, acknowledge, ACK interrupt enable
        .equ STAT_RX,     0x0002
        .equ ACK_WAIT,    300

        .equ SHOWN,       0x8010        # upper half of the words below
        .equ PAD_WORD,    0x0000
        .equ GREET_ARG,   0x0004
        .equ GREET_CALLS, 0x0008
        .equ FRAMES,      0x000C
        .equ PROJECTED,   0x0010

        .text
        .globl  _start
_start:
        lui     $s0, IO
        lui     $s7, SHOWN
        la      $a0, gp1_words
        li      $a1, GP1_COUNT
        jal     send_words
        addiu   $a2, $s0, GP1

        mfc0    $t0, $12                # COP2 on
        lui     $t1, 0x4000
        or      $t0, $t0, $t1
        mtc0    $t0, $12
        nop
        li      $t0, 0x1000             # identity rotation, no translation, H = 256
        ctc2    $t0, $0
        ctc2    $zero, $1
        ctc2    $t0, $2
        ctc2    $zero, $3
        ctc2    $t0, $4
        ctc2    $zero, $5
        ctc2    $zero, $6
        ctc2    $zero, $7
        ctc2    $zero, $24
        ctc2    $zero, $25
        li      $t0, 0x100
        ctc2    $t0, $26

frame:
1:      lw      $t0, I_STAT($s0)        # wait for VBlank, then acknowledge it
        nop
        andi    $t0, $t0, 1
        beqz    $t0, 1b
        nop
        li      $t0, ~1
        sw      $t0, I_STAT($s0)

        jal     read_pad
        nop
        sw      $v0, PAD_WORD($s7)
        andi    $t0, $v0, 0xFFFF        # the screen in the pad word's colour
        lui     $t1, 0x0200
        or      $t0, $t0, $t1
        sw      $t0, GP0($s0)
        sw      $zero, GP0($s0)
        li      $t0, (240 << 16) | 320
        sw      $t0, GP0($s0)

        la      $a0, hello
        jal     greet
        move    $a1, $zero

        li      $t0, (0x80 << 16) | 0x100   # a far vertex: x 256, y 128, z 4096
        mtc2    $t0, $0
        li      $t0, 0x1000
        mtc2    $t0, $1
        nop
        .word   0x4A180001              # RTPS
        nop
        nop
        mfc2    $t0, $14
        nop
        sw      $t0, PROJECTED($s7)

        lw      $t0, FRAMES($s7)
        nop
        addiu   $t0, $t0, 1
        b       frame
        sw      $t0, FRAMES($s7)

# read_pad: v0 = the pad's 16-bit button word (active low), from the answer to 01 42 00 00 00.
read_pad:
        li      $t4, CTRL_SELECT
        li      $t5, ~(1 << 7)
        sh      $t4, SIO_CTRL($s0)
        la      $t6, poll
        li      $t7, 5
        move    $t8, $zero
        move    $v0, $zero
2:      sw      $t5, I_STAT($s0)        # acknowledge interrupt 7 and the port's flag
        sh      $t4, SIO_CTRL($s0)
        lbu     $t1, 0($t6)
        nop
        sb      $t1, SIO_DATA($s0)
3:      lhu     $t2, SIO_STAT($s0)
        nop
        andi    $t2, $t2, STAT_RX
        beqz    $t2, 3b
        nop
        lbu     $t3, SIO_DATA($s0)
        li      $t1, 3
        bne     $t8, $t1, 4f
        nop
        or      $v0, $v0, $t3
4:      li      $t1, 4
        bne     $t8, $t1, 5f
        nop
        sll     $t3, $t3, 8
        or      $v0, $v0, $t3
5:      li      $t1, ACK_WAIT
6:      addiu   $t1, $t1, -1
        bnez    $t1, 6b
        nop
        addiu   $t6, $t6, 1
        addiu   $t8, $t8, 1
        addiu   $t7, $t7, -1
        bnez    $t7, 2b
        nop
        sh      $zero, SIO_CTRL($s0)
        jr      $ra
        nop

        .include "send_words.inc"

# greet(a0 = text): at a fixed address (0x80010800) that the tests name.
        .org    0x800
greet:
        sw      $a0, GREET_ARG($s7)
        lw      $t0, GREET_CALLS($s7)
        nop
        addiu   $t0, $t0, 1
        jr      $ra
        sw      $t0, GREET_CALLS($s7)

        .section .rodata
poll:
        .byte   0x01, 0x42, 0x00, 0x00, 0x00
        .byte   0x00, 0x00, 0x00
hello:                                  # "konnichiwa", a record of its own after the 0x00 above
        .byte   0x82, 0xB1, 0x82, 0xF1, 0x82, 0xC9, 0x82, 0xBF, 0x82, 0xCD, 0x00
        .align  2
gp1_words:
        .word   0x00000000                      # reset
        .word   0x06000000 | (0xC60 << 12) | 0x260
        .word   0x07000000 | (256 << 10) | 16
        .word   0x08000001                      # 320 wide, 240 lines, NTSC, 15-bit
        .word   0x05000000                      # display at (0, 0)
        .word   0x03000000                      # display on
        .equ    GP1_COUNT, (. - gp1_words) / 4
