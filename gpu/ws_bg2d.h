// Native-wide 2D background refill: the layout of the game's tile rings. Games that scroll a
// background through a ring of tile columns keep, per layer, a record and a ring in RAM; this is
// where they lie and how large they are. Start-up hands game.toml's [widescreen.bg2d] values here
// (the initial values serve the one game the table was first written for).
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

// Stores the layout unchanged.
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                           uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap);

}  // extern "C"
