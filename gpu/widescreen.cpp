// Widescreen value functions: the widened results guest instructions see at registered sites.
//
// Each function obtains the frame's cull margin M first; M <= 0 means no widening and hands back
// the game's own result. The aspect cone remembers, per site and object, whether the object was
// kept visible recently, so objects near the widened edge do not flicker (hysteresis); that memory
// is forgotten whenever widening stops.
#include "gpu/widescreen.h"

#include "base/guest_peek.h"
#include "gpu/gpu_widescreen.h"

// Distance in pixels by which psx_ws_backdrop_value moves an edge outward; a negative value makes
// it return fixed extreme bounds instead.
int32_t g_ws_bd_margin = 0;
// One-shot flag: while it is nonzero, the next widened psx_ws_backdrop_value call clears it and
// returns without writing a ring note.
int32_t g_ws_bd_from_interp = 0;

namespace {

// A power of two, so a probe run that wraps the 32-bit hash still lands on consecutive slots
// modulo the table size.
constexpr int32_t CONE_STATE_SLOTS = 512;
constexpr int32_t CONE_PROBES = 8;
constexpr uint32_t CONE_STALE_FRAMES = 120;

// An object of 0 marks a free slot, so a lookup for object 0 never matches and starts with kept at
// 0.
struct ConeState {
    uint32_t pc, object, frame;
    uint8_t kept;
};

ConeState s_cone_state[CONE_STATE_SLOTS];
WsAspectConeCounters s_cone_counters;
uint32_t s_cone_queue_highwater[WS_ASPECT_CONE_QUEUES];
// Set by each widened cone call, so that only the first call after widening stops pays for
// clearing the whole table.
bool s_cone_wide_latched = false;

uint64_t s_angle_calls = 0, s_angle_43_identity = 0;
uint32_t s_angle_max_vanilla = 0, s_angle_max_widened = 0;

int32_t i16(uint32_t v) { return int32_t(int16_t(uint16_t(v))); }

// p / q rounded half away from zero (q > 0).
int64_t div_round_half_away(int64_t p, int64_t q) { return p >= 0 ? (p + q / 2) / q : -((q / 2 - p) / q); }

void clear_cone_state() {
    for (auto& s : s_cone_state) s = {};
}

// Steps the same counter in the global totals and in the site's own set.
void count_cone(WsAspectConeSite& site, uint64_t WsAspectConeCounters::*field) {
    ++(s_cone_counters.*field);
    ++(site.counters.*field);
}

// Finds or claims the slot for this site and object within eight consecutive probes. The caller
// writes the verdict through the returned reference; a newly claimed slot starts as not kept.
ConeState& cone_state_for(uint32_t site_pc, uint32_t object, uint32_t frame) {
    const uint32_t h = ((object >> 2) * 0x9E3779B1u) ^ ((site_pc >> 2) * 0x85EBCA77u);
    ConeState* oldest = nullptr;
    for (int32_t i = 0; i < CONE_PROBES; ++i) {
        ConeState& slot = s_cone_state[(h + uint32_t(i)) % CONE_STATE_SLOTS];
        if (slot.object != 0 && slot.pc == site_pc && slot.object == object) {
            slot.frame = frame;
            return slot;
        }
        // The unsigned difference stays right when the frame counter wraps. An entry exactly 120
        // frames old still holds its slot; at 121 it may be taken over.
        if (slot.object == 0 || frame - slot.frame > CONE_STALE_FRAMES) {
            slot = {site_pc, object, frame, 0};
            return slot;
        }
        if (oldest == nullptr || slot.frame < oldest->frame) oldest = &slot;
    }
    *oldest = {site_pc, object, frame, 0};
    // Reached only when all eight probes hold other live entries. The evicted object loses its
    // hysteresis and must come inside the plain margin again to be kept.
    return *oldest;
}

void note_angle_maxima(int32_t vanilla, int32_t widened) {
    if (uint32_t(vanilla) > s_angle_max_vanilla) s_angle_max_vanilla = uint32_t(vanilla);
    if (uint32_t(widened) > s_angle_max_widened) s_angle_max_widened = uint32_t(widened);
}

// The queue guard of step "queue": rejects an object whose type's queue is (nearly) full.
bool queue_guard_rejects(uint32_t object) {
    const WsAspectConeConfig& cfg = ws_aspect_cone_config();
    const uint32_t type = g_guest_peek->read_byte(object + uint32_t(cfg.object_type_offset));
    // Shifting a 32-bit value by 32 or more is undefined, so larger types leave before the mask is
    // built and are not guarded.
    if (type > 31) return false;
    const uint32_t bit = 1u << type;
    for (const WsAspectConeQueue& q : cfg.queues) {
        if ((q.type_mask & bit) == 0) continue;
        // The first queue whose mask has the type decides alone; if it has no capacity or count
        // address, nothing is rejected.
        if (q.capacity == 0 || q.count_addr == 0) return false;
        const int32_t count = g_guest_peek->read_half(q.count_addr);
        // With a capacity of 40 and a reserve of 4, rejection starts at a count of 36. A reserve
        // as large as the capacity rejects everything.
        return cfg.queue_reserve >= q.capacity || count >= q.capacity - cfg.queue_reserve;
    }
    return false;
}

}  // namespace

// The counters stored inside each site are not touched here, only the totals, high-water marks,
// latch and object memory.
void ws_aspect_cone_reset(void) {
    clear_cone_state();
    s_cone_counters = {};
    for (auto& h : s_cone_queue_highwater) h = 0;
    s_cone_wide_latched = false;
}

void ws_angle_counters_reset(void) {
    s_angle_calls = s_angle_43_identity = 0;
    s_angle_max_vanilla = s_angle_max_widened = 0;
}

void ws_sites_fill_debug(GpuWsDebug* d) {
    d->aspect_cone_calls = s_cone_counters.calls;
    d->aspect_cone_identity_43 = s_cone_counters.identity_43;
    d->aspect_cone_vanilla_keep = s_cone_counters.vanilla_keep;
    d->aspect_cone_visible_keep = s_cone_counters.visible_keep;
    d->aspect_cone_guard_keep = s_cone_counters.guard_keep;
    d->aspect_cone_hysteresis_keep = s_cone_counters.hysteresis_keep;
    d->aspect_cone_outside_reject = s_cone_counters.outside_reject;
    d->aspect_cone_queue_reject = s_cone_counters.queue_reject;
    for (int q = 0; q < WS_ASPECT_CONE_QUEUES; ++q) d->queue_highwater[q] = s_cone_queue_highwater[q];
    d->terrain_angle_calls = s_angle_calls;
    d->terrain_angle_identity_43 = s_angle_43_identity;
    d->max_vanilla = s_angle_max_vanilla;
    d->max_widened = s_angle_max_widened;
}

/* Comparisons */

int32_t psx_ws_cull_slti(int32_t v, uint32_t uimm) { return int64_t(v) < int64_t(uimm) + psx_ws_x_margin(); }

// Moves a lower bound outward, in 64 bits so the subtraction cannot overflow. With a margin of 53
// and an immediate of 0xFFE0 (-32) the bound becomes -85, so -50 now gives 0.
int32_t psx_ws_cull_slti_lower(int32_t v, uint32_t uimm) {
    return int64_t(v) < int64_t(i16(uimm)) - psx_ws_x_margin();
}

int32_t psx_ws_cull_bltz(int32_t v) { return int64_t(v) < -int64_t(psx_ws_x_margin()); }

// One unsigned compare tests both edges: anything left of -M wraps to a huge number and fails.
// With M = 53 and an immediate of 320, x from -53 to 372 gives 1.
int32_t psx_ws_cull_sltiu(uint32_t v, uint32_t uimm) {
    const uint32_t m = uint32_t(psx_ws_x_margin());
    return uint32_t(i16(v)) + m < uimm + 2 * m;
}

// Works modulo 65536 and ignores the upper halfword of v: 0xFFD8 (-40) plus 53 masks to 13, which
// passes the widened limit of 426 for an immediate of 320.
int32_t psx_ws_cull_vxrange(uint32_t v, uint32_t uimm) {
    const uint32_t m = uint32_t(psx_ws_x_margin());
    return ((v + m) & 0xFFFFu) < uint32_t(i16(uimm)) + 2 * m;
}

/* Values */

int32_t psx_ws_xclip_bound(int32_t v) { return psx_ws_x_margin() > 0 ? 0x7FFFFFFF : v; }

int32_t psx_ws_activation_margin(void) {
    const int m = psx_ws_x_margin();
    return m > 0 ? m + ws_activation_guard_pixels : 0;
}

int32_t psx_ws_cull_keep_result(int32_t vanilla, int32_t keep) { return psx_ws_x_margin() > 0 ? keep != 0 : vanilla; }

// Scales by the widened width over 320, truncating toward zero: with a margin of 53, a bound of
// 160 becomes 160 * 426 / 320 = 213.
int32_t psx_ws_player_x_bound(int32_t b) {
    const int m = psx_ws_x_margin();
    return m > 0 ? int32_t(int64_t(b) * (320 + 2 * int64_t(m)) / 320) : b;
}

int32_t psx_ws_depth_bound(int32_t d) {
    if (psx_ws_x_margin() <= 0) return d;
    // Scales by the configured aspect relative to 4:3: at 16:9 a bound of 300 becomes 300 * 48 /
    // 36 = 400.
    return int32_t(div_round_half_away(int64_t(d) * 3 * ws_cfg_num, 4 * int64_t(ws_cfg_den)));
}

int32_t psx_ws_plane_nx(int32_t n) {
    if (psx_ws_x_margin() <= 0) return n;
    // The inverse ratio of psx_ws_depth_bound: at 16:9, 400 becomes 300. Rounding half away from
    // zero keeps n and -n exact mirror images.
    return int32_t(div_round_half_away(int64_t(n) * 4 * ws_cfg_den, 3 * int64_t(ws_cfg_num)));
}

int32_t psx_ws_angle_widen(int32_t a) {
    ++s_angle_calls;
    const int m = psx_ws_x_margin();
    if (m <= 0) {
        ++s_angle_43_identity;
        return a;
    }
    const int32_t r = psx_ws_widen_angle_q12(a, m);
    note_angle_maxima(a, r);
    return r;
}

/* Site lookups that produce the value */

int psx_ws_cull_keep_site(uint32_t pc, uint32_t word, int32_t vanilla, int32_t* out) {
    const WsKeepSite* site = ws_find_keep_site(pc, word);
    if (site == nullptr) return 0;
    // The return value says only that the site is registered; whether the result was replaced
    // depends on the margin.
    if (out != nullptr) *out = psx_ws_x_margin() < 1 ? vanilla : site->result;
    return 1;
}

int psx_ws_angle_site(uint32_t pc, uint32_t word, int32_t* out) {
    if (ws_find_angle_site(pc, word) == nullptr) return 0;
    // A null out merely asks whether the site exists, so it leaves the counters alone.
    if (out == nullptr) return 1;
    ++s_angle_calls;
    // The angle is the immediate in the low halfword of the instruction word.
    const int32_t imm = i16(word);
    const int m = psx_ws_x_margin();
    if (m <= 0) {
        ++s_angle_43_identity;
        *out = imm;
        return 1;
    }
    *out = psx_ws_widen_angle_q12(imm, m);
    note_angle_maxima(imm, *out);
    return 1;
}

int psx_ws_aspect_cone_site(const uint32_t* regs, uint32_t pc, uint32_t word, int32_t vanilla, int32_t* out) {
    if (ws_aspect_cone_site_count() == 0) return 0;
    const WsAspectConeSite* site = ws_find_aspect_cone_site(pc, word);
    if (site == nullptr) return 0;
    // Coordinates are the sign-extended low halves of their registers, passed in x, z, y order.
    // This runs even when out is null, so counters and hysteresis still advance.
    const int32_t value = psx_ws_aspect_cone_result(pc, vanilla, regs[site->object_reg], i16(regs[site->x_reg]),
                                                    i16(regs[site->z_reg]), i16(regs[site->y_reg]));
    if (out != nullptr) *out = value;
    return 1;
}

/* Aspect cone */

int psx_ws_aspect_cone_result(uint32_t pc, int32_t vanilla, uint32_t object, int32_t x, int32_t z, int32_t y) {
    WsAspectConeSite* site = ws_find_aspect_cone_site(pc, 0);
    if (site == nullptr) return vanilla;
    count_cone(*site, &WsAspectConeCounters::calls);
    const int m = psx_ws_x_margin();
    if (m <= 0) {
        count_cone(*site, &WsAspectConeCounters::identity_43);
        if (s_cone_wide_latched) {
            s_cone_wide_latched = false;
            clear_cone_state();
        }
        return vanilla;
    }
    s_cone_wide_latched = true;
    const WsAspectConeConfig& cfg = ws_aspect_cone_config();
    // Sampled on every widened call before any verdict, so the marks also cover objects the game
    // keeps itself.
    for (int q = 0; q < WS_ASPECT_CONE_QUEUES; ++q) {
        if (cfg.queues[q].count_addr == 0) continue;
        const uint32_t count = g_guest_peek->read_half(cfg.queues[q].count_addr);
        if (count > s_cone_queue_highwater[q]) s_cone_queue_highwater[q] = count;
    }

    ConeState& state = cone_state_for(site->pc, object, ws_frame_now());
    // Both lambdas store the verdict for the next call's hysteresis test; 0 means keep and 1 means
    // reject.
    auto keep = [&](uint64_t WsAspectConeCounters::*why) {
        count_cone(*site, why);
        state.kept = 1;
        return 0;
    };
    auto reject = [&](uint64_t WsAspectConeCounters::*why) {
        count_cone(*site, why);
        state.kept = 0;
        return 1;
    };
    // An object the game itself keeps is never rejected, not even by the queue guard.
    if (vanilla == 0) return keep(&WsAspectConeCounters::vanilla_keep);

    // Objects inside this narrower cone skip the queue guard. With a margin of 53 and a guard of
    // 16 it is 37 pixels; a guard as large as the margin gives 0.
    const int inner = ws_cull_guard_pixels < m ? m - ws_cull_guard_pixels : 0;
    const int32_t fx = int16_t(g_guest_peek->read_half(cfg.forward_addr));
    const int32_t fy = int16_t(g_guest_peek->read_half(cfg.forward_addr + 2));
    const int32_t fz = int16_t(g_guest_peek->read_half(cfg.forward_addr + 4));
    auto inside = [&](int margin) { return psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, site->cos_q10, margin); };
    if (inside(inner)) return keep(&WsAspectConeCounters::visible_keep);

    uint64_t WsAspectConeCounters::*why;
    if (inside(m)) {
        why = &WsAspectConeCounters::guard_keep;
    } else {
        // Here kept is still the previous verdict. Only an object kept last time gets the extra
        // hysteresis pixels; any other must first come inside the plain margin.
        if (state.kept == 0 || !inside(m + cfg.hysteresis_pixels)) return reject(&WsAspectConeCounters::outside_reject);
        why = &WsAspectConeCounters::hysteresis_keep;
    }
    if (!site->queue_guard) return keep(why);
    // Object 0 is rejected first because the guard would read its type byte through that address.
    // A queue rejection also clears kept, ending the hysteresis.
    if (object == 0 || queue_guard_rejects(object)) return reject(&WsAspectConeCounters::queue_reject);
    return keep(why);
}

int gpu_ws_get_aspect_cone_site_debug(uint32_t pc, WsAspectConeSiteDebug* out) {
    if (out == nullptr) return 0;
    const WsAspectConeSite* site = ws_find_aspect_cone_site(pc, 0);
    if (site == nullptr) return 0;
    *out = {site->pc | 0x80000000u, 0, site->counters};
    return 1;
}

/* Backdrops */

int32_t psx_ws_backdrop_x(int32_t x) {
    // Stretches the distance from the display centre, rounding half away from zero so both sides
    // move alike. In native wide with display x 0, width 320 and offset 53, 0 becomes -53 and 320
    // becomes 373.
    const int32_t v = i16(uint32_t(x));
    const int64_t w = ws_disp_w();
    const int64_t k = ws_disp_x() + w / 2, d = v - k;
    if (ws_native_wide_active()) {
        const int64_t s = ws_nw_offset();
        const int64_t p = d * (w + 2 * s);
        return int32_t(k + (d >= 0 ? (p + w / 2) / w : (p - w / 2) / w));
    }
    // Outside native wide, equal ratio terms or a native 4:3 presentation leave the sign-extended
    // coordinate unscaled.
    if (ws_xnum == ws_xden || gpu_ws_present_native_43()) return v;
    const int64_t p = d * ws_xnum;
    return int32_t(k + (d >= 0 ? (p + ws_xden / 2) / ws_xden : (p - ws_xden / 2) / ws_xden));
}

int psx_ws_backdrop_preload(void) { return ws_auto_backdrop_on_cfg && ws_native_wide_active(); }

// Pushes a right edge rightward and a left edge leftward: with a margin of 53, right 320 becomes
// 373 and left 0 becomes -53. A negative margin gives 0x7FFF or 0 whatever v is.
int32_t psx_ws_backdrop_value(int32_t v, int32_t right, int32_t magnitude) {
    if (!psx_ws_backdrop_preload()) return v;
    const int32_t b = g_ws_bd_margin;
    int32_t value;
    if (b < 0)
        value = right ? 0x7FFF : 0;
    else
        value = right ? v + b : v - b;
    const int32_t kind = right ? 2 : 1;
    // Cleared only on this path; a call made while preload is off returns earlier and leaves the
    // flag set.
    if (g_ws_bd_from_interp) {
        g_ws_bd_from_interp = 0;
        return value;
    }
    psx_ws_backdrop_ring_note(0, kind, magnitude < 0 ? -magnitude : magnitude, v, value, 0, 0, 0, 0, 0);
    return value;
}
