# A netplay guest that drives the pads' modes from what it reads: after each VBlank it polls
# connector 0 with a read-all request (01 42 rr 00 ..., 35 bytes: a multitap's whole frame) and
# connector 1 (9 bytes), folding every byte it receives into a running hash. The buttons each poll
# read choose what it does next on that connector: bit 4 pressed asks the multitap for read-all
# frames at the next poll; bit 5 pressed enters configuration mode, sets the mode (bit 6 pressed:
# analog) and locks it (bit 7 pressed) or unlocks it, and leaves configuration mode. So the mode
# locks, the configuration capability and the multitap's read-all state all shape what it reads
# later, and two machines given different pads end with different core digests. The wait for a
# VBlank divides (MFLO waits for the divider), as netplay_pads does.
        .include "exception_vector.inc"
        .set noreorder
        .set noat

        .equ RESULTS,      0x80100000       # +0 VBlank count, +4 hash, +8 polls, +12/+13 read-all byte per connector
        .equ REPLY,        0x80100040       # the bytes of the last exchange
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
        .equ ACK_WAIT,     200
        .equ POLL_LONG,    35
        .equ POLL_SHORT,   9
        .equ CFG_BYTES,    9
        .ifndef FRAMES
        .equ FRAMES,       3000
        .endif

        .text
        .globl  _start
_start:
        b       main
        nop
        .include "netplay_pad_exchange.inc"

# Sends a2 bytes from a1 to the device selected by s4, keeps the answers at REPLY and folds each
# into the hash (FNV-1a), then deselects.
transfer:
        move    $s6, $ra
        li      $s2, REPLY
3:      lbu     $a0, 0($a1)
        jal     exchange
        nop
        sb      $v0, 0($s2)
        lw      $t0, %lo(RESULTS + 4)($s1)
        li      $t1, 16777619
        xor     $t0, $t0, $v0
        multu   $t0, $t1
        mflo    $t0
        sw      $t0, %lo(RESULTS + 4)($s1)
        addiu   $a1, $a1, 1
        addiu   $s2, $s2, 1
        addiu   $a2, $a2, -1
        bnez    $a2, 3b
        nop
        sh      $zero, SIO_CTRL($s0)        # deselect
        jr      $s6
        nop

# One connector's turn: s4 its CTRL, s3 the address of its read-all byte in RESULTS, a2 the poll's
# length. The poll's buttons choose the next read-all byte and whether the mode is set.
connector:
        move    $s5, $ra
        lbu     $t0, 0($s3)
        la      $a1, poll
        sb      $t0, 2($a1)
        jal     transfer
        nop
        lbu     $t7, %lo(REPLY + 3)($s1)    # buttons, low byte (active low)
        nop
        andi    $t0, $t7, 0x10
        sltiu   $t0, $t0, 1                 # bit 4 pressed: read-all at the next poll
        sb      $t0, 0($s3)
        andi    $t0, $t7, 0x20
        bnez    $t0, 4f                     # bit 5 released: no mode change
        nop
        la      $a1, config_on
        jal     transfer
        li      $a2, CFG_BYTES
        la      $a1, set_mode
        andi    $t0, $t7, 0x40
        sltiu   $t0, $t0, 1                 # bit 6 pressed: analog
        sb      $t0, 3($a1)
        andi    $t0, $t7, 0x80
        li      $t1, 0x02                   # released: unlock
        bnez    $t0, 5f
        nop
        li      $t1, 0x03                   # pressed: lock
5:      sb      $t1, 4($a1)
        jal     transfer
        li      $a2, CFG_BYTES
        la      $a1, config_off
        jal     transfer
        li      $a2, CFG_BYTES
4:      jr      $s5
        nop

main:
        lui     $s0, IO
        lui     $s1, %hi(RESULTS)
        sw      $zero, %lo(RESULTS)($s1)
        li      $t0, 0x811C9DC5
        sw      $t0, %lo(RESULTS + 4)($s1)
        sw      $zero, %lo(RESULTS + 8)($s1)
        sw      $zero, %lo(RESULTS + 12)($s1)

        INSTALL_EXCEPTION_VECTOR handler
        sw      $zero, I_STAT($s0)
        li      $t1, 1
        sw      $t1, I_MASK($s0)            # VBlank only
        li      $t1, 0x401
        mtc0    $t1, $12                    # IEc and IM2

        move    $s7, $zero                  # the VBlank count last polled at
        li      $t8, 7                      # a divisor: each division keeps HI/LO busy for 36 cycles
frame:
        .rept   8
        div     $zero, $s7, $t8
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
        li      $s4, CTRL_PORT0
        li      $s3, RESULTS + 12
        jal     connector
        li      $a2, POLL_LONG
        li      $s4, CTRL_PORT1
        li      $s3, RESULTS + 13
        jal     connector
        li      $a2, POLL_SHORT
        lw      $t0, %lo(RESULTS + 8)($s1)
        nop
        addiu   $t0, $t0, 1
        b       frame
        sw      $t0, %lo(RESULTS + 8)($s1)

done:
        mtc0    $zero, $12                  # no more interrupts
        nop
        jr      $zero                       # back to PC 0: the run is over
        nop

        .data
poll:       .byte 0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
            .byte 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
            .byte 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
config_on:  .byte 0x01, 0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00
set_mode:   .byte 0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00
config_off: .byte 0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00
