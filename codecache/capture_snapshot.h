// Capture snapshots and the preserve writer.
//
// A snapshot is an owned copy of RAM and the interpreter's two PC bitmaps, with the page set to
// capture, taken on the emulation thread in one go (2 MiB + 128 KiB). Writer threads commit
// snapshots, so the emulation never waits for a file.
//
// The preserve writer is one long-lived thread with a FIFO under a mutex and condition: before a
// CD-ROM DMA overwrites executed pages, their snapshot is queued here. A failed commit goes back
// to the tail and is retried after a short sleep, without end while the emulation runs and five
// times in all once stopping. The queue holds at most PRESERVE_QUEUE_CAP snapshots: when writes
// keep failing, further evidence takes the synchronous path (and is discarded when that fails
// too) instead of piling up 2 MiB copies without bound.
#pragma once

#include <cstdint>

#include "codecache/capture_format.h"

extern "C" {

enum : uint32_t {
    PRESERVE_QUEUE_CAP = 16,            // queued snapshots
    PRESERVE_STOP_ATTEMPTS = 5,         // commits of one entry once stopping
    PRESERVE_RETRY_STEP_MS = 100,
    PRESERVE_RETRY_MAX_MS = 1000,
};

struct OverlayCaptureSnapshot {
    uint8_t* ram;                 // CAPTURE_RAM_BYTES
    uint32_t* dispatch_bitmap;    // CAPTURE_PC_BITMAP_WORDS
    uint32_t* exec_bitmap;        // CAPTURE_PC_BITMAP_WORDS
    uint32_t page_set[CAPTURE_PAGE_SET_WORDS];
    uint32_t page_set_words;
    uint64_t committed_sig;       // 0 until a commit succeeded
    uint64_t sequence;
    uint64_t next_retry_frame;    // autocapture retries
    uint32_t retry_count;
};

// A snapshot of live RAM and bitmaps capturing [start, end) widened by a page each side, with the
// next sequence; null when an allocation fails (nothing kept).
OverlayCaptureSnapshot* capture_snapshot_create(uint32_t start, uint32_t end);
void capture_snapshot_free(OverlayCaptureSnapshot* snapshot);
// Commits a snapshot with the reason: its signature or 0.
uint64_t capture_snapshot_commit(const OverlayCaptureSnapshot* snapshot, const char* reason);

// Starts the preserve writer when none runs: 1 when one runs.
int preserve_writer_start(void);
// Queues the snapshot: 1 and the queue owns it; 0 (the caller keeps it) without a writer or when
// the queue is full.
int preserve_snapshot_enqueue_owned(OverlayCaptureSnapshot* snapshot);
// Stops the writer after its queue is written (or given up) and joins it.
void preserve_writer_stop(void);
// Snapshots queued now.
uint32_t preserve_queue_length(void);

// Test entry of the autocapture (overlay_autocapture.cpp), used by the store's reset.
void overlay_autocapture_reset_for_test(void);

}  // extern "C"
