# Counts VBlank interrupts with its own handler at the RAM exception vector. It leaves the status
# register's BEV bit as the boot handed it over (it only sets IEc and IM2), so it runs only when
# the boot cleared BEV as a BIOS does. The count is kept in the scratchpad's first word and drawn
# into VRAM at (0, 511) as one word, so the run report and a VRAM dump both show it; after COUNT
# interrupts the program returns to PC 0, which ends the boot.
        .include "exception_vector.inc"
        .set noreorder
        .set noat

        .equ IO,        0x1F80
        .equ GP0,       0x1810
        .equ I_STAT,    0x1070
        .equ I_MASK,    0x1074
        .equ COUNT,     300

        .text
        .globl  _start
_start:
        b       main
        nop
handler:
        lui     $k0, IO
        li      $k1, 0xFFFFFFFE
        sw      $k1, I_STAT($k0)            # acknowledge VBlank
        lw      $k1, 0($k0)                 # the count, in the scratchpad
        nop
        addiu   $k1, $k1, 1
        sw      $k1, 0($k0)
        lui     $k1, 0xA000                 # CPU to VRAM: (0, 511), 2 x 1 pixels
        sw      $k1, GP0($k0)
        lui     $k1, 511
        sw      $k1, GP0($k0)
        lui     $k1, 1
        ori     $k1, $k1, 2
        sw      $k1, GP0($k0)
        lw      $k1, 0($k0)
        nop
        sw      $k1, GP0($k0)
        mfc0    $k0, $14
        nop
        jr      $k0
        rfe

main:
        lui     $s0, IO
        sw      $zero, 0($s0)               # count = 0
        INSTALL_EXCEPTION_VECTOR handler
        sw      $zero, I_STAT($s0)
        li      $t1, 1
        sw      $t1, I_MASK($s0)            # VBlank only
        mfc0    $t1, $12
        nop
        ori     $t1, $t1, 0x401             # IEc and IM2; BEV stays as the boot left it
        mtc0    $t1, $12

        li      $s2, COUNT
1:      lw      $t0, 0($s0)
        nop
        sltu    $t0, $t0, $s2
        bnez    $t0, 1b
        nop
        mfc0    $t1, $12
        nop
        srl     $t1, $t1, 1
        sll     $t1, $t1, 1                 # IEc off: no more interrupts
        mtc0    $t1, $12
        nop
        jr      $zero                       # back to PC 0: the boot is over
        nop
