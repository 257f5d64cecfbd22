// Native-wide 2D background refill: the tile-ring layout handed over at start-up.
#include "gpu/ws_bg2d.h"

uint32_t g_bg2d_layer_base = 0x800971F8;
uint32_t g_bg2d_ring_base = 0x800A21B8;
uint32_t g_bg2d_map_size_addr = 0x800CD338;
uint32_t g_bg2d_layer_stride_addr = 0x8008EC10;
uint32_t g_bg2d_ring_cols = 64;
uint32_t g_bg2d_layer_count = 3;
uint32_t g_bg2d_layer_struct_stride = 84;
uint32_t g_bg2d_packet_cap = 1000;

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                           uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap) {
    g_bg2d_layer_base = layer_base;
    g_bg2d_ring_base = ring_base;
    g_bg2d_map_size_addr = map_size_addr;
    g_bg2d_layer_stride_addr = layer_stride_addr;
    g_bg2d_ring_cols = ring_cols;
    g_bg2d_layer_count = layer_count;
    g_bg2d_layer_struct_stride = layer_struct_stride;
    g_bg2d_packet_cap = packet_cap;
}
