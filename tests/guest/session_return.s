# Returns to PC 0 at once: the shortest boot, for tests that run the whole runtime in process.
        .set noreorder
        .text
        .globl  _start
_start:
        jr      $zero
        nop
