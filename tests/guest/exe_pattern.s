# Writes a known pattern to RAM, reports PASS, then loops forever (psx-exe-run smoke program).
# Pattern: 64 words at 0x80100000, word i = 0xA5A50000 + i.
        .include "selftest.inc"
        .set noreorder
        .text
        .globl  _start
_start:
        lui     $t0, 0x8010
        lui     $t1, 0xA5A5
        li      $t2, 64
1:      sw      $t1, 0($t0)
        addiu   $t1, $t1, 1
        addiu   $t2, $t2, -1
        bnez    $t2, 1b
        addiu   $t0, $t0, 4
        li      $t3, SELFTEST_BLOCK
        li      $t4, SELFTEST_PASS
        sw      $t4, 4($t3)
        li      $t4, SELFTEST_MARKER
        sw      $t4, 0($t3)
forever:
        b       forever
        nop
