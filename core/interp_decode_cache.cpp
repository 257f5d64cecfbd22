// Decode cache storage: the records, their reservation and the on/off switch. The
// decoder and the handlers belong to the interpreter (dirty_ram_interp.cpp).
#include "core/interp_decode_cache.h"

#include <cstdlib>

InterpDecoded* g_interp_decoded;

static int s_enabled = 1;
static uint64_t s_decodes;

int interp_decode_cache_enabled(void) { return s_enabled; }
void interp_decode_cache_set_enabled(int on) { s_enabled = on != 0; }

bool interp_decode_cache_reserve(void) {
    if (g_interp_decoded == nullptr)
        g_interp_decoded = static_cast<InterpDecoded*>(std::calloc(INTERP_DECODED_COUNT, sizeof(InterpDecoded)));
    return g_interp_decoded != nullptr;
}

uint64_t interp_decode_cache_decodes(void) { return s_decodes; }
void interp_decode_cache_note_decode(void) { s_decodes++; }
