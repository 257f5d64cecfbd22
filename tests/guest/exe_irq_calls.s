# Interrupts landing all over a loop of calls, returns and branches, and interrupts enabled by a
# move to SR or raised by a move to Cause. Root counter 2 counts the system clock to a target of
# 997, resets there and raises its interrupt every time (mode 0x58), so over the passes the
# interrupts fall on every place of the loop, the check points after its transfers among them.
# Every 64th pass disables interrupts through SR, raises software interrupt 0 through Cause and
# enables both again: what was held meanwhile is taken right after the move to SR. Every 64th pass
# half-way between those, moves to SR and Cause leave software interrupt 0 pending while IEc is
# clear, a branch takes a check point with it held, and an RFE outside any exception sets IEc from
# IEp: the check point after the next branch takes it (a move that kept a quiet answer from an
# earlier check point would let it wait). The handler acknowledges and counts what it finds
# pending, the timer and the software interrupt apart, and returns.
        .include "exception_vector.inc"
        .set noreorder
        .set noat
        .equ    TIMER_ENTRIES, 0x80100000
        .equ    SOFT_ENTRIES,  0x80100004
        .equ    PASSES,        0x80100008
        .text
        .globl  _start
_start:
        b       main
        nop
handler:
        lui     $k0, 0x1F80
        lw      $k1, 0x1070($k0)
        nop
        andi    $k1, $k1, 0x40
        beqz    $k1, soft
        li      $k1, ~0x40
        sw      $k1, 0x1070($k0)            # acknowledge root counter 2
        lui     $k0, %hi(TIMER_ENTRIES)
        lw      $k1, %lo(TIMER_ENTRIES)($k0)
        nop
        addiu   $k1, $k1, 1
        sw      $k1, %lo(TIMER_ENTRIES)($k0)
soft:
        mfc0    $k1, $13                    # Cause
        lui     $k0, %hi(SOFT_ENTRIES)
        andi    $k1, $k1, 0x100
        beqz    $k1, done
        nop
        mtc0    $zero, $13                  # software interrupt 0 served
        lw      $k1, %lo(SOFT_ENTRIES)($k0)
        nop
        addiu   $k1, $k1, 1
        sw      $k1, %lo(SOFT_ENTRIES)($k0)
done:
        mfc0    $k0, $14
        nop
        jr      $k0
        rfe
main:
        INSTALL_EXCEPTION_VECTOR handler
        li      $sp, 0x801FFF00
        lui     $t0, 0x1F80
        sw      $zero, 0x1070($t0)          # nothing pending
        li      $t1, 0x40
        sw      $t1, 0x1074($t0)            # root counter 2 only
        li      $t1, 997
        sw      $t1, 0x1128($t0)
        li      $t1, 0x58
        sw      $t1, 0x1124($t0)            # system clock, reset at target, repeated interrupt
        li      $s0, 0x401                  # IEc and IM2
        li      $s1, 0x501                  # and software interrupt 0
        li      $s3, 0x504                  # IEp, IM0 and IM2, IEc clear
        li      $s4, 32
        mtc0    $s0, $12
loop:
        jal     outer
        addiu   $a0, $a0, 1
        addiu   $s2, $s2, 1
        andi    $t2, $s2, 63
        beq     $t2, $s4, held
        nop
        bnez    $t2, loop
        nop
        mtc0    $zero, $12                  # interrupts off
        li      $t3, 0x100
        mtc0    $t3, $13                    # software interrupt 0, held while SR masks it
        addiu   $t4, $t4, 1
        mtc0    $s1, $12                    # taken here, with a timer interrupt held meanwhile
        addiu   $t4, $t4, 1
        lui     $t5, %hi(PASSES)
        b       loop
        sw      $s2, %lo(PASSES)($t5)
held:
        mtc0    $s3, $12                    # IEc clear, so nothing is taken yet
        li      $t3, 0x100
        mtc0    $t3, $13                    # software interrupt 0, held
        b       1f                          # a check point with it pending and held
        addiu   $t4, $t4, 1
1:      rfe                                 # IEc from IEp
        b       2f                          # taken at this check point
        addiu   $t4, $t4, 1
2:      b       loop
        addiu   $t4, $t4, 1
# Saves ra, calls inner and returns.
outer:
        addiu   $sp, $sp, -8
        sw      $ra, 4($sp)
        jal     inner
        addu    $v0, $v0, $a0
        lw      $ra, 4($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 8
inner:
        addu    $v1, $v1, $v0
        jr      $ra
        addiu   $t6, $t6, 1
