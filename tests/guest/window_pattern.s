# A known picture for the window tests: a 320 x 240 display split into four 160 x 120 quadrants,
# red top left, green top right, blue bottom left and white bottom right, then VBlanks forever
# (interrupts stay off; the host frame still runs at every VBlank). The runtime ends when its
# window is closed.
        .set noreorder
        .set noat

        .equ GP0,           0x1810
        .equ GP1,           0x1814

        .text
        .globl  _start
_start:
        lui     $s0, 0x1F80
        la      $a0, gp1_words
        li      $a1, GP1_COUNT
        jal     send_words
        addiu   $a2, $s0, GP1
        la      $a0, gp0_words
        li      $a1, GP0_COUNT
        jal     send_words
        addiu   $a2, $s0, GP0
forever:
        b       forever
        nop

        .include "send_words.inc"

        .section .rodata
        .align  2
gp1_words:
        .word   0x00000000                      # reset
        .word   0x06000000 | (0xC60 << 12) | 0x260
        .word   0x07000000 | (256 << 10) | 16
        .word   0x08000001                      # 320 wide, 240 lines, NTSC, 15-bit
        .word   0x05000000                      # display at (0, 0)
        .word   0x03000000                      # display on
        .equ    GP1_COUNT, (. - gp1_words) / 4
gp0_words:
        .word   0x020000FF                      # fill red
        .word   (0 << 16) | 0
        .word   (120 << 16) | 160
        .word   0x0200FF00                      # fill green
        .word   (0 << 16) | 160
        .word   (120 << 16) | 160
        .word   0x02FF0000                      # fill blue
        .word   (120 << 16) | 0
        .word   (120 << 16) | 160
        .word   0x02FFFFFF                      # fill white
        .word   (120 << 16) | 160
        .word   (120 << 16) | 160
        .equ    GP0_COUNT, (. - gp0_words) / 4
