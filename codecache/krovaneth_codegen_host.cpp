// This game's setup table and the setup members the host describes for the launcher (see
// krovaneth_codegen_host.h); the generator, toolchain and rebuild steps themselves live in the
// codegen_* modules.
#include "codecache/krovaneth_codegen_host.h"

#include <cstring>
#include <initializer_list>

#include "codecache/codegen_generator.h"
#include "codecache/codegen_rebuild.h"
#include "codecache/codegen_toolchain.h"
#include "codecache/codegen_toolchain_install.h"

// Tells the launcher which setup steps can run, from a table of texts and from what discovery
// finds on disk. krovaneth_codegen_host_apply restarts the shared g_codegen_host state, then looks
// for the project root, the game configuration and the build paths. Generate is offered once the
// first two are found, rebuild only when the third is too, and the rebuild offer must come second
// because it overwrites the button label. The table is filled by position, so its null entry has
// to stay: it keeps the build target at entry 9 and the product name at entry 10.
const CodegenHostConfig kGdrCodegenConfig = {{
    "Grendavor",
    "GDR_PROJECT_ROOT",
    "GDR_BUILD_DIR",
    "GDR_FORCE_SETUP",
    "krovaneth/krovaneth_cli.py",
    "game.toml",
    "game.toml",
    // The generator names the game's dispatch source after the disc serial: found from the
    // project's game configuration (codegen_sentinel_source).
    nullptr,
    "build-release",
    "psx-runtime",
    "Grendavor_Recompiled",
    "Uses your Grendavor (USA) disc with the local krovaneth SDK to generate OpenBIOS (+ optional SCPH1001) and game "
    "C, then cmake --build and restart. You must legally own this disc.",
    "Uses your disc with the local krovaneth SDK to generate BIOS + game C, then quits and rebuilds via a helper so "
    "the running .exe is not locked. You must legally own this disc.",
    "Uses your disc with the local krovaneth SDK to generate BIOS + game C. CMake/build dir not found — rebuild "
    "manually, then relaunch.",
}};

static const char kHelpWithBuild[] =
    "Uses your disc with the local krovaneth SDK to regenerate generated/, then runs cmake --build and restarts.";
static const char kHelpWithoutBuild[] =
    "Regenerates generated/ with the local krovaneth SDK. Build dir could not be resolved — rebuild manually, then "
    "relaunch.";

// Tests each pointer before its first character, so a null entry and an empty text both count as
// absent.
static bool table_is_complete(const CodegenHostConfig* config) {
    return config && config->entries[kCodegenBuildTarget] && config->entries[kCodegenBuildTarget][0] &&
           config->entries[kCodegenExeBasename] && config->entries[kCodegenExeBasename][0];
}

// Leaves help_text alone: the caller fills it on either branch, once it knows whether the build
// paths resolve.
static void offer_generate(CodegenSetupMembers* m) {
    m->prepare_generate = host_prepare_generate;
    m->persist_setup = host_persist_setup;
    m->generate_available = true;
    m->status_after_generate = "Sources ready — building…";
    m->generate_title = "Generating BIOS + game sources…";
    m->button_label = "Generate BIOS + game C & rebuild";
}

// Replaces the button label from offer_generate but keeps its title and status text.
// needs_toolchain and the four toolchain hooks are set together, because the record promises the
// hooks whenever the flag is true.
static void offer_rebuild(CodegenSetupMembers* m) {
    m->button_label = "Generate & rebuild…";
    m->help_text = codegen_config_entry(kCodegenHelpWithBuild, kHelpWithBuild);
    m->rebuild_available = true;
    m->restart_after_build = true;
    m->needs_toolchain = true;
    m->rebuild_game = host_rebuild_game;
    m->pgo_optimize = host_pgo_optimize;
    m->ensure_toolchain = host_ensure_toolchain_with_progress;
    m->toolchain_update_available = host_toolchain_update_available;
    m->toolchain_is_ready = host_toolchain_is_ready;
    m->toolchain_repair_note = host_toolchain_repair_note;
    m->building_text = "Building…";
    m->build_complete_text = "Build complete — restarting…";
    m->optimize_text = "Optimizing FMV (instrument → train → rebuild)…";
    m->optimize_complete_text = "FMV optimize complete — restarting…";
}

// Every path returns 0, so the outcome has to be read from the record. Flags are only raised here,
// not cleared: a setup_required that is true on entry stays true.
int krovaneth_codegen_host_apply(CodegenSetupMembers* m, const CodegenHostConfig* config) {
    if (!m || !table_is_complete(config)) return 0;
    CodegenHostState& h = g_codegen_host;
    // The wizard's BIOS choice and the repair note outlive a new opening of the launcher.
    h.config = config;
    // Empties the paths of an earlier call, so a discovery that stops halfway cannot leave an old
    // path beside new ones.
    for (char* text : {h.project_root, h.script_path, h.config_path, h.python, h.cmake, h.build_dir, h.product_exe,
                       h.active_bin, h.generator_bin})
        text[0] = 0;
    h.ready = false;
    codegen_copy_cut(h.title, sizeof h.title, codegen_config_entry(kCodegenTitle, "Game"));
    codegen_copy_cut(h.build_target, sizeof h.build_target, codegen_config_entry(kCodegenBuildTarget, ""));
    codegen_copy_cut(h.exe_basename, sizeof h.exe_basename, codegen_config_entry(kCodegenExeBasename, ""));

    // Set before discovery, so the early returns below still leave the record marked.
    m->setup_host = true;
    const bool forced = codegen_env_on(codegen_config_entry(kCodegenForceSetupVar, "KROVANETH_FORCE_SETUP"));
    if (!discover_project_root()) {
        if (forced) m->setup_required = true;
        return 0;
    }
    if (codegen_project_root_looks_valid(h.project_root, h.script_path, sizeof h.script_path)) {
        // The file test runs only after the join succeeded. A path that does not fit or a missing
        // configuration leaves ready false and offers nothing.
        if (!codegen_path_join(h.config_path, sizeof h.config_path, h.project_root,
                               codegen_config_entry(kCodegenGameConfig, "game.toml")) ||
            !codegen_is_file(h.config_path))
            return 0;
        h.ready = true;
        toolchain_resolve_and_activate();
        offer_generate(m);
        if (resolve_build_paths()) {
            offer_rebuild(m);
        } else {
            // offer_generate has already announced a build that cannot be started here, so its
            // label and status are replaced too.
            m->button_label = "Generate sources…";
            m->help_text = codegen_config_entry(kCodegenHelpWithoutBuild, kHelpWithoutBuild);
            m->status_after_generate = "Sources generated. Rebuild manually, then relaunch.";
        }
    }
    if (codegen_sources_missing() || forced) m->setup_required = true;
    return 0;
}

void psx_game_codegen_forward_if_built(int argc, char** argv) {
    krovaneth_codegen_host_forward_if_built(&kGdrCodegenConfig, argc, argv);
}

void psx_game_codegen_relaunch_or_exit(const char* disc_path) { krovaneth_codegen_host_relaunch_or_exit(disc_path); }
