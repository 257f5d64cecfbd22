// Overlay capture files: page sets, the JSON layout, signatures and synced copies.
//
// The file is written in three page windows (the low kernel pages, the game's main text below the
// overlay floor, and the overlay region) so that a run of pages never crosses from one into the
// next. Each run of set pages becomes one object; a run that stops before the end of RAM carries
// one more word, so that a function's last delay slot on the page boundary stays inside it.
#include "codecache/capture_format.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/atomic_file.h"
#include "base/user_file.h"
#include "core/dirty_ram.h"

static_assert(CAPTURE_PAGE_SET_WORDS == 16 && CAPTURE_PC_BITMAP_WORDS == 16384 && CAPTURE_PAGE_PC_WORDS == 32);

enum : uint32_t {
    KERNEL_WINDOW_PAGES = 16,   // the first window: RAM below the game's text
    B64_CHUNK_BYTES = 49152,    // encoded per write, a multiple of 3
};
enum : uint64_t { CAPTURE_FNV_START = 0x14650FB0739D0383ull, CAPTURE_FNV_PRIME = 0x100000001B3ull };

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

static bool bit_set(const uint32_t* bitmap, uint32_t index) { return (bitmap[index >> 5] >> (index & 31)) & 1u; }

int capture_page_executed(const uint32_t* exec_bitmap, uint32_t page) {
    const uint32_t* slice = exec_bitmap + page * CAPTURE_PAGE_PC_WORDS;
    for (uint32_t i = 0; i < CAPTURE_PAGE_PC_WORDS; i++)
        if (slice[i] != 0) return 1;
    return 0;
}

void capture_executed_pages(uint32_t* out, uint32_t words, const uint32_t* exec_bitmap, uint32_t start,
                            uint32_t end, int widen) {
    std::memset(out, 0, size_t(words) * sizeof *out);
    if (start >= end) return;
    const uint32_t pages = words * 32 < CAPTURE_PAGES ? words * 32 : CAPTURE_PAGES;
    uint32_t first = start >> 12;
    uint32_t last = (end - 1) >> 12;
    if (widen) {
        last += 1;
        if (start >= CAPTURE_PAGE_BYTES) first -= 1;
    }
    if (last >= pages) last = pages - 1;
    for (uint32_t page = first; page <= last; page++)
        if (capture_page_executed(exec_bitmap, page)) out[page >> 5] |= 1u << (page & 31);
}

/* ------------------------------------------------------------------ the JSON file */

static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static void write_base64(FILE* f, const uint8_t* data, uint32_t size) {
    char out[B64_CHUNK_BYTES / 3 * 4];
    for (uint32_t at = 0; at < size;) {
        const uint32_t chunk = size - at < B64_CHUNK_BYTES ? size - at : B64_CHUNK_BYTES;
        size_t n = 0;
        uint32_t i = 0;
        for (; i + 3 <= chunk; i += 3) {
            const uint8_t* p = data + at + i;
            const uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            out[n++] = kB64[v >> 18];
            out[n++] = kB64[(v >> 12) & 63];
            out[n++] = kB64[(v >> 6) & 63];
            out[n++] = kB64[v & 63];
        }
        if (i < chunk) {  // only the last chunk has a remainder
            const uint8_t* p = data + at + i;
            const uint32_t v = uint32_t(p[0]) << 16 | (i + 1 < chunk ? uint32_t(p[1]) << 8 : 0u);
            out[n++] = kB64[v >> 18];
            out[n++] = kB64[(v >> 12) & 63];
            out[n++] = i + 1 < chunk ? kB64[(v >> 6) & 63] : '=';
            out[n++] = '=';
        }
        std::fwrite(out, 1, n, f);
        at += chunk;
    }
}

// The words of [start, start + size) whose bit is set, as "0x%08X" KSEG0 addresses.
static void write_pc_list(FILE* f, const uint32_t* bitmap, uint32_t start, uint32_t size) {
    std::fputc('[', f);
    bool first = true;
    for (uint32_t a = start; a < start + size; a += 4) {
        if (!bit_set(bitmap, a >> 2)) continue;
        std::fprintf(f, "%s\"0x%08X\"", first ? "" : ", ", a | 0x80000000u);
        first = false;
    }
    std::fputc(']', f);
}

static bool run_has_evidence(const uint32_t* dispatch_bitmap, const uint32_t* exec_bitmap, uint32_t start,
                             uint32_t size) {
    for (uint32_t w = start >> 2; w < (start + size) >> 2; w++)
        if (bit_set(exec_bitmap, w) || bit_set(dispatch_bitmap, w)) return true;
    return false;
}

static void write_capture_object(FILE* f, uint32_t start, uint32_t size, const uint32_t* dispatch_bitmap,
                                 const uint32_t* exec_bitmap, const uint8_t* ram) {
    std::fputs("  {\n    \"schema\": \"krovaneth overlay capture v2\",\n", f);
    std::fprintf(f, "    \"load_addr\": \"0x%08X\",\n", (start & 0x1FFFFFu) | 0x80000000u);
    std::fprintf(f, "    \"size\": %u,\n", size);
    std::fputs("    \"bytes_b64\": \"", f);
    write_base64(f, ram + start, size);
    std::fputs("\",\n    \"executed_pcs\": ", f);
    write_pc_list(f, exec_bitmap, start, size);
    std::fputs(",\n    \"dispatch_entry_pcs\": ", f);
    write_pc_list(f, dispatch_bitmap, start, size);
    std::fputs(",\n    \"function_entry_pcs\": [],\n    \"seeds\": ", f);
    write_pc_list(f, dispatch_bitmap, start, size);
    std::fputs("\n  }", f);
}

static void write_json_window(FILE* f, uint32_t first_page, uint32_t end_page, const uint32_t* page_set,
                              const uint32_t* dispatch_bitmap, const uint32_t* exec_bitmap, const uint8_t* ram,
                              bool* first_object) {
    for (uint32_t page = first_page; page < end_page;) {
        if (!bit_set(page_set, page)) {
            page++;
            continue;
        }
        uint32_t run_end = page;
        while (run_end < end_page && bit_set(page_set, run_end)) run_end++;
        const uint32_t start = page * CAPTURE_PAGE_BYTES;
        uint32_t size = (run_end - page) * CAPTURE_PAGE_BYTES;
        if (run_end < CAPTURE_PAGES) size += 4;
        page = run_end;
        if (!run_has_evidence(dispatch_bitmap, exec_bitmap, start, size)) continue;
        if (!*first_object) std::fputs(",\n", f);
        *first_object = false;
        write_capture_object(f, start, size, dispatch_bitmap, exec_bitmap, ram);
    }
}

int write_json_snapshot(const char* path, uint32_t words, const uint32_t* page_set, const uint32_t* dispatch_bitmap,
                        const uint32_t* exec_bitmap, const uint8_t* ram) {
    FILE* f = user_file_create(path);
    if (f == nullptr) return 0;
    static thread_local char buffer[1 << 16];
    std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
    const uint32_t pages = words * 32 < CAPTURE_PAGES ? words * 32 : CAPTURE_PAGES;
    // The floor lies between the kernel window and the end of RAM, so no page is written twice.
    uint32_t floor = g_overlay_region_floor >> 12;
    if (floor < KERNEL_WINDOW_PAGES) floor = KERNEL_WINDOW_PAGES;
    if (floor > pages) floor = pages;
    const uint32_t kernel_end = KERNEL_WINDOW_PAGES < pages ? KERNEL_WINDOW_PAGES : pages;
    bool first_object = true;
    std::fputs("[\n", f);
    write_json_window(f, 0, kernel_end, page_set, dispatch_bitmap, exec_bitmap, ram, &first_object);
    write_json_window(f, kernel_end, floor, page_set, dispatch_bitmap, exec_bitmap, ram, &first_object);
    write_json_window(f, floor, pages, page_set, dispatch_bitmap, exec_bitmap, ram, &first_object);
    std::fputs("\n]\n", f);
    // The close replaces the file (synced) only when every write went through.
    bool ok = std::ferror(f) == 0;
    ok = std::fclose(f) == 0 && ok;
    return ok ? 1 : 0;
}

/* ------------------------------------------------------------------ signatures and copies */

uint64_t capture_file_sig(const char* path) {
    FileHandle f(user_file_fopen(path));
    if (!f) return 0;
    auto block = std::make_unique<uint8_t[]>(CAPTURE_COPY_BLOCK);
    uint64_t h = CAPTURE_FNV_START;
    size_t n;
    while ((n = std::fread(block.get(), 1, CAPTURE_COPY_BLOCK, f.get())) > 0)
        for (size_t i = 0; i < n; i++) h = (h ^ block[i]) * CAPTURE_FNV_PRIME;
    return std::ferror(f.get()) ? 0 : h;
}

int capture_files_equal(const char* a, const char* b) {
    FileHandle fa(user_file_fopen(a));
    FileHandle fb(user_file_fopen(b));
    if (!fa || !fb) return 0;
    auto ba = std::make_unique<uint8_t[]>(CAPTURE_COPY_BLOCK);
    auto bb = std::make_unique<uint8_t[]>(CAPTURE_COPY_BLOCK);
    for (;;) {
        const size_t na = std::fread(ba.get(), 1, CAPTURE_COPY_BLOCK, fa.get());
        const size_t nb = std::fread(bb.get(), 1, CAPTURE_COPY_BLOCK, fb.get());
        if (na != nb || std::memcmp(ba.get(), bb.get(), na) != 0) return 0;
        if (std::ferror(fa.get()) || std::ferror(fb.get())) return 0;
        if (na < CAPTURE_COPY_BLOCK) return std::feof(fa.get()) && std::feof(fb.get()) ? 1 : 0;
    }
}

int capture_copy_file(const char* src, const char* dst) {
    FileHandle in(user_file_fopen(src));
    if (!in) return 0;
    FILE* out = user_file_create(dst);
    if (out == nullptr) return 0;
    auto block = std::make_unique<uint8_t[]>(CAPTURE_COPY_BLOCK);
    bool ok = true;
    size_t n;
    while (ok && (n = std::fread(block.get(), 1, CAPTURE_COPY_BLOCK, in.get())) > 0)
        ok = std::fwrite(block.get(), 1, n, out) == n;
    ok = ok && !std::ferror(in.get());
    // A copy that failed part-way is discarded, and the file at dst stays as it was.
    if (!ok) {
        atomic_file_discard(out);
        return 0;
    }
    return std::fclose(out) == 0 ? 1 : 0;
}

// The copy itself goes out the one way out, so it replaces dst whole or not at all.
int copy_file_atomic(const char* src, const char* dst) { return capture_copy_file(src, dst); }
