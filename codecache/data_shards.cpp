// Data shards (see data_shards.h).
//
// The recorder keeps, over the index space of RAM and scratchpad, a read flag, a written flag and
// the first-read value of every byte, plus the list of touched 4 KiB pages so that building the
// runs and resetting cost only what the call touched. A byte written before it is read is not an
// input. Stored shards live in DS_BUCKETS lists by (key >> 2) & 63, newest first, for the whole
// process; their files are written once and never read back here.
#include "codecache/data_shards.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/atomic_file.h"
#include "base/crc32.h"
#include "base/text_append.h"
#include "codecache/shard_cache_layout.h"
#include "core/dirty_ram.h"
#include "core/interrupt_check.h"
#include "core/memory.h"
#include "core/psx_cycles.h"

// DS_INDEX_SPACE is 0x200000 bytes of RAM plus these 0x400 of scratchpad. In 4 KiB pages RAM fills
// pages 0 to 511, and the scratchpad is page 512, which is only a quarter full, so code that walks
// a whole page has to clip it.
enum : uint32_t { PAGE_SHIFT = 12, PAGE_BYTES = 1u << PAGE_SHIFT, SCRATCH_BYTES = 0x400 };

static int32_t s_enabled;
// Empty until ds_init; ds_persist then answers -1 and shards live in memory alone.
static char s_ds_dir[SHARD_PATH_CAP];
// The lists own their shards. Nothing is evicted; ds_reset_all is what frees them.
static DataShard* s_buckets[DS_BUCKETS];
static DataShardStats s_st;

// The recorder (one recording at a time).
static uint8_t *s_read_flag, *s_written_flag, *s_first_value;  // DS_INDEX_SPACE each, on first use
// Filled in order of first touch. s_page_touched keeps a page from being entered twice, so
// DS_PAGES entries are enough.
static uint16_t s_pages[DS_PAGES];
static uint8_t s_page_touched[DS_PAGES];
static uint32_t s_page_n;
static uint32_t s_bytes_touched;
// A poisoned recording stays armed, with the notes ignored, until its return is seen or it is
// reset; only then can another one start.
static int32_t s_poisoned;
// Context, stack pointer and return address together identify the return that ends the recording.
static GuestCpuContext* s_arm_ctx;
static uint32_t s_arm_key, s_arm_sp, s_arm_ra, s_arm_args[4];
static uint64_t s_arm_cycle;

/* ------------------------------------------------------------------ memory by index */

static uint8_t* index_byte(uint32_t index) {
    // Goes straight to host memory, not over the guest bus, so looking at a byte here does not
    // itself count as a guest access.
    return index < DS_SCRATCH_BASE ? memory_get_ram_ptr() + index
                                   : memory_get_scratchpad_ptr() + (index - DS_SCRATCH_BASE);
}

// Inverse of classify, giving one canonical address per index: 0x12345 becomes 0x80012345, and
// 0x200010 becomes 0x1F800010.
static uint32_t index_address(uint32_t index) {
    return index < DS_SCRATCH_BASE ? 0x80000000u | index : 0x1F800000u + (index - DS_SCRATCH_BASE);
}

// Marks the recording as useless without disarming it. Callers make sure it is not poisoned
// already, so a recording is counted once, under its first reason.
static void poison(int32_t reason) {
    s_poisoned = 1;
    s_st.captures_poisoned++;
    s_st.poison[reason]++;
    s_st.last_poison_key = s_arm_key;
}

// -1: ignored (BIOS ROM), -2: poisoned (I/O), else the index of the first byte.
static int64_t classify(uint32_t address) {
    // The mask ignores the three segment bits and tests bits 23 to 28. What passes is folded to 2
    // MiB, so mirrors share an index: 0x80012345, 0xA0012345 and 0x00212345 all give 0x12345.
    // Without this, a write through one mirror would not hide a later read through another.
    if ((address & 0x1F800000) == 0) return address & 0x1FFFFF;
    // Drops the segment bits, so a scratchpad address such as 0x9F800010 is treated like
    // 0x1F800010 and gives index 0x200010.
    const uint32_t a = address % 0x20000000;
    if (a >= 0x1F800000 && a < 0x1F800000 + SCRATCH_BYTES) return DS_SCRATCH_BASE + (a - 0x1F800000);
    if (a >= 0x1FC00000) return -1;
    // Everything left over counts as I/O, including addresses below the scratchpad and those just
    // past its 1 KiB.
    return -2;
}

// Must accompany every flag that is set: clearing and run building look at listed pages only, so a
// flag on an unlisted page would be missing from the shard and leak into the next recording.
static void touch_page(uint32_t index) {
    const uint32_t page = index >> PAGE_SHIFT;
    if (s_page_touched[page]) return;
    s_page_touched[page] = 1;
    s_pages[s_page_n++] = uint16_t(page);
}

// Counts one more distinct byte; false when the budget is spent (the recording is poisoned).
static bool count_byte(void) {
    // The byte that reaches the budget exactly is still accepted; the next one poisons. A byte
    // that is read and later written is counted twice, once for each flag.
    if (++s_bytes_touched <= DS_BYTE_BUDGET) return true;
    poison(DS_POISON_BUDGET);
    return false;
}

// The flag is a shared global; only an armed recording has the storage the notes write to.
static bool recording_live(void) { return g_ds_recording && s_read_flag && !s_poisoned; }

// Takes the value from memory at the time of the call, so it has to run before the byte is
// overwritten.
void ds_note_read(uint32_t address, uint32_t width) {
    if (!recording_live()) return;
    const int64_t at = classify(address);
    if (at == -1) return;
    if (at == -2) return poison(DS_POISON_MMIO);
    for (uint32_t k = 0; k < width; k++) {
        const uint32_t i = uint32_t(at) + k;
        // A byte the call has already written holds the call's own result, so it is no input; one
        // already read keeps its first value.
        if (i >= DS_INDEX_SPACE || s_read_flag[i] || s_written_flag[i]) continue;
        s_read_flag[i] = 1;
        s_first_value[i] = *index_byte(i);
        touch_page(i);
        if (!count_byte()) return;
    }
}

// Records only that the byte was written; shard_build fetches the value at the return, so the last
// write wins. An earlier read flag stays, which makes a byte such as a counter both an input with
// its old value and an output with its new one.
void ds_note_write(uint32_t address, uint32_t width) {
    if (!recording_live()) return;
    const int64_t at = classify(address);
    if (at == -1) return;
    if (at == -2) return poison(DS_POISON_MMIO);
    for (uint32_t k = 0; k < width; k++) {
        const uint32_t i = uint32_t(at) + k;
        if (i >= DS_INDEX_SPACE || s_written_flag[i]) continue;
        s_written_flag[i] = 1;
        touch_page(i);
        if (!count_byte()) return;
    }
}

// No address is given, so a transfer spoils the recording wherever it lands.
void ds_note_dma_write(void) {
    if (recording_live()) poison(DS_POISON_DMA);
}
void ds_note_thread_switch(void) {
    if (recording_live()) poison(DS_POISON_THREAD);
}
void ds_note_mmio(void) {
    if (recording_live()) poison(DS_POISON_MMIO);
}

/* ------------------------------------------------------------------ recorder */

static void recorder_clear(void) {
    // s_first_value is not wiped, since it is consulted only where a read flag is set.
    for (uint32_t p = 0; p < s_page_n; p++) {
        const uint32_t base = uint32_t(s_pages[p]) << PAGE_SHIFT;
        // For page 512 this is 0x200400 - 0x200000 = 0x400 bytes; a full 4096 would run past the
        // end of the arrays.
        const uint32_t len = std::min<uint32_t>(PAGE_BYTES, DS_INDEX_SPACE - base);
        std::memset(s_read_flag + base, 0, len);
        std::memset(s_written_flag + base, 0, len);
        s_page_touched[s_pages[p]] = 0;
    }
    s_page_n = 0;
    s_bytes_touched = 0;
    s_poisoned = 0;
}

// Keeps the three arrays for the next recording and leaves the stored shards alone.
void ds_recorder_reset(void) {
    if (s_read_flag) recorder_clear();
    g_ds_recording = 0;
    s_arm_ctx = nullptr;
}

// All three arrays or none: elsewhere a non-null s_read_flag is taken to mean that the others
// exist too.
static bool recorder_alloc(void) {
    if (s_read_flag) return true;
    s_read_flag = static_cast<uint8_t*>(std::calloc(DS_INDEX_SPACE, 1));
    s_written_flag = static_cast<uint8_t*>(std::calloc(DS_INDEX_SPACE, 1));
    s_first_value = static_cast<uint8_t*>(std::calloc(DS_INDEX_SPACE, 1));
    if (s_read_flag && s_written_flag && s_first_value) return true;
    std::free(s_read_flag);
    std::free(s_written_flag);
    std::free(s_first_value);
    s_read_flag = s_written_flag = s_first_value = nullptr;
    return false;
}

/* ------------------------------------------------------------------ building a shard */

// Maximal runs of flagged bytes over the touched pages in ascending order; a run continues into
// the next touched page only when that page directly follows.
static uint32_t build_runs(const uint8_t* flags, DsRun* out) {
    uint32_t n = 0;
    bool open = false;
    uint32_t prev_page = ~0u;
    for (uint32_t p = 0; p < s_page_n; p++) {
        const uint32_t page = s_pages[p];
        // With pages 1 and 3 touched, flagged bytes 0x1FFF and 0x3000 would otherwise merge into
        // one run of length 2 and name the wrong second byte.
        if (open && page != prev_page + 1) open = false;
        const uint32_t base = page << PAGE_SHIFT;
        const uint32_t end = std::min<uint32_t>(base + PAGE_BYTES, DS_INDEX_SPACE);
        for (uint32_t i = base; i < end; i++) {
            // A listed page may carry flags of the other kind only, in which case it adds no run
            // here.
            if (!flags[i]) {
                open = false;
                continue;
            }
            if (open) {
                if (out) out[n - 1].length++;
            } else {
                if (out) out[n] = DsRun{i, 1};
                n++;
                open = true;
            }
        }
        prev_page = page;
    }
    return n;
}

static uint32_t runs_bytes(const DsRun* runs, uint32_t n) {
    uint32_t total = 0;
    for (uint32_t k = 0; k < n; k++) total += runs[k].length;
    return total;
}

// The slot order is shared with regs_apply and is also the order in the file, so the three must
// change together. Registers left out, such as r16 to r23, keep the caller's values in a replay,
// which relies on the function preserving them.
static void regs_take(const GuestCpuContext* ctx, uint32_t regs[DS_REGS]) {
    for (int r = 1; r <= 15; r++) regs[r - 1] = ctx->gpr[r];
    regs[15] = ctx->gpr[24];
    regs[16] = ctx->gpr[25];
    regs[17] = ctx->hi;
    regs[18] = ctx->lo;
}

static void regs_apply(GuestCpuContext* ctx, const uint32_t regs[DS_REGS]) {
    for (int r = 1; r <= 15; r++) ctx->gpr[r] = regs[r - 1];
    ctx->gpr[24] = regs[15];
    ctx->gpr[25] = regs[16];
    ctx->hi = regs[17];
    ctx->lo = regs[18];
}

static void shard_free(DataShard* s) {
    if (!s) return;
    std::free(s->reads);
    std::free(s->read_bytes);
    std::free(s->writes);
    std::free(s->write_bytes);
    std::free(s);
}

// The shard of the finished recording, or null when memory ran out.
static DataShard* shard_build(GuestCpuContext* ctx) {
    // Pages were listed in order of touch, but build_runs joins neighbours only when they come in
    // ascending order.
    std::sort(s_pages, s_pages + s_page_n);
    // Zeroed memory leaves the array pointers null, so shard_free can take a half-built shard.
    auto* s = static_cast<DataShard*>(std::calloc(1, sizeof(DataShard)));
    if (!s) return nullptr;
    s->n_reads = build_runs(s_read_flag, nullptr);
    s->n_writes = build_runs(s_written_flag, nullptr);
    // One spare element keeps the size above zero; malloc(0) may return null, which would look
    // like a lack of memory for a call that reads nothing.
    s->reads = static_cast<DsRun*>(std::malloc(sizeof(DsRun) * (s->n_reads + 1)));
    s->writes = static_cast<DsRun*>(std::malloc(sizeof(DsRun) * (s->n_writes + 1)));
    if (!s->reads || !s->writes) {
        shard_free(s);
        return nullptr;
    }
    build_runs(s_read_flag, s->reads);
    build_runs(s_written_flag, s->writes);
    s->n_read_bytes = runs_bytes(s->reads, s->n_reads);
    s->n_write_bytes = runs_bytes(s->writes, s->n_writes);
    s->read_bytes = static_cast<uint8_t*>(std::malloc(s->n_read_bytes + 1));
    s->write_bytes = static_cast<uint8_t*>(std::malloc(s->n_write_bytes + 1));
    if (!s->read_bytes || !s->write_bytes) {
        shard_free(s);
        return nullptr;
    }
    // Inputs come from the saved first values, because the call may have overwritten the memory
    // since.
    uint8_t* r = s->read_bytes;
    for (uint32_t k = 0; k < s->n_reads; k++)
        for (uint32_t i = 0; i < s->reads[k].length; i++) *r++ = s_first_value[s->reads[k].offset + i];
    // Outputs come from memory as it stands now, so this has to run at the return, before the
    // guest goes on.
    uint8_t* w = s->write_bytes;
    for (uint32_t k = 0; k < s->n_writes; k++)
        for (uint32_t i = 0; i < s->writes[k].length; i++) *w++ = *index_byte(s->writes[k].offset + i);
    // Serves to tell apart the files of one key; a lookup compares the input bytes themselves.
    s->crc = crc32_compute(s->read_bytes, s->n_read_bytes);
    s->key = s_arm_key;
    std::memcpy(s->args, s_arm_args, sizeof s->args);
    regs_take(ctx, s->regs);
    s->cycles = psx_get_cycle_count() - s_arm_cycle;
    return s;
}

// Fixes the byte order in the file, whatever the host's own is.
static void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// The file holds the header, the read runs, their bytes, the write runs and their bytes. The byte
// blocks carry no padding, so later fields may be unaligned.
int ds_persist(const DataShard* s) {
    if (s_ds_dir[0] == '\0') return -1;
    // The name adds 22 characters and a terminator to the directory, which fits in the extra 32.
    char path[SHARD_PATH_CAP + 32];
    const int n = std::snprintf(path, sizeof path, "%s/%08X_%08X.dss", s_ds_dir, unsigned(s->key), unsigned(s->crc));
    if (n < 0 || size_t(n) >= sizeof path) return -1;
    // One read run of 4 bytes and one write run of 4 bytes give 124 + 8 + 4 + 8 + 4 = 148.
    const size_t total = DS_HEADER_BYTES + 8 * size_t(s->n_reads) + s->n_read_bytes + 8 * size_t(s->n_writes) +
                         s->n_write_bytes;
    auto* buf = static_cast<uint8_t*>(std::malloc(total));
    if (!buf) return -1;
    std::memcpy(buf, "PDS1", 4);
    put_le32(buf + 4, s->key);
    put_le32(buf + 8, uint32_t(s->cycles));
    put_le32(buf + 12, uint32_t(s->cycles >> 32));
    put_le32(buf + 16, s->n_reads);
    put_le32(buf + 20, s->n_writes);
    put_le32(buf + 24, s->n_read_bytes);
    put_le32(buf + 28, s->n_write_bytes);
    for (int i = 0; i < 4; i++) put_le32(buf + 32 + 4 * i, s->args[i]);
    // The registers end the header: 48 + 4 * 19 = 124, which is DS_HEADER_BYTES. A change to
    // DS_REGS has to change that constant too.
    for (uint32_t i = 0; i < DS_REGS; i++) put_le32(buf + 48 + 4 * i, s->regs[i]);
    uint8_t* p = buf + DS_HEADER_BYTES;
    for (uint32_t k = 0; k < s->n_reads; k++, p += 8) {
        put_le32(p, s->reads[k].offset);
        put_le32(p + 4, s->reads[k].length);
    }
    std::memcpy(p, s->read_bytes, s->n_read_bytes);
    p += s->n_read_bytes;
    for (uint32_t k = 0; k < s->n_writes; k++, p += 8) {
        put_le32(p, s->writes[k].offset);
        put_le32(p + 4, s->writes[k].length);
    }
    std::memcpy(p, s->write_bytes, s->n_write_bytes);
    const int r = atomic_file_write(path, buf, total);
    std::free(buf);
    return r < 0 ? -1 : 0;
}

/* ------------------------------------------------------------------ replay */

static bool inputs_match(const DataShard* s) {
    // The recorded bytes of all runs lie back to back, so v advances by each run's length. A shard
    // without reads matches on key and arguments alone.
    const uint8_t* v = s->read_bytes;
    for (uint32_t k = 0; k < s->n_reads; k++) {
        const DsRun& run = s->reads[k];
        if (std::memcmp(index_byte(run.offset), v, run.length) != 0) return false;
        v += run.length;
    }
    return true;
}

// Runs only while nothing is being recorded, since psx_datashard_enter returns earlier otherwise.
static void replay(GuestCpuContext* ctx, DataShard* s) {
    const uint8_t* v = s->write_bytes;
    for (uint32_t k = 0; k < s->n_writes; k++) {
        const DsRun& run = s->writes[k];
        for (uint32_t i = 0; i < run.length; i++) psx_write_byte(index_address(run.offset + i), *v++);
        if (run.offset < DS_SCRATCH_BASE) dirty_ram_mark_executable_range(run.offset, run.length);
    }
    // Memory and registers are complete before any cycles are charged, so an interrupt taken below
    // sees the state after the call.
    regs_apply(ctx, s->regs);
    s_st.replays++;
    s->replays++;
    s_st.bytes_replayed += s->n_write_bytes;
    s_st.cyc_credited += s->cycles;
    // Read once before the loop, because the interrupt check is handed ctx; each check and the
    // final pc use this same address.
    const uint32_t ra = ctx->gpr[31];
    for (uint64_t left = s->cycles; left > 0;) {
        // A shard of 5000 cycles is charged as 2048, 2048 and 904, with a check after each step.
        const uint32_t step = left > DS_CHECK_INTERVAL ? DS_CHECK_INTERVAL : uint32_t(left);
        psx_advance_cycles(step);
        left -= step;
        psx_check_interrupts_at(ctx, ra);
    }
    ctx->pc = ra;
}

int psx_datashard_enter(GuestCpuContext* ctx, uint32_t key) {
    if (!s_enabled) return 0;
    s_st.enters++;
    s_st.last_key = key;
    if (g_ds_recording) {
        // A different function called inside the recorded one simply runs, and its accesses become
        // part of the outer shard. It is neither replayed nor recorded on its own.
        if (ctx == s_arm_ctx && key != s_arm_key) return 0;
        // The armed key was entered again, or another context came in, before the awaited return.
        // The recording can no longer be trusted to cover one call, so it is spoiled.
        if (!s_poisoned) poison(DS_POISON_STALE);
        return 0;
    }
    // Key 0x80012344 gives (key >> 2) & 63 = 17.
    for (DataShard* s = s_buckets[(key >> 2) & (DS_BUCKETS - 1)]; s; s = s->next) {
        // The arguments are r4 to r7, compared before the more costly look at memory.
        if (s->key != key || std::memcmp(s->args, &ctx->gpr[4], sizeof s->args) != 0) continue;
        // The shard is kept and older ones are tried: one key and argument set may have several
        // shards, each for different memory contents.
        if (!inputs_match(s)) {
            s_st.verify_fail++;
            continue;
        }
        replay(ctx, s);
        return 1;
    }
    // No shard fits, so this call is recorded. Without storage the function still runs, just
    // unrecorded.
    if (!recorder_alloc()) return 0;
    recorder_clear();
    s_arm_ctx = ctx;
    s_arm_key = key;
    s_arm_sp = ctx->gpr[29];
    s_arm_ra = ctx->gpr[31];
    std::memcpy(s_arm_args, &ctx->gpr[4], sizeof s_arm_args);
    // Subtracted from the count at the return to give the shard's cycles.
    s_arm_cycle = psx_get_cycle_count();
    s_st.captures_armed++;
    g_ds_recording = 1;
    return 0;
}

void psx_datashard_ret(GuestCpuContext* ctx) {
    // Returns of nested calls differ in stack pointer or return address and are passed over. The
    // enabled switch is not consulted, so a recording already running is still finished after it
    // is turned off.
    if (!g_ds_recording || ctx != s_arm_ctx || ctx->gpr[29] != s_arm_sp || ctx->gpr[31] != s_arm_ra) return;
    g_ds_recording = 0;
    if (!s_poisoned) {
        // When memory runs out the recording is dropped and the guest carries on unaffected.
        if (DataShard* s = shard_build(ctx)) {
            s_st.captures_ok++;
            s_st.shards++;
            DataShard** head = &s_buckets[(s->key >> 2) & (DS_BUCKETS - 1)];
            s->next = *head;
            *head = s;
            // The result is ignored: a shard that could not be written still serves from memory.
            ds_persist(s);
        }
    }
    // Done for stored, poisoned and failed recordings alike, so that no flags carry over.
    recorder_clear();
    s_arm_ctx = nullptr;
}

/* ------------------------------------------------------------------ settings and status */

void ds_set_enabled(int on) { s_enabled = on ? 1 : 0; }
int ds_enabled(void) { return s_enabled; }

void ds_init(const char* cache_root, const char* game_id) {
    std::snprintf(s_ds_dir, sizeof s_ds_dir, "%s/%s/datashards", cache_root, game_id);
}

const char* ds_directory(void) { return s_ds_dir; }

// Looks at the key alone, not at arguments or memory, so the shard found need not be the one a
// call would replay. The pointer is valid until ds_reset_all.
const DataShard* ds_find(uint32_t key) {
    for (DataShard* s = s_buckets[(key >> 2) & (DS_BUCKETS - 1)]; s; s = s->next)
        if (s->key == key) return s;
    return nullptr;
}

void ds_stats_get(DataShardStats* out) { *out = s_st; }

int ds_stats_json(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    const size_t len = text_appendf(
        buf, size, 0,
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_credited\":%llu,"
        "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,\"poison_dma\":%u,"
        "\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        int(s_enabled), (unsigned long long)s_st.enters, (unsigned long long)s_st.replays,
        (unsigned long long)s_st.captures_armed, (unsigned long long)s_st.captures_ok,
        (unsigned long long)s_st.captures_poisoned, (unsigned long long)s_st.verify_fail, unsigned(s_st.shards),
        (unsigned long long)s_st.bytes_replayed, (unsigned long long)s_st.cyc_credited, int(g_ds_recording),
        unsigned(s_st.last_key), unsigned(s_st.last_poison_key), unsigned(s_st.poison[DS_POISON_MMIO]),
        unsigned(s_st.poison[DS_POISON_DMA]), unsigned(s_st.poison[DS_POISON_THREAD]),
        unsigned(s_st.poison[DS_POISON_BUDGET]), unsigned(s_st.poison[DS_POISON_STALE]));
    return int(len);
}

// Frees the shards, so pointers from ds_find are dead afterwards. The directory, the files on disk
// and the recorder's arrays stay.
void ds_reset_all(void) {
    ds_recorder_reset();
    for (DataShard*& head : s_buckets) {
        while (head) {
            // Fetched before the shard holding it is freed. As head is a reference, the bucket
            // itself ends up null.
            DataShard* next = head->next;
            shard_free(head);
            head = next;
        }
    }
    s_st = DataShardStats{};
    s_enabled = 0;
}
