// Widescreen model, drawing side. Sprite tags, the ordering-table pre-pass, HUD pinning, the wide
// render target and the local netplay viewport are not built yet: no packet is tagged, no element
// moves, no wide surface is targeted, and the draw area is the GPU's own. The linked-list walk
// still ranks its nodes, the backdrop phase follows the frame, and backdrop decisions are logged.
#include "gpu/gpu_widescreen.h"

#include "gpu/gpu_render.h"
#include "gpu/gpu_state.h"

enum : uint16_t { OT_RANK_NONE = 0xFFFF };

uint16_t gp0_ot_rank = OT_RANK_NONE;

void gpu_ws_begin_linked_list(void) { gp0_ot_rank = OT_RANK_NONE; }
void gpu_ws_end_linked_list(void) { gp0_ot_rank = OT_RANK_NONE; }

// Empty nodes separate the ordering table's slots: the first one is rank 0.
void gpu_set_gp0_linked_list_node(uint32_t, uint32_t word_count) {
    if (word_count == 0) gp0_ot_rank = gp0_ot_rank == OT_RANK_NONE ? 0 : uint16_t(gp0_ot_rank + 1);
}

// Automatic UI squash is off: the pre-pass has nothing to find.
void gpu_ws_prepass_linked_list(uint32_t) {}

// The backdrop phase of a frame lasts until its first Gouraud-shaded polygon.
static uint32_t s_bg_phase_frame = uint32_t(-1);
static bool s_bg_phase_over = false;

void ws_bg_phase_note(uint32_t opcode) {
    const uint32_t f = ws_frame_now();
    if (f != s_bg_phase_frame) {
        s_bg_phase_frame = f;
        s_bg_phase_over = false;
    }
    if (opcode >= 0x30 && opcode <= 0x3F) {
        s_bg_phase_over = true;
        ws_note_3d_polygon();
    }
}

void ws_census_note(uint32_t) {}

int ws_packet_tagged(void) { return 0; }
void ws_auto_ui_reset(void) { gp0_ot_rank = OT_RANK_NONE; }

void ws_auto_ui_debug(int32_t* dense, int32_t* ot_rank, uint64_t* candidates, uint64_t* transforms) {
    *dense = 0;
    *ot_rank = gp0_ot_rank == OT_RANK_NONE ? -1 : gp0_ot_rank;
    *candidates = 0;
    *transforms = 0;
}

static WsBackdropRingEntry s_bd_ring[WS_BD_RING_CAP];
static uint32_t s_bd_ring_seq = 0;

void psx_ws_backdrop_ring_note(uint32_t pc, int32_t kind, int32_t wc, int32_t o, int32_t fin, int32_t ext,
                               int32_t cam, int32_t cnt, uint32_t base, uint32_t dl) {
    s_bd_ring[s_bd_ring_seq % WS_BD_RING_CAP] = {ws_frame_now(), pc,           uint32_t(o),   uint32_t(fin),
                                                 base,           dl,           uint32_t(kind), uint32_t(wc),
                                                 uint32_t(ext),  uint32_t(cam), uint32_t(cnt)};
    ++s_bd_ring_seq;
}

uint32_t ws_backdrop_ring_seq(void) { return s_bd_ring_seq; }
WsBackdropRingEntry ws_backdrop_ring_entry(uint32_t seq) { return s_bd_ring[seq % WS_BD_RING_CAP]; }

int ws_nw_hud_shift(int, int) { return 0; }
void ws_nw_hud_shift_vertices(int*) {}
void ws_expand_fullscreen_rect(int*, int, int*, int) {}
int ws_sprt_fixed_transform(int*, int, int) { return 0; }
int ws_tagged_anchor(int*) { return 0; }
int ws_auto_ui_transform_rect(int*, int, int*, int) { return 0; }

int ws_hud_pivot(int x, int w) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int width = info.width != 0 ? info.width : 320;
    const int f = 6 * x + 3 * w;
    if (f < 2 * width) return 0;
    return f > 4 * width ? width : width / 2;
}

void ws_nw_sync_target(void) { gr_wide_disable_target(); }
int ws_local_viewport_draw_target(int*) { return 0; }
int ws_local_viewport_layout(int*, int*, int*, int*) { return 0; }

void draw_area_host_x_bounds(int* left, int* right) {
    *left = g_gpu.draw_area_left;
    *right = g_gpu.draw_area_right;
}

int draw_area_out_bbox(const int xs[3], const int ys[3]) {
    int left, right;
    draw_area_host_x_bounds(&left, &right);
    int min_x = xs[0], max_x = xs[0], min_y = ys[0], max_y = ys[0];
    for (int i = 1; i < 3; ++i) {
        if (xs[i] < min_x) min_x = xs[i];
        if (xs[i] > max_x) max_x = xs[i];
        if (ys[i] < min_y) min_y = ys[i];
        if (ys[i] > max_y) max_y = ys[i];
    }
    return max_x < left || min_x > right || max_y < g_gpu.draw_area_top || min_y > g_gpu.draw_area_bottom;
}
