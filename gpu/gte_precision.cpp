// GTE precision timeline and the geometry-correction cache.
//
// The timeline keeps what the GPU may learn about sub-pixel positions consistent with the machine
// state: a state load or an explicit invalidation forgets everything (one generation step each for
// the PGXP shadow and for the cache), and speculative sections (code that may be rolled back) teach
// neither; an invalidation asked for inside one happens when the outermost section ends.
//
// The geometry-correction cache is a direct-mapped table indexed by the integer screen word RTPS
// produced (2048 x 2048 positions): it remembers the exact 16.16 position the word came from in the
// current generation, so a vertex can be drawn sub-pixel even when the game moved the word through
// paths the shadow does not follow. A word produced twice at different positions is ambiguous and
// answers nothing. The 64 MiB table is allocated on first enable and kept; only a wrapping
// generation clears it.
#include <cstdlib>
#include <cstring>

#include "gpu/gte.h"
#include "gpu/gte_state.h"
#include "gpu/pgxp.h"

using namespace Krovaneth::GTE;

namespace {

enum : uint32_t { GEOM_SIDE = 2048, GEOM_ENTRIES = GEOM_SIDE * GEOM_SIDE };

struct GeomEntry {
    uint32_t x, y;  // 16.16
    uint32_t generation;
    uint32_t ambiguous;
};
static_assert(sizeof(GeomEntry) == 16, "x, y, generation, ambiguous");

int s_speculative_depth;
int s_speculative_timeline_invalidated;

GeomEntry* s_geom_cache;
uint32_t s_geom_generation = 1;
int s_geom_enabled;
uint32_t s_geom_lookups, s_geom_hits, s_geom_miss_unrec, s_geom_miss_ambig;

void geom_generation_advance(void) {
    if (s_geom_generation == 0xFFFFFFFFu) {
        if (s_geom_cache) std::memset(s_geom_cache, 0, sizeof(GeomEntry) * GEOM_ENTRIES);
        s_geom_generation = 1;
    } else {
        ++s_geom_generation;
    }
}

bool geom_usable(void) { return s_geom_enabled && s_geom_cache != nullptr && s_speculative_depth == 0; }

int32_t word_x(uint32_t word) { return int16_t(word & 0xFFFF); }
int32_t word_y(uint32_t word) { return int16_t(word >> 16); }

GeomEntry& geom_entry(int32_t x, int32_t y) { return s_geom_cache[uint32_t(y + 1024) * GEOM_SIDE + uint32_t(x + 1024)]; }

}  // namespace

namespace Krovaneth::GTE {

void gte_geometry_record(uint32_t word, int64_t x, int64_t y) {
    if (gte_replay_sandboxed() || !geom_usable()) return;
    const int32_t sx = word_x(word), sy = word_y(word);
    if (sx < -1023 || sx > 1022 || sy < -1023 || sy > 1022) return;
    GeomEntry& e = geom_entry(sx, sy);
    const uint32_t ex = uint32_t(x), ey = uint32_t(y);
    if (e.generation != s_geom_generation) {
        e = GeomEntry{ex, ey, s_geom_generation, 0};
    } else if (e.x != ex || e.y != ey) {
        e.ambiguous = 1;
    }
}

}  // namespace Krovaneth::GTE

/* ----------------------------------------------------------------------------- timeline */

void gte_precision_tracking_set(int on) { pgxp_set_enabled(on); }

void gte_precision_timeline_invalidate(void) {
    pgxp_invalidate_all();
    if (s_speculative_depth > 0)
        s_speculative_timeline_invalidated = 1;
    else
        geom_generation_advance();
}

void gte_precision_speculative_begin(void) {
    if (s_speculative_depth++ == 0) s_speculative_timeline_invalidated = 0;
    pgxp_suppress_begin();
}

void gte_precision_speculative_end(void) {
    if (s_speculative_depth == 0) return;
    pgxp_suppress_end();
    if (--s_speculative_depth == 0 && s_speculative_timeline_invalidated) {
        geom_generation_advance();
        s_speculative_timeline_invalidated = 0;
    }
}

void gte_precision_store_word(uint32_t address, uint32_t reg) {
    if (gte_replay_sandboxed()) return;
    if (reg >= SXY0 && reg <= SXYP) pgxp_store_gte_reg(address, reg);
}

int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x_out, int32_t* y_out, uint32_t* z_out) {
    if (s_speculative_depth > 0) return 0;
    return pgxp_load_precise_word(address, word, x_out, y_out, z_out);
}

// Nothing is remembered per word beyond the shadow, which validates on every use.
void gte_precision_invalidate_word(void) {}

/* -------------------------------------------------------------------- geometry correction */

void gte_geometry_correction_set(int on) {
    s_geom_lookups = s_geom_hits = s_geom_miss_unrec = s_geom_miss_ambig = 0;
    if (on && s_geom_cache == nullptr) s_geom_cache = static_cast<GeomEntry*>(std::calloc(GEOM_ENTRIES, sizeof(GeomEntry)));
    s_geom_enabled = on && s_geom_cache != nullptr;
    geom_generation_advance();
}

int gte_geometry_correction_enabled(void) { return s_geom_enabled; }
uint32_t gte_geometry_correction_hits(void) { return s_geom_hits; }

void gte_geometry_correction_stats(uint32_t* lookups_out, uint32_t* hits_out, uint32_t* unrec_out,
                                   uint32_t* ambig_out) {
    if (lookups_out) *lookups_out = s_geom_lookups;
    if (hits_out) *hits_out = s_geom_hits;
    if (unrec_out) *unrec_out = s_geom_miss_unrec;
    if (ambig_out) *ambig_out = s_geom_miss_ambig;
}

int gte_geometry_correction_lookup(uint32_t word, int32_t* x_out, int32_t* y_out) {
    if (!geom_usable()) return 0;
    const int32_t sx = word_x(word), sy = word_y(word);
    if (sx < -1024 || sx > 1023 || sy < -1024 || sy > 1023) return 0;
    ++s_geom_lookups;
    const GeomEntry& e = geom_entry(sx, sy);
    if (e.generation != s_geom_generation) {
        ++s_geom_miss_unrec;
        return 0;
    }
    if (e.ambiguous) {
        ++s_geom_miss_ambig;
        return 0;
    }
    ++s_geom_hits;
    *x_out = int32_t(e.x);
    *y_out = int32_t(e.y);
    return 1;
}

/* -------------------------------------------------------------- rings that are not kept */

namespace {
int empty_dump(char* buf, int size) {
    if (buf != nullptr && size > 0) buf[0] = '\0';
    return 0;
}
}  // namespace

uint32_t gte_rtp_ring_total(void) { return 0; }
uint32_t gte_latch_total(void) { return 0; }
uint32_t gte_intpl_ring_total(void) { return 0; }
int gte_rtp_ring_dump_json(char* buf, int size) { return empty_dump(buf, size); }
int gte_latch_dump_json(char* buf, int size) { return empty_dump(buf, size); }
int gte_intpl_ring_dump_json(char* buf, int size) { return empty_dump(buf, size); }
int gte_fstat_dump_json(char* buf, int size) { return empty_dump(buf, size); }
