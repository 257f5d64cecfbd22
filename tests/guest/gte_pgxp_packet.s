# A projected vertex travels from the GTE into a GPU packet: RTPS projects V0 = (21, 20, 2000)
# with H = 1000 to the screen point (10.5, 10.0), stored as the integer word (10, 10); SWC2 puts
# the word in the scratchpad, LW and SW move it into vertex A of a flat triangle packet in RAM,
# and the DMA controller sends the packet to the GPU as a one-node linked list. The host then asks
# the precision shadow about the packet's vertex word and looks at what was drawn.
        .include "selftest.inc"
        .set noreorder
        .equ    PACKET,   0x80100100         # header, colour, A, B, C
        .equ    SCRATCH,  0x1F800010

        .macro COP2 command
        .word   0x4A000000 | \command
        .endm
        .macro SETC reg, value
        li      $t0, \value
        ctc2    $t0, $\reg
        .endm

        .text
        .globl  _start
_start:
        lui     $s0, 0x1F80
        # Drawing environment through the GP0 port: area (0,0)-(1023,511), offset 0.
        li      $t0, 0xE3000000
        sw      $t0, 0x1810($s0)
        li      $t0, 0xE4000000 | (511 << 10) | 1023
        sw      $t0, 0x1810($s0)
        li      $t0, 0xE5000000
        sw      $t0, 0x1810($s0)
        # Identity camera at the origin, H = 1000.
        SETC    0, 0x1000                    # RT11, RT12
        SETC    1, 0
        SETC    2, 0x1000                    # RT22, RT23
        SETC    3, 0
        SETC    4, 0x1000                    # RT33
        SETC    5, 0
        SETC    6, 0
        SETC    7, 0
        SETC    24, 0                        # OFX
        SETC    25, 0                        # OFY
        SETC    26, 1000                     # H
        li      $t0, (20 << 16) | 21
        mtc2    $t0, $0                      # VXY0
        li      $t0, 2000
        mtc2    $t0, $1                      # VZ0
        nop
        COP2    0x0180001                    # RTPS
        li      $t1, SCRATCH
        swc2    $14, 0($t1)                  # SXY2 -> scratchpad
        lw      $t2, 0($t1)
        li      $t3, PACKET
        nop
        sw      $t2, 8($t3)                  # vertex A
        li      $t4, 0x00FFFFFF | (4 << 24)  # one node, four words, end of list
        sw      $t4, 0($t3)
        li      $t4, 0x20FFFFFF              # flat triangle, white
        sw      $t4, 4($t3)
        li      $t4, (10 << 16) | 40         # vertex B
        sw      $t4, 12($t3)
        li      $t4, (40 << 16) | 10         # vertex C
        sw      $t4, 16($t3)
        # The integer word the GTE produced must be (10, 10).
        li      $t5, (10 << 16) | 10
        bne     $t2, $t5, fail
        nop
        # Send it: DPCR on, linked list from RAM to the GPU.
        li      $t0, 0x0FEDCBA9
        sw      $t0, 0x10F0($s0)
        sw      $t3, 0x10A0($s0)
        sw      $zero, 0x10A4($s0)
        li      $t0, 0x01000401
        sw      $t0, 0x10A8($s0)
2:      lw      $t0, 0x10A8($s0)
        lui     $t1, 0x0100
        and     $t0, $t0, $t1
        bnez    $t0, 2b
        nop
        SELFTEST_VERDICT
