// Native-wide drawing: which wide surface a drawing command lands in and how.
//
// In native-wide mode the game keeps drawing its 4:3 framebuffer into VRAM while the renderer
// draws every primitive a second time into a surface S pixels wider on each side, which the
// presenter shows. A draw area is drawn wide when it is the local netplay half, the displayed
// area, or one of the framebuffers the game has displayed; the draw area then reaches S pixels
// into each side. Full-screen rectangles grow over both sides, near-full-screen backdrop quads are
// stretched about the centre, HUD elements in the outer thirds are pinned to the wide corners, and
// the backdrop gate tells the renderers which primitives are backdrops to stretch. Decisions of the
// game's backdrop code are logged in a ring for diagnostics.
#include "gpu/gpu_widescreen.h"

#include <cstdio>

#include "gpu/gpu_render.h"
#include "gpu/gpu_state.h"

int32_t g_ws_bd_stretch_on = 1, g_ws_bd_stretch_pct = 0, g_ws_bd_phase_mode = 1, g_ws_bd_phase_thresh = 24;
int32_t g_dbg_mode = 0;
uint32_t g_dbg_lo = 0, g_dbg_hi = 0;
uint16_t g_dbg_clut = 0;
int32_t g_dbg_match_n = 0, g_dbg_match_tagged = 0;
uint32_t g_bdg_src_lo = 0, g_bdg_src_hi = 0;
int32_t g_bdg_applied = 0, g_bdg_prims = 0, g_bdg_cur = 0, g_bdg_base = -1, g_bdg_w = 0, g_bdg_off = 0;

namespace {

enum : int { BACKDROP_CORNER_PIXELS = 24, BACKDROP_MIN_HEIGHT = 64, RING_JSON_RESERVE = 200 };
constexpr uint32_t FRAME_NONE = uint32_t(-1);

// The backdrop phase of a frame lasts until its first Gouraud-shaded polygon.
uint32_t s_bg_phase_frame = FRAME_NONE;
// Valid only for s_bg_phase_frame, so phase_follow_frame must run before it is read or set.
bool s_bg_phase_over = false;

// Running counts of the frame in progress; psx_ws_dbg_gate_frame_snapshot moves them to the g_
// copies, so readers see the totals of a finished frame.
int32_t s_dbg_match_n, s_dbg_match_tagged;
uint32_t bdg_src_frame = FRAME_NONE;

WsBackdropRingEntry s_bd_ring[WS_BD_RING_CAP];
uint32_t s_bd_ring_seq = 0;

bool widened_native_wide(void) { return ws_mode == 2 && !gpu_ws_present_native_43(); }

int display_height(void) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.height != 0 ? info.height : 240;
}

// Only an exact match of the left edge counts; a draw area starting further inside a framebuffer
// is not recognised.
bool draw_area_is_framebuffer(void) {
    for (int32_t i = 0; i < ws_fb_n; ++i)
        if (ws_fb_base[i] == g_gpu.draw_area_left) return true;
    return false;
}

// Whether the current draw area draws into a wide surface.
bool draw_area_wide(void) {
    if (!widened_native_wide()) return false;
    int x;
    return ws_local_viewport_draw_target(&x) || ws_display_viewport_draw_target(&x) || draw_area_is_framebuffer();
}

// Restarts the backdrop phase lazily, on the first call that sees a new frame number.
void phase_follow_frame(uint32_t f) {
    if (f != s_bg_phase_frame) {
        s_bg_phase_frame = f;
        s_bg_phase_over = false;
    }
}

// Integer division truncates towards zero, so half the divisor is added with the sign of n: 5 / 2
// gives 3 and -5 / 2 gives -3. This keeps stretched quads symmetric about the centre. d must be
// positive.
int64_t div_round_half_away(int64_t n, int64_t d) { return n >= 0 ? (n + d / 2) / d : (n - d / 2) / d; }

// The debug gate's selection (modes 1 to 8).
int debug_gate(bool has_source, uint32_t source) {
    const uint32_t* w = g_gpu.gp0_cmd_buf;
    const uint32_t opcode = w[0] >> 24;
    const bool textured = (opcode >= 0x20 && opcode <= 0x3F && (opcode & 4)) || (opcode >= 0x64 && opcode <= 0x67);
    const bool tagged = (ws_mode == 1 || ws_mode == 2) && has_source && ws_packet_tagged();
    bool selected;
    switch (g_dbg_mode) {
    case 1: {
        // Drops the segment bits, so 0x80012340 compares as 0x00012340. Both ends of the range are
        // inclusive, and lo >= hi selects nothing.
        const uint32_t s = source & 0x1FFFFFFF;
        selected = has_source && g_dbg_lo < g_dbg_hi && s >= g_dbg_lo && s <= g_dbg_hi;
        break;
    }
    // The upper half of the third command word holds the palette, for polygons and rectangles
    // alike.
    case 2: selected = textured && (w[2] >> 16) == g_dbg_clut; break;
    case 3: selected = textured && ((w[4] >> 16) & 0x1FF) == (g_dbg_clut & 0x1FFu); break;
    case 4: selected = tagged; break;
    case 5: selected = textured && !tagged; break;
    case 6: selected = textured; break;
    case 7: selected = true; break;
    case 8: selected = !textured; break;
    default: selected = false; break;
    }
    if (!selected) return 0;
    ++s_dbg_match_n;
    if (tagged) ++s_dbg_match_tagged;
    return 1;
}

}  // namespace

/* ---------------------------------------------------------------- backdrop phase and gate */

void ws_bg_phase_note(uint32_t opcode) {
    // The frame check comes first; done after the flag is set, it would wipe out the end of phase
    // recorded by a new frame's first Gouraud polygon.
    phase_follow_frame(ws_frame_now());
    if (opcode >= 0x30 && opcode <= 0x3F) {
        s_bg_phase_over = true;
        ws_note_3d_polygon();
    }
}

int psx_ws_prim_in_backdrop(void) {
    uint32_t s = 0;
    const bool has_source = ws_cmd_source(&s) != 0;
    const uint32_t f = ws_frame_now();
    // The lowest and highest source address of the frame are gathered before any early return, so
    // they cover every classified primitive that has a source, whatever the mode. The first one of
    // a new frame restarts the range.
    if (has_source) {
        if (f != bdg_src_frame) {
            bdg_src_frame = f;
            g_bdg_src_lo = g_bdg_src_hi = s;
        } else {
            g_bdg_src_lo = s < g_bdg_src_lo ? s : g_bdg_src_lo;
            g_bdg_src_hi = s > g_bdg_src_hi ? s : g_bdg_src_hi;
        }
    }
    // A nonzero debug mode replaces the normal rule entirely and yields only 0 or 1.
    if (g_dbg_mode != 0) return debug_gate(has_source, s);
    const uint32_t opcode = g_gpu.gp0_cmd_buf[0] >> 24;
    // Checked ahead of the phase, so textured polygons are edges even while the backdrop phase
    // lasts.
    if (ws_nw_textured_edges && opcode >= 0x20 && opcode <= 0x3F && (opcode & 4)) return 2;
    phase_follow_frame(f);
    // With this switch the phase alone decides; without it a primitive must also have a source
    // address and a fresh tag.
    if (ws_nw_phase_backdrop) return s_bg_phase_over ? 0 : 1;
    if (s_bg_phase_over || ws_mode == 0 || !has_source) return 0;
    return ws_packet_tagged() ? 1 : 0;
}

void psx_ws_dbg_gate_frame_snapshot(void) {
    g_dbg_match_n = s_dbg_match_n;
    g_dbg_match_tagged = s_dbg_match_tagged;
    s_dbg_match_n = s_dbg_match_tagged = 0;
}

/* ------------------------------------------------------------------------ backdrop ring */

void psx_ws_backdrop_ring_note(uint32_t pc, int32_t kind, int32_t wc, int32_t o, int32_t fin, int32_t ext,
                               int32_t cam, int32_t cnt, uint32_t base, uint32_t dl) {
    // The capacity divides 2^32, so the slot sequence stays unbroken when the counter wraps. Entry
    // 513 overwrites slot 1.
    s_bd_ring[s_bd_ring_seq % WS_BD_RING_CAP] = {ws_frame_now(), pc,           uint32_t(o),   uint32_t(fin),
                                                 base,           dl,           uint32_t(kind), uint32_t(wc),
                                                 uint32_t(ext),  uint32_t(cam), uint32_t(cnt)};
    ++s_bd_ring_seq;
}

uint32_t ws_backdrop_ring_seq(void) { return s_bd_ring_seq; }
// An entry older than the newest 512 is not detected: the call returns whatever has since replaced
// it in the slot.
WsBackdropRingEntry ws_backdrop_ring_entry(uint32_t seq) { return s_bd_ring[seq % WS_BD_RING_CAP]; }

int psx_ws_backdrop_ring_json(char* buf, int size) {
    if (buf == nullptr || size <= 0) return 0;
    const uint32_t n = s_bd_ring_seq < WS_BD_RING_CAP ? s_bd_ring_seq : uint32_t(WS_BD_RING_CAP);
    int len = 0;
    auto put = [&](int written) {
        // snprintf returns the length it wanted, not what fitted. Clamping to size - 1 keeps len
        // on the terminator, so size - len stays at least 1 for the next call.
        if (written > 0) len = len + written < size ? len + written : size - 1;
    };
    put(std::snprintf(buf, size_t(size), "\"seq\":%u,\"n\":%d,\"ents\":[", s_bd_ring_seq, int(n)));
    // An entry is shorter than the 200 bytes reserved, so each one begun is written whole and the
    // closing bracket still fits. In a small buffer the list ends early, and "n" still gives the
    // stored count.
    for (uint32_t i = 0; i < n && size - len >= RING_JSON_RESERVE; ++i) {
        // Oldest first: with 600 entries written, n is 512 and the walk starts at entry 88.
        const WsBackdropRingEntry& e = s_bd_ring[(s_bd_ring_seq - n + i) % WS_BD_RING_CAP];
        put(std::snprintf(buf + len, size_t(size - len),
                          "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,"
                          "\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                          i == 0 ? "" : ",", e.f, e.pc, int(e.k), int(e.wc), int(int16_t(e.o)), int(int16_t(e.fin)),
                          int(e.ext), int(e.cam), int(e.cnt), e.base, e.dl));
    }
    put(std::snprintf(buf + len, size_t(size - len), "]"));
    return len;
}

/* ------------------------------------------------------------------------- wide target */

int ws_display_viewport_draw_target(int* x) {
    if (!widened_native_wide()) return 0;
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    if (d.depth24 || d.disabled || d.width == 0 || d.height == 0) return 0;
    const GpuState& g = g_gpu;
    // The draw area's edges are inclusive and the display's far edges exclusive. Any overlap is
    // enough, and the x handed back is the display's, not the draw area's.
    if (g.draw_area_right < d.x || g.draw_area_left >= d.x + d.width || g.draw_area_bottom < d.y ||
        g.draw_area_top >= d.y + d.height)
        return 0;
    *x = d.x;
    return 1;
}

// Works from the current mode, display and draw area, so it has to run again after any of them
// changes. The first matching rule wins: local half, displayed area, then known framebuffer.
void ws_nw_sync_target(void) {
    if (!widened_native_wide()) {
        gr_wide_disable_target();
        return;
    }
    const int s = ws_nw_offset();
    int lx, half, view_w, side;
    const bool local = ws_local_viewport_layout(&lx, &half, &view_w, &side) != 0;
    // A 320-pixel display with s = 40 gives a 400-pixel surface. The size is settled before a
    // target is chosen, since sw_wide_configure drops the current target when the width changes.
    gr_wide_configure(local ? view_w : ws_disp_w() + 2 * s, s);
    int x;
    if (ws_local_viewport_draw_target(&x))
        gr_wide_set_target(x);
    else if (ws_local_viewport_configured())
        gr_wide_disable_target();
    else if (ws_display_viewport_draw_target(&x))
        gr_wide_set_target(x);
    else if (draw_area_is_framebuffer())
        gr_wide_set_target(g_gpu.draw_area_left);
    else
        gr_wide_disable_target();
}

void draw_area_host_x_bounds(int* left, int* right) {
    *left = g_gpu.draw_area_left;
    *right = g_gpu.draw_area_right;
    const int s = ws_nw_offset();
    if (s < 1 || !draw_area_wide()) return;
    // Taken from the left edge before that is moved. For a draw area of 0 to 319, s = 40 and a
    // 320-pixel display, the bounds become -40 to 359; a right edge already further out is kept.
    const int reach = *left + s + ws_disp_w() - 1;
    *left -= s;
    *right = *right > reach ? *right : reach;
}

// Only x is widened. Edges are inclusive, so a box touching the border counts as inside; 0 means
// the triangle may be visible, not that it is.
int draw_area_out_bbox(const int xs[3], const int ys[3]) {
    int left, right;
    draw_area_host_x_bounds(&left, &right);
    int min_x, max_x, min_y, max_y;
    gpu_bounds(xs, ys, 3, &min_x, &max_x, &min_y, &max_y);
    return max_x < left || min_x > right || max_y < g_gpu.draw_area_top || min_y > g_gpu.draw_area_bottom;
}

/* ------------------------------------------------------------ HUD, full screen, backdrops */

int ws_nw_hud_shift(int x, int w) {
    if (!widened_native_wide()) return 0;
    const int s = ws_nw_offset();
    if (s <= 0) return 0;
    uint32_t src;
    // The address window is half-open and empty when lo >= hi. A packet inside it is shifted even
    // when ws_nw_hud_corners is off.
    const bool in_left_range = ws_nw_left_hud_packet_lo < ws_nw_left_hud_packet_hi && ws_cmd_source(&src) &&
                               (src & 0x1FFFFFFF) >= ws_nw_left_hud_packet_lo &&
                               (src & 0x1FFFFFFF) < ws_nw_left_hud_packet_hi;
    if (!in_left_range && !ws_nw_hud_corners) return 0;
    if (ws_anchor_addr != 0 && !ws_nw_hud_tag_rects && ws_packet_tagged()) return 0;
    int lx, half, view_w, side;
    // The thirds are those of the local half, so x is made relative to it first.
    if (ws_local_viewport_layout(&lx, &half, &view_w, &side)) x -= lx;
    // d is six times the element's centre, which allows comparison with the thirds without
    // rounding. For dw = 320, x = 16 and w = 32 give 192, below 640: shift left. x = 280 and w =
    // 20 give 1740, above 1280: shift right. A centre exactly on a boundary stays put.
    const int64_t dw = ws_disp_w(), d = 6 * int64_t(x) + 3 * int64_t(w);
    if (d < 2 * dw) return -s;
    return d > 4 * dw ? s : 0;
}

void ws_nw_hud_shift_vertices(int xs[3]) {
    int min_x = xs[0], max_x = xs[0];
    for (int i = 1; i < 3; ++i) {
        min_x = xs[i] < min_x ? xs[i] : min_x;
        max_x = xs[i] > max_x ? xs[i] : max_x;
    }
    // One shift for the whole extent; deciding per vertex could tear a triangle that crosses a
    // third.
    const int shift = ws_nw_hud_shift(min_x, max_x - min_x);
    for (int i = 0; i < 3; ++i) xs[i] += shift;
}

void ws_expand_fullscreen_rect(int* x, int y, int* w, int h) {
    if (!widened_native_wide()) return;
    const int l = ws_disp_x(), dw = ws_disp_w();
    // The rectangle must cover the whole display. On a 320-pixel display at x 0 with s = 40, x = 0
    // and w = 320 become -40 and 400.
    if (*x <= l && *x + *w >= l + dw && y <= 0 && y + h >= display_height()) {
        const int s = ws_nw_offset();
        *x -= s;
        *w += 2 * s;
    }
}

void ws_nw_backdrop_stretch_quad(int xs[4], const int ys[4]) {
    if (!ws_nw_backdrop || !widened_native_wide()) return;
    const int s = ws_nw_offset();
    if (s <= 0) return;
    int min_x, max_x, min_y, max_y;
    gpu_bounds(xs, ys, 4, &min_x, &max_x, &min_y, &max_y);
    const int l = ws_disp_x(), dw = ws_disp_w();
    // On a 320-pixel display at x 0, the quad must start at 24 or less and reach at least 296.
    if (min_x > l + BACKDROP_CORNER_PIXELS || max_x < l + dw - BACKDROP_CORNER_PIXELS) return;
    if (max_y - min_y < BACKDROP_MIN_HEIGHT) return;
    for (int i = 0; i < 4; ++i) {
        // Every vertex must lie near a corner of the bounding box, which rejects skewed shapes. No
        // x is changed until all four have passed.
        const bool near_x = xs[i] - min_x <= BACKDROP_CORNER_PIXELS || max_x - xs[i] <= BACKDROP_CORNER_PIXELS;
        const bool near_y = ys[i] - min_y <= BACKDROP_CORNER_PIXELS || max_y - ys[i] <= BACKDROP_CORNER_PIXELS;
        if (!near_x || !near_y) return;
    }
    const int c = l + dw / 2;
    // With dw = 320, s = 40 and centre 160, x = 0 moves to -40 and x = 320 to 360, the edges of
    // the wide surface. The product is 64-bit to avoid overflow.
    for (int i = 0; i < 4; ++i) xs[i] = c + int(div_round_half_away(int64_t(xs[i] - c) * (dw + 2 * s), dw));
}
