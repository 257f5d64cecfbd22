// Start-up arms the game options store from game_options.toml beside game.toml, with the options
// file in the writable-state directory; a rejected list only costs the run its saved options.
#include <gtest/gtest.h>

#include "config/game_options.h"
#include "frontend/frontend_state.h"
#include "frontend/startup.h"
#include "tests/frontend/frontend_fixtures.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own game folder. settle() then runs the start-up configuration inside the
// test process, as if psx-runtime had been launched from that folder, and keeps what it printed in
// stdout_.
class GameOptionsStartup : public testing::Test {
protected:
    void SetUp() override {
        frontend_state_reset();
        exe_dir_ = dir_.path() / "game";
        write_text(exe_dir_ / "game.toml", minimal_game_toml());
        argv0_ = (exe_dir_ / "psx-runtime").string();
    }
    void TearDown() override {
        // The store outlives a test, so it is configured with nulls and a count of 0 here, before
        // the temporary folder holding its file goes away with the fixture.
        game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        frontend_state_reset();
    }
    int settle() {
        const char* argv[] = {argv0_.c_str(), "--memcard-dir", "state", "--no-launcher"};
        // v_ keeps a pointer into argv0_, so the string must not change while v_ is in use.
        v_.argv0 = argv0_.c_str();
        // The defaults go in first because cmdline_parse is handed the same net settings; the
        // other order would overwrite anything it put there.
        psx_netplay_config_defaults(&v_.net);
        cmdline_parse(4, argv, &v_.line, &v_.net);
        testing::internal::CaptureStdout();
        const ScopedWorkingDir in_exe_dir(exe_dir_);  // "state" is relative to the working folder
        const int status = startup_settle_configuration(&v_);
        stdout_ = testing::internal::GetCapturedStdout();
        return status;
    }

    TempDir dir_;
    ScopedEnv no_appimage_{"APPIMAGE", nullptr};
    fs::path exe_dir_;
    std::string argv0_, stdout_;
    StartupValues v_;
};

TEST_F(GameOptionsStartup, ArmsTheStoreWithTheGamesOptionsFile) {
    write_text(exe_dir_ / "game_options.toml",
               "[[option]]\nname = \"difficulty\"\naddr = \"800A0000\"\nsize = 1\nmax = 3\n");
    // The folder comes from --memcard-dir, the file name from the id in minimal_game_toml.
    const fs::path file = exe_dir_ / "state" / "SLUS-01234.options";
    write_text(file, "difficulty=2\n");
    ASSERT_EQ(settle(), 0);
    EXPECT_NE(stdout_.find("krovaneth: game options persistence armed (1 field(s)) -> " + file.string() + "\n"),
              std::string::npos)
        << stdout_;
    // A store of 0 comes back as the saved 2, which shows that the file was read and not merely
    // named in the message.
    EXPECT_EQ(psx_game_option_store(0x800A0000, 0), 2u);
}

TEST_F(GameOptionsStartup, ARejectedListIsReportedAndStartUpContinues) {
    write_text(exe_dir_ / "game_options.toml", "[[option]]\nname = \"x\"\naddr = \"10\"\nsize = 3\n");
    ASSERT_EQ(settle(), 0);
    EXPECT_NE(stdout_.find("krovaneth: game_options.toml ignored: game_options [[option]] 'x' size must be 1 or 2: 3\n"),
              std::string::npos)
        << stdout_;
    EXPECT_EQ(stdout_.find("persistence armed"), std::string::npos);
}

}  // namespace
