// Overlay capture files: the page set that drives a capture, the JSON capture file, its content
// signature and the file copies the capture store commits with.
//
// A capture file is a JSON array of objects, one per run of consecutive captured pages: the run's
// RAM bytes in Base64 and the executed and dispatch-entry word addresses inside it. The offline
// overlay compiler reads these files, so every byte of the layout is part of the contract. The
// functions keep no state and may run on any thread.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t {
    CAPTURE_RAM_BYTES = 0x200000,
    CAPTURE_PAGE_BYTES = 4096,
    CAPTURE_PAGES = CAPTURE_RAM_BYTES / CAPTURE_PAGE_BYTES,
    CAPTURE_PAGE_SET_WORDS = CAPTURE_PAGES / 32,                      // 16
    CAPTURE_PC_BITMAP_WORDS = CAPTURE_RAM_BYTES / 4 / 32,             // 16,384 (64 KiB)
    CAPTURE_PAGE_PC_WORDS = CAPTURE_PAGE_BYTES / 4 / 32,              // 32 bitmap words per page
    CAPTURE_COPY_BLOCK = 65536,                                       // file reads and copies
};

// Marks in out (words x 32 pages, cleared first) every page of [start, end) that holds an executed
// word; widen adds the page after the range and, when start is past the first page, the one before.
void capture_executed_pages(uint32_t* out, uint32_t words, const uint32_t* exec_bitmap, uint32_t start,
                            uint32_t end, int widen);
// 1 when the page's 1,024 executed-PC bits are not all clear.
int capture_page_executed(const uint32_t* exec_bitmap, uint32_t page);

// Writes the capture file for the page set (words x 32 pages) over ram and the two PC bitmaps,
// flushed and synced: 1, or 0 on any stream failure (the file is then incomplete).
int write_json_snapshot(const char* path, uint32_t words, const uint32_t* page_set, const uint32_t* dispatch_bitmap,
                        const uint32_t* exec_bitmap, const uint8_t* ram);

// The file's FNV-1a 64-bit signature; 0 when it cannot be read.
uint64_t capture_file_sig(const char* path);
// 1 when both files read without error and hold the same bytes.
int capture_files_equal(const char* a, const char* b);
// Copies src to dst, synced; on failure dst is removed: 1 or 0.
int capture_copy_file(const char* src, const char* dst);
// Copies src beside dst ("<dst>.tmp-p<pid>") and renames it over dst: 1 or 0, nothing left behind.
int copy_file_atomic(const char* src, const char* dst);

}  // extern "C"
