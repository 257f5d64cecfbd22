// Copies what the code-generation host describes (codecache/krovaneth_codegen_host.h) into the
// launcher's game-information record, and gives the host the way back to the executable that the
// last rebuild reported, for the relaunch.
//
// Record members: the two setup-host marks are codegen_host and needs_bios (the setup host always
// lets the user choose a BIOS), the two setup-required marks setup_required and force_setup;
// Generate is offers_prepare_step with prepare_generate, and a rebuild chained after it is
// rebuild_after_prepare; the two further flags are restart_after_build and needs_toolchain.
#include "launcher/launcher_codegen_setup.h"

#include "codecache/codegen_generator.h"
#include "codecache/codegen_rebuild.h"
#include "codecache/krovaneth_codegen_host.h"
#include "launcher/launcher_ng_capi.h"

static void persist_setup_hook(void* context, const char* disc, const char* bios) {
    // The host's operation answers 0 for the launcher's sake; the record's hook has no result.
    (void)host_persist_setup(context, disc, bios);
}

int psx_game_codegen_setup_apply(MirvekLauncherCGameInfo* info) {
    if (!info) return 0;
    CodegenSetupMembers m = {};
    krovaneth_codegen_host_apply(&m, &kGdrCodegenConfig);
    if (!m.setup_host) return 0;
    krovaneth_codegen_host_set_relaunch_query(mirvek_launcher_relaunch_exe);
    info->codegen_host = 1;
    info->needs_bios = 1;
    if (m.setup_required) info->setup_required = info->force_setup = 1;
    info->offers_prepare_step = m.generate_available;
    info->prepare_generate = m.prepare_generate;
    info->persist_setup = m.persist_setup ? persist_setup_hook : nullptr;
    info->persist_setup_user = nullptr;
    info->prepare_job_title = info->prepare_status_text = m.generate_title;
    info->prepare_done_text = m.status_after_generate;
    info->prepare_label = m.button_label;
    info->prepare_help = m.help_text;
    info->rebuild_after_prepare = m.rebuild_available;
    info->restart_after_build = m.restart_after_build;
    info->needs_toolchain = m.needs_toolchain;
    info->rebuild_game = m.rebuild_game;
    info->pgo_optimize = m.pgo_optimize;
    info->ensure_toolchain = m.ensure_toolchain;
    info->toolchain_is_ready = m.toolchain_is_ready;
    info->toolchain_update_available = m.toolchain_update_available;
    info->toolchain_repair_note = m.toolchain_repair_note;
    info->rebuild_status_text = m.building_text;
    info->rebuild_done_text = m.build_complete_text;
    info->pgo_status_text = m.optimize_text;
    info->pgo_done_text = m.optimize_complete_text;
    return 0;
}
