# Loads and stores of every width, sign extension, and the LWL/LWR/SWL/SWR merges.
        .include "interp_cases.inc"
        .text
        .globl  _start
_start:
        START
        la      $s0, bytes
        lb      $v0, 3($s0)
        RESULT  0, $v0
        lbu     $v0, 3($s0)
        RESULT  1, $v0
        lh      $v0, 2($s0)
        RESULT  2, $v0
        lhu     $v0, 2($s0)
        RESULT  3, $v0
        lw      $v0, 0($s0)
        RESULT  4, $v0
        la      $s1, scratch
        li      $t0, 0x11223344
        sw      $t0, 0($s1)
        li      $t1, 0xEE
        sb      $t1, 1($s1)
        lw      $v0, 0($s1)
        RESULT  5, $v0
        li      $t1, 0xBEEF
        sh      $t1, 2($s1)
        lw      $v0, 0($s1)
        RESULT  6, $v0
        li      $t1, 0xCAFEF00D
        sw      $t1, 4($s1)
        lw      $v0, 4($s1)
        RESULT  7, $v0

        la      $s0, merge              # bytes DD CC BB AA 44 33 22 11
        li      $v0, 0x11223344
        lwl     $v0, 0($s0)
        RESULT  8, $v0
        li      $v0, 0x11223344
        lwl     $v0, 1($s0)
        RESULT  9, $v0
        li      $v0, 0x11223344
        lwl     $v0, 2($s0)
        RESULT  10, $v0
        li      $v0, 0x11223344
        lwl     $v0, 3($s0)
        RESULT  11, $v0
        li      $v0, 0x11223344
        lwr     $v0, 0($s0)
        RESULT  12, $v0
        li      $v0, 0x11223344
        lwr     $v0, 1($s0)
        RESULT  13, $v0
        li      $v0, 0x11223344
        lwr     $v0, 2($s0)
        RESULT  14, $v0
        li      $v0, 0x11223344
        lwr     $v0, 3($s0)
        RESULT  15, $v0
        move    $v0, $zero              # an unaligned word at merge + 1
        lwr     $v0, 1($s0)
        lwl     $v0, 4($s0)
        RESULT  16, $v0

        la      $s1, swl_words
        li      $t0, 0x11223344
        swl     $t0, 0($s1)
        swl     $t0, 5($s1)
        swl     $t0, 10($s1)
        swl     $t0, 15($s1)
        lw      $v0, 0($s1)
        RESULT  17, $v0
        lw      $v0, 4($s1)
        RESULT  18, $v0
        lw      $v0, 8($s1)
        RESULT  19, $v0
        lw      $v0, 12($s1)
        RESULT  20, $v0
        la      $s1, swr_words
        swr     $t0, 0($s1)
        swr     $t0, 5($s1)
        swr     $t0, 10($s1)
        swr     $t0, 15($s1)
        lw      $v0, 0($s1)
        RESULT  21, $v0
        lw      $v0, 4($s1)
        RESULT  22, $v0
        lw      $v0, 8($s1)
        RESULT  23, $v0
        lw      $v0, 12($s1)
        RESULT  24, $v0
        FINISH

        .data
bytes:      .word   0x8081F2F3
merge:      .word   0xAABBCCDD, 0x11223344
swl_words:  .word   0xAABBCCDD, 0xAABBCCDD, 0xAABBCCDD, 0xAABBCCDD
swr_words:  .word   0xAABBCCDD, 0xAABBCCDD, 0xAABBCCDD, 0xAABBCCDD
scratch:    .word   0, 0
