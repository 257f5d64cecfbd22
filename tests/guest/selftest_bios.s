# Toolchain smoke program for a test BIOS: starts at the reset vector, checks that its .rodata
# is readable from ROM and reports in the usual result block.
        .include "selftest.inc"
        .set noreorder

        .text
        .globl  _start
_start:
        la      $t0, rom_marker
        lw      $t1, 0($t0)
        li      $t2, SELFTEST_BLOCK
        li      $t3, SELFTEST_MARKER
        sw      $t3, 0($t2)
        li      $t4, SELFTEST_FAIL
        bne     $t1, $t3, 1f
        nop
        li      $t4, SELFTEST_PASS
1:      sw      $t4, 4($t2)
2:      b       2b
        nop

        .section .rodata
rom_marker:
        .word   SELFTEST_MARKER
