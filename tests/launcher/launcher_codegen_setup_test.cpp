// The setup host's members of the launcher's game information, and the relaunch path the model
// keeps for start-up.
#include "launcher/launcher_codegen_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "codecache/codegen_generator.h"
#include "codecache/codegen_rebuild.h"
#include "codecache/codegen_toolchain.h"
#include "codecache/codegen_toolchain_install.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ng_capi.h"
#include "tests/support/codegen_project.h"

namespace fs = std::filesystem;

namespace {

// Checks what psx_game_codegen_setup_apply writes into a zeroed game-information record, once with
// a project root set and once without. Both cases move into the sandbox's temp directory before
// the call and go back at the end, because files can also land in the working directory. The first
// case then calls the persist hook it was given, and commits a model built from the same record to
// see that the relaunch path outlives that model.
TEST(LauncherCodegenSetup, FillsTheRecordsSetupMembers) {
    CodegenSandbox box;
    CodegenProject project(box.project);
    box.set("GDR_PROJECT_ROOT", box.project.c_str());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(box.tmp.path().c_str()), 0);  // the working directory's sidecars land here
    MirvekLauncherCGameInfo info = {};
    EXPECT_EQ(psx_game_codegen_setup_apply(&info), 0);
    EXPECT_EQ(info.codegen_host, 1);
    EXPECT_EQ(info.needs_bios, 1);
    EXPECT_EQ(info.setup_required, 1);
    EXPECT_EQ(info.force_setup, 1);
    EXPECT_EQ(info.offers_prepare_step, 1);
    EXPECT_EQ(info.rebuild_after_prepare, 1);
    EXPECT_EQ(info.restart_after_build, 1);
    EXPECT_EQ(info.needs_toolchain, 1);
    // The hooks are compared by address, which proves the wiring of each member without running a
    // build or a download.
    EXPECT_EQ(info.prepare_generate, &host_prepare_generate);
    EXPECT_EQ(info.rebuild_game, &host_rebuild_game);
    EXPECT_EQ(info.pgo_optimize, &host_pgo_optimize);
    EXPECT_EQ(info.ensure_toolchain, &host_ensure_toolchain_with_progress);
    EXPECT_EQ(info.toolchain_is_ready, &host_toolchain_is_ready);
    EXPECT_EQ(info.toolchain_update_available, &host_toolchain_update_available);
    EXPECT_EQ(info.toolchain_repair_note, &host_toolchain_repair_note);
    ASSERT_NE(info.persist_setup, nullptr);
    EXPECT_STREQ(info.prepare_label, "Generate & rebuild…");
    EXPECT_STREQ(info.prepare_job_title, "Generating BIOS + game sources…");
    EXPECT_STREQ(info.prepare_done_text, "Sources ready — building…");
    EXPECT_STREQ(info.rebuild_status_text, "Building…");
    EXPECT_STREQ(info.rebuild_done_text, "Build complete — restarting…");
    EXPECT_STREQ(info.pgo_status_text, "Optimizing FMV (instrument → train → rebuild)…");
    EXPECT_STREQ(info.pgo_done_text, "FMV optimize complete — restarting…");
    EXPECT_NE(std::strstr(info.prepare_help, "Grendavor (USA)"), nullptr);

    // The launcher's persist hook reaches the host: the disc lands in the project's sidecar.
    info.persist_setup(info.persist_setup_user, (box.tmp.path() / "d.cue").c_str(), nullptr);
    EXPECT_EQ(read_text(box.project / "disc.cfg"), (box.tmp.path() / "d.cue").string() + "\n");
    // The hook writes the same line, the path and a newline, to the working directory too, so the
    // chdir back has to wait until after this check.
    EXPECT_EQ(read_text(box.tmp.path() / "disc.cfg"), (box.tmp.path() / "d.cue").string() + "\n");
    ASSERT_EQ(chdir(cwd), 0);

    // A model that ends with a relaunch keeps the built executable for start-up.
    char path[512];
    LauncherModel* model = new LauncherModel;
    launcher_model_init(model, nullptr, &info, nullptr);
    std::snprintf(model->relaunch_exe, sizeof model->relaunch_exe, "%s", "/built/Grendavor_Recompiled");
    MirvekLauncherCSettings settings = {};
    launcher_model_commit(model, &settings);
    // The model is gone before the path is read, so mirvek_launcher_relaunch_exe must answer from
    // a copy kept outside it by the commit.
    delete model;
    ASSERT_EQ(mirvek_launcher_relaunch_exe(path, sizeof path), 1);
    EXPECT_STREQ(path, "/built/Grendavor_Recompiled");
    // A zero-sized buffer can't hold even the terminator, so the call reports 0 although a path is
    // stored.
    EXPECT_EQ(mirvek_launcher_relaunch_exe(path, 0), 0);
}

// The record starts zeroed and this case sets no GDR_PROJECT_ROOT, so a member still 0 or null was
// left alone by the call.
TEST(LauncherCodegenSetup, WithoutAProjectOnlyTheSetupHostMarks) {
    CodegenSandbox box;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(box.tmp.path().c_str()), 0);
    MirvekLauncherCGameInfo info = {};
    psx_game_codegen_setup_apply(&info);
    EXPECT_EQ(info.codegen_host, 1);
    EXPECT_EQ(info.setup_required, 0);
    EXPECT_EQ(info.offers_prepare_step, 0);
    EXPECT_EQ(info.prepare_generate, nullptr);
    EXPECT_EQ(info.needs_toolchain, 0);
    ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
