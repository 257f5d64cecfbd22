# Runs MDEC jobs the test leaves in RAM, the way a movie player drives the decoder: reset and
# enable both DMA requests, then for each job start channel 1 (decoder to RAM) when the job has
# output, start channel 0 (RAM to decoder) with the command and its parameters, and wait for the
# channels to finish. The status word is kept after the reset and after every job.
#
# Job list at JOBS: a count, then per job four words: input address, input words, output
# address, output words (0: no output). Status words at RESULTS: after the reset, then one per job.
        .include "selftest.inc"
        .set noreorder
        .equ    JOBS,     0x80100000
        .equ    RESULTS,  0x80108000

# Starts a block-mode transfer of \words words, one word per block, on the channel whose
# registers sit at \regs (offset from s0), from or to \address, with CHCR value \chcr. Uses t5.
        .macro  START_BLOCK_DMA regs, address, words, chcr
        sw      \address, \regs($s0)
        sll     $t5, \words, 16
        ori     $t5, $t5, 1
        sw      $t5, \regs + 4($s0)
        li      $t5, \chcr
        sw      $t5, \regs + 8($s0)
        .endm

        .text
        .globl  _start
_start:
        lui     $s0, 0x1F80
        li      $t0, 0x80000000
        sw      $t0, 0x1824($s0)             # reset
        li      $t0, 0x60000000
        sw      $t0, 0x1824($s0)             # DMA in and out requests on
        li      $s3, RESULTS
        lw      $t0, 0x1824($s0)
        sw      $t0, 0($s3)
        addiu   $s3, $s3, 4
        li      $t0, 0x0FEDCBA9
        sw      $t0, 0x10F0($s0)             # DPCR: every channel on
        li      $s1, JOBS
        lw      $s2, 0($s1)
        addiu   $s1, $s1, 4
        lui     $s4, 0x0100                  # CHCR start/busy bit
next_job:
        beqz    $s2, done
        nop
        lw      $t1, 0($s1)                  # input address
        lw      $t2, 4($s1)                  # input words
        lw      $t3, 8($s1)                  # output address
        lw      $t4, 12($s1)                 # output words
        beqz    $t4, feed
        nop
        START_BLOCK_DMA 0x1090, $t3, $t4, 0x01000200   # channel 1: decoder to RAM
feed:
        START_BLOCK_DMA 0x1080, $t1, $t2, 0x01000201   # channel 0: RAM to decoder
wait_in:
        lw      $t5, 0x1088($s0)
        and     $t5, $t5, $s4
        bnez    $t5, wait_in
        nop
        beqz    $t4, job_done
        nop
wait_out:
        lw      $t5, 0x1098($s0)
        and     $t5, $t5, $s4
        bnez    $t5, wait_out
        nop
job_done:
        lw      $t0, 0x1824($s0)
        sw      $t0, 0($s3)
        addiu   $s3, $s3, 4
        addiu   $s1, $s1, 16
        b       next_job
        addiu   $s2, $s2, -1
done:
        SELFTEST_VERDICT
