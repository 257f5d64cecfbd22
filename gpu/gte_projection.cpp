// GTE widescreen projection: what RTPS does to the projected x product before it becomes SX.
//
// Projection-squash widescreen narrows x by the display's ratio (3:4 at 16:9) on every frame the
// widescreen model widens, so the host can stretch the picture back without distorting it; a
// native 4:3 frame (menus, movies) is left alone. Far mode squashes only geometry nearer than the
// far threshold; dome expansion widens far geometry (a sky dome) instead. Call sites listed as
// dome sites are never squashed. SZ3 statistics and a per-call-site probe help tune the threshold
// for a game; a shadow-diff replay (the sandbox) changes none of them.
#include <cstring>
#include <numeric>

#include "gpu/gte.h"
#include "gpu/gte_state.h"
#include "gpu/ws_config.h"

using namespace Krovaneth::GTE;

namespace {

enum : int32_t { DOME_SITES_CAP = 32, DOME_PROBE_CAP = 48 };

struct DomeProbeEntry {
    uint32_t site, count, value;
};

int32_t s_ws_xnum = 1, s_ws_xden = 1;
int32_t s_ws_suppress;
int32_t s_ws_far_threshold = 900;
int32_t s_ws_dome_on;
int32_t s_ws_dome_num = 1, s_ws_dome_den = 1;
uint32_t s_ws_dome_call_sites[DOME_SITES_CAP];
int32_t s_ws_dome_call_sites_n;

int32_t s_ws_sz_min = 0x7FFFFFFF, s_ws_sz_max, s_ws_sz_n, s_ws_sz_far;

DomeProbeEntry s_dome_probe[DOME_PROBE_CAP];
int32_t s_dome_probe_on;
int32_t s_dome_probe_thr = 4000;

uint32_t call_site(void) { return (gte_caller_word() - 8) & 0x1FFFFFFFu; }

bool site_is_dome(uint32_t site) {
    for (int32_t i = 0; i < s_ws_dome_call_sites_n; ++i)
        if (s_ws_dome_call_sites[i] == site) return true;
    return false;
}

void sz_record(int32_t s) {
    if (gte_replay_sandboxed()) return;
    if (s < s_ws_sz_min) s_ws_sz_min = s;
    if (s > s_ws_sz_max) s_ws_sz_max = s;
    ++s_ws_sz_n;
}

void far_count(void) {
    if (!gte_replay_sandboxed()) ++s_ws_sz_far;
}

int64_t scaled(int64_t p, int32_t num, int32_t den) { return p * num / den; }  // truncates toward zero

int64_t dome_expand(int64_t p, int32_t s, bool native_43) {
    if (s_ws_dome_num == s_ws_dome_den || native_43) return p;
    sz_record(s);
    if (s < s_ws_far_threshold) return p;
    far_count();
    return scaled(p, s_ws_dome_num, s_ws_dome_den);
}

void probe_note(uint32_t site, int32_t s) {
    DomeProbeEntry* slot = nullptr;
    for (DomeProbeEntry& e : s_dome_probe) {
        if (e.count != 0 && e.site == site) {
            slot = &e;
            break;
        }
        if (e.count == 0 && slot == nullptr) slot = &e;
    }
    if (slot == nullptr) return;
    ++slot->count;
    slot->site = site;
    if (uint32_t(s) > slot->value) slot->value = uint32_t(s);
}

}  // namespace

namespace Krovaneth::GTE {

int64_t gte_ws_adjust_x(int64_t p, uint32_t sz3) {
    const int32_t s = int32_t(sz3);
    const bool ratio = s_ws_xnum != s_ws_xden;
    if (ratio || s_ws_dome_on) {
        const bool native_43 = gpu_ws_present_native_43() != 0;
        const bool squash = ratio && !native_43 && !site_is_dome(call_site());
        if (squash && !s_ws_suppress) {
            p = scaled(p, s_ws_xnum, s_ws_xden);
        } else if (squash) {
            sz_record(s);
            if (s < s_ws_far_threshold) {
                p = scaled(p, s_ws_xnum, s_ws_xden);
            } else {
                far_count();
                if (s_ws_dome_on) p = dome_expand(p, s, native_43);
            }
        } else if (s_ws_dome_on) {
            p = dome_expand(p, s, native_43);
        }
    }
    if (s_dome_probe_on && !gte_replay_sandboxed() && s >= s_dome_probe_thr) probe_note(call_site(), s);
    return p;
}

}  // namespace Krovaneth::GTE

// A ratio's terms are kept small enough that the projected x times its numerator stays far
// inside 64 bits; anything else (zero, negative, huge) turns the squash off.
static bool ratio_terms_ok(int64_t num, int64_t den) {
    return num > 0 && den > 0 && num <= GTE_WS_RATIO_TERM_MAX && den <= GTE_WS_RATIO_TERM_MAX;
}

void gte_set_display_aspect(int num, int den) {
    if (!ratio_terms_ok(num, den)) {
        s_ws_xnum = s_ws_xden = 1;
        return;
    }
    const int64_t a = 4 * int64_t(den), b = 3 * int64_t(num), g = std::gcd(a, b);
    s_ws_xnum = int32_t(a / g);
    s_ws_xden = int32_t(b / g);
}

int gte_ws_set_suppress(int on) { return s_ws_suppress = on != 0; }
void gte_ws_set_far_threshold(int32_t value) { s_ws_far_threshold = value; }
int32_t gte_ws_get_far_threshold(void) { return s_ws_far_threshold; }

void gte_ws_set_dome_expand(int on, int32_t num, int32_t den) {
    s_ws_dome_on = on != 0;
    if (ratio_terms_ok(num, den) && 3 * int64_t(num) > 4 * int64_t(den)) {
        const int64_t a = 3 * int64_t(num), b = 4 * int64_t(den), g = std::gcd(a, b);
        s_ws_dome_num = int32_t(a / g);
        s_ws_dome_den = int32_t(b / g);
    } else {
        s_ws_dome_num = s_ws_dome_den = 1;
    }
}

void gte_ws_configure_dome_sites(const uint32_t* pcs, int32_t count) {
    s_ws_dome_call_sites_n = pcs == nullptr ? 0 : count < 0 ? 0 : count > DOME_SITES_CAP ? DOME_SITES_CAP : count;
    for (int32_t i = 0; i < s_ws_dome_call_sites_n; ++i) s_ws_dome_call_sites[i] = pcs[i] & 0x1FFFFFFFu;
}

void gte_ws_get_sz_stats(int32_t* min_out, int32_t* max_out, int32_t* n_out, int32_t* far_out) {
    if (min_out) *min_out = s_ws_sz_n == 0 ? 0 : s_ws_sz_min;
    if (max_out) *max_out = s_ws_sz_max;
    if (n_out) *n_out = s_ws_sz_n;
    if (far_out) *far_out = s_ws_sz_far;
    s_ws_sz_min = 0x7FFFFFFF;
    s_ws_sz_max = s_ws_sz_n = s_ws_sz_far = 0;
}

void gte_dome_probe(int on, int32_t threshold) {
    if (threshold > 0) s_dome_probe_thr = threshold;
    s_dome_probe_on = on != 0;
    if (s_dome_probe_on) std::memset(s_dome_probe, 0, sizeof s_dome_probe);
}

int32_t gte_dome_probe_dump(uint32_t* sites, uint32_t* counts, uint32_t* values, int32_t max) {
    int32_t n = 0;
    for (const DomeProbeEntry& e : s_dome_probe) {
        if (n >= max) break;
        if (e.count == 0) continue;
        if (sites) sites[n] = e.site;
        if (counts) counts[n] = e.count;
        if (values) values[n] = e.value;
        ++n;
    }
    return n;
}
