# Installs its own exception handler, enables the VBlank interrupt and waits in a loop. The
# handler counts its entries, acknowledges VBlank in I_STAT at every second entry, keeps the I_STAT
# it read back then and returns. The handler sits at a fixed address (load address + 8) so the host
# can watch for it.
# The waiting loop counts in s0, and every entry adds one to the immediate of the loop's ADDIU.
# VBlank left pending is taken again once the cool-down after the first entry has passed, at a
# check point inside the loop, which by then runs as linked runs trusted since their words were
# last compared: the loop must go on with the new word at once (s0 at the end tells).
        .include "exception_vector.inc"
        .set noreorder
        .set noat
        .equ    ENTRIES,   0x80100000       # handler entries
        .equ    ISTAT_AFTER, 0x80100004     # I_STAT read back after the last acknowledge
        .text
        .globl  _start
_start:
        b       main
        nop
handler:
        lui     $k0, %hi(ENTRIES)
        lw      $k1, %lo(ENTRIES)($k0)
        nop
        addiu   $k1, $k1, 1
        sw      $k1, %lo(ENTRIES)($k0)
        andi    $k1, $k1, 1
        bnez    $k1, patch                  # odd entry: VBlank left pending
        lui     $k0, 0x1F80
        li      $k1, 0xFFFFFFFE
        sw      $k1, 0x1070($k0)            # acknowledge VBlank (bit 0)
        lw      $k1, 0x1070($k0)
        lui     $k0, %hi(ISTAT_AFTER)
        sw      $k1, %lo(ISTAT_AFTER)($k0)
patch:
        la      $k0, count
        lw      $k1, 0($k0)
        nop
        addiu   $k1, $k1, 1                 # the ADDIU's immediate
        sw      $k1, 0($k0)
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
count:  addiu   $s0, $s0, 1                 # rewritten by the handler
        b       wait
        nop
