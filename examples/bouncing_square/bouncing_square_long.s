# The bouncing square for 1,200 frames (20 seconds at 59.94 Hz): long enough for the rollback
# self-check, whose first window opens at frame 900.
        .equ FRAMES, 1200
        .include "bouncing_square.s"
