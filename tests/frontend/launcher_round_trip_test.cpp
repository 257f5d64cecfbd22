// The launcher round trip: the conversions between the frontend's values and the launcher's record
// as tables; a run whose launcher answers Play with edits made through the launcher model's own
// editors (settings.toml, bios.cfg and disc.cfg written, dead zones converted, keys the launcher
// does not show kept); the game description and the readiness checks the window opens with; the
// other answers (no window, relaunch) in process; and the real launcher, run by psx-runtime-testrom
// on an Xvfb screen of the test's own and driven by its automation script: closed, it ends the
// program with the closed-launcher line and status 0; its PLAY saves the choices and starts the game.
#include "frontend/launcher_round_trip.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "config/user_settings.h"
#include "core/bios_backend.h"
#include "frontend/frontend_state.h"
#include "frontend/host_osd.h"
#include "frontend/session_pass.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings_editors.h"
#include "launcher/launcher_ng_capi.h"
#include "launcher_adapter/yb_lan_lobby.h"
#include "launcher_adapter/yb_lan_protocol.h"
#include "launcher_adapter/yb_media_check.h"
#include "launcher_adapter/yb_netplay_table.h"
#include "net/psx_lobby_client.h"
#include "tests/support/background_child.h"
#include "tests/support/child_output.h"
#include "tests/support/death_test_style.h"
#include "tests/support/free_port.h"
#include "tests/support/iso9660_writer.h"
#include "tests/support/lobby_socket_pair.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary mode, so comparisons are byte for byte. A file that cannot be opened gives an
// empty string, the same as an empty file, so tests that care about the difference ask fs::exists
// as well.
std::string text_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(LauncherRoundTrip, ConversionsAsTables) {
    // The rows fit whole multiples of 320 held between 1 and 4: 1279 / 320 gives 3, 1920 / 320
    // gives 6 and is cut to 4, and zero or negative widths give 1.
    const int32_t scale[][2] = {{900, 2}, {1280, 4}, {0, 1}, {639, 1}, {640, 2}, {1279, 3}, {1920, 4}, {-5, 1}};
    for (const auto& c : scale) EXPECT_EQ(round_trip_window_scale(c[0]), c[1]) << c[0];
    // Raw dead zone to percent rounds to the nearest: 163 x 100 / 32767 is 0.497 and gives 0,
    // while 164 gives 0.5005 and so 1. Values above 32767 stop at 100.
    const int32_t percent[][2] = {{3277, 10}, {0, 0}, {32767, 100}, {163, 0}, {164, 1}, {40000, 100}};
    for (const auto& c : percent) EXPECT_EQ(round_trip_deadzone_percent(c[0]), c[1]) << c[0];
    // The way back cuts the fraction off: 10 x 32767 / 100 is 3276.7 and gives 3276. So 3277 may
    // come back one lower, but 3276 still rounds to 10 %, and repeated trips settle there.
    const int32_t value[][2] = {{10, 3276}, {0, 0}, {100, 32767}, {15, 4915}, {150, 32767}};
    for (const auto& c : value) EXPECT_EQ(round_trip_deadzone_value(c[0]), c[1]) << c[0];
    // The two flags say whether Vulkan and software may be shown. A renderer whose flag is off
    // falls back to 1, and so do values outside 0 to 2, even with both flags on.
    const struct {
        int32_t renderer;
        bool vulkan, software;
        int32_t shown;
    } renderers[] = {{2, false, false, 1}, {2, true, false, 2}, {1, false, false, 1}, {0, false, false, 1},
                     {0, false, true, 0},  {-1, true, true, 1}, {3, true, true, 1}};
    for (const auto& c : renderers)
        EXPECT_EQ(round_trip_renderer_shown(c.renderer, c.vulkan, c.software), c.shown) << c.renderer;
    // The index depends on the ratio and not on the exact pair: 32:18 lands on the same entry as
    // 16:9.
    EXPECT_EQ(round_trip_aspect_index(21, 9), 2);
    EXPECT_EQ(round_trip_aspect_index(16, 9), 1);
    EXPECT_EQ(round_trip_aspect_index(32, 18), 1);
    EXPECT_EQ(round_trip_aspect_index(4, 3), 0);
    // A count of 3 wins over a maximum of 4. Counts of 0 or 1 leave the choice to the game's own
    // number, as in the rows that give 4 and 3. The local slot must always fit, so slot 3 forces 4
    // slots. The result stays within 2 to 5: all zeros give 2, and slot 7 gives 5 instead of 8.
    const struct {
        int32_t count, max, slot, game;
        int32_t slots;
    } lobbies[] = {{1, 2, 3, 2, 4}, {3, 4, 1, 2, 3}, {0, 0, 0, 0, 2}, {0, 0, 0, 4, 4},
                   {9, 9, 0, 2, 5}, {2, 2, 7, 2, 5}, {1, 1, 0, 3, 3}};
    for (const auto& c : lobbies) {
        MirvekLauncherCNetplayLaunch l{};
        l.player_count = c.count;
        l.max_players = c.max;
        l.local_slot = c.slot;
        EXPECT_EQ(round_trip_netplay_slots(l, c.game), c.slots) << c.count << " " << c.max << " " << c.slot;
    }
}

// The launcher of these tests: what one run did, and how the next run answers.
struct StandIn {
    // Counted on every call, whatever the answer, so a test can tell that the launcher was opened
    // exactly once.
    int calls = 0;
    int answer = MIRVEK_LAUNCHER_PLAY;
    // The settings as they came in, copied before any edit: what a user would have seen when the
    // window opened.
    MirvekLauncherCSettings seen{};
    std::string bios_field, disc_out;
    // All zero unless a test fills it in, and then the answer starts no match.
    MirvekLauncherCNetplayLaunch launch{};
    // The game description as the window got it; its texts are copied, they live only for the call.
    bool had_info = false;
    // A plain copy of the record, pointers included. It is kept for its numbers, for comparing
    // addresses and for telling a null text from an empty one.
    MirvekLauncherCGameInfo info{};
    std::string title, subtitle, config_ini, keybinds, endpoint, current_disc, region;
    std::vector<std::string> languages;
};

// Building a std::string from a null pointer is undefined, so null becomes empty here. A test that
// must see the null itself looks at the copied record instead.
std::string text_or_empty(const char* text) { return text ? text : ""; }
StandIn s_launcher;

// Edits through the launcher model as its pages would: the window size and the shared dead zone
// each one step on, OpenGL to software, a BIOS and a disc chosen, port 3 a named gamepad.
int stand_in_window(const char*, MirvekLauncherCSettings* settings, MirvekLauncherCGameInfo* info,
                    const char* disc, const char* region, char* disc_out, size_t disc_out_size) {
    // The recording part runs for every answer, so tests that refuse the window can still inspect
    // what it was offered.
    ++s_launcher.calls;
    if (settings) s_launcher.seen = *settings;
    s_launcher.had_info = info != nullptr;
    if (info) {
        s_launcher.info = *info;
        s_launcher.title = text_or_empty(info->title);
        s_launcher.subtitle = text_or_empty(info->subtitle);
        s_launcher.config_ini = text_or_empty(info->config_ini_path);
        s_launcher.keybinds = text_or_empty(info->keybinds_path);
        s_launcher.endpoint = text_or_empty(info->lan_endpoint);
        s_launcher.languages.clear();
        for (int32_t i = 0; i < info->language_count; i++) s_launcher.languages.push_back(info->language_labels[i]);
    }
    s_launcher.current_disc = text_or_empty(disc);
    s_launcher.region = text_or_empty(region);
    // Any other answer returns with the settings and the disc buffer untouched, as a launcher that
    // was closed or never opened would leave them.
    if (s_launcher.answer != MIRVEK_LAUNCHER_PLAY) return s_launcher.answer;
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), settings, info, disc);
    // One step up from the fixture's 1280 gives a width of 1600. The dead zone step below goes
    // from 10 % to 15 %.
    launcher_model_cycle_window_size(model.get());
    launcher_model_cycle_deadzone_pct(model.get());
    // These are the model's working settings. Nothing set through this reference reaches the
    // caller before the commit below.
    MirvekLauncherCSettings& s = model->settings;
    s.renderer = 0;
    std::snprintf(s.bios_path, sizeof s.bios_path, "%s", s_launcher.bios_field.c_str());
    // Index 2 is port 3, and source 2 is a gamepad, the same value a port whose device text is
    // "gamepad" shows.
    s.input_source[2] = 2;
    std::snprintf(s.pad_device[2], sizeof s.pad_device[2], "%s", "Pad Two");
    // Set after the shared step, so port 3 ends at 100 % while ports 1 and 2 follow the shared 15
    // %. This shows that the ports are converted one by one.
    s.deadzone_pct[2] = 100;
    launcher_model_commit(model.get(), settings);
    // Written straight into the caller's record after the commit, so the commit cannot overwrite
    // it.
    settings->netplay_launch = s_launcher.launch;
    std::snprintf(disc_out, disc_out_size, "%s", s_launcher.disc_out.c_str());
    return MIRVEK_LAUNCHER_PLAY;
}

class RoundTripRun : public ::testing::Test {
protected:
    void SetUp() override {
        frontend_state_reset();
        // Set after the reset, which would otherwise undo it. The tests count on this width: it
        // shows as scale 4, and one step up is 1600.
        g_video_win_w = 1280;
        s_launcher = StandIn{};
        launcher_round_trip_set_window(stand_in_window);
        // No program is created at this path; only its name and its folder matter to these tests.
        exe_ = dir_.path() / "psx-runtime";
        v_.argv0 = exe_.c_str();
        v_.writable_dir = dir_.path();
        v_.players = 2;
    }
    // The window function and the frontend's values are process-wide, so they are put back for the
    // next test. The lobby flag is cleared by hand because a lobby launch leaves it at 1.
    void TearDown() override {
        launcher_round_trip_set_window(nullptr);
        frontend_state_reset();
        g_netplay_from_lobby = 0;
    }
    // Returns the round trip's own verdict, true when start-up should go on, and hands back what
    // it printed. Only standard output is captured; a test that wants the error stream captures it
    // around this call.
    bool run(int* status, std::string* out) {
        ::testing::internal::CaptureStdout();
        const bool go_on = launcher_round_trip_run(&v_, status);
        *out = ::testing::internal::GetCapturedStdout();
        return go_on;
    }
    TempDir dir_;
    fs::path exe_;
    StartupValues v_;
    ScopedEnv video_{"SDL_VIDEODRIVER", "dummy"};  // SDL starts without a display
};

TEST_F(RoundTripRun, APlayAnswerWithEditsIsWrittenBack) {
    // One key the launcher shows and one it does not: the first must survive the conversion to the
    // launcher's codes and back, the second must survive the rewrite of the file.
    const std::string before = "[video]\nvsync = \"off\"\n[netplay]\nlobby_url = \"wss://lobby.example/x\"\n";
    std::ofstream(dir_.path() / "settings.toml") << before;
    // 512 KiB is the size of a PlayStation BIOS image.
    const fs::path bios = dir_.write_file("my-bios.bin", std::vector<uint8_t>(512 * 1024, 1));
    const fs::path disc = dir_.write_file("game.iso", std::vector<uint8_t>(2048, 0));
    s_launcher.bios_field = bios.string();
    s_launcher.disc_out = disc.string();
    v_.pad_deadzone = {3277, 3277, 3277, 3277, 3277};
    v_.pad_device[1] = "gamepad";
    g_video_vsync = 0;  // as start-up read it from the file

    // Starts at a value no run is expected to store, so a status that was written can be told from
    // one left alone.
    int status = -1;
    std::string out;
    ASSERT_TRUE(run(&status, &out)) << out;
    ASSERT_EQ(s_launcher.calls, 1);
    // The two sides number VSync differently: Off is 0 in the frontend and 2 in the launcher. The
    // file check further down proves that the 2 is turned back into 0.
    EXPECT_EQ(s_launcher.seen.vsync, 2) << "the VSync button shows Off, as the file says";
    EXPECT_EQ(s_launcher.seen.deadzone_pct[0], 10) << "3277 shows as 10 %";
    EXPECT_EQ(s_launcher.seen.window_scale, 4);
    EXPECT_EQ(s_launcher.seen.backend_code, 2);
    EXPECT_EQ(s_launcher.seen.reserved3, 1);
    EXPECT_EQ(s_launcher.seen.widescreen, 0);
    // Without a bios.cfg the field stays empty, although a default BIOS will be used.
    EXPECT_EQ(s_launcher.seen.bios_path[0], 0) << "no preference yet";
    EXPECT_EQ(s_launcher.seen.input_source[0], 1);
    EXPECT_EQ(s_launcher.seen.pad_mode[0], 2) << "a keyboard port shows digital";
    EXPECT_EQ(s_launcher.seen.input_source[1], 2);
    EXPECT_EQ(s_launcher.seen.pad_device[1][0], 0) << "a generic pad text names no device";
    EXPECT_EQ(std::string(s_launcher.seen.memcard_path[0]), (dir_.path() / "card1.mcd").string());

    // The frontend took the answer.
    EXPECT_EQ(g_video_win_w, 1600);
    EXPECT_EQ(g_video_renderer, 0);
    EXPECT_EQ(v_.pad_deadzone[0], 4915) << "15 % back as 15 x 32767 / 100";
    EXPECT_EQ(v_.pad_deadzone[1], 4915);
    // Port 3 had its own 100 %, which is 32767, the top of the range.
    EXPECT_EQ(v_.pad_deadzone[2], 32767);
    EXPECT_EQ(v_.pad_device[2], "Pad Two");
    // Compared in canonical form, because the temporary folder may itself be reached through a
    // link.
    EXPECT_EQ(v_.bios_argument, fs::weakly_canonical(bios).string());
    EXPECT_TRUE(v_.bios_given);
    EXPECT_EQ(g_netplay_from_lobby, 0);

    // settings.toml holds the edits and keeps what the launcher does not show; the sidecars hold
    // the choices.
    const KrovanethV4::UserSettings s = KrovanethV4::load_user_settings(dir_.path() / "settings.toml");
    // A file that did not parse would make the value checks below meaningless, so the test stops
    // here.
    ASSERT_FALSE(s.parse_error);
    EXPECT_EQ(s.window_width.value, 1600);
    EXPECT_EQ(s.renderer.value, 0);
    EXPECT_EQ(s.pad_deadzone[0].value, 4915);
    EXPECT_EQ(s.pad_deadzone[2].value, 32767);
    EXPECT_EQ(s.pad_device[2].value, "Pad Two");
    EXPECT_EQ(s.vsync.value, 0) << text_of(dir_.path() / "settings.toml");
    // The value alone could be a default; this shows that the key really stands in the file.
    EXPECT_TRUE(s.vsync.present);
    EXPECT_EQ(s.lobby_url.value, "wss://lobby.example/x");
    EXPECT_EQ(text_of(dir_.path() / "bios.cfg"), fs::weakly_canonical(bios).string() + "\n");
    // The sidecar is compared with the value the run stored. If that were empty, a file holding a
    // lone newline would match, which is why the next check asks for a value.
    EXPECT_EQ(text_of(dir_.path() / "disc.cfg"), v_.configured_disc.string() + "\n");
    EXPECT_FALSE(v_.configured_disc.empty());
    // The picked disc also outranks game.toml's at the next start.
    EXPECT_EQ(s.disc_path.value, v_.configured_disc) << text_of(dir_.path() / "settings.toml");
    // Checks every file in the folder by name, so a leftover from any of the three written files
    // is caught.
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << "no temporary file is left";

    // The next run opens with what was saved: software stays software now that the file chose it.
    ASSERT_TRUE(run(&status, &out));
    // Renderer 0 is shown as 0 only while software may be shown, as in the conversion table;
    // otherwise it would fall back to 1.
    EXPECT_EQ(s_launcher.seen.renderer, 0);
    // 4915 x 100 / 32767 is 14.9998, which rounds to 15. Cutting it off would show 14, and the
    // dead zone would shrink a little with each PLAY.
    EXPECT_EQ(s_launcher.seen.deadzone_pct[0], 15);
    // 1600 / 320 is 5, held to 4: the launcher shows the same scale as for 1280.
    EXPECT_EQ(s_launcher.seen.window_scale, 4);
    EXPECT_EQ(std::string(s_launcher.seen.bios_path), fs::weakly_canonical(bios).string()) << "bios.cfg's choice";
}

TEST_F(RoundTripRun, AnEmptyBiosFieldChoosesTheBuiltInImage) {
    int status = -1;
    std::string out;
    ASSERT_TRUE(run(&status, &out));
    // The file is written even for the built-in image. A lone newline records that choice, while a
    // missing file means that nothing was chosen yet.
    EXPECT_EQ(text_of(dir_.path() / "bios.cfg"), "\n");
    EXPECT_EQ(v_.bios_argument, "bios/openbios.bin");
    // The path is filled in but marked as not given, which keeps the default apart from a BIOS the
    // user picked.
    EXPECT_FALSE(v_.bios_given);
    EXPECT_FALSE(fs::exists(dir_.path() / "disc.cfg")) << "no disc returned, none recorded";
}

// A settings.toml that does not parse, or that cannot be edited in place, stays as it is: PLAY
// says so in a line and in a toast the game's window shows.
TEST_F(RoundTripRun, ABrokenSettingsFileIsNotReplaced) {
    // The first text is a syntax error. The second is valid TOML, but [[video]] makes an array of
    // tables, so there is no single [video] table to edit in place.
    for (const char* text : {"[video\nrenderer = ", "# mine\n[[video]]\nrenderer = \"opengl\"\n"}) {
        std::ofstream(dir_.path() / "settings.toml") << text;
        // Clears the toast of the pass before; otherwise its text would satisfy the check in the
        // second pass.
        host_osd_reset_for_test();
        int status = -1;
        std::string out;
        ::testing::internal::CaptureStderr();
        // The run still says to go on: a settings file that cannot be written does not stop the
        // game from starting.
        ASSERT_TRUE(run(&status, &out));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(text_of(dir_.path() / "settings.toml"), text);
        EXPECT_NE(err.find("settings.toml was not written"), std::string::npos) << err;
        EXPECT_STREQ(host_osd_last_text(), "settings.toml not written; see the log") << text;
        // The toast is asked to stay for at least ten seconds, since it is raised before the
        // game's window is there to show it.
        EXPECT_GE(host_osd_last_ms(), 10000u);
    }
    host_osd_reset_for_test();
}

TEST_F(RoundTripRun, ALobbyLaunchBecomesTheNetplayConfiguration) {
    s_launcher.launch.active = 1;
    s_launcher.launch.local_slot = 1;
    s_launcher.launch.input_player = -1;
    s_launcher.launch.session_id = 77;
    s_launcher.launch.input_delay = 3;
    s_launcher.launch.input_prediction = 6;
    s_launcher.launch.player_count = 2;
    // The count and the maximum differ on purpose: the match must take the 2 players present and
    // not the 4 the lobby could hold.
    s_launcher.launch.max_players = 4;
    s_launcher.launch.slot_mask = 3;
    // Any non-zero value serves here; the configuration keeps it as an on/off flag, so this 5
    // comes out as 1.
    s_launcher.launch.rollback = 5;
    std::snprintf(s_launcher.launch.bind, sizeof s_launcher.launch.bind, "0.0.0.0:7778");
    std::snprintf(s_launcher.launch.peer, sizeof s_launcher.launch.peer, "127.0.0.1:7777");
    int status = -1;
    std::string out;
    ASSERT_TRUE(run(&status, &out));
    EXPECT_EQ(v_.net.enabled, 1);
    EXPECT_EQ(v_.net.slot, 1);
    EXPECT_EQ(v_.net.players, 2);
    EXPECT_EQ(v_.net.lobby_player_count, 2);
    EXPECT_EQ(v_.net.delay, 3);
    EXPECT_EQ(v_.net.prediction, 6);
    EXPECT_EQ(v_.net.rollback, 1);
    EXPECT_STREQ(v_.net.peer, "127.0.0.1:7777");
    // The flag marks a match that was started from a lobby. It outlives the run, and the fixture
    // clears it.
    EXPECT_EQ(g_netplay_from_lobby, 1);
    EXPECT_NE(out.find("krovaneth: launcher netplay slot=1 slots=2 mask=0x3 bind=0.0.0.0:7778 peer=127.0.0.1:7777 "
                       "session=77\n"),
              std::string::npos)
        << out;
}

// ICE chosen by the user (PSX_NET_TRANSPORT=ice) survives a launch from an online lobby, which
// carries its signals; outside one (a LAN lobby's launch) the match takes the launch's LAN road.
TEST_F(RoundTripRun, IceChosenByTheUserStaysForAnOnlineLobbyLaunchOnly) {
    // The case without a lobby runs first. The lobby sockets belong to one pass and are released
    // at its end.
    for (const bool online : {false, true}) {
        SCOPED_TRACE(online ? "in an online lobby" : "in no online lobby");
        std::unique_ptr<LobbySocketPair> lobby;
        if (online) {
            lobby = std::make_unique<LobbySocketPair>();
            // The client counts as being in a lobby only after the server's joined message, so the
            // message is sent first and its effect is checked before the launch is tried.
            lobby_server_says("{\"op\":\"joined\",\"lobby_id\":\"L-1\",\"session_id\":3,\"local_slot\":1,"
                              "\"host_endpoint\":\"127.0.0.1:1\",\"guest_endpoint\":\"127.0.0.1:2\"}");
            ASSERT_EQ(psx_lobby_in_lobby(), 1);
        }
        s_launcher.launch.active = 1;
        s_launcher.launch.local_slot = 1;
        std::snprintf(s_launcher.launch.bind, sizeof s_launcher.launch.bind, "0.0.0.0:7778");
        std::snprintf(s_launcher.launch.peer, sizeof s_launcher.launch.peer, "127.0.0.1:7777");
        // Set again on every pass: the first pass turns the transport to 0, and the second would
        // otherwise start from there and prove nothing.
        v_.net.transport = 1;
        int status = -1;
        std::string out;
        ASSERT_TRUE(run(&status, &out));
        EXPECT_EQ(v_.net.enabled, 1);
        EXPECT_EQ(v_.net.transport, online ? 1 : 0);
    }
}

TEST_F(RoundTripRun, NoWindowLeavesEverythingAlone) {
    std::ofstream(dir_.path() / "settings.toml") << "[video]\nrenderer = \"vulkan\"\n";
    s_launcher.answer = MIRVEK_LAUNCHER_NO_WINDOW;
    // A value that would not survive a conversion: 1234 shows as 4 %, and 4 % comes back as 1310.
    // Finding 1234 afterwards proves that no conversion was written back.
    v_.pad_deadzone[0] = 1234;
    int status = -1;
    std::string out;
    // No window is not an end: start-up goes on as if the launcher had been skipped, and the
    // status keeps its first value.
    EXPECT_TRUE(run(&status, &out));
    EXPECT_EQ(status, -1);
    EXPECT_EQ(s_launcher.calls, 1);
    EXPECT_EQ(text_of(dir_.path() / "settings.toml"), "[video]\nrenderer = \"vulkan\"\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "bios.cfg"));
    EXPECT_EQ(v_.pad_deadzone[0], 1234);
    EXPECT_EQ(out.find("launcher closed"), std::string::npos);
}

TEST_F(RoundTripRun, AStartDescribesTheGameToTheLauncher) {
    v_.title = "Den Game";
    v_.region = "(Europe)";
    // The serial's prefix also names a region, so the subtitle check below shows which of the two
    // sources wins.
    v_.game_id = "SLES-12345";
    v_.lock_mode = true;
    v_.pad_mode[0] = 1;
    v_.config.runtime.languages = {{"en", "English"}, {"fr", "French"}};
    v_.language = "fr";
    s_launcher.answer = MIRVEK_LAUNCHER_NO_WINDOW;
    int status = -1;
    std::string out;
    ASSERT_TRUE(run(&status, &out));
    ASSERT_TRUE(s_launcher.had_info);
    const MirvekLauncherCGameInfo& i = s_launcher.info;
    EXPECT_EQ(s_launcher.title, "Den Game");
    EXPECT_EQ(s_launcher.subtitle, "(Europe)") << "game.toml's region before the serial's";
    EXPECT_EQ(s_launcher.region, "(Europe)");
    EXPECT_STREQ(i.platform_id, "psx");
    EXPECT_STREQ(i.media_noun, "Disc");
    EXPECT_EQ(i.players, 2);
    EXPECT_EQ(i.netplay_available, 1);
    EXPECT_EQ(i.netplay, &g_lnch_netplay_callbacks);
    EXPECT_EQ(i.renderer_count, 2) << "Vulkan is not offered";
    EXPECT_EQ(i.pad_mode_per_player, 0) << "lock_mode";
    EXPECT_EQ(i.default_pad_mode, 1);
    EXPECT_EQ(s_launcher.languages, (std::vector<std::string>{"English", "French"}));
    // The language is passed as its place in the list: "fr" is the second entry, so index 1.
    EXPECT_EQ(s_launcher.seen.language, 1);
    EXPECT_EQ(s_launcher.config_ini, (dir_.path() / "config.ini").string());
    EXPECT_EQ(s_launcher.keybinds, (dir_.path() / "keybinds.ini").string());
    EXPECT_NE(i.mod_provider, nullptr);
    EXPECT_EQ(i.disc_verify, &yb_disc_verify);
    EXPECT_EQ(i.bios_verify, &yb_bios_verify);
    EXPECT_EQ(i.lan_lobby_active, 0);
    EXPECT_EQ(i.lan_endpoint, nullptr);
    EXPECT_EQ(i.setup_required, 1) << "no disc yet";
    // The path and the serial are left in globals for the launcher's callbacks, which are plain
    // functions without a context of their own.
    ASSERT_NE(g_lnch_argv0, nullptr);
    EXPECT_EQ(std::string(g_lnch_argv0), exe_.string());
    EXPECT_EQ(g_lnch_expected_serial, "SLES-12345");

    // One player: no netplay; no title and no region: null texts; the serial names the region.
    v_.players = 1;
    v_.title.clear();
    v_.region.clear();
    v_.game_id = "SLUS-00001";
    v_.offer_vulkan = true;
    // The second run goes through the same values with only these fields changed, so each
    // difference below comes from one of them.
    ASSERT_TRUE(run(&status, &out));
    EXPECT_EQ(s_launcher.info.netplay_available, 0);
    EXPECT_EQ(s_launcher.info.netplay, nullptr);
    // The title depends on how the test program was built: a setup host supplies a name of its
    // own, any other build passes the missing title on as null.
    if (s_launcher.info.codegen_host) {
        EXPECT_FALSE(s_launcher.title.empty()) << "the setup host names the game it was built for";
    } else {
        EXPECT_EQ(s_launcher.info.title, nullptr);
    }
    EXPECT_EQ(s_launcher.subtitle, "(USA)");
    EXPECT_EQ(s_launcher.info.renderer_count, 3);
}

TEST_F(RoundTripRun, ReadinessChecksSettleTheBiosAndDiscFields) {
    fs::create_directories(dir_.path() / "bios");
    const fs::path good = dir_.write_file("bios/good.bin", std::vector<uint8_t>(512 * 1024, 0x11));
    const fs::path shorter = dir_.write_file("bios/short.bin", std::vector<uint8_t>(16, 0x11));
    // Confirms up front that the check accepts the made-up image; otherwise a failure in the table
    // could come from the file instead of the run.
    MirvekLauncherCBiosVerify probe{};
    ASSERT_TRUE(yb_bios_verify(good.c_str(), &probe) && probe.ok) << probe.message;
    // An empty path asks about the built-in image. Whether it is there depends on where the tests
    // run, so the expected readiness is computed from this answer.
    MirvekLauncherCBiosVerify built_in{};
    yb_bios_verify("", &built_in);
    IsoImageSpec spec;
    spec.files = {{"SYSTEM.CNF", bytes_of("BOOT = cdrom:\\SLUS_000.01;1\r\n")}};
    const fs::path iso = dir_.write_file("game.iso", build_iso9660(spec).cooked);
    // 32 sectors reach past sector 16, where ISO 9660 keeps its volume descriptor. The file is
    // long enough to be read there, and what it holds is only zeros.
    const fs::path blank = dir_.write_file("blank.iso", std::vector<uint8_t>(32 * 2048, 0));
    // The first case names this file by way of bios/../bios, so the field must show the cleaned-up
    // path and not the text it was given.
    const std::string shown = fs::weakly_canonical(good).string();
    const struct {
        const char* what;
        fs::path bios, disc;
        std::string bios_shown;
        bool disc_kept, ready;
    } kCases[] = {
        {"both pass", dir_.path() / "bios" / ".." / "bios" / "good.bin", iso, shown, true, true},
        {"a BIOS that fails is cleared", shorter, iso, "", true, built_in.ok != 0},
        {"a disc without a volume is cleared", good, blank, shown, false, false},
        {"a missing disc is cleared", good, dir_.path() / "gone.iso", shown, false, false},
    };
    for (const auto& c : kCases) {
        // All three fields are set again for each case, so no case depends on what the run before
        // did to them.
        v_.bios_argument = c.bios.string();
        v_.bios_given = true;
        v_.configured_disc = c.disc;
        s_launcher.answer = MIRVEK_LAUNCHER_NO_WINDOW;
        int status = -1;
        std::string out;
        ASSERT_TRUE(run(&status, &out)) << c.what;
        EXPECT_EQ(std::string(s_launcher.seen.bios_path), c.bios_shown) << c.what;
        // A disc that is kept is passed on as the text it came in, unlike the BIOS path, which is
        // shown in canonical form.
        EXPECT_EQ(s_launcher.current_disc, c.disc_kept ? c.disc.string() : "") << c.what;
        EXPECT_EQ(s_launcher.info.setup_required, c.ready ? 0 : 1) << c.what;
    }
}

// --disc reaches the launcher, and only the setup host, which holds no game, needs generated
// sources before its wizard can finish: a build with a backend asks only for the files.
TEST_F(RoundTripRun, AnExplicitDiscOpensTheLauncherAndOnlyTheSetupHostNeedsSources) {
    IsoImageSpec spec;
    spec.files = {{"SYSTEM.CNF", bytes_of("BOOT = cdrom:\\SLUS_000.01;1\r\n")}};
    const fs::path iso = dir_.write_file("given.iso", build_iso9660(spec).cooked);
    // An empty backend is enough, because only its presence in the registry matters here and none
    // of its functions is called. The objects are static because the registry is given their
    // addresses.
    static const PsxBiosImage kImage{};
    static const PsxBiosBackend kBackend{&kImage, nullptr, nullptr, nullptr, 0};
    static const PsxBiosBackend* const kHolds[] = {&kBackend};
    // The registry is shared by the whole test program, so its list and count are kept and put
    // back after each case.
    const PsxBiosBackend* const* saved = psx_bios_registry;
    const uint32_t saved_count = psx_bios_registry_count;
    const struct {
        const char* what;
        bool holds_game, given;
        // Fixed where the answer is known; -1 means that it follows from the built-in BIOS check
        // at run time.
        int setup_required;
    } kCases[] = {
        {"setup host, --disc", false, true, -1},  // ready when the built-in BIOS is
        {"setup host, no disc", false, false, 1},
        {"a build with its game, no disc", true, false, 0},
        {"a build with its game, --disc", true, true, 0},
    };
    for (const auto& c : kCases) {
        psx_bios_registry_set(c.holds_game ? kHolds : nullptr, c.holds_game ? 1 : 0);
        // Each case starts without a BIOS and without a remembered disc, so a disc can come only
        // from the command line values set below.
        v_.bios_argument.clear();
        v_.bios_given = false;
        v_.configured_disc.clear();
        v_.line.has_disc = c.given;
        v_.line.disc_path = c.given ? iso.string() : "";
        s_launcher.answer = MIRVEK_LAUNCHER_NO_WINDOW;
        int status = -1;
        std::string out;
        const bool went_on = run(&status, &out);
        // Asked while the case's registry is still in place, so the check sees the same conditions
        // as the run it is compared with.
        MirvekLauncherCBiosVerify built_in{};
        yb_bios_verify("", &built_in);
        // Put back before the first ASSERT, which leaves the test on failure and would otherwise
        // pass the changed registry on to later tests.
        psx_bios_registry_set(saved, saved_count);
        ASSERT_TRUE(went_on) << c.what;
        // A disc from the command line reaches the launcher as an absolute path, so it no longer
        // depends on the working folder.
        EXPECT_EQ(s_launcher.current_disc, c.given ? fs::absolute(iso).string() : "") << c.what;
        EXPECT_EQ(s_launcher.info.setup_required, c.setup_required >= 0 ? c.setup_required : built_in.ok ? 0 : 1)
            << c.what;
    }
}

// The hand-over ends the process, so it runs in a death test's child. Such a test matches only the
// error stream, so standard output is joined to it; without buffering, the relaunch line comes out
// before the error, in the order the pattern expects.
TEST_F(RoundTripRun, ARelaunchAnswerHandsOverToTheRebuiltProgram) {
    s_launcher.answer = MIRVEK_LAUNCHER_RELAUNCH;
    int status = -1;
    // Nothing was rebuilt here, so the hand-over finds no program and ends the process.
    EXPECT_EXIT(
        {
            dup2(2, 1);  // the relaunch line goes to standard output
            setvbuf(stdout, nullptr, _IONBF, 0);
            launcher_round_trip_run(&v_, &status);
        },
        ::testing::ExitedWithCode(1), "krovaneth: relaunch after generate/rebuild\n.*relaunch requested but no path");
}

TEST_F(RoundTripRun, QuittingAtARematchLeavesTheLobbyAndEndsWithStatusZero) {
    // This process hosts a LAN lobby on loopback, as a host returning from its match does.
    const ScopedWorkingDir cwd(dir_.path());
    // Keeps the lobby's traffic on this machine while the test hosts. It is a process-wide switch,
    // turned off again once the rematch is over.
    yb_np_lan_confine_to_loopback(1);
    const int port = free_loopback_udp_port();
    ASSERT_GT(port, 0);
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "127.0.0.1:%d", port);
    ASSERT_EQ(g_lnch_netplay_callbacks.create(nullptr, "Den", endpoint, "", nullptr, 1, 2), 0);
    // The lobby record is a file in the working folder, which is why the test moved into its own
    // folder first. Its removal later shows that the host left.
    ASSERT_TRUE(fs::exists(dir_.path() / "netplay_lan_lobby.txt"));
    fs::create_directories(dir_.path() / "tools");  // the disc preparation is there to offer
    std::ofstream(dir_.path() / "tools" / "prepare_disc.py") << "\n";
    s_launcher.answer = MIRVEK_LAUNCHER_QUIT;
    // Gives the rematch a file it could change; the test ends by comparing it byte for byte.
    std::ofstream(dir_.path() / "settings.toml") << "[video]\nrenderer = \"opengl\"\n";
    int status = -1;
    ::testing::internal::CaptureStdout();
    // run() covers only the first launcher, so the rematch is called and captured by hand. False
    // together with status 0 means that the program ends normally.
    EXPECT_FALSE(launcher_round_trip_rematch(&v_, &status));
    const std::string out = ::testing::internal::GetCapturedStdout();
    yb_np_lan_confine_to_loopback(0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(s_launcher.calls, 1);
    ASSERT_TRUE(s_launcher.had_info);
    EXPECT_EQ(s_launcher.info.lan_lobby_active, 1) << "the rematch shows the lobby it came from";
    EXPECT_EQ(s_launcher.endpoint, endpoint);
    // There is no disc here either, and a first run would therefore ask for setup, as the
    // description test shows.
    EXPECT_EQ(s_launcher.info.setup_required, 0) << "no readiness checks at a rematch";
    EXPECT_FALSE(fs::exists(dir_.path() / "netplay_lan_lobby.txt")) << "the host left its lobby";
    EXPECT_EQ(g_lnch_hosting_lan, 0);
    EXPECT_EQ(out.find("rematch from lobby"), std::string::npos);
    EXPECT_EQ(text_of(dir_.path() / "settings.toml"), "[video]\nrenderer = \"opengl\"\n");
    // The script created above would make the offer possible, so the null pointer comes from this
    // being a rematch. The run below, in the same folder, is the counter-check.
    EXPECT_EQ(s_launcher.info.prepare_disc, nullptr) << "a rematch offered the disc preparation";
    // The first run offers it.
    s_launcher = StandIn{};
    s_launcher.answer = MIRVEK_LAUNCHER_NO_WINDOW;
    std::string first_out;
    ASSERT_TRUE(run(&status, &first_out));
    ASSERT_TRUE(s_launcher.had_info);
    EXPECT_NE(s_launcher.info.prepare_disc, nullptr);
}

// The real launcher on a screen of its own, closed by its script.
TEST(LauncherRoundTripWindow, AScriptedLauncherThatClosesEndsTheProgramWithStatusZero) {
    XvfbServer xvfb(1280, 1024);
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    TempDir dir;
    std::ofstream(dir.path() / "game.toml") << "[game]\nname = \"Round Trip\"\nexe = \"" << PSX_GUEST_DIR
                                            << "/session_exit.exe\"\nentry_pc = \"80180000\"\n"
                                            << "[recompiler]\nseeds = \"seeds.txt\"\n";
    // An all-zero disc is enough, because this launcher is closed before anything is played.
    std::ofstream(dir.path() / "game.iso", std::ios::binary) << std::string(32 * 2048, '\0');
    const fs::path exe = child_program_in(dir.path() / "bin", std::string(PSX_TOOLS_DIR) + "/../psx-runtime-testrom");
    const fs::path settings = exe.parent_path() / "settings.toml";
    // The checks compare the state before and after, so they hold whether or not the program's
    // folder already has a settings file.
    const bool had_settings = fs::exists(settings);
    const std::string settings_before = had_settings ? text_of(settings) : "";
    // The removed variables could keep the launcher from opening or send SDL to another video
    // driver. The script has two commands, a wait and a quit, and the program's own count of them
    // is checked below.
    const ChildResult r = run_child({"env", "-C", dir.path().string(), "-u", "PSX_HEADLESS", "-u", "PSX_NO_LAUNCHER",
                                     "-u", "SDL_VIDEODRIVER", "DISPLAY=" + xvfb.display(), "ZOR_SCRIPT=wait:3;quit",
                                     window_child_leak_check_off(), exe.string(), "--launcher", "--game",
                                     (dir.path() / "game.toml").string(), "--disc",
                                     (dir.path() / "game.iso").string(), "--memcard-dir", dir.path().string()});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("[dbg] script: 2 commands\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("krovaneth: launcher closed; exiting.\n"), std::string::npos) << r.out << r.err;
    // This line is the sign that guest code began to run; the PLAY tests look for the same text to
    // prove the opposite.
    EXPECT_EQ(r.out.find("executing from PC="), std::string::npos) << "the game never started";
    EXPECT_EQ(fs::exists(settings), had_settings);
    if (had_settings) EXPECT_EQ(text_of(settings), settings_before) << "a closed launcher writes nothing";
    EXPECT_FALSE(fs::exists(exe.parent_path() / "bios.cfg.tmp"));
}

// The real launcher answering Play: its script presses PLAY, and the game starts with the disc the
// launcher was given. The program runs from a link in the test's own folder, so settings.toml and
// the sidecars land there.
TEST(LauncherRoundTripWindow, PlayInTheScriptedLauncherSavesTheChoicesAndStartsTheGame) {
    XvfbServer xvfb(1280, 1024);
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    TempDir dir;
    // The disc is named here and not on the command line, so the launcher has to get it from the
    // game's file.
    std::ofstream(dir.path() / "game.toml") << "[game]\nname = \"Round Trip\"\nexe = \"" << PSX_GUEST_DIR
                                            << "/session_exit.exe\"\nentry_pc = \"80180000\"\ndisc = \"game.iso\"\n"
                                            << "[recompiler]\nseeds = \"seeds.txt\"\n";
    // Unlike the closing test, this one needs a disc with a real volume: the readiness checks
    // clear a blank one, and PLAY would not be ready.
    IsoImageSpec spec;
    spec.files = {{"SYSTEM.CNF", bytes_of("BOOT = cdrom:\\SLUS_000.01;1\r\n")}};
    const fs::path disc = dir.write_file("game.iso", build_iso9660(spec).cooked);
    const fs::path build = fs::weakly_canonical(fs::path(PSX_TOOLS_DIR) / "..");
    const fs::path exe = dir.path() / "psx-runtime-testrom";
    // The program takes the folder of the link as its own, not the folder of the build it points
    // to. Linking keeps the build free of the files this test writes.
    fs::create_symlink(build / "psx-runtime-testrom", exe);
    fs::create_directory_symlink(build / "bios", dir.path() / "bios");  // the bundled image beside it
    // PLAY after ticking "Skip launcher on boot" and confirming it.
    const ChildResult r = run_child({"env", "-C", dir.path().string(), "-u", "PSX_HEADLESS", "-u", "PSX_NO_LAUNCHER",
                                     "-u", "SDL_VIDEODRIVER", "DISPLAY=" + xvfb.display(),
                                     "ZOR_SCRIPT=wait:3;click:41,818;wait:2;click:481,496;wait:2;click:970,818;wait:3",
                                     window_child_leak_check_off(), exe.string(), "--launcher", "--game",
                                     (dir.path() / "game.toml").string(), "--memcard-dir", dir.path().string()});
    // The guest program ends by itself, so a run that really played also exits with 0; the two
    // output checks tell it from a closed launcher.
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("launcher closed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("executing from PC="), std::string::npos) << "the game started\n" << r.out << r.err;
    const KrovanethV4::UserSettings saved = KrovanethV4::load_user_settings(dir.path() / "settings.toml");
    ASSERT_FALSE(saved.parse_error);
    // Ticked by the first two clicks of the script, so it shows that edits made in the real window
    // reach the file.
    EXPECT_TRUE(saved.skip_launcher.present && saved.skip_launcher.value) << text_of(dir.path() / "settings.toml");
    EXPECT_TRUE(saved.window_width.present);
    EXPECT_EQ(text_of(dir.path() / "bios.cfg"), "\n") << "the bundled image was chosen";
    EXPECT_EQ(text_of(dir.path() / "disc.cfg"), disc.string() + "\n");
}

// What the user chose survives PLAY in the real launcher and the next start: a hand-edited
// settings.toml with VSync off, a volume, the 30-frame rewind interval, card 2 disabled, a
// comment and a key of the user's own goes through two PLAYs and keeps each.
TEST(LauncherRoundTripWindow, PlayAndARestartKeepTheHandEditedSettings) {
    XvfbServer xvfb(1280, 1024);
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    TempDir dir;
    std::ofstream(dir.path() / "game.toml") << "[game]\nname = \"Round Trip\"\nexe = \"" << PSX_GUEST_DIR
                                            << "/session_exit.exe\"\nentry_pc = \"80180000\"\ndisc = \"game.iso\"\n"
                                            << "[recompiler]\nseeds = \"seeds.txt\"\n";
    IsoImageSpec spec;
    spec.files = {{"SYSTEM.CNF", bytes_of("BOOT = cdrom:\\SLUS_000.01;1\r\n")}};
    dir.write_file("game.iso", build_iso9660(spec).cooked);
    const fs::path build = fs::weakly_canonical(fs::path(PSX_TOOLS_DIR) / "..");
    const fs::path exe = dir.path() / "psx-runtime-testrom";
    fs::create_symlink(build / "psx-runtime-testrom", exe);
    fs::create_directory_symlink(build / "bios", dir.path() / "bios");
    // Each line tests a different way to lose something: a comment, a value with different codes
    // on the two sides, an unknown key, and a setting whose value is false.
    std::ofstream(dir.path() / "settings.toml") << "# tuned by hand: no tearing on this panel\n[video]\nvsync = \"off\"\n"
                                                    "rewind_interval = 30\nmy_own_key = \"kept\"\n[audio]\nvolume = 35\n"
                                                    "[memcard]\nenable2 = false\n";
    // Two starts, because the second reads what the first one wrote. A value that changes a little
    // on each trip, or a key dropped at the first PLAY, shows up by then.
    for (int start = 0; start < 2; start++) {
        // The VSync and rewind variables are removed as well, so that the values tested can come
        // only from the file.
        const ChildResult r = run_child({"env", "-C", dir.path().string(), "-u", "PSX_HEADLESS", "-u", "PSX_NO_LAUNCHER",
                                         "-u", "SDL_VIDEODRIVER", "-u", "PSX_VSYNC", "-u", "PSX_REWIND_INTERVAL",
                                         "DISPLAY=" + xvfb.display(), "ZOR_SCRIPT=wait:3;click:970,818;wait:3",
                                         window_child_leak_check_off(), exe.string(), "--launcher", "--game",
                                         (dir.path() / "game.toml").string(), "--memcard-dir", dir.path().string()});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("executing from PC="), std::string::npos) << "start " << start << "\n" << r.out << r.err;
        const std::string text = text_of(dir.path() / "settings.toml");
        const KrovanethV4::UserSettings saved = KrovanethV4::load_user_settings(dir.path() / "settings.toml");
        ASSERT_FALSE(saved.parse_error) << text;
        EXPECT_EQ(saved.vsync.value, 0) << "start " << start << "\n" << text;
        EXPECT_EQ(saved.volume.value, 35) << text;
        EXPECT_EQ(saved.rewind_interval.value, 30) << text;
        // Asks for the key as well as its value, so a line that was dropped cannot pass as a card
        // that is switched off.
        EXPECT_TRUE(saved.memcard_enable2.present && !saved.memcard_enable2.value) << text;
        EXPECT_TRUE(saved.memcard_enable1.value) << text;
        // A search from the end limited to position 0 is a test for the beginning: the comment
        // must still open the file.
        EXPECT_EQ(text.rfind("# tuned by hand: no tearing on this panel\n", 0), 0u) << text;
        // The line breaks on both sides require the whole line, unchanged and not merged with its
        // neighbours.
        EXPECT_NE(text.find("\nmy_own_key = \"kept\"\n"), std::string::npos) << text;
    }
}

}  // namespace

namespace {

// A user's first run, under Xvfb with a home of its own: the game names no disc, the disc is given
// with --disc, the BIOS is the test-made image bundled beside the program. The launcher opens on the
// wizard, whose Continue leads to the launcher, and PLAY starts the game. The next start, with no
// --disc, shows the same choices: PLAY at once starts the game on the remembered disc.
TEST(LauncherRoundTripWindow, AFirstRunGoesThroughTheWizardToTheGameAndIsRememberedNextTime) {
    XvfbServer xvfb(1280, 1024);
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    TempDir dir;
    fs::create_directories(dir.path() / "home");
    // Names no disc, which is what makes the launcher open on the wizard at the first start.
    std::ofstream(dir.path() / "game.toml") << "[game]\nname = \"First Run\"\nexe = \"" << PSX_GUEST_DIR
                                            << "/session_exit.exe\"\nentry_pc = \"80180000\"\n"
                                            << "[recompiler]\nseeds = \"seeds.txt\"\n";
    IsoImageSpec spec;
    spec.files = {{"SYSTEM.CNF", bytes_of("BOOT = cdrom:\\SLUS_000.01;1\r\n")}};
    const fs::path disc = dir.write_file("game.iso", build_iso9660(spec).cooked);
    const fs::path build = fs::weakly_canonical(fs::path(PSX_TOOLS_DIR) / "..");
    const fs::path exe = dir.path() / "psx-runtime-testrom";
    fs::create_symlink(build / "psx-runtime-testrom", exe);
    fs::create_directory_symlink(build / "bios", dir.path() / "bios");
    fs::create_directory_symlink(build / "assets", dir.path() / "assets");
    // The pictures go into the build folder, not the temporary one, so they are still there to
    // look at after the test.
    const std::string shots = (build / "tests" / "launcher_shots").string();
    fs::create_directories(shots);
    // Runs the program once with the given script, with the same folder, home and display each
    // time. Both starts below pass false, so the disc comes from the file dialog at the first and
    // from what was remembered at the second.
    auto start = [&](const std::string& script, bool with_disc) {
        std::vector<std::string> argv = {"env", "-C", dir.path().string(), "-u", "PSX_HEADLESS", "-u", "PSX_NO_LAUNCHER",
                                         "-u", "SDL_VIDEODRIVER", "HOME=" + (dir.path() / "home").string(),
                                         "PATH=" + (dir.path() / "dialogs").string() + ":/usr/bin:/bin",
                                         "DISPLAY=" + xvfb.display(), "ZOR_SCRIPT=" + script,
                                         window_child_leak_check_off(), exe.string(), "--launcher", "--game",
                                         (dir.path() / "game.toml").string(), "--memcard-dir", dir.path().string()};
        if (with_disc) argv.insert(argv.end(), {"--disc", disc.string()});
        return run_child(argv);
    };
    // The desktop's file dialog, as a program of the test's own that answers with the disc.
    fs::create_directories(dir.path() / "dialogs");
    // The dialog answers with this cue sheet, which points to the image beside it. As the two
    // names differ, disc.cfg shows whether the picked file itself was remembered.
    std::ofstream(dir.path() / "game.cue") << "FILE \"game.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
    {
        // The inner block closes the file, so the script is complete on disk before anything runs
        // it.
        std::ofstream zenity(dir.path() / "dialogs" / "zenity");
        // Ignores its arguments and prints one path, the way the real dialog program reports a
        // chosen file. Its folder comes first in the child's PATH, so it is found before an
        // installed one.
        zenity << "#!/bin/sh\nprintf '%s\\n' '" << (dir.path() / "game.cue").string() << "'\n";
    }
    fs::permissions(dir.path() / "dialogs" / "zenity", fs::perms::owner_all);
    // The window a user gets (1100 x 880): Browse Disc, Continue to launcher (in sight below the
    // scrolling steps), then PLAY.
    const ChildResult first =
        start("wait:5;shot:" + shots + "/first_run_wizard.png;click:317,659;wait:5;shot:" + shots +
                  "/first_run_disc_picked.png;click:363,803;wait:3;click:970,818;wait:3",
              false);
    EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
    // This picture is taken after the click on Browse, so the line shows that the script got past
    // the dialog and did not hang there.
    EXPECT_NE(first.err.find("[dbg] shot -> " + shots + "/first_run_disc_picked.png"), std::string::npos) << first.err;
    EXPECT_EQ(first.out.find("launcher closed"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("executing from PC="), std::string::npos) << "the game started\n" << first.out << first.err;
    EXPECT_EQ(text_of(dir.path() / "disc.cfg"), (dir.path() / "game.cue").string() + "\n");
    EXPECT_EQ(text_of(dir.path() / "bios.cfg"), "\n") << "the bundled image stays chosen";

    // The next start: no wizard, the same disc and BIOS, and PLAY at once starts the game.
    const ChildResult again = start("wait:5;shot:" + shots + "/first_run_again.png;click:970,818;wait:3",
                                    false);
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    // The second script has no clicks for the wizard. If the wizard had opened again, the single
    // click on PLAY would not have started the game.
    EXPECT_NE(again.out.find("executing from PC="), std::string::npos) << "PLAY was not ready\n" << again.out << again.err;
    EXPECT_EQ(text_of(dir.path() / "disc.cfg"), (dir.path() / "game.cue").string() + "\n");
}

}  // namespace
