# Calls the overlay's checksum function (tests/guest/shard_overlay.s, loaded at 0x80100000) on
# 64 words, 32 times, folding the results into s2; calls its bad-entry function once; then stops
# at 0x100 (the host's stop PC). The words are made here: w[i] = i * 0x01010101 + 0x1234.
        .set noreorder
        .text
        .globl  _start
_start:
        lui     $s0, 0x8018                 # words at 0x80180000
        li      $t0, 64
        move    $t1, $s0
        li      $t2, 0x1234
        li      $t3, 0x01010101
fill:   sw      $t2, 0($t1)
        addu    $t2, $t2, $t3
        addiu   $t0, $t0, -1
        bne     $t0, $zero, fill
        addiu   $t1, $t1, 4
        li      $s1, 32
        move    $s2, $zero
again:  move    $a0, $s0
        li      $a1, 64
        lui     $a2, 0x8019                 # out at 0x80190000
        jal     0x80100000
        nop
        addu    $s2, $s2, $v0
        addiu   $s1, $s1, -1
        bne     $s1, $zero, again
        nop
        jal     0x80100200
        nop
        addu    $s2, $s2, $v0
        .org    0x100
done:   b       done
        nop
