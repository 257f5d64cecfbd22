// Shard loader diagnostics: a ring of recent native calls, a table of hot native functions, the
// optional first-pass log of calls with register checksums, and JSON renderings of the candidate
// table. The debug services and reports read them; nothing in the emulation does.
//
// The dispatcher writes a ring record at every native call (returned 0) and marks it returned
// after the call. The hot table counts calls by slot only while PSX_RUNTIME_PERF_DIAG is on; a
// call whose pc differs from its slot's takes the slot over. The first-pass log (PSX_OVERLAY_FP_LOG,
// its storage allocated on the first record) keeps the newest FP_LOG_CAP calls with the registers
// before and after. Every JSON rendering stops adding elements while room remains for the closing
// text, so a small buffer yields a shorter list, never a cut one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t {
    NATIVE_RING_CAP = 16384,
    NATIVE_HOT_CAP = 256,
    FP_LOG_CAP = 65536,
    FP_REGS = 34,  // r0..r31, HI, LO
};

struct OverlayRegSnap {
    uint32_t r[FP_REGS];
};

struct NativeRingRecord {
    uint32_t pc;
    uint32_t crc;
    uint32_t frame;
    uint64_t seq;  // 0: empty
    int32_t returned;
};

struct FpRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t pc;
    uint32_t crc_in, crc_out;
    int32_t native;
    uint32_t in_regs[FP_REGS];
    uint32_t out_regs[FP_REGS];
};
static_assert(sizeof(FpRecord) == 304, "first-pass record");

// The dispatcher's notes around a native call: record answers the slot to mark afterwards.
uint32_t native_ring_record(uint32_t pc, uint32_t crc);
void native_ring_mark_returned(uint32_t slot);
uint64_t native_ring_total(void);
void native_hot_note(uint32_t pc);
// The hottest pc and its count (first in slot order on ties), then every count is zeroed; 0 and 0
// when the statistics are off.
void overlay_loader_take_hot_native(uint32_t* pc, uint64_t* count);

// First-pass log.
int overlay_fp_enabled(void);
void overlay_regs_snap(OverlayRegSnap* snap, const GuestCpuContext* ctx);
uint32_t overlay_regs_crc(const GuestCpuContext* ctx);
void overlay_fp_log(uint32_t pc, const OverlayRegSnap* before, const GuestCpuContext* after, int native);
// The same with the registers before as r0..r31, HI, LO words (the interpreter's dispatch).
void overlay_fp_log_words(uint32_t pc, const uint32_t* regs_before, const GuestCpuContext* after, int native);
uint64_t overlay_fp_total(void);
// The last min(total, cap) records in order as a JSON array; their number, or -1 when the file
// cannot be opened (a pipe, a device or a folder at the path is refused) or written.
int overlay_loader_write_fp_file(const char* path);
// The same array into an open stream; the records written, or -1 when a write failed.
int overlay_loader_write_fp_stream(FILE* file);

// JSON renderings; each answers the text length.
int overlay_loader_dump_native_ring(char* buf, size_t size);
int overlay_loader_dump_candidates(char* buf, size_t size);
int overlay_loader_dump_candidates_at(uint32_t address, char* buf, size_t size);

// Status getters for the reports; every out is optional. Counters, in order: loaded shards,
// invalidations, 0, native dispatches, interpreted dispatches, stale-blocked validations, the last
// self-modifying store's PC, address and size, loaded shards, revalidations.
void overlay_loader_get_counters(uint64_t* loaded, uint64_t* invalidations, uint64_t* zero, uint64_t* native,
                                 uint64_t* interp, uint64_t* stale_blocked, uint32_t* selfmod_pc,
                                 uint32_t* selfmod_addr, uint32_t* selfmod_size, uint64_t* loaded_again,
                                 uint64_t* revalidations);
// Valid candidates, self-modification blacklists, candidates, loaded shards, last checksum,
// rehashes, rehash misses, last checksum.
void overlay_loader_get_reload_debug(uint64_t* valid, uint64_t* selfmod, uint64_t* candidates, uint64_t* loaded,
                                     uint32_t* last_crc, uint64_t* rehashes, uint64_t* rehash_miss,
                                     uint32_t* last_crc_again);
// No load timing is kept: three zeros.
void overlay_loader_get_load_timing(uint64_t* a, uint64_t* b, uint64_t* c);

// Latches the first-pass switch (loader initialisation); test entry forgetting everything.
void overlay_diag_latch_switches(void);
void overlay_diag_reset(void);

}  // extern "C"
