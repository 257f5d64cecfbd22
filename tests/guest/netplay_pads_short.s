# The netplay pads guest for a short match: 720 VBlanks (pads read up to the 480th).
        .equ FRAMES, 720
        .include "netplay_pads.s"
