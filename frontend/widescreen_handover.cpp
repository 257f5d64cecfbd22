// Hands game.toml's widescreen records to the widescreen model in a fixed order. Lists go as
// parallel arrays with a count; an aspect-cone site's register left at -1 takes the table's value.
// The screen-size immediates and the backdrop sites are handed only when the file gives some, so
// the model's own defaults stand otherwise.
#include "frontend/widescreen_handover.h"

#include <vector>

#include "frontend/present_paths.h"
#include "gpu/gte.h"
#include "gpu/ws_bg2d.h"
#include "gpu/ws_config.h"
#include "gpu/ws_sites.h"
#include "renderers/gpu_gl_renderer.h"

namespace {

// Passes the parsed widescreen settings on, partly by writing presenter globals and mostly through
// setter calls. startup_hand_widescreen is the entry point and calls hand_sites midway for the
// cull, angle and aspect-cone lists. Records holding several values per site are first split into
// one array per field, where the same index means the same site. Those arrays are locals, so the
// pointers passed are valid only until the function that built them returns. This helper narrows
// list sizes to the int32_t counts passed with them.
int32_t count(size_t n) { return int32_t(n); }

void hand_sites(const KrovanethV4::GameConfig& c) {
    // These lists are handed over even when empty, with a count of 0. Each count comes from the
    // same list as the pointer before it.
    gpu_ws_set_explicit_cull_sites(c.cull_bias_sites.data(), count(c.cull_bias_sites.size()), c.cull_slti_sites.data(),
                                   count(c.cull_slti_sites.size()), c.cull_range_sites.data(),
                                   count(c.cull_range_sites.size()));
    gpu_ws_set_slti_lower_cull_sites(c.cull_slti_lower_sites.data(), count(c.cull_slti_lower_sites.size()));
    gpu_ws_set_negsub_cull_sites(c.cull_negsub_sites.data(), count(c.cull_negsub_sites.size()));
    gpu_ws_set_vxrange_cull_sites(c.cull_vxrange_sites.data(), count(c.cull_vxrange_sites.size()));
    gpu_ws_set_depth_cull_sites(c.cull_depth_sites.data(), count(c.cull_depth_sites.size()));
    gpu_ws_set_plane_nx_sites(c.cull_plane_nx_sites.data(), count(c.cull_plane_nx_sites.size()));
    gpu_ws_set_xclip_load_sites(c.cull_xclip_load_sites.data(), count(c.cull_xclip_load_sites.size()));

    // Each site adds one element to every array, so the single count taken from pcs holds for all
    // of them.
    std::vector<uint32_t> pcs, words, results;
    for (const auto& s : c.cull_keep_sites) {
        pcs.push_back(s.address);
        words.push_back(s.expected);
        results.push_back(uint32_t(s.result));
    }
    gpu_ws_set_cull_keep_sites(pcs.data(), words.data(), results.data(), count(pcs.size()));
    // The angle sites reuse these two arrays. Without the clearing, the keep sites would be handed
    // over again as angle sites, ahead of the real ones.
    pcs.clear();
    words.clear();
    for (const auto& s : c.cull_angle_sites) {
        pcs.push_back(s.address);
        words.push_back(s.expected);
    }
    gpu_ws_set_angle_sites(pcs.data(), words.data(), count(pcs.size()));

    std::vector<int32_t> cone_pcs, cone_words, cosines, object_regs, x_regs, z_regs, y_regs, guards;
    // Only -1 means "not given". With a table value of 4, a site holding -1 gets 4, while a site
    // holding 0 keeps 0, since 0 is a register number too.
    auto reg = [](int32_t site_value, int32_t table_value) { return site_value == -1 ? table_value : site_value; };
    for (const auto& s : c.aspect_cone_sites) {
        // The cone call takes signed arrays, so addresses and expected words are cast. The 32 bits
        // stay the same: 0x80012340 becomes a negative number with the same pattern.
        cone_pcs.push_back(int32_t(s.address));
        cone_words.push_back(int32_t(s.expected));
        cosines.push_back(s.cosine_threshold);
        object_regs.push_back(reg(s.object_reg, c.aspect_cone_object_reg));
        x_regs.push_back(reg(s.x_reg, c.aspect_cone_x_reg));
        z_regs.push_back(reg(s.z_reg, c.aspect_cone_z_reg));
        y_regs.push_back(reg(s.y_reg, c.aspect_cone_y_reg));
        guards.push_back(s.queue_guard ? 1 : 0);
    }
    // Queue addresses and masks are copied into int32_t arrays for the call, while the capacities
    // go straight from the config. Index q means the same queue in all three.
    int32_t count_addrs[3], masks[3];
    for (int q = 0; q < 3; ++q) {
        count_addrs[q] = int32_t(c.aspect_cone_queue_count_addrs[q]);
        masks[q] = int32_t(c.aspect_cone_queue_type_masks[q]);
    }
    // The eight per-site arrays come first and share one count. The values after it apply to the
    // whole table, and the last three arguments hold one entry per queue.
    gpu_ws_set_aspect_cone(cone_pcs.data(), cone_words.data(), cosines.data(), object_regs.data(), x_regs.data(),
                           z_regs.data(), y_regs.data(), guards.data(), count(cone_pcs.size()),
                           int32_t(c.aspect_cone_forward_addr), c.aspect_cone_object_type_offset,
                           c.aspect_cone_hysteresis_pixels, c.aspect_cone_queue_reserve, count_addrs,
                           c.aspect_cone_queue_capacities, masks);
}

}  // namespace

void startup_hand_widescreen(const KrovanethV4::GameConfig& c) {
    // These presenter values are plain globals written directly, so they take effect without a
    // call into the model.
    g_ws_anchor_addr = int32_t(c.sprite_anchor_addr);
    g_ws_hud_sprt = c.hud_sprt_squash;
    gpu_ws_set_auto_ui_squash(c.auto_ui_squash);
    gpu_ws_set_full_2d(c.full_2d);
    gpu_ws_bg2d_configure(c.bg2d_layer_base, c.bg2d_ring_base, c.bg2d_map_size_addr, c.bg2d_layer_stride_addr,
                          c.bg2d_ring_cols, c.bg2d_layer_count, c.bg2d_layer_struct_stride, c.bg2d_packet_cap);
    gpu_ws_set_gte_game_mode(c.gte_game_mode);
    gpu_ws_set_precise_nclip(c.precise_nclip);
    gpu_ws_set_gameplay_state_gate(c.gameplay_state_addr, c.gameplay_state_values.data(),
                                   count(c.gameplay_state_values.size()));
    g_ws_native_wide = c.native_wide;
    gpu_ws_set_nw_hud_corners(c.nw_hud_corners);
    gpu_ws_set_nw_left_hud_packet_range(c.nw_left_hud_packet_lo, c.nw_left_hud_packet_hi);
    gpu_ws_set_nw_backdrop(c.nw_backdrop);
    gpu_ws_set_nw_flat_backdrop(c.nw_flat_backdrop);
    gpu_ws_set_nw_phase_backdrop(c.nw_phase_backdrop);
    gpu_ws_set_nw_textured_edges(c.nw_textured_edges, c.nw_textured_edge_scale);
    // Full mirroring draws every primitive into the wide surface: the centre blit would cover it.
    if (c.nw_full_mirror) gl_renderer_set_wide_fast(0);

    std::vector<uint32_t> pcs, words;
    for (const auto& s : c.signed_x_bounds) {
        pcs.push_back(s.address);
        words.push_back(s.expected);
    }
    gpu_ws_set_signed_x_bound_sites(pcs.data(), words.data(), count(pcs.size()));
    gpu_ws_set_clear_reveal(c.clear_reveal);
    gpu_ws_set_cull_guard_pixels(c.cull_guard_pixels);
    gpu_ws_set_activation_guard_pixels(c.cull_activation_guard_pixels);
    hand_sites(c);
    gpu_ws_set_auto_hooks(c.cull_auto_screen_x, c.cull_auto_backdrop);
    // One filled list is enough to make the call, and then both are handed over, the empty one
    // with a count of 0.
    if (!c.cull_screen_w_imms.empty() || !c.cull_screen_h_imms.empty())
        gpu_ws_set_cull_imms(c.cull_screen_w_imms.data(), count(c.cull_screen_w_imms.size()),
                             c.cull_screen_h_imms.data(), count(c.cull_screen_h_imms.size()));
    if (!c.backdrop_x_sites.empty()) psx_ws_set_backdrop_sites(c.backdrop_x_sites.data(), count(c.backdrop_x_sites.size()));
    gte_ws_configure_dome_sites(c.dome_call_sites.data(), count(c.dome_call_sites.size()));
}
