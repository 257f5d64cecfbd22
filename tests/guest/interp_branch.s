# Branches and jumps with their delay slots. A case starts with v0 = 0; the delay slot adds 1,
# the fall-through path 0x10 and the target 0x100: taken leaves 0x101, not taken 0x111.
        .include "interp_cases.inc"

        .macro BRANCH_CASE n, insn:vararg
        move    $v0, $zero
        \insn, 1f
        addiu   $v0, $v0, 1
        addiu   $v0, $v0, 0x10
1:      addiu   $v0, $v0, 0x100
        RESULT  \n, $v0
        .endm

        .text
        .globl  _start
_start:
        START
        li      $t0, 1
        li      $t1, -1
        BRANCH_CASE 0, beq $t0, $t0
        BRANCH_CASE 1, beq $t0, $zero
        BRANCH_CASE 2, bne $t0, $zero
        BRANCH_CASE 3, bne $t0, $t0
        BRANCH_CASE 4, blez $zero
        BRANCH_CASE 5, blez $t0
        BRANCH_CASE 6, bgtz $t0
        BRANCH_CASE 7, bgtz $zero
        BRANCH_CASE 8, bltz $t1
        BRANCH_CASE 9, bltz $zero
        BRANCH_CASE 10, bgez $zero
        BRANCH_CASE 11, bgez $t1

        # BLTZAL / BGEZAL link pc + 8 whether taken or not: ra - site is 8.
        la      $t2, 2f
2:      BRANCH_CASE 12, bltzal $t1
        subu    $v1, $ra, $t2
        RESULT  13, $v1
        la      $t2, 3f
3:      BRANCH_CASE 14, bgezal $t1
        subu    $v1, $ra, $t2
        RESULT  15, $v1

        # J runs its delay slot and lands.
        move    $v0, $zero
        j       4f
        addiu   $v0, $v0, 1
        addiu   $v0, $v0, 0x10
4:      addiu   $v0, $v0, 0x100
        RESULT  16, $v0

        # JAL: link, delay slot, callee runs and returns.
        move    $v0, $zero
        move    $v1, $zero
        la      $t2, 5f
5:      jal     callee
        addiu   $v0, $v0, 1
        subu    $t3, $ra, $t2
        RESULT  17, $t3
        RESULT  18, $v0
        RESULT  19, $v1

        # JR lands on its register's target.
        move    $v0, $zero
        la      $t4, 6f
        jr      $t4
        addiu   $v0, $v0, 1
        addiu   $v0, $v0, 0x10
6:      addiu   $v0, $v0, 0x100
        RESULT  20, $v0

        # JALR with rd = 0 links into r31.
        move    $v0, $zero
        move    $v1, $zero
        move    $ra, $zero
        la      $t4, callee
        la      $t2, 7f
7:      .word   0x01800009              # jalr $zero, $t4
        addiu   $v0, $v0, 1
        subu    $t3, $ra, $t2
        RESULT  21, $t3
        RESULT  22, $v1

        # JALR rd = t5: the link goes there and ra is untouched.
        move    $v1, $zero
        move    $ra, $zero
        la      $t2, 8f
8:      jalr    $t5, $t4
        nop
        subu    $t3, $t5, $t2
        RESULT  23, $t3
        RESULT  24, $ra
        FINISH

# Leaves 0x55 in v1 and returns; with ra = 0 (JALR rd case) it returns through t5.
callee:
        li      $v1, 0x55
        bnez    $ra, 9f
        nop
        jr      $t5
        nop
9:      jr      $ra
        nop
