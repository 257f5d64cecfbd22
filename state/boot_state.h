// Machine state: the one binary form of the whole machine that savestates, rewind, rollback, the
// self-check and the function tracer's capture share.
//
// A blob is a 36-byte header, then sixteen sections, each a 16-byte record header and its payload
// (little-endian, no padding, no trailer). The header ties a blob to the build's generated code,
// the BIOS image (its word sum) and the game's entry PC, so a blob loads only into the machine it
// came from. Devices own their sections' contents (their snapshot size, write and read calls);
// this unit only orders, frames, compresses and checks them.
//
// Two writers: a compressed one (files: every section of 256 bytes or more deflated at level 1)
// and a raw one (rewind, rollback, self-check: nothing compressed, VRAM taken from a mirror that
// only the rows the GPU marked dirty since the last raw write refresh). Both first bring every
// device up to the current cycle, so the sections describe one instant.
//
// Loading is all or nothing: every record is read, inflated and checked (lengths, required
// sections, and every device's acceptance of its blob) before anything is applied, so a blob that
// fails leaves the machine as it was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t {
    BOOT_STATE_MAGIC = 0x50535842,  // "PSXB" as a big-endian constant
    BOOT_STATE_VERSION = 5,
    BOOT_STATE_CODEGEN_HASH = 0xC5974900,
    BOOT_STATE_ABI_TAG = 21,
    BOOT_STATE_CODEGEN_VERSION = 10,
    BOOT_STATE_SECTION_COUNT = 16,
    BOOT_STATE_HEADER_BYTES = 36,
    BOOT_STATE_RECORD_BYTES = 16,
    BOOT_STATE_MAX_BYTES = 64u << 20,     // whole blobs and single payloads
    BOOT_STATE_COMPRESS_MIN = 256,        // smaller sections stay raw in compressed writes
    BOOT_STATE_RAW_CAPACITY = 0x500000,   // first allocation of a raw write
    BOOT_STATE_PACKED_CAPACITY = 0x200000,
    BOOT_STATE_REASON_CAP = 256,          // reason text the loader collects
    BOOT_STATE_CAPTURE_PATH_CAP = 512,
    BOOT_STATE_VRAM_WIDTH = 1024,
    BOOT_STATE_VRAM_HEIGHT = 512,
    BOOT_STATE_VRAM_BYTES = BOOT_STATE_VRAM_WIDTH * BOOT_STATE_VRAM_HEIGHT * 2,
};

enum BootStateSectionId : uint32_t {
    BOOT_STATE_CPU = 1,
    BOOT_STATE_RAM = 2,
    BOOT_STATE_SCRATCHPAD = 3,
    BOOT_STATE_IRQ = 4,
    BOOT_STATE_TIMERS = 5,
    BOOT_STATE_CYCLES = 6,
    BOOT_STATE_GPU = 7,
    BOOT_STATE_VRAM = 8,
    BOOT_STATE_SPU = 9,
    BOOT_STATE_SPU_RAM = 10,
    BOOT_STATE_CDROM = 11,
    BOOT_STATE_DMA = 12,
    BOOT_STATE_SIO = 13,
    BOOT_STATE_DIRTY_RAM = 14,
    BOOT_STATE_MDEC = 15,
    BOOT_STATE_ICACHE = 16,
    BOOT_STATE_ID_IGNORED_LAST = 31,  // 0 and 17..31 are accepted and ignored, above are skipped
};

struct BootStateHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t bios_checksum;
    uint32_t entry_pc;
    uint32_t codegen_hash;
    uint32_t abi_tag;
    uint32_t codegen_version;
    uint32_t section_count;
    uint32_t reserved;
};
static_assert(sizeof(BootStateHeader) == BOOT_STATE_HEADER_BYTES, "BootStateHeader layout");

struct BootStateSection {
    uint32_t id;          // the writer stores the id's low 8 bits
    uint32_t compressed;  // 0 raw; 1: u32 uncompressed length, then a zlib stream
    uint64_t length;      // payload bytes that follow
};
static_assert(sizeof(BootStateSection) == BOOT_STATE_RECORD_BYTES, "BootStateSection layout");

// Compressed blob to path, replacing the file atomically; 1 on success, 0 on failure (any earlier
// file stays as it was).
int boot_state_save(GuestCpuContext* context, uint32_t bios_checksum, uint32_t entry_pc, const char* path);
// Compressed or raw blob into a new malloc'd buffer the caller frees; 1, or 0 with null and 0.
int boot_state_save_buffer(GuestCpuContext* context, uint32_t bios_checksum, uint32_t entry_pc, void** out_blob,
                           uint64_t* out_size);
int boot_state_save_buffer_raw(GuestCpuContext* context, uint32_t bios_checksum, uint32_t entry_pc,
                               void** out_blob, uint64_t* out_size);

// Raw blob for the rollback ring, written into a pooled buffer: a buffer the ring gave back keeps
// its bytes, and the new snapshot copies only the RAM pages, VRAM rows and sound RAM pages written
// since. The blob is an ordinary raw blob; it belongs to the pool, so the
// ring must give it back through boot_state_pool_release (rbe_snap_ring_set_release). A load of
// such a blob copies only the pages and rows that differ from the machine's (by their versions).
int boot_state_save_buffer_pooled(GuestCpuContext* context, uint32_t bios_checksum, uint32_t entry_pc,
                                  void** out_blob, uint64_t* out_size);
// Takes a pooled blob back for reuse (a few are kept) once its last holder gave it back; frees
// any other blob.
void boot_state_pool_release(void* blob);
// One more holder of a lent pooled blob: the blob is neither rewritten nor reused until each
// holder released it. 1 for a pooled blob; 0 (nothing held) for any other.
int boot_state_pool_retain(const void* blob);
// Frees the pooled buffers that no ring holds.
void boot_state_pool_trim(void);
// The version of each of RAM's 512 pages: a page's version changes whenever the page is written
// (see base/ram_written.h), so equal versions mean equal bytes.
const uint32_t* boot_state_ram_versions(void);

// 1 when the header suits this build, BIOS and entry PC. Otherwise 0, with the reasons (comma
// separated, in field order) in reason, cut to reason_size; reason may be null.
int boot_state_check_buffer(const void* blob, uint64_t size, uint32_t bios_checksum, uint32_t entry_pc,
                            char* reason, size_t reason_size);
// Whether the machine can resume at a state's PC; a load given one refuses a state it rejects
// before anything is applied.
typedef int (*BootStateResumeCheck)(uint32_t pc);
// Checks, then applies every section; 1 when the machine now holds the blob's state, 0 with the
// machine unchanged.
int boot_state_load_buffer(const void* blob, uint64_t size, uint32_t bios_checksum, uint32_t entry_pc,
                           GuestCpuContext* context, BootStateResumeCheck resume_ok = nullptr);
// Reads the whole file and loads it as a buffer.
int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, GuestCpuContext* context,
                    BootStateResumeCheck resume_ok = nullptr);
// Why the last boot_state_load or boot_state_load_buffer refused, in a few words ("truncated:
// ...", "damaged: ...", "a folder, not a savestate file", the header's mismatches); "" after a
// load that succeeded.
const char* boot_state_last_load_reject(void);

// One-shot capture for the function tracer: armed with a path (cut to 511 characters), written
// (compressed) by the next trigger, which disarms it whatever the outcome.
void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc);
void boot_state_trigger_capture(GuestCpuContext* context);

// What the last write did to VRAM: rows refreshed into the mirror (512 for a full copy) and
// whether it was an incremental refresh.
uint32_t boot_state_last_vram_dirty_rows(void);
int boot_state_last_vram_incremental(void);
// Forgets the mirror, so the next raw write copies all of VRAM.
void boot_state_vram_mirror_reset(void);

}  // extern "C"
