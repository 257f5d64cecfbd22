# Toolchain smoke program, run from RAM as a PS-X EXE: sums a table in .rodata, adds a word from
# .data, round-trips the total through .bss and reports whether it got the expected value.
        .include "selftest.inc"
        .set noreorder

        .equ TABLE_COUNT, 4
        .equ EXPECTED_TOTAL, 0x1ABC0006

        .text
# sum_words(a0 = words, a1 = count > 0) -> v0
sum_words:
        move    $v0, $zero
1:      lw      $t0, 0($a0)
        addiu   $a1, $a1, -1
        addiu   $a0, $a0, 4
        bnez    $a1, 1b
        addu    $v0, $v0, $t0
        jr      $ra
        nop

# The entry point is deliberately not the first word, so the EXE header shows whether ENTRY was
# resolved as a symbol.
        .org    0x40
        .globl  _start
_start:
        la      $a0, table
        jal     sum_words
        li      $a1, TABLE_COUNT
        la      $t1, bias
        lw      $t1, 0($t1)
        nop
        addu    $v0, $v0, $t1
        la      $t6, total
        sw      $v0, 0($t6)
        lw      $v1, 0($t6)
        li      $t2, EXPECTED_TOTAL
        li      $t3, SELFTEST_FAIL
        bne     $v1, $t2, 2f
        nop
        li      $t3, SELFTEST_PASS
2:      li      $t4, SELFTEST_BLOCK
        li      $t5, SELFTEST_MARKER
        sw      $t5, 0($t4)
        sw      $t3, 4($t4)
3:      b       3b
        nop

        .section .rodata
table:  .word   1, 2, 3, 0x10000000

        .data
bias:   .word   0x0ABC0000

        .bss
total:  .space  4
