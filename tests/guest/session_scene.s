# The golden GPU scene redrawn every frame, for the session benchmark. Takes in the scene program
# (gpu_scene.s), turns its final idle loop into a jump to our own, installs a VBlank handler that
# counts frames and sends the scene's linked list again by DMA channel 2, and enters the scene
# program, which draws once and then idles in our loop until 600 VBlanks have passed; then it
# returns to PC 0, which ends the boot. The handler sends the list only once the
# scene program has sent it itself (channel 2's address register is no longer 0) and the channel
# is idle, so a VBlank during the texture uploads changes nothing.
        .set noreorder
        .set noat

        .equ SCENE_PACKETS, 0x80100000
        .equ DMA2_MADR,     0x10A0
        .equ DMA2_BCR,      0x10A4
        .equ DMA2_CHCR,     0x10A8
        .equ CHCR_LIST_GO,  0x01000401
        .equ FRAME_COUNT,   0x80180000
        .equ FRAMES,        600

        .include "gpu_scene.s"
        .include "exception_vector.inc"

        .text
        .globl  redraw_start
redraw_start:
        la      $t0, idle_jump              # the scene's `forever` becomes `j redraw_idle`
        la      $t1, forever
        lw      $t2, 0($t0)
        lw      $t3, 4($t0)
        sw      $t2, 0($t1)
        sw      $t3, 4($t1)
        INSTALL_EXCEPTION_VECTOR redraw_handler
        lui     $t0, 0x1F80
        sw      $zero, 0x1070($t0)
        li      $t1, 1
        sw      $t1, 0x1074($t0)            # VBlank only
        li      $t1, 0x401
        mtc0    $t1, $12
        j       _start
        nop

redraw_handler:
        lui     $k0, 0x1F80
        li      $k1, 0xFFFFFFFE
        sw      $k1, 0x1070($k0)            # acknowledge VBlank
        lui     $k0, %hi(FRAME_COUNT)
        lw      $k1, %lo(FRAME_COUNT)($k0)
        nop
        addiu   $k1, $k1, 1
        sw      $k1, %lo(FRAME_COUNT)($k0)
        lui     $k0, 0x1F80
        lw      $k1, DMA2_MADR($k0)
        nop
        beqz    $k1, 2f
        nop
        lw      $k1, DMA2_CHCR($k0)
        nop
        srl     $k1, $k1, 24
        andi    $k1, $k1, 1
        bnez    $k1, 2f
        nop
        lui     $k1, %hi(SCENE_PACKETS)
        sw      $k1, DMA2_MADR($k0)
        sw      $zero, DMA2_BCR($k0)
        lui     $k1, %hi(CHCR_LIST_GO)
        ori     $k1, $k1, %lo(CHCR_LIST_GO)
        sw      $k1, DMA2_CHCR($k0)
2:      mfc0    $k0, $14
        nop
        jr      $k0
        rfe

redraw_idle:
        lui     $t0, %hi(FRAME_COUNT)
4:      lw      $t1, %lo(FRAME_COUNT)($t0)
        nop
        sltiu   $t1, $t1, FRAMES
        bnez    $t1, 4b
        nop
        mtc0    $zero, $12                  # no more interrupts; back to PC 0
        nop
        jr      $zero
        nop

idle_jump:
        j       redraw_idle
        nop

