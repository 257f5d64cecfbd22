// game.toml: the per-game description that ships with a product build. load_game_config reads it
// once at start-up into a GameConfig: identity and main executable (with the PS-X EXE header as
// the fallback for load address, entry, text size and stack), the disc netplay insists on, the
// code generator's settings and instruction patches, data shards, the VSync-query hooks of load
// acceleration, and the runtime block. It is read strictly: the first bad key ends the load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/runtime_config.h"

namespace KrovanethV4 {

struct RecompilerPatch {
    std::string id;
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t replacement = 0;
    std::string note;
};

// Widescreen site records of [widescreen]; every list keeps file order.
struct WidescreenCullKeepSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t result = 0;  // 0 or 1
};

struct WidescreenAngleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

struct WidescreenAspectConeSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    int32_t cosine_threshold = 0;
    int32_t object_reg = -1;  // -1: the [widescreen.cull.aspect_cone] value
    int32_t x_reg = -1;
    int32_t z_reg = -1;
    int32_t y_reg = -1;
    bool queue_guard = true;
};

struct WidescreenSignedBoundSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

struct GameConfig {
    std::filesystem::path config_path;   // absolute
    std::filesystem::path project_root;  // relative paths in the file start here
    std::string name;
    std::string id;  // the disc serial the launcher and disc identification expect
    std::string region;
    int32_t players = 1;
    std::filesystem::path exe_path;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    uint32_t stack_base = 0;
    std::vector<std::filesystem::path> discs;
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    std::string disc_sha1;  // lower case
    bool require_cue = false;
    int32_t required_tracks = 0;
    bool has_required_leadout_lba = false;
    int32_t required_leadout_lba = 0;
    std::string required_disc_fp;       // lower case
    std::string local_viewport;         // "" or "vertical_split"
    std::string local_viewport_aspect;  // "", "16:9", "21:9" or "adaptive"
    std::filesystem::path seeds;
    std::filesystem::path bios_thunks;  // empty when not given
    std::filesystem::path bios_config;  // empty when not given
    std::filesystem::path out_dir;
    bool strict = true;
    std::string discovery = "whole-image";  // or "reachable"
    std::string out_stem;
    std::vector<RecompilerPatch> patches;  // file order; ids and physical addresses unique
    RuntimeConfig runtime;
    std::vector<uint32_t> sprite_tag_funcs;
    uint32_t sprite_anchor_addr = 0;
    bool hud_sprt_squash = false;
    bool auto_ui_squash = false;
    std::vector<uint32_t> data_shards_funcs;
    std::vector<uint32_t> mod_function_entry_funcs;
    std::vector<uint32_t> hot_funcs;
    bool load_charge_batch = false;
    std::vector<uint32_t> load_charge_batch_funcs;
    uint32_t vsync_query_func = 0;
    uint32_t vsync_query_counter_addr = 0;
    uint32_t vsync_query_gpustat_ptr_addr = 0;
    uint32_t vsync_query_timer1_ptr_addr = 0;
    uint32_t vsync_query_timer1_cache_addr = 0;
    std::vector<uint32_t> event_horizon_sites;
    std::vector<uint32_t> event_horizon_extra_sites;
    bool event_horizon_any = false;
    // [widescreen]
    std::vector<uint32_t> cull_bias_sites, cull_range_sites, cull_a1_sites, cull_screen_x_sites, cull_slti_sites,
        cull_slti_lower_sites, cull_bltz_sites, cull_negsub_sites, cull_vxrange_sites, cull_depth_sites,
        cull_plane_nx_sites, cull_xclip_load_sites, cull_nclip_keep_sites, cull_branch_keep_sites;
    std::vector<WidescreenCullKeepSite> cull_keep_sites;
    std::vector<WidescreenAngleSite> cull_angle_sites;
    std::vector<WidescreenAspectConeSite> aspect_cone_sites;
    uint32_t aspect_cone_forward_addr = 0;
    int32_t aspect_cone_object_type_offset = 0;
    int32_t aspect_cone_object_reg = 0, aspect_cone_x_reg = 0, aspect_cone_z_reg = 0, aspect_cone_y_reg = 0;
    int32_t aspect_cone_hysteresis_pixels = 0;
    int32_t aspect_cone_queue_reserve = 0;
    uint32_t aspect_cone_queue_count_addrs[3] = {};
    int32_t aspect_cone_queue_capacities[3] = {};
    uint32_t aspect_cone_queue_type_masks[3] = {};
    int32_t cull_guard_pixels = 0;
    int32_t cull_activation_guard_pixels = 0;
    std::vector<uint32_t> cull_screen_w_imms{0x140, 0x141};
    std::vector<uint32_t> cull_screen_h_imms{0xE0, 0xF1};
    std::vector<uint32_t> backdrop_x_sites;
    std::vector<uint32_t> backdrop_unsquash_funcs;
    std::vector<uint32_t> dome_call_sites;
    bool cull_auto_screen_x = false, cull_auto_backdrop = false;
    bool full_2d = false, gte_game_mode = false, precise_nclip = false;
    uint32_t gameplay_state_addr = 0;
    std::vector<uint32_t> gameplay_state_values;
    bool native_wide = true, nw_hud_corners = false;
    uint32_t nw_left_hud_packet_lo = 0, nw_left_hud_packet_hi = 0;
    bool nw_backdrop = false, clear_reveal = false, nw_flat_backdrop = false, nw_phase_backdrop = false,
         nw_textured_edges = false;
    int32_t nw_textured_edge_scale = 0;
    bool nw_full_mirror = false;
    std::vector<WidescreenSignedBoundSite> signed_x_bounds;
    bool widescreen_offer = true;
    bool offer_vulkan = false;
    bool adaptive_view = false, offer_ultrawide = false;
    uint32_t bg2d_count_site = 0, bg2d_startcol_site = 0, bg2d_startx_site = 0, bg2d_stream_left_site = 0,
             bg2d_stream_right_site = 0, bg2d_bufbase_site = 0, bg2d_cap_site = 0, bg2d_layer_base = 0x800971F8,
             bg2d_ring_base = 0x800A21B8, bg2d_map_size_addr = 0x800CD338, bg2d_layer_stride_addr = 0x8008EC10;
    uint32_t bg2d_ring_cols = 64, bg2d_layer_count = 3, bg2d_layer_struct_stride = 84;
    uint32_t bg2d_init_func = 0;
    uint32_t bg2d_packet_cap = 1000;
};

// Reads the file at `path`. Throws std::runtime_error with a message naming the file and key; the
// TOML library's own errors (wrong type, missing required key) pass through unchanged.
GameConfig load_game_config(const std::filesystem::path& path);

// The disc serial ([game] id, or [program] id) of the configuration file at path: 1 with it
// copied into out (cut to size - 1), 0 when the file cannot be read or names none. Never throws:
// the setup host asks through this before any configuration is loaded.
int game_config_read_serial(const char* path, char* out, size_t size);

// The 32-bit tag of the values the code generator bakes into native code (widescreen sites and
// switches, instruction patches, hooked functions): an FNV-1a hash over a fixed byte stream that
// the offline generator computes alike. Lists enter sorted, so file order does not matter.
uint32_t overlay_codegen_config_hash(const GameConfig& config);

// The error thrown when addresses had to come from the executable's header and the executable
// named by [game] exe (or rom) does not exist at all: the same message, plus the path looked at.
struct GameExecutableMissing : std::runtime_error {
    GameExecutableMissing(const std::string& message, std::filesystem::path exe_path)
        : std::runtime_error(message), exe(std::move(exe_path)) {}
    std::filesystem::path exe;
};

}  // namespace KrovanethV4
