// Save slots and their requests.
//
// State flows one way: a request sets s_save_pending or s_load_pending (or stages a blob) and the
// status fields; savestate_poll, at the next check point, writes or reads the slot, bumps the
// status generation, sets the outcome flags the netplay barrier takes, and tells the front end.
// The poll can leave by longjmp (the resume after a load), so it keeps only plain data in its
// frames.
#include "state/savestate.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/atomic_file.h"
#include "base/env_switch.h"
#include "base/user_file.h"
#include "core/interrupt_check.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/psx_cycles.h"
#include "core/scheduler.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gte.h"
#include "state/boot_state.h"
#include "state/netplay_state_digest.h"
#include "state/psx_netplay_rb.h"
#include "state/state_clock.h"
#include "state/state_frontend_hooks.h"

// Keeps numbered save slots as files and carries out save and load requests at a later check
// point. The folder, the BIOS checksum and the entry PC live in file-level statics that
// savestate_configure fills; until it has run, no slot has a path and requests are turned down. In
// a poll the save goes before the load, and a save still waiting for a usable resume PC holds the
// load back too. A load reads from a staged blob when there is one, otherwise from the slot file,
// and ends by resuming the machine at the restored PC.
enum : uint32_t {
    BIOS_EXCEPTION_VECTOR = 0xBFC00180,
    RAM_EXCEPTION_VECTOR = 0x80000080,
    LEGACY_HEADER_BYTES = 12,
    JSON_STATUS_CAP = 160,
};

static const char kMarkerName[] = ".pst_bios_isolated";

// Set even when the root is empty: the slot names are then relative to the working directory.
static int s_configured;
static uint32_t s_bios_checksum;
static uint32_t s_entry_pc;
static uint32_t s_openbios_wordsum;
static char s_root[SAVESTATE_PATH_CAP];
static char s_bios_token[SAVESTATE_TOKEN_CAP];
static char s_dir[SAVESTATE_PATH_CAP];

// -1 means no request. Slot 0 is a real slot, so these are tested with >= 0, not for being
// non-zero.
static int s_save_pending = -1;
static int s_load_pending = -1;
// The slot whose save is waiting for a usable resume PC, or -1, and the time the wait began.
// poll_save measures its time limit from there.
static int s_save_defer_slot = -1;
static double s_save_defer_t0;
static uint32_t s_last_save_pc;
// One-shot outcomes: the savestate_take_ functions clear them on reading, while the status fields
// further down keep their values until the next request or attempt.
static int s_save_failed, s_load_failed, s_load_completed;
// A malloc'd copy owned here and freed by drop_staged_blob. While it is set, poll_load reads it
// instead of a slot file.
static uint8_t* s_load_blob;
static size_t s_load_blob_len;

static void drop_staged_blob(void);

// Goes up by one for each finished attempt, failed ones too, so a reader can tell that two equal
// results in a row were two attempts.
static uint32_t s_status_generation;
static int s_status_pending;
static int s_status_last_ok;
static int s_status_last_load;
static int s_status_last_slot = -1;

static bool slot_valid(int slot) { return slot >= 0 && slot < int(SAVESTATE_SLOTS); }

/* ---------------------------------------------------------------------------------------------
 * Folders and files
 * ------------------------------------------------------------------------------------------- */

static void strip_trailing_separators(char* path) {
    // Stops at length 1 so that the root folder survives: "a/b//" becomes "a/b", but "/" stays
    // "/".
    size_t n = std::strlen(path);
    while (n > 1 && (path[n - 1] == '/' || path[n - 1] == '\\')) path[--n] = '\0';
}

// Every prefix ending before a separator, then the whole path; errors (an existing folder) are
// left for the file operations that follow to report.
static void make_folders(const char* path) {
    char copy[SAVESTATE_PATH_CAP];
    std::snprintf(copy, sizeof copy, "%s", path);
    strip_trailing_separators(copy);
    // Starts at 1 so a leading separator never yields an empty path. "/a/b" makes "/a" at i = 2,
    // puts the separator back, and the call after the loop makes "/a/b".
    for (size_t i = 1; copy[i]; i++) {
        if (copy[i] != '/' && copy[i] != '\\') continue;
        const char kept = copy[i];
        copy[i] = '\0';
        mkdir(copy, 0755);
        copy[i] = kept;
    }
    mkdir(copy, 0755);
}

// Builds the one name shared by a slot's files. With folder "saves", entry PC 0x80010000 and slot
// 3, the extension "pst" gives "saves/state_80010000_slot03.pst". Answers 0 when the name does not
// fit, and the buffer may then hold a cut-off path that must not be used.
static int slot_file(int slot, const char* extension, char* buffer, size_t size) {
    if (!s_configured || !buffer || size == 0 || !slot_valid(slot)) return 0;
    const int n = std::snprintf(buffer, size, "%s%sstate_%08X_slot%02d.%s", s_dir, s_dir[0] ? "/" : "", s_entry_pc,
                                slot, extension);
    return n > 0 && size_t(n) < size;
}

int savestate_slot_path(int slot, char* buffer, size_t size) { return slot_file(slot, "pst", buffer, size); }

// Size of a regular file, -1 when it cannot be opened (a pipe or a device in a slot's place is
// never opened as one: the F7 menu asks for every slot).
static long file_size(const char* path) {
    FILE* f = user_file_fopen(path);
    if (!f) return -1;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::fclose(f);
    return size;
}

// An empty file counts as no slot, just like one that cannot be opened.
int savestate_slot_exists(int slot) {
    char path[SAVESTATE_PATH_CAP];
    return savestate_slot_path(slot, path, sizeof path) && file_size(path) > 0;
}

// The time is zeroed first, so a failure at any step leaves 0 in it. An empty slot file has no
// time either, because the existence check comes before stat.
int savestate_slot_mtime(int slot, time_t* out) {
    if (out) *out = 0;
    char path[SAVESTATE_PATH_CAP];
    struct stat st;
    if (!savestate_slot_exists(slot) || !savestate_slot_path(slot, path, sizeof path) || stat(path, &st) != 0) return 0;
    if (out) *out = st.st_mtime;
    return 1;
}

// On success the caller owns a malloc'd buffer and must free it. On failure the outputs that were
// given are null and 0.
int savestate_read_slot(int slot, void** out, size_t* out_size) {
    if (out) *out = nullptr;
    if (out_size) *out_size = 0;
    char path[SAVESTATE_PATH_CAP];
    if (!out || !out_size || !savestate_slot_path(slot, path, sizeof path)) return 0;
    FILE* f = user_file_fopen(path);
    if (!f) return 0;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    // The size is checked before the allocation. A failed seek (-1), an empty file and one above
    // the limit all leave data null, which makes the read below fail.
    void* data = size > 0 && size <= long(SAVESTATE_FILE_MAX) ? std::malloc(size_t(size)) : nullptr;
    // The position is at the end after measuring, so it must go back to the start. A short read
    // fails the whole call rather than handing over a partial state.
    const bool read = data && std::fseek(f, 0, SEEK_SET) == 0 && std::fread(data, 1, size_t(size), f) == size_t(size);
    std::fclose(f);
    if (!read) {
        std::free(data);
        return 0;
    }
    *out = data;
    *out_size = size_t(size);
    return 1;
}

// Loads the whole slot file to check it, but applies nothing to the machine. "missing" also covers
// a bad slot number and an empty, oversized or unreadable file, since savestate_read_slot answers
// 0 for all of them; later reasons come from boot_state_check_buffer.
int savestate_slot_compatible(int slot, char* reason, size_t reason_size) {
    if (reason && reason_size) reason[0] = '\0';
    if (!s_configured) {
        if (reason && reason_size) std::snprintf(reason, reason_size, "not_configured");
        return 0;
    }
    void* data = nullptr;
    size_t size = 0;
    if (!savestate_read_slot(slot, &data, &size)) {
        if (reason && reason_size) std::snprintf(reason, reason_size, "missing");
        return 0;
    }
    const int ok = boot_state_check_buffer(data, size, s_bios_checksum, s_entry_pc, reason, reason_size);
    std::free(data);
    return ok;
}

// Writes bytes the caller already has, at once: no request is recorded, and neither the outcome
// flags nor the status generation changes.
int savestate_write_slot(int slot, const void* data, size_t size) {
    if (!data || size == 0) return 0;
    char path[SAVESTATE_PATH_CAP];
    if (!savestate_slot_path(slot, path, sizeof path)) {
        std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n", slot, s_dir,
                    s_configured);
        return 0;
    }
    // Made again before each write, in case the folder was removed after configuration; for a
    // folder that exists the mkdir simply fails.
    if (s_dir[0]) make_folders(s_dir);
    AtomicFileFailure failure;
    // rc is 0 or a negated errno, hence strerror(-rc) below; failure says which step went wrong.
    const int rc = atomic_file_write(path, data, size, &failure);
    if (rc == 0) return 1;
    // The slot keeps its earlier state: the new bytes never replace it unless all of them landed.
    const char* why = std::strerror(-rc);
    switch (failure.step) {
    case ATOMIC_FILE_WRITE:
        std::fprintf(stderr, "savestate: write_slot fwrite('%s') %zu/%zu failed: %s\n", path, failure.written, size, why);
        break;
    case ATOMIC_FILE_SYNC:
    case ATOMIC_FILE_CLOSE:
        std::fprintf(stderr, "savestate: write_slot flush/close('%s') failed: %s\n", path, why);
        break;
    case ATOMIC_FILE_RENAME:
        std::fprintf(stderr, "savestate: write_slot rename('%s') failed: %s\n", path, why);
        break;
    default:
        std::fprintf(stderr, "savestate: write_slot fopen('%s') failed: %s\n", path, why);
        break;
    }
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * Thumbnails
 * ------------------------------------------------------------------------------------------- */

void savestate_thumb_from_display(uint32_t* pixels, uint32_t disabled_pixel) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // A display that reports no size is sampled as 320x240, so the scaling below does not collapse
    // onto a single pixel.
    const int width = info.width ? info.width : 320;
    const int height = info.height ? info.height : 240;
    // Nearest-pixel scaling: since x stays below the thumbnail width, x * width /
    // SAVESTATE_THUMB_W stays below width, and likewise for y. The alpha byte is forced on only
    // for sampled pixels; disabled_pixel is stored as given, so the caller chooses its alpha.
    for (uint32_t y = 0; y < SAVESTATE_THUMB_H; y++)
        for (uint32_t x = 0; x < SAVESTATE_THUMB_W; x++)
            pixels[y * SAVESTATE_THUMB_W + x] =
                info.disabled ? disabled_pixel
                              : gpu_display_pixel_argb(&info, int(x) * width / int(SAVESTATE_THUMB_W),
                                                       int(y) * height / int(SAVESTATE_THUMB_H)) | 0xFF000000u;
}

// Takes whatever the display shows at the moment of the call, so it has to run while the picture
// still belongs to the saved state. The file lies beside the slot's .pst and differs only in its
// extension.
int savestate_capture_thumb(int slot) {
    char path[SAVESTATE_PATH_CAP];
    if (!slot_file(slot, "thumb", path, sizeof path)) return 0;
    // Static, so the picture takes no stack space; two calls must not overlap, as they share these
    // buffers.
    static uint8_t file[SAVESTATE_THUMB_BYTES];
    const uint32_t header[3] = {SAVESTATE_THUMB_MAGIC, SAVESTATE_THUMB_W, SAVESTATE_THUMB_H};
    std::memcpy(file, header, sizeof header);
    static uint32_t pixels[SAVESTATE_THUMB_W * SAVESTATE_THUMB_H];
    savestate_thumb_from_display(pixels, 0xFF000000u);
    std::memcpy(file + SAVESTATE_THUMB_HEADER_BYTES, pixels, sizeof pixels);
    return atomic_file_write(path, file, sizeof file) == 0;
}

// Nothing is scaled: width and height must be exactly the thumbnail's. Pixels go straight into the
// caller's buffer, so after a short file the answer is 0 but part of the buffer may have been
// overwritten.
int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height) {
    char path[SAVESTATE_PATH_CAP];
    if (!pixels || width != int(SAVESTATE_THUMB_W) || height != int(SAVESTATE_THUMB_H) ||
        !slot_file(slot, "thumb", path, sizeof path))
        return 0;
    FILE* f = user_file_fopen(path);
    if (!f) return 0;
    uint32_t header[3] = {0, 0, 0};
    const bool ok = std::fread(header, 1, sizeof header, f) == sizeof header && header[0] == SAVESTATE_THUMB_MAGIC &&
                    header[1] == SAVESTATE_THUMB_W && header[2] == SAVESTATE_THUMB_H &&
                    std::fread(pixels, 4, SAVESTATE_THUMB_W * SAVESTATE_THUMB_H, f) == SAVESTATE_THUMB_W * SAVESTATE_THUMB_H;
    std::fclose(f);
    return ok;
}

/* ---------------------------------------------------------------------------------------------
 * Configuration and the legacy migration
 * ------------------------------------------------------------------------------------------- */

// "state_" 1..8 hex digits "_slot" 2 digits ".pst", nothing more.
static bool legacy_slot_name(const char* name) {
    if (std::strncmp(name, "state_", 6) != 0) return false;
    const char* p = name + 6;
    int hex = 0;
    // May take a ninth digit so that the check below can see there were too many:
    // "state_123456789_slot01.pst" ends with hex = 9 and is refused.
    while (((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F')) && hex <= 8) {
        p++;
        hex++;
    }
    if (hex < 1 || hex > 8 || std::strncmp(p, "_slot", 5) != 0) return false;
    p += 5;
    // Tested left to right, so a name that ends early stops at its terminator and p + 2 is read
    // only once both digits are there.
    if (!(p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9')) return false;
    return std::strcmp(p + 2, ".pst") == 0;
}

// "openbios" when the header names the replacement BIOS by its word sum, else "scph1001".
static const char* legacy_kind(const char* path, uint32_t openbios_wordsum) {
    uint32_t words[3] = {0, 0, 0};
    FILE* f = user_file_fopen(path);
    // Stays false when the file cannot be opened or is shorter than the header, which sends it to
    // "scph1001".
    const bool read = f && std::fread(words, 1, LEGACY_HEADER_BYTES, f) == LEGACY_HEADER_BYTES;
    if (f) std::fclose(f);
    // A word sum of 0 matches nothing, so without a known sum no file is classed as "openbios".
    return read && words[0] == BOOT_STATE_MAGIC && words[1] == BOOT_STATE_VERSION && openbios_wordsum != 0 &&
                   words[2] == openbios_wordsum
               ? "openbios"
               : "scph1001";
}

// Moves slot files lying directly in root into a folder per BIOS kind, once per root: the marker
// file ends later calls at once. The marker is written last, so a run stopped midway is taken up
// again by the next one, which finds only the files not yet moved.
static void migrate_legacy(const char* root, uint32_t openbios_wordsum) {
    if (!root[0]) return;
    char marker[SAVESTATE_PATH_CAP + 32];
    std::snprintf(marker, sizeof marker, "%s/%s", root, kMarkerName);
    struct stat st;
    if (stat(marker, &st) == 0) return;
    make_folders(root);
    int moved = 0, skipped = 0;
    if (DIR* dir = user_file_opendir(root)) {
        while (dirent* entry = readdir(dir)) {
            if (!legacy_slot_name(entry->d_name)) continue;
            char from[SAVESTATE_PATH_CAP * 2], folder[SAVESTATE_PATH_CAP + 16], to[SAVESTATE_PATH_CAP * 3];
            std::snprintf(from, sizeof from, "%s/%s", root, entry->d_name);
            if (stat(from, &st) != 0 || !S_ISREG(st.st_mode)) continue;
            std::snprintf(folder, sizeof folder, "%s/%s", root, legacy_kind(from, openbios_wordsum));
            make_folders(folder);
            std::snprintf(to, sizeof to, "%s/%s", folder, entry->d_name);
            // A file already at the destination is never overwritten; the old one stays in root
            // and counts as skipped.
            if (stat(to, &st) == 0 || std::rename(from, to) != 0)
                skipped++;
            else
                moved++;
        }
        closedir(dir);
    }
    char text[128];
    const int n = std::snprintf(text, sizeof text, "krovaneth-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
    // Written even when nothing was moved, so the folder is not searched again. Two ints at their
    // longest still fit in text, so n is the length actually stored.
    atomic_file_write(marker, text, size_t(n));
    if (moved > 0 || skipped > 0)
        std::printf("krovaneth: savestate BIOS isolate \xE2\x80\x94 migrated %d legacy .pst (skipped %d) under %s\n", moved,
                    skipped, root);
}

// "state_..._slotNN.pst.XXXXXX" or ".thumb.XXXXXX": what a slot save of the earlier writer left
// when it was killed before its rename.
static bool unfinished_slot_name(const char* name) {
    const size_t length = std::strlen(name);
    // A dot and six characters must end the name. "state_80010000_slot03.thumb.a1B2c3" loses those
    // seven, its ".thumb" is turned into ".pst", and legacy_slot_name then judges
    // "state_80010000_slot03.pst".
    if (length < 8 || name[length - 7] != '.') return false;
    char slot[SAVESTATE_PATH_CAP];
    std::snprintf(slot, sizeof slot, "%.*s", int(length - 7), name);
    const size_t n = std::strlen(slot);
    if (n > 6 && std::strcmp(slot + n - 6, ".thumb") == 0) std::snprintf(slot + n - 6, sizeof slot - (n - 6), ".pst");
    return legacy_slot_name(slot);
}

// The slot files a killed save left in the slot folder: the one way out's own temporaries that no
// live writer holds, and the earlier writer's. Said in one line when there were any.
static void remove_unfinished_slots(const char* dir) {
    int removed = atomic_file_sweep(dir);
    // A failed sweep counts as none removed, so it cannot lower the total of the search below.
    if (removed < 0) removed = 0;
    if (DIR* listing = user_file_opendir(dir)) {
        while (dirent* entry = readdir(listing)) {
            if (!unfinished_slot_name(entry->d_name)) continue;
            char path[SAVESTATE_PATH_CAP * 2];
            std::snprintf(path, sizeof path, "%s/%s", dir, entry->d_name);
            struct stat st;
            // lstat does not follow links, so a symbolic link with a matching name is not a
            // regular file here and is left alone.
            if (lstat(path, &st) == 0 && S_ISREG(st.st_mode) && unlink(path) == 0) removed++;
        }
        closedir(listing);
    }
    if (removed > 0)
        std::printf("krovaneth: savestate: removed %d unfinished slot file%s a stopped save left in %s\n", removed,
                    removed == 1 ? "" : "s", dir);
}

// Picks the slot folder in one of three ways: no root leaves it empty, a root without a token is
// used as it is, and a root with a token gives root/token after the old files have been sorted.
// The checksum and entry PC are stored in all three cases, since slot names and state checks need
// them.
void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum) {
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry_pc;
    s_configured = 1;
    if (!root || !root[0]) {
        s_dir[0] = '\0';
        return;
    }
    if (!bios_token || !bios_token[0]) {
        std::snprintf(s_dir, sizeof s_dir, "%s", root);
    } else {
        std::snprintf(s_root, sizeof s_root, "%s", root);
        strip_trailing_separators(s_root);
        std::snprintf(s_bios_token, sizeof s_bios_token, "%s", bios_token);
        s_openbios_wordsum = openbios_wordsum;
        // Comes after the trailing separators are stripped, so the paths built from the root join
        // with a single slash.
        migrate_legacy(s_root, openbios_wordsum);
        // root/token, or the root alone when that would not fit.
        char joined[SAVESTATE_PATH_CAP + SAVESTATE_TOKEN_CAP + 1];
        const int n = std::snprintf(joined, sizeof joined, "%s/%s", s_root, s_bios_token);
        // joined has room for the longest root and token, so n is the true length and joined is
        // whole; the test only asks whether it also fits in s_dir.
        const char* dir = n > 0 && size_t(n) < sizeof s_dir ? joined : s_root;
        std::memcpy(s_dir, dir, std::strlen(dir) + 1);
    }
    if (s_dir[0]) {
        make_folders(s_dir);
        // Needs the folder to exist, and runs before this configuration has written any slot.
        remove_unfinished_slots(s_dir);
    }
}

// The status generation and last result are not touched, so the count goes on across a reset.
void savestate_reset_for_test(void) {
    s_configured = 0;
    s_bios_checksum = s_entry_pc = s_openbios_wordsum = 0;
    s_root[0] = s_bios_token[0] = s_dir[0] = '\0';
    s_save_pending = s_load_pending = s_save_defer_slot = -1;
    s_save_failed = s_load_failed = s_load_completed = 0;
    drop_staged_blob();
}

const char* savestate_dir(void) { return s_dir; }
const char* savestate_root_dir(void) { return s_root; }
const char* savestate_bios_token(void) { return s_bios_token; }
uint32_t savestate_openbios_wordsum(void) { return s_openbios_wordsum; }

void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc) {
    if (bios_checksum) *bios_checksum = s_bios_checksum;
    if (entry_pc) *entry_pc = s_entry_pc;
}

/* ---------------------------------------------------------------------------------------------
 * Requests and status
 * ------------------------------------------------------------------------------------------- */

static int refuse_in_netplay(void) {
    // Asked only by savestate_request_save and savestate_request_load. The _protocol requests skip
    // it and so still work during netplay.
    if (!g_machine_hooks->netplay_active()) return 0;
    if (g_machine_hooks->netplay_is_host())
        std::fprintf(stderr, "savestate: during netplay use host Shift+F / F (synced path)\n");
    else
        std::fprintf(stderr, "savestate: netplay guest cannot save/load (host-only)\n");
    return 1;
}

static int refuse_unconfigured(int slot) {
    if (!s_configured) {
        std::fprintf(stderr, "savestate: not configured\n");
        return 1;
    }
    // A bad slot number is refused without a message, unlike a missing configuration.
    return !slot_valid(slot);
}

static int refuse_without_hle_scheduler(const char* message) {
    // Only loads ask for this: poll_load finishes through psx_scheduler_resume_at, while a save
    // just lets the machine run on.
    if (psx_hle_scheduler_enabled()) return 0;
    std::fprintf(stderr, "%s", message);
    return 1;
}

static const char kSlotLoadNeedsHle[] =
    "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load states.\n";

// Clears the earlier outcome so that what is read afterwards belongs to this request. Resetting
// the deferral slot gives the request a full waiting time even when the same slot was already
// waiting. A second request before the poll replaces the first.
static void record_save(int slot) {
    s_save_pending = slot;
    s_status_last_slot = slot;
    s_save_failed = 0;
    s_last_save_pc = 0;
    s_save_defer_slot = -1;
    s_status_pending = 1;
    s_status_last_load = 0;
}

static void record_load(int slot) {
    s_load_pending = slot;
    s_status_last_slot = slot;
    s_load_failed = 0;
    s_load_completed = 0;
    s_status_pending = 1;
    s_status_last_load = 1;
}

int savestate_request_save_protocol(int slot) {
    if (refuse_unconfigured(slot)) return 0;
    record_save(slot);
    return 1;
}

int savestate_request_save(int slot) {
    if (refuse_in_netplay()) return 0;
    return savestate_request_save_protocol(slot);
}

static int request_load(int slot) {
    if (refuse_unconfigured(slot) || refuse_without_hle_scheduler(kSlotLoadNeedsHle)) return 0;
    record_load(slot);
    return 1;
}

int savestate_request_load(int slot) {
    if (refuse_in_netplay()) return 0;
    return request_load(slot);
}

static void drop_staged_blob(void) {
    std::free(s_load_blob);
    s_load_blob = nullptr;
    s_load_blob_len = 0;
}

// A blob staged earlier must go, because poll_load prefers a blob to the slot and would load it
// instead of this file.
int savestate_request_load_protocol(int slot) {
    if (refuse_unconfigured(slot) || refuse_without_hle_scheduler(kSlotLoadNeedsHle)) return 0;
    drop_staged_blob();
    record_load(slot);
    return 1;
}

// Copies the data, so the caller may free its own buffer as soon as this returns. The load itself
// happens at the next poll.
int savestate_request_load_blob_protocol(const void* data, size_t size) {
    if (!s_configured) {
        std::fprintf(stderr, "savestate: load_blob \xE2\x80\x94 not configured\n");
        return 0;
    }
    if (size == 0 || size > SAVESTATE_BLOB_MAX || !data) return 0;
    if (refuse_without_hle_scheduler("savestate: load_blob requires the HLE scheduler\n")) return 0;
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size));
    if (!copy) {
        std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", size);
        return 0;
    }
    std::memcpy(copy, data, size);
    // The old blob is dropped only after the new copy exists, so a failed allocation leaves the
    // earlier staging as it was.
    drop_staged_blob();
    s_load_blob = copy;
    s_load_blob_len = size;
    // Slot 0 here only marks a load as pending; no slot file is read. Messages and notifications
    // for a blob load therefore name slot 0.
    s_load_pending = 0;
    s_load_failed = 0;
    s_load_completed = 0;
    return 1;
}

// Stays true while a save is being deferred, not just until the next poll.
int savestate_pending(void) { return s_save_pending >= 0 || s_load_pending >= 0; }

// Reading clears the flag, so each outcome is reported to one caller only.
static int take(int* flag) {
    const int value = *flag;
    *flag = 0;
    return value;
}

int savestate_take_load_completed(void) { return take(&s_load_completed); }
int savestate_take_load_failed(void) { return take(&s_load_failed); }
int savestate_take_save_failed(void) { return take(&s_save_failed); }
uint32_t savestate_last_save_pc(void) { return s_last_save_pc; }

// Writes bare members without the enclosing braces, so the caller must supply them. last_slot is
// -1 until a request has named a slot.
void savestate_status_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    std::snprintf(buffer, size, "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
                  s_status_generation, s_status_pending, s_status_last_ok, s_status_last_load ? "load" : "save",
                  s_status_last_slot);
}

/* ---------------------------------------------------------------------------------------------
 * The check-point step
 * ------------------------------------------------------------------------------------------- */

int savestate_resume_pc_usable(uint32_t pc) {
    // Masking off the top bit rejects 0x80000000 as well as 0. A misaligned address such as
    // 0x80010002 fails the second test, and the two exception vectors are refused even though they
    // are aligned.
    return (pc & 0x7FFFFFFF) != 0 && (pc & 3) == 0 && pc != BIOS_EXCEPTION_VECTOR && pc != RAM_EXCEPTION_VECTOR &&
           psx_is_dispatchable(pc);
}

// The first usable candidate wins, so the order is the preference: the caller's hint first, the
// return address last. A null context contributes zeros, which are never usable. Answers 0 when
// none will do.
uint32_t savestate_pick_resume_pc(const GuestCpuContext* ctx, uint32_t hint_pc) {
    const uint32_t candidates[6] = {hint_pc,
                                    ctx ? ctx->pc : 0,
                                    psx_compiled_irq_resume_pc(),
                                    psx_last_irq_check_pc(),
                                    psx_netplay_rb_sticky_bb_pc(),
                                    ctx ? ctx->gpr[REG_RA] : 0};
    for (uint32_t pc : candidates)
        if (savestate_resume_pc_usable(pc)) return pc;
    return 0;
}

static void finish_attempt(int ok) {
    s_status_generation++;
    s_status_pending = 0;
    s_status_last_ok = ok;
}

// For saves that end before a file is written. The first argument of the notification is 0 for a
// save and 1 for a load.
static void save_failed(int slot) {
    s_last_save_pc = 0;
    s_save_failed = 1;
    finish_attempt(0);
    g_state_frontend_hooks->on_savestate_notify(0, slot, 0);
}

// With PSX_SAVESTATE_DIGEST_LOG set, every slot save and load prints the machine's core digest
// (of the context as the file holds it), so a save and the load of it can be compared from outside.
static void log_core_digest(const char* what, int slot, const GuestCpuContext* ctx) {
    if (!env_switch_on(EnvSwitchId::PSX_SAVESTATE_DIGEST_LOG)) return;
    // Works on a copy, so logging does not alter the live context.
    GuestCpuContext canonical = *ctx;
    gte_canonicalize_cpu_state(&canonical);
    std::printf("savestate: core digest slot %d %s 0x%08X\n", slot, what, netplay_core_digest(&canonical));
}

// 1 when the save is still waiting for a usable PC (and a pending load must wait with it).
static int poll_save(GuestCpuContext* ctx, uint32_t hint_pc) {
    const int slot = s_save_pending;
    // Without a hint the other candidates are not even tried: the save waits for a check point
    // that supplies one.
    const uint32_t pc = hint_pc ? savestate_pick_resume_pc(ctx, hint_pc) : 0;
    if (pc == 0) {
        const double now = state_mono_ms();
        // True only at the first poll of this wait, so the clock starts once and the message is
        // printed once however many polls follow.
        if (slot != s_save_defer_slot) {
            s_save_defer_slot = slot;
            s_save_defer_t0 = now;
            std::printf("savestate: deferring slot %d \xE2\x80\x94 no safe resume PC (hint=0x%08X)\n", slot, hint_pc);
        }
        if (now - s_save_defer_t0 < double(SAVESTATE_DEFER_MS)) return 1;
        std::fprintf(stderr, "savestate: SAVE FAILED slot %d \xE2\x80\x94 no safe resume PC (hint=0x%08X)\n", slot, hint_pc);
        // Cleared on giving up, so later polls do not retry and a waiting load can go ahead in
        // this same poll.
        s_save_pending = -1;
        s_save_defer_slot = -1;
        save_failed(slot);
        return 0;
    }
    // Cleared before the work: from here on the request gets one attempt, whatever comes of it.
    s_save_pending = -1;
    s_save_defer_slot = -1;
    char path[SAVESTATE_PATH_CAP];
    if (!ctx || !savestate_slot_path(slot, path, sizeof path)) {
        save_failed(slot);
        return 0;
    }
    if (s_dir[0]) make_folders(s_dir);
    // The chosen PC goes into the copy that is saved; the running machine keeps its own.
    GuestCpuContext copy = *ctx;
    copy.pc = pc;
    // Built here rather than through boot_state_save so that a failed write can say which step.
    void* blob = nullptr;
    uint64_t size = 0;
    // Stands as the reason unless the blob is built and the write then fails, which replaces it
    // with the failing step.
    char why[160] = "the state could not be built";
    int ok = boot_state_save_buffer(&copy, s_bios_checksum, s_entry_pc, &blob, &size);
    if (ok) {
        AtomicFileFailure failure;
        const int rc = atomic_file_write(path, blob, size_t(size), &failure);
        ok = rc == 0;
        if (!ok) atomic_file_describe(rc, failure, why, sizeof why);
    }
    // Freed on both outcomes; if no blob was made this frees null, which does nothing.
    std::free(blob);
    if (ok) {
        s_last_save_pc = pc;
        s_save_failed = 0;
        // A missing thumbnail is only reported, since the state file is already in place by now.
        if (!savestate_capture_thumb(slot))
            std::fprintf(stderr, "savestate: thumbnail of slot %d not written; the state is saved\n", slot);
        finish_attempt(1);
    } else {
        s_last_save_pc = 0;
        s_save_failed = 1;
        finish_attempt(0);
    }
    if (ok)
        std::printf("savestate: SAVED slot %d @ pc=0x%08X -> %s\n", slot, pc, path);
    else
        std::fprintf(stderr, "savestate: SAVE FAILED slot %d @ pc=0x%08X -> %s (%s)\n", slot, pc, path, why);
    if (ok) log_core_digest("saved", slot, &copy);
    g_state_frontend_hooks->on_savestate_notify(0, slot, ok);
    return 0;
}

static void load_failed(int slot) {
    s_load_failed = 1;
    g_state_frontend_hooks->on_savestate_notify(1, slot, 0);
    finish_attempt(0);
}

static void poll_load(GuestCpuContext* ctx) {
    const int slot = s_load_pending;
    // Cleared first because the resume at the end may not return here; a load left pending would
    // run again at the next poll.
    s_load_pending = -1;
    const double t0 = state_mono_ms();
    const bool blob = s_load_blob && s_load_blob_len;
    const char* suffix = blob ? " [blob]" : "";
    int ok = 0;
    if (blob) {
        // The PC test is handed to the loader so that it can judge the state's resume address by
        // the same rule as a save.
        ok = ctx && boot_state_load_buffer(s_load_blob, s_load_blob_len, s_bios_checksum, s_entry_pc, ctx,
                                           savestate_resume_pc_usable);
        if (!ok)
            std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X): %s\n", s_load_blob_len, s_entry_pc,
                         boot_state_last_load_reject()[0] ? boot_state_last_load_reject() : "refused");
        // Must happen before the resume, as a longjmp out of this function would skip a later
        // free. It follows the failure message, which still prints the blob's length.
        drop_staged_blob();
    } else {
        char path[SAVESTATE_PATH_CAP];
        if (!savestate_slot_path(slot, path, sizeof path)) {
            std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
        } else {
            ok = ctx && boot_state_load(path, s_bios_checksum, s_entry_pc, ctx, savestate_resume_pc_usable);
            if (!ok)
                std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s: %s\n", slot, path,
                             boot_state_last_load_reject()[0] ? boot_state_last_load_reject() : "refused");
        }
    }
    if (!ok) {
        load_failed(slot);
        return;
    }
    const double restored = state_mono_ms();
    log_core_digest("loaded", slot, ctx);
    // The restored context is in place, but timing, interrupt and disc handling outside it must be
    // brought into line before any guest code runs.
    psx_cycles_resync_after_restore(ctx);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    s_status_generation++;
    // The outcome has to be recorded before the resume below, because statements after that call
    // may never run.
    s_load_completed = 1;
    s_status_pending = 0;
    s_status_last_ok = 1;
    const double hook0 = state_mono_ms();
    g_state_frontend_hooks->on_savestate_loaded();
    const double hook1 = state_mono_ms();
    std::printf("savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n", slot,
                ctx->pc, restored - t0, hook1 - hook0, hook1 - t0, suffix);
    g_state_frontend_hooks->on_savestate_notify(1, slot, 1);
    // Kept last: control can leave through here without returning, so nothing that must happen
    // after a load may follow it.
    psx_scheduler_resume_at(ctx->pc);
}

// With both requests pending, the save captures the machine before the load replaces it. While the
// save is deferred the load stays pending for a later poll.
void savestate_poll(GuestCpuContext* ctx, uint32_t hint_pc) {
    if (s_save_pending >= 0 && poll_save(ctx, hint_pc)) return;
    if (s_load_pending >= 0) poll_load(ctx);
}
