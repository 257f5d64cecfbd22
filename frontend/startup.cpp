// Start-up sequence. Every step runs once on the main thread; failures print their line and end
// the program with status 1 (a launcher quit with 0).
#include "frontend/startup.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "audio_input/host_input.h"
#include "base/env_switch.h"
#include "codecache/codegen_host_state.h"
#include "codecache/codegen_rebuild.h"
#include "codecache/krovaneth_codegen_host.h"
#include "codecache/overlay_worker.h"
#include "config/game_config.h"
#include "debug/crash_trace.h"
#include "frontend/bios_resolve.h"
#include "frontend/disc_resolve.h"
#include "frontend/frontend_state.h"
#include "frontend/launcher_round_trip.h"
#include "frontend/path_sidecars.h"
#include "frontend/present_paths.h"
#include "frontend/runtime_wiring.h"
#include "frontend/session.h"
#include "frontend/shutdown.h"
#include "launcher/launcher_codegen_setup.h"
#include "launcher/launcher_ng_capi.h"
#include "launcher_adapter/yb_media_check.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "net/qnet_stun.h"

namespace fs = std::filesystem;

// The overlay worker runs beside the launcher; the main thread touches none of its state before
// the join.
static void start_overlay_worker(const StartupValues& v) {
    OverlayWorkerInputs inputs;
    inputs.project_root = v.config.project_root;
    inputs.exe_dir = exe_dir_from_argv(v.argv0);
    inputs.game_id = v.game_id;
    inputs.capture_history = v.config.runtime.overlay_capture_history;
    inputs.persist_dir = v.config.runtime.overlay_capture_persist_dir;
    inputs.autocompile_cmd = v.config.runtime.overlay_autocompile_cmd.value;
    inputs.autocompile_cmd_tcc = v.config.runtime.overlay_autocompile_cmd_tcc.value;
    inputs.backend = v.config.runtime.overlay_backend;
    inputs.native_block = v.config.runtime.overlay_native_block;
    inputs.codegen_config_hash = KrovanethV4::overlay_codegen_config_hash(v.config);
    if (v.has_config) inputs.game_config_file = v.config_path;
    overlay_worker_start(std::move(inputs));
}

// Joins the worker when one runs. With rethrow, a failure it kept ends start-up: false, with its
// line printed.
static bool join_overlay_worker(bool rethrow) {
    try {
        overlay_worker_join(rethrow);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "krovaneth: overlay cache init failed: %s\n", e.what());
        return false;
    } catch (...) {
        std::fprintf(stderr, "krovaneth: overlay cache init failed: %s\n", "unknown error");
        return false;
    }
    return true;
}

static int commit_mods(StartupValues* v) {
    std::string error;
    if (v->net.enabled) {
        if (!KrovanethV4::mod_runtime_clear_for_netplay(&error)) {
            std::fprintf(stderr, "krovaneth: cannot clear mods for netplay: %s\n", error.c_str());
            return 1;
        }
    } else if (KrovanethV4::mod_runtime_available()) {  // else start-up said "mods unavailable" already
        // The disc resolved for the session, never the path as given: only a resolved disc has been
        // checked to be a file that reading for its digest can finish.
        if (!KrovanethV4::mod_runtime_commit(v->disc_path, &error)) {
            std::fprintf(stderr, "krovaneth: cannot launch with selected mods: %s\n", error.c_str());
            return 1;
        }
    }
    // Plugins set these during activation; -1 means a plugin left the value alone.
    for (int32_t& mode : g_mod_controller_mode_override) mode = -1;
    controller_policy_reset_all();
    g_mod_load_wall_multiplier = g_mod_load_release_frames = g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
    g_turbo_audio_sink_enabled = g_turbo_audio_sink_config_enabled;
    g_turbo_load_wall_multiplier = 0;
    g_turbo_load_release_frames = 6;
    mod_runtime_activate_plugins();
    apply_netplay_local_viewport_aspect(v->net.enabled != 0);
    for (int port = 0; port < kStartupPorts; port++)
        if (g_mod_controller_mode_override[port] >= 0) v->pad_mode[port] = g_mod_controller_mode_override[port];
    if (g_mod_load_wall_multiplier >= 0) {
        g_turbo_load_wall_multiplier = g_mod_load_wall_multiplier;
        g_turbo_load_release_frames = g_mod_load_release_frames;
        g_turbo_audio_sink_enabled = g_mod_load_wall_multiplier > 1;
        if (g_mod_load_wall_multiplier == 0)
            std::printf("krovaneth: mod selected uncapped load acceleration (%d release frames)\n",
                        g_turbo_load_release_frames);
        else
            std::printf("krovaneth: mod selected %dx load acceleration (%d release frames)\n",
                        g_turbo_load_wall_multiplier, g_turbo_load_release_frames);
    }
    return 0;
}

int runtime_main(int argc, char** argv) {
    std::fprintf(stderr, "krovaneth: main() entered\n");
    std::fflush(stderr);
    launcher_boot_timing_mark("host:main_enter");
    runtime_wiring_install();
    psx_game_codegen_forward_if_built(argc, argv);
    psx_crash_trace_install_handlers();
    launcher_boot_timing_mark("host:crash_handlers");

    StartupValues v;
    v.argv0 = argc > 0 ? argv[0] : nullptr;
    psx_netplay_config_defaults(&v.net);
    psx_netplay_apply_env(&v.net);
    cmdline_parse(argc, argv, &v.line, &v.net);
    if (v.net.enabled) {
        // A setting out of its range is refused here, before anything waits on a peer, rather than
        // bent into range by the start into a match nobody asked for.
        char why[192];
        if (!v.line.net_refused.empty()) std::snprintf(why, sizeof why, "%s", v.line.net_refused.c_str());
        if (!v.line.net_refused.empty() || psx_netplay_env_check(&v.net, why, sizeof why) != 0 ||
            psx_netplay_config_check(&v.net, why, sizeof why) != 0) {
            std::fprintf(stderr, "krovaneth: netplay refused \xE2\x80\x94 %s\n", why);
            return 1;
        }
    }
    g_headless = v.line.headless || env_switch_on(EnvSwitchId::PSX_HEADLESS);

    if (int failed = startup_settle_configuration(&v)) return failed;
    if (!v.stun_server.empty() && qnet_stun_set_default_server(v.stun_server.c_str()) != 0)
        std::fprintf(stderr, "krovaneth: [netplay] stun_server '%s' is not host:port; keeping %s:%u\n",
                     v.stun_server.c_str(), qnet_stun_default_host(), unsigned(qnet_stun_default_port()));

    std::string error;
    // The store (and the decoder beside the program) are found from the program file itself,
    // never from the working folder; an AppImage the program runs from keeps them beside the image.
    const fs::path program_dir = KrovanethV4::mod_program_directory(v.argv0);
    if (program_dir.empty())
        std::fprintf(stderr, "krovaneth: mods unavailable: cannot tell the program's own folder\n");
    else if (!KrovanethV4::mod_runtime_initialize(program_dir / "mods", v.game_id, v.config.entry_pc,
                                                  v.config.exe_path, &error))
        std::fprintf(stderr, "krovaneth: mods unavailable: %s\n", error.c_str());
    launcher_boot_timing_mark("host:pre_overlay_worker");
    if (v.overlay_cache) start_overlay_worker(v);

    int status = 0;
    if (startup_launcher_wanted(v) && !launcher_round_trip_run(&v, &status)) return status;
    if (!join_overlay_worker(true)) return 1;

    if (int failed = startup_apply_command_line_overrides(&v)) return failed;

    v.bios_path = resolve_bios_for_runtime(v.bios_argument.c_str(), v.argv0, v.bios_given);
    if (v.bios_path.empty()) {
        std::fprintf(stderr, "krovaneth: no BIOS selected; exiting.\n");
        return 1;
    }
    if (v.has_config || v.line.has_disc || !v.configured_disc.empty()) {
        v.disc_path = resolve_disc_for_runtime(v.configured_disc, v.line.has_disc ? v.line.disc_path.c_str() : nullptr,
                                               v.game_id, v.argv0, v.configured_disc_from);
        if (v.has_config && v.disc_path.empty()) {
            std::fprintf(stderr, "krovaneth: no disc image selected; exiting.\n");
            return 1;
        }
    }
    if (int failed = commit_mods(&v)) return failed;
    text_xlate_set_language(v.language.c_str());
    const fs::path derived = KrovanethV4::mod_runtime_effective_disc_path();
    if (!derived.empty()) {
        std::printf("krovaneth: stock disc remains %s; mounting private mod cache %s\n", v.disc_path.c_str(),
                    derived.c_str());
        v.disc_path = derived;
    }
    return session_loop_run(&v);
}
