// Widescreen model, drawing side. The widescreen configuration is not loaded yet, so the model is
// off (mode 0, ratio 1:1, no tags, no pre-pass, no local viewport): every frame is drawn as the
// game drew it, no element moves, no wide surface is targeted, and the draw area is the GPU's own.
// The linked-list walk still ranks its nodes.
#include "gpu/gpu_widescreen.h"

#include "gpu/gpu_render.h"
#include "gpu/gpu_state.h"

int32_t ws_mode = 0;
int32_t ws_xnum = 1, ws_xden = 1;
uint32_t ws_anchor_addr = 0;
int32_t ws_hud_sprt = 0;
int32_t ws_clear_reveal = 0;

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

int gpu_ws_present_native_43(void) { return 0; }
void gpu_ws_reset_frame_cache(void) {}

void ws_bg_phase_note(uint32_t) {}
void ws_census_note(uint32_t) {}
void ws_overhang_note(uint32_t) {}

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
