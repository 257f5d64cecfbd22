// Decode cache storage: the records, their reservation and the on/off switch. The
// decoder and the handlers belong to the interpreter (dirty_ram_interp.cpp).
#include "core/interp_decode_cache.h"

#include <cstdlib>

InterpDecoded* g_interp_decoded;

static InterpDecoded* s_records;  // kept while the cache is switched off
static int s_enabled = 1;
static uint64_t s_decodes;

int interp_decode_cache_enabled(void) { return s_enabled; }

void interp_decode_cache_set_enabled(int on) {
    s_enabled = on != 0;
    g_interp_decoded = s_enabled ? s_records : nullptr;
}

InterpDecoded* interp_decode_cache_records(void) {
    if (!s_enabled) return nullptr;
    if (s_records == nullptr)
        s_records = static_cast<InterpDecoded*>(std::calloc(INTERP_DECODED_COUNT, sizeof(InterpDecoded)));
    g_interp_decoded = s_records;
    return s_records;
}

uint64_t interp_decode_cache_decodes(void) { return s_decodes; }
void interp_decode_cache_note_decode(void) { s_decodes++; }
