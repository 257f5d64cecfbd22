// Instruction-cache timing.
//
// A fetch either hits (its tag word equals the address) or misses. A miss occupies the bus like
// any read, so it ends the load-latency absorption in progress; it then fills the rest of the
// line from the fetched word on. The words before it get their address with bit 1 set, which no
// aligned fetch address equals, so fetching them later misses and fills again.
//
// The shadow state moves idle -> recording (entry snapshot taken) -> replaying (live tags parked,
// snapshot loaded) -> idle (live tags back); an abort returns to idle from anywhere.
#include "core/psx_icache.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/env_switch.h"
#include "base/lockstep.h"
#include "core/psx_cycles.h"
#include "core/psx_timing.h"

enum : int32_t { ICACHE_SHADOW_IDLE = 0, ICACHE_SHADOW_RECORDING = 1, ICACHE_SHADOW_REPLAYING = 2 };

static constexpr uint32_t kUncachedMissCycles = 4;
static constexpr uint32_t kLineFillBaseCycles = 3;  // plus one per word filled
static constexpr uint32_t kWordNotFilled = 2;       // tag bit of a word whose line is present

uint32_t g_psx_icache_tv[PSX_ICACHE_TAG_WORDS];
int32_t g_psx_icache_active = -1;
static EnvSwitchCopy s_icache_copy{&g_psx_icache_active, -1};

static int32_t s_icache_shadow_state = ICACHE_SHADOW_IDLE;
static uint32_t s_icache_shadow_entry[PSX_ICACHE_TAG_WORDS];
static uint32_t s_icache_shadow_live[PSX_ICACHE_TAG_WORDS];


static void icache_invalidate(void) {
    std::fill(std::begin(g_psx_icache_tv), std::end(g_psx_icache_tv), uint32_t(PSX_ICACHE_TAG_INVALID));
}

int psx_icache_enabled(void) {
    if (g_psx_icache_active < 0) g_psx_icache_active = env_switch_on(EnvSwitchId::PSX_ICACHE) ? 1 : 0;
    return g_psx_icache_active;
}

void psx_icache_reset(void) {
    psx_icache_enabled();
    icache_invalidate();
}

/* ---------------------------------------------------------------------------------------------
 * Fetch
 * ------------------------------------------------------------------------------------------ */

void psx_icache_fetch(GuestCpuContext* c, uint32_t address) {
    // A lockstep replay re-runs code whose fetches were charged already, unless the cache shadow
    // is replaying them into its own copy of the tags.
    if (g_ls_replay_active && s_icache_shadow_state != ICACHE_SHADOW_REPLAYING) return;
    if (!psx_icache_enabled()) return;
    if (g_psx_icache_tv[(address >> 2) & (PSX_ICACHE_TAG_WORDS - 1)] == address) return;

    psx_cyc_mem_read_prologue(c);
    if (address >= PSX_ICACHE_UNCACHED_BASE) {
        psx_advance_cycles(kUncachedMissCycles);
        return;
    }
    uint32_t* line = &g_psx_icache_tv[((address >> 4) & 0xFF) * 4];
    const uint32_t base = address & ~0xFu;
    const uint32_t first = (address >> 2) & 3;
    for (uint32_t w = 0; w < 4; ++w) line[w] = (base | (w * 4)) | (w < first ? kWordNotFilled : 0);
    psx_advance_cycles(kLineFillBaseCycles + (4 - first));
}

void psx_icache_fetch_miss(GuestCpuContext* c, uint32_t address) { psx_icache_fetch(c, address); }

void psx_icache_fetch_fn(GuestCpuContext* c, uint32_t address) { psx_icache_fetch(c, address); }

/* ---------------------------------------------------------------------------------------------
 * Shadow record and replay
 * ------------------------------------------------------------------------------------------ */

int psx_icache_shadow_record_begin(void) {
    if (s_icache_shadow_state != ICACHE_SHADOW_IDLE) return 0;
    std::memcpy(s_icache_shadow_entry, g_psx_icache_tv, sizeof g_psx_icache_tv);
    s_icache_shadow_state = ICACHE_SHADOW_RECORDING;
    return 1;
}

int psx_icache_shadow_replay_begin(void) {
    if (s_icache_shadow_state != ICACHE_SHADOW_RECORDING) return 0;
    std::memcpy(s_icache_shadow_live, g_psx_icache_tv, sizeof g_psx_icache_tv);
    std::memcpy(g_psx_icache_tv, s_icache_shadow_entry, sizeof g_psx_icache_tv);
    s_icache_shadow_state = ICACHE_SHADOW_REPLAYING;
    return 1;
}

void psx_icache_shadow_replay_end(void) {
    if (s_icache_shadow_state != ICACHE_SHADOW_REPLAYING) return;
    std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    s_icache_shadow_state = ICACHE_SHADOW_IDLE;
}

void psx_icache_shadow_abort(void) {
    if (s_icache_shadow_state == ICACHE_SHADOW_REPLAYING)
        std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    s_icache_shadow_state = ICACHE_SHADOW_IDLE;
}
