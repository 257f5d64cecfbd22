// Overlay capture: the evidence an offline compiler needs to turn overlay code the game loads at
// run time into shards.
//
// The interpreter marks every RAM word it executes and every word the dispatcher entered (the PC
// bitmaps of core/dirty_ram_interp.h). A capture writes the RAM bytes of the pages holding such
// words, with those addresses, into the capture file (capture_format.h). Every distinct capture
// also gets an immutable content-addressed copy in "<capture file>.d/", and with history on, a
// line in "overlay_captures.addendum.jsonl" beside it (and a copy in a persist directory).
//
// Captures are taken at three moments: before a CD-ROM DMA overwrites executed pages (the
// evidence would be lost otherwise; capture_snapshot.h), periodically once enough interpreted
// work piled up (autocapture, handed to the code provider), and at shutdown. The first two copy
// RAM and the bitmaps into a snapshot on the emulation thread and write it on a writer thread, so
// the emulation never waits for a file. Commits from any thread go through one commit lock; the
// capture file always holds the newest capture by sequence number, whichever writer ends first.
//
// The store also keeps a copy of every RAM block CD-ROM DMA loaded after the game started, for
// the region checksums the loader diagnostics ask for.
//
// Everything here runs on the emulation thread except the writers, which only read their own
// snapshot and commit it; the overlay worker configures the store before the emulation starts.
#pragma once

#include <cstdint>

extern "C" {

/* ------------------------------------------------------------------ the store */

// Null or empty selects "overlay_captures.json". 1, or 0 (path too long, old path kept). Starts the
// preserve writer.
int overlay_capture_set_path(const char* path);
// path = dir + "/overlay_captures.json" (dir "." when null); starts the preserve writer.
void overlay_capture_set_out_dir(const char* dir);
void overlay_capture_init(const char* dir);
void overlay_capture_set_enabled(int flag);
// Resets and configures the durable history: the addendum beside the capture file and, with a
// persist directory, an immutable copy of each capture there. game_id names those copies.
void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id);

// CD-ROM DMA hooks (core/dma.cpp): a block transfer into RAM is about to overwrite
// [address, address + length) / has loaded length bytes (src points at them in RAM) at address.
void overlay_capture_before_dma(uint32_t address, uint32_t length);
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* src);

// Captures every executed page now (shutdown, a debug command).
void overlay_capture_write_json(void);
// Recorded DMA blocks, and the CRC-32 of the recorded blocks starting in [address, address + size)
// laid into a zero-filled region of size bytes (0 when it cannot be allocated).
int32_t overlay_capture_count(void);
uint32_t overlay_capture_get_region_crc(uint32_t address, uint32_t size);

/* ------------------------------------------------------------------ autocapture */

// One autocapture step per host frame; then, at shutdown: join the writer, hand an unwritten job
// to the preserve writer and stop it (its queue is written first).
void overlay_autocapture_tick(void);
void overlay_autocapture_set_enabled(int flag);
void overlay_autocapture_shutdown(void);
void overlay_capture_wait_pending(void);

// Diagnostics; null out-pointers are skipped.
void overlay_autocapture_get_status(int* enabled, uint32_t* triggers, uint64_t* last_dispatch_delta);
uint64_t overlay_autocapture_last_insns_delta(void);
void overlay_autocapture_get_futility(uint32_t* backoff, uint32_t* futile_count);
// Milliseconds since the last sample: 0 before the first sample and when the clock stands behind.
uint64_t overlay_autocapture_ms_since_sample(void);
void overlay_autocapture_get_gates(int* active, int32_t* writer_state, int* job_pending, uint32_t* job_retry_count,
                                   int* provider_pending, uint32_t* provider_attempts);
// Why the last step did not capture: "none", "write-join", "write-retry", "provider-pending",
// "disabled", "write-busy" or "interval".
const char* overlay_autocapture_gate_name(void);

}  // extern "C"
