# GTE register moves from guest code: MTC2/MFC2/CTC2/CFC2/LWC2/SWC2 widths and extensions, the
# derived IRGB/ORGB and LZCR, the SXY/SZ/RGB FIFOs and FLAG, and two commands' worked results.
        .include "interp_cases.inc"

        .macro COP2 command
        .word   0x4A000000 | \command
        .endm
        .macro SETD reg, value
        li      $t0, \value
        mtc2    $t0, $\reg
        .endm
        .macro SETC reg, value
        li      $t0, \value
        ctc2    $t0, $\reg
        .endm
        .macro GETD n, reg
        mfc2    $v0, $\reg
        nop
        RESULT  \n, $v0
        .endm
        .macro GETC n, reg
        cfc2    $v0, $\reg
        nop
        RESULT  \n, $v0
        .endm

        .text
        .globl  _start
_start:
        START
        SETD    1, 0xFFFF8000           # VZ0 reads back sign-extended
        GETD    0, 1
        SETD    9, 0xFFFF8000           # IR1 reads back sign-extended
        GETD    1, 9
        SETD    7, 0xFFFFFFFF           # OTZ
        GETD    2, 7
        SETD    28, 0x7FFF              # IRGB expands into IR1-IR3
        GETD    3, 9
        GETD    4, 11
        GETD    5, 29                   # ORGB
        SETD    10, 0xFFFFFFFB          # IR2 negative: its field packs to 0
        GETD    6, 28
        SETD    30, 0xFFFF0000          # LZCS
        GETD    7, 31
        SETD    30, 0
        GETD    8, 31
        SETD    23, 0x1234              # RES1 keeps the word
        GETD    9, 23

        SETD    12, 0x11                # SXY0, SXY1, SXY2, then SXYP pushes
        SETD    13, 0x22
        SETD    14, 0x33
        SETD    15, 0x44
        GETD    10, 12
        GETD    11, 13
        GETD    12, 14
        GETD    13, 15

        SETC    31, 0xFFFFFFFF          # FLAG keeps bits 12-30, bit 31 summed
        GETC    14, 31
        SETC    27, 0x8000              # DQA sign-extended
        GETC    15, 27
        SETC    26, 0x8000              # H sign-extended
        GETC    16, 26
        SETC    29, 0xFFFF              # ZSF3 sign-extended
        GETC    17, 29

        la      $s0, word
        lwc2    $3, 0($s0)              # VZ1 stores back sign-extended
        swc2    $3, (18 * 4)($s7)
        lwc2    $10, 0($s0)             # IR2 stores back sign-extended
        swc2    $10, (19 * 4)($s7)

        # RTPS of a vertex at depth 0: the division overflows; SZ and SXY FIFOs advance.
        SETD    0, 0
        SETD    1, 0
        SETC    5, 0
        SETC    6, 0
        SETC    7, 0
        SETC    24, 0
        SETC    25, 0
        SETC    27, 0
        SETC    28, 0
        SETD    17, 1
        SETD    18, 2
        SETD    19, 3
        COP2    0x0180001
        GETC    20, 31
        GETD    21, 16
        GETD    22, 18
        GETD    23, 12
        GETD    24, 14

        # AVSZ3 of three far depths saturates OTZ.
        SETC    29, 0x1000
        SETD    17, 0xFFFF
        SETD    18, 0xFFFF
        SETD    19, 0xFFFF
        COP2    0x158002D
        GETD    25, 7
        GETC    26, 31

        # GPF with IR0 = 0 pushes black with RGBC's code byte.
        SETD    20, 0xA0A0A0A0
        SETD    21, 0xB1B1B1B1
        SETD    22, 0xC2C2C2C2
        SETD    6, 0x11223344
        SETD    8, 0
        COP2    0x0198003D
        GETD    27, 20
        GETD    28, 21
        GETD    29, 22
        FINISH

        .data
        .align  2
word:   .word   0xFFFF9ABC
