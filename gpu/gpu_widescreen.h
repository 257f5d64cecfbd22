// Widescreen model, drawing side: what GP0 execution and GP1 ask the widescreen model while they
// draw (HUD shifting, sprite squash, full-screen rectangles, the wide render target and the draw
// area as the wide surface sees it).
#pragma once

#include <cstdint>
#include <cstdio>

#include "gpu/ws_config.h"

extern "C" {

// Ordering-table rank of the linked-list node being walked; 0xFFFF outside a walk.
extern uint16_t gp0_ot_rank;

// The GPU's linked-list DMA walk: begin, the ordering-table pre-pass over the list, one call per
// node (word_count 0 marks an empty node, which advances the rank), end.
void gpu_ws_begin_linked_list(void);
void gpu_ws_prepass_linked_list(uint32_t start_address);
void gpu_set_gp0_linked_list_node(uint32_t node_address, uint32_t word_count);
void gpu_ws_end_linked_list(void);

// Per-command bookkeeping of GP0 execution: the backdrop phase and 3D stamp, the primitive census
// (the overhang statistic of untagged polygons is ws_overhang_note of ws_config.h).
void ws_bg_phase_note(uint32_t opcode);
void ws_census_note(uint32_t opcode);

/* Sprite tags and the primitive census (ws_tags.cpp). */

// The guest address of the command being drawn; 0 when it has none (the CPU wrote it to the port).
int ws_cmd_source(uint32_t* address);
// 1 when the packet being drawn carries a fresh sprite tag.
int ws_packet_tagged(void);
// The same, only while a widescreen mode is on (the renderers and the census ask).
int psx_ws_prim_is_tagged(void);
void gpu_ws_census_set(int on);
uint64_t gpu_ws_census_seq(void);
// CSV of the stored records with first <= frame <= last: lines written (0, and a file of the header
// alone, without records), -1 when the file cannot be written.
int gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char* path);
// The same into the stream open(context) gives (null from it: -1); the debug server's opener
// resolves the client's path.
int gpu_ws_census_dump_with(uint32_t first_frame, uint32_t last_frame, FILE* (*open_output)(void* context), void* context);
/* Ordering-table pre-pass and UI transforms (ws_ui_prepass.cpp). */

// One pre-pass entry: a textured rectangle or axis-aligned textured quad of the topmost slot.
struct WsUiPrepassEntry {
    uint32_t key;     // same palette (and page), same 24-line band
    int32_t x;        // relative to the local viewport
    int32_t w;
    int32_t anchor;   // display x the element is squashed about
    uint32_t addr;    // the command's first word, masked 0x1FFFFC
    uint16_t rank;
};
enum : int32_t { WS_UI_PREPASS_CAP = 2048 };
// Groups items (same key, gaps of at most 24 pixels) and gives every item its group's anchor within
// a view of display_width: 0, the centre or display_width by the group's third; dense centres all.
void ws_ui_group_assign(WsUiPrepassEntry* items, int32_t count, int32_t display_width, int32_t dense);
int ws_ui_anchor_for_bounds(int x, int w, int display_width);
// The pre-pass as it stands after the last walk.
int32_t ws_ui_prepass_count(void);
const WsUiPrepassEntry* ws_ui_prepass_entries(void);
uint16_t ws_ui_prepass_rank(void);
// Automatic UI squash: forgets the pre-pass and its counters; reports them for diagnostics.
void ws_auto_ui_reset(void);
void ws_auto_ui_debug(int32_t* dense, int32_t* ot_rank, uint64_t* candidates, uint64_t* transforms);
// Squashes an axis-aligned quad of the current command about its pre-pass anchor: 1 when it did.
int ws_auto_ui_transform_quad(int xs[4], const int ys[4]);
// The four vertices are exactly the four distinct corners of their bounding box, in any order.
int ws_axis_aligned_quad(const int xs[4], const int ys[4]);

// Backdrop stretch of the renderers: on, percentage (below 1: the wide surface's own), phase
// detection and its threshold in VRAM pixels.
extern int32_t g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_mode, g_ws_bd_phase_thresh;
// Backdrop debug gate of the debug server: mode 0 is the normal rule, 1..8 select primitives to
// inspect; the matches of the last presented frame.
extern int32_t g_dbg_mode;
extern uint32_t g_dbg_lo, g_dbg_hi;
extern uint16_t g_dbg_clut;
extern int32_t g_dbg_match_n, g_dbg_match_tagged;
extern uint32_t g_bdg_src_lo, g_bdg_src_hi;
// The OpenGL renderer's backdrop stretch figures, published at each present: second draws
// stretched and their primitives since the previous present, whether a wide surface was current,
// its base (-1 none), the wide width and offset.
extern int32_t g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;

// Backdrop decisions, newest 512 kept: one entry stamped with the current frame.
enum : int32_t { WS_BD_RING_CAP = 512 };
struct WsBackdropRingEntry {
    uint32_t f, pc, o, fin, base, dl, k, wc, ext, cam, cnt;
};
void psx_ws_backdrop_ring_note(uint32_t pc, int32_t kind, int32_t wc, int32_t o, int32_t fin, int32_t ext,
                               int32_t cam, int32_t cnt, uint32_t base, uint32_t dl);
// Entries written so far, and the entry written seq-th (seq counted from 0; only the newest 512 kept).
uint32_t ws_backdrop_ring_seq(void);
WsBackdropRingEntry ws_backdrop_ring_entry(uint32_t seq);

// Horizontal shift of a HUD element at [x, x + w).
int ws_nw_hud_shift(int x, int w);
// Shifts a triangle's three x by the HUD shift of its extent.
void ws_nw_hud_shift_vertices(int xs[3]);
// Extends a full-screen rectangle over both side extensions.
void ws_expand_fullscreen_rect(int* x, int y, int* w, int h);
// Stretches a near-full-screen backdrop quad about the screen centre over the wide surface.
void ws_nw_backdrop_stretch_quad(int xs[4], const int ys[4]);
// Classification of the primitive being drawn for the wide surface: 0 normal, 1 backdrop (stretched
// over the wide surface), 2 textured edge.
int psx_ws_prim_in_backdrop(void);
// Copies the debug gate's per-frame counters to their latched copies (once per presented frame).
void psx_ws_dbg_gate_frame_snapshot(void);
// JSON fragment of the backdrop ring: its length, never more than size - 1 bytes.
int psx_ws_backdrop_ring_json(char* buf, int size);
// 1 and the display x when the draw area is the displayed area of a widened native-wide frame.
int ws_display_viewport_draw_target(int* x);
// Squashes a fixed-size sprite (size 1, 8 or 16): the new width, or 0 when left alone.
int ws_sprt_fixed_transform(int* x, int y, int size);
// 1 and the anchor when the current packet is tagged fresh and squash applies.
int ws_tagged_anchor(int* anchor);
// Squashes a rectangle about its ordering-table pre-pass anchor: 1 when it did.
int ws_auto_ui_transform_rect(int* x, int y, int* w, int h);
// The pivot of a HUD element at [x, x + w).
int ws_hud_pivot(int x, int w);
// Tells the renderer which wide surface the current draw area draws into.
void ws_nw_sync_target(void);
/* Netplay local viewport (ws_local_viewport.cpp). */

// Netplay shows only this machine's half (slot 0 left, 1 right) of a vertically split screen.
void gpu_ws_set_netplay_local_viewport(int on, int slot);
// The switch as netplay set it (whether or not a split screen is seen).
int ws_local_viewport_configured(void);
// 1 and the local half's x when the draw area is the local netplay viewport.
int ws_local_viewport_draw_target(int* x);
// Whether the local netplay viewport is active, with its x, half width, view width and side extension.
int ws_local_viewport_layout(int* x, int* half, int* view_w, int* side);
int gpu_ws_netplay_local_viewport_width(void);
int gpu_ws_netplay_local_viewport_base_x(void);
// The draw area's x range as the wide surface sees it.
void draw_area_host_x_bounds(int* left, int* right);
// 1 when a triangle's bounding box lies wholly outside the (widened) draw area.
int draw_area_out_bbox(const int xs[3], const int ys[3]);

}  // extern "C"
