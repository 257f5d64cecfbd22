# Installs its own handler at the BIOS table entry 0xB0 (jr ra; li v0, 0x55) and calls function
# B0:3D through it. The handler serves the call, so the test boot ROM has nothing to name; a v0
# other than the handler's answer stops on BREAK.
        .set noreorder
        .equ    ENTRY_B0,    0x800000B0
        .equ    JR_RA,       0x03E00008
        .equ    LI_V0_0x55,  0x24020055
        .text
        .globl  _start
_start:
        li      $t0, ENTRY_B0
        li      $t1, JR_RA
        sw      $t1, 0($t0)
        li      $t1, LI_V0_0x55
        sw      $t1, 4($t0)
        li      $a0, 0x41
        li      $t2, 0xB0
        jalr    $t2
        li      $t1, 0x3D
        li      $t3, 0x55
        bne     $v0, $t3, wrong
        nop
        jr      $zero
        nop
wrong:
        break   0x55
        nop
