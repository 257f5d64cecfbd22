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
    bool offer_vulkan = false;
};

// Reads the file at `path`. Throws std::runtime_error with a message naming the file and key; the
// TOML library's own errors (wrong type, missing required key) pass through unchanged.
GameConfig load_game_config(const std::filesystem::path& path);

// The error thrown when addresses had to come from the executable's header and the executable
// named by [game] exe (or rom) does not exist at all: the same message, plus the path looked at.
struct GameExecutableMissing : std::runtime_error {
    GameExecutableMissing(const std::string& message, std::filesystem::path exe_path)
        : std::runtime_error(message), exe(std::move(exe_path)) {}
    std::filesystem::path exe;
};

}  // namespace KrovanethV4
