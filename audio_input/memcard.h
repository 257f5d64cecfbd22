// Memory-card images: two raw 131,072-byte card files, loaded whole at start and written back
// whole after every sector the guest writes.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t {
    MEMCARD_SLOTS = 2,
    MEMCARD_SIZE = 131072,
    MEMCARD_SECTOR_SIZE = 128,
    MEMCARD_SECTORS = 1024,
    MEMCARD_PATH_MAX = 512,      // bound paths, terminator included
    MEMCARD_DIR_ENTRIES = 15,
};

struct MemcardSlotConfig {
    const char* card1_path;  // null or empty: the default name in the card directory
    int32_t card1_enabled;
    const char* card2_path;
    int32_t card2_enabled;
};

struct MemcardSummary {
    int32_t exists;     // the file could be opened
    int32_t formatted;  // whole image read and it begins "MC"
    int32_t used_entries;
    int32_t total_entries;  // always 15
    uint8_t used[MEMCARD_DIR_ENTRIES];
    int64_t mtime;  // seconds since the epoch, 0 when the file cannot be examined
    uint64_t bytes_read;
};

// Binds and loads each enabled card (a null config enables both on their default names in dir);
// a missing card file is created freshly formatted. A file that exists but cannot be read, or is
// short, leaves the card absent and the file untouched.
void memcard_init_slots(const char* dir, const MemcardSlotConfig* config);
void memcard_init(const char* dir);

int memcard_is_present(int slot);
int memcard_read_sector(int slot, int sector, uint8_t out[MEMCARD_SECTOR_SIZE]);
int memcard_write_sector(int slot, int sector, const uint8_t in[MEMCARD_SECTOR_SIZE]);
// Writes a dirty image to its file; a failure is logged (rate-limited) and the image stays dirty,
// so the next flush retries. 0 when the file is current, negative on failure.
int memcard_flush(int slot);
void memcard_flush_all(void);
// The last chance at the end of a session: every card still holding changes its file does not is
// written once more, and each that still cannot be written says so in one line that always
// prints, "krovaneth: memcard: card 1 could not be saved to <path> (<why>); its last save is lost",
// once: later flushes leave it alone, so nothing follows that line from here. Runs at process
// exit too. The number of such cards (0 when everything is on disk).
int memcard_flush_final(void);
int memcard_format_file(const char* path);
int memcard_summary_path(const char* path, MemcardSummary* out);

// Whole images for netplay. Import returns -2 when the image could not be written to its file
// (the image is in place and stays dirty).
int memcard_export_raw(int slot, uint8_t* dst);
int memcard_import_raw(int slot, const uint8_t* src);
int memcard_rebind_dir(const char* dir);
int memcard_rebind_paths(const char* path1, const char* path2);
int memcard_reload_bound(void);

int memcard_debug_info(int slot, const char** path, uint8_t first_two[2], int* present, int* dirty);
int memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t len, uint8_t* dst);

}  // extern "C"
