// The overlay worker: where captures are stored (environment and environment files), what the
// worker prepares and prints, the autocompile command and its environment overrides, and the
// hand-over of the worker thread's failure to the thread that joins it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "codecache/capture_store.h"
#include "codecache/overlay_backend.h"
#include "codecache/overlay_capture.h"
#include "codecache/overlay_loader.h"
#include "codecache/overlay_worker.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own project directory and an executable directory two levels deep, out/bin,
// so that a file in "out" is found only by searching upwards from the executable. The worker
// leaves its results in process-wide state, which the tests read after the run.
class OverlayWorker : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        project_ = dir_.path() / "project";
        exe_ = dir_.path() / "out" / "bin";
        fs::create_directories(project_);
        fs::create_directories(exe_);
    }
    // Runs before the members are destroyed, so the process-wide state is cleared while dir_ still
    // exists.
    void TearDown() override { reset(); }
    // Capture, loader and autocompile state outlive a run. Tests that run the worker more than
    // once call this in between, or the settings of one run would show up in the next.
    static void reset() {
        overlay_capture_reset_for_test();
        overlay_loader_reset();
        autocompile_reset();
    }
    // Replaces a file that already exists. The stream is a temporary, so the file is flushed and
    // closed before the next statement reads it.
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    OverlayWorkerInputs inputs() const {
        OverlayWorkerInputs in;
        in.project_root = project_;
        in.exe_dir = exe_;
        in.game_id = "SLUS_000.01";
        in.codegen_config_hash = 0x1234;
        return in;
    }
    // Runs the worker; its stdout.
    static std::string run(const OverlayWorkerInputs& in) {
        // Runs the worker on the calling thread, not through overlay_worker_start(), so all it
        // prints is captured before the call returns.
        testing::internal::CaptureStdout();
        overlay_worker_run(in);
        return testing::internal::GetCapturedStdout();
    }
    static std::string capture_path() {
        char path[CAPTURE_PATH_CAP];
        capture_path_copy(path, sizeof path);
        return path;
    }

    TempDir dir_;
    fs::path project_, exe_;
};

TEST_F(OverlayWorker, CapturePathFromEnvironmentAndEnvironmentFiles) {
    // Both variables are cleared first, so that values from the shell running the tests cannot
    // decide the path. The scoped values set in the blocks below end with their blocks.
    ScopedEnv no_captures("PSX_OVERLAY_CAPTURES", nullptr);
    ScopedEnv no_root("PSX_OVERLAY_CAPTURE_ROOT", nullptr);
    const fs::path fallback = exe_ / "overlay_captures.json";
    EXPECT_EQ(resolve_overlay_capture_path(project_, exe_, "G"), fallback);

    {
        // A relative path is resolved against the project, not the current directory. The game ID
        // is not added to it, unlike with the capture root below.
        ScopedEnv env("PSX_OVERLAY_CAPTURES", "caps/x.json");
        EXPECT_EQ(resolve_overlay_capture_path(project_, exe_, "G"), project_ / "caps/x.json");
        EXPECT_TRUE(fs::is_directory(project_ / "caps")) << "the store's directory is made";
    }
    {
        ScopedEnv env("PSX_OVERLAY_CAPTURE_ROOT", (dir_.path() / "root").c_str());
        EXPECT_EQ(resolve_overlay_capture_path(project_, exe_, "G"), dir_.path() / "root/G/overlay_captures.json");
    }

    // A ".env" in the project counts only when ".krovaneth.env" there sets neither key.
    write(project_ / ".env", "PSX_OVERLAY_CAPTURES = \"from env.json\"\n");
    // The quotes around the value are stripped and the space inside it is kept.
    EXPECT_EQ(resolve_overlay_capture_path(project_, exe_, "G"), project_ / "from env.json");
    // The choice is made by file, not by key: ".env" still sets PSX_OVERLAY_CAPTURES, but the root
    // in this file wins. The comment, the line without an equals sign and the unrelated key are
    // skipped.
    write(project_ / ".krovaneth.env", "# comment\nNOT_A_KEY\nOTHER=1\nPSX_OVERLAY_CAPTURE_ROOT='r'\n");
    EXPECT_EQ(resolve_overlay_capture_path(project_, exe_, "G"), project_ / "r/G/overlay_captures.json");
    write(project_ / ".krovaneth.env", "OTHER=1\n");
    EXPECT_EQ(resolve_overlay_capture_path(project_, exe_, "G"), project_ / "from env.json");
    // Both project files go, so that neither can answer the lookups that follow.
    fs::remove(project_ / ".env");
    fs::remove(project_ / ".krovaneth.env");

    // Beside the executable or up to seven levels above it; relative to that file's directory.
    write(dir_.path() / "out" / ".krovaneth.env", "PSX_OVERLAY_CAPTURES=./c/'.json\n");
    // The "./" is gone from the expected path. Path equality compares element by element, so an
    // unnormalised path would fail. A quote in the middle of a value is ordinary text.
    EXPECT_EQ(resolve_overlay_capture_path(project_, exe_, "G"), dir_.path() / "out/c/'.json");
    // The file beside the executable beats the one a level up. Within it the last assignment of
    // the key wins, and the spaces around key and value are dropped before the quotes.
    write(exe_ / ".krovaneth.env", "PSX_OVERLAY_CAPTURES=\"\n PSX_OVERLAY_CAPTURES = 'near.json' \n");
    EXPECT_EQ(resolve_overlay_capture_path(project_, exe_, "G"), exe_ / "near.json");
    write(exe_ / ".krovaneth.env", "PSX_OVERLAY_CAPTURES=\"\n");
    EXPECT_EQ(resolve_overlay_capture_path(project_, exe_, "G"), exe_ / "\"") << "a lone quote stays";

    // A directory that cannot be made falls back beside the executable.
    write(project_ / "blocker", "a file");
    ScopedEnv env("PSX_OVERLAY_CAPTURES", "blocker/x.json");
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_overlay_capture_path(project_, exe_, "G"), fallback);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("krovaneth: cannot create overlay capture store "),
              std::string::npos);
}

TEST_F(OverlayWorker, PreparesStoreHistoryLoaderBlockListAndBackend) {
    ScopedEnv captures("PSX_OVERLAY_CAPTURES", "store/overlay_captures.json");
    // A command from the surrounding environment would count as configured and change both the
    // backend choice and the printed lines.
    ScopedEnv no_cmd("PSX_OVERLAY_AUTOCOMPILE_CMD", nullptr);
    ScopedEnv no_off("PSX_OVERLAY_AUTOCOMPILE_OFF", nullptr);
    OverlayWorkerInputs in = inputs();
    in.capture_history = true;
    // Relative like the store path, so it ends up under the project root.
    in.persist_dir = "caps/history";
    in.native_block = {0x80100000};
    in.backend = "auto";
    const std::string out = run(in);
    const fs::path store = project_ / "store/overlay_captures.json";
    EXPECT_EQ(capture_path(), store.string());
    EXPECT_EQ(overlay_capture_enabled(), 1);
    EXPECT_TRUE(fs::is_directory(project_ / "caps/history"));
    EXPECT_EQ(overlay_loader_active(), 1);
    uint32_t blocked[4] = {};
    ASSERT_EQ(overlay_loader_native_block_list(blocked, 4), 1);
    EXPECT_EQ(blocked[0], 0x00100000u) << "kept as a physical address";
    // Without a configured command the toolchain is never probed: auto resolves to tcc.
    EXPECT_EQ(overlay_backend_active(), OVERLAY_BACKEND_TCC);
    EXPECT_EQ(autocompile_configured(), 0);
    // The whole output is compared, so the order of the lines counts, and an added or reworded
    // message needs a change here too.
    const std::string want =
        "krovaneth: additive overlay capture store = " + store.string() + " (+ .d history)\n" +
        "krovaneth: durable overlay capture history enabled (" + (project_ / "store").string() +
        "/overlay_captures.addendum.jsonl; immutable dir=" + (project_ / "caps/history").string() + ")\n" +
        "krovaneth: overlay native blocklist seeded with 1 entry\n" +
        "krovaneth: tcc tier active but no bundled toolchain at " + (exe_ / "overlay_toolchain").string() +
        " (overlay gaps -> interpreter)\n";
    EXPECT_EQ(out, want);

    // Clears the block list seeded by the first run, so the next count comes from the new list
    // alone.
    reset();
    in.native_block = {1, 2};
    in.capture_history = false;
    EXPECT_NE(run(in).find("seeded with 2 entries\n"), std::string::npos);
    reset();
    in.native_block.clear();
    EXPECT_EQ(run(in).find("seeded"), std::string::npos);
}

TEST_F(OverlayWorker, AutocompileCommandChoiceAndEnvironmentOverrides) {
    ScopedEnv captures("PSX_OVERLAY_CAPTURES", "overlay_captures.json");
    // A null env_cmd or env_off stands for a variable that is not set, which differs from one set
    // to "0".
    struct Case {
        const char* backend;
        const char* cmd;
        const char* tcc_cmd;
        const char* env_cmd;
        const char* env_off;
        bool configured;
        const char* printed;  // a line the run prints, or ""
    };
    // The switch-off variable beats a command from the environment, as the row with "yes" shows.
    // The value "0" does not switch anything off, so that row stays configured.
    const Case cases[] = {
        {"gcc", "make shards", "", nullptr, nullptr, true, "krovaneth: overlay autocompile enabled (gcc); cache="},
        {"gcc", "", "", nullptr, nullptr, false, ""},
        {"tcc", "make shards", "tcc-build", nullptr, nullptr, true, "overlay autocompile enabled (tcc)"},
        {"gcc", "", "", "env-build", nullptr, true, "krovaneth: overlay autocompile command overridden by environment\n"},
        {"gcc", "make shards", "", nullptr, "0", true, "overlay autocompile enabled (gcc)"},
        {"gcc", "make shards", "", "env-build", "yes", false, "krovaneth: overlay autocompile disabled by environment\n"},
        {"gcc", "", "", nullptr, "1", false, "krovaneth: overlay autocompile disabled by environment\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.backend) + " cmd=" + c.cmd + " " + env_case_name("ENV_CMD", c.env_cmd) + " " +
                     env_case_name("OFF", c.env_off));
        reset();
        // Both variables last for one pass of the loop, so no row inherits the settings of the row
        // before.
        ScopedEnv cmd("PSX_OVERLAY_AUTOCOMPILE_CMD", c.env_cmd);
        ScopedEnv off("PSX_OVERLAY_AUTOCOMPILE_OFF", c.env_off);
        OverlayWorkerInputs in = inputs();
        in.backend = c.backend;
        in.autocompile_cmd = c.cmd;
        in.autocompile_cmd_tcc = c.tcc_cmd;
        const std::string out = run(in);
        EXPECT_EQ(autocompile_configured(), c.configured ? 1 : 0) << out;
        // Starts at -1, so a status call that writes nothing fails for either expected value. The
        // two null outputs are simply not wanted.
        int enabled = -1;
        overlay_autocapture_get_status(&enabled, nullptr, nullptr);
        EXPECT_EQ(enabled, c.configured ? 1 : 0);
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        // A code provider must be active even in the rows where autocompile ends up disabled.
        ASSERT_NE(code_provider_active(), nullptr);
    }
}

TEST_F(OverlayWorker, BundledTccToolchainGetsAQuotedDefaultCommand) {
    ScopedEnv captures("PSX_OVERLAY_CAPTURES", "overlay_captures.json");
    ScopedEnv no_cmd("PSX_OVERLAY_AUTOCOMPILE_CMD", nullptr);
    ScopedEnv no_off("PSX_OVERLAY_AUTOCOMPILE_OFF", nullptr);
    // This file's presence makes the toolchain count as bundled. The earlier test, which has no
    // such file, gets the "no bundled toolchain" line instead.
    write(exe_ / "overlay_toolchain/python/python.exe", "");
    OverlayWorkerInputs in = inputs();
    in.backend = "tcc";
    const std::string out = run(in);
    EXPECT_NE(out.find("krovaneth: tcc tier using bundled toolchain (" + (exe_ / "overlay_toolchain").string() + ")\n"),
              std::string::npos);
    // Neither the inputs nor the environment supplied a command here, so the configured one is the
    // default built from the toolchain directory.
    EXPECT_EQ(autocompile_configured(), 1);

    // The double quote, dollar sign, backtick and backslash keep a special meaning inside shell
    // double quotes, so each gets a backslash: x$y becomes x\$y. The space needs only the
    // surrounding quotes.
    const std::string cmd = overlay_worker_tcc_command("/t", "/c a/\"x$y`z\\.json", "", "/out");
    EXPECT_EQ(cmd,
              "\"/t/python/python.exe\" \"/t/compile_overlays.py\" --captures \"/c a/\\\"x\\$y\\`z\\\\.json\""
              " --game-toml \"game.toml\" --recompiler \"/t/krovaneth-game.exe\" --runtime-include \"/t/include\""
              " --out-dir \"/out\" --compiler tcc --tcc \"/t/tcc/tcc.exe\"");
}

TEST_F(OverlayWorker, RunsOnItsOwnThreadAndItsFailureIsRethrownByTheJoin) {
    ScopedEnv no_captures("PSX_OVERLAY_CAPTURES", nullptr);
    ScopedEnv no_root("PSX_OVERLAY_CAPTURE_ROOT", nullptr);
    OverlayWorkerInputs ok = inputs();
    testing::internal::CaptureStdout();
    overlay_worker_start(ok);
    // The join comes before the captured output and the path are read, since until then the worker
    // thread may still be writing them.
    EXPECT_NO_THROW(overlay_worker_join(true));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(capture_path(), (exe_ / "overlay_captures.json").string());
    EXPECT_EQ(overlay_loader_active(), 1);
    reset();

    // No capture path fits: neither the resolved one nor the fallback beside the executable.
    OverlayWorkerInputs bad = inputs();
    // This one directory name already fills the path limit, so any path below it is too long.
    bad.exe_dir = dir_.path() / std::string(CAPTURE_PATH_CAP, 'd');
    testing::internal::CaptureStderr();
    // Starting succeeds even though the run will fail. The exception has to be caught on the
    // worker thread and kept for the join, because one that leaves a thread's function ends the
    // process.
    overlay_worker_start(bad);
    try {
        overlay_worker_join(true);
        // ADD_FAILURE lets the test go on, where FAIL would return at once and leave stderr
        // captured.
        ADD_FAILURE() << "the join rethrows the worker's failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "overlay capture path exceeds runtime limit");
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("krovaneth: overlay capture path is too long"),
              std::string::npos);
    // The first join consumed the stored failure, and joining with no thread running must do
    // nothing.
    EXPECT_NO_THROW(overlay_worker_join(true)) << "rethrown once";

    testing::internal::CaptureStderr();
    // A new start is allowed once the earlier thread has been joined.
    overlay_worker_start(bad);
    EXPECT_NO_THROW(overlay_worker_join(false)) << "a join that does not boot keeps quiet";
    // Ends the capture; the text is dropped because the message was already checked above.
    testing::internal::GetCapturedStderr();
    EXPECT_NO_THROW(overlay_worker_join(true)) << "a later join has nothing left to rethrow";
}

}  // namespace
