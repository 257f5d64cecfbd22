# Draws a fixed scene of every primitive kind for the golden-image test: a 320 x 240 display at
# VRAM (0, 0), three textures uploaded through the GP0 port (15-bit, 4-bit and 8-bit, with their
# CLUTs), then about sixty commands sent as one linked list by DMA channel 2: flat, shaded and
# textured triangles and quads (sprite, mirrored and stretched quads among them), lines and
# polylines, rectangles of every size, dots, all four blending modes, the mask bits, a texture
# window, a VRAM copy, fills, and a clipped, offset drawing area. Then it idles.
# The command list starts at image offset 0x800 (bench/gpu_raster_bench.cpp replays it).
        .set noreorder
        .set noat

        .equ IO,       0x1F80
        .equ GP0,      0x1810
        .equ GP1,      0x1814
        .equ PACKETS,  0x80100000

        # texture pages: 15-bit at VRAM x 640, 4-bit at 704, 8-bit at 768; CLUTs at (640, 256/257)
        .equ P15,      10 | 2 << 7
        .equ P4,       11
        .equ P8,       12 | 1 << 7
        .equ CLUT4,    (640 / 16) | 256 << 6
        .equ CLUT8,    (640 / 16) | 257 << 6

        .macro xy x, y
        .word ((((\y) & 0x7FF) << 16) | ((\x) & 0x7FF))
        .endm
        .macro cmd op, r, g, b
        .word (((\op) << 24) | ((\b) << 16) | ((\g) << 8) | (\r))
        .endm
        .macro rgb r, g, b
        .word (((\b) << 16) | ((\g) << 8) | (\r))
        .endm
        .macro uv u, v, hi=0
        .word (((\hi) << 16) | ((\v) << 8) | (\u))
        .endm
        .macro wh w, h
        .word (((\h) << 16) | (\w))
        .endm

        .text
        .globl  _start
_start:
        lui     $s0, IO
        la      $a0, display_words
        jal     send_counted
        nop

        # 15-bit texture, 16 x 16 at (640, 0): texel (u, v) = (2u, 2v, 20 - u), transparent where
        # bit 2 of u ^ v is set, bit 15 set from row 12 on.
        li      $t0, 0xA0000000
        sw      $t0, GP0($s0)
        li      $t0, 640
        sw      $t0, GP0($s0)
        li      $t0, 16 << 16 | 16
        sw      $t0, GP0($s0)
        move    $s1, $zero               # v
1:      move    $s2, $zero               # u
2:      move    $a0, $s2
        jal     texel15
        move    $a1, $s1
        move    $s3, $v0
        addiu   $a0, $s2, 1
        jal     texel15
        move    $a1, $s1
        sll     $v0, $v0, 16
        or      $v0, $v0, $s3
        sw      $v0, GP0($s0)
        addiu   $s2, $s2, 2
        li      $t0, 16
        bne     $s2, $t0, 2b
        nop
        addiu   $s1, $s1, 1
        bne     $s1, $t0, 1b
        nop

        # 4-bit texture, 16 x 16 texels (4 x 16 pixels) at (704, 0): index ((u >> 1) + v) & 15
        li      $t0, 0xA0000000
        sw      $t0, GP0($s0)
        li      $t0, 704
        sw      $t0, GP0($s0)
        li      $t0, 16 << 16 | 4
        sw      $t0, GP0($s0)
        move    $s1, $zero               # v
3:      move    $s2, $zero               # u of the word's first texel
4:      move    $t1, $zero               # word
        move    $t2, $zero               # nibble k
5:      addu    $t3, $s2, $t2
        srl     $t3, $t3, 1
        addu    $t3, $t3, $s1
        andi    $t3, $t3, 15
        sll     $t4, $t2, 2
        sllv    $t3, $t3, $t4
        or      $t1, $t1, $t3
        addiu   $t2, $t2, 1
        li      $t5, 8
        bne     $t2, $t5, 5b
        nop
        sw      $t1, GP0($s0)
        addiu   $s2, $s2, 8
        li      $t0, 16
        bne     $s2, $t0, 4b
        nop
        addiu   $s1, $s1, 1
        bne     $s1, $t0, 3b
        nop

        # 8-bit texture, 16 x 16 texels (8 x 16 pixels) at (768, 0): index (16u + v) & 255
        li      $t0, 0xA0000000
        sw      $t0, GP0($s0)
        li      $t0, 768
        sw      $t0, GP0($s0)
        li      $t0, 16 << 16 | 8
        sw      $t0, GP0($s0)
        move    $s1, $zero               # v
6:      move    $s2, $zero               # u of the word's first texel
7:      move    $t1, $zero
        move    $t2, $zero               # byte k
8:      addu    $t3, $s2, $t2
        sll     $t3, $t3, 4
        addu    $t3, $t3, $s1
        andi    $t3, $t3, 255
        sll     $t4, $t2, 3
        sllv    $t3, $t3, $t4
        or      $t1, $t1, $t3
        addiu   $t2, $t2, 1
        li      $t5, 4
        bne     $t2, $t5, 8b
        nop
        sw      $t1, GP0($s0)
        addiu   $s2, $s2, 4
        li      $t0, 16
        bne     $s2, $t0, 7b
        nop
        addiu   $s1, $s1, 1
        bne     $s1, $t0, 6b
        nop

        # 4-bit CLUT from the table; 8-bit CLUT entry i = (i & 31, i >> 3, 31 - (i & 31))
        la      $a0, clut4_words
        jal     send_counted
        nop
        li      $t0, 0xA0000000
        sw      $t0, GP0($s0)
        li      $t0, 257 << 16 | 640
        sw      $t0, GP0($s0)
        li      $t0, 1 << 16 | 256
        sw      $t0, GP0($s0)
        move    $s1, $zero               # entry i (even)
9:      move    $a0, $s1
        jal     clut8_entry
        nop
        move    $s3, $v0
        jal     clut8_entry
        addiu   $a0, $s1, 1
        sll     $v0, $v0, 16
        or      $v0, $v0, $s3
        sw      $v0, GP0($s0)
        addiu   $s1, $s1, 2
        li      $t0, 256
        bne     $s1, $t0, 9b
        nop

        # Link the scene's commands into packets: header = count << 24 | next packet.
        la      $t0, scene
        li      $t1, PACKETS
        li      $t5, 0x00FFFFFF
10:     lw      $t2, 0($t0)
        addiu   $t0, $t0, 4
        beqz    $t2, 12f
        sll     $t3, $t2, 2
        addu    $t4, $t1, $t3
        addiu   $t4, $t4, 4
        and     $t6, $t4, $t5
        sll     $t7, $t2, 24
        or      $t7, $t7, $t6
        sw      $t7, 0($t1)
        addiu   $t1, $t1, 4
11:     lw      $t8, 0($t0)
        addiu   $t0, $t0, 4
        sw      $t8, 0($t1)
        addiu   $t2, $t2, -1
        bnez    $t2, 11b
        addiu   $t1, $t1, 4
        b       10b
        nop
12:     sw      $t5, 0($t1)              # end node

        # Send the list: DMA direction CPU to GPU, channel 2 linked list from the first packet.
        li      $t0, 0x04000002
        sw      $t0, GP1($s0)
        li      $t0, 0x0FEDCBA9
        sw      $t0, 0x10F0($s0)
        li      $t0, PACKETS
        sw      $t0, 0x10A0($s0)
        sw      $zero, 0x10A4($s0)
        li      $t0, 0x01000401
        sw      $t0, 0x10A8($s0)
13:     lw      $t0, 0x10A8($s0)
        lui     $t1, 0x0100
        and     $t0, $t0, $t1
        bnez    $t0, 13b
        nop
forever:
        b       forever
        nop

# Sends a counted table of words (count first) to GP0 or GP1: each entry is a port offset and a
# word. a0 = table.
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

# v0 = 15-bit texel for u = a0, v = a1.
texel15:
        xor     $t0, $a0, $a1
        andi    $t0, $t0, 4
        bnez    $t0, 1f
        move    $v0, $zero
        sll     $t1, $a0, 1              # red 2u
        sll     $t2, $a1, 6              # green 2v
        li      $t3, 20
        subu    $t3, $t3, $a0
        sll     $t3, $t3, 10             # blue 20 - u
        or      $v0, $t1, $t2
        or      $v0, $v0, $t3
        sltiu   $t4, $a1, 12
        bnez    $t4, 1f
        nop
        ori     $v0, $v0, 0x8000
1:      jr      $ra
        nop

# v0 = 8-bit CLUT entry a0.
clut8_entry:
        andi    $t0, $a0, 31
        srl     $t1, $a0, 3
        sll     $t1, $t1, 5
        li      $t2, 31
        subu    $t2, $t2, $t0
        sll     $t2, $t2, 10
        or      $v0, $t0, $t1
        jr      $ra
        or      $v0, $v0, $t2

        .align  2
display_words:                            # port, word
        .word   9
        .word   GP1, 0x00000000          # reset
        .word   GP1, 0x08000001          # 320 wide, NTSC, 15-bit
        .word   GP1, 0x05000000          # display at VRAM (0, 0)
        .word   GP1, 0x06000000 | 0xC60 << 12 | 0x260
        .word   GP1, 0x07000000 | 256 << 10 | 16
        .word   GP1, 0x03000000          # display on
        .word   GP0, 0xE3000000
        .word   GP0, 0xE4000000 | 239 << 10 | 319
        .word   GP0, 0xE5000000

clut4_words:
        .word   11
        .word   GP0, 0xA0000000, GP0, 256 << 16 | 640, GP0, 1 << 16 | 16
        .word   GP0, 0x17A20000, GP0, 0x3F262B64, GP0, 0x66AA52E8, GP0, 0x0E2E7A6C
        .word   GP0, 0x35B221F0, GP0, 0x5D364974, GP0, 0x04BA70F8, GP0, 0x2C3E187C

# The scene: each command is its word count followed by its words; a count of 0 ends the list.
# The screen is a grid of 40 x 40 cells, eight across and six down. It sits at a fixed offset of
# the image so that the raster benchmark can replay it.
        .org    0x800
scene:
        .word 3;  cmd 0x02, 16, 24, 48;  xy 0, 0;  wh 320, 240          # background fill

        # row 0: triangles
        .word 4;  cmd 0x20, 255, 64, 64;  xy 4, 4;  xy 36, 8;  xy 10, 36
        .word 4;  cmd 0x22, 255, 255, 0;  xy 30, 10;  xy 76, 20;  xy 50, 36   # mode 0 over cell 0
        .word 6;  cmd 0x30, 255, 0, 0;  xy 84, 4;  rgb 0, 255, 0;  xy 116, 4;  rgb 0, 0, 255;  xy 100, 36
        .word 1;  .word 0xE1000000 | 1 << 5                              # mode 1 for what follows
        .word 6;  cmd 0x32, 0, 0, 255;  xy 100, 20;  rgb 0, 255, 0;  xy 156, 4;  rgb 255, 0, 0;  xy 130, 36
        .word 7;  cmd 0x24, 128, 128, 128;  xy 164, 4;  uv 0, 0;  xy 196, 4;  uv 15, 0, P15;  xy 164, 36;  uv 0, 15
        .word 7;  cmd 0x25, 0, 0, 0;  xy 204, 4;  uv 0, 0, CLUT4;  xy 236, 36;  uv 15, 15, P4;  xy 204, 36;  uv 0, 15
        .word 7;  cmd 0x26, 255, 128, 64;  xy 244, 4;  uv 0, 0, CLUT8;  xy 276, 4;  uv 15, 0, P8 | 2 << 5;  xy 260, 36;  uv 8, 15
        .word 9;  cmd 0x34, 255, 0, 0;  xy 284, 4;  uv 0, 0;  rgb 0, 255, 0;  xy 316, 4;  uv 15, 0, P15;  rgb 0, 0, 255;  xy 300, 36;  uv 8, 15

        # row 1: quadrilaterals
        .word 5;  cmd 0x28, 0, 200, 100;  xy 20, 42;  xy 38, 60;  xy 2, 60;  xy 20, 78
        .word 5;  cmd 0x2A, 200, 0, 200;  xy 30, 50;  xy 76, 50;  xy 30, 76;  xy 76, 76         # one rectangle
        .word 9;  cmd 0x2C, 128, 128, 128;  xy 84, 44;  uv 0, 0, CLUT8;  xy 100, 44;  uv 16, 0, P8;  xy 84, 60;  uv 0, 16;  xy 100, 60;  uv 16, 16
        .word 9;  cmd 0x2C, 128, 128, 128;  xy 152, 44;  uv 0, 0;  xy 120, 44;  uv 15, 0, P15;  xy 152, 76;  uv 0, 15;  xy 120, 76;  uv 15, 15
        .word 9;  cmd 0x2C, 128, 128, 128;  xy 180, 42;  uv 0, 0;  xy 198, 60;  uv 15, 0, P15;  xy 162, 60;  uv 0, 15;  xy 180, 78;  uv 15, 15
        .word 9;  cmd 0x2D, 0, 0, 0;  xy 204, 44;  uv 0, 0, CLUT4;  xy 236, 44;  uv 16, 0, P4;  xy 204, 76;  uv 0, 16;  xy 236, 76;  uv 16, 16
        .word 8;  cmd 0x38, 255, 255, 255;  xy 244, 42;  rgb 255, 0, 0;  xy 276, 46;  rgb 0, 255, 0;  xy 242, 76;  rgb 0, 0, 255;  xy 270, 78
        .word 12; cmd 0x3C, 255, 255, 255;  xy 284, 44;  uv 0, 0, CLUT8;  rgb 64, 64, 255;  xy 316, 44;  uv 15, 0, P8;  rgb 255, 64, 64;  xy 284, 76;  uv 0, 15;  rgb 64, 255, 64;  xy 316, 76;  uv 15, 15

        # row 2: lines
        .word 3;  cmd 0x40, 255, 255, 255;  xy 2, 82;  xy 38, 118
        .word 3;  cmd 0x42, 255, 0, 0;  xy 20, 118;  xy 78, 82                  # mode 1
        .word 6;  cmd 0x48, 255, 255, 0;  xy 82, 82;  xy 118, 90;  xy 82, 100;  xy 118, 118;  .word 0x55555555
        .word 4;  cmd 0x50, 255, 0, 0;  xy 122, 100;  rgb 0, 0, 255;  xy 158, 100
        .word 7;  cmd 0x58, 255, 0, 0;  xy 162, 82;  rgb 0, 255, 0;  xy 198, 100;  rgb 0, 0, 255;  xy 162, 118;  .word 0x55555555
        .word 3;  cmd 0x40, 0, 255, 255;  xy 210, 81;  xy 214, 119
        .word 3;  cmd 0x40, 255, 128, 0;  xy 278, 119;  xy 242, 82
        .word 4;  cmd 0x50, 255, 255, 255;  xy 282, 100;  rgb 0, 0, 0;  xy 318, 100

        # row 3: rectangles and sprites
        .word 1;  .word 0xE1000000 | P15 | 1 << 5
        .word 3;  cmd 0x60, 0, 128, 255;  xy 4, 124;  wh 32, 32
        .word 3;  cmd 0x62, 128, 0, 0;  xy 24, 130;  wh 40, 20                  # mode 1
        .word 4;  cmd 0x64, 128, 128, 128;  xy 84, 124;  uv 0, 0;  wh 16, 16
        .word 1;  .word 0xE2000000 | 0x1E | 0x1E << 5                            # repeat 16 x 16 texels
        .word 4;  cmd 0x65, 0, 0, 0;  xy 122, 122;  uv 0, 0;  wh 36, 36
        .word 1;  .word 0xE2000000
        .word 1;  .word 0xE1000000 | P15 | 3 << 5                                # mode 3
        .word 4;  cmd 0x66, 255, 255, 255;  xy 162, 122;  uv 0, 0;  wh 16, 36
        .word 2;  cmd 0x68, 255, 255, 255;  xy 204, 124
        .word 2;  cmd 0x68, 255, 0, 255;  xy 206, 126
        .word 2;  cmd 0x6A, 255, 255, 255;  xy 208, 128
        .word 3;  cmd 0x6C, 128, 128, 128;  xy 210, 130;  uv 3, 3
        .word 2;  cmd 0x70, 255, 200, 0;  xy 220, 140
        .word 3;  cmd 0x74, 128, 128, 128;  xy 230, 140;  uv 4, 4
        .word 1;  .word 0xE1000000 | P4
        .word 2;  cmd 0x78, 0, 255, 128;  xy 244, 124
        .word 3;  cmd 0x7C, 128, 128, 128;  xy 264, 124;  uv 0, 0, CLUT4
        .word 3;  cmd 0x7E, 128, 128, 128;  xy 284, 132;  uv 0, 0, CLUT4       # mode 0

        # row 4: mask bits, a shaded fan, subtraction, a copy and fills
        .word 1;  .word 0xE6000001                                               # set mask
        .word 3;  cmd 0x60, 255, 255, 255;  xy 4, 164;  wh 30, 30
        .word 1;  .word 0xE6000002                                               # check mask
        .word 3;  cmd 0x60, 255, 0, 0;  xy 20, 170;  wh 50, 20
        .word 1;  .word 0xE6000000
        .word 6;  cmd 0x30, 255, 255, 255;  xy 120, 180;  rgb 255, 0, 0;  xy 100, 162;  rgb 255, 255, 0;  xy 120, 160
        .word 6;  cmd 0x30, 255, 255, 255;  xy 120, 180;  rgb 255, 255, 0;  xy 120, 160;  rgb 0, 255, 0;  xy 140, 162
        .word 6;  cmd 0x30, 255, 255, 255;  xy 120, 180;  rgb 0, 255, 0;  xy 140, 162;  rgb 0, 255, 255;  xy 145, 185
        .word 6;  cmd 0x30, 255, 255, 255;  xy 120, 180;  rgb 0, 255, 255;  xy 145, 185;  rgb 0, 0, 255;  xy 125, 199
        .word 6;  cmd 0x30, 255, 255, 255;  xy 120, 180;  rgb 0, 0, 255;  xy 125, 199;  rgb 255, 0, 255;  xy 98, 192
        .word 6;  cmd 0x30, 255, 255, 255;  xy 120, 180;  rgb 255, 0, 255;  xy 98, 192;  rgb 255, 0, 0;  xy 100, 162
        .word 1;  .word 0xE1000000 | 2 << 5                                      # mode 2
        .word 3;  cmd 0x62, 0, 128, 255;  xy 90, 170;  wh 60, 12
        .word 4;  .word 0x80000000;  xy 80, 0;  xy 160, 160;  wh 40, 40          # copy cell (2, 0)
        .word 4;  .word 0x80000000;  xy 0, 0;  xy 4, 0;  wh 40, 4                # overlapping copy
        .word 3;  cmd 0x02, 0, 96, 0;  xy 208, 164;  wh 20, 30
        .word 3;  cmd 0x02, 96, 0, 96;  xy 256, 170;  wh 60, 20

        # row 5: a clipped, offset drawing area
        .word 1;  .word 0xE3000000 | 204 << 10 | 10
        .word 1;  .word 0xE4000000 | 235 << 10 | 149
        .word 1;  .word 0xE5000000 | 200 << 11 | 0
        .word 4;  cmd 0x20, 255, 128, 0;  xy -20, -10;  xy 200, 10;  xy 60, 50
        .word 7;  cmd 0x24, 128, 128, 128;  xy 150, 2;  uv 0, 0;  xy 200, 30;  uv 15, 0, P15;  xy 130, 36;  uv 8, 15
        .word 1;  .word 0xE3000000 | 200 << 10 | 0
        .word 1;  .word 0xE4000000 | 239 << 10 | 319
        .word 1;  .word 0xE5000000
        .word 8;  cmd 0x38, 0, 0, 0;  xy 170, 204;  rgb 255, 255, 255;  xy 310, 204;  rgb 255, 0, 0;  xy 170, 236;  rgb 0, 0, 255;  xy 310, 236
        .word 0
