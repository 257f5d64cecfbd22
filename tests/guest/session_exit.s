# A whole session's guest: writes one memory-card sector through SIO0 (card 1, sector 0x0100, a
# byte pattern), then takes VBlank interrupts with its own handler until 120 have arrived, and
# returns to PC 0, which ends the boot. The card's answer byte to the write ("G" for good) and
# the VBlank count are left in RAM for the host to look at.
        .include "exception_vector.inc"
        .set noreorder
        .set noat

        .equ RESULTS,      0x80100000       # +0 VBlank count, +4 last reply of the card write
        .equ IO,           0x1F80
        .equ SIO_DATA,     0x1040
        .equ SIO_STAT,     0x1044
        .equ SIO_CTRL,     0x104A
        .equ I_STAT,       0x1070
        .equ I_MASK,       0x1074
        .equ STAT_RX,      0x0002
        .equ CTRL_SELECT,  0x1013           # TX enable, select connector 0, acknowledge, ACK interrupt
        .equ IRQ_SIO_BIT,  7
        .equ ACK_WAIT,     300
        .equ SECTOR_MSB,   0x01
        .equ SECTOR_LSB,   0x00
        .ifndef VBLANKS
        .equ VBLANKS,      120
        .endif

        .text
        .globl  _start
_start:
        b       main
        nop
handler:
        lui     $k0, 0x1F80
        li      $k1, 0xFFFFFFFE
        sw      $k1, I_STAT($k0)            # acknowledge VBlank
        lui     $k0, %hi(RESULTS)
        lw      $k1, %lo(RESULTS)($k0)
        nop
        addiu   $k1, $k1, 1
        sw      $k1, %lo(RESULTS)($k0)
        mfc0    $k0, $14
        nop
        jr      $k0
        rfe

# Sends the byte in a0 to the selected device and returns its answer in v0.
exchange:
        li      $t5, ~(1 << IRQ_SIO_BIT)
        sw      $t5, I_STAT($s0)
        sh      $s4, SIO_CTRL($s0)
        sb      $a0, SIO_DATA($s0)
1:      lhu     $t6, SIO_STAT($s0)
        nop
        andi    $t6, $t6, STAT_RX
        beqz    $t6, 1b
        nop
        lbu     $v0, SIO_DATA($s0)
        li      $t6, ACK_WAIT
2:      addiu   $t6, $t6, -1
        bnez    $t6, 2b
        nop
        jr      $ra
        nop

main:
        lui     $s0, IO
        li      $s4, CTRL_SELECT
        sh      $s4, SIO_CTRL($s0)          # select connector 0: card 1

        la      $s1, header                 # 81 57 00 00 msb lsb
        li      $s2, 6
3:      lbu     $a0, 0($s1)
        jal     exchange
        addiu   $s1, $s1, 1
        addiu   $s2, $s2, -1
        bnez    $s2, 3b
        nop

        li      $s3, SECTOR_MSB ^ SECTOR_LSB    # checksum: MSB ^ LSB ^ every data byte
        li      $s2, 0                      # byte index
4:      sll     $t0, $s2, 3
        subu    $t0, $t0, $s2               # i * 7
        addiu   $a0, $t0, 0x11
        andi    $a0, $a0, 0xFF
        xor     $s3, $s3, $a0
        jal     exchange
        addiu   $s2, $s2, 1
        sltiu   $t0, $s2, 128
        bnez    $t0, 4b
        nop
        jal     exchange
        move    $a0, $s3                    # the checksum
        li      $s2, 3                      # three trailing bytes; the last answer is the status
5:      jal     exchange
        move    $a0, $zero
        addiu   $s2, $s2, -1
        bnez    $s2, 5b
        nop
        sh      $zero, SIO_CTRL($s0)        # deselect
        lui     $t0, %hi(RESULTS)
        sw      $zero, %lo(RESULTS)($t0)
        sw      $v0, %lo(RESULTS + 4)($t0)

        INSTALL_EXCEPTION_VECTOR handler
        sw      $zero, I_STAT($s0)
        li      $t1, 1
        sw      $t1, I_MASK($s0)            # VBlank only
        li      $t1, 0x401
        mtc0    $t1, $12                    # IEc and IM2

        lui     $s1, %hi(RESULTS)
        li      $s2, VBLANKS
7:      lw      $t0, %lo(RESULTS)($s1)
        nop
        sltu    $t0, $t0, $s2
        bnez    $t0, 7b
        nop
        mtc0    $zero, $12                  # no more interrupts
        nop
        jr      $zero                       # back to PC 0: the boot is over
        nop


        .section .rodata
header:
        .byte   0x81, 0x57, 0x00, 0x00, SECTOR_MSB, SECTOR_LSB
