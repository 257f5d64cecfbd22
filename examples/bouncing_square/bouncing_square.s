# Bouncing square: a sample program to watch the runtime draw. A 320 x 240 display shows a
# navy background, a Gouraud-shaded triangle (red at the top, green bottom left, blue bottom
# right) and a white 24 x 24 square sliding left and right along the bottom edge. Everything is
# redrawn once per vertical blank, found by polling the interrupt status register with interrupts
# off. After 300 frames (five seconds) the program returns to address 0, which ends the run; a
# source that sets FRAMES before including this one runs for that many instead.
        .set noreorder
        .set noat

        .equ IO,         0x1F80
        .equ I_STAT,     0x1070
        .equ GP0,        0x1810
        .equ GP1,        0x1814
        .ifndef FRAMES
        .equ FRAMES,     300
        .endif
        .equ SQUARE,     24
        .equ SQUARE_Y,   210
        .equ SQUARE_MAX, 320 - SQUARE
        .equ SPEED,      4

        .text
        .globl  _start
_start:
        mtc0    $zero, $12               # interrupts off: VBlank is polled
        lui     $s0, IO
        la      $a0, display_words
        jal     send_counted
        nop
        move    $s1, $zero               # frame
        move    $s2, $zero               # square x
        li      $s3, SPEED               # square step

frame:
1:      lw      $t0, I_STAT($s0)         # wait for the vertical blank
        nop
        andi    $t0, $t0, 1
        beqz    $t0, 1b
        nop
        li      $t0, 0xFFFFFFFE
        sw      $t0, I_STAT($s0)         # acknowledge it

        la      $a0, scene_words         # background and triangle
        jal     send_counted
        nop
        li      $t0, 0x60FFFFFF          # white rectangle at (x, SQUARE_Y)
        sw      $t0, GP0($s0)
        li      $t0, SQUARE_Y << 16
        or      $t0, $t0, $s2
        sw      $t0, GP0($s0)
        li      $t0, SQUARE << 16 | SQUARE
        sw      $t0, GP0($s0)

        addu    $s2, $s2, $s3            # slide, turning round at either edge
        blez    $s2, 2f
        nop
        slti    $t0, $s2, SQUARE_MAX
        bnez    $t0, 3f
        nop
2:      subu    $s3, $zero, $s3
3:      addiu   $s1, $s1, 1
        slti    $t0, $s1, FRAMES
        bnez    $t0, frame
        nop
        jr      $zero                    # done: back to address 0
        nop

# Sends a counted list of (port offset, word) pairs: a0 = the list. Uses t0-t2.
send_counted:
        lw      $t0, 0($a0)
        addiu   $a0, $a0, 4
1:      lw      $t1, 0($a0)
        lw      $t2, 4($a0)
        addu    $t1, $t1, $s0
        sw      $t2, 0($t1)
        addiu   $t0, $t0, -1
        bnez    $t0, 1b
        addiu   $a0, $a0, 8
        jr      $ra
        nop

        .data
display_words:
        .word   10
        .word   GP1, 0x00000000          # reset
        .word   GP1, 0x08000001          # 320 wide, NTSC, 15-bit
        .word   GP1, 0x05000000          # display at VRAM (0, 0)
        .word   GP1, 0x06000000 | 0xC60 << 12 | 0x260
        .word   GP1, 0x07000000 | 256 << 10 | 16
        .word   GP1, 0x03000000          # display on
        .word   GP0, 0xE1000400          # drawing to the displayed area allowed
        .word   GP0, 0xE3000000          # drawing area (0, 0) - (319, 239)
        .word   GP0, 0xE4000000 | 239 << 10 | 319
        .word   GP0, 0xE5000000          # no offset

scene_words:
        .word   9
        .word   GP0, 0x02402010          # fill: navy
        .word   GP0, 0x00000000
        .word   GP0, 240 << 16 | 320
        .word   GP0, 0x300000FF          # shaded triangle: red top
        .word   GP0, 40 << 16 | 160
        .word   GP0, 0x0000FF00          # green bottom left
        .word   GP0, 200 << 16 | 80
        .word   GP0, 0x00FF0000          # blue bottom right
        .word   GP0, 200 << 16 | 240
