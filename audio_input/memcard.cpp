// Memory-card images and their files.
//
// State flow. memcard_init_slots binds each card to a file and loads it whole into s_cards; a
// missing file is created with a freshly formatted image. The card protocol reads and writes
// 128-byte frames of the image and flushes after every write, so a saved game reaches the disk
// before the guest sees the end code. Files are replaced through a temporary file in the same
// directory and a rename, so a crash mid-write leaves either the old card or the new one. A file
// that exists but cannot be read is never replaced: the card is left out and the user's data
// stays where it is.
#include "audio_input/memcard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/atomic_file.h"
#include "base/user_file.h"

struct MemcardSlot {
    uint8_t image[MEMCARD_SIZE];
    char path[MEMCARD_PATH_MAX];
    int32_t present;
    int32_t dirty;
    uint32_t failed_flushes;  // consecutive failures, for the rate-limited report
    char last_failure[128];   // why the last write failed
    int32_t lost;             // the final flush said this card's save is lost; no more attempts
};

enum : uint32_t { MEMCARD_BLOCK0_FRAMES = 64, MEMCARD_DIR_PATH_MAX = 511 };
static constexpr size_t kSectorBytes = MEMCARD_SECTOR_SIZE;
static constexpr size_t kBlock0Bytes = size_t(MEMCARD_BLOCK0_FRAMES) * kSectorBytes;

static MemcardSlot s_cards[MEMCARD_SLOTS];
static bool s_exit_flush_registered;

static bool valid_slot(int slot) { return slot >= 0 && slot < int(MEMCARD_SLOTS); }

/* ---------------------------------------------------------------------------------------------
 * The console's card format.
 * ------------------------------------------------------------------------------------------- */

static uint8_t frame_xor(const uint8_t* frame) {
    uint8_t x = 0;
    for (uint32_t i = 0; i < MEMCARD_SECTOR_SIZE - 1; i++) x ^= frame[i];
    return x;
}

static void format_image(uint8_t* image) {
    std::memset(image, 0, kBlock0Bytes);
    std::memset(image + kBlock0Bytes, 0xFF, MEMCARD_SIZE - kBlock0Bytes);
    image[0] = 'M';
    image[1] = 'C';
    for (uint32_t f = 1; f <= 15; f++) {  // free directory entries
        uint8_t* frame = image + f * kSectorBytes;
        frame[0] = 0xA0;
        frame[8] = frame[9] = 0xFF;
    }
    for (uint32_t f = 16; f <= 35; f++) {  // unused broken-sector list
        uint8_t* frame = image + f * kSectorBytes;
        std::memset(frame, 0xFF, 4);
        frame[8] = frame[9] = 0xFF;
    }
    std::memcpy(image + 63 * kSectorBytes, image, MEMCARD_SECTOR_SIZE);
    for (uint32_t f = 0; f < MEMCARD_BLOCK0_FRAMES; f++) {
        uint8_t* frame = image + f * kSectorBytes;
        frame[MEMCARD_SECTOR_SIZE - 1] = frame_xor(frame);
    }
}

/* ---------------------------------------------------------------------------------------------
 * Files.
 * ------------------------------------------------------------------------------------------- */

// Copies a path into a fixed buffer; a path that does not fit is refused, never cut short.
static bool copy_path(char* dst, size_t cap, const char* src, const char* what) {
    const size_t len = std::strlen(src);
    if (len >= cap) {
        std::fprintf(stderr, "krovaneth: memcard: %s path of %zu characters is longer than %zu; not used\n", what,
                     len, cap - 1);
        return false;
    }
    std::memcpy(dst, src, len + 1);
    return true;
}

static bool default_card_path(char* dst, size_t cap, const char* dir, int card) {
    const int n = std::snprintf(dst, cap, "%s/card%d.mcd", dir, card);
    if (n < 0 || size_t(n) >= cap) {
        std::fprintf(stderr, "krovaneth: memcard: card %d path in %s is longer than %zu characters; not used\n",
                     card, dir, cap - 1);
        dst[0] = '\0';
        return false;
    }
    return true;
}

static void make_directories(const char* dir) {
    char path[MEMCARD_DIR_PATH_MAX + 1];
    if (!copy_path(path, sizeof path, dir, "card directory")) return;
    size_t len = std::strlen(path);
    while (len > 1 && (path[len - 1] == '/' || path[len - 1] == '\\')) path[--len] = '\0';
    for (size_t i = 1; i < len; i++) {
        if (path[i] != '/' && path[i] != '\\') continue;
        const char keep = path[i];
        path[i] = '\0';
        mkdir(path, 0755);
        path[i] = keep;
    }
    mkdir(path, 0755);
}

// Reads up to len bytes; the count read, or -1 when the path cannot be opened as a file (errno
// set: EISDIR for a folder, EINVAL for a pipe or a device, which are never read). With longer
// set, also tells whether the file goes on past len bytes.
static long read_file(const char* path, uint8_t* dst, size_t len, bool* longer = nullptr) {
    const int fd = user_file_open(path);
    if (fd < 0) return -1;
    size_t got = 0;
    while (got < len) {
        const ssize_t n = read(fd, dst + got, len - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    if (longer) {
        uint8_t extra;
        ssize_t n;
        do n = read(fd, &extra, 1);
        while (n < 0 && errno == EINTR);
        *longer = got == len && n > 0;
    }
    close(fd);
    return long(got);
}

// Reads a whole card image: MEMCARD_SIZE when the file holds exactly one card, -1 when it cannot
// be opened (errno set), otherwise the bytes it holds (more than a card when it is longer). A
// longer file is not a card we know how to read; writing the image back would cut it short.
static long read_card_file(const char* path, uint8_t* image) {
    bool longer = false;
    const long got = read_file(path, image, MEMCARD_SIZE, &longer);
    if (!longer) return got;
    struct stat st;
    return stat(path, &st) == 0 && st.st_size > long(MEMCARD_SIZE) ? long(st.st_size) : long(MEMCARD_SIZE) + 1;
}

// Failures are reported on the 1st, 2nd, 4th, 8th... attempt so a dead disk cannot flood the log.
static void report_flush(int slot, int result, const AtomicFileFailure& failure) {
    MemcardSlot& c = s_cards[slot];
    if (result == 0) {
        if (c.failed_flushes > 0)
            std::fprintf(stderr, "krovaneth: memcard: card %d written to %s after %u failed attempts\n", slot + 1,
                         c.path, c.failed_flushes);
        c.failed_flushes = 0;
        return;
    }
    c.failed_flushes++;
    atomic_file_describe(result, failure, c.last_failure, sizeof c.last_failure);
    if ((c.failed_flushes & (c.failed_flushes - 1)) == 0)
        std::fprintf(stderr,
                     "krovaneth: memcard: cannot write card %d to %s (%s, attempt %u); kept in memory, tried again at the "
                     "next save and at exit\n",
                     slot + 1, c.path, c.last_failure, c.failed_flushes);
}

static int write_slot_file(int slot) {
    MemcardSlot& c = s_cards[slot];
    AtomicFileFailure failure;
    const int result = atomic_file_write(c.path, c.image, MEMCARD_SIZE, &failure);
    if (result == 0) c.dirty = c.lost = 0;
    report_flush(slot, result, failure);
    return result;
}

/* ---------------------------------------------------------------------------------------------
 * Binding and loading.
 * ------------------------------------------------------------------------------------------- */

// A link whose file is gone: a blank card written through it would stand in for the user's card
// (on a drive that is not mounted, say) until the next save overwrote it.
static bool dangling_link(const char* path, char* target, size_t cap) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    const ssize_t n = readlink(path, target, cap - 1);
    target[n > 0 ? size_t(n) : 0] = '\0';
    return true;
}

static void load_slot(int slot) {
    MemcardSlot& c = s_cards[slot];
    const long got = read_card_file(c.path, c.image);
    if (got < 0 && (errno == EINVAL || errno == EISDIR)) {
        std::fprintf(stderr, "krovaneth: memcard: card %d file %s is %s, not a card image; card left out\n", slot + 1,
                     c.path, errno == EISDIR ? "a folder" : user_file_kind_at(c.path));
        return;
    }
    char target[MEMCARD_PATH_MAX];
    if (got < 0 && errno == ENOENT && dangling_link(c.path, target, sizeof target)) {
        std::fprintf(stderr,
                     "krovaneth: memcard: card %d file %s is a link to %s, which does not exist; card left out, link "
                     "kept\n",
                     slot + 1, c.path, target);
        return;
    }
    if (got < 0 && errno == ENOENT) {
        // A card that cannot be made (a read-only or full folder) is still the game's card, kept in
        // memory: the first save the game makes in it is written there (each save tries again), and
        // one that never reaches the disk is said at exit. A blank card the game never saved to is
        // nothing to lose.
        format_image(c.image);
        c.present = 1;
        AtomicFileFailure failure;
        const int made = atomic_file_write(c.path, c.image, MEMCARD_SIZE, &failure);
        if (made != 0) {
            atomic_file_describe(made, failure, c.last_failure, sizeof c.last_failure);
            std::fprintf(stderr,
                         "krovaneth: memcard: card %d cannot be made at %s (%s); kept in memory, its saves are "
                         "written there when they can be and said at exit when they cannot\n",
                         slot + 1, c.path, c.last_failure);
        }
        return;
    }
    if (got < 0) {
        std::fprintf(stderr, "krovaneth: memcard: card %d file %s cannot be read (%s); card left out, file kept\n",
                     slot + 1, c.path, std::strerror(errno));
        return;
    }
    if (got > long(MEMCARD_SIZE)) {
        std::fprintf(stderr,
                     "krovaneth: memcard: card %d file %s holds %ld bytes, more than a card's %u; card left out, file "
                     "kept\n",
                     slot + 1, c.path, got, MEMCARD_SIZE);
        return;
    }
    if (got != long(MEMCARD_SIZE)) {
        std::fprintf(stderr, "krovaneth: memcard: card %d file %s holds %ld of %u bytes; card left out, file kept\n",
                     slot + 1, c.path, got, MEMCARD_SIZE);
        return;
    }
    c.present = 1;
}

static void bind_slot(int slot, const char* dir, const char* configured) {
    MemcardSlot& c = s_cards[slot];
    bool bound;
    if (configured && configured[0])
        bound = copy_path(c.path, sizeof c.path, configured, slot == 0 ? "card 1" : "card 2");
    else if (dir)
        bound = default_card_path(c.path, sizeof c.path, dir, slot + 1);
    else
        bound = false;
    if (!bound) {
        c.path[0] = '\0';
        return;
    }
    load_slot(slot);
}

static void flush_all_at_exit(void) { memcard_flush_final(); }

void memcard_init_slots(const char* dir, const MemcardSlotConfig* config) {
    std::memset(s_cards, 0, sizeof s_cards);
    if (dir && dir[0]) {
        make_directories(dir);
        atomic_file_sweep(dir);  // what a card write stopped before its rename left there
    }
    const char* card_dir = dir && dir[0] ? dir : nullptr;
    if (!config) {
        if (card_dir) {
            bind_slot(0, card_dir, nullptr);
            bind_slot(1, card_dir, nullptr);
        }
    } else {
        if (config->card1_enabled) bind_slot(0, card_dir, config->card1_path);
        if (config->card2_enabled) bind_slot(1, card_dir, config->card2_path);
    }
    if (!s_exit_flush_registered) {
        s_exit_flush_registered = true;
        std::atexit(flush_all_at_exit);
    }
}

void memcard_init(const char* dir) { memcard_init_slots(dir, nullptr); }

/* ---------------------------------------------------------------------------------------------
 * Sector access and write-back.
 * ------------------------------------------------------------------------------------------- */

int memcard_is_present(int slot) { return valid_slot(slot) ? s_cards[slot].present : 0; }

static uint8_t* frame_of(int slot, int sector) {
    if (!valid_slot(slot) || !s_cards[slot].present || sector < 0 || sector >= int(MEMCARD_SECTORS)) return nullptr;
    return s_cards[slot].image + size_t(sector) * kSectorBytes;
}

int memcard_read_sector(int slot, int sector, uint8_t out[MEMCARD_SECTOR_SIZE]) {
    const uint8_t* frame = frame_of(slot, sector);
    if (!frame) return -1;
    std::memcpy(out, frame, MEMCARD_SECTOR_SIZE);
    return 0;
}

int memcard_write_sector(int slot, int sector, const uint8_t in[MEMCARD_SECTOR_SIZE]) {
    uint8_t* frame = frame_of(slot, sector);
    if (!frame) return -1;
    std::memcpy(frame, in, MEMCARD_SECTOR_SIZE);
    s_cards[slot].dirty = 1;
    return 0;
}

int memcard_flush(int slot) {
    if (!valid_slot(slot)) return -1;
    MemcardSlot& c = s_cards[slot];
    if (!c.dirty || !c.path[0]) return 0;
    if (c.lost) return -EIO;
    return write_slot_file(slot);
}

void memcard_flush_all(void) {
    memcard_flush(0);
    memcard_flush(1);
}

int memcard_flush_final(void) {
    int unsaved = 0;
    for (int slot = 0; slot < int(MEMCARD_SLOTS); slot++) {
        MemcardSlot& c = s_cards[slot];
        if (!c.dirty || !c.path[0]) continue;
        if (!c.lost && memcard_flush(slot) == 0) continue;  // written now
        unsaved++;
        if (c.lost) continue;  // said already
        c.lost = 1;
        std::fprintf(stderr, "krovaneth: memcard: card %d could not be saved to %s (%s); its last save is lost\n",
                     slot + 1, c.path, c.last_failure);
        std::fflush(stderr);
    }
    return unsaved;
}

int memcard_format_file(const char* path) {
    if (!path || !path[0]) return -1;
    uint8_t* image = static_cast<uint8_t*>(std::malloc(MEMCARD_SIZE));
    if (!image) return -1;
    format_image(image);
    const int result = atomic_file_write(path, image, MEMCARD_SIZE);
    std::free(image);
    return result == 0 ? 0 : -1;
}

/* ---------------------------------------------------------------------------------------------
 * Netplay: whole images and rebinding.
 * ------------------------------------------------------------------------------------------- */

int memcard_export_raw(int slot, uint8_t* dst) {
    if (!valid_slot(slot) || !dst || !s_cards[slot].present) return -1;
    std::memcpy(dst, s_cards[slot].image, MEMCARD_SIZE);
    return 0;
}

int memcard_import_raw(int slot, const uint8_t* src) {
    if (!valid_slot(slot) || !src || !s_cards[slot].path[0]) return -1;
    MemcardSlot& c = s_cards[slot];
    std::memcpy(c.image, src, MEMCARD_SIZE);
    c.present = 1;
    c.dirty = 1;
    return write_slot_file(slot) == 0 ? 0 : -2;
}

int memcard_rebind_dir(const char* dir) {
    if (!dir || !dir[0]) return -1;
    make_directories(dir);
    for (int slot = 0; slot < int(MEMCARD_SLOTS); slot++) {
        MemcardSlot& c = s_cards[slot];
        if (!c.present && !c.path[0]) continue;
        char path[MEMCARD_PATH_MAX];
        if (!default_card_path(path, sizeof path, dir, slot + 1)) return -1;
        std::memcpy(c.path, path, sizeof path);
        c.dirty = 1;
        write_slot_file(slot);
    }
    return 0;
}

int memcard_rebind_paths(const char* path1, const char* path2) {
    const char* paths[MEMCARD_SLOTS] = {path1, path2};
    for (int slot = 0; slot < int(MEMCARD_SLOTS); slot++) {
        if (paths[slot] && paths[slot][0])
            copy_path(s_cards[slot].path, sizeof s_cards[slot].path, paths[slot], slot == 0 ? "card 1" : "card 2");
    }
    return 0;
}

int memcard_reload_bound(void) {
    for (int slot = 0; slot < int(MEMCARD_SLOTS); slot++) {
        MemcardSlot& c = s_cards[slot];
        c.dirty = 0;
        c.present = c.path[0] && read_card_file(c.path, c.image) == long(MEMCARD_SIZE);
    }
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * Summary for the launcher and debug access.
 * ------------------------------------------------------------------------------------------- */

int memcard_summary_path(const char* path, MemcardSummary* out) {
    if (!out) return -1;
    std::memset(out, 0, sizeof *out);
    out->total_entries = MEMCARD_DIR_ENTRIES;
    if (!path || !path[0]) return 0;
    uint8_t* image = static_cast<uint8_t*>(std::malloc(MEMCARD_SIZE));
    if (!image) return 0;
    const long got = read_file(path, image, MEMCARD_SIZE);
    if (got >= 0) {
        out->exists = 1;
        out->bytes_read = uint64_t(got);
        if (got == long(MEMCARD_SIZE) && image[0] == 'M' && image[1] == 'C') {
            out->formatted = 1;
            for (uint32_t e = 0; e < MEMCARD_DIR_ENTRIES; e++) {
                out->used[e] = (image[(e + 1) * kSectorBytes] >> 4) == 0x5;
                out->used_entries += out->used[e];
            }
        }
        struct stat st;
        if (stat(path, &st) == 0) out->mtime = int64_t(st.st_mtime);
    }
    std::free(image);
    return 0;
}

int memcard_debug_info(int slot, const char** path, uint8_t first_two[2], int* present, int* dirty) {
    if (!valid_slot(slot)) return -1;
    const MemcardSlot& c = s_cards[slot];
    if (path) *path = c.path;
    if (first_two) std::memcpy(first_two, c.image, 2);
    if (present) *present = c.present;
    if (dirty) *dirty = c.dirty;
    return 0;
}

int memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t len, uint8_t* dst) {
    if (!valid_slot(slot) || !s_cards[slot].present || !dst || len == 0 || offset >= MEMCARD_SIZE) return 0;
    if (len > MEMCARD_SIZE - offset) len = MEMCARD_SIZE - offset;
    std::memcpy(dst, s_cards[slot].image + offset, len);
    return int(len);
}
