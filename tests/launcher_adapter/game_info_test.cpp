// The game-information record the PlayStation game hands to the launcher, and where the launcher
// finds config.ini and keybinds.ini (with the start-up layer's directory rule installed, as at
// bring-up).
#include "launcher_adapter/yb_game_info.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher_adapter/yb_lan_lobby.h"
#include "launcher_adapter/yb_media_check.h"
#include "launcher_adapter/yb_mod_provider.h"
#include "launcher_adapter/yb_netplay_table.h"
#include "tests/support/scoped_env.h"

namespace {

// Zeroes the record before filling it, so a field the filler leaves alone reads as 0 or null. The
// title, the region and the literals in the middle of the call are the same for each test, so the
// fixed values checked below depend on them. The record keeps the languages pointer itself, so the
// caller's array must outlive the record.
MirvekLauncherCGameInfo filled(int32_t players, bool vulkan = true, const char* const* languages = nullptr,
                               int32_t language_count = 0, int32_t rematch = 0) {
    MirvekLauncherCGameInfo info = {};
    yb_fill_psx_launcher_game_info(&info, "Game", "NTSC-U", players, vulkan, false, true, 1, languages,
                                   language_count, rematch);
    return info;
}

// The filler sets process-wide values the media checks and the netplay table read; each test
// puts them back as it found them.
class GameInfo : public ::testing::Test {
protected:
    void SetUp() override {
        players_ = g_lnch_game_players;
        netplay_ = g_lnch_netplay_available;
    }
    // Runs even when an ASSERT has ended the test body early, so a failed case cannot leave its
    // player count behind for another suite.
    void TearDown() override {
        g_lnch_game_players = players_;
        g_lnch_netplay_available = netplay_;
    }
    int32_t players_ = 0;
    bool netplay_ = false;
};

TEST_F(GameInfo, PlayersAndTheNetplayTable) {
    struct Case {
        int32_t players;
        bool netplay;
    };
    // The cases straddle both ends of the netplay range: 1 and 6 players get none, 2 and 5 do. A
    // change to either limit therefore fails at the player count that the trace names.
    for (const Case c : {Case{1, false}, Case{2, true}, Case{5, true}, Case{6, false}}) {
        SCOPED_TRACE(c.players);
        const MirvekLauncherCGameInfo info = filled(c.players);
        EXPECT_EQ(info.players, c.players);
        EXPECT_EQ(info.netplay_available, c.netplay ? 1 : 0);
        EXPECT_EQ(info.netplay, c.netplay ? &g_lnch_netplay_callbacks : nullptr);
        // The same decision is kept twice, as a field of the record and as a process-wide flag,
        // and the two must agree.
        EXPECT_EQ(g_lnch_netplay_available, c.netplay);
        EXPECT_EQ(g_lnch_game_players, c.players);
    }
}

TEST_F(GameInfo, FixedValuesHooksAndTheProvider) {
    const MirvekLauncherCGameInfo info = filled(2);
    EXPECT_STREQ(info.title, "Game");
    EXPECT_STREQ(info.subtitle, "NTSC-U");
    EXPECT_STREQ(info.platform_name, "PLAYSTATION");
    EXPECT_STREQ(info.platform_id, "psx");
    EXPECT_STREQ(info.media_noun, "Disc");
    EXPECT_EQ(info.pad_mode_per_player, 1);
    EXPECT_EQ(info.hide_controller_panel, 1);
    EXPECT_EQ(info.default_pad_mode, 1);
    EXPECT_EQ(info.disc_verify, yb_disc_verify);
    EXPECT_EQ(info.memcard_inspect, yb_memcard_inspect);
    EXPECT_EQ(info.bios_verify, yb_bios_verify);
    // Compares pointers, so the provider function has to return the same object each time it is
    // called.
    EXPECT_EQ(info.mod_provider, KrovanethV4::mod_runtime_launcher_provider());
    EXPECT_EQ(info.shortcut_count, 2);
    EXPECT_STREQ(info.shortcut_labels[0], "Rewind");
    EXPECT_STREQ(info.shortcut_labels[1], "Save states");
    EXPECT_EQ(info.offers_fmv_filter, 1);
    EXPECT_EQ(info.offers_frame_interp, 0);
}

TEST_F(GameInfo, RenderersLanguagesAndRematch) {
    MirvekLauncherCGameInfo info = filled(2, true);
    // An ASSERT, because the three labels are indexed next and a shorter list must stop the test
    // here.
    ASSERT_EQ(info.renderer_count, 3);
    EXPECT_STREQ(info.renderer_labels[0], "Software");
    EXPECT_STREQ(info.renderer_labels[1], "OpenGL (Recommended)");
    EXPECT_STREQ(info.renderer_labels[2], "Vulkan");
    EXPECT_EQ(filled(2, false).renderer_count, 2);

    const char* const languages[] = {"English", "Japanese", "French"};
    info = filled(2, true, languages, 3);
    EXPECT_EQ(info.language_labels, languages);
    EXPECT_EQ(info.language_count, 3);
    // Labels and count stand or fall together. Labels with a count of 0, and a count of 3 without
    // labels, both give a null pointer and 0, so a reader never meets a count with no array behind
    // it.
    info = filled(2, true, languages, 0);
    EXPECT_EQ(info.language_labels, nullptr);
    EXPECT_EQ(info.language_count, 0);
    info = filled(2, true, nullptr, 3);
    EXPECT_EQ(info.language_labels, nullptr);
    EXPECT_EQ(info.language_count, 0);

    // The fixture does not save the LAN endpoint, so this test keeps a copy and puts it back on
    // its last line.
    const std::string endpoint = g_lnch_lan_endpoint;
    g_lnch_lan_endpoint.clear();
    info = filled(2, true, nullptr, 0, 1);
    EXPECT_EQ(info.lan_lobby_active, 1);
    // An empty endpoint is handed over as null, not as an empty string, while the lobby still
    // counts as active.
    EXPECT_EQ(info.lan_endpoint, nullptr);
    g_lnch_lan_endpoint = "192.168.1.4:7000";
    info = filled(2, true, nullptr, 0, 1);
    EXPECT_STREQ(info.lan_endpoint, "192.168.1.4:7000");
    // The endpoint setting still holds an address here. The null result shows that the rematch
    // argument alone decides whether it is passed on.
    info = filled(2, true, nullptr, 0, 0);
    EXPECT_EQ(info.lan_lobby_active, 0);
    EXPECT_EQ(info.lan_endpoint, nullptr);
    g_lnch_lan_endpoint = endpoint;
}

TEST_F(GameInfo, SidecarPathsBesideTheExecutableOrTheAppImage) {
    {
        // The inner block ends this override before the second one is made, so the two never
        // overlap.
        ScopedEnv appimage("APPIMAGE", nullptr);
        yb_mvu_set_sidecar_paths("/opt/game/bin/psx-runtime");
        EXPECT_EQ(g_mvu_config_ini_path, "/opt/game/bin/config.ini");
        EXPECT_EQ(g_mvu_keybinds_path, "/opt/game/bin/keybinds.ini");
        // Without an executable path the files are looked for in the current directory.
        yb_mvu_set_sidecar_paths(nullptr);
        EXPECT_EQ(g_mvu_config_ini_path, "./config.ini");
        EXPECT_EQ(g_mvu_keybinds_path, "./keybinds.ini");
    }
    ScopedEnv appimage("APPIMAGE", "/home/user/Games/Game.AppImage");
    // An AppImage runs from a temporary read-only mount, so the directory of the executable is no
    // place for settings. The directory of the AppImage file wins over the path passed here.
    yb_mvu_set_sidecar_paths("/tmp/.mount_Game/usr/bin/psx-runtime");
    EXPECT_EQ(g_mvu_config_ini_path, "/home/user/Games/config.ini");
    EXPECT_EQ(g_mvu_keybinds_path, "/home/user/Games/keybinds.ini");
    // The paths are set before the record is filled, and the record must show the AppImage pair,
    // not the ones from the block above.
    const MirvekLauncherCGameInfo info = filled(2);
    EXPECT_STREQ(info.config_ini_path, "/home/user/Games/config.ini");
    EXPECT_STREQ(info.keybinds_path, "/home/user/Games/keybinds.ini");
}

}  // namespace
