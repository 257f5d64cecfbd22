// Data shards: memoised calls of guest functions.
//
// Generated code brackets a memoisable function with psx_datashard_enter and psx_datashard_ret.
// The first call with a key and argument registers is recorded: the bus reports every byte the
// call reads (with the value it held at its first read) and writes, and at the return the runs of
// read and written bytes, the caller-saved registers and the cycles become a shard, kept in
// memory and written to "<dir>/<key>_<crc>.dss". A later call with the same key and arguments
// whose read bytes all still hold their recorded values is replayed instead of run: the writes
// and registers are applied and the cycles charged in steps of DS_CHECK_INTERVAL, each followed by
// an interrupt check. I/O, DMA, a thread switch or too many bytes poison a recording. Off until
// ds_set_enabled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/guest_cpu_context.h"
#include "core/codecache_hooks.h"

extern "C" {

enum : uint32_t {
    DS_INDEX_SPACE = 0x200400,   // RAM by physical address, then the 1 KiB scratchpad
    DS_SCRATCH_BASE = 0x200000,
    DS_PAGES = 513,              // 512 RAM pages of 4 KiB and the scratchpad
    DS_BYTE_BUDGET = 0x400000,   // distinct bytes a recording may touch
    DS_BUCKETS = 64,
    DS_REGS = 19,                // r1..r15, r24, r25, HI, LO
    DS_CHECK_INTERVAL = 2048,    // cycles charged between interrupt checks of a replay
    DS_HEADER_BYTES = 124,
};

// Reasons a recording was poisoned.
enum : int32_t { DS_POISON_MMIO = 0, DS_POISON_DMA, DS_POISON_THREAD, DS_POISON_BUDGET, DS_POISON_STALE };

struct DsRun {
    uint32_t offset;  // recorder index space
    uint32_t length;
};

struct DataShard {
    uint32_t key;
    uint32_t args[4];
    uint32_t crc;
    DsRun* reads;
    uint32_t n_reads;
    uint8_t* read_bytes;
    uint32_t n_read_bytes;
    DsRun* writes;
    uint32_t n_writes;
    uint8_t* write_bytes;
    uint32_t n_write_bytes;
    uint32_t regs[DS_REGS];
    uint64_t cycles;
    uint64_t replays;
    DataShard* next;
};

struct DataShardStats {
    uint64_t enters, replays, captures_armed, captures_ok, captures_poisoned, verify_fail, bytes_replayed,
        cyc_credited;
    uint32_t last_key, last_poison_key, shards;
    uint32_t poison[5];  // by DS_POISON_ reason
};

// 1 when the call was replayed (ctx->pc is then the return address); 0: run the function.
int psx_datashard_enter(GuestCpuContext* ctx, uint32_t key);
// At the function's return.
void psx_datashard_ret(GuestCpuContext* ctx);

// Bus hooks; each does nothing unless a recording runs and is not poisoned.
void ds_note_read(uint32_t address, uint32_t width_bytes);
void ds_note_write(uint32_t address, uint32_t width_bytes);
void ds_note_dma_write(void);
// A guest thread switch is about to happen (a recording cannot span one).
void ds_note_thread_switch(void);
void ds_note_mmio(void);

void ds_set_enabled(int on);
int ds_enabled(void);
// Gives the recorder its directory: <cache root>/<game id>/datashards (not created here).
void ds_init(const char* cache_root, const char* game_id);
const char* ds_directory(void);
// The statistics as a JSON fragment without braces; answers the text length.
int ds_stats_json(char* buf, size_t size);
void ds_stats_get(DataShardStats* out);
// Drops the recording in progress.
void ds_recorder_reset(void);
// Writes a shard's file; 0 written, negative when it could not be.
int ds_persist(const DataShard* shard);
// The newest stored shard with this key, or null.
const DataShard* ds_find(uint32_t key);

// Test entry: forgets every shard, the statistics and the switch.
void ds_reset_all(void);

}  // extern "C"
