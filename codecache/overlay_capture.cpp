// The capture store: the capture path, the commit, the DMA block table and the shutdown capture.
//
// The path is set once by the overlay worker before the emulation starts, but the writer threads
// read it for every commit, so it is copied under the commit lock. The latest committed sequence
// lives under the same lock: a commit older than the capture file's is kept as a content copy and
// never replaces the file. The DMA block table belongs to the emulation thread alone.
#include "codecache/overlay_capture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/crc32.h"
#include "base/diag_hooks.h"
#include "codecache/capture_format.h"
#include "codecache/capture_snapshot.h"
#include "codecache/capture_store.h"
#include "codecache/overlay_loader.h"
#include "core/dirty_ram_interp.h"
#include "core/memory.h"

enum : uint32_t {
    DMA_BLOCK_CAP = 4096,
    CONTENT_NAME_TRIES = 4096,  // "<sig>-<n>" names tried before a content copy gives up
};

struct OverlayDmaBlock {
    uint32_t address;  // offset within RAM
    uint32_t length;
    uint8_t* bytes;    // owned copy
};

static std::mutex s_commit_lock;
static char s_path[CAPTURE_PATH_CAP];  // under s_commit_lock
static uint64_t s_latest_sequence;     // under s_commit_lock
static std::atomic<uint32_t> s_snapshot_sequence{0};

static bool s_enabled;
static bool s_active;
static OverlayDmaBlock s_blocks[DMA_BLOCK_CAP];
static int32_t s_block_count;

int overlay_capture_enabled(void) { return s_enabled ? 1 : 0; }
int overlay_capture_active(void) { return s_active ? 1 : 0; }
uint64_t capture_next_sequence(void) { return s_snapshot_sequence.fetch_add(1) + 1; }

void capture_path_copy(char* out, uint32_t cap) {
    std::lock_guard<std::mutex> lock(s_commit_lock);
    std::snprintf(out, cap, "%s", s_path);
}

/* ------------------------------------------------------------------ path and switches */

int overlay_capture_set_path(const char* path) {
    if (path == nullptr || path[0] == '\0') path = "overlay_captures.json";
    const size_t length = std::strlen(path);
    if (length >= CAPTURE_PATH_CAP) {
        std::fprintf(stderr, "krovaneth: overlay capture path is too long (%zu bytes)\n", length);
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(s_commit_lock);
        std::memcpy(s_path, path, length + 1);
    }
    preserve_writer_start();
    return 1;
}

void overlay_capture_set_out_dir(const char* dir) {
    char path[CAPTURE_NAME_CAP];
    std::snprintf(path, sizeof path, "%s/overlay_captures.json", dir ? dir : ".");
    overlay_capture_set_path(path);
}

void overlay_capture_init(const char* dir) { overlay_capture_set_out_dir(dir); }

void overlay_capture_set_enabled(int flag) { s_enabled = flag != 0; }

/* ------------------------------------------------------------------ commit */

// The content copy of temp in dir: the first "<sig>[-n].json" that is free or already holds these
// bytes. False when it could not be written (out then names the missing copy).
static bool store_content_copy(const char* dir, const char* temp, uint64_t sig, uint64_t sequence, char* out) {
    for (uint32_t n = 0; n < CONTENT_NAME_TRIES; n++) {
        const int w = n == 0 ? std::snprintf(out, CAPTURE_NAME_CAP, "%s/%016llX.json", dir, (unsigned long long)sig)
                             : std::snprintf(out, CAPTURE_NAME_CAP, "%s/%016llX-%u.json", dir,
                                             (unsigned long long)sig, n);
        if (w < 0 || w >= int(CAPTURE_NAME_CAP)) return false;
        struct stat st;
        if (::stat(out, &st) == 0) {
            if (capture_files_equal(out, temp)) return true;
            continue;
        }
        char copy_temp[CAPTURE_NAME_CAP + 64];
        std::snprintf(copy_temp, sizeof copy_temp, "%s.%lu.%llu.tmp", out, (unsigned long)::getpid(),
                      (unsigned long long)sequence);
        if (capture_copy_file(temp, copy_temp) && std::rename(copy_temp, out) == 0) return true;
        std::remove(copy_temp);
        std::fprintf(stderr, "krovaneth: ERROR: additive capture history write failed: %s\n", out);
        return false;
    }
    std::fprintf(stderr, "krovaneth: ERROR: additive capture history write failed: %s\n", out);
    return false;
}

uint64_t capture_commit_temp(const char* temp, const char* reason, uint64_t sequence) {
    const uint64_t sig = capture_file_sig(temp);
    if (sig == 0) {
        std::remove(temp);
        return 0;
    }
    char content[CAPTURE_NAME_CAP];
    bool have_copy;
    {
        std::lock_guard<std::mutex> lock(s_commit_lock);
        char dir[CAPTURE_NAME_CAP];
        std::snprintf(dir, sizeof dir, "%s.d", s_path);
        ::mkdir(dir, 0755);  // an existing directory is fine; a missing one fails the copy below
        have_copy = store_content_copy(dir, temp, sig, sequence, content);
        if (sequence < s_latest_sequence) {
            std::remove(temp);  // a newer capture already stands
        } else if (std::rename(temp, s_path) == 0) {
            s_latest_sequence = sequence;
        } else {
            std::remove(temp);
            std::fprintf(stderr, "krovaneth: ERROR: latest capture write failed: %s\n", s_path);
        }
    }
    if (!have_copy) return 0;
    capture_history_record(sig, content, reason);
    return sig;
}

uint64_t write_and_commit_snapshot(uint32_t word_count, const uint32_t* page_set, const uint32_t* dispatch_bitmap,
                                   const uint32_t* exec_bitmap, const uint8_t* ram, const char* reason,
                                   uint64_t sequence) {
    char path[CAPTURE_PATH_CAP];
    capture_path_copy(path, sizeof path);
    if (path[0] == '\0') return 0;
    char temp[CAPTURE_NAME_CAP];
    std::snprintf(temp, sizeof temp, "%s.%lu.%llu.tmp", path, (unsigned long)::getpid(), (unsigned long long)sequence);
    if (!write_json_snapshot(temp, word_count, page_set, dispatch_bitmap, exec_bitmap, ram)) {
        std::fprintf(stderr, "krovaneth: ERROR: overlay capture write failed: %s (%s)\n", temp, std::strerror(errno));
        std::remove(temp);
        return 0;
    }
    return capture_commit_temp(temp, reason, sequence);
}

void overlay_capture_write_json(void) {
    if (!s_active) return;
    uint32_t page_set[CAPTURE_PAGE_SET_WORDS];
    capture_executed_pages(page_set, CAPTURE_PAGE_SET_WORDS, g_dirty_ram_exec_pc_bitmap, 0, CAPTURE_RAM_BYTES, 0);
    write_and_commit_snapshot(CAPTURE_PAGE_SET_WORDS, page_set, g_dirty_ram_dispatch_pc_bitmap,
                              g_dirty_ram_exec_pc_bitmap, memory_get_ram_ptr(), "shutdown-or-manual",
                              capture_next_sequence());
}

/* ------------------------------------------------------------------ DMA blocks */

static uint8_t* copy_block(const uint8_t* src, uint32_t length) {
    auto* bytes = static_cast<uint8_t*>(std::malloc(length));
    if (bytes != nullptr) std::memcpy(bytes, src, length);
    return bytes;
}

void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* src) {
    if (!s_enabled || length == 0 || src == nullptr) return;
    if (!s_active) {
        if (!g_fntrace_game_started) return;
        s_active = true;
    }
    OverlayDmaBlock* block = nullptr;
    for (int32_t i = 0; i < s_block_count && block == nullptr; i++)
        if (s_blocks[i].address == address) block = &s_blocks[i];
    if (block != nullptr) {
        if (block->length == length && std::memcmp(block->bytes, src, length) == 0) return;
        uint8_t* bytes = copy_block(src, length);
        if (bytes == nullptr) return;  // the old copy stays
        std::free(block->bytes);
        block->bytes = bytes;
        block->length = length;
    } else {
        if (s_block_count >= int32_t(DMA_BLOCK_CAP)) return;
        uint8_t* bytes = copy_block(src, length);
        if (bytes == nullptr) return;
        s_blocks[s_block_count++] = OverlayDmaBlock{address, length, bytes};
    }
    // New code arrived: misses the loader remembered may now find a shard.
    overlay_loader_note_code_write();
}

int32_t overlay_capture_count(void) { return s_block_count; }

uint32_t overlay_capture_get_region_crc(uint32_t address, uint32_t size) {
    auto* region = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
    if (region == nullptr) return 0;
    for (int32_t i = 0; i < s_block_count; i++) {
        const OverlayDmaBlock& b = s_blocks[i];
        if (b.address < address || b.address - address >= size) continue;
        const uint32_t offset = b.address - address;
        const uint32_t n = b.length < size - offset ? b.length : size - offset;
        std::memcpy(region + offset, b.bytes, n);
    }
    const uint32_t crc = crc32_compute(region, size);
    std::free(region);
    return crc;
}

/* ------------------------------------------------------------------ tests */

void overlay_capture_reset_for_test(void) {
    overlay_autocapture_reset_for_test();
    preserve_writer_stop();
    for (int32_t i = 0; i < s_block_count; i++) std::free(s_blocks[i].bytes);
    s_block_count = 0;
    s_enabled = s_active = false;
    {
        std::lock_guard<std::mutex> lock(s_commit_lock);
        s_path[0] = '\0';
        s_latest_sequence = 0;
    }
    s_snapshot_sequence.store(0);
    capture_history_reset_for_test();
}
