# The shadow-diff overlay: guest functions whose native bodies the shard fixture
# (tests/codecache/shards/fixture.c) provides. Loaded at 0x80100800, beside shard_overlay in its page.
        .set noreorder
        .set noat
        .text
        .globl  _start
_start:
# 0x800 sum_pair(a0 = in, a1 = out): v0 = in[0] + in[1], out[0] = v0, v1 = 5.
ovl_match:
        lw      $t0, 0($a0)
        lw      $t1, 4($a0)
        nop
        addu    $v0, $t0, $t1
        sw      $v0, 0($a1)
        jr      $ra
        li      $v1, 5
        .org    0x100
# 0x900 the same code; its native body leaves a different v1.
ovl_wrong:
        lw      $t0, 0($a0)
        lw      $t1, 4($a0)
        nop
        addu    $v0, $t0, $t1
        sw      $v0, 0($a1)
        jr      $ra
        li      $v1, 5
        .org    0x200
# 0xA00 reads I_STAT.
ovl_io:
        lui     $t0, 0x1F80
        lw      $v0, 0x1070($t0)
        jr      $ra
        nop
        .org    0x300
# 0xB00 v0 = a0 + a0; its native body escapes first.
ovl_escape:
        jr      $ra
        addu    $v0, $a0, $a0
        .org    0x400
