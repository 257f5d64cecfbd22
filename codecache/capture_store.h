// The capture store's commit: what the snapshot writers and the autocapture share with it.
//
// A commit takes a finished temporary capture file, gives it an immutable content-addressed copy
// in "<capture file>.d/<signature>.json" (or "-<n>" for a different file with the same
// signature), renames it over the capture file unless a newer sequence already stands there, and
// then records it in the history (capture_history.cpp). Steps up to the rename hold the commit
// lock; the history has a lock of its own, so two writers can commit at once.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t {
    CAPTURE_PATH_CAP = 768,   // the capture path, terminator included
    CAPTURE_NAME_CAP = 1024,  // paths derived from it
};

// Capture switched on by the worker, and active (the game has started and DMA was seen).
int overlay_capture_enabled(void);
int overlay_capture_active(void);
// The next snapshot sequence (the first is 1); any thread.
uint64_t capture_next_sequence(void);
// Copies the capture path (empty until set) into out.
void capture_path_copy(char* out, uint32_t cap);

// Writes "<path>.<pid>.<sequence>.tmp" for the page set and commits it with the reason: the
// capture's signature, or 0 when it was not stored.
uint64_t write_and_commit_snapshot(uint32_t word_count, const uint32_t* page_set, const uint32_t* dispatch_bitmap,
                                   const uint32_t* exec_bitmap, const uint8_t* ram, const char* reason,
                                   uint64_t sequence);
// Commits a finished temporary file (always consumed): its signature, or 0.
uint64_t capture_commit_temp(const char* temp, const char* reason, uint64_t sequence);

// The history step of a commit (capture_history.cpp): content is the content copy's path.
void capture_history_record(uint64_t sig, const char* content, const char* reason);

// Test entry: stops the writers, frees every block and snapshot and forgets every setting, as in
// a fresh process.
void overlay_capture_reset_for_test(void);
void capture_history_reset_for_test(void);

}  // extern "C"
