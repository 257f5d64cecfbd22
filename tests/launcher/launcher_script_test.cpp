// The automation script without a window: how ZOR_SCRIPT is cut into commands, one command per
// frame, waits, the model commands, unknown commands and keys, and the quit once the script has
// run out.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "launcher/launcher_debug.h"
#include "launcher/launcher_model.h"
#include "tests/support/scoped_env.h"

namespace {

// Sets up one script run. env_ is a member, so it is built before the constructor body runs, and
// ZOR_SCRIPT is already set when launcher_debug_init() is called there. What init prints is kept
// in init_err, apart from the output of the frames.
struct ScriptRun {
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    std::string init_err;
    explicit ScriptRun(const char* script) : env_("ZOR_SCRIPT", script) {
        // The model is initialised before the capture starts, so that init_err holds only what the
        // script's own init prints.
        launcher_model_init(model.get(), nullptr, nullptr, nullptr);
        testing::internal::CaptureStderr();
        launcher_debug_init();
        init_err = testing::internal::GetCapturedStderr();
    }
    // Runs n frames; returns what they printed.
    std::string frames(int n) {
        // One capture spans all n frames, so messages from several frames come back as one string.
        testing::internal::CaptureStderr();
        for (int i = 0; i < n; i++) launcher_debug_step(nullptr, model.get());
        return testing::internal::GetCapturedStderr();
    }

private:
    ScopedEnv env_;
};

TEST(LauncherScript, NoScriptDoesNothing) {
    // The cast gives both list elements the same type; a bare nullptr beside a string literal
    // would leave the loop's list type undeducible.
    for (const char* script : {static_cast<const char*>(nullptr), ""}) {
        ScriptRun run(script);
        EXPECT_EQ(launcher_debug_active(), 0) << (script ? script : "(unset)");
        EXPECT_EQ(run.init_err, "");
        run.frames(3);
        EXPECT_EQ(run.model->exit_code, kLauncherRunning);
    }
}

// A script of nothing but separators is a script that has run out: one line, and the run ends.
TEST(LauncherScript, AScriptOfOnlySeparatorsEndsTheRun) {
    // The message comes from init, but the exit code is set by the first frame, which itself
    // prints nothing.
    for (const char* script : {" ; ;;", ";;;;", ";"}) {
        ScriptRun run(script);
        EXPECT_EQ(run.init_err, "[dbg] script has no commands; quitting\n") << script;
        EXPECT_EQ(run.frames(1), "") << script;
        EXPECT_EQ(run.model->exit_code, kLauncherQuit) << script;
    }
}

// What is left out is said in one line, so that a lost final shot or quit has its reason.
TEST(LauncherScript, SeventyCommandsRunTheFirstSixtyFourThenQuit) {
    std::string script;
    // Each piece is 9 characters, 630 in all, so it is the limit of 64 commands that cuts this
    // script and not the length limit.
    for (int i = 0; i < 70; i++) script += "player:" + std::to_string(i % 8) + ";";
    ScriptRun run(script.c_str());
    EXPECT_EQ(run.init_err, "[dbg] script: 64 commands\n"
                            "[dbg] script is longer than 64 commands or 2047 characters; the rest is not run\n");
    // Takes six pieces of 9 characters off the end, which leaves exactly 64. The separator after
    // the last one does not count as a further command, so no warning follows.
    ScriptRun exact(script.substr(0, script.size() - 6 * std::string("player:0;").size()).c_str());
    EXPECT_EQ(exact.init_err, "[dbg] script: 64 commands\n") << "64 commands are all run";
    run.frames(64);
    EXPECT_EQ(run.model->exit_code, kLauncherRunning);
    // The last command run is number 63 counted from 0, which selects 63 % 8 = 7. Had all 70 run,
    // the selection would be 69 % 8 = 5.
    EXPECT_EQ(run.model->selected_player, 63 % 8);
    run.frames(1);
    EXPECT_EQ(run.model->exit_code, kLauncherQuit);
}

TEST(LauncherScript, BlanksAndEmptyPiecesAreDropped) {
    // Four pieces, of which one is empty and one only blanks, so two commands remain. Blanks
    // before a command are skipped, and player 12 is brought down to 7.
    ScriptRun run("   player:3;;  \t;player:12");
    EXPECT_EQ(run.init_err, "[dbg] script: 2 commands\n");
    run.frames(1);
    EXPECT_EQ(run.model->selected_player, 3);
    run.frames(1);
    EXPECT_EQ(run.model->selected_player, 7);
    EXPECT_EQ(run.model->exit_code, kLauncherRunning);
    run.frames(1);
    EXPECT_EQ(run.model->exit_code, kLauncherQuit);
}

TEST(LauncherScript, ModelCommands) {
    // Each row gives the view, the player and the output after one frame. Player numbers are
    // clamped to 0 to 7, and text that is no number counts as 0. Command names are case-sensitive
    // and trailing blanks are kept, so "quit " is unknown. A bad view name, size or click changes
    // nothing and prints nothing.
    const struct {
        const char* command;
        int view;
        int player;
        const char* err;
    } kCases[] = {
        {"player:12", 0, 7, ""},         {"player:-3", 0, 0, ""},
        {"player:abc", 0, 0, ""},        {"player:5", 0, 5, ""},
        {"view:settings", 1, 0, ""},     {"view:controller", 2, 0, ""},
        {"view:assist_tools", 5, 0, ""}, {"view:credits", 6, 0, ""},
        {"view:dashboard", 0, 0, ""},    {"view:netplay", 0, 0, ""},
        {"View:settings", 0, 0, "[dbg] unknown command: View:settings\n"},
        {"key:nosuchkey", 0, 0, "[dbg] unknown key: nosuchkey\n"},
        {"size:0x600", 0, 0, ""},        {"click:1,x", 0, 0, ""},
        {"bogus", 0, 0, "[dbg] unknown command: bogus\n"},
        {"quit ", 0, 0, "[dbg] unknown command: quit \n"},
    };
    for (const auto& c : kCases) {
        ScriptRun run(c.command);
        run.model->view = 0;
        run.model->selected_player = 0;
        // Starts away from the dashboard, since a move from view 0 to view 0 would prove nothing.
        if (!std::strcmp(c.command, "view:dashboard")) run.model->view = 3;
        EXPECT_EQ(run.frames(1), c.err) << c.command;
        EXPECT_EQ(run.model->view, c.view) << c.command;
        EXPECT_EQ(run.model->selected_player, c.player) << c.command;
        // Even the last command leaves the launcher running; the quit at the end of a script takes
        // a further frame.
        EXPECT_EQ(run.model->exit_code, kLauncherRunning) << c.command;
    }
}

TEST(LauncherScript, WaitIdlesTheNextFramesAndQuitEndsAtOnce) {
    // The wait uses its own frame and then two more, so player:4 runs in the fourth. The quit
    // command acts in its own frame, which is why player:6 is never reached.
    ScriptRun run("wait:2;player:4;quit;player:6");
    run.frames(3);  // the wait, then two idle frames
    EXPECT_EQ(run.model->selected_player, 0);
    run.frames(1);
    EXPECT_EQ(run.model->selected_player, 4);
    run.frames(1);
    EXPECT_EQ(run.model->exit_code, kLauncherQuit);
    // Nothing runs once the exit code is set.
    run.frames(2);
    EXPECT_EQ(run.model->selected_player, 4);
}

TEST(LauncherScript, AnExitCodeSetElsewhereStopsTheScript) {
    ScriptRun run("player:2");
    // Three frames would be enough to run the command and reach the end of the script, yet neither
    // the selection nor the exit code may change.
    run.model->exit_code = kLauncherPlay;
    run.frames(3);
    EXPECT_EQ(run.model->selected_player, 0);
    EXPECT_EQ(run.model->exit_code, kLauncherPlay);
}

TEST(LauncherScript, CaptureWithoutAPictureWritesNothing) {
    // A width of 0 or a negative height is turned down with 0, the result for nothing written.
    EXPECT_EQ(launcher_capture_png("/nonexistent/x.png", 0, 10), 0);
    EXPECT_EQ(launcher_capture_png("/nonexistent/x.png", 10, -1), 0);
}

}  // namespace
