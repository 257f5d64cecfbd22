# An overlay whose functions the shard fixture (tests/codecache/shards/fixture.c) implements
# natively. Loaded at 0x80100000; every function sits at a fixed offset, which is its shard entry.
        .set noreorder
        .set noat
        .text
        .globl  _start
_start:
# 0x000 checksum(a0 = words, a1 = count >= 1, a2 = out): mixes each word into v0 and stores the
# running value to out[i].
ovl_sum:
        move    $v0, $zero
1:      lw      $t0, 0($a0)
        addiu   $a1, $a1, -1
        addu    $v0, $v0, $t0
        sll     $t1, $v0, 3
        xor     $v0, $v0, $t1
        sw      $v0, 0($a2)
        addiu   $a0, $a0, 4
        bne     $a1, $zero, 1b
        addiu   $a2, $a2, 4
        jr      $ra
        nop
        .org    0x100
# 0x100 stores twice into its own range (the data words at 0x120 and 0x124), returns 7.
ovl_selfmod:
        lui     $t0, 0x8010
        li      $t1, 0x1234
        sw      $t1, 0x120($t0)
        sw      $t1, 0x124($t0)
        jr      $ra
        li      $v0, 7
        .org    0x120
        .word   0
        .word   0
        .org    0x200
# 0x200 returns 42; its native body reports a bad entry instead of running.
ovl_bad:
        jr      $ra
        li      $v0, 42
        .org    0x300
# 0x300 returns 0; its native body makes eight interrupt checks first.
ovl_irq:
        jr      $ra
        move    $v0, $zero
        .org    0x400
