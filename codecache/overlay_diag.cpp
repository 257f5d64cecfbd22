// Shard loader diagnostics (see overlay_diag.h).
#include "codecache/overlay_diag.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/crc32.h"
#include "base/cycle_clock.h"
#include "base/env_switch.h"
#include "base/frame_count.h"
#include "base/text_append.h"
#include "base/user_file.h"
#include "codecache/overlay_dispatch.h"
#include "codecache/overlay_loader.h"
#include "codecache/overlay_loader_internal.h"
#include "codecache/shard_candidates.h"
#include "codecache/shard_manifest.h"
#include "core/dirty_ram.h"

// Room that must remain before another element is tried; an element is added only whole and with
// CLOSE_ROOM bytes left for the closing text, so a list cut short still parses.
enum : size_t { NRING_ROOM = 140, CAND_ROOM = 160, CAND_AT_ROOM = 180, CLOSE_ROOM = 3 };

// Ring of the latest native calls. A seq of 0 marks a slot never written, which is how the dump
// knows where to stop.
static NativeRingRecord s_nring[NATIVE_RING_CAP];
// Counts on without being reduced to the ring size; users mask it, which needs NATIVE_RING_CAP to
// be a power of two.
static uint32_t s_nring_pos;
static uint64_t s_nring_seq;

// One bucket of a direct-mapped table: the pc that holds it now and its hits since the counts were
// last taken.
struct NativeHot {
    uint32_t pc;
    uint64_t count;
};
static NativeHot s_native_hot[NATIVE_HOT_CAP];

// Stays null until the first logged pass allocates it.
static FpRecord* s_fp;  // FP_LOG_CAP records, on the first one
// Sequence number of the next record and also the number logged so far; unlike the call ring,
// numbering starts at 0.
static uint64_t s_fp_seq;
static int32_t s_fp_on;

/* ------------------------------------------------------------------ native call ring */

uint32_t native_ring_record(uint32_t pc, uint32_t crc) {
    const uint32_t slot = s_nring_pos & (NATIVE_RING_CAP - 1);
    // The sequence is raised before it is stored, so the first record gets 1 and 0 stays free to
    // mean an empty slot.
    s_nring[slot] = NativeRingRecord{pc, crc, uint32_t(s_frame_count), ++s_nring_seq, 0};
    s_nring_pos++;
    // The slot is the handle for native_ring_mark_returned; it names this record until the ring
    // comes round to it again.
    return slot;
}

void native_ring_mark_returned(uint32_t slot) { s_nring[slot & (NATIVE_RING_CAP - 1)].returned = 1; }
uint64_t native_ring_total(void) { return s_nring_seq; }

// Keeps approximate counts without probing: two pcs that hash to one bucket evict each other.
void native_hot_note(uint32_t pc) {
    if (!overlay_dispatch_perf_diag()) return;
    // MIPS instructions are word aligned, so the two low bits carry nothing and are dropped before
    // hashing.
    NativeHot& h = s_native_hot[((pc >> 2) * 0x9E3779B1u) & (NATIVE_HOT_CAP - 1)];
    // A different pc takes the bucket over and starts at 1. The sequence A, A, B, A in one bucket
    // therefore ends as A with count 1, so a count is a lower bound.
    if (h.pc != pc) {
        h.pc = pc;
        h.count = 1;
    } else {
        h.count++;
    }
}

// Reports the busiest pc since the last call and starts a new counting period. With the
// diagnostics off it yields 0 and 0 and leaves the table untouched.
void overlay_loader_take_hot_native(uint32_t* pc, uint64_t* count) {
    uint32_t best_pc = 0;
    uint64_t best = 0;
    if (overlay_dispatch_perf_diag()) {
        for (NativeHot& h : s_native_hot) {
            if (h.count > best) {
                best = h.count;
                best_pc = h.pc;
            }
            // Only the count is cleared; the pc stays, so its next hit goes from 0 to 1.
            h.count = 0;
        }
    }
    if (pc) *pc = best_pc;
    if (count) *count = best;
}

int overlay_loader_dump_native_ring(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    OverlayDispatchCounters c;
    overlay_loader_dispatch_counters(&c);
    size_t len = text_appendf(buf, size, 0,
                              "{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\","
                              "\"recent\":[",
                              overlay_loader_get_native_exec(), (unsigned long long)c.calls_total,
                              (unsigned long long)c.would_run_native, unsigned(overlay_loader_get_inprogress()));
    for (uint32_t k = 0; k < NATIVE_RING_CAP && len + NRING_ROOM < size; k++) {
        // Walks back from the newest record. With s_nring_pos at 5, k = 0 reads slot 4 and k = 5
        // wraps through the mask to the last slot.
        const NativeRingRecord& r = s_nring[(s_nring_pos - 1 - k) & (NATIVE_RING_CAP - 1)];
        if (r.seq == 0) break;
        const size_t before = len;
        len = text_append_whole(buf, size, len, CLOSE_ROOM,
                                "%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}",
                                k ? "," : "", unsigned(r.pc), unsigned(r.crc), unsigned(r.frame),
                                (unsigned long long)r.seq, int(r.returned));
        // An unchanged length means the element did not fit, so the list ends here and the closing
        // text still has its room.
        if (len == before) break;
    }
    return int(text_appendf(buf, size, len, "]}"));
}

/* ------------------------------------------------------------------ first-pass log */

int overlay_fp_enabled(void) { return s_fp_on; }

// Fixes the register order used throughout the log: the 32 general registers, then hi at index 32
// and lo at 33.
void overlay_regs_snap(OverlayRegSnap* snap, const GuestCpuContext* ctx) {
    std::memcpy(snap->r, ctx->gpr, 32 * sizeof(uint32_t));
    snap->r[32] = ctx->hi;
    snap->r[33] = ctx->lo;
}

// Leaves out register 0, which is constant zero on MIPS. Bytes are laid out low first by hand, so
// the checksum does not depend on the host: 0x12345678 becomes 78 56 34 12.
static uint32_t regs_crc(const uint32_t* r) {
    uint8_t bytes[33 * 4];
    for (int i = 1; i < int(FP_REGS); i++)
        for (int b = 0; b < 4; b++) bytes[4 * (i - 1) + b] = uint8_t(r[i] >> (8 * b));
    return crc32_compute(bytes, sizeof bytes);
}

// Uses the same order and checksum as the log, so the result can be compared with a record's
// crc_in or crc_out.
uint32_t overlay_regs_crc(const GuestCpuContext* ctx) {
    OverlayRegSnap s;
    overlay_regs_snap(&s, ctx);
    return regs_crc(s.r);
}

// Stores one pass with its registers before and after. If the buffer cannot be allocated the pass
// is dropped without using up a sequence number, and the next call tries again.
void overlay_fp_log(uint32_t pc, const OverlayRegSnap* before, const GuestCpuContext* after, int native) {
    if (!s_fp) {
        s_fp = static_cast<FpRecord*>(std::calloc(FP_LOG_CAP, sizeof(FpRecord)));
        if (!s_fp) return;
    }
    FpRecord& r = s_fp[s_fp_seq & (FP_LOG_CAP - 1)];
    r.seq = s_fp_seq;
    r.cycle = psx_get_cycle_count();
    // Drops the segment bits, so 0x80012340 and 0xA0012340 are both logged as 0x00012340.
    r.pc = pc & 0x1FFFFFFF;
    std::memcpy(r.in_regs, before->r, sizeof r.in_regs);
    OverlayRegSnap out;
    overlay_regs_snap(&out, after);
    std::memcpy(r.out_regs, out.r, sizeof r.out_regs);
    r.crc_in = regs_crc(r.in_regs);
    r.crc_out = regs_crc(r.out_regs);
    r.native = native;
    s_fp_seq++;
}

// For callers holding plain words: regs_before must supply a full snapshot in the order
// overlay_regs_snap uses.
void overlay_fp_log_words(uint32_t pc, const uint32_t* regs_before, const GuestCpuContext* after, int native) {
    OverlayRegSnap before;
    std::memcpy(before.r, regs_before, sizeof before.r);
    overlay_fp_log(pc, &before, after, native);
}

// Counts passes ever logged since the reset, including those already overwritten.
uint64_t overlay_fp_total(void) { return s_fp_seq; }

static void fp_regs(FILE* f, const uint32_t* r) {
    for (int i = 0; i < int(FP_REGS); i++) std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", unsigned(r[i]));
}

int overlay_loader_write_fp_file(const char* path) {
    FILE* f = user_file_create(path);
    if (!f) return -1;
    const int n = overlay_loader_write_fp_stream(f);
    // Closing flushes buffered output, so a failed close means the file may be incomplete and is
    // reported as -1 too.
    return std::fclose(f) == 0 ? n : -1;
}

int overlay_loader_write_fp_stream(FILE* f) {
    const uint64_t n = !s_fp ? 0 : (s_fp_seq < FP_LOG_CAP ? s_fp_seq : uint64_t(FP_LOG_CAP));
    std::fputs("[", f);
    for (uint64_t k = 0; k < n; k++) {
        // Oldest first, unlike the call ring. After FP_LOG_CAP + 3 passes, k = 0 reads sequence 3,
        // the oldest one still held.
        const FpRecord& r = s_fp[(s_fp_seq - n + k) & (FP_LOG_CAP - 1)];
        std::fprintf(f, "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\",\"native\":%d,"
                     "\"in_regs\":[",
                     k ? ",\n" : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, unsigned(r.pc),
                     unsigned(r.crc_in), unsigned(r.crc_out), int(r.native));
        fp_regs(f, r.in_regs);
        std::fputs("],\"out_regs\":[", f);
        fp_regs(f, r.out_regs);
        std::fputs("]}", f);
    }
    std::fputs("]\n", f);
    // The stream's error flag is sticky, so this one test covers all the writes above.
    return std::ferror(f) ? -1 : int(n);
}

/* ------------------------------------------------------------------ candidate table */

static uint32_t ranges_gen(const OverlayCandidate& c) {
    uint32_t sum = 0;
    // The sum wraps as unsigned arithmetic does, and a candidate without ranges gives 0.
    for (int32_t k = 0; k < c.nranges; k++) sum += overlay_watch_pagegen_sum(c.start[k], c.size[k]);
    return sum;
}

static uint32_t ranges_live(const OverlayCandidate& c) {
    int ok = 0;
    return overlay_ranges_crc(c.start, c.size, c.nranges, &ok);
}

int overlay_loader_dump_candidates(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    size_t len = text_appendf(buf, size, 0, "[");
    for (int32_t i = 0, n = 0; i < g_cand_n && len + CAND_ROOM < size; i++, n++) {
        const OverlayCandidate& c = g_cand[i];
        // Computed afresh for each element, so the dump costs a checksum over all the ranges of
        // every candidate it lists.
        const uint32_t live = ranges_live(c);
        const size_t before = len;
        len = text_append_whole(buf, size, len, CLOSE_ROOM,
                           "%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
                           "\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
                           n ? "," : "", unsigned(c.pc), int(c.state), int(c.nranges), unsigned(c.crc), unsigned(live),
                           live == c.crc ? 1 : 0, unsigned(c.val_gen), unsigned(ranges_gen(c)), int(c.owner),
                           unsigned(c.diff_passes));
        if (len == before) break;
    }
    return int(text_appendf(buf, size, len, "]"));
}

int overlay_loader_dump_candidates_at(uint32_t address, char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    // Same reduction as masking with 0x1FFFFFFF: 0x80012340 becomes 0x00012340, the form compared
    // with the candidates' pc.
    const uint32_t a = address % 0x20000000;
    size_t len = text_appendf(buf, size, 0, "[");
    int n = 0;
    for (int32_t i = 0; i < g_cand_n && len + CAND_AT_ROOM < size; i++) {
        const OverlayCandidate& c = g_cand[i];
        // The scan goes on after a match, because several candidates may share one pc; index tells
        // them apart.
        if (c.pc != a) continue;
        const uint32_t live = ranges_live(c);
        const size_t before = len;
        len = text_append_whole(buf, size, len, CLOSE_ROOM,
                           "%s{\"index\":%d,\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\","
                           "\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u,"
                           "\"device_touch\":%d}",
                           n ? "," : "", int(i), unsigned(c.pc), int(c.state), int(c.nranges), unsigned(c.crc),
                           unsigned(live), live == c.crc ? 1 : 0, unsigned(c.val_gen), unsigned(ranges_gen(c)),
                           int(c.owner), unsigned(c.diff_passes), int(c.device_touch));
        if (len == before) break;
        // Counts printed elements rather than table positions, so the first match gets no leading
        // comma wherever it stands.
        n++;
    }
    return int(text_appendf(buf, size, len, "]"));
}

/* ------------------------------------------------------------------ status getters */

template <typename T, typename V>
static void put(T* out, V value) {
    // Lets callers pass null for values they do not want; the value is converted to the type of
    // the target.
    if (out) *out = T(value);
}

// Fills one flat list from the validation, dispatch and self-modification statistics. The zero
// slot is constantly 0, and loaded and loaded_again receive the same path count.
void overlay_loader_get_counters(uint64_t* loaded, uint64_t* invalidations, uint64_t* zero, uint64_t* native,
                                 uint64_t* interp, uint64_t* stale_blocked, uint32_t* selfmod_pc,
                                 uint32_t* selfmod_addr, uint32_t* selfmod_size, uint64_t* loaded_again,
                                 uint64_t* revalidations) {
    OverlayValidationStats v;
    overlay_loader_validation_stats(&v);
    OverlayDispatchCounters d;
    overlay_loader_dispatch_counters(&d);
    uint32_t addr = 0, size = 0;
    overlay_loader_selfmod_stats(nullptr, &addr, &size);
    const int32_t n = overlay_loader_loaded_path_count();
    put(loaded, n);
    put(invalidations, v.invalidations);
    put(zero, 0);
    put(native, d.native);
    put(interp, d.interp);
    put(stale_blocked, v.stale_blocked);
    put(selfmod_pc, overlay_loader_selfmod_store_pc());
    put(selfmod_addr, addr);
    put(selfmod_size, size);
    put(loaded_again, n);
    put(revalidations, v.revalidations);
}

void overlay_loader_get_reload_debug(uint64_t* valid, uint64_t* selfmod, uint64_t* candidates, uint64_t* loaded,
                                     uint32_t* last_crc, uint64_t* rehashes, uint64_t* rehash_miss,
                                     uint32_t* last_crc_again) {
    OverlayValidationStats v;
    overlay_loader_validation_stats(&v);
    uint64_t blacklists = 0;
    // Only the first figure is wanted here, so the other two out-pointers are null.
    overlay_loader_selfmod_stats(&blacklists, nullptr, nullptr);
    put(valid, overlay_loader_registered_count());
    put(selfmod, blacklists);
    put(candidates, g_cand_n);
    put(loaded, overlay_loader_loaded_path_count());
    put(last_crc, g_overlay_last_crc);
    put(rehashes, v.rehashes);
    put(rehash_miss, v.rehash_miss);
    put(last_crc_again, g_overlay_last_crc);
}

// No timing is kept: the three results are constantly 0.
void overlay_loader_get_load_timing(uint64_t* a, uint64_t* b, uint64_t* c) {
    put(a, 0);
    put(b, 0);
    put(c, 0);
}

/* ------------------------------------------------------------------ switches */

void overlay_diag_latch_switches(void) { s_fp_on = env_switch_on(EnvSwitchId::PSX_OVERLAY_FP_LOG) ? 1 : 0; }

// The switch goes off too, until overlay_diag_latch_switches reads it again.
void overlay_diag_reset(void) {
    // The ring must be zeroed, not just rewound, because the dump reads on until it meets a seq of
    // 0.
    std::memset(s_nring, 0, sizeof s_nring);
    s_nring_pos = 0;
    s_nring_seq = 0;
    std::memset(s_native_hot, 0, sizeof s_native_hot);
    // The log buffer stays allocated and is not wiped; readers derive the number of valid records
    // from this counter, so old ones are out of reach.
    s_fp_seq = 0;
    s_fp_on = 0;
}
