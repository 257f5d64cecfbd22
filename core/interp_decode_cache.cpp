// Decode cache storage: the records, their reservation and the on/off switch. The
// decoder and the handlers belong to the interpreter (dirty_ram_interp.cpp).
#include "core/interp_decode_cache.h"

#include <cstdlib>

#include "core/interrupt_check.h"

InterpDecoded* g_interp_decoded;
InterpStraightRun* g_interp_runs;
uint64_t g_interp_runs_taken;
uint64_t g_interp_stepped_runs_taken;

static InterpDecoded* s_records;  // kept while the cache is switched off
static InterpStraightRun* s_runs;
static int s_enabled = 1;
static uint64_t s_decodes;
static uint64_t s_runs_built;

int interp_decode_cache_enabled(void) { return s_enabled; }

void interp_decode_cache_set_enabled(int on) {
    s_enabled = on != 0;
    g_interp_decoded = s_enabled ? s_records : nullptr;
    g_interp_runs = s_enabled ? s_runs : nullptr;
    psx_check_point_unsure();  // a quiet answer is carried only while the cache is on
}

InterpDecoded* interp_decode_cache_records(void) {
    if (!s_enabled) return nullptr;
    if (s_records == nullptr)
        s_records = static_cast<InterpDecoded*>(std::calloc(INTERP_DECODED_COUNT, sizeof(InterpDecoded)));
    if (s_runs == nullptr && s_records != nullptr)
        s_runs = static_cast<InterpStraightRun*>(std::calloc(INTERP_RUN_COUNT, sizeof(InterpStraightRun)));
    g_interp_decoded = s_records;
    g_interp_runs = s_runs;
    return s_records;
}

uint64_t interp_decode_cache_decodes(void) { return s_decodes; }
void interp_decode_cache_note_decode(void) { s_decodes++; }
uint64_t interp_decode_cache_runs_built(void) { return s_runs_built; }
void interp_decode_cache_note_run_built(void) { s_runs_built++; }
