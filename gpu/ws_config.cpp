// Widescreen configuration, activity stamps, the per-frame 4:3 decision and the cull margin.
//
// Setters store what the host loaded from game.toml. GTE projections and GP0 drawing stamp the
// frame they happened in; gpu_ws_present_native_43 turns the ages of those stamps, the optional
// gameplay gate word and a once-per-frame movie verdict (24-bit display or a recent MDEC decode)
// into "show this frame at 4:3". The margin, the native-wide extension and every other query that
// depends on the frame ask that one function, so they all agree and share one movie cache.
#include "gpu/ws_config.h"

#include "base/env_switch.h"
#include "base/frame_count.h"
#include "base/guest_peek.h"
#include "disc/mdec.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/ws_sites.h"

namespace {

// Ages are unsigned differences, so at frame 0 this stamp is already 1000 frames old, well beyond
// the longest limit of 45.
constexpr uint32_t STAMP_NEVER = uint32_t(-1000);  // every age test fails after start-up
// Adding 1 gives 0, so at frame 0 the "previous frame" tests match; they then copy a count that is
// still 0.
constexpr uint32_t FRAME_NONE = uint32_t(-1);

constexpr uint32_t GTE_STAMP_MIN_VERTS = 3;
constexpr uint32_t WORLD3D_MIN_VERTS = 48;
constexpr uint32_t GTE_GAMEPLAY_MAX_AGE = 45;
constexpr uint32_t TAG_GAMEPLAY_MAX_AGE = 2;
constexpr uint32_t OVERHANG_GAMEPLAY_MAX_AGE = 6;
constexpr int OVERHANG_PIXELS = 24;
constexpr uint32_t OVERHANG_MIN_POLYGONS = 4;  // "more than 3" in one frame
constexpr int MOVIE_DECODE_WINDOW_FRAMES = 30;

// The movie verdict is computed once per frame, whatever the display does later in the frame.
uint32_t s_ws_fmv_frame_cache = FRAME_NONE;
int s_ws_fmv_cached = 0;

int clamp_guard(int32_t px) { return px < 0 ? 0 : px > WS_GUARD_PIXELS_MAX ? WS_GUARD_PIXELS_MAX : px; }

bool frame_is_movie(uint32_t f) {
    if (f == s_ws_fmv_frame_cache) return s_ws_fmv_cached != 0;
    // The frame is recorded with its verdict, so the first query decides for the whole frame
    // unless gpu_ws_reset_frame_cache clears it.
    s_ws_fmv_frame_cache = f;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    s_ws_fmv_cached = (info.depth24 || mdec_recently_active(MOVIE_DECODE_WINDOW_FRAMES)) ? 1 : 0;
    return s_ws_fmv_cached != 0;
}

// The subtraction is unsigned, so it stays right when the frame counter wraps: stamp 0xFFFFFFFF
// seen at frame 2 has age 3. A stamp later than f yields a huge age and fails.
bool age_at_most(uint32_t stamp, uint32_t f, uint32_t max_age) { return f - stamp <= max_age; }

bool gate_configured() { return ws_gameplay_state_addr != 0 && ws_gameplay_state_value_count != 0; }

bool gate_word_matches() {
    // Read from guest memory on every call, so unlike the movie verdict the answer can change
    // within a frame.
    const uint32_t word = g_guest_peek->read_word(ws_gameplay_state_addr);
    for (int32_t i = 0; i < ws_gameplay_state_value_count; ++i)
        if (ws_gameplay_state_values[i] == word) return true;
    return false;
}

bool forced_2d_gameplay() { return env_switch_on(EnvSwitchId::PSX_WS_FORCE_2D) || ws_full_2d; }

bool gte_gameplay(uint32_t f) {
    return ws_gte_game_mode_cfg && age_at_most(ws_last_gte_stamp, f, GTE_GAMEPLAY_MAX_AGE);
}

bool overhang_sustained(uint32_t f) { return age_at_most(ws_sust_ovh_stamp, f, OVERHANG_GAMEPLAY_MAX_AGE); }

// Margin of the native-wide surface (and of mode 2's culls) before the guard pixels.
int native_wide_extension() {
    int x, half, view_w, side;
    // When a local viewport layout applies, its side width is used as it stands and the aspect
    // formula is skipped.
    if (ws_local_viewport_layout(&x, &half, &view_w, &side)) return side;
    const int64_t den4 = 4 * int64_t(ws_cfg_den), num3 = 3 * int64_t(ws_cfg_num);
    // This is width x (3 num - 4 den) / (8 den), rounded to nearest by the extra 4 den. For 16:9
    // at 320 pixels, (36 + 12 x 320) / 72 gives 53. Callers first make sure the aspect is wider
    // than 4:3.
    return int((den4 + (num3 - den4) * ws_disp_w()) / (8 * int64_t(ws_cfg_den)));
}

int raw_display_width() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // A display width of 0 falls back to 320, so the width calculations always have a usable
    // value.
    return info.width != 0 ? info.width : 320;
}

}  // namespace

int32_t ws_mode = 0;
int32_t ws_cfg_num = 4, ws_cfg_den = 3;
// Equal values mean no horizontal squash; the margin, the precise-nclip query and the debug record
// test for exactly that.
int32_t ws_xnum = 1, ws_xden = 1;
uint32_t ws_anchor_addr = 0;
int32_t ws_hud_sprt = 0;
int32_t ws_full_2d = 0;
int32_t ws_auto_ui_squash = 0;
int32_t ws_clear_reveal = 0;
int32_t ws_gte_game_mode_cfg = 0;
int32_t ws_precise_nclip_cfg = 0;
// Negative means no override. Zero is a real override and forces the margin to 0.
int32_t ws_margin_override = -1;
int32_t ws_cull_guard_pixels = 0;
int32_t ws_activation_guard_pixels = 0;
// The gate counts as configured only with both a nonzero address and at least one value.
uint32_t ws_gameplay_state_addr = 0;
uint32_t ws_gameplay_state_values[WS_GATE_VALUES_CAP];
int32_t ws_gameplay_state_value_count = 0;
int32_t ws_auto_cull_on_cfg = 0, ws_auto_backdrop_on_cfg = 0;
int32_t ws_nw_hud_corners = 0, ws_nw_hud_tag_rects = 0, ws_nw_backdrop = 0, ws_nw_flat_backdrop = 0,
        ws_nw_phase_backdrop = 0, ws_nw_textured_edges = 0;
int32_t g_ws_tex_edge_pct = 0;
uint32_t ws_nw_left_hud_packet_lo = 0, ws_nw_left_hud_packet_hi = 0;

uint32_t ws_last_gte_stamp = STAMP_NEVER, ws_gte_frame = FRAME_NONE, ws_gte_count = 0, ws_gte_prev_verts = 0;
uint32_t ws_last_world3d_stamp = STAMP_NEVER, ws_sust_world3d_stamp = STAMP_NEVER;
uint32_t ws_last_tag_stamp = STAMP_NEVER, ws_last_3d_stamp = STAMP_NEVER;
uint32_t ws_ovh_frame = FRAME_NONE, ws_ovh_count = 0, ws_ovh_prev = 0, ws_last_ovh_stamp = STAMP_NEVER,
         ws_sust_ovh_stamp = STAMP_NEVER;

uint32_t ws_frame_now(void) { return uint32_t(s_frame_count); }

/* Host set-up */

// In mode 1 the ratio is (4 x den) : (3 x num) in lowest terms: 3:4 for 16:9.
void gpu_ws_configure(int32_t num, int32_t den, int32_t anchor_addr, int32_t hud_sprt, int32_t mode) {
    ws_mode = mode;
    // Each part falls back on its own, so 16 with a denominator of 0 becomes 16:3, not 4:3.
    ws_cfg_num = num <= 0 ? 4 : num;
    ws_cfg_den = den <= 0 ? 3 : den;
    ws_anchor_addr = uint32_t(anchor_addr);
    ws_hud_sprt = hud_sprt;
    ws_xnum = ws_xden = 1;
    if (mode == 1) {
        int64_t a = 4 * int64_t(ws_cfg_den), b = 3 * int64_t(ws_cfg_num);
        int64_t x = a, y = b;
        // Euclid's algorithm leaves the greatest common divisor in x. For 16:9, a = 36 and b = 48
        // leave 12, hence 3 and 4. A 4:3 setting gives 12 and 12, which reduce to 1:1, the same as
        // no squash.
        while (y != 0) {
            const int64_t r = x % y;
            x = y;
            y = r;
        }
        ws_xnum = int32_t(a / x);
        ws_xden = int32_t(b / x);
    }
    ws_nw_sync_target();
}

void gpu_ws_set_full_2d(int32_t on) { ws_full_2d = on != 0; }

void gpu_ws_set_auto_ui_squash(int32_t on) {
    ws_auto_ui_squash = on != 0;
    // Any call resets the automatic UI state, even one that leaves the setting as it was.
    ws_auto_ui_reset();
}

void gpu_ws_set_clear_reveal(int32_t on) { ws_clear_reveal = on != 0; }
void gpu_ws_set_gte_game_mode(int32_t on) { ws_gte_game_mode_cfg = on != 0; }
void gpu_ws_set_precise_nclip(int32_t on) { ws_precise_nclip_cfg = on != 0; }

void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int32_t count) {
    ws_gameplay_state_addr = addr;
    // A null list or negative count stores no values, which turns the gate off even though the
    // address has been set. Values beyond the capacity are dropped.
    if (count < 0 || values == nullptr) count = 0;
    if (count > WS_GATE_VALUES_CAP) count = WS_GATE_VALUES_CAP;
    for (int32_t i = 0; i < count; ++i) ws_gameplay_state_values[i] = values[i];
    ws_gameplay_state_value_count = count;
}

// Unlike the guard setters this does not clamp, because negative values carry the meaning "no
// override".
void gpu_ws_set_margin_override(int32_t px) { ws_margin_override = px; }
void gpu_ws_set_cull_guard_pixels(int32_t px) { ws_cull_guard_pixels = clamp_guard(px); }
void gpu_ws_set_activation_guard_pixels(int32_t px) { ws_activation_guard_pixels = clamp_guard(px); }

void gpu_ws_set_auto_hooks(int32_t auto_cull, int32_t auto_backdrop) {
    ws_auto_cull_on_cfg = auto_cull != 0;
    ws_auto_backdrop_on_cfg = auto_backdrop != 0;
}

void gpu_ws_set_nw_hud_corners(int32_t on) { ws_nw_hud_corners = on != 0; }
void gpu_ws_set_nw_hud_tag_rects(int32_t on) { ws_nw_hud_tag_rects = on != 0; }
void gpu_ws_set_nw_backdrop(int32_t on) { ws_nw_backdrop = on != 0; }
void gpu_ws_set_nw_flat_backdrop(int32_t on) { ws_nw_flat_backdrop = on != 0; }
void gpu_ws_set_nw_phase_backdrop(int32_t on) { ws_nw_phase_backdrop = on != 0; }

void gpu_ws_set_nw_textured_edges(int32_t on, int32_t pct) {
    ws_nw_textured_edges = on != 0;
    g_ws_tex_edge_pct = pct;
}

void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) {
    // Masking the top three bits turns a cached or uncached guest address into its physical one:
    // 0x80012340 becomes 0x00012340.
    ws_nw_left_hud_packet_lo = lo & 0x1FFFFFFFu;
    ws_nw_left_hud_packet_hi = hi & 0x1FFFFFFFu;
}

int gpu_ws_nw_flat_backdrop_enabled(void) { return ws_nw_flat_backdrop; }

/* Activity */

// The sustained world-3D stamp marks the second of two consecutive frames with 48+ vertices.
void psx_ws_note_gte_project(int32_t count) {
    const uint32_t f = ws_frame_now();
    if (f == ws_gte_frame) {
        ws_gte_count += uint32_t(count);
    } else {
        // A finished total counts as the previous frame's only when that frame directly precedes
        // this one; after a gap it is 0.
        ws_gte_prev_verts = ws_gte_frame + 1 == f ? ws_gte_count : 0;
        ws_gte_frame = f;
        ws_gte_count = uint32_t(count);
    }
    // The count builds up over a frame's calls, so three single-vertex projections stamp the frame
    // just as one triangle does.
    if (ws_gte_game_mode_cfg && ws_gte_count >= GTE_STAMP_MIN_VERTS) ws_last_gte_stamp = f;
    if (ws_gte_count >= WORLD3D_MIN_VERTS && f != ws_last_world3d_stamp) {
        // The old stamp must be compared before it is overwritten. With 50 vertices in frame 100
        // and 60 in frame 101, only 101 gets the sustained stamp.
        if (f == ws_last_world3d_stamp + 1) ws_sust_world3d_stamp = f;
        ws_last_world3d_stamp = f;
    }
}

void ws_note_3d_polygon(void) { ws_last_3d_stamp = ws_frame_now(); }

// The sustained-overhang stamp marks the second of two consecutive frames that each drew at least
// four untagged polygons reaching more than 24 pixels past a screen edge.
void ws_overhang_note(uint32_t opcode) {
    const uint32_t* words = g_gpu.gp0_cmd_buf;
    // Tagged packets are left out only while widescreen is on; in mode 0 every polygon is
    // measured.
    if (ws_mode != 0 && ws_packet_tagged()) return;
    const int vertices = (opcode & 0x08) ? 4 : 3;
    // A vertex takes one word, plus one when textured (bit 2) and one when Gouraud shaded (bit 4).
    // Opcode 0x3C has both and is a quad, so its vertices are at words 1, 4, 7 and 10.
    const int stride = 1 + ((opcode >> 2) & 1) + ((opcode >> 4) & 1);
    int min_x = gpu_sext11(words[1]), max_x = min_x;
    for (int i = 1; i < vertices; ++i) {
        const int x = gpu_sext11(words[1 + i * stride]);
        if (x < min_x) min_x = x;
        if (x > max_x) max_x = x;
    }
    // Exactly 24 pixels is still within bounds: at width 320, x from -24 to 344 does not count as
    // overhang.
    if (min_x >= -OVERHANG_PIXELS && max_x <= ws_disp_w() + OVERHANG_PIXELS) return;

    const uint32_t f = ws_frame_now();
    if (f != ws_ovh_frame) {
        ws_ovh_prev = ws_ovh_frame + 1 == f ? ws_ovh_count : 0;
        ws_ovh_frame = f;
        ws_ovh_count = 1;
        // The first overhanging polygon of a frame cannot reach the minimum of four, so the stamp
        // test waits for later ones.
        return;
    }
    ++ws_ovh_count;
    if (ws_ovh_count >= OVERHANG_MIN_POLYGONS && f != ws_last_ovh_stamp) {
        // The frame is stamped once, at its fourth polygon, and the comparison needs the earlier
        // stamp, so it comes before the update.
        if (f == ws_last_ovh_stamp + 1) ws_sust_ovh_stamp = f;
        ws_last_ovh_stamp = f;
    }
}

/* The per-frame decision */

int gpu_ws_present_native_43(void) {
    if (ws_mode == 0) return 0;
    const uint32_t f = ws_frame_now();
    if (gate_configured()) {
        // With a gate, the word replaces the GTE and tag ages as the sign of gameplay. A match is
        // not enough by itself: without forced 2D or GTE game mode, overhang must also have been
        // sustained within the last 6 frames.
        if (!gate_word_matches()) return 1;
        if (!forced_2d_gameplay() && !ws_gte_game_mode_cfg && !overhang_sustained(f)) return 1;
    } else if (!forced_2d_gameplay()) {
        const bool by_gte = gte_gameplay(f);
        const bool by_tag = age_at_most(ws_last_tag_stamp, f, TAG_GAMEPLAY_MAX_AGE);
        // Without a gate, either recent projections (45 frames) or a recent tag (2 frames) will
        // do. Outside GTE game mode projections do not count, so a tag and sustained overhang are
        // both needed.
        if (!by_gte && !by_tag) return 1;
        if (!ws_gte_game_mode_cfg && !overhang_sustained(f)) return 1;
    }
    // Tested last, so a movie overrides even a matching gate and forced 2D gameplay.
    return frame_is_movie(f) ? 1 : 0;
}

void gpu_ws_reset_frame_cache(void) {
    s_ws_fmv_frame_cache = FRAME_NONE;
    s_ws_fmv_cached = 0;
}

// Cross-multiplied to avoid division: 16:9 compares 36 with 48 and is wider, while 4:3 compares 12
// with 12 and is not.
int ws_aspect_wider_than_43(void) { return 4 * int64_t(ws_cfg_den) < 3 * int64_t(ws_cfg_num); }

int psx_ws_x_margin(void) {
    // The override is returned as given, without guard pixels, and it applies in every mode.
    if (ws_margin_override >= 0) return ws_margin_override;
    // This branch does not ask for the 4:3 decision, so in mode 2 the cull margin stays the same
    // on frames presented at 4:3.
    if (ws_mode == 2 && ws_aspect_wider_than_43()) return native_wide_extension() + ws_cull_guard_pixels;
    if (ws_xnum == ws_xden || gpu_ws_present_native_43()) return 0;
    // Half of 320 is widened by xden / xnum and rounded: for 3:4, (160 + 1) / 3 = 53 pixels per
    // side, before the guard pixels.
    return ((ws_xden - ws_xnum) * 160 + ws_xnum / 2) / ws_xnum + ws_cull_guard_pixels;
}

int ws_native_wide_active(void) { return ws_mode == 2 && !gpu_ws_present_native_43(); }

int ws_nw_offset(void) {
    // Unlike the margin, this drops to 0 on 4:3 frames and leaves out the guard pixels, which
    // affect culling but not the surface width.
    if (!ws_native_wide_active() || !ws_aspect_wider_than_43()) return 0;
    return native_wide_extension();
}

int ws_nw_extra(void) { return 2 * ws_nw_offset(); }

int ws_nw_present_width(void) {
    int x, half, view_w, side;
    if (ws_mode == 2 && ws_local_viewport_layout(&x, &half, &view_w, &side)) return view_w;
    const int w = raw_display_width();
    if (ws_mode != 2) return w;
    // At 320 pixels and 16:9 this is 320 + 2 x 53 = 426; on a 4:3 frame the offset is 0 and the
    // plain width remains.
    return w + 2 * ws_nw_offset();
}

int gpu_ws_precise_nclip_enabled(void) {
    // gpu_ws_configure keeps the ratio at 1:1 outside mode 1, so after it has run in mode 2 this
    // answers 0.
    return ws_precise_nclip_cfg && ws_xnum != ws_xden && !gpu_ws_present_native_43();
}

int ws_disp_w(void) {
    int x, half, view_w, side;
    if (ws_local_viewport_layout(&x, &half, &view_w, &side)) return half;
    return raw_display_width();
}

int ws_disp_x(void) {
    int x, half, view_w, side;
    return ws_local_viewport_layout(&x, &half, &view_w, &side) ? x : 0;
}

/* Diagnostics */

void gpu_ws_get_debug(GpuWsDebug* out) {
    if (out == nullptr) return;
    GpuWsDebug d{};
    const uint32_t f = ws_frame_now();
    d.present_native_43 = gpu_ws_present_native_43();
    d.configured = ws_xnum != ws_xden;
    d.active = d.configured && !d.present_native_43;
    // Sustained overhang and movies are not considered here, so game_mode can be 1 while
    // present_native_43 is also 1.
    if (gate_configured())
        d.game_mode = gate_word_matches();
    else
        d.game_mode = forced_2d_gameplay() || gte_gameplay(f) || age_at_most(ws_last_tag_stamp, f, TAG_GAMEPLAY_MAX_AGE);
    d.x_margin = psx_ws_x_margin();
    // The activation guard is added only to a real margin; with no widening the result is 0, not
    // the guard alone.
    d.activation_margin = d.x_margin < 1 ? 0 : d.x_margin + ws_activation_guard_pixels;
    d.squash_num = ws_xnum;
    d.squash_den = ws_xden;
    d.mode = ws_mode;
    d.nw_extra = ws_nw_extra();
    d.cur_frame = s_frame_count;
    d.last_tag_frame = ws_last_tag_stamp;
    d.last_3d_frame = ws_last_3d_stamp;
    // The previous frame's total is reported because the current one may still be growing.
    d.gte_verts = ws_gte_prev_verts;
    d.last_world3d_frame = ws_sust_world3d_stamp;
    d.ovh_prims = ws_ovh_prev;
    d.last_ovh_frame = ws_sust_ovh_stamp;
    d.auto_ui_configured = ws_auto_ui_squash;
    ws_auto_ui_debug(&d.auto_ui_dense, &d.ot_rank, &d.auto_ui_candidates, &d.auto_ui_transforms);
    ws_sites_fill_debug(&d);
    *out = d;
}
