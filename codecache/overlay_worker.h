// Overlay worker: prepares the overlay capture store, the shard loader, the loader backend and
// the toolchain on its own thread while the launcher runs, so the launcher window opens at once.
//
// Start-up copies what the worker needs into OverlayWorkerInputs before the thread starts and
// joins the thread before it touches any of the state the worker sets up: the join is the
// hand-over, so none of that state needs a lock. What the worker throws is kept and rethrown on
// the main thread by the join that goes on to boot the game.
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
    std::string persist_dir;          // project-relative; empty: none
    std::string autocompile_cmd;      // empty: none configured
    std::string autocompile_cmd_tcc;  // empty: none configured
    std::string backend;              // empty: automatic
    std::vector<uint32_t> native_block;
    uint32_t codegen_config_hash = 0;
    std::filesystem::path game_config_file;  // the game.toml in use; empty: none
};

// The worker body; throws std::runtime_error on its one fatal condition (no capture path fits).
void overlay_worker_run(const OverlayWorkerInputs& inputs);

// Starts the worker thread (start-up does so once per process); what it throws is kept.
void overlay_worker_start(OverlayWorkerInputs inputs);
// Joins the worker when one was started; with rethrow, rethrows what it threw. Either way the
// failure is consumed: a later join has nothing to rethrow.
void overlay_worker_join(bool rethrow);

// Where captures are stored: PSX_OVERLAY_CAPTURES (a file) or PSX_OVERLAY_CAPTURE_ROOT (a
// directory holding one per game id), from the environment or else from ".krovaneth.env" /
// ".env" in the project root or ".krovaneth.env" in the executable's directory and its parents;
// else "overlay_captures.json" beside the executable. The file's directory is created.
std::filesystem::path resolve_overlay_capture_path(const std::filesystem::path& project_root,
                                                   const std::filesystem::path& exe_dir, const std::string& game_id);
// The default command of the tcc tier: the bundled toolchain's compile script over the captures,
// every path quoted for the shell.
std::string overlay_worker_tcc_command(const std::filesystem::path& toolchain, const std::filesystem::path& captures,
                                       const std::filesystem::path& game_config_file,
                                       const std::filesystem::path& cache_dir);
