# Entry points for the interpreter dispatch tests, at fixed offsets from the load address.
        .include "selftest.inc"
        .set noreorder
        .text
        .globl  _start
_start:
# 0x00: an endless loop.
spin:
        b       spin
        nop
        .org    0x20
# 0x20: straight-line code; the host stops at 0x30 and checks that 0x30 did not run.
        li      $t0, 1
        li      $t1, 2
        li      $t2, 3
        li      $t3, 4
        li      $t4, 5                      # 0x30: the stop PC
        li      $t5, 6
        b       spin
        nop
        .org    0x60
# 0x60: self-modifying code. Rewrites the instruction at patched (li v0, 1 -> li v0, 2) while
# this run is interpreting, then executes it: the new word must be the one that runs.
        la      $t0, patched
        lui     $t1, 0x2402                 # addiu v0, zero, 2
        ori     $t1, $t1, 2
        sw      $t1, 0($t0)
        nop
        nop
patched:
        li      $v0, 1
        li      $t3, SELFTEST_BLOCK
        li      $t4, 2
        li      $t5, SELFTEST_FAIL
        bne     $v0, $t4, 1f
        nop
        li      $t5, SELFTEST_PASS
1:      sw      $t5, 4($t3)
        li      $t5, SELFTEST_MARKER
        sw      $t5, 0($t3)
        b       spin
        nop
