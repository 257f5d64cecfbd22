// Netplay local viewport: on a vertically split screen each machine shows only its own player's
// half, widened to a full wide view. While netplay configures it and the split-screen trace sees
// both halves drawn, the widescreen model works on the local half: its x and width replace the
// display's, and the native-wide surface is that half widened by its side extensions.
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_widescreen.h"

namespace {

int ws_local_viewport_cfg;
int ws_local_viewport_slot;

}  // namespace

void gpu_ws_set_netplay_local_viewport(int on, int slot) {
    ws_local_viewport_cfg = on != 0;
    ws_local_viewport_slot = slot == 1 ? 1 : 0;
    ws_nw_sync_target();
}

int ws_local_viewport_configured(void) { return ws_local_viewport_cfg; }

int ws_local_viewport_layout(int* x, int* half, int* view_w, int* side) {
    if (!ws_local_viewport_cfg || ws_mode != 2 || !ws_aspect_wider_than_43() || !gpu_last_frame_vertical_split_screen())
        return 0;
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    if (d.depth24 || d.disabled || d.width <= 1 || (d.width & 1) || d.height == 0) return 0;
    const int h = d.width / 2;
    const int wide = int((int64_t(ws_cfg_num) * d.height + ws_cfg_den / 2) / ws_cfg_den);
    const int extra = (wide > h ? wide : h) - h;
    if (extra <= 1) return 0;
    if (x) *x = d.x + (ws_local_viewport_slot == 1 ? h : 0);
    if (half) *half = h;
    if (side) *side = extra / 2;
    if (view_w) *view_w = h + 2 * (extra / 2);
    return 1;
}

int gpu_ws_netplay_local_viewport_width(void) {
    int view_w;
    return ws_local_viewport_layout(nullptr, nullptr, &view_w, nullptr) ? view_w : 0;
}

int gpu_ws_netplay_local_viewport_base_x(void) { return ws_disp_x(); }

int ws_local_viewport_draw_target(int* x) {
    int lx, half;
    if (!ws_local_viewport_layout(&lx, &half, nullptr, nullptr)) return 0;
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    const GpuState& g = g_gpu;
    if (g.draw_area_right < lx || g.draw_area_left >= lx + half || g.draw_area_bottom < d.y ||
        g.draw_area_top >= d.y + d.height)
        return 0;
    *x = lx;
    return 1;
}
