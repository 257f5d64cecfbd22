# Calls BIOS function B0:3D (putchar on a real BIOS) with 'A', which the test boot ROM does not
# provide. With no table there, the call runs on through empty low RAM into the kernel, which boots
# the program again; the second boot finds the flag it left and returns to PC 0.
        .set noreorder
        .equ    FLAG,       0x80100000
        .equ    FLAG_VALUE, 0x0B105C0D
        .text
        .globl  _start
_start:
        li      $t0, FLAG
        lw      $t1, 0($t0)
        li      $t2, FLAG_VALUE
        beq     $t1, $t2, done
        nop
        sw      $t2, 0($t0)
        li      $a0, 0x41
        li      $t2, 0xB0
        jalr    $t2
        li      $t1, 0x3D
done:
        jr      $zero
        nop
