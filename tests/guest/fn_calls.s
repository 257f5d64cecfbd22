# Calls and returns for the function trace. The host dispatches main with ra at a stop address
# and v0 = 0; main calls leaf twice through JAL, makes one computed jump through t9 (not a
# return), and returns through ra with v0 = 5 + 7 + 0x100.
        .set noreorder
        .text
        .globl  _start
_start:
# 0x00: main.
main:
        addiu   $sp, $sp, -8
        sw      $ra, 0($sp)
        jal     leaf
        li      $a0, 5
        jal     leaf
        li      $a0, 7
        la      $t9, 1f
        jr      $t9
        nop
1:      lw      $ra, 0($sp)
        addiu   $sp, $sp, 8
        jr      $ra
        addiu   $v0, $v0, 0x100
        .org    0x40
# 0x40: leaf adds a0 to v0.
leaf:
        jr      $ra
        addu    $v0, $v0, $a0
