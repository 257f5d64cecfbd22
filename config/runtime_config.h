// The game's runtime preferences in game.toml: languages, debug port, disc speed and warm CD
// routes, BIOS and code-cache switches, the per-title timing table, and video, audio and
// controller defaults. settings.toml and the command line are laid over these at start-up. Each
// key's table, rule and field are one row in setting_rows.cpp; the defaults are the ones below.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_setting.h"

namespace KrovanethV4 {

struct RuntimeConfig {
    struct LanguageOption {
        std::string code;
        std::string label;
    };
    struct WarmCdRoute {
        uint32_t arm_lba = 0;
        std::vector<uint32_t> lbas;  // 1..64 sectors, in read order
        uint32_t instant_max_per_frame = 32;
    };

    Setting<uint16_t> debug_port;
    std::string language = "en";
    std::vector<LanguageOption> languages;
    Setting<std::string> window_title;
    Setting<std::string> controller;  // "digital" or "dualshock"
    Setting<std::filesystem::path> memcard_dir;
    Setting<std::string> disc_speed;
    Setting<uint32_t> instant_max_per_frame;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool openbios = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;
    Setting<bool> turbo_loads;
    Setting<bool> offer_turbo_loads;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    Setting<std::string> overlay_autocompile_cmd;
    Setting<std::string> overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    std::vector<uint32_t> overlay_native_block;
    bool has_tolvani_timing = false;
    std::string tolvani_mode = "stock";
    int32_t tolvani_extra_early = 0;
    int32_t tolvani_extra_late = 0;
    int32_t supersampling = 1;
    int32_t window_width = 0;
    bool antialiasing = true;
    int32_t texture_filtering = 0;  // 0 nearest, 1 bilinear
    int32_t fmv_filter = 0;         // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    int32_t renderer = 1;           // 0 software, 1 OpenGL, 2 Vulkan
    bool geometry_correction = false;
    bool perspective_texturing = false;
    bool pgxp_cpu_mode = false;
    double pgxp_tolerance = 0.5;
    bool offer_vulkan = false;
    bool low_latency_input = true;
    int32_t vsync = 1;  // 1 on, 0 off, -1 adaptive
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;
    bool offer_frame_interpolation = true;
    int32_t crt_filter = 0;  // 0 raw, 1 crt, 2 composite, 3 trinitron
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    int32_t fmv_skip_total_table = 0;
    int32_t fmv_skip_movie_id = 0;
    int32_t fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    int32_t fmv_skip_no_xa_hold = 4;
    int32_t aspect_num = 4;
    int32_t aspect_den = 3;
    int32_t buffer_ms = 180;
    bool spu_hq = false;
    bool pad_modes_set = false;
    std::array<int32_t, 2> pad_mode{1, 1};  // players 1 and 2: 1 analog, 2 digital
    std::array<Setting<std::string>, 2> pad_device;
    bool lock_mode = false;
    bool lock_device = false;
    Setting<int32_t> deadzone;
    Setting<int32_t> multitap_port{false, 1};
    Setting<bool> multitap_analog{false, true};
    bool legacy_pad_config = false;
    Setting<int32_t> anti_deadzone;
};

// "analog" 1, "digital" 2 (any case); "hybrid" throws, being a mod's policy rather than a
// game.toml choice; any other word gives `fallback`.
int pad_mode_from_string(const std::string& text, int fallback);

}  // namespace KrovanethV4
