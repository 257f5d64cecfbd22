// Widescreen model, drawing side: what GP0 execution and GP1 ask the widescreen model while they
// draw (HUD shifting, sprite squash, full-screen rectangles, the wide render target and the draw
// area as the wide surface sees it).
#pragma once

#include <cstdint>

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

// 1 when the packet being drawn carries a sprite tag.
int ws_packet_tagged(void);
// Automatic UI squash: forgets the pre-pass and its counters; reports them for diagnostics.
void ws_auto_ui_reset(void);
void ws_auto_ui_debug(int32_t* dense, int32_t* ot_rank, uint64_t* candidates, uint64_t* transforms);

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
// 1 and the local half's x when the draw area is the local netplay viewport.
int ws_local_viewport_draw_target(int* x);
// Whether the local netplay viewport is active, with its x, half width, view width and side extension.
int ws_local_viewport_layout(int* x, int* half, int* view_w, int* side);
// The draw area's x range as the wide surface sees it.
void draw_area_host_x_bounds(int* left, int* right);
// 1 when a triangle's bounding box lies wholly outside the (widened) draw area.
int draw_area_out_bbox(const int xs[3], const int ys[3]);

}  // extern "C"
