# Builds an ordering table in RAM with the OT clearer, links one GP0 packet (a 4 x 2 image upload
# to VRAM (20, 10)) into entry 2, sends the table to the GPU as a linked list, waits for the
# channel to finish and reports. DICR enables the GPU channel's interrupt, so I_STAT bit 3 must be
# set afterwards; the program keeps the I_STAT it saw at 0x80100040.
        .include "selftest.inc"
        .set noreorder
        .equ    OT,       0x80100000         # 4 entries
        .equ    PACKET,   0x80100100
        .equ    SEEN_ISTAT, 0x80100040
        .text
        .globl  _start
_start:
        lui     $s0, 0x1F80
        li      $t0, 0x0FEDCBA9
        sw      $t0, 0x10F0($s0)             # DPCR: every channel on
        li      $t0, 0x00840000
        sw      $t0, 0x10F4($s0)             # DICR: master + GPU channel
        # Clear the table: MADR = last entry, 4 entries, start.
        li      $t0, OT + 12
        sw      $t0, 0x10E0($s0)
        li      $t0, 4
        sw      $t0, 0x10E4($s0)
        li      $t0, 0x11000002
        sw      $t0, 0x10E8($s0)
        # Link the packet into entry 2: packet.next = entry.next; entry.next = packet.
        li      $t1, OT + 8
        lw      $t2, 0($t1)
        li      $t3, PACKET
        li      $t4, 0x00FFFFFF
        and     $t2, $t2, $t4
        lui     $t5, 0x0700                  # 7 payload words
        or      $t2, $t2, $t5
        sw      $t2, 0($t3)
        and     $t6, $t3, $t4
        sw      $t6, 0($t1)
        la      $t7, payload
        li      $t8, 7
        addiu   $t3, $t3, 4
1:      lw      $t9, 0($t7)
        addiu   $t7, $t7, 4
        sw      $t9, 0($t3)
        addiu   $t8, $t8, -1
        bnez    $t8, 1b
        addiu   $t3, $t3, 4
        # Send the table: linked list, RAM to GPU.
        li      $t0, OT + 12
        sw      $t0, 0x10A0($s0)
        sw      $zero, 0x10A4($s0)
        li      $t0, 0x01000401
        sw      $t0, 0x10A8($s0)
2:      lw      $t0, 0x10A8($s0)
        lui     $t1, 0x0100
        and     $t0, $t0, $t1
        bnez    $t0, 2b
        nop
        lw      $t0, 0x1070($s0)
        li      $t1, SEEN_ISTAT
        sw      $t0, 0($t1)
        andi    $t0, $t0, 8
        beqz    $t0, fail
        nop
        SELFTEST_VERDICT
        .data
payload:
        .word   0xA0000000, (10 << 16) | 20, (2 << 16) | 4
        .word   0x00020001, 0x00040003, 0x00060005, 0x00080007
