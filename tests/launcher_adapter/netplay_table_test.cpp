// The netplay callback table: which slots the game fills, the setters' clamps and what the getters
// show outside a lobby, in an online lobby with capabilities, in a LAN lobby and with digital pads
// forced; a host's setters pushing the capabilities to the lobby server; the player name and lobby
// URL saved to settings.toml, which is never overwritten when it does not parse.
#include "launcher_adapter/yb_netplay_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "frontend/frontend_state.h"
#include "launcher/launcher_api_records.h"
#include "launcher_adapter/yb_lan_lobby.h"
#include "tests/support/lobby_socket_pair.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
// The tests call the launcher's operations through this reference, so the pointer stored in each
// slot used is checked along with the function behind it. The first argument is passed as nullptr
// throughout, matching the table's own null user value.
const MirvekLauncherCNetplayCallbacks& T = g_lnch_netplay_callbacks;

// Binary mode keeps the bytes as they are on disk, so a comparison shows whether a file was
// touched at all. A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The table works on process-wide globals, so the fixture resets them both before and after each
// test; otherwise one test's LAN flag or settings path would leak into the next.
class NetplayTable : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        pair_.reset();
        reset();
    }
    // Later expectations rest on these starting values: delay 2, prediction 4, rollback and
    // multitap analog on, the rest off. An empty settings path keeps setters from writing a file
    // until a test names one.
    static void reset() {
        psx_lobby_disconnect();
        psx_lobby_set_display_name("");
        g_lnch_lobby_input_delay = 2;
        g_lnch_lobby_input_prediction = 4;
        g_lnch_rollback = 1;
        g_lnch_force_turn = 0;
        g_lnch_force_input_relay = 0;
        g_lnch_multitap_analog = 1;
        g_lnch_hosting_lan = 0;
        g_lnch_joined_lan = 0;
        g_force_digital_pads = 0;
        g_lnch_lobby_url.clear();
        g_lnch_settings_path.clear();
    }
    void connect_client() { pair_ = std::make_unique<LobbySocketPair>(); }
    // Needs connect_client() first, since pair_ is null until then. Each call returns only the
    // texts sent since the previous call, which is why the host test counts 1 and then 3.
    std::vector<std::string> sent() { return pair_->sent(); }
    std::unique_ptr<LobbySocketPair> pair_;
};

TEST_F(NetplayTable, TheGameFillsSlotsOneToFortyFiveOnly) {
    EXPECT_EQ(T.user, nullptr);
    // The slots this table fills itself; the lobby operations come with the LAN lobby and hosting.
    const void* filled[] = {
        reinterpret_cast<const void*>(T.default_url),     reinterpret_cast<const void*>(T.set_lobby_url),
        reinterpret_cast<const void*>(T.connect),         reinterpret_cast<const void*>(T.connected),
        reinterpret_cast<const void*>(T.set_player_name), reinterpret_cast<const void*>(T.player_name),
        reinterpret_cast<const void*>(T.is_host),         reinterpret_cast<const void*>(T.local_ready),
        reinterpret_cast<const void*>(T.all_ready),       reinterpret_cast<const void*>(T.last_error),
        reinterpret_cast<const void*>(T.clear_last_error), reinterpret_cast<const void*>(T.connecting),
    };
    for (const void* slot : filled) EXPECT_NE(slot, nullptr);
    // Views the record as an array of pointers, which holds only while each member is
    // pointer-sized. The index counts members from the start of the record, so inserting one moves
    // the range checked below.
    const void* const* slots = reinterpret_cast<const void* const*>(&T);
    for (int i = 46; i <= 66; ++i) EXPECT_EQ(slots[i], nullptr) << "slot " << i;
}

TEST_F(NetplayTable, SettersClampAndGettersShowTheAdapterValuesOutsideALobby) {
    // Delay is held to 2..20 (0 gives 2, 99 gives 20) and prediction to 2..16 (1 gives 2, 30 gives
    // 16). The switches turn any nonzero value given here, even -1, into 1.
    struct Case {
        int (*set)(void*, int);
        int (*get)(void*);
        int given, shown;
    } cases[] = {
        {T.input_delay_set, T.input_delay_get, 0, 2},          {T.input_delay_set, T.input_delay_get, 99, 20},
        {T.input_delay_set, T.input_delay_get, 7, 7},          {T.input_prediction_set, T.input_prediction_get, 1, 2},
        {T.input_prediction_set, T.input_prediction_get, 30, 16}, {T.input_prediction_set, T.input_prediction_get, 9, 9},
        {T.rollback_set, T.rollback_get, 0, 0},                {T.rollback_set, T.rollback_get, 5, 1},
        {T.force_turn_set, T.force_turn_get, 3, 1},            {T.force_input_relay_set, T.force_input_relay_get, -1, 1},
        {T.multitap_analog_set, T.multitap_analog_get, 0, 0},  {T.multitap_analog_set, T.multitap_analog_get, 2, 1},
    };
    // The cases run in order with no reset between them, so each setting keeps the value of its
    // last case.
    for (const Case& c : cases) {
        EXPECT_EQ(c.set(nullptr, c.given), 0);
        EXPECT_EQ(c.get(nullptr), c.shown) << c.given;
    }
    // The globals are read directly to show that the setters store the value; 7 and 9 come from
    // the last delay and prediction cases.
    EXPECT_EQ(g_lnch_lobby_input_delay, 7);
    EXPECT_EQ(g_lnch_lobby_input_prediction, 9);
}

TEST_F(NetplayTable, OnlineCapabilitiesLanLobbiesAndForcedDigitalPads) {
    connect_client();
    // A "joined" reply makes this client a guest. Its delay of 40 is above the limit, so the
    // getter must clamp when reading, while the prediction of 3 is in range and passes unchanged.
    lobby_server_says("{\"op\":\"joined\",\"lobby_id\":\"L\",\"host_player_id\":\"h\",\"match_caps\":{\"input_delay\":40,"
                "\"input_prediction\":3,\"rollback\":false,\"force_turn\":true,\"multitap_analog\":true}}");
    EXPECT_EQ(T.input_delay_get(nullptr), 20) << "the lobby's value, clamped";
    EXPECT_EQ(g_lnch_lobby_input_delay, 2) << "the adapter's own value stays";
    EXPECT_EQ(T.input_prediction_get(nullptr), 3);
    EXPECT_EQ(T.rollback_get(nullptr), 0);
    EXPECT_EQ(T.force_turn_get(nullptr), 1);
    EXPECT_EQ(T.multitap_analog_get(nullptr), 1);
    // A guest's setter still changes the adapter's own value. Nothing is sent, but the 5 stored
    // here is what the LAN check below reads back.
    T.input_delay_set(nullptr, 5);
    EXPECT_TRUE(sent().empty()) << "a guest pushes nothing";

    // In a LAN lobby the adapter values answer, and force_turn cannot be set.
    g_lnch_hosting_lan = 1;
    // The online lobby is still joined here, so these answers also show that the LAN flag takes
    // precedence: delay 5 instead of 20, rollback 1 instead of the lobby's false.
    EXPECT_EQ(T.input_delay_get(nullptr), 5);
    EXPECT_EQ(T.rollback_get(nullptr), 1);
    T.force_turn_set(nullptr, 1);
    EXPECT_EQ(T.force_turn_get(nullptr), 0);
    EXPECT_EQ(g_lnch_force_turn, 0);
    EXPECT_EQ(T.is_host(nullptr), 1);
    g_lnch_hosting_lan = 0;
    g_lnch_joined_lan = 1;
    // Set by hand so that the online client claims to be host. The LAN guest flag must override
    // it, and once that flag is cleared the same value makes is_host answer 1.
    g_lc.is_host = 1;
    EXPECT_EQ(T.is_host(nullptr), 0) << "a LAN guest, whatever the online client believes";
    T.force_turn_set(nullptr, 1);
    EXPECT_EQ(g_lnch_force_turn, 0);
    g_lnch_joined_lan = 0;
    EXPECT_EQ(T.is_host(nullptr), 1);

    // Forced digital pads: multitap analog is off in every mode and cannot be switched on.
    g_force_digital_pads = 1;
    // The stored value was 1 from reset(), so finding 0 afterwards shows that the setter writes 0
    // instead of merely ignoring the request.
    T.multitap_analog_set(nullptr, 1);
    EXPECT_EQ(g_lnch_multitap_analog, 0);
    EXPECT_EQ(T.multitap_analog_get(nullptr), 0) << "online, capabilities say analog";
    g_lnch_hosting_lan = 1;
    EXPECT_EQ(T.multitap_analog_get(nullptr), 0) << "LAN";
    g_lnch_hosting_lan = 0;
    // Leaves the online lobby with the pads still forced, so the getter is checked in the last of
    // its three modes.
    lobby_server_says("{\"op\":\"left\"}");
    EXPECT_EQ(T.multitap_analog_get(nullptr), 0) << "outside a lobby";
}

TEST_F(NetplayTable, AHostsSettersPushTheCapabilities) {
    connect_client();
    // "created" makes this client the host. The aspect, language and session BIOS given here have
    // no counterpart among the adapter values, so a push has to carry them over from the lobby's
    // current capabilities.
    lobby_server_says("{\"op\":\"created\",\"lobby_id\":\"L\",\"match_caps\":{\"aspect_num\":16,\"aspect_den\":9,"
                "\"language\":\"fr\",\"session_bios\":\"openbios\"}}");
    ASSERT_EQ(T.is_host(nullptr), 1);
    T.input_delay_set(nullptr, 6);
    std::vector<std::string> texts = sent();
    ASSERT_EQ(texts.size(), 1u);
    // The whole text is compared, so field order and presence count. Delay 6 is the new value;
    // prediction 4, rollback and multitap analog come from the adapter values set in reset();
    // 16:9, "fr" and "openbios" are carried over from the lobby.
    EXPECT_EQ(texts[0],
              "{\"op\":\"set_match_caps\",\"match_caps\":{\"v\":1,\"aspect_num\":16,\"aspect_den\":9,\"turbo_loads\":false,"
              "\"bios_hle\":true,\"fast_boot\":false,\"auto_skip_fmv\":false,\"input_delay\":6,\"input_prediction\":4,"
              "\"force_input_relay\":false,\"force_turn\":false,\"rollback\":true,\"multitap_analog\":true,"
              "\"language\":\"fr\",\"session_bios\":\"openbios\"}}");
    // No server reply has been fed in since the push, so the client must have updated its own copy
    // of the capabilities.
    EXPECT_EQ(T.input_delay_get(nullptr), 6) << "the pushed capabilities are the lobby's now";
    T.rollback_set(nullptr, 0);
    T.force_input_relay_set(nullptr, 1);
    T.input_prediction_set(nullptr, 12);
    texts = sent();
    ASSERT_EQ(texts.size(), 3u);
    // Each setter sends the full set, so the third text must also hold the two earlier changes,
    // rollback off and input relay on.
    EXPECT_NE(texts[2].find("\"input_prediction\":12,\"force_input_relay\":true,\"force_turn\":false,\"rollback\":false"),
              std::string::npos)
        << texts[2];

    // The last error shows until cleared.
    EXPECT_EQ(T.last_error(nullptr), nullptr);
    lobby_server_says("{\"op\":\"error\",\"code\":\"not_all_ready\"}");
    EXPECT_STREQ(T.last_error(nullptr), "not_all_ready");
    T.clear_last_error(nullptr);
    EXPECT_EQ(T.last_error(nullptr), nullptr);
}

TEST_F(NetplayTable, CapabilitiesFromTheSettings) {
    // Aspect 0, 1 and 2 select 4:3, 16:9 and 21:9; values outside that range, here 3 and -1, fall
    // back to 4:3.
    struct Case {
        int aspect, num, den;
    } cases[] = {{0, 4, 3}, {1, 16, 9}, {2, 21, 9}, {3, 4, 3}, {-1, 4, 3}};
    MirvekLauncherCSettings settings{};
    settings.turbo_loads = 2;
    settings.skip_fmv = 1;
    settings.multitap_analog = 0;
    // Delay and force_turn come from the adapter's globals, not the settings record, and are
    // normalised on the way: 50 becomes 20 and 4 becomes 1. Multitap analog differs on purpose, 0
    // in the record and 1 in the global, to show which one wins.
    g_lnch_lobby_input_delay = 50;
    g_lnch_force_turn = 4;
    for (const Case& c : cases) {
        settings.aspect = c.aspect;
        PsxLobbyMatchCaps caps = yb_netplay_caps_from_settings(&settings);
        EXPECT_EQ(caps.present, 1);
        EXPECT_EQ(caps.aspect_num, c.num) << c.aspect;
        EXPECT_EQ(caps.aspect_den, c.den) << c.aspect;
        EXPECT_EQ(caps.turbo_loads, 1);
        EXPECT_EQ(caps.auto_skip_fmv, 1);
        EXPECT_EQ(caps.input_delay, 20);
        EXPECT_EQ(caps.force_turn, 1);
        EXPECT_EQ(caps.multitap_analog, 0) << "from the settings record";
        EXPECT_EQ(caps.bios_hle, 0);
        EXPECT_STREQ(caps.session_bios, "");
    }
    PsxLobbyMatchCaps caps = yb_netplay_caps_from_settings(nullptr);
    EXPECT_EQ(caps.aspect_num, 4);
    EXPECT_EQ(caps.turbo_loads, 0);
    EXPECT_EQ(caps.multitap_analog, 1) << "the adapter's value without a record";
}

TEST_F(NetplayTable, PlayerNameAndLobbyUrlAreSavedToSettings) {
    TempDir dir;
    g_lnch_settings_path = dir.path() / "settings.toml";
    const std::string original = "[video]\nvsync = \"on\"\n";
    { std::ofstream(g_lnch_settings_path) << original; }

    // Null and empty are treated alike: the shown name falls back to "Player" and the file stays
    // byte for byte the same.
    for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
        T.set_player_name(nullptr, empty);
        EXPECT_STREQ(T.player_name(nullptr), "Player");
        EXPECT_EQ(read_file(g_lnch_settings_path), original) << "an empty name saves nothing";
    }
    // Quotes and backslashes are special in a TOML basic string, so the file must hold them
    // escaped while the getter returns the name as typed.
    T.set_player_name(nullptr, "Ana \"A\" \\o/");
    EXPECT_STREQ(T.player_name(nullptr), "Ana \"A\" \\o/");
    std::string saved = read_file(g_lnch_settings_path);
    EXPECT_NE(saved.find("[netplay]\nplayer_name = \"Ana \\\"A\\\" \\\\o/\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("vsync"), std::string::npos) << "other values kept";

    T.set_lobby_url(nullptr, "ws://lobby.test:9000/x");
    EXPECT_STREQ(T.default_url(nullptr), "ws://lobby.test:9000/x");
    T.set_lobby_url(nullptr, "");
    EXPECT_EQ(g_lnch_lobby_url, psx_lobby_default_url()) << "the default is stored";
    // Read again after the URL was saved, to show that the second save kept the name written by
    // the first.
    saved = read_file(g_lnch_settings_path);
    EXPECT_NE(saved.find("lobby_url = \"" + g_lnch_lobby_url + "\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("player_name"), std::string::npos);

    // A file that does not parse is never replaced.
    const std::string broken = "[netplay\nplayer_name = = \"x\"\n";
    { std::ofstream(g_lnch_settings_path, std::ios::trunc) << broken; }
    // Both setters are tried because each one saves to the file by itself.
    T.set_player_name(nullptr, "Bo");
    T.set_lobby_url(nullptr, "ws://other.test");
    EXPECT_EQ(read_file(g_lnch_settings_path), broken);
    EXPECT_STREQ(T.player_name(nullptr), "Bo") << "kept in memory";

    // Without a settings path nothing is written anywhere.
    g_lnch_settings_path.clear();
    T.set_player_name(nullptr, "Cy");
    EXPECT_STREQ(T.player_name(nullptr), "Cy");
}

TEST_F(NetplayTable, ConnectUsesTheStoredUrlAndTheSessionIdentity) {
    g_lnch_netplay_game_name = "Grendavor";
    g_lnch_game_players = 9;
    T.set_lobby_url(nullptr, "wss://secure.test");
    // The connection fails, yet the game name must already have reached the client's state, and
    // neither connected nor connecting may be left set.
    EXPECT_EQ(T.connect(nullptr), -1) << "the lobby client's answer";
    EXPECT_STREQ(g_lc.game_name, "Grendavor");
    EXPECT_EQ(T.connected(nullptr), 0);
    EXPECT_EQ(T.connecting(nullptr), 0);
    // reset() does not cover these two globals, so the test puts them back itself.
    g_lnch_netplay_game_name.clear();
    g_lnch_game_players = 2;
}

}  // namespace
