# The pads guest for the rollback self-check runs: 1,400 VBlanks, a few windows after the first
# one opens at frame 900.
        .equ FRAMES, 1400
        .include "netplay_pads.s"
