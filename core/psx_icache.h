// Instruction-cache timing: the tags of the CPU's 4 KiB direct-mapped instruction cache.
//
// Guest code never runs from cached bytes here, so only the tags are kept, and a fetch that
// misses is charged: 4 cycles from the uncached segments, otherwise 3 plus one per word filled
// from the fetched word to the end of its 16-byte line. Executors report each fetch; the
// interpreter may first compare the tag itself and report only misses.
//
// The tags are part of the machine state. For the shard shadow check, which runs one piece of
// guest code twice, the tags at the start of the first run can be recorded and replayed into the
// second, with the live tags put back afterwards.
#pragma once

#include <cstdint>

#include "base/guest_cpu_context.h"

extern "C" {

enum : uint32_t {
    PSX_ICACHE_TAG_WORDS = 1024,       // one per instruction word of the cache
    PSX_ICACHE_TAG_INVALID = 1,        // matches no fetch address
    PSX_ICACHE_UNCACHED_BASE = 0xA0000000,
};

// Tag word of the instruction at address a: index (a >> 2) & 0x3FF, value a when that word is
// cached, a | 2 while its line is present but the word was never filled.
extern uint32_t g_psx_icache_tv[PSX_ICACHE_TAG_WORDS];
// The "PSX_ICACHE" switch (on unless it starts with '0'): -1 until decided, then 0 or 1.
extern int32_t g_psx_icache_active;

// Decides the switch and empties the cache; start-up calls it before the guest runs.
void psx_icache_reset(void);
// The switch, decided on first use.
int psx_icache_enabled(void);

// A fetch at address: charges a miss and fills the line. Three names, one behaviour, for the
// interpreter, inline callers after their own tag compare, and the shard callback table.
void psx_icache_fetch(GuestCpuContext* c, uint32_t address);
void psx_icache_fetch_miss(GuestCpuContext* c, uint32_t address);
void psx_icache_fetch_fn(GuestCpuContext* c, uint32_t address);

// Shadow check. record_begin (only when idle) keeps the tags as they are now and answers 1;
// replay_begin (only while recording) swaps the live tags for the recorded ones and answers 1;
// replay_end puts the live tags back; abort does so when replaying and goes idle in any case.
// Fetches made while the lockstep replay flag is set only count while replaying.
int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
void psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);

}  // extern "C"
