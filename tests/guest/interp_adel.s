# Address errors: misaligned loads, stores and jump targets. The handler, copied to the RAM
# vector, logs EPC, Cause, BadVaddr and SR for each exception in a 16-byte record at
# RESULTS + 0x100 and resumes after the faulting instruction. The main program logs the address
# of each faulting instruction at RESULTS for the host to compare.
        .include "interp_cases.inc"
        .equ    LOG, 0x100
        .text
        .globl  _start
_start:
        START
        li      $s6, 0                  # exceptions taken
        la      $t0, handler
        la      $t1, handler_end
        li      $t2, 0x80000080
1:      lw      $t3, 0($t0)
        addiu   $t0, $t0, 4
        sw      $t3, 0($t2)
        bne     $t0, $t1, 1b
        addiu   $t2, $t2, 4
        li      $t0, 1                  # IEc set: pushed to the previous level by each exception
        mtc0    $t0, $12
        la      $s0, data

        la      $t9, f0
        RESULT  0, $t9
f0:     lw      $t0, 1($s0)
        la      $t9, f1
        RESULT  1, $t9
f1:     lh      $t0, 3($s0)
        la      $t9, f2
        RESULT  2, $t9
f2:     lhu     $t0, 1($s0)
        la      $t9, f3
        RESULT  3, $t9
f3:     sw      $t0, 2($s0)
        la      $t9, f4
        RESULT  4, $t9
f4:     sh      $t0, 1($s0)
        la      $t9, f5
        RESULT  5, $t9
        addiu   $t8, $t9, 0x102         # a misaligned target
f5:     jr      $t8
        nop
        la      $t9, f6
        RESULT  6, $t9
        addiu   $t8, $t9, 0x101
f6:     jalr    $t8
        nop
        RESULT  7, $s6
        lw      $v0, 0($s0)             # nothing was stored by the faulting stores
        RESULT  8, $v0
        FINISH

handler:
        mfc0    $k0, $14
        sll     $k1, $s6, 4
        addu    $k1, $k1, $s7
        sw      $k0, LOG($k1)
        mfc0    $at, $13
        sw      $at, (LOG + 4)($k1)
        mfc0    $at, $8
        sw      $at, (LOG + 8)($k1)
        mfc0    $at, $12
        sw      $at, (LOG + 12)($k1)
        addiu   $s6, $s6, 1
        addiu   $k0, $k0, 4
        jr      $k0
        rfe
handler_end:

        .data
data:   .word   0x01020304, 0
