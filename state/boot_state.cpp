// Machine state writer, header check and loader.
//
// Writing: every device is brought up to the current cycle, then the header and the sections go
// into a growable buffer (the sink) in the fixed order 1..13, 15, 16, 14; a file save writes that
// buffer through atomic_file, so an earlier file survives any failure. Raw writes keep VRAM in
// s_vram_mirror, refreshed from the GPU's dirty rows, so a per-frame snapshot neither compresses
// nor copies the whole of VRAM.
//
// Versions: each RAM page and VRAM row carries the version of its content, a number from one
// clock that a write replaces with a fresh one (RAM writes come from base/ram_written, VRAM rows
// from the GPU's dirty rows, sound RAM pages from the SPU's written pages), so two copies whose
// versions agree hold the same bytes. The
// rollback ring's snapshots are pooled blobs that remember the versions they hold: a new snapshot
// rewrites a blob the ring gave back, copying only the pages and rows whose versions moved since
// that blob was written; a load of a pooled blob copies only the pages and rows that differ from
// the machine's. The VRAM mirror keeps versions too, so either writer may take the dirty rows.
//
// Loading runs in three passes so that a bad blob changes nothing: read every record (inflating
// compressed ones) and check its length against its id; offer each device its blob, with every
// device's current blob kept aside and put back when one refuses; only then copy the core
// sections (CPU, RAM, VRAM and the rest), which cannot fail.
#include "state/boot_state.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_input/spu.h"
#include "base/atomic_file.h"
#include "base/pst_cursor.h"
#include "base/ram_written.h"
#include "base/user_file.h"
#include "core/dirty_ram.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/timers.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu/gte.h"
#include "state/device_sections.h"
#include "state/state_clock.h"

enum : uint32_t {
    CPU_SECTION_BYTES = GUEST_CPU_STATE_WORDS * 4,
    IRQ_SECTION_BYTES = 12,
    IRQ_SECTION_SHORT_BYTES = 8,  // older form without the cycles since VBlank
    CYCLES_SECTION_BYTES = 8,
    ICACHE_SECTION_BYTES = PSX_ICACHE_TAG_WORDS * 4,
    DIRTY_WORDS_CAP = 16,
    // The VBlank clock passes its period only while a VBlank waits, for an exception or a card
    // exchange (the stall limit after its last progress); sixteen periods beyond that are more than
    // any such wait.
    VBLANK_CLOCK_CAP = 16 * VBLANK_PERIOD_CYCLES + CARD_EXCHANGE_STALL_CYCLES,
    VRAM_ROW_BYTES = BOOT_STATE_VRAM_WIDTH * 2,
    SINK_FIRST_CAPACITY = 0x40000,
    REASON_ITEM_CAP = 96,
    RAM_PAGES = RAM_WRITTEN_PAGES,
    RAM_PAGE_BYTES = 1u << RAM_WRITTEN_PAGE_SHIFT,
    VRAM_ROWS = BOOT_STATE_VRAM_HEIGHT,
    SPU_RAM_PAGE_BYTES = 1u << SPU_RAM_PAGE_SHIFT,
    POOL_CAP = 48,        // the rollback ring's 40 snapshots, and spares
    POOL_SPARE_CAP = 4,   // blobs given back and kept for reuse
    POOL_HUGE_PAGE = 2u << 20,
};
static_assert(RAM_PAGES * RAM_PAGE_BYTES == PSX_RAM_SIZE, "RAM pages cover RAM");
static_assert(uint32_t(VRAM_DIRTY_ROWS) == uint32_t(BOOT_STATE_VRAM_HEIGHT), "one dirty bit per VRAM row");

// A rollback snapshot buffer and what it holds. Spare blobs keep their bytes and versions, so
// the next snapshot written into one copies only what changed since.
enum PoolState : int { POOL_EMPTY, POOL_SPARE, POOL_LENT };
struct PooledBlob {
    uint8_t* data;
    uint64_t capacity, size;
    PoolState state;
    int refs;                        // holders of a lent blob: the ring's entry, and pins
    int holds;                       // 1 when the offsets and versions below describe data
    uint32_t stamp;                  // clock when written, to drop the oldest spare
    uint64_t ram_at, vram_at, spu_at, spu_bytes;  // payload offsets
    int vram_versioned;              // VRAM rows carry versions (dirty tracking was on)
    uint32_t ram_version[RAM_PAGES];
    uint32_t vram_version[VRAM_ROWS];
    uint32_t spu_version[SPU_RAM_PAGES];
};

// Where a write goes: a growable malloc'd buffer; `reuse` when that buffer is a pooled blob whose
// old contents (`had`: described by its offsets and versions) may be kept where unchanged.
struct BootStateSink {
    uint8_t* data;
    uint64_t used;
    uint64_t capacity;
    int raw;  // 1: nothing is compressed
    PooledBlob* reuse;
    int had;
};

static uint16_t s_vram_mirror[BOOT_STATE_VRAM_WIDTH * BOOT_STATE_VRAM_HEIGHT];
static int s_vram_mirror_valid;
static uint32_t s_last_vram_dirty_rows = VRAM_DIRTY_ROWS;
static int s_last_vram_incremental;

static uint32_t s_version_clock;
static int s_versions_ready;
static uint32_t s_ram_version[RAM_PAGES];
static uint32_t s_vram_version[VRAM_ROWS];
static uint32_t s_spu_version[SPU_RAM_PAGES];
static uint32_t s_mirror_version[VRAM_ROWS];
static PooledBlob s_pool[POOL_CAP];

static char s_capture_path[BOOT_STATE_CAPTURE_PATH_CAP];
static uint32_t s_capture_checksum;
static uint32_t s_capture_entry_pc;

/* ---------------------------------------------------------------------------------------------
 * Versions
 * ------------------------------------------------------------------------------------------- */

static void versions_renew_ram(void) {
    uint64_t discard[RAM_WRITTEN_WORDS];
    ram_written_take(discard);
    for (uint32_t& v : s_ram_version) v = ++s_version_clock;
}

static void versions_renew_vram(void) {
    for (uint32_t& v : s_vram_version) v = ++s_version_clock;
}

static void versions_renew_spu(void) {
    uint64_t discard[SPU_RAM_WRITTEN_WORDS];
    spu_ram_written_take(discard);
    for (uint32_t& v : s_spu_version) v = ++s_version_clock;
}

static void versions_ready(void) {
    if (s_versions_ready) return;
    s_versions_ready = 1;
    versions_renew_ram();
    versions_renew_vram();
    versions_renew_spu();
    std::memcpy(s_mirror_version, s_vram_version, sizeof s_mirror_version);
}

static void versions_fold_spu(void) {
    versions_ready();
    uint64_t written[SPU_RAM_WRITTEN_WORDS];
    spu_ram_written_take(written);
    for (uint32_t w = 0; w < SPU_RAM_WRITTEN_WORDS; w++)
        for (uint64_t bits = written[w]; bits; bits &= bits - 1)
            s_spu_version[w * 64 + uint32_t(__builtin_ctzll(bits))] = ++s_version_clock;
}

// Pages written since the last fold get fresh versions.
static void versions_fold_ram(void) {
    versions_ready();
    uint64_t written[RAM_WRITTEN_WORDS];
    ram_written_take(written);
    for (uint32_t w = 0; w < RAM_WRITTEN_WORDS; w++)
        for (uint64_t bits = written[w]; bits; bits &= bits - 1)
            s_ram_version[w * 64 + uint32_t(__builtin_ctzll(bits))] = ++s_version_clock;
}

// Rows the GPU marked dirty get fresh versions and their marks are cleared; without tracking
// every row counts as changed.
static void versions_fold_vram(void) {
    versions_ready();
    if (!gpu_vram_dirty_tracking()) {
        versions_renew_vram();
        return;
    }
    const uint64_t* mask = gpu_vram_dirty_mask();
    for (uint32_t w = 0; w < VRAM_ROWS / 64; w++)
        for (uint64_t bits = mask[w]; bits; bits &= bits - 1)
            s_vram_version[w * 64 + uint32_t(__builtin_ctzll(bits))] = ++s_version_clock;
    gpu_vram_dirty_clear();
}

const uint32_t* boot_state_ram_versions(void) {
    versions_fold_ram();
    return s_ram_version;
}

/* ---------------------------------------------------------------------------------------------
 * Writing
 * ------------------------------------------------------------------------------------------- */

// Makes room for length bytes at the end and counts them as written; the caller fills them.
static int sink_reserve(BootStateSink* sink, uint64_t length) {
    if (sink->used + length > sink->capacity) {
        uint64_t capacity = sink->capacity ? sink->capacity : uint64_t(SINK_FIRST_CAPACITY);
        while (capacity < sink->used + length) {
            if (capacity > (uint64_t(1) << 62)) return 0;
            capacity *= 2;
        }
        void* grown = std::realloc(sink->data, capacity);
        if (!grown) return 0;
        sink->data = static_cast<uint8_t*>(grown);
        sink->capacity = capacity;
    }
    sink->used += length;
    return 1;
}

static int sink_write(BootStateSink* sink, const void* bytes, uint64_t length) {
    if (length == 0) return 1;
    const uint64_t at = sink->used;
    if (!sink_reserve(sink, length)) return 0;
    std::memcpy(sink->data + at, bytes, length);
    return 1;
}

static int sink_record(BootStateSink* sink, uint32_t id, uint32_t compressed, uint64_t length) {
    const BootStateSection record = {id & 0xFF, compressed, length};
    return sink_write(sink, &record, sizeof record);
}

// Deflates sections of 256 bytes or more unless the write is raw; falls back to a raw record when
// deflating is not possible.
static int sink_section(BootStateSink* sink, uint32_t id, const void* data, uint64_t length) {
    if (!sink->raw && length >= BOOT_STATE_COMPRESS_MIN && length <= 0xFFFFFFFFu) {
        uLongf stream = compressBound(uLong(length));
        uint8_t* packed = static_cast<uint8_t*>(std::malloc(stream + 4));
        if (packed) {
            const uint32_t stored = uint32_t(length);
            std::memcpy(packed, &stored, 4);
            if (compress2(packed + 4, &stream, static_cast<const Bytef*>(data), uLong(length), 1) == Z_OK) {
                const int ok = sink_record(sink, id, 1, stream + 4) && sink_write(sink, packed, stream + 4);
                std::free(packed);
                return ok;
            }
            std::free(packed);
        }
    }
    return sink_record(sink, id, 0, length) && sink_write(sink, data, length);
}

static int sink_device(BootStateSink* sink, const DeviceSection* device) {
    const uint32_t size = device->bytes();
    void* buffer = std::calloc(size ? size : 1, 1);
    if (!buffer) return 0;
    device->write(buffer);
    const int ok = sink_section(sink, device->id, buffer, size);
    std::free(buffer);
    return ok;
}

// Raw writes with dirty tracking on: refresh the mirror from the rows written since the last
// raw write or load (all of it when the mirror is not current), then forget the dirty rows.
static void refresh_vram_mirror(void) {
    versions_fold_vram();
    const uint16_t* vram = gpu_get_vram();
    uint32_t dirty = 0;
    for (uint32_t row = 0; row < VRAM_ROWS; row++) dirty += s_mirror_version[row] != s_vram_version[row];
    s_last_vram_dirty_rows = dirty;
    if (s_vram_mirror_valid && dirty < VRAM_DIRTY_ROWS) {
        for (uint32_t row = 0; row < VRAM_DIRTY_ROWS; row++)
            if (s_mirror_version[row] != s_vram_version[row])
                std::memcpy(s_vram_mirror + row * BOOT_STATE_VRAM_WIDTH, vram + row * BOOT_STATE_VRAM_WIDTH,
                            VRAM_ROW_BYTES);
        s_last_vram_incremental = 1;
    } else {
        std::memcpy(s_vram_mirror, vram, BOOT_STATE_VRAM_BYTES);
        s_vram_mirror_valid = 1;
        s_last_vram_incremental = 0;
    }
    if (gpu_vram_dirty_verify_enabled()) {
        uint16_t* readback = static_cast<uint16_t*>(std::malloc(BOOT_STATE_VRAM_BYTES));
        if (readback) {
            gr_vram_transfer_out(0, 0, BOOT_STATE_VRAM_WIDTH, BOOT_STATE_VRAM_HEIGHT, readback);
            if (std::memcmp(readback, s_vram_mirror, BOOT_STATE_VRAM_BYTES) != 0) {
                std::fprintf(stderr, "krovaneth: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d \xE2\x80\x94 forcing full mirror\n",
                             s_last_vram_dirty_rows, s_last_vram_incremental);
                std::memcpy(s_vram_mirror, readback, BOOT_STATE_VRAM_BYTES);
                s_last_vram_dirty_rows = VRAM_DIRTY_ROWS;
                s_last_vram_incremental = 0;
            }
            std::free(readback);
        }
    }
    std::memcpy(s_mirror_version, s_vram_version, sizeof s_mirror_version);
}

// A pooled write's VRAM: the rows whose versions moved since the blob last held VRAM at this
// offset, straight from the GPU core's copy.
static int sink_vram_pooled(BootStateSink* sink) {
    versions_fold_vram();
    if (!sink_record(sink, BOOT_STATE_VRAM, 0, BOOT_STATE_VRAM_BYTES)) return 0;
    const uint64_t at = sink->used;
    if (!sink_reserve(sink, BOOT_STATE_VRAM_BYTES)) return 0;
    PooledBlob* b = sink->reuse;
    const bool same = sink->had && b->vram_versioned && b->vram_at == at;
    const uint8_t* vram = reinterpret_cast<const uint8_t*>(gpu_get_vram());
    uint32_t copied = 0;
    for (uint32_t row = 0; row < VRAM_ROWS; row++) {
        if (same && b->vram_version[row] == s_vram_version[row]) continue;
        std::memcpy(sink->data + at + uint64_t(row) * VRAM_ROW_BYTES, vram + uint64_t(row) * VRAM_ROW_BYTES,
                    VRAM_ROW_BYTES);
        copied++;
    }
    s_last_vram_dirty_rows = copied;
    s_last_vram_incremental = same ? 1 : 0;
    if (gpu_vram_dirty_verify_enabled()) {
        uint16_t* readback = static_cast<uint16_t*>(std::malloc(BOOT_STATE_VRAM_BYTES));
        if (readback) {
            gr_vram_transfer_out(0, 0, BOOT_STATE_VRAM_WIDTH, BOOT_STATE_VRAM_HEIGHT, readback);
            if (std::memcmp(readback, sink->data + at, BOOT_STATE_VRAM_BYTES) != 0) {
                std::fprintf(stderr, "krovaneth: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d \xE2\x80\x94 forcing full mirror\n",
                             s_last_vram_dirty_rows, s_last_vram_incremental);
                std::memcpy(sink->data + at, readback, BOOT_STATE_VRAM_BYTES);
                s_last_vram_dirty_rows = VRAM_DIRTY_ROWS;
                s_last_vram_incremental = 0;
            }
            std::free(readback);
        }
    }
    b->vram_at = at;
    b->vram_versioned = 1;
    std::memcpy(b->vram_version, s_vram_version, sizeof b->vram_version);
    return 1;
}

static int sink_vram(BootStateSink* sink) {
    if (sink->reuse && gpu_vram_dirty_tracking()) return sink_vram_pooled(sink);
    if (sink->reuse) sink->reuse->vram_versioned = 0;
    if (sink->raw && gpu_vram_dirty_tracking()) {
        refresh_vram_mirror();
        return sink_section(sink, BOOT_STATE_VRAM, s_vram_mirror, BOOT_STATE_VRAM_BYTES);
    }
    uint16_t* vram = static_cast<uint16_t*>(std::malloc(BOOT_STATE_VRAM_BYTES));
    if (!vram) return 0;
    gr_vram_transfer_out(0, 0, BOOT_STATE_VRAM_WIDTH, BOOT_STATE_VRAM_HEIGHT, vram);
    s_last_vram_dirty_rows = VRAM_DIRTY_ROWS;
    s_last_vram_incremental = 0;
    const int ok = sink_section(sink, BOOT_STATE_VRAM, vram, BOOT_STATE_VRAM_BYTES);
    std::free(vram);
    return ok;
}

// RAM: a pooled write copies only the pages whose versions moved since the blob held them.
static int sink_ram(BootStateSink* sink) {
    const uint8_t* ram = memory_get_ram_ptr();
    PooledBlob* b = sink->reuse;
    if (!b) return sink_section(sink, BOOT_STATE_RAM, ram, PSX_RAM_SIZE);
    versions_fold_ram();
    if (!sink_record(sink, BOOT_STATE_RAM, 0, PSX_RAM_SIZE)) return 0;
    const uint64_t at = sink->used;
    if (!sink_reserve(sink, PSX_RAM_SIZE)) return 0;
    const bool same = sink->had && b->ram_at == at;
    for (uint32_t page = 0; page < RAM_PAGES; page++) {
        if (same && b->ram_version[page] == s_ram_version[page]) continue;
        std::memcpy(sink->data + at + uint64_t(page) * RAM_PAGE_BYTES, ram + uint64_t(page) * RAM_PAGE_BYTES,
                    RAM_PAGE_BYTES);
    }
    b->ram_at = at;
    std::memcpy(b->ram_version, s_ram_version, sizeof b->ram_version);
    return 1;
}

// Sound RAM, like RAM: a pooled write copies only the pages whose versions moved.
static int sink_spu_ram(BootStateSink* sink, const uint8_t* spu_ram, uint32_t bytes) {
    PooledBlob* b = sink->reuse;
    if (b && bytes != SPU_RAM_BYTES) b->spu_bytes = 0;  // its sound RAM carries no versions
    if (!b || bytes != SPU_RAM_BYTES) return sink_section(sink, BOOT_STATE_SPU_RAM, spu_ram, bytes);
    versions_fold_spu();
    if (!sink_record(sink, BOOT_STATE_SPU_RAM, 0, bytes)) return 0;
    const uint64_t at = sink->used;
    if (!sink_reserve(sink, bytes)) return 0;
    const bool same = sink->had && b->spu_at == at && b->spu_bytes == bytes;
    for (uint32_t page = 0; page < SPU_RAM_PAGES; page++) {
        if (same && b->spu_version[page] == s_spu_version[page]) continue;
        std::memcpy(sink->data + at + uint64_t(page) * SPU_RAM_PAGE_BYTES, spu_ram + uint64_t(page) * SPU_RAM_PAGE_BYTES,
                    SPU_RAM_PAGE_BYTES);
    }
    b->spu_at = at;
    b->spu_bytes = bytes;
    std::memcpy(b->spu_version, s_spu_version, sizeof b->spu_version);
    return 1;
}

static int sink_devices(BootStateSink* sink, uint32_t first_id, uint32_t last_id) {
    for (const DeviceSection& device : g_device_sections)
        if (device.id >= first_id && device.id <= last_id && !sink_device(sink, &device)) return 0;
    return 1;
}

static int save_to(BootStateSink* sink, GuestCpuContext* ctx, uint32_t bios_checksum, uint32_t entry_pc) {
    if (!ctx) return 0;
    // One instant for every section: pending cycles folded in, every device caught up to them.
    psx_devices_mmio_sync();

    const BootStateHeader header = {BOOT_STATE_MAGIC,        BOOT_STATE_VERSION, bios_checksum,
                                    entry_pc,                BOOT_STATE_CODEGEN_HASH, BOOT_STATE_ABI_TAG,
                                    BOOT_STATE_CODEGEN_VERSION, BOOT_STATE_SECTION_COUNT, 0};
    if (!sink_write(sink, &header, sizeof header)) return 0;
    if (!sink_section(sink, BOOT_STATE_CPU, ctx->gpr, CPU_SECTION_BYTES)) return 0;
    if (!sink_ram(sink)) return 0;
    if (!sink_section(sink, BOOT_STATE_SCRATCHPAD, memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_SIZE)) return 0;
    const uint32_t irq[3] = {g_i_stat, g_i_mask, interrupts_get_cycles_since_vblank()};
    if (!sink_section(sink, BOOT_STATE_IRQ, irq, sizeof irq)) return 0;
    uint8_t timers[TIMERS_SNAPSHOT_BYTES];
    timers_get_snapshot(timers);
    if (!sink_section(sink, BOOT_STATE_TIMERS, timers, sizeof timers)) return 0;
    psx_cycles_commit_pending();
    const uint64_t cycles = psx_cycle_count;
    if (!sink_section(sink, BOOT_STATE_CYCLES, &cycles, sizeof cycles)) return 0;
    if (!sink_devices(sink, BOOT_STATE_GPU, BOOT_STATE_GPU)) return 0;
    if (!sink_vram(sink)) return 0;
    if (!sink_devices(sink, BOOT_STATE_SPU, BOOT_STATE_SPU)) return 0;
    const uint32_t spu_ram_bytes = spu_get_ram_bytes();
    const uint8_t* spu_ram = spu_get_ram_ptr();
    if (spu_ram_bytes != 0 && !spu_ram) return 0;
    if (!sink_spu_ram(sink, spu_ram, spu_ram_bytes)) return 0;
    if (!sink_devices(sink, BOOT_STATE_CDROM, BOOT_STATE_MDEC)) return 0;
    if (!sink_section(sink, BOOT_STATE_ICACHE, g_psx_icache_tv, ICACHE_SECTION_BYTES)) return 0;
    uint32_t dirty[DIRTY_WORDS_CAP];
    const uint32_t dirty_words = dirty_ram_get_bitmap_word_count();
    const uint32_t kept = dirty_words < DIRTY_WORDS_CAP ? dirty_words : DIRTY_WORDS_CAP;
    for (uint32_t i = 0; i < kept; i++) dirty[i] = dirty_ram_get_bitmap_word(i);
    return sink_section(sink, BOOT_STATE_DIRTY_RAM, dirty, uint64_t(kept) * 4);
}

static int save_buffer(GuestCpuContext* ctx, uint32_t bios_checksum, uint32_t entry_pc, int raw, void** out_blob,
                       uint64_t* out_size) {
    if (out_blob) *out_blob = nullptr;
    if (out_size) *out_size = 0;
    if (!out_blob || !out_size) return 0;
    BootStateSink sink = {nullptr, 0, 0, raw, nullptr, 0};
    sink.capacity = raw ? BOOT_STATE_RAW_CAPACITY : BOOT_STATE_PACKED_CAPACITY;
    sink.data = static_cast<uint8_t*>(std::malloc(sink.capacity));
    if (!sink.data) return 0;
    if (!save_to(&sink, ctx, bios_checksum, entry_pc)) {
        std::free(sink.data);
        return 0;
    }
    *out_blob = sink.data;
    *out_size = sink.used;
    return 1;
}

int boot_state_save_buffer(GuestCpuContext* ctx, uint32_t bios_checksum, uint32_t entry_pc, void** out_blob,
                           uint64_t* out_size) {
    return save_buffer(ctx, bios_checksum, entry_pc, 0, out_blob, out_size);
}

int boot_state_save_buffer_raw(GuestCpuContext* ctx, uint32_t bios_checksum, uint32_t entry_pc, void** out_blob,
                               uint64_t* out_size) {
    return save_buffer(ctx, bios_checksum, entry_pc, 1, out_blob, out_size);
}

// The spare whose pages and rows differ least from the machine's, else an empty entry; null when
// every entry is lent.
static PooledBlob* pool_pick(void) {
    versions_fold_ram();
    versions_fold_vram();
    versions_fold_spu();
    PooledBlob* best = nullptr;
    uint32_t best_cost = 0;
    for (PooledBlob& b : s_pool) {
        if (b.state == POOL_LENT) continue;
        uint32_t cost = RAM_PAGES + VRAM_ROWS + SPU_RAM_PAGES + 1;  // an empty entry: all, and an allocation
        if (b.state == POOL_SPARE && b.holds) {
            cost = 0;
            for (uint32_t i = 0; i < RAM_PAGES; i++) cost += b.ram_version[i] != s_ram_version[i];
            for (uint32_t i = 0; i < VRAM_ROWS; i++)
                cost += !b.vram_versioned || b.vram_version[i] != s_vram_version[i];
            for (uint32_t i = 0; i < SPU_RAM_PAGES; i++) cost += b.spu_version[i] != s_spu_version[i];
        } else if (b.state == POOL_SPARE) {
            cost = RAM_PAGES + VRAM_ROWS + SPU_RAM_PAGES;
        }
        if (!best || cost < best_cost) {
            best = &b;
            best_cost = cost;
        }
    }
    return best;
}

// A pooled buffer lives long and is written a page here and a row there: on huge pages, those
// scattered copies do not each miss the TLB.
static uint8_t* pool_buffer_alloc(uint64_t capacity) {
    void* p = nullptr;
    if (posix_memalign(&p, POOL_HUGE_PAGE, capacity) != 0) return nullptr;
    madvise(p, capacity, MADV_HUGEPAGE);  // advice only: without it the buffer works as well
    return static_cast<uint8_t*>(p);
}

int boot_state_save_buffer_pooled(GuestCpuContext* ctx, uint32_t bios_checksum, uint32_t entry_pc,
                                  void** out_blob, uint64_t* out_size) {
    if (out_blob) *out_blob = nullptr;
    if (out_size) *out_size = 0;
    if (!out_blob || !out_size) return 0;
    PooledBlob* b = pool_pick();
    if (!b) return save_buffer(ctx, bios_checksum, entry_pc, 1, out_blob, out_size);
    if (!b->data) {
        const uint64_t capacity = (uint64_t(BOOT_STATE_RAW_CAPACITY) + POOL_HUGE_PAGE - 1) / POOL_HUGE_PAGE * POOL_HUGE_PAGE;
        b->data = pool_buffer_alloc(capacity);
        if (!b->data) return 0;
        b->capacity = capacity;
        b->holds = 0;
        b->state = POOL_SPARE;
    }
    BootStateSink sink = {b->data, 0, b->capacity, 1, b, b->holds};
    b->holds = 0;  // until the write completes the bytes match nothing
    const int ok = save_to(&sink, ctx, bios_checksum, entry_pc);
    b->data = sink.data;
    b->capacity = sink.capacity;
    if (!ok) return 0;
    b->size = sink.used;
    b->holds = 1;
    b->stamp = ++s_version_clock;
    b->state = POOL_LENT;
    b->refs = 1;
    *out_blob = b->data;
    *out_size = b->size;
    return 1;
}

static PooledBlob* pool_find_lent(const void* blob, uint64_t size) {
    for (PooledBlob& b : s_pool)
        if (b.state == POOL_LENT && b.data == blob && b.size == size) return &b;
    return nullptr;
}

void boot_state_pool_release(void* blob) {
    if (!blob) return;
    PooledBlob* given = nullptr;
    for (PooledBlob& b : s_pool)
        if (b.state == POOL_LENT && b.data == blob) given = &b;
    if (!given) {
        std::free(blob);
        return;
    }
    if (--given->refs > 0) return;
    given->state = POOL_SPARE;
    uint32_t spares = 0;
    PooledBlob* oldest = nullptr;
    for (PooledBlob& b : s_pool) {
        if (b.state != POOL_SPARE) continue;
        spares++;
        if (!oldest || b.stamp < oldest->stamp) oldest = &b;
    }
    if (spares > POOL_SPARE_CAP) {
        std::free(oldest->data);
        *oldest = PooledBlob{};
    }
}

int boot_state_pool_retain(const void* blob) {
    if (!blob) return 0;
    for (PooledBlob& b : s_pool)
        if (b.state == POOL_LENT && b.data == blob) {
            b.refs++;
            return 1;
        }
    return 0;
}

void boot_state_pool_trim(void) {
    for (PooledBlob& b : s_pool) {
        if (b.state != POOL_SPARE) continue;
        std::free(b.data);
        b = PooledBlob{};
    }
}

int boot_state_save(GuestCpuContext* ctx, uint32_t bios_checksum, uint32_t entry_pc, const char* path) {
    if (!path || !path[0]) return 0;
    void* blob = nullptr;
    uint64_t size = 0;
    if (!boot_state_save_buffer(ctx, bios_checksum, entry_pc, &blob, &size)) return 0;
    const int ok = atomic_file_write(path, blob, size) == 0;
    std::free(blob);
    return ok;
}

/* ---------------------------------------------------------------------------------------------
 * Header check
 * ------------------------------------------------------------------------------------------- */

static void reason_add(char* reason, size_t reason_size, int* count, const char* item) {
    (*count)++;
    if (!reason || reason_size == 0) return;
    const size_t used = std::strlen(reason);
    std::snprintf(reason + used, reason_size - used, "%s%s", *count > 1 ? "," : "", item);
}

int boot_state_check_buffer(const void* blob, uint64_t size, uint32_t bios_checksum, uint32_t entry_pc,
                            char* reason, size_t reason_size) {
    if (reason && reason_size) reason[0] = '\0';
    int count = 0;
    if (!blob || size < BOOT_STATE_HEADER_BYTES) {
        reason_add(reason, reason_size, &count, "missing_or_truncated");
        return 0;
    }
    if (size > BOOT_STATE_MAX_BYTES) {
        reason_add(reason, reason_size, &count, "too_large");
        return 0;
    }
    BootStateHeader h;
    std::memcpy(&h, blob, sizeof h);
    char item[REASON_ITEM_CAP];
    if (h.magic != BOOT_STATE_MAGIC) {
        std::snprintf(item, sizeof item, "magic=%08X(want %08X)", h.magic, BOOT_STATE_MAGIC);
        reason_add(reason, reason_size, &count, item);
    }
    if (h.version != BOOT_STATE_VERSION) {
        std::snprintf(item, sizeof item, "version=%u(want %u..%u)", h.version, BOOT_STATE_VERSION,
                      BOOT_STATE_VERSION);
        reason_add(reason, reason_size, &count, item);
    }
    if (h.bios_checksum != bios_checksum) {
        std::snprintf(item, sizeof item, "bios=%08X(want %08X)", h.bios_checksum, bios_checksum);
        reason_add(reason, reason_size, &count, item);
    }
    if (h.entry_pc != entry_pc) {
        std::snprintf(item, sizeof item, "entry=%08X(want %08X)", h.entry_pc, entry_pc);
        reason_add(reason, reason_size, &count, item);
    }
    if (h.codegen_hash != BOOT_STATE_CODEGEN_HASH) {
        std::snprintf(item, sizeof item, "codegen_hash=%08X(want %08X)", h.codegen_hash, BOOT_STATE_CODEGEN_HASH);
        reason_add(reason, reason_size, &count, item);
    }
    if (h.abi_tag != BOOT_STATE_ABI_TAG) {
        std::snprintf(item, sizeof item, "abi_tag=%d(want %d)", int32_t(h.abi_tag), int32_t(BOOT_STATE_ABI_TAG));
        reason_add(reason, reason_size, &count, item);
    }
    if (h.codegen_version != BOOT_STATE_CODEGEN_VERSION) {
        std::snprintf(item, sizeof item, "codegen_ver=%u(want %u)", h.codegen_version, BOOT_STATE_CODEGEN_VERSION);
        reason_add(reason, reason_size, &count, item);
    }
    return count == 0;
}

/* ---------------------------------------------------------------------------------------------
 * Loading
 * ------------------------------------------------------------------------------------------- */

// Why the last load was refused, for the caller's one line.
static char s_load_reject[BOOT_STATE_REASON_CAP];

__attribute__((format(printf, 1, 2))) static int load_reject(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(s_load_reject, sizeof s_load_reject, format, args);
    va_end(args);
    return 0;
}

const char* boot_state_last_load_reject(void) { return s_load_reject; }

struct ParsedSection {
    uint32_t id;
    const uint8_t* data;
    uint64_t length;
};

struct LoadTimes {
    double inflate, ram, vram, spu_ram, other;
};

// Pass 1: every record read and inflated, payloads kept in `inflated` (which owns them). The
// inflated total is capped at the blob limit, so a hostile blob cannot ask for more memory than
// a real one could ever need.
static int read_records(const uint8_t* blob, uint64_t size, std::vector<ParsedSection>* sections,
                        std::vector<std::vector<uint8_t>>* inflated, uint32_t* seen, double* inflate_ms) {
    BootStateHeader h;
    std::memcpy(&h, blob, sizeof h);
    uint64_t at = BOOT_STATE_HEADER_BYTES;
    uint64_t inflated_total = 0;
    for (uint32_t n = 0; n < h.section_count; n++) {
        if (size - at < BOOT_STATE_RECORD_BYTES)
            return load_reject("truncated: section %u of %u has no record (file ends at %llu bytes)", n + 1,
                               h.section_count, (unsigned long long)size);
        BootStateSection record;
        std::memcpy(&record, blob + at, sizeof record);
        at += BOOT_STATE_RECORD_BYTES;
        if (record.length > BOOT_STATE_MAX_BYTES || record.length > size - at)
            return load_reject("truncated or damaged: section %u (id %u) claims %llu bytes, %llu remain", n + 1,
                               record.id, (unsigned long long)record.length, (unsigned long long)(size - at));
        ParsedSection section = {record.id, blob + at, record.length};
        if (record.compressed == 1) {
            uint32_t stored = 0;
            if (record.length < 4) return load_reject("damaged: section %u (id %u) is too short", n + 1, record.id);
            std::memcpy(&stored, blob + at, 4);
            if (stored == 0 || stored > BOOT_STATE_MAX_BYTES || inflated_total + stored > BOOT_STATE_MAX_BYTES)
                return load_reject("damaged: section %u (id %u) unpacks to %u bytes", n + 1, record.id, stored);
            inflated_total += stored;
            const double t0 = state_mono_ms();
            std::vector<uint8_t> out(stored);
            uLongf out_length = stored;
            const int z = uncompress(out.data(), &out_length, blob + at + 4, uLong(record.length - 4));
            *inflate_ms += state_mono_ms() - t0;
            if (z != Z_OK || out_length != stored)
                return load_reject("damaged: section %u (id %u) does not unpack (%s)", n + 1, record.id,
                                   z != Z_OK ? zError(z) : "short");
            inflated->push_back(std::move(out));
            section.data = inflated->back().data();
            section.length = stored;
        } else if (record.compressed != 0) {
            return load_reject("damaged: section %u (id %u) has packing %u", n + 1, record.id, record.compressed);
        }
        at += record.length;
        if (section.id <= BOOT_STATE_ID_IGNORED_LAST) *seen |= 1u << section.id;
        sections->push_back(section);
    }
    return 1;
}

static bool length_allowed(uint32_t id, uint64_t length) {
    switch (id) {
        case BOOT_STATE_CPU: return length == CPU_SECTION_BYTES;
        case BOOT_STATE_RAM: return length == PSX_RAM_SIZE;
        case BOOT_STATE_SCRATCHPAD: return length == PSX_SCRATCHPAD_SIZE;
        case BOOT_STATE_IRQ: return length == IRQ_SECTION_BYTES || length == IRQ_SECTION_SHORT_BYTES;
        case BOOT_STATE_TIMERS: return length == TIMERS_SNAPSHOT_BYTES;
        case BOOT_STATE_CYCLES: return length == CYCLES_SECTION_BYTES;
        case BOOT_STATE_VRAM: return length == BOOT_STATE_VRAM_BYTES;
        case BOOT_STATE_SPU_RAM: return length == spu_get_ram_bytes() && (length == 0 || spu_get_ram_ptr());
        case BOOT_STATE_DIRTY_RAM: return length % 4 == 0;
        case BOOT_STATE_ICACHE: return length == ICACHE_SECTION_BYTES;
        default: return true;  // device blobs are judged by their devices; other ids are ignored
    }
}

// The core sections' fields against what a running machine holds, before anything is applied:
// a timers fraction past its divider is counted out target by target at the next advance, a
// VBlank clock far past its period raises thousands of VBlanks at once.
static int check_core(const ParsedSection& s) {
    pst_refusal_clear();
    switch (s.id) {
        case BOOT_STATE_CPU: {
            uint32_t pc = 0;
            std::memcpy(&pc, s.data + offsetof(GuestCpuContext, pc), 4);
            if (pc & 3) return load_reject("damaged: cpu section: pc %08X is not word-aligned", pc);
            return 1;
        }
        case BOOT_STATE_IRQ: {
            uint32_t irq[3] = {0, 0, 0};
            std::memcpy(irq, s.data, s.length);
            if (irq[0] & ~uint32_t(IRQ_LINE_MASK))
                return load_reject("damaged: irq section: i_stat %08X has bits outside %03X", irq[0], IRQ_LINE_MASK);
            if (irq[1] & ~uint32_t(IRQ_LINE_MASK))
                return load_reject("damaged: irq section: i_mask %08X has bits outside %03X", irq[1], IRQ_LINE_MASK);
            if (irq[2] > VBLANK_CLOCK_CAP)
                return load_reject("damaged: irq section: cycles_since_vblank %u is over %u", irq[2],
                                   uint32_t(VBLANK_CLOCK_CAP));
            return 1;
        }
        case BOOT_STATE_TIMERS:
            if (!timers_check_snapshot(s.data)) return load_reject("damaged: timers section: %s", pst_refusal());
            return 1;
        case BOOT_STATE_DIRTY_RAM:
            if (s.length / 4 > DIRTY_WORDS_CAP)
                return load_reject("damaged: dirty_ram section: %llu words is over %u",
                                   (unsigned long long)(s.length / 4), uint32_t(DIRTY_WORDS_CAP));
            return 1;
        default: return 1;
    }
}

// Pass 2: each device takes its blob; when one refuses, every device gets its own state back.
static int apply_devices(const std::vector<ParsedSection>& sections) {
    void* kept[DEVICE_SECTION_COUNT] = {};
    uint32_t kept_size[DEVICE_SECTION_COUNT] = {};
    int ok = 1;
    for (uint32_t i = 0; i < DEVICE_SECTION_COUNT && ok; i++) {
        kept_size[i] = g_device_sections[i].bytes();
        kept[i] = std::calloc(kept_size[i] ? kept_size[i] : 1, 1);
        if (!kept[i]) ok = 0;
        else g_device_sections[i].write(kept[i]);
    }
    for (size_t s = 0; s < sections.size() && ok; s++) {
        const DeviceSection* device = device_section_for(sections[s].id);
        pst_refusal_clear();
        if (device && !device->read(sections[s].data, uint32_t(sections[s].length))) {
            ok = load_reject("damaged: %s section: %s", device->name,
                             pst_refusal()[0] ? pst_refusal() : "a field outside what the device can hold");
        }
    }
    for (uint32_t i = 0; i < DEVICE_SECTION_COUNT; i++) {
        if (!ok && kept[i]) g_device_sections[i].read(kept[i], kept_size[i]);
        std::free(kept[i]);
    }
    return ok;
}

// Loading a pooled blob: RAM pages and VRAM rows whose versions match the blob's are already
// equal and stay untouched.
static void apply_ram(const uint8_t* data, const PooledBlob* from) {
    uint8_t* ram = memory_get_ram_ptr();
    if (!from) {
        std::memcpy(ram, data, PSX_RAM_SIZE);
        versions_ready();
        versions_renew_ram();
        return;
    }
    versions_fold_ram();
    for (uint32_t page = 0; page < RAM_PAGES; page++) {
        if (from->ram_version[page] == s_ram_version[page]) continue;
        std::memcpy(ram + uint64_t(page) * RAM_PAGE_BYTES, data + uint64_t(page) * RAM_PAGE_BYTES, RAM_PAGE_BYTES);
    }
    std::memcpy(s_ram_version, from->ram_version, sizeof s_ram_version);
}

static void apply_spu_ram(const uint8_t* data, uint64_t length, const PooledBlob* from) {
    uint8_t* spu_ram = spu_get_ram_ptr();
    if (!from || length != SPU_RAM_BYTES || from->spu_bytes != length || data != from->data + from->spu_at) {
        if (length) std::memcpy(spu_ram, data, length);
        versions_ready();
        versions_renew_spu();
        return;
    }
    versions_fold_spu();
    for (uint32_t page = 0; page < SPU_RAM_PAGES; page++) {
        if (from->spu_version[page] == s_spu_version[page]) continue;
        std::memcpy(spu_ram + uint64_t(page) * SPU_RAM_PAGE_BYTES, data + uint64_t(page) * SPU_RAM_PAGE_BYTES,
                    SPU_RAM_PAGE_BYTES);
    }
    std::memcpy(s_spu_version, from->spu_version, sizeof s_spu_version);
}

static void apply_vram_rows(const uint8_t* data, const PooledBlob* from) {
    versions_fold_vram();
    uint16_t row_pixels[BOOT_STATE_VRAM_WIDTH];
    for (uint32_t row = 0; row < VRAM_ROWS; row++) {
        const uint8_t* src = data + uint64_t(row) * VRAM_ROW_BYTES;
        if (from->vram_version[row] != s_vram_version[row]) {
            std::memcpy(row_pixels, src, VRAM_ROW_BYTES);
            gr_vram_transfer_in(0, int(row), BOOT_STATE_VRAM_WIDTH, 1, row_pixels);
        }
        if (!s_vram_mirror_valid || s_mirror_version[row] != from->vram_version[row])
            std::memcpy(s_vram_mirror + row * BOOT_STATE_VRAM_WIDTH, src, VRAM_ROW_BYTES);
    }
    std::memcpy(s_vram_version, from->vram_version, sizeof s_vram_version);
    std::memcpy(s_mirror_version, s_vram_version, sizeof s_mirror_version);
    s_vram_mirror_valid = 1;
    gpu_vram_dirty_clear();
}

static void apply_vram(const uint8_t* data, const PooledBlob* from) {
    if (from && from->vram_versioned && gpu_vram_dirty_tracking() &&
        data == from->data + from->vram_at) {
        apply_vram_rows(data, from);
        return;
    }
    // The payload may sit at any byte offset in the blob; the renderer reads whole pixels.
    const uint16_t* pixels = reinterpret_cast<const uint16_t*>(data);
    std::vector<uint16_t> aligned;
    if (reinterpret_cast<uintptr_t>(data) % alignof(uint16_t) != 0) {
        aligned.resize(BOOT_STATE_VRAM_BYTES / 2);
        std::memcpy(aligned.data(), data, BOOT_STATE_VRAM_BYTES);
        pixels = aligned.data();
    }
    gr_vram_transfer_in(0, 0, BOOT_STATE_VRAM_WIDTH, BOOT_STATE_VRAM_HEIGHT, pixels);
    versions_ready();
    versions_renew_vram();
    if (gpu_vram_dirty_tracking()) {
        std::memcpy(s_vram_mirror, data, BOOT_STATE_VRAM_BYTES);
        s_vram_mirror_valid = 1;
        std::memcpy(s_mirror_version, s_vram_version, sizeof s_mirror_version);
        gpu_vram_dirty_clear();
    } else {
        s_vram_mirror_valid = 0;
    }
}

// Pass 3: the core sections, in blob order; none of these can fail.
static void apply_core(const ParsedSection& s, GuestCpuContext* ctx, const PooledBlob* from, LoadTimes* times) {
    const double t0 = state_mono_ms();
    double* phase = &times->other;
    switch (s.id) {
        case BOOT_STATE_CPU:
            std::memcpy(ctx->gpr, s.data, CPU_SECTION_BYTES);
            gte_canonicalize_cpu_state(ctx);
            break;
        case BOOT_STATE_RAM:
            apply_ram(s.data, from && s.data == from->data + from->ram_at ? from : nullptr);
            psx_kernel_bless_note_range(0, PSX_RAM_SIZE);
            phase = &times->ram;
            break;
        case BOOT_STATE_SCRATCHPAD: std::memcpy(memory_get_scratchpad_ptr(), s.data, PSX_SCRATCHPAD_SIZE); break;
        case BOOT_STATE_IRQ: {
            uint32_t irq[3] = {0, 0, 0};
            std::memcpy(irq, s.data, s.length);
            g_i_stat = irq[0];
            g_i_mask = irq[1];
            interrupts_set_cycles_since_vblank(irq[2]);
            break;
        }
        case BOOT_STATE_TIMERS: timers_set_snapshot(s.data); break;  // checked by check_core
        case BOOT_STATE_CYCLES: std::memcpy(&psx_cycle_count, s.data, CYCLES_SECTION_BYTES); break;
        case BOOT_STATE_VRAM:
            apply_vram(s.data, from);
            phase = &times->vram;
            break;
        case BOOT_STATE_SPU_RAM:
            apply_spu_ram(s.data, s.length, from);
            phase = &times->spu_ram;
            break;
        case BOOT_STATE_DIRTY_RAM: {
            uint32_t words[DIRTY_WORDS_CAP] = {};
            const uint64_t count = s.length / 4;  // at most DIRTY_WORDS_CAP, checked by check_core
            std::memcpy(words, s.data, count * 4);
            dirty_ram_set_bitmap_words(words, uint32_t(count));
            break;
        }
        case BOOT_STATE_ICACHE: std::memcpy(g_psx_icache_tv, s.data, ICACHE_SECTION_BYTES); break;
        default: break;  // device blobs were applied already; other ids are ignored
    }
    *phase += state_mono_ms() - t0;
}

int boot_state_load_buffer(const void* blob, uint64_t size, uint32_t bios_checksum, uint32_t entry_pc,
                           GuestCpuContext* ctx, BootStateResumeCheck resume_ok) {
    const double t0 = state_mono_ms();
    s_load_reject[0] = '\0';
    char reason[BOOT_STATE_REASON_CAP];
    if (!boot_state_check_buffer(blob, size, bios_checksum, entry_pc, reason, sizeof reason)) {
        std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 %s\n", reason[0] ? reason : "unknown");
        return load_reject("%s", reason[0] ? reason : "unknown header");
    }
    if (!ctx) return load_reject("no machine to load into");
    std::vector<ParsedSection> sections;
    std::vector<std::vector<uint8_t>> inflated;
    uint32_t seen = 0;
    LoadTimes times = {};
    if (!read_records(static_cast<const uint8_t*>(blob), size, &sections, &inflated, &seen, &times.inflate))
        return 0;
    const uint32_t required = ((1u << (BOOT_STATE_MDEC + 1)) - 1) & ~1u;  // ids 1..15
    if ((seen & required) != required)
        return load_reject("incomplete: sections missing (mask %04X of %04X)", seen & required, required);
    for (const ParsedSection& s : sections)
        if (!length_allowed(s.id, s.length))
            return load_reject("damaged: section id %u is %llu bytes", s.id, (unsigned long long)s.length);
    for (const ParsedSection& s : sections)
        if (!check_core(s)) return 0;
    if (resume_ok)
        for (const ParsedSection& s : sections) {
            if (s.id != BOOT_STATE_CPU) continue;
            uint32_t pc = 0;
            std::memcpy(&pc, s.data + offsetof(GuestCpuContext, pc), sizeof pc);
            if (!resume_ok(pc)) return load_reject("resume pc=0x%08X cannot be resumed (null/undispatchable)", pc);
        }
    if (!apply_devices(sections)) return 0;
    const PooledBlob* from = pool_find_lent(blob, size);
    for (const ParsedSection& s : sections) apply_core(s, ctx, from, &times);
    psx_cycles_note_restored_count();
    overlay_watch_invalidate_after_ram_restore();
    spu_cd_audio_reset();  // CD and XA audio queued before the load belongs to another moment
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 times.inflate, times.ram, times.vram, times.spu_ram, times.other, state_mono_ms() - t0,
                 size_t(size));
    return 1;
}

int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, GuestCpuContext* ctx,
                    BootStateResumeCheck resume_ok) {
    std::string why;
    FILE* f = path ? user_file_fopen(path, &why) : nullptr;
    if (!f) {
        const int err = errno;
        if (path && err != ENOENT)
            std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 %s\n", why.c_str());
        else
            std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 missing %s\n", path ? path : "(null)");
        if (path == nullptr || err == ENOENT) return load_reject("no such file");
        if (err == EISDIR) return load_reject("a folder, not a savestate file");
        // The one-line reason names the path first; the caller's line names it already.
        const size_t named = std::strlen(path) + 2;
        return load_reject("%s", why.size() > named ? why.c_str() + named : why.c_str());
    }
    s_load_reject[0] = '\0';
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < long(BOOT_STATE_HEADER_BYTES) || size > long(BOOT_STATE_MAX_BYTES)) {
        std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 bad size %ld for %s\n", size, path);
        std::fclose(f);
        return size < long(BOOT_STATE_HEADER_BYTES) ? load_reject("truncated: %ld bytes, shorter than the header", size)
                                                    : load_reject("too large: %ld bytes", size);
    }
    void* blob = std::malloc(size_t(size));
    const bool read = blob && std::fseek(f, 0, SEEK_SET) == 0 && std::fread(blob, 1, size_t(size), f) == size_t(size);
    std::fclose(f);
    if (!read) load_reject("cannot be read");
    const int ok = read && boot_state_load_buffer(blob, uint64_t(size), bios_checksum, entry_pc, ctx, resume_ok);
    std::free(blob);
    return ok;
}

/* ---------------------------------------------------------------------------------------------
 * Capture, mirror
 * ------------------------------------------------------------------------------------------- */

void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc) {
    std::snprintf(s_capture_path, sizeof s_capture_path, "%s", path ? path : "");
    s_capture_checksum = bios_checksum;
    s_capture_entry_pc = entry_pc;
}

void boot_state_trigger_capture(GuestCpuContext* ctx) {
    if (!s_capture_path[0]) return;
    boot_state_save(ctx, s_capture_checksum, s_capture_entry_pc, s_capture_path);
    s_capture_path[0] = '\0';
}

uint32_t boot_state_last_vram_dirty_rows(void) { return s_last_vram_dirty_rows; }
int boot_state_last_vram_incremental(void) { return s_last_vram_incremental; }

void boot_state_vram_mirror_reset(void) {
    s_vram_mirror_valid = 0;
    s_last_vram_dirty_rows = VRAM_DIRTY_ROWS;
    s_last_vram_incremental = 0;
}
