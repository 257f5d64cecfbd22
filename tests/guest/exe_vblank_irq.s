# Installs its own exception handler, enables the VBlank interrupt and waits in a loop. The
# handler counts its entries, acknowledges VBlank in I_STAT, keeps the I_STAT it read back and
# returns. The handler sits at a fixed address (load address + 8) so the host can watch for it.
        .include "exception_vector.inc"
        .set noreorder
        .set noat
        .equ    ENTRIES,   0x80100000       # handler entries
        .equ    ISTAT_AFTER, 0x80100004     # I_STAT read back after the acknowledge
        .text
        .globl  _start
_start:
        b       main
        nop
handler:
        lui     $k0, 0x1F80
        li      $k1, 0xFFFFFFFE
        sw      $k1, 0x1070($k0)            # acknowledge VBlank (bit 0)
        lw      $k1, 0x1070($k0)
        lui     $k0, %hi(ISTAT_AFTER)
        sw      $k1, %lo(ISTAT_AFTER)($k0)
        lw      $k1, %lo(ENTRIES)($k0)
        nop
        addiu   $k1, $k1, 1
        sw      $k1, %lo(ENTRIES)($k0)
        mfc0    $k0, $14
        nop
        jr      $k0
        rfe
main:
        INSTALL_EXCEPTION_VECTOR handler
        lui     $t0, 0x1F80
        sw      $zero, 0x1070($t0)          # nothing pending
        li      $t1, 1
        sw      $t1, 0x1074($t0)            # VBlank only
        li      $t1, 0x401
        mtc0    $t1, $12                    # IEc and IM2
wait:
        b       wait
        nop
