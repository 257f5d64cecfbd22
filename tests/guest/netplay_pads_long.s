# The netplay pads guest for a long match: 10,000 VBlanks.
        .equ FRAMES, 10000
        .include "netplay_pads.s"
