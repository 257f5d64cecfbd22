// The LAN lobby record in one process: the state file's round trip, its odd forms, seating and
// unique names, the local player id, the roster texts, the session BIOS settlement and the host's
// refusals; and a host made in this process whose leave removes the file.
#include "launcher_adapter/yb_lan_lobby.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "launcher_adapter/yb_lan_protocol.h"
#include "launcher_adapter/yb_lobby_ops.h"
#include "launcher_adapter/yb_netplay_table.h"
#include "launcher_adapter/yb_session_bios.h"
#include "net/psx_lobby_client.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
const MirvekLauncherCNetplayCallbacks& T = g_lnch_netplay_callbacks;

// Runs the test in a directory of its own, as the launcher runs in the game's directory.
class LanLobbyState : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = fs::current_path();
        fs::current_path(dir_.path());
        yb_np_lan_confine_to_loopback(1);
        psx_lobby_set_display_name("");
    }
    void TearDown() override {
        T.leave(nullptr);
        g_lnch_hosting_lan = g_lnch_joined_lan = g_lnch_remote_lan = 0;
        yb_np_lan_reset_slot_bios();
        yb_np_lan_confine_to_loopback(0);  // as the process started
        fs::current_path(old_cwd_);
    }
    void write_file(const std::string& text) { std::ofstream(yb_np_lan_file(), std::ios::binary) << text; }
    std::string read_file() {
        std::ifstream in(yb_np_lan_file(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    TempDir dir_;
    fs::path old_cwd_;
};

YbLanLobbyState sample() {
    YbLanLobbyState r;
    r.lobby_name = "Den";
    r.game_id = "GAME";
    r.host_endpoint = "127.0.0.1:7777";
    r.password = "pw";
    r.started = true;
    r.host_slot = 1;
    r.max_slots = 4;
    r.session_id = 9;
    r.match_session_id = 3141592653u;
    r.slot_names[0] = "Bob";
    r.slot_ids[0] = "id-bob";
    r.slot_names[1] = "Alice";
    r.slot_ids[1] = "id-alice";
    r.slot_ids[3] = "id-left";
    return r;
}

TEST_F(LanLobbyState, ARecordRoundTripsThroughTheOwnerOnlyFile) {
    const YbLanLobbyState r = sample();
    ASSERT_TRUE(yb_np_write_lan_state(r));
    struct stat st{};
    ASSERT_EQ(stat(yb_np_lan_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(),
              "Den\nGAME\n127.0.0.1:7777\nAlice\nBob\n1\n1\npw\n9\n4\nBob\nAlice\n\n\nid-bob\nid-alice\n\nid-left\n3141592653\n");
    YbLanLobbyState back;
    ASSERT_TRUE(yb_np_read_lan_state(&back));
    EXPECT_EQ(back.lobby_name, "Den");
    EXPECT_EQ(back.host_name, "Alice");  // legacy names follow the seats
    EXPECT_EQ(back.guest_name, "Bob");
    EXPECT_TRUE(back.started);
    EXPECT_EQ(back.host_slot, 1);
    EXPECT_EQ(back.max_slots, 4);
    EXPECT_EQ(back.session_id, 9u);
    EXPECT_EQ(back.match_session_id, 3141592653u) << "the started match's id reaches a guest sharing the file";
    for (int i = 0; i < YB_LAN_MAX_SEATS; ++i) {
        EXPECT_EQ(back.slot_names[i], r.slot_names[i]) << i;
        EXPECT_EQ(back.slot_ids[i], r.slot_ids[i]) << i;
    }

    YbLanLobbyState no_endpoint = r;
    no_endpoint.host_endpoint.clear();
    EXPECT_TRUE(yb_np_write_lan_state(no_endpoint));
    YbLanLobbyState unreadable;
    EXPECT_FALSE(yb_np_read_lan_state(&unreadable));
}

TEST_F(LanLobbyState, OddFilesReadAsTheLobbyRulesSay) {
    struct Case {
        const char* text;
        int seats, host_slot;
        bool started;
        uint32_t session;
        const char *seat0, *seat1;
    };
    const Case cases[] = {
        // The older nine-line form: host seat 1 puts the host name into seat 1.
        {"L\nG\n1.2.3.4:7777\nA\nB\n0\n1\n\n5\n", 2, 1, false, 5, "B", "A"},
        {"L\nG\n1.2.3.4:7777\nA\nB\n1 \n0\n\n0\n", 2, 0, false, 1, "A", "B"},
        {"L\nG\n1.2.3.4:7777\nA\n\ntrue\n-3\n\nx7\n", 2, 0, false, 1, "A", ""},
        {"L\nG\n1.2.3.4:7777\nA\n\n1\n5\n\n3\n2\nA\nZ\n", 2, 0, true, 3, "A", "Z"},
        {"L\nG\n1.2.3.4:7777\nH\n\n0\n0\n\n1\n9\nH\nQ\n", 2, 0, false, 1, "H", "Q"},
        {"L\nG\n1.2.3.4:7777\nH\n\n0\n0\n\n1\n1\n", 2, 0, false, 1, "H", ""},
        {"L\nG\n1.2.3.4:7777\nH\n\n0\n0\n\n1\n8\nH\nQ\n", 8, 0, false, 1, "H", "Q"},
    };
    for (const Case& c : cases) {
        write_file(c.text);
        YbLanLobbyState r;
        ASSERT_TRUE(yb_np_read_lan_state(&r)) << c.text;
        EXPECT_EQ(r.max_slots, c.seats) << c.text;
        EXPECT_EQ(r.host_slot, c.host_slot) << c.text;
        EXPECT_EQ(r.started, c.started) << c.text;
        EXPECT_EQ(r.session_id, c.session) << c.text;
        EXPECT_EQ(r.slot_names[0], c.seat0) << c.text;
        EXPECT_EQ(r.slot_names[1], c.seat1) << c.text;
    }
    write_file("L\nG\n\nA\nB\n0\n0\n\n1\n");
    YbLanLobbyState r;
    EXPECT_FALSE(yb_np_read_lan_state(&r));  // no host endpoint: no lobby
}

TEST_F(LanLobbyState, SeatingKeepsKnownPlayersAndMakesNamesUnique) {
    YbLanLobbyState r;
    r.max_slots = 5;
    r.slot_names[0] = "Host";
    r.slot_ids[0] = "id-host";
    EXPECT_EQ(yb_np_lan_seat_guest(r, "id-1", "Bob"), 1);
    EXPECT_EQ(yb_np_lan_seat_guest(r, "id-2", "Bob"), 2);
    EXPECT_EQ(r.slot_names[2], "Bob (2)");
    EXPECT_EQ(yb_np_lan_seat_guest(r, "id-3", "Bob"), 3);
    EXPECT_EQ(r.slot_names[3], "Bob (3)");
    // A repeated JOIN keeps seat and name: its own seat does not count against it.
    EXPECT_EQ(yb_np_lan_seat_guest(r, "id-2", "Bob (2)"), 2);
    EXPECT_EQ(r.slot_names[2], "Bob (2)");
    EXPECT_EQ(yb_np_lan_seat_guest(r, "id-1", "Carol"), 1);
    EXPECT_EQ(r.slot_names[1], "Carol");
    EXPECT_EQ(yb_np_lan_seat_guest(r, "id-4", ""), 4);
    EXPECT_EQ(r.slot_names[4], "Player");
    EXPECT_EQ(yb_np_lan_seat_guest(r, "id-5", "Bob"), -1);  // full
    EXPECT_EQ(yb_np_lan_seat_guest(r, "id-3", "Bob"), 3);   // known ids still get their seat
    EXPECT_EQ(yb_np_lan_seat_guest(r, "id-host", "X"), -1);  // the host's id is never a guest
    EXPECT_EQ(yb_np_lan_seat_guest(r, "", "X"), -1);
    EXPECT_EQ(yb_np_lan_unique_display_name(r, nullptr, -1), "Player (2)");
}

// Names are seated at most at the name limit, never cut inside a UTF-8 character, and a suffix
// that makes a long name unique replaces its end.
TEST_F(LanLobbyState, SeatedNamesKeepToTheNameLimit) {
    const size_t limit = YB_LAN_NAME_MAX_CHARS;
    const std::string at_limit(limit, 'a'), accent = "\xC3\xA9";
    struct Case {
        const char* what;
        std::string taken, name, seated;
    };
    const Case cases[] = {
        {"at the limit", "", at_limit, at_limit},
        {"one over", "", at_limit + "b", at_limit},
        {"a character across the limit", "", std::string(limit - 1, 'a') + accent, std::string(limit - 1, 'a')},
        {"a character ending at the limit", "", std::string(limit - 2, 'a') + accent,
         std::string(limit - 2, 'a') + accent},
        {"taken at the limit", at_limit, at_limit + "zz", std::string(limit - 4, 'a') + " (2)"},
        {"taken, the suffix meets a character", std::string(limit - 5, 'a') + accent + "aaa",
         std::string(limit - 5, 'a') + accent + "aaa", std::string(limit - 5, 'a') + " (2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        YbLanLobbyState r;
        r.max_slots = 3;
        r.slot_names[0] = "Host";
        r.slot_ids[0] = "id-host";
        if (!c.taken.empty()) {
            ASSERT_EQ(yb_np_lan_seat_guest(r, "id-first", c.taken.c_str()), 1);
        }
        const int seat = yb_np_lan_seat_guest(r, "id-new", c.name.c_str());
        ASSERT_GE(seat, 1);
        EXPECT_EQ(r.slot_names[seat], c.seated);
        EXPECT_LE(r.slot_names[seat].size(), limit);
    }
}

TEST_F(LanLobbyState, TheLocalPlayerIdIsAStableDashedHexText) {
    const std::string id = yb_np_lan_local_player_id();
    ASSERT_EQ(id.size(), 36u);
    for (size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(id[i], '-') << id;
        else
            EXPECT_TRUE(std::isxdigit((unsigned char)id[i]) && !std::isupper((unsigned char)id[i])) << id;
    }
    EXPECT_EQ(id, yb_np_lan_local_player_id());
}

TEST_F(LanLobbyState, RosterTextsParseAsTheProtocolSays) {
    struct Case {
        std::string body;
        int rc, seats, host_slot;
        uint32_t session;
    };
    std::string eight_seats = "9\n0\n0\n0\na\nA\nb\nB\n";
    for (int i = 2; i < 8; ++i) eight_seats += "c\nC\n";
    const Case cases[] = {
        {eight_seats, 0, 8, 0, 1},
        {"1\n-1\n1\n4\na\nA\nb\nB", 0, 2, 0, 4},
        {"2\n2\n0\n4\na\nA\nb\nB", 0, 2, 0, 4},
        {"2\n1\n0\n4\na\nA\n", -1, 0, 0, 0},  // seat 1's id line is missing
        {"2\n1\n0\n", -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::string text = c.body;
        YbLanLobbyState r;
        ASSERT_EQ(yb_np_lan_parse_zelk3_update(text.data(), &r), c.rc) << c.body;
        EXPECT_EQ(r.slot_names[r.max_slots - 1].empty(), c.rc != 0) << c.body;
        if (c.rc) continue;
        EXPECT_EQ(r.max_slots, c.seats) << c.body;
        EXPECT_EQ(r.host_slot, c.host_slot) << c.body;
        EXPECT_EQ(r.session_id, c.session) << c.body;
        EXPECT_EQ(r.slot_ids[1], "b");
        EXPECT_EQ(r.slot_names[1], "B");
    }
    std::string z2 = "3\n0\n1\n7\nA\nB";
    YbLanLobbyState r;
    ASSERT_EQ(yb_np_lan_parse_zelk2_update(z2.data(), &r), 0);
    EXPECT_EQ(r.slot_names[1], "B");
    EXPECT_TRUE(r.slot_names[2].empty());
    EXPECT_TRUE(r.started);
    EXPECT_EQ(yb_np_lan_endpoint_port("1.2.3.4"), 7777);
    EXPECT_EQ(yb_np_lan_endpoint_port("1.2.3.4:0"), 7777);
    EXPECT_EQ(yb_np_lan_endpoint_port("1.2.3.4:65536"), 7777);
    EXPECT_EQ(yb_np_lan_endpoint_port("1.2.3.4:7790"), 7790);
    EXPECT_FALSE(yb_np_lan_endpoint_address(":7777", nullptr));
    EXPECT_FALSE(yb_np_lan_endpoint_address((std::string(64, '1') + ":7777").c_str(), nullptr));
}

TEST_F(LanLobbyState, AJoinWithoutAnOfferCarriesTheOpenBiosLines) {
    char text[448] = "ZELK3 JOIN\n";
    int length = (int)std::strlen(text);
    PsxLobbyBiosOffer none{};
    psx_lobby_set_bios_offer(&none);
    yb_np_append_lan_bios_join(text, sizeof text, &length);
    // No BIOS at all in this build: the offer claims OpenBIOS, as the lobby client makes it.
    EXPECT_STREQ(text, "ZELK3 JOIN\nopenbios\n1\n0\n");
    EXPECT_EQ(length, (int)std::strlen(text));
    char tiny[12] = "ZELK3 JOIN\n";
    int tiny_length = 11;
    yb_np_append_lan_bios_join(tiny, sizeof tiny, &tiny_length);
    EXPECT_EQ(tiny_length, 11);  // no room: nothing appended
    // Lines cut by a short buffer advance the length only by what was written.
    char short_text[16] = "ZELK3 JOIN\n";
    int short_length = 11;
    yb_np_append_lan_bios_join(short_text, sizeof short_text, &short_length);
    EXPECT_STREQ(short_text, "ZELK3 JOIN\nopen");
    EXPECT_EQ(short_length, 15);
}

TEST_F(LanLobbyState, AHostInThisDirectorySettlesStartsRefusesAndRemovesItsFileOnLeave) {
    const int port = free_loopback_udp_port();
    ASSERT_GT(port, 0);
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "127.0.0.1:%d", port);
    g_lnch_game_players = 4;
    ASSERT_EQ(T.create(nullptr, "", endpoint, "", nullptr, 1, 4), 0);
    ASSERT_TRUE(fs::exists(yb_np_lan_file()));
    EXPECT_EQ(T.in_lobby(nullptr), 1);
    EXPECT_EQ(T.is_host(nullptr), 1);
    EXPECT_EQ(T.lobby_max_slots(nullptr), 4);

    // Refusals: starting alone, kicking the host or an empty seat, moving seat 0 or onto itself.
    EXPECT_EQ(T.request_start(nullptr, nullptr), -1);
    EXPECT_EQ(T.kick_member(nullptr, 0), -1);
    EXPECT_EQ(T.kick_member(nullptr, 2), -1);
    EXPECT_EQ(T.move_member(nullptr, 0, 2), -1);
    EXPECT_EQ(T.move_member(nullptr, 2, 2), -1);
    EXPECT_EQ(T.move_member(nullptr, 1, 9), -1);

    // A same-directory guest without an offer: the match boots OpenBIOS, and the host says so.
    YbLanLobbyState r;
    ASSERT_TRUE(yb_np_read_lan_state(&r));
    r.slot_names[2] = "Guest";
    r.slot_ids[2] = "id-guest";
    ASSERT_TRUE(yb_np_write_lan_state(r));
    EXPECT_EQ(T.move_member(nullptr, 2, 3), 0);
    ASSERT_TRUE(yb_np_read_lan_state(&r));
    EXPECT_EQ(r.slot_names[3], "Guest");
    testing::internal::CaptureStdout();
    EXPECT_EQ(T.request_start(nullptr, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "krovaneth: LAN settled session BIOS = openbios\n");
    EXPECT_STREQ(yb_np_session_bios_token(), "openbios");
    ASSERT_EQ(T.launch_pending(nullptr), 1);
    MirvekLauncherCNetplayLaunch l{};
    ASSERT_EQ(T.fill_launch(nullptr, &l), 1);
    ASSERT_TRUE(yb_np_read_lan_state(&r));
    EXPECT_EQ(r.session_id, 2u) << "the lobby's round, which the beacon shows";
    EXPECT_NE(r.match_session_id, 0u);
    EXPECT_EQ(uint32_t(l.session_id), r.match_session_id) << "the match takes the drawn id, not the round";
    // Each start draws afresh: the id of one match says nothing about the next.
    T.clear_launch_pending(nullptr);
    EXPECT_EQ(T.request_start(nullptr, nullptr), 0);
    ASSERT_TRUE(yb_np_read_lan_state(&r));
    EXPECT_EQ(r.session_id, 3u);
    EXPECT_NE(r.match_session_id, uint32_t(l.session_id));
    ASSERT_EQ(T.launch_pending(nullptr), 1);
    ASSERT_EQ(T.fill_launch(nullptr, &l), 1);
    EXPECT_EQ(uint32_t(l.session_id), r.match_session_id);
    EXPECT_EQ(l.local_slot, 0);
    EXPECT_EQ(std::string(l.bind), "0.0.0.0:" + std::to_string(port));
    EXPECT_STREQ(l.peer, "");
    EXPECT_EQ(l.slot_mask, 0x9u);
    EXPECT_EQ(l.player_count, 4);  // the highest seat decides
    EXPECT_EQ(l.max_players, 4);
    T.clear_launch_pending(nullptr);

    T.leave(nullptr);
    EXPECT_FALSE(fs::exists(yb_np_lan_file()));
    EXPECT_EQ(T.in_lobby(nullptr), 0);
}

TEST_F(LanLobbyState, SettlementNeedsEverySeatAbleToBootTheRetailBios) {
    YbLanLobbyState r = sample();
    r.host_slot = 0;
    r.slot_names[1] = "Guest";
    g_lnch_hosting_lan = 1;
    ASSERT_TRUE(yb_np_write_lan_state(r));
    struct Case {
        YbLanSlotBios guest;
        const char* token;
    };
    // The host here offers OpenBIOS only (no BIOS is built into the tests).
    const Case cases[] = {
        {kYbLanDefaultSlotBios, "openbios"},
        {{1, 0, 0, 1}, "openbios"},
        {{1, 1, 1, 1}, "openbios"},
    };
    for (const Case& c : cases) {
        g_lnch_lan_slot_bios[1] = c.guest;
        testing::internal::CaptureStdout();
        yb_np_lan_settle_session_bios();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("krovaneth: LAN settled session BIOS = ") + c.token + "\n");
    }
    g_lnch_hosting_lan = 0;
}

}  // namespace

namespace {

// A network guest's record as the join left it, without a socket.
void become_network_guest() {
    g_lnch_joined_lan = 1;
    g_lnch_remote_lan = 1;
    g_lnch_lan_endpoint = "127.0.0.1:7777";
    g_lnch_remote_lan_state = YbLanLobbyState();
    g_lnch_remote_lan_state.host_endpoint = g_lnch_lan_endpoint;
    g_lnch_remote_lan_state.slot_names[0] = "Host";
    g_lnch_remote_lan_state.slot_ids[0] = "id-host";
    g_lnch_remote_lan_state.slot_names[1] = "Me";
    g_lnch_remote_lan_state.slot_ids[1] = yb_np_lan_local_player_id();
    g_lnch_lan_my_slot = 1;
}

// Delivers text as a datagram from port on 127.0.0.1 (by default the host the guest joined).
void deliver(const std::string& text, uint16_t port = 7777) {
    std::string copy = text;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    from.sin_port = htons(port);
    yb_np_lan_handle_datagram(copy.data(), copy.size(), from);
}

TEST_F(LanLobbyState, ANetworkGuestAppliesStartsRostersAndKicks) {
    become_network_guest();
    yb_np_set_session_bios_token(nullptr);
    deliver("ZELK1 START\n7");
    EXPECT_TRUE(g_lnch_remote_lan_state.started);
    EXPECT_EQ(g_lnch_remote_lan_state.match_session_id, 7u);
    EXPECT_EQ(g_lnch_remote_lan_state.session_id, 1u) << "the START's id is the match's, not the round's";
    EXPECT_STREQ(yb_np_session_bios_token(), "");  // only the session id came
    deliver("ZELK1 START\n8\n");
    EXPECT_STREQ(yb_np_session_bios_token(), "openbios");
    deliver("ZELK1 START\n9\n5\n30\n0\nscph1001\n");
    EXPECT_EQ(g_lnch_remote_lan_state.match_session_id, 9u);
    EXPECT_EQ(g_lnch_lobby_input_delay, 5);
    EXPECT_EQ(g_lnch_lobby_input_prediction, 16);
    EXPECT_EQ(g_lnch_rollback, 0);
    EXPECT_STREQ(yb_np_session_bios_token(), "scph1001");
    g_lnch_lobby_input_delay = 2, g_lnch_lobby_input_prediction = 4, g_lnch_rollback = 1;

    // A roster cut before a seat's id line changes nothing; one with the own id moves the seat.
    deliver("ZELK3 UPDATE\n3\n0\n0\n4\nid-host\nHost\n");
    EXPECT_EQ(g_lnch_remote_lan_state.slot_names[1], "Me");
    deliver("ZELK3 UPDATE\n3\n0\n0\n4\nid-host\nHost\n\n\n" + std::string(yb_np_lan_local_player_id()) + "\nMe\n");
    EXPECT_EQ(g_lnch_lan_my_slot, 2);
    EXPECT_EQ(g_lnch_remote_lan_state.match_session_id, 0u)
        << "a roster of a round not started forgets the last START's id, so no later launch takes it";
    EXPECT_EQ(g_lnch_remote_lan_state.max_slots, 3);
    EXPECT_EQ(g_lnch_remote_lan_state.host_endpoint, "127.0.0.1:7777");
    // The BIOS offers of a ZELK4 roster reach the seats' table.
    deliver("ZELK4 UPDATE\n2\n0\n0\n4\nid-host\nHost\n1\n0\n0\n1\n" + std::string(yb_np_lan_local_player_id()) +
            "\nMe\n0\n0\n0\n0\n");
    EXPECT_EQ(g_lnch_lan_my_slot, 1);
    EXPECT_EQ(g_lnch_lan_slot_bios[0].has_offer, 1);
    EXPECT_EQ(g_lnch_lan_slot_bios[0].can_scph1001, 1);
    EXPECT_EQ(g_lnch_lan_slot_bios[0].prefer_openbios, 0);
    // A roster without the own id: the guest drops out.
    deliver("ZELK3 UPDATE\n2\n0\n0\n4\nid-host\nHost\nid-other\nOther\n");
    EXPECT_EQ(g_lnch_joined_lan, 0);
    EXPECT_EQ(g_lnch_lan_my_slot, -1);
    EXPECT_EQ(T.in_lobby(nullptr), 0);

    become_network_guest();
    deliver("ZELK1 PING\n");  // a guest answers no PING
    EXPECT_EQ(g_lnch_joined_lan, 1);
    // Only the host it joined speaks for the lobby: a stranger's kick, error, start or roster
    // (another port of the same address too) changes nothing.
    for (const char* stranger : {"ZELK1 KICK\n", "ZELK1 ERR\nfull\n", "ZELK1 START\n9\n",
                                 "ZELK3 UPDATE\n2\n0\n0\n4\nid-host\nHost\nid-other\nOther\n"}) {
        SCOPED_TRACE(stranger);
        deliver(stranger, 7778);
        EXPECT_EQ(g_lnch_joined_lan, 1);
        EXPECT_EQ(g_lnch_lan_my_slot, 1);
        EXPECT_FALSE(g_lnch_remote_lan_state.started);
    }
    deliver("ZELK1 KICK\n");
    EXPECT_EQ(g_lnch_joined_lan, 0);
    EXPECT_EQ(g_lnch_remote_lan, 0);
    EXPECT_TRUE(g_lnch_remote_lan_state.host_endpoint.empty());
    EXPECT_TRUE(g_lnch_lan_endpoint.empty());
}

}  // namespace
