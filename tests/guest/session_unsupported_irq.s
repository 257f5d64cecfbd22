# Takes the first VBlank interrupt with a handler whose first instruction is one the console's CPU
# does not run (coprocessor 3): the interpreter refuses it inside the interrupt, and the run must
# end as a failure naming it.
        .include "exception_vector.inc"
        .set noreorder
        .set noat
        .text
        .globl  _start
_start:
        b       main
        nop
handler:
        .word   0x4C000000                      # COP3
        nop
main:
        INSTALL_EXCEPTION_VECTOR handler
        lui     $t0, 0x1F80
        sw      $zero, 0x1070($t0)              # nothing pending
        li      $t1, 1
        sw      $t1, 0x1074($t0)                # VBlank only
        li      $t1, 0x401
        mtc0    $t1, $12                        # IEc and IM2
1:      b       1b
        nop
