// The launcher's background job with hooks of the test's own: the chain of generate, rebuild and
// restart, failures that take back a BIOS switch, the build-tools choices, progress and status
// texts, the sidecars in every place they go, and one generate through the real setup host
// against the test generator project.
#include "launcher/launcher_job.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "base/child_process.h"
#include "codecache/codegen_child.h"
#include "codecache/codegen_generator.h"
#include "launcher/launcher_codegen_setup.h"
#include "launcher/launcher_model.h"
#include "tests/support/codegen_project.h"
#include "tests/support/forked_copy.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The sidecars land in the working directory and beside the executable. Every test of this
// program works in a directory of its own, with the executable's directory pointed into it, so
// that no test writes next to the test program or into the directory ctest starts it in.
class SidecarSandbox : public testing::Environment {
public:
    // The program named by the link is not created. The link only has to carry its path, since the
    // directory is taken from the link's target. Everything is in place before the launcher is
    // told to use the link.
    void SetUp() override {
        dir_ = std::make_unique<TempDir>();
        fs::create_directories(dir_->path() / "cwd");
        fs::create_directories(dir_->path() / "bin");
        fs::create_symlink(dir_->path() / "bin" / "launcher_tests", dir_->path() / "exe-link");
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        ASSERT_EQ(chdir((dir_->path() / "cwd").c_str()), 0);
        launcher_job_set_exe_link_for_test((dir_->path() / "exe-link").c_str());
    }
    // The old working directory is restored before the folder is deleted, so the process does not
    // end up standing in a removed directory. Null gives the launcher its usual executable link
    // back.
    void TearDown() override {
        launcher_job_set_exe_link_for_test(nullptr);
        EXPECT_EQ(chdir(cwd_), 0);
        dir_.reset();
    }

private:
    // A pointer because the environment object is built during static initialisation, while the
    // folder should appear only once the tests run.
    std::unique_ptr<TempDir> dir_;
    char cwd_[4096] = "";
};
// Registered during static initialisation, so it is known before the tests start. GoogleTest takes
// ownership and deletes it, which is why nothing here does.
[[maybe_unused]] testing::Environment* const s_sidecar_sandbox = testing::AddGlobalTestEnvironment(new SidecarSandbox);

// What the fake hooks do, set by each test before it starts a job.
struct FakeHooks {
    std::string result;        // the generate's (or any job's) result
    std::string build_result;  // the rebuild's
    std::string error;
    int answer = 1;
    bool report = false;  // report progress_text and progress_fraction once
    std::string progress_text;
    float progress_fraction = 0.0f;
    // The counter and the two flags below are atomic because the hook runs on the job's thread
    // while the test watches. The plain fields need no lock as long as a test sets them before it
    // starts a job and reads them after the job has ended.
    std::atomic<int> calls{0};
    std::string last_source;
    // No job sends -1: the requests seen in these tests are 0, 1 and 2, so -1 means the hook was
    // not called.
    int last_request = -1;
    std::string last_zip;
    std::atomic<bool> hold{false};     // the hook waits (after its report) until cleared
    std::atomic<bool> reported{false};  // the report has been made
};
// The hooks are plain functions, and their user pointer belongs to the progress callback, so they
// find the running test's settings through this.
FakeHooks* g_fake = nullptr;

// Gives up after 20000 waits of a millisecond, about 20 seconds, so that a test which forgets to
// clear the flag fails instead of hanging.
void wait_while_held() {
    for (int i = 0; i < 20000 && g_fake->hold.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: report, raise the flag, wait, then answer. If the flag were raised after the
// wait, a test that holds the hook would wait for it in vain. The answer and the result are set
// separately, so a test can claim success and still deliver no disc.
int fake_generate(const char* source, char* out, size_t out_cap, char* error, size_t error_cap,
                  MirvekLauncherCProgressFn progress, void* user) {
    g_fake->calls++;
    g_fake->last_source = source;
    if (g_fake->report && progress) progress(user, g_fake->progress_text.c_str(), g_fake->progress_fraction);
    g_fake->reported = true;
    wait_while_held();
    std::snprintf(out, out_cap, "%s", g_fake->result.c_str());
    std::snprintf(error, error_cap, "%s", g_fake->error.c_str());
    return g_fake->answer;
}

// Succeeds whatever answer is set, so a test's answer steers only the generate and toolchain
// hooks. It also serves as the PGO and FMV timing hook, which have the same signature.
int fake_rebuild(const char* source, char* out, size_t out_cap, char* error, size_t error_cap,
                 MirvekLauncherCProgressFn, void*) {
    g_fake->calls++;
    g_fake->last_source = source;
    std::snprintf(out, out_cap, "%s", g_fake->build_result.c_str());
    if (error_cap) error[0] = 0;
    return 1;
}

int fake_toolchain(int request, const char* zip, char* error, size_t error_cap, MirvekLauncherCProgressFn, void*) {
    g_fake->calls++;
    g_fake->last_request = request;
    // Records null as a text of its own, so a test can tell "no zip" from an empty path.
    g_fake->last_zip = zip ? zip : "(null)";
    std::snprintf(error, error_cap, "%s", g_fake->error.c_str());
    return g_fake->answer;
}

int tools_ready() { return 1; }
int tools_missing() { return 0; }

// A missing file reads as an empty string, the same as an empty file. A test that needs to know
// whether a file is gone has to ask for its existence instead.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class LauncherJob : public testing::Test {
protected:
    // Sets up the longest chain: generate, then rebuild, then restart. Tests switch parts of it
    // off in info_ before they create the model.
    void SetUp() override {
        g_fake = &fake_;
        std::memset(&info_, 0, sizeof info_);
        info_.platform_name = "PLAYSTATION";
        info_.codegen_host = 1;
        info_.needs_bios = 1;
        info_.prepare_generate = fake_generate;
        info_.rebuild_game = fake_rebuild;
        info_.rebuild_after_prepare = 1;
        info_.restart_after_build = 1;
        disc_ = write_disc("Grendavor (USA).cue");
        fake_.result = write_disc("prepared.cue");
        // The folder must exist because the sidecars are written beside the built program. The
        // program itself is only a path here; nothing starts it.
        fs::create_directories(dir_.path() / "product");
        fake_.build_result = (dir_.path() / "product" / "Grendavor_Recompiled").string();
    }
    // The hold is cleared first, or the hook would sit out its whole wait. Polling is what
    // collects a finished job, so it goes on until the view stops running. Only then may g_fake
    // become null, since the hook reads it from the job's thread.
    void TearDown() override {
        fake_.hold = false;  // a job still running ends, and is collected before the hooks go
        if (model_) {
            for (int i = 0; i < 20000 && model_->job_running; i++) {
                launcher_model_poll_prepare_disc(model_.get());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        g_fake = nullptr;
    }
    std::string write_disc(const char* name) const {
        const fs::path path = dir_.path() / name;
        std::ofstream(path) << "FILE \"x.bin\" BINARY\n";
        return path.string();
    }
    // Built on first use, so that a test can change info_ and settings_ beforehand. The model
    // keeps its own info, so a later change needs model_.reset() and another call; a pointer from
    // before the reset is then dead.
    LauncherModel* model() {
        if (!model_) {
            model_ = std::make_unique<LauncherModel>();
            launcher_model_init(model_.get(), &settings_, &info_, nullptr);
        }
        return model_.get();
    }
    // Polls once per millisecond until the job view stops running (a generous ceiling that a
    // passing test never reaches).
    void finish() {
        for (int i = 0; i < 20000 && model_->job_running; i++) {
            launcher_model_poll_prepare_disc(model_.get());
            if (model_->job_running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A fatal assertion in a helper ends only the helper. The test that called it carries on
        // with its own checks.
        ASSERT_EQ(model_->job_running, 0) << "the job did not end";
    }
    void wait_reported() const {
        // Waits for the hook's report rather than for the start of the job, because the thread may
        // not have reached the hook when the start call returns.
        for (int i = 0; i < 20000 && !fake_.reported.load(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(fake_.reported.load());
    }

    // Declared first and so destroyed last: the files outlive the model and everything else that
    // names them.
    TempDir dir_;
    FakeHooks fake_;
    MirvekLauncherCGameInfo info_;
    MirvekLauncherCSettings settings_ = {};
    std::unique_ptr<LauncherModel> model_;
    std::string disc_;
};

// Follows the chain from the main thread's side. The poll that collects the generate also starts
// the rebuild, with the prepared disc as its source, and the poll that collects the rebuild sets
// the exit code and the program to restart.
TEST_F(LauncherJob, GenerateRebuildAndRestartIsOneRunningJob) {
    LauncherModel* m = model();
    launcher_model_start_prepare_disc(m, disc_.c_str());
    ASSERT_EQ(m->job_running, 1);
    EXPECT_STREQ(m->rom_path, disc_.c_str());
    EXPECT_STREQ(m->job_status, "Preparing disc image\u2026");
    EXPECT_EQ(m->job_progress, -1.0f);
    // Frame by frame: the view never stops running between the generate and the rebuild.
    bool rebuild_seen = false;
    // The loop runs on the exit code, not on job_running, because a gap in job_running is the very
    // thing being looked for.
    for (int i = 0; i < 20000 && m->exit_code == kLauncherRunning; i++) {
        launcher_model_poll_prepare_disc(m);
        // The last poll ends the job and sets the exit code together, so the loop must leave
        // before the check that the job is running.
        if (m->exit_code != kLauncherRunning) break;
        ASSERT_EQ(m->job_running, 1) << "the job view dropped between the two jobs";
        // The rebuild is sure to be seen however fast it is: the poll that starts it returns with
        // the mode already changed, and only a later poll can collect it.
        if (!rebuild_seen && g_prep_job.mode == kPrepModeRebuild) {
            rebuild_seen = true;
            EXPECT_STREQ(m->job_status, "Building game\u2026");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(rebuild_seen);
    EXPECT_EQ(m->exit_code, kLauncherRelaunch);
    EXPECT_EQ(m->job_running, 0);
    EXPECT_EQ(std::string(m->relaunch_exe), fake_.build_result);
    EXPECT_STREQ(m->job_status, "Build complete \u2014 restarting\u2026");
    EXPECT_STREQ(m->job_error, "");
    EXPECT_EQ(m->sources_prepared, 1);
    EXPECT_EQ(std::string(m->rom_path), fake_.result) << "the prepared disc becomes the game file";
    EXPECT_EQ(fake_.last_source, fake_.result) << "the rebuild runs on the prepared disc";
    // One generate and one rebuild; a third call would mean that a step of the chain ran twice.
    EXPECT_EQ(fake_.calls.load(), 2);
    // The sidecars now also sit beside the built executable.
    EXPECT_EQ(read_text(dir_.path() / "product" / "disc.cfg"), fake_.result + "\n");
    // A relative path, so this is the copy in the sandbox's working directory.
    EXPECT_EQ(read_text("disc.cfg"), fake_.result + "\n");
}

TEST_F(LauncherJob, WithoutRestartTheDoneTextsShowAndTheLauncherStays) {
    // Changed before model() is first called, so the new model starts with it.
    info_.restart_after_build = 0;
    info_.rebuild_done_text = "Rebuilt.";
    LauncherModel* m = model();
    launcher_model_start_prepare_disc(m, disc_.c_str());
    finish();
    EXPECT_EQ(m->exit_code, kLauncherRunning);
    EXPECT_STREQ(m->job_status, "Rebuilt.");
    // The built program is remembered even though the launcher stays open, and only the exit code
    // decides about the restart.
    EXPECT_EQ(std::string(m->relaunch_exe), fake_.build_result);

    // A generate alone ends with its own done text.
    info_.rebuild_after_prepare = 0;
    // A new model is needed for the changed info_ to count.
    model_.reset();
    m = model();
    launcher_model_start_prepare_disc(m, disc_.c_str());
    finish();
    EXPECT_STREQ(m->job_status, "Disc ready.");
    EXPECT_EQ(m->sources_prepared, 1);
    // No rebuild ran, so there is no program to restart. The path from the first half went with
    // the old model.
    EXPECT_STREQ(m->relaunch_exe, "");
}

// Walks a BIOS switch through a failing generate: the new path is taken over and written to the
// sidecar, the job fails, then the old path returns to both the settings and the file and the
// wizard opens again.
TEST_F(LauncherJob, AnEmptyResultFailsAndTakesTheBiosSwitchBack) {
    const std::string old_bios = write_disc("old-bios.bin");
    const std::string new_bios = write_disc("new-bios.bin");
    std::snprintf(settings_.bios_path, sizeof settings_.bios_path, "%s", old_bios.c_str());
    // The hook still answers 1. A generate has to deliver a disc path as well, so this counts as a
    // failure and, with no text from the hook, gets the default message.
    fake_.result.clear();  // "succeeds" without a prepared disc
    info_.setup_required = 1;
    LauncherModel* m = model();
    launcher_model_set_rom(m, disc_.c_str());
    // Puts the model in the state it has while the confirmation is open with a new BIOS picked.
    // Accepting it makes the switch and starts the generate.
    std::snprintf(m->bios_pending_path, sizeof m->bios_pending_path, "%s", new_bios.c_str());
    m->bios_confirm_open = 1;
    launcher_model_bios_confirm_accept(m);
    ASSERT_EQ(m->job_running, 1);
    EXPECT_STREQ(m->settings.bios_path, new_bios.c_str());
    EXPECT_EQ(read_text("bios.cfg"), new_bios + "\n") << "the switch is written while the job runs";
    finish();
    EXPECT_STREQ(m->job_error, "Disc prepare failed.");
    EXPECT_STREQ(m->job_status, "");
    EXPECT_STREQ(m->settings.bios_path, old_bios.c_str());
    // The kept old path is used up once it is restored, so a later failure that has nothing to do
    // with a switch has nothing to take back.
    EXPECT_EQ(m->bios_previous_saved, 0);
    EXPECT_STREQ(m->bios_pending_path, "");
    EXPECT_EQ(m->wizard_open, 1);
    EXPECT_EQ(m->wizard_step, 1);
    EXPECT_EQ(read_text("bios.cfg"), old_bios + "\n") << "the sidecars are rewritten with the old BIOS";
    EXPECT_EQ(m->sources_prepared, 0);

    // The hook's own text wins over the default.
    fake_.error = "Generator crashed.";
    fake_.answer = 0;
    // An ordinary generate this time, without a BIOS switch, so only the error text is of
    // interest.
    launcher_model_start_prepare_disc(m, disc_.c_str());
    finish();
    EXPECT_STREQ(m->job_error, "Generator crashed.");
}

TEST_F(LauncherJob, BiosSwitchesThatCannotGenerateAreTakenBack) {
    const std::string old_bios = write_disc("old-bios.bin");
    const std::string new_bios = write_disc("new-bios.bin");
    // The wizard reopens at the step that can solve the problem: step 1 when the disc is missing,
    // step 0 when the build tools are. A game that is no setup host has no wizard to offer, so it
    // stays closed.
    const struct {
        const char* name;
        bool disc, codegen, tools_needed;
        int wizard_open, wizard_step;
    } kCases[] = {
        {"no disc chosen", false, true, false, 1, 1},
        {"build tools missing", true, true, true, 1, 0},
        {"not a setup host", true, false, false, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::snprintf(settings_.bios_path, sizeof settings_.bios_path, "%s", old_bios.c_str());
        info_.codegen_host = c.codegen;
        info_.setup_required = 1;
        info_.needs_toolchain = c.tools_needed;
        // Says "missing" in all three rows, but it matters only where needs_toolchain is set,
        // which is the second row.
        info_.toolchain_is_ready = tools_missing;
        model_.reset();
        LauncherModel* m = model();
        if (c.disc) launcher_model_set_rom(m, disc_.c_str());
        // The wizard fields get known values after the start-up, so the values checked below come
        // from the refused switch and not from the model's initial state.
        m->wizard_open = 0;
        m->wizard_step = 0;
        m->bios_from_wizard = 1;
        std::snprintf(m->bios_pending_path, sizeof m->bios_pending_path, "%s", new_bios.c_str());
        m->bios_confirm_open = 1;
        launcher_model_bios_confirm_accept(m);
        // No job was started, so the switch is taken back within the accept call itself; no poll
        // is needed.
        EXPECT_EQ(m->job_running, 0);
        EXPECT_STREQ(m->settings.bios_path, old_bios.c_str());
        EXPECT_STREQ(m->bios_pending_path, "");
        EXPECT_EQ(m->bios_previous_saved, 0);
        EXPECT_EQ(m->bios_confirm_open, 0);
        EXPECT_EQ(m->bios_from_wizard, 0);
        EXPECT_EQ(m->wizard_open, c.wizard_open);
        EXPECT_EQ(m->wizard_step, c.wizard_step);
        EXPECT_EQ(read_text("bios.cfg"), old_bios + "\n");
    }
}

// Each way to start a job is tried without what it needs. The view must stay idle, and apart from
// the prepare without a hook, a text tells the user what to choose.
TEST_F(LauncherJob, MissingHooksAndPathsStartNothing) {
    info_.prepare_generate = nullptr;
    LauncherModel* m = model();
    launcher_model_start_prepare_disc(m, disc_.c_str());
    EXPECT_EQ(m->job_running, 0);
    // The message also shows that the refused prepare before it did not take over the disc path.
    launcher_model_start_rebuild(m);
    EXPECT_EQ(m->job_running, 0);
    EXPECT_STREQ(m->job_error, "Select a ROM before rebuilding.");

    info_.pgo_optimize = fake_rebuild;
    info_.fmv_timing_optimize = fake_rebuild;
    model_.reset();
    m = model();
    // A request only opens the question; the job is started by the accept. The optimizers take
    // this extra step, which the prepare and the rebuild do not.
    launcher_model_request_pgo_optimize(m);
    EXPECT_EQ(m->confirm_pgo, 1);
    launcher_model_pgo_confirm_accept(m);
    EXPECT_EQ(m->confirm_pgo, 0);
    EXPECT_STREQ(m->job_error, "Select a disc image before optimizing FMV.");
    launcher_model_request_fmv_timing_optimize(m);
    EXPECT_EQ(m->confirm_fmv_timing, 1);
    launcher_model_fmv_timing_confirm_cancel(m);
    EXPECT_EQ(m->confirm_fmv_timing, 0);
    // The accept does not ask whether the question is open. After the cancel it still tries to
    // start, and stops only at the missing disc.
    launcher_model_fmv_timing_confirm_accept(m);
    EXPECT_STREQ(m->job_error, "Select a disc image before applying FMV timing.");
    EXPECT_EQ(m->job_running, 0);

    // With a game file: the FMV timing job, its title and its restart text.
    launcher_model_set_rom(m, disc_.c_str());
    // The same call now starts a job, since the disc was the one thing missing.
    launcher_model_fmv_timing_confirm_accept(m);
    ASSERT_EQ(m->job_running, 1);
    EXPECT_STREQ(m->job_title, "Apply FMV Timing Opt");
    EXPECT_EQ(std::strlen(m->job_title), 20u);
    EXPECT_STREQ(m->job_status, "Regenerating sources and rebuilding\u2026");
    finish();
    EXPECT_STREQ(m->job_status, "FMV timing applied \u2014 restarting\u2026");
    EXPECT_EQ(m->exit_code, kLauncherRelaunch);

    // The thread with no hook for its mode: each mode's text, and no success.
    const char* kMissing[] = {"No prepare callback.", "No rebuild callback.", "No toolchain ensure callback.",
                              "No PGO optimize callback.", "No FMV timing optimize callback.", "No prepare callback."};
    // The thread function is called directly, with no thread, on a job that has no hooks. The
    // texts are listed in the order of the mode numbers; the sixth pass uses mode 9 and gets the
    // same text as mode 0.
    for (int mode = 0; mode < 6; mode++) {
        auto job = std::make_unique<LauncherPrepJob>();
        std::memset(job.get(), 0, sizeof *job);
        job->mode = mode == 5 ? 9 : mode;  // any other mode counts as a prepare
        // Starts as a success so that the 0 below proves the missing hook cleared it.
        job->ok = 1;
        EXPECT_EQ(prep_thread_main(job.get()), nullptr);
        EXPECT_STREQ(job->error, kMissing[mode]) << mode;
        EXPECT_EQ(job->ok, 0);
        // Done is set on failure too; otherwise a poll would wait for this job for ever.
        EXPECT_EQ(job->done, 1);
    }
}

// Three outcomes are possible. Tools that are ready, with no update open, are used as they are; a
// zip or an allowed download starts the installer; anything else ends in a text that says what is
// missing. For example, ready = 1 with an open update and nothing chosen is refused, but the same
// row with the update skipped goes through.
TEST_F(LauncherJob, ToolchainChoices) {
    // In the request column 0 installs from a zip, 1 downloads, 2 downloads an update, and -1
    // means the installer is not called. An update from a zip is request 0 as well; only its title
    // differs.
    const struct {
        const char* name;
        int ready, update, skipped, download;
        const char* zip;
        bool has_ensure;
        int (*is_ready)();
        // Expected:
        int running, request;
        const char* title;
        const char* status;
        const char* error;
    } kCases[] = {
        {"ready, no update", 1, 0, 0, 0, "", true, nullptr, 0, -1, "", "Using existing portable toolchain.", ""},
        {"ready, update skipped", 1, 1, 1, 0, "", true, nullptr, 0, -1, "", "Using existing portable toolchain.", ""},
        {"found by the hook", 0, 0, 0, 0, "", true, tools_ready, 0, -1, "", "Using existing portable toolchain.", ""},
        {"update, nothing chosen", 1, 1, 0, 0, "", true, nullptr, 0, -1, "", "",
         "Select a cmake-clang-v1 toolchain zip, or enable automatic download."},
        {"missing, nothing chosen", 0, 0, 0, 0, "", true, tools_missing, 0, -1, "", "",
         "Select a cmake-clang-v1 toolchain zip, or enable automatic download."},
        {"no installer", 0, 0, 0, 1, "", false, tools_missing, 0, -1, "", "",
         "Toolchain install is not available in this build."},
        {"download", 0, 0, 0, 1, "", true, tools_missing, 1, 1, "Installing build tools\u2026",
         "Downloading portable cmake/clang\u2026", ""},
        {"update download", 1, 1, 0, 1, "", true, nullptr, 1, 2, "Updating build tools\u2026",
         "Downloading toolchain update\u2026", ""},
        {"zip", 0, 0, 0, 0, "/packs/cmake-clang-v1.zip", true, tools_missing, 1, 0, "Installing build tools\u2026",
         "Installing toolchain from zip\u2026", ""},
        {"update from zip", 1, 1, 0, 0, "/packs/cmake-clang-v1.zip", true, nullptr, 1, 0, "Updating build tools\u2026",
         "Installing toolchain from zip\u2026", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        info_.needs_toolchain = 1;
        info_.ensure_toolchain = c.has_ensure ? fake_toolchain : nullptr;
        // A row without a hook of its own gets the one that answers "missing", so its ready field
        // alone decides.
        info_.toolchain_is_ready = c.is_ready ? c.is_ready : tools_missing;
        model_.reset();
        LauncherModel* m = model();
        // Set after the model is built, so that the row's values replace whatever the start-up
        // found.
        m->toolchain_ready = c.ready;
        m->toolchain_update_available = c.update;
        m->toolchain_update_skipped = c.skipped;
        m->toolchain_auto_download = c.download;
        std::snprintf(m->toolchain_zip_path, sizeof m->toolchain_zip_path, "%s", c.zip);
        m->wizard_step = 0;
        // The fake outlives the models, so the request of the row before has to be wiped.
        fake_.last_request = -1;
        launcher_model_start_ensure_toolchain(m);
        EXPECT_EQ(m->job_running, c.running);
        EXPECT_STREQ(m->job_title, c.title);
        EXPECT_STREQ(m->job_status, c.status);
        EXPECT_STREQ(m->job_error, c.error);
        if (!c.running) {
            // Without a job, a status text means that the present tools are good enough and the
            // wizard moves on to step 1. An error leaves it at step 0, where the choice is made.
            EXPECT_EQ(m->wizard_step, c.status[0] ? 1 : 0);
            continue;
        }
        finish();
        EXPECT_EQ(fake_.last_request, c.request);
        // An empty path reaches the installer as null, not as an empty string.
        EXPECT_EQ(fake_.last_zip, c.zip[0] ? c.zip : "(null)");
        EXPECT_STREQ(m->job_title, "");
        EXPECT_STREQ(m->job_status, "Build tools ready \u2014 continue with BIOS and disc.");
        EXPECT_EQ(m->toolchain_ready, 1);
        EXPECT_EQ(m->toolchain_update_available, 0);
        EXPECT_EQ(m->wizard_step, 1);
    }
    // A failed install: the hook's text, else the default.
    for (const char* error : {"Digest mismatch.", ""}) {
        // Relies on the last table row, which left the installer hook and the "missing" answer in
        // info_. A new row at the end that has no installer would break these failure checks.
        model_.reset();
        LauncherModel* m = model();
        m->toolchain_auto_download = 1;
        fake_.answer = 0;
        fake_.error = error;
        launcher_model_start_ensure_toolchain(m);
        finish();
        EXPECT_STREQ(m->job_status, "");
        EXPECT_STREQ(m->job_error, error[0] ? error : "Toolchain install failed.");
        EXPECT_EQ(m->toolchain_ready, 0);
    }
    // Keeping the installed tools although an update exists.
    model_.reset();
    LauncherModel* m = model();
    m->toolchain_ready = 1;
    m->toolchain_update_available = 1;
    // Working tools are not enough to move on while an update is open: the user has to install it
    // or decline it.
    EXPECT_EQ(launcher_model_can_advance_toolchain(m), 0);
    launcher_model_skip_toolchain_update(m);
    EXPECT_EQ(m->toolchain_update_skipped, 1);
    EXPECT_STREQ(m->job_status, "Keeping current toolchain \u2014 continue with BIOS and disc.");
    EXPECT_EQ(launcher_model_can_advance_toolchain(m), 1);
}

// Progress comes in on the job's thread and is stored in g_prep_job; the model's texts change only
// when its owner polls. Each step here therefore reports first and polls before it looks.
TEST_F(LauncherJob, ProgressAndStatusTexts) {
    // Keeps the hook waiting after its report, so the job is still running while the test sends
    // progress of its own.
    fake_.hold = true;
    fake_.report = true;
    fake_.progress_text = "Emitting C";
    fake_.progress_fraction = -1.0f;  // a negative fraction: only the text changes
    LauncherModel* m = model();
    launcher_model_start_prepare_disc(m, disc_.c_str());
    wait_reported();
    launcher_model_poll_prepare_disc(m);
    EXPECT_STREQ(m->job_status, "Emitting C");
    // Still the starting value, since a negative fraction leaves the progress as it was.
    EXPECT_EQ(m->job_progress, -1.0f);
    EXPECT_EQ(m->job_running, 1);

    // Straight through the callback, as a hook calls it: an empty text changes only the progress;
    // a long one is cut to 255 characters.
    prep_progress_cb(&g_prep_job, "", 0.25f);
    launcher_model_poll_prepare_disc(m);
    EXPECT_STREQ(m->job_status, "Emitting C");
    EXPECT_FLOAT_EQ(m->job_progress, 0.25f);
    // 300 characters against a limit of 255, so the last 45 are cut off.
    const std::string long_text(300, 'x');
    prep_progress_cb(&g_prep_job, long_text.c_str(), 0.5f);
    // A report without a job behind it is dropped: neither its text nor its 0.9 shows up after the
    // poll.
    prep_progress_cb(nullptr, "ignored", 0.9f);
    launcher_model_poll_prepare_disc(m);
    EXPECT_EQ(std::string(m->job_status), std::string(255, 'x'));
    EXPECT_FLOAT_EQ(m->job_progress, 0.5f);
    EXPECT_GT(m->job_phase, 0.0f);

    // Another model's poll leaves the job alone.
    auto other = std::make_unique<LauncherModel>();
    launcher_model_init(other.get(), nullptr, &info_, nullptr);
    // Set by hand so that the second model looks as if it had a job, which leaves the owner as the
    // only reason for its poll to keep its hands off.
    other->job_running = 1;
    launcher_model_poll_prepare_disc(other.get());
    EXPECT_EQ(g_prep_job.owner, m);
    // Released before finish(), or the hook would wait out its limit first.
    fake_.hold = false;
    finish();
}

// Three places get the same files: the working directory, the executable's directory and the
// directory of the built program. The test goes from full paths, over an empty BIOS line, to no
// files at all.
TEST_F(LauncherJob, SidecarsAreWrittenEverywhereAndRemovedWhenEmpty) {
    // The sandbox's folder is the parent of the working directory. The link in it points to
    // bin/launcher_tests, so the executable's directory comes out as bin.
    const fs::path exe_dir = fs::read_symlink(fs::path(fs::current_path()).parent_path() / "exe-link").parent_path();
    const std::string bios = write_disc("bios.bin");
    std::snprintf(settings_.bios_path, sizeof settings_.bios_path, "%s", bios.c_str());
    LauncherModel* m = model();
    launcher_model_set_rom(m, disc_.c_str());
    // Names the built program without running a build, which adds the third place to write to.
    std::snprintf(m->relaunch_exe, sizeof m->relaunch_exe, "%s", fake_.build_result.c_str());
    lm_persist_setup_sidecars(m);
    for (const fs::path& dir : {fs::current_path(), exe_dir, dir_.path() / "product"}) {
        EXPECT_EQ(read_text(dir / "rom.cfg"), disc_ + "\n") << dir;
        EXPECT_EQ(read_text(dir / "disc.cfg"), disc_ + "\n") << dir;
        EXPECT_EQ(read_text(dir / "bios.cfg"), bios + "\n") << dir;
    }
    // The built-in BIOS chosen: bios.cfg stays as an empty line, as the runtime writes it.
    settings_.bios_path[0] = 0;
    // An empty path is a choice in itself while a BIOS is wanted, so the file stays with a bare
    // line end. It is removed only once needs_bios is 0.
    m->settings.bios_path[0] = 0;
    lm_persist_setup_sidecars(m);
    for (const fs::path& dir : {fs::current_path(), exe_dir, dir_.path() / "product"}) {
        EXPECT_EQ(read_text(dir / "bios.cfg"), "\n") << dir;
        EXPECT_EQ(read_text(dir / "disc.cfg"), disc_ + "\n") << dir;
    }
    // No BIOS wanted, and no game file: the files go (removed, not emptied).
    m->info.needs_bios = 0;
    m->rom_path[0] = 0;
    lm_persist_setup_sidecars(m);
    // Existence is checked, because read_text would give an empty string for a missing file and an
    // emptied one alike.
    for (const fs::path& dir : {fs::current_path(), exe_dir, dir_.path() / "product"})
        for (const char* name : {"rom.cfg", "disc.cfg", "bios.cfg"})
            EXPECT_FALSE(fs::exists(dir / name)) << dir / name;

    // One sidecar in a directory: the separator rules and the length limit.
    const fs::path d = dir_.path() / "one";
    fs::create_directories(d);
    // The directory may end in a slash or not; the file lands in the same place. A null value
    // removes the file instead of writing one.
    lm_write_sidecar_in_dir((d.string() + "/").c_str(), "a.cfg", "x");
    EXPECT_EQ(read_text(d / "a.cfg"), "x\n");
    lm_write_sidecar_in_dir(d.c_str(), "a.cfg", nullptr);
    EXPECT_FALSE(fs::exists(d / "a.cfg"));
    lm_write_sidecar_in_dir(d.c_str(), "", "x");
    lm_write_sidecar_in_dir((d.string() + "/" + std::string(1100, 'n')).c_str(), "a.cfg", "x");  // too long
    // Covers both calls before it: an empty file name and a path that is too long leave nothing
    // behind, not even a file under a shortened name.
    EXPECT_TRUE(fs::is_empty(d));
    lm_write_sidecar_in_dir(nullptr, "here.cfg", "y");
    EXPECT_EQ(read_text("here.cfg"), "y\n");
    // The working directory is shared by all tests of this program, so the extra file is taken
    // away again.
    fs::remove("here.cfg");
}

// The real setup host's generate, run on the job thread against the test generator project.
// A generate that runs a program which never ends on its own, as a generator or a download does.
std::atomic<int> s_child_status{0};
// Blocks the job's thread until its child ends. The child would sleep 1000 seconds, so an early
// return can only mean that it was stopped, and the status kept here tells the test how the wait
// ended.
int generate_with_a_child(const char*, char*, size_t, char* error, size_t error_cap, MirvekLauncherCProgressFn,
                          void*) {
    const char* const argv[] = {"sleep", "1000", nullptr};
    s_child_status = codegen_run_quiet(argv, nullptr);
    std::snprintf(error, error_cap, "stopped");
    return 0;
}

// The runtime's end while a job waits on its child: the child is ended, the job's thread comes
// back and is joined. The end latches for the process, so it runs in a forked copy of this one;
// each failed check is one bit of its exit status.
TEST_F(LauncherJob, TheRuntimesEndStopsAJobWaitingOnItsChild) {
    info_.prepare_generate = generate_with_a_child;
    // The model is created inside the copy, so the parent's model_ stays null and TearDown has
    // nothing to wait for. A failed check inside the copy would not reach the parent's test
    // result, hence the bits: 10, for instance, would be 2 and 8 together.
    const int failed = run_in_forked_copy([&] {
        LauncherModel* m = model();
        launcher_model_start_prepare_disc(m, disc_.c_str());
        // The child has to be alive before the end is called; otherwise the test would stop a job
        // that had not begun to wait.
        for (int i = 0; i < 20000 && child_process_alive_count() == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        int bits = child_process_alive_count() == 1 ? 0 : 1;
        // The children are ended before the join. The job's thread sits in the wait for its child,
        // and the join can return only after that wait has.
        child_process_end_all();
        launcher_job_stop();  // returns: the thread has ended
        if (s_child_status.load() != -1) bits |= 2;
        if (child_process_alive_count() != 0) bits |= 4;
        // Stopping joins the thread but the model's view is brought up to date by a poll, so one
        // is made before the view is checked.
        launcher_model_poll_prepare_disc(m);
        if (m->job_running) bits |= 8;
        return bits;
    });
    EXPECT_EQ(failed, 0) << "1 no child started, 2 the child's wait did not end as stopped, 4 a child "
                                         "left, 8 the job still running";
}

// Uses none of the fake hooks: the setup host fills in its own, and these run the project's
// generator as a child process. The sandbox's environment variables point them at the test
// project.
TEST(LauncherJobSetupHost, GenerateThroughTheSetupHost) {
    CodegenSandbox box;
    CodegenProject project(box.project);
    box.set("GDR_PROJECT_ROOT", box.project.c_str());
    box.set("PYTHON", "/usr/bin/python3");
    for (const char* dir : {"build-release", "bios", "system"}) fs::create_directories(box.project / dir);
    const fs::path disc = box.tmp.path() / "Grendavor (USA).cue";
    std::ofstream(disc) << "FILE \"x.bin\" BINARY\n";
    project.set_output("{\"event\":\"phase\",\"phase\":\"emit\",\"message\":\"Emitting C\",\"pct\":0.6}\n");
    MirvekLauncherCGameInfo info = {};
    ASSERT_EQ(psx_game_codegen_setup_apply(&info), 0);
    ASSERT_NE(info.prepare_generate, nullptr);
    info.rebuild_after_prepare = 0;  // the generate alone: the rebuild needs the build tools
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    launcher_model_start_prepare_disc(m.get(), disc.c_str());
    ASSERT_EQ(m->job_running, 1);
    // Three times the ceiling of the other tests, since a real interpreter has to start here.
    for (int i = 0; i < 60000 && m->job_running; i++) {
        launcher_model_poll_prepare_disc(m.get());
        if (m->job_running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(m->job_running, 0);
    EXPECT_STREQ(m->job_error, "");
    // The text comes from the setup host. It replaces the launcher's default "Disc ready." and
    // speaks of building although the rebuild is switched off here.
    EXPECT_STREQ(m->job_status, "Sources ready \u2014 building\u2026");
    EXPECT_EQ(m->sources_prepared, 1);
    // This generate hands back the disc it was given, so the chosen file stays the same, unlike
    // with the fake hook.
    EXPECT_STREQ(m->rom_path, disc.c_str());
    const auto runs = project.runs();
    ASSERT_EQ(runs.size(), 1u);
    // Guards the index below: the subcommand is the third recorded argument.
    ASSERT_GT(runs[0].size(), 2u);
    EXPECT_EQ(runs[0][2], "generate");
    EXPECT_EQ(read_text(box.project / "disc.cfg"), disc.string() + "\n");
}

}  // namespace
