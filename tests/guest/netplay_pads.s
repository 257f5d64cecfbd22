# A netplay match's guest: after each VBlank interrupt (its own handler counts them) it polls the
# pad on connector 0 and then on connector 1 (01 42 00 00 00), folds the two button bytes of each
# into a running hash and keeps the last button words, and after FRAMES VBlanks returns to PC 0,
# which ends the run. What it read is machine state, so two peers that delivered different pads
# end with different core digests. The last SETTLE frames read no pad: the peers end at different
# moments, and a rollback peer may still be correcting a misprediction of the last pads it read
# when the other one has already left; the settling frames give it the time to do so while the
# other is still there. The wait for a VBlank divides (MFLO waits for the divider),
# which lets a frame pass in few interpreted instructions (netplay runs without idle skipping).
        .include "exception_vector.inc"
        .set noreorder
        .set noat

        .equ RESULTS,      0x80100000       # +0 VBlank count, +4 hash, +8 pad 1 word, +12 pad 2 word, +16 polls
        .equ IO,           0x1F80
        .equ SIO_DATA,     0x1040
        .equ SIO_STAT,     0x1044
        .equ SIO_CTRL,     0x104A
        .equ I_STAT,       0x1070
        .equ I_MASK,       0x1074
        .equ STAT_RX,      0x0002
        .equ CTRL_PORT0,   0x1013           # TX enable, select, acknowledge, ACK interrupt enable
        .equ CTRL_PORT1,   0x3013           # the same on connector 1
        .equ IRQ_SIO_BIT,  7
        .equ ACK_WAIT,     300
        .ifndef FRAMES
        .equ FRAMES,       3000
        .endif
        .equ SETTLE,       240

        .text
        .globl  _start
_start:
        b       main
        nop
        .include "netplay_pad_exchange.inc"

# Polls the pad selected by s4; returns its button word (low byte first) in v1.
poll_pad:
        move    $s6, $ra
        jal     exchange
        li      $a0, 0x01
        jal     exchange
        li      $a0, 0x42
        jal     exchange
        move    $a0, $zero
        jal     exchange
        move    $a0, $zero
        move    $v1, $v0
        jal     exchange
        move    $a0, $zero
        sll     $v0, $v0, 8
        or      $v1, $v1, $v0
        sh      $zero, SIO_CTRL($s0)        # deselect
        jr      $s6
        nop

# hash = (hash ^ a0) * 16777619 (FNV-1a step over one 16-bit word)
fold:
        lw      $t0, %lo(RESULTS + 4)($s1)
        li      $t1, 16777619
        xor     $t0, $t0, $a0
        multu   $t0, $t1
        mflo    $t0
        sw      $t0, %lo(RESULTS + 4)($s1)
        jr      $ra
        nop

main:
        lui     $s0, IO
        lui     $s1, %hi(RESULTS)
        sw      $zero, %lo(RESULTS)($s1)
        li      $t0, 0x811C9DC5
        sw      $t0, %lo(RESULTS + 4)($s1)
        sw      $zero, %lo(RESULTS + 16)($s1)

        INSTALL_EXCEPTION_VECTOR handler
        sw      $zero, I_STAT($s0)
        li      $t1, 1
        sw      $t1, I_MASK($s0)            # VBlank only
        li      $t1, 0x401
        mtc0    $t1, $12                    # IEc and IM2

        move    $s7, $zero                  # the VBlank count last polled at
        li      $s5, 7                      # a divisor: each division keeps HI/LO busy for 36 cycles
frame:
        .rept   8
        div     $zero, $s7, $s5
        mflo    $t3
        .endr
        lw      $t0, %lo(RESULTS)($s1)
        nop
        beq     $t0, $s7, frame             # wait for the next VBlank
        nop
        move    $s7, $t0
        li      $t1, FRAMES
        sltu    $t1, $t0, $t1
        beqz    $t1, done
        nop
        li      $t1, FRAMES - SETTLE
        sltu    $t1, $t0, $t1
        beqz    $t1, frame                  # settling: no pad is read
        nop
        li      $s4, CTRL_PORT0
        jal     poll_pad
        nop
        sw      $v1, %lo(RESULTS + 8)($s1)
        jal     fold
        move    $a0, $v1
        li      $s4, CTRL_PORT1
        jal     poll_pad
        nop
        sw      $v1, %lo(RESULTS + 12)($s1)
        jal     fold
        move    $a0, $v1
        lw      $t0, %lo(RESULTS + 16)($s1)
        nop
        addiu   $t0, $t0, 1
        b       frame
        sw      $t0, %lo(RESULTS + 16)($s1)

done:
        mtc0    $zero, $12                  # no more interrupts
        nop
        jr      $zero                       # back to PC 0: the run is over
        nop
