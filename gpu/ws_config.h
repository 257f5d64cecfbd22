// Widescreen configuration, cull margin and the per-frame 4:3 decision.
//
// The host picks a mode once at start-up: 0 off, 1 projection squash (the GTE squashes projected x
// by ws_xnum:ws_xden and the host stretches the 4:3 picture), 2 native-wide (the frame is drawn a
// second time into a surface S pixels wider on each side). Every widening in the model grows by one
// number, the cull margin M of psx_ws_x_margin.
//
// Whether a frame is widened at all is decided afresh each frame from activity stamps: GTE
// projections, sprite tags, Gouraud polygons and polygons overhanging the screen edge stamp the
// frame they happened in (the low 32 bits of the host frame counter), and the decision compares
// their ages. Menus, movies and 24-bit pictures show at native 4:3 even in a wide mode. Stamps start
// 1000 frames in the past so nothing counts as recent after start-up. Nothing here is snapshotted.
#pragma once

#include <cstdint>

extern "C" {

enum : int32_t {
    WS_GATE_VALUES_CAP = 16,  // values the gameplay gate word may hold
    WS_GUARD_PIXELS_MAX = 256,
};

/* Configuration (written by the host before the first frame; booleans are 0 or 1). */
extern int32_t ws_mode;                 // 0 off, 1 projection squash, 2 native-wide
extern int32_t ws_cfg_num, ws_cfg_den;  // target display aspect
extern int32_t ws_xnum, ws_xden;        // x squash ratio; 1:1 except in mode 1
extern uint32_t ws_anchor_addr;         // guest address sprite tagging reads; 0 = tagging off
extern int32_t ws_hud_sprt;             // fixed-size sprites are squashed about a HUD pivot
extern int32_t ws_full_2d;              // frames count as gameplay without 3D or tag evidence
extern int32_t ws_auto_ui_squash;       // ordering-table pre-pass and automatic UI squash
extern int32_t ws_clear_reveal;         // clear the wide margins of every known framebuffer
extern int32_t ws_gte_game_mode_cfg;    // recent GTE projections alone make a frame gameplay
extern int32_t ws_precise_nclip_cfg;    // GTE uses precise NCLIP while widened
extern int32_t ws_margin_override;      // forced cull margin in pixels; negative = none
extern int32_t ws_cull_guard_pixels;    // added to every computed cull margin, 0..256
extern int32_t ws_activation_guard_pixels;  // extra pixels of the activation margin, 0..256
extern uint32_t ws_gameplay_state_addr;     // guest word of the gameplay gate; 0 = no gate
extern uint32_t ws_gameplay_state_values[WS_GATE_VALUES_CAP];
extern int32_t ws_gameplay_state_value_count;
extern int32_t ws_auto_cull_on_cfg, ws_auto_backdrop_on_cfg;
extern int32_t ws_nw_hud_corners, ws_nw_hud_tag_rects, ws_nw_backdrop, ws_nw_flat_backdrop,
    ws_nw_phase_backdrop, ws_nw_textured_edges;
extern int32_t g_ws_tex_edge_pct;  // textured-edge scale in percent, read by the renderers
extern uint32_t ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;

/* Activity stamps (frame numbers; ages are unsigned 32-bit differences). */
extern uint32_t ws_last_gte_stamp, ws_gte_frame, ws_gte_count, ws_gte_prev_verts;
extern uint32_t ws_last_world3d_stamp, ws_sust_world3d_stamp;
extern uint32_t ws_last_tag_stamp, ws_last_3d_stamp;
extern uint32_t ws_ovh_frame, ws_ovh_count, ws_ovh_prev, ws_last_ovh_stamp, ws_sust_ovh_stamp;

// Diagnostics of the whole widescreen model, as the debug server reports it.
struct GpuWsDebug {
    int32_t configured;         // ws_xnum != ws_xden
    int32_t active;             // configured and this frame widened
    int32_t game_mode;          // the frame counts as gameplay
    int32_t present_native_43;  // this frame's 4:3 decision
    int32_t x_margin;
    int32_t activation_margin;
    int32_t squash_num, squash_den;
    int32_t mode;
    int32_t nw_extra;
    uint64_t cur_frame;
    uint32_t last_tag_frame, last_3d_frame, gte_verts, last_world3d_frame;
    uint32_t ovh_prims, last_ovh_frame;
    int32_t auto_ui_configured, auto_ui_dense;
    int32_t ot_rank;  // -1 outside a linked-list walk
    uint64_t auto_ui_candidates, auto_ui_transforms;
    uint64_t aspect_cone_calls, aspect_cone_identity_43, aspect_cone_vanilla_keep,
        aspect_cone_visible_keep, aspect_cone_guard_keep, aspect_cone_hysteresis_keep,
        aspect_cone_outside_reject, aspect_cone_queue_reject;
    uint32_t queue_highwater[3];
    uint64_t terrain_angle_calls, terrain_angle_identity_43;
    uint32_t max_vanilla, max_widened;
};

/* Host set-up. */

// Mode, aspect (num <= 0 -> 4, den <= 0 -> 3), tag anchor and HUD-sprite switch; derives the x
// ratio and re-synchronises the wide render target.
void gpu_ws_configure(int32_t num, int32_t den, int32_t anchor_addr, int32_t hud_sprt, int32_t mode);
void gpu_ws_set_full_2d(int32_t on);
void gpu_ws_set_auto_ui_squash(int32_t on);
void gpu_ws_set_clear_reveal(int32_t on);
void gpu_ws_set_gte_game_mode(int32_t on);
void gpu_ws_set_precise_nclip(int32_t on);
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int32_t count);
void gpu_ws_set_margin_override(int32_t px);
void gpu_ws_set_cull_guard_pixels(int32_t px);
void gpu_ws_set_activation_guard_pixels(int32_t px);
void gpu_ws_set_auto_hooks(int32_t auto_cull, int32_t auto_backdrop);
void gpu_ws_set_nw_hud_corners(int32_t on);
void gpu_ws_set_nw_hud_tag_rects(int32_t on);
void gpu_ws_set_nw_backdrop(int32_t on);
void gpu_ws_set_nw_flat_backdrop(int32_t on);
void gpu_ws_set_nw_phase_backdrop(int32_t on);
void gpu_ws_set_nw_textured_edges(int32_t on, int32_t pct);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
int gpu_ws_nw_flat_backdrop_enabled(void);

/* Activity. */

// The GTE projected count vertices in one command.
void psx_ws_note_gte_project(int32_t count);
// GP0 execution of a polygon (0x20-0x3F), its words in the GP0 command buffer: the overhang census.
void ws_overhang_note(uint32_t opcode);
// A Gouraud-shaded polygon was drawn this frame.
void ws_note_3d_polygon(void);

/* The per-frame decision and the numbers derived from it. */

// 1 when the current frame is shown at native 4:3; always 0 with the model off.
int gpu_ws_present_native_43(void);
// Forgets the per-frame movie verdict (GPU reset).
void gpu_ws_reset_frame_cache(void);
// Cull margin M in display pixels per side.
int psx_ws_x_margin(void);
// Native-wide side extension S per side; 0 unless native-wide is active this frame.
int ws_nw_offset(void);
int ws_nw_extra(void);
// Width of the presented image.
int ws_nw_present_width(void);
int ws_native_wide_active(void);
int gpu_ws_precise_nclip_enabled(void);
// Display width the model works on (the local half while the local viewport is active) and its x.
int ws_disp_w(void);
int ws_disp_x(void);
// 4 x den < 3 x num: the configured aspect is wider than 4:3.
int ws_aspect_wider_than_43(void);
// Low 32 bits of the host frame counter.
uint32_t ws_frame_now(void);

void gpu_ws_get_debug(GpuWsDebug* out);

}  // extern "C"
