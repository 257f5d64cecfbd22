// Native-wide 2D background refill. Games that scroll a background through a ring of tile columns
// keep, per layer, a record and a ring in RAM, stream one new column in as the view scrolls and
// build packets only for the columns of the 4:3 screen. In native-wide mode the side extensions
// would show stale columns, so the compiled game calls the hooks below at its streaming
// instructions (the sites come from game.toml's [widescreen.bg2d] table): they widen the game's
// own column count, start column, start x and packet cap, and once per frame the columns outside
// the native ones are refilled straight from the game's tile map. The psx_ws_bg2d hooks take the
// game's mask and cap; the psx_ws_qrvd_bg ones have them fixed for one game.
//
// Everything here acts only while the frame is native-wide ("widened"): mode 2, not a 4:3 frame,
// a display at most 384 wide and a side extension S > 0; then k = (S + 15) / 16 columns are
// added per side.
#pragma once

#include <cstdint>

extern "C" {

extern uint32_t g_bg2d_layer_base;          // guest address of layer record 0
extern uint32_t g_bg2d_ring_base;           // guest address of the tile ring of layer 0
extern uint32_t g_bg2d_map_size_addr;       // guest address of a byte: map width in blocks
extern uint32_t g_bg2d_layer_stride_addr;   // guest address of a u16: map bytes per layer
extern uint32_t g_bg2d_ring_cols;           // ring columns per layer (a power of two)
extern uint32_t g_bg2d_layer_count;         // number of layers
extern uint32_t g_bg2d_layer_struct_stride; // bytes per layer record
extern uint32_t g_bg2d_packet_cap;          // packet cap used while widened

extern uint32_t g_bg2d_native_cols;         // columns the game streams at 4:3 (from the column hooks)
extern uint32_t g_bg2d_parent_links;        // add the parent layer's scroll
extern uint32_t g_qrvd_freshfix;            // the once-per-frame refill is on
extern uint64_t g_qrvd_refill_cols;         // columns handled by the last refill
extern int64_t g_qrvd_refill_frame;         // frame of the last once-per-frame refill; -1 none
extern uint32_t g_qrvd_void_generation;     // margin clears made by the stage hook

// Stores the layout unchanged.
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                           uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap);

void gpu_ws_bg2d_set_parent_links(uint32_t on);

// Streaming hooks (x in pixels, columns in tile columns).
int32_t psx_ws_bg2d_startx(int32_t x);
int32_t psx_ws_bg2d_stream_left(int32_t x);
int32_t psx_ws_bg2d_stream_right(int32_t x);
int32_t psx_ws_bg2d_undercap(int32_t n, int32_t cap);
int32_t psx_ws_bg2d_startcol(int32_t col, int32_t mask);
int32_t psx_ws_bg2d_cols(int32_t n);
int32_t psx_ws_qrvd_bg_startx(int32_t x);
int32_t psx_ws_qrvd_bg_stream_left(int32_t x);
int32_t psx_ws_qrvd_bg_stream_right(int32_t x);
int32_t psx_ws_qrvd_bg_undercap(int32_t n);
int32_t psx_ws_qrvd_bg_startcol(int32_t col);
int32_t psx_ws_qrvd_bg_cols(int32_t n);
int32_t psx_ws_qrvd_bg_bufbase(int32_t x);
// First call in a frame with margin clearing on in native-wide mode: both margins of every known
// framebuffer's wide surface are cleared.
void psx_ws_qrvd_bg_stage_init(void);
// Refills every layer's outside columns now (not limited to once per frame).
void psx_ws_qrvd_bg_refill_all(void);

// Debug server.
void gpu_ws_qrvd_set_freshfix(uint32_t on);
uint32_t gpu_ws_qrvd_freshfix_get(void);
uint64_t gpu_ws_qrvd_refill_cols(void);
// Compares the native columns' ring cells with the tile map: the cells compared; the differing ones
// go to mismatches (when not null).
int32_t gpu_ws_qrvd_validate(int32_t* mismatches);

}  // extern "C"
