// Overlay worker: prepares the overlay capture store, the shard loader, the loader backend and
// the toolchain on its own thread while the launcher runs. Start-up copies what it needs into the
// inputs before the thread starts and joins the thread before it touches any of that state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct OverlayWorkerInputs {
    std::filesystem::path project_root;
    std::filesystem::path exe_dir;
    std::string game_id;
    bool capture_history = false;
    std::string persist_dir;
    std::string autocompile_cmd;      // empty: none configured
    std::string autocompile_cmd_tcc;  // empty: none configured
    std::string backend;              // empty: automatic
    std::vector<uint32_t> native_block;
    uint32_t codegen_config_hash = 0;
};

// The worker body; throws std::runtime_error on its one fatal condition.
void overlay_worker_run(const OverlayWorkerInputs& inputs);
