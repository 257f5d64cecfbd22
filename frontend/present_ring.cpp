// The present ring (see present_ring.h). Main thread writes; the debug server reads without a
// lock and tolerates a torn record through the total and window checks.
#include "frontend/present_ring.h"

#include <climits>
#include <cstring>

#include "base/frame_count.h"
#include "gpu/ws_config.h"

// Keeps a fixed array of present records indexed by a running total, so a new record takes the
// slot of the one 4,096 presents older. A commit fills its slot from the arguments and the
// widescreen model's debug state, then raises the total; a reader asks by sequence number and is
// checked against that total.
static PresentRingRecord s_pres_ring[PRESENT_RING_ENTRIES];
static uint64_t s_pres_ring_total;

static uint16_t clamp_u16(uint64_t v) { return v > 65535 ? 65535 : uint16_t(v); }

PresentRingRecord* present_ring_commit(uint8_t path, uint16_t width, uint16_t height, uint16_t output_width) {
    GpuWsDebug ws{};
    gpu_ws_get_debug(&ws);
    PresentRingRecord& r = s_pres_ring[s_pres_ring_total % PRESENT_RING_ENTRIES];
    r = PresentRingRecord{};
    r.frame = uint32_t(s_frame_count);
    r.width = width;
    r.height = height;
    r.output_width = output_width;
    r.wide_extra = ws.nw_extra > 0 ? clamp_u16(uint64_t(ws.nw_extra)) : 0;
    r.path = path;
    r.gameplay_gate = ws.game_mode ? 1 : 0;
    r.native_43 = ws.present_native_43 ? 1 : 0;
    // A tag frame ahead of the current one would wrap to a huge value, so the order is tested too:
    // 103 after 100 gives 3, 100 after 103 gives INT32_MAX.
    const uint64_t since = ws.cur_frame - ws.last_tag_frame;
    r.since_tag = ws.cur_frame >= ws.last_tag_frame && since <= uint64_t(INT32_MAX) ? int32_t(since) : INT32_MAX;
    r.vertices = clamp_u16(ws.gte_verts);
    r.overhead = clamp_u16(ws.ovh_prims);
    s_pres_ring_total++;
    return &r;
}

uint64_t present_ring_total(void) { return s_pres_ring_total; }

int present_ring_get(uint64_t seq, PresentRingRecord* out) {
    // With a total of 5,000, sequences 904 to 4,999 are held.
    if (seq >= s_pres_ring_total || s_pres_ring_total - seq > PRESENT_RING_ENTRIES) return 0;
    *out = s_pres_ring[seq % PRESENT_RING_ENTRIES];
    return 1;
}

void present_ring_reset(void) {
    std::memset(s_pres_ring, 0, sizeof s_pres_ring);
    s_pres_ring_total = 0;
}
