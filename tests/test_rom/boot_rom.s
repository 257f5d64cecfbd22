# Boot ROM of the test backend: a reset routine that copies a tiny kernel into RAM and enters it.
#
# The kernel installs the exception vector at 0x80000080, and boots the program whose entry, gp
# and sp a loader left in the boot parameter block at 0x8000F800 (magic first); without one it
# idles. Before it enters the program it clears the status register's BEV bit, as a BIOS does, so
# the program's interrupts and exceptions reach the RAM vector. Its exception handler acknowledges
# every enabled pending interrupt line and returns (past the instruction for a SYSCALL).
#
# The C++ side of the backend reads the copy table at ROM offset 0x100 and does what the reset
# routine does; both must agree with the layout below.

        .set    noreorder
        .set    noat

        .equ    KERNEL_RAM,   0x80001000      # where the kernel body runs
        .equ    VECTOR_RAM,   0x80000080
        .equ    BOOT_PARAMS,  -0x800          # from 0x80010000, i.e. 0x8000F800: magic, pc, gp, sp
        .equ    BOOT_MAGIC,   0x544F4F42      # "BOOT"
        .equ    SAVE_T0,      0x7F0           # the handler's one saved register (0x800007F0)
        .equ    TABLE_MAGIC,  0x4D4F5254      # "TROM"

        .text
        .globl  _start
_start:
        lui     $t0, %hi(copy_table)
        addiu   $t0, $t0, %lo(copy_table)
        lw      $t1, 8($t0)                     # entries
        addiu   $t2, $t0, 12
1:      beq     $t1, $zero, 3f
        nop
        lw      $t3, 0($t2)                     # ROM offset
        lw      $t4, 4($t2)                     # RAM destination
        lw      $t5, 8($t2)                     # length in bytes
        lui     $t6, 0xBFC0
        addu    $t3, $t3, $t6
2:      lw      $t7, 0($t3)
        addiu   $t3, $t3, 4
        sw      $t7, 0($t4)
        addiu   $t5, $t5, -4
        bgtz    $t5, 2b
        addiu   $t4, $t4, 4
        addiu   $t2, $t2, 12
        b       1b
        addiu   $t1, $t1, -1
3:      lw      $t0, 4($t0)                     # kernel entry
        nop
        jr      $t0
        nop

        .org    0x100
copy_table:
        .word   TABLE_MAGIC
        .word   KERNEL_RAM                      # entry
        .word   2                               # entries: ROM offset, RAM address, bytes
        .word   vector - _start, VECTOR_RAM, vector_end - vector
        .word   kernel - _start, KERNEL_RAM, kernel_end - kernel

        .org    0x200
vector:
        lui     $k0, %hi(KERNEL_RAM + (handler - kernel))
        addiu   $k0, $k0, %lo(KERNEL_RAM + (handler - kernel))
        jr      $k0
        nop
vector_end:

        .org    0x300
kernel:
        lui     $t0, 0x8001
        lw      $t1, BOOT_PARAMS($t0)
        lui     $t2, %hi(BOOT_MAGIC)
        addiu   $t2, $t2, %lo(BOOT_MAGIC)
        bne     $t1, $t2, idle
        nop
        mfc0    $t4, $12                        # SR
        lui     $t5, 0xFFBF
        ori     $t5, $t5, 0xFFFF
        and     $t4, $t4, $t5                   # BEV (bit 22) off: the RAM vector from now on
        mtc0    $t4, $12
        lw      $gp, BOOT_PARAMS + 8($t0)
        lw      $sp, BOOT_PARAMS + 12($t0)
        lw      $t3, BOOT_PARAMS + 4($t0)
        nop
        jr      $t3
        move    $fp, $sp
idle:
        b       idle
        nop

handler:
        sw      $t0, SAVE_T0($zero)
        lui     $k0, 0x1F80
        lw      $k1, 0x1070($k0)                # I_STAT
        lw      $t0, 0x1074($k0)                # I_MASK
        nop
        and     $k1, $k1, $t0
        nor     $k1, $k1, $zero
        sw      $k1, 0x1070($k0)                # a 0 bit acknowledges its line
        lw      $t0, SAVE_T0($zero)
        mfc0    $k1, $13                        # Cause
        mfc0    $k0, $14                        # EPC
        andi    $k1, $k1, 0x7C
        xori    $k1, $k1, 0x20                  # exception code 8: SYSCALL
        bne     $k1, $zero, 1f
        nop
        addiu   $k0, $k0, 4
1:      jr      $k0
        rfe
kernel_end:
