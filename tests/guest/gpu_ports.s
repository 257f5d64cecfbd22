# Sets the GPU up the way a game's graphics init does: reset, 320 x 240 NTSC display at VRAM
# (0, 256) switched on, DMA direction CPU-to-GPU, then a drawing environment (texture page, draw
# area, offset, mask bit forced on). Uploads two pixels to VRAM (100, 200) through GP0, reads them
# back through GPUREAD, and asks the GPU its version through GP1(10).
#
# Results at RESULTS: the two read-back words (pixels, version) and GPUSTAT. The verdict passes
# when the pixels come back with the mask bit set, the version is 2 and GPUSTAT is STAT_EXPECTED;
# the host compares the display description.
        .include "selftest.inc"
        .set noreorder
        .set noat

        .equ RESULTS,       0x80100000
        .equ IO,            0x1F80
        .equ GP0,           0x1810
        .equ GP1,           0x1814
        .equ PIXELS,        0x7FFF001F
        .equ PIXELS_MASKED, 0xFFFF801F
        .equ GPU_VERSION,   2
        # texture page 0x22A, mask bit forced, bit 13 (no interlace), 320 wide, DMA CPU-to-GPU, display on, ready
        .equ STAT_EXPECTED, 0x56022A2A

        .text
        .globl  _start
_start:
        lui     $s0, IO
        lui     $s7, %hi(RESULTS)
        la      $a0, gp1_words
        li      $a1, GP1_COUNT
        jal     send_words
        addiu   $a2, $s0, GP1
        la      $a0, gp0_words
        li      $a1, GP0_COUNT
        jal     send_words
        addiu   $a2, $s0, GP0

        # VRAM (100, 200), 2 x 1: read back
        li      $t0, 0xC0000000
        sw      $t0, GP0($s0)
        li      $t0, (200 << 16) | 100
        sw      $t0, GP0($s0)
        li      $t0, (1 << 16) | 2
        sw      $t0, GP0($s0)
        lw      $t1, GP0($s0)           # GPUREAD
        nop
        sw      $t1, 0($s7)

        li      $t0, 0x10000007         # GPU information: version
        sw      $t0, GP1($s0)
        lw      $t2, GP0($s0)
        nop
        sw      $t2, 4($s7)
        lw      $t3, GP1($s0)           # GPUSTAT
        nop
        sw      $t3, 8($s7)

        li      $t4, PIXELS_MASKED
        li      $t5, GPU_VERSION
        li      $t6, STAT_EXPECTED
        bne     $t1, $t4, fail
        nop
        bne     $t2, $t5, fail
        nop
        bne     $t3, $t6, fail
        nop
        SELFTEST_VERDICT

        .include "send_words.inc"

        .section .rodata
        .align  2
gp1_words:
        .word   0x00000000                      # reset
        .word   0x01000000                      # command buffer reset
        .word   0x06000000 | (0xC60 << 12) | 0x260
        .word   0x07000000 | (256 << 10) | 16
        .word   0x08000001                      # 320 wide, NTSC, 15-bit
        .word   0x05000000 | (256 << 10)        # display at (0, 256)
        .word   0x04000002                      # DMA CPU to GPU
        .word   0x03000000                      # display on
        .equ    GP1_COUNT, (. - gp1_words) / 4
gp0_words:
        .word   0xE100022A                      # texture page
        .word   0xE3000000                      # draw area (0, 0) ..
        .word   0xE4000000 | (239 << 10) | 319  # .. (319, 239)
        .word   0xE5000000                      # no offset
        .word   0xE6000001                      # force the mask bit
        .word   0xA0000000                      # VRAM (100, 200), 2 x 1: upload
        .word   (200 << 16) | 100
        .word   (1 << 16) | 2
        .word   PIXELS
        .equ    GP0_COUNT, (. - gp0_words) / 4
