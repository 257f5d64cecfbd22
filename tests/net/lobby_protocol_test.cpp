// The lobby protocol and the client's operations: the exact text of every client message, what
// each server message does to the client (list filter, lobby entry, capabilities, launch
// validation, signals, errors), the settled session BIOS, the signal ring and the TURN lifetime.
// Most cases drive the client over a socket pair (the test reads the frames the client writes and
// feeds it server frames); one runs a whole create-to-launch exchange against the stand-in server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/psx_lobby_client.h"
#include "tests/support/lobby_standin.h"
#include "tests/support/json_value.h"
#include "tests/support/lobby_socket_pair.h"

namespace {

// A 64-character value for disc_fp. The create and join goldens splice it in unchanged, so a
// client that shortened or altered it would fail the byte comparison.
const std::string kFp(64, 'c');
// The fake wall clock, in seconds. It is a plain global that keeps its value from one test to the
// next, so the TURN test measures from whatever it finds here instead of assuming the starting
// number.
int64_t s_now = 1000000;
// Handed to the client as a function pointer. It reads s_now on each call, so a test moves the
// client's time just by assigning to s_now.
int64_t test_clock() { return s_now; }

// Each test starts from a client connected over a socket pair, with a known identity.
class LobbyWire : public ::testing::Test {
protected:
    // The client is one process-wide state behind free functions, so whatever an earlier test left
    // in it (name, identity, seat limit, BIOS offer) has to be overwritten here. The socket pair
    // comes last, so the connection starts with these values already in place.
    void SetUp() override {
        psx_lobby_disconnect();
        psx_lobby_set_display_name("");
        psx_lobby_set_game_identity("Grendavor", "0.3.17");
        psx_lobby_set_disc_fp(kFp.c_str());
        psx_lobby_set_max_slots(2);
        psx_lobby_set_bios_offer(nullptr);
        psx_lobby_set_wall_clock_for_test(test_clock);
        pair_ = std::make_unique<LobbySocketPair>();
    }
    // The clock pointer and the display name live in the global client and would outlast the
    // fixture. They are cleared here because LobbyExchange below is a plain TEST and does not go
    // through SetUp.
    void TearDown() override {
        pair_.reset();
        psx_lobby_set_wall_clock_for_test(nullptr);
        psx_lobby_set_display_name("");
    }
    // Returns the frames written since the previous call. Tests rely on that draining: a loop can
    // compare one message per round, and several calls made in a row can be collected with one
    // sent().
    std::vector<std::string> sent() { return pair_->sent(); }
    std::string sent_one() { return pair_->sent_one(); }
    // The message is handled before this returns, so a test can check the client's state on the
    // next line. Anything the client only queues in response still needs psx_lobby_pump() before
    // it shows up in sent().
    static void server_says(const std::string& json) { lobby_server_says(json); }
    // A pointer rather than a plain member, so that the pair can be built at the end of SetUp and
    // destroyed at the start of TearDown, while the rest of the client state is still as the test
    // left it.
    std::unique_ptr<LobbySocketPair> pair_;
    // A valid set of capabilities. present must be 1 or psx_lobby_set_match_caps refuses it, and
    // delay 3 and prediction 6 lie inside the ranges tested below, so clamping leaves them alone.
    // What is not assigned stays zero: those switches are sent as false, and the empty
    // session_bios leaves the BIOS to be settled at the start.
    static PsxLobbyMatchCaps caps() {
        PsxLobbyMatchCaps c{};
        c.present = 1;
        c.aspect_num = 16;
        c.aspect_den = 9;
        c.bios_hle = 1;
        c.input_delay = 3;
        c.input_prediction = 6;
        c.rollback = 1;
        std::strcpy(c.language, "fr");
        return c;
    }
    // Puts the client into lobby L1 as host, the id that the signal golden expects. The ASSERT
    // leaves only this helper when it fails; the calling test carries on, so its later failures
    // may just follow from this one.
    void enter_as_host() {
        server_says("{\"op\":\"created\",\"lobby_id\":\"L1\",\"host_endpoint\":\"198.51.100.1:7777\"}");
        ASSERT_EQ(psx_lobby_is_host(), 1);
    }
};

// Checks the kind as well as the parse, because a lone string or number is valid JSON too but
// would be no lobby message.
bool parses_as_json(const std::string& text) {
    JsonValue v;
    std::string error;
    return json_parse(text, &v, &error) && v.kind == JsonValue::Kind::Object;
}

// The cases share one client and build on each other, so their order matters. The full create
// passes "Other" and "0.4.0", and the join after it is expected to carry that identity instead of
// the fixture's. An offer, once set, likewise stays for the cases that follow.
TEST_F(LobbyWire, EveryClientMessageIsSentByteForByte) {
    // Starts with a comma and stops before the message's own closing brace, so the same text can
    // be appended to a create, a set_match_caps or a start.
    const std::string caps_json =
        ",\"match_caps\":{\"v\":1,\"aspect_num\":16,\"aspect_den\":9,\"turbo_loads\":false,\"bios_hle\":true,"
        "\"fast_boot\":false,\"auto_skip_fmv\":false,\"input_delay\":3,\"input_prediction\":6,"
        "\"force_input_relay\":false,\"force_turn\":false,\"rollback\":true,\"multitap_analog\":false,"
        "\"language\":\"fr\",\"session_bios\":\"\"}";
    PsxLobbyMatchCaps c = caps();
    // op returns the client's result, which must be 0. The list request returns nothing, so its
    // lambda supplies the 0 itself.
    struct Case {
        const char* what;
        std::function<int()> op;
        std::string golden;
    } cases[] = {
        {"list", [] { psx_lobby_request_list(); return 0; },
         "{\"op\":\"list\",\"game_name\":\"Grendavor\",\"game_version\":\"0.3.17\"}"},
        {"create, defaults", [] { return psx_lobby_create(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
         "{\"op\":\"create\",\"name\":\"Lobby\",\"game_name\":\"Grendavor\",\"game_version\":\"0.3.17\",\"password\":\"\","
         "\"max_slots\":2,\"host_bind\":\"0.0.0.0:7777\",\"display_name\":\"Host\",\"disc_fp\":\"" + kFp + "\"}"},
        {"create, everything", [&] { return psx_lobby_create("Room", "Other", "0.4.0", "pw", "192.168.1.5:7000", &c); },
         "{\"op\":\"create\",\"name\":\"Room\",\"game_name\":\"Other\",\"game_version\":\"0.4.0\",\"password\":\"pw\","
         "\"max_slots\":2,\"host_bind\":\"192.168.1.5:7000\",\"display_name\":\"Host\",\"disc_fp\":\"" + kFp + "\"" +
             caps_json + "}"},
        {"join", [] { return psx_lobby_join("L9", "pw", nullptr); },
         "{\"op\":\"join\",\"lobby_id\":\"L9\",\"password\":\"pw\",\"guest_bind\":\"0.0.0.0:7778\","
         "\"display_name\":\"Guest\",\"game_name\":\"Other\",\"game_version\":\"0.4.0\",\"disc_fp\":\"" + kFp + "\"}"},
        {"get_turn_credentials", [] { return psx_lobby_request_turn_credentials(); }, "{\"op\":\"get_turn_credentials\"}"},
    };
    for (Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(k.op(), 0);
        if (std::string(k.what) == "get_turn_credentials") psx_lobby_pump();  // queued for the next pump
        EXPECT_EQ(sent_one(), k.golden);
    }
    // The lobby's own operations, as its host.
    enter_as_host();
    // The fields are, in order: offer present, can run OpenBIOS, can run scph1001, prefers
    // OpenBIOS. {1, 1, 1, 0} therefore goes out as prefer "scph1001" with both abilities true.
    PsxLobbyBiosOffer offer{1, 1, 1, 0};
    PsxLobbyMatchCaps with_bios = c;
    std::strcpy(with_bios.session_bios, "scph1001");
    std::string with_bios_json = caps_json;
    // 17 is the length of "session_bios":"" with all its quotes: 14 for the quoted key, 1 for the
    // colon and 2 for the empty value. A BIOS named by the caller is expected in the start as
    // given, without settling.
    with_bios_json.replace(with_bios_json.find("\"session_bios\":\"\""), 17, "\"session_bios\":\"scph1001\"");
    std::string open_json = caps_json;  // a start without capabilities sends the lobby's, settled
    open_json.replace(open_json.find("\"session_bios\":\"\""), 17, "\"session_bios\":\"openbios\"");
    // set_ready comes once before the offer is set and once after, which shows that bios_offer is
    // left out until there is one. The kick of slot 3 is sent although the lobby holds a single
    // member: the client does not look for an occupant. In the signal text, quote, backslash,
    // newline, carriage return and tab are escaped, while the bell character is dropped, so "f\ag"
    // arrives as "fg".
    Case lobby_cases[] = {
        {"kick", [] { return psx_lobby_kick(3); }, "{\"op\":\"kick\",\"slot\":3}"},
        {"move", [] { return psx_lobby_move_member(1, 2); }, "{\"op\":\"move\",\"from_slot\":1,\"to_slot\":2}"},
        {"set_match_caps", [&] { return psx_lobby_set_match_caps(&c); }, "{\"op\":\"set_match_caps\"" + caps_json + "}"},
        {"set_ready", [] { return psx_lobby_set_ready(1); }, "{\"op\":\"set_ready\",\"ready\":true}"},
        {"set_ready with offer", [&] { psx_lobby_set_bios_offer(&offer); return psx_lobby_set_ready(0); },
         "{\"op\":\"set_ready\",\"ready\":false,\"bios_offer\":{\"v\":1,\"prefer\":\"scph1001\",\"can_openbios\":true,"
         "\"can_scph1001\":true}}"},
        {"start", [] { return psx_lobby_request_start(nullptr); }, "{\"op\":\"start\"" + open_json + "}"},
        {"start with caps", [&] { return psx_lobby_request_start(&with_bios); }, "{\"op\":\"start\"" + with_bios_json + "}"},
        {"signal", [] { return psx_lobby_send_signal(1, 0, "a\"b\\c\nd\re\tf\ag"); },
         "{\"op\":\"signal\",\"lobby_id\":\"L1\",\"to_player_id\":\"\",\"type\":1,\"flag\":0,"
         "\"text\":\"a\\\"b\\\\c\\nd\\re\\tf" "g\"}"},
        {"leave", [] { return psx_lobby_leave(); }, "{\"op\":\"leave\"}"},
    };
    // Every start carries a match session id of its own, drawn at random, at the end of its
    // capabilities (cut out here before the comparison).
    std::vector<std::string> match_ids;
    for (Case& k : lobby_cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(k.op(), 0);
        std::string text = sent_one();
        const std::string key = ",\"match_session_id\":";
        const size_t at = text.find(key);
        // Both directions are checked: the two start cases must carry an id and the other messages
        // must not. rfind with position 0 matches only at the beginning, so it works as a "starts
        // with" test.
        EXPECT_EQ(at != std::string::npos, std::string(k.what).rfind("start", 0) == 0) << text;
        if (at != std::string::npos) {
            // The id is the last key of match_caps, so the first brace after it closes the
            // capabilities. Erasing up to but not including that brace turns
            // ,"match_session_id":77}} into }}, which is how the golden text ends.
            const size_t end = text.find('}', at);
            match_ids.push_back(text.substr(at + key.size(), end - at - key.size()));
            text.erase(at, end - at);
        }
        EXPECT_EQ(text, k.golden);
    }
    // One id from the start without capabilities and one from the start with them. The ids must
    // differ, so that two matches of one lobby can be told apart.
    ASSERT_EQ(match_ids.size(), 2u);
    EXPECT_NE(match_ids[0], match_ids[1]);
    // Zero is what the client reports when a launch brought no id, so a drawn id must not be zero.
    for (const std::string& id : match_ids) EXPECT_GT(std::stoull(id), 0ull) << id;
}

// The welcome only queues its three messages; the pump writes them, in the order hello, list,
// credentials. A list requested directly is on the wire at once, without a pump.
TEST_F(LobbyWire, TheWelcomeQueuesHelloListAndCredentialsAndEveryFormOfList) {
    psx_lobby_set_display_name("Ana");
    server_says("{\"op\":\"welcome\",\"player_id\":\"p-1\"}");
    EXPECT_TRUE(sent().empty()) << "written by the next pump";
    psx_lobby_pump();
    std::vector<std::string> texts = sent();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "{\"op\":\"hello\",\"display_name\":\"Ana\"}");
    EXPECT_EQ(texts[1], "{\"op\":\"list\",\"game_name\":\"Grendavor\",\"game_version\":\"0.3.17\"}");
    EXPECT_EQ(texts[2], "{\"op\":\"get_turn_credentials\"}");
    // The version "dev" stands for no particular version, so game_version is left out and the
    // server is asked for the lobbies of every version. Without a game name, game_name goes too
    // and the request is bare.
    psx_lobby_set_game_identity("Grendavor", "dev");
    psx_lobby_request_list();
    EXPECT_EQ(sent_one(), "{\"op\":\"list\",\"game_name\":\"Grendavor\"}");
    psx_lobby_set_game_identity(nullptr, "dev");
    psx_lobby_request_list();
    EXPECT_EQ(sent_one(), "{\"op\":\"list\"}");
}

// A name with a quote and a backslash would end its string early; every text is escaped, so each
// message stays one JSON object carrying the name unchanged.
TEST_F(LobbyWire, TextsAreEscapedSoEveryMessageStaysJson) {
    const std::string name = "Ana \"the\" \\ best";
    psx_lobby_set_display_name(name.c_str());
    server_says("{\"op\":\"welcome\",\"player_id\":\"p-1\"}");
    psx_lobby_pump();
    ASSERT_EQ(psx_lobby_create("A {\"x\"} room", nullptr, nullptr, "p\"w", nullptr, nullptr), 0);
    ASSERT_EQ(psx_lobby_join("L\"1", "q\\", "0.0.0.0:1"), 0);
    // One drain collects five frames: 0 to 2 are the hello, list and credentials queued by the
    // welcome, 3 is the create and 4 the join. The indices below depend on this order.
    std::vector<std::string> texts = sent();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], "{\"op\":\"hello\",\"display_name\":\"Ana \\\"the\\\" \\\\ best\"}");
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(parses_as_json(t));
    }
    JsonValue create, join;
    std::string error;
    // Parsing back and comparing the decoded text shows that escaping loses nothing; a client that
    // simply dropped the quotes would still produce valid JSON.
    ASSERT_TRUE(json_parse(texts[3], &create, &error));
    EXPECT_EQ(create.get("display_name")->text, name);
    EXPECT_EQ(create.get("name")->text, "A {\"x\"} room");
    EXPECT_EQ(create.get("password")->text, "p\"w");
    ASSERT_TRUE(json_parse(texts[4], &join, &error));
    EXPECT_EQ(join.get("lobby_id")->text, "L\"1");
    EXPECT_EQ(join.get("password")->text, "q\\");

    // A message that cannot fit its buffer is refused rather than sent cut.
    std::string long_password(1200, 'x');
    EXPECT_EQ(psx_lobby_join("L2", long_password.c_str(), nullptr), -1);
    EXPECT_EQ(psx_lobby_create(nullptr, nullptr, nullptr, long_password.c_str(), nullptr, nullptr), -1);
    EXPECT_TRUE(sent().empty());
}

// A long name is cut to 63 bytes, and never inside a character: a 62-byte name followed by a
// two- and a three-byte character keeps only the 62 bytes; one that fits ends whole.
TEST_F(LobbyWire, ALongDisplayNameIsCutBetweenCharacters) {
    // The limit counts bytes, not characters. 61 + 2 = 63 just fits, so the accented letter stays
    // and "zz" goes. 60 + 4 = 64 is one byte too many, so the whole four-byte character goes and
    // 60 bytes remain, while 59 + 4 = 63 keeps it. Plain ASCII is cut at exactly 63.
    const struct {
        std::string given, kept;
    } rows[] = {
        {std::string(62, 'a') + "\xC3\xA9" + "\xE2\x82\xAC", std::string(62, 'a')},
        {std::string(61, 'a') + "\xC3\xA9" + "zz", std::string(61, 'a') + "\xC3\xA9"},
        {std::string(60, 'a') + "\xF0\x9F\x98\x80", std::string(60, 'a')},
        {std::string(59, 'a') + "\xF0\x9F\x98\x80" + "b", std::string(59, 'a') + "\xF0\x9F\x98\x80"},
        {std::string(70, 'a'), std::string(63, 'a')},
    };
    for (const auto& row : rows) {
        psx_lobby_set_display_name(row.given.c_str());
        EXPECT_EQ(std::string(psx_lobby_display_name()), row.kept);
    }
}

// Walks one client through four situations: outside a lobby, as a guest, as a host, and
// disconnected. Each refusal returns -1, and the check for an empty sent() covers the first three
// together, so a refusal that still wrote something would show there.
TEST_F(LobbyWire, PreconditionsRefuseWithoutSending) {
    PsxLobbyMatchCaps c = caps();
    EXPECT_EQ(psx_lobby_kick(1), -1) << "not in a lobby";
    EXPECT_EQ(psx_lobby_set_ready(1), -1);
    EXPECT_EQ(psx_lobby_send_signal(1, 0, "x"), -1);
    EXPECT_EQ(psx_lobby_join("", nullptr, nullptr), -1);
    // A host_player_id other than this client's own makes it a guest, and kicking, starting and
    // changing capabilities belong to the host.
    server_says("{\"op\":\"joined\",\"lobby_id\":\"L1\",\"host_player_id\":\"h\"}");
    EXPECT_EQ(psx_lobby_kick(1), -1) << "a guest";
    EXPECT_EQ(psx_lobby_request_start(nullptr), -1);
    EXPECT_EQ(psx_lobby_set_match_caps(&c), -1);
    enter_as_host();
    // Now the role is right and only the arguments are wrong: seats run from 0 to 7, so 8 is past
    // the end, and a move needs two different seats, both in range.
    EXPECT_EQ(psx_lobby_kick(8), -1);
    EXPECT_EQ(psx_lobby_move_member(2, 2), -1);
    EXPECT_EQ(psx_lobby_move_member(-1, 2), -1);
    // present = 0 marks capabilities as not filled in. Even a host cannot publish those.
    c.present = 0;
    EXPECT_EQ(psx_lobby_set_match_caps(&c), -1);
    EXPECT_TRUE(sent().empty());
    psx_lobby_disconnect();
    EXPECT_EQ(psx_lobby_create(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1) << "not connected";
    EXPECT_EQ(psx_lobby_request_turn_credentials(), -1);

}

// The limit is observed through the create message: 1 is raised to 2, 9 is lowered to 8, and 4
// passes through. The comma in each expected text ends the number, so "max_slots":2, could not
// match a value such as 20.
TEST_F(LobbyWire, SeatLimitIsClampedToTwoToEight) {
    const std::pair<int, const char*> cases[] = {{1, "\"max_slots\":2,"}, {9, "\"max_slots\":8,"}, {4, "\"max_slots\":4,"}};
    for (const auto& [n, expected] : cases) {
        psx_lobby_set_max_slots(n);
        ASSERT_EQ(psx_lobby_create(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_NE(sent_one().find(expected), std::string::npos) << n;
    }
}

// Builds one row of a lobby_list. The arguments are inserted without escaping, so a name
// containing a quote or backslash must be passed already written as JSON. The empty middle entry
// in lan_endpoints is there to be skipped by the client.
std::string lobby_row(const std::string& id, const std::string& name, const std::string& version,
                      const std::string& game = "Grendavor") {
    return "{\"lobby_id\":\"" + id + "\",\"name\":\"" + name + "\",\"game_name\":\"" + game +
           "\",\"game_version\":\"" + version + "\",\"player_count\":1,\"max_slots\":4,\"has_password\":true,"
           "\"host_endpoint\":\"203.0.113.9:7777\",\"lan_endpoints\":[\"192.168.1.9:7777\",\"\",\"10.0.0.9:7777\"]}";
}

// Reads back the client's rows as "id@version" in their listed order, so one vector comparison
// checks which rows survived, their order and the version they got. It uses EXPECT because a gtest
// ASSERT cannot be used in a function that returns a value.
std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (int i = 0; i < psx_lobby_list_count(); ++i) {
        PsxLobbyListEntry e;
        EXPECT_EQ(psx_lobby_list_get(i, &e), 1);
        ids.push_back(std::string(e.lobby_id) + "@" + e.game_version);
    }
    return ids;
}

// A row is kept when both its game and its version fit. An empty own game name lets every game
// through, and an own version of "dev" lets every version through. A row without a version is read
// as "dev" and fits any own version. With Grendavor 0.4.0, a fails on its version and d on its
// game and version, leaving b and c.
TEST_F(LobbyWire, LobbyListVersionFilter) {
    const std::string list = "{\"op\":\"lobby_list\",\"lobbies\":[" + lobby_row("a", "A", "0.3.17") + "," +
                             lobby_row("b", "B", "") + "," + lobby_row("c", "C", "0.4.0") + "," +
                             lobby_row("d", "D", "0.3.17", "Other") + "]}";
    struct Case {
        const char* game;
        const char* version;
        std::vector<std::string> ids;
    } cases[] = {
        {"Grendavor", "0.3.17", {"a@0.3.17", "b@dev"}},
        {"Grendavor", "0.4.0", {"b@dev", "c@0.4.0"}},
        {"Grendavor", "dev", {"a@0.3.17", "b@dev", "c@0.4.0"}},
        {"", "0.3.17", {"a@0.3.17", "b@dev", "d@0.3.17"}},
        {"", "dev", {"a@0.3.17", "b@dev", "c@0.4.0", "d@0.3.17"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.game) + " " + c.version);
        psx_lobby_set_game_identity(c.game, c.version);
        // The full list is fed again for every identity, so each result comes from all four rows
        // and not from what the previous filter left over.
        server_says(list);
        EXPECT_EQ(listed_ids(), c.ids);
    }
    // The last case filters nothing, so the list still holds four rows: index 0 is row a and index
    // 4 is the first one out of range.
    PsxLobbyListEntry e;
    ASSERT_EQ(psx_lobby_list_get(0, &e), 1);
    EXPECT_STREQ(e.name, "A");
    EXPECT_EQ(e.player_count, 1);
    EXPECT_EQ(e.max_slots, 4);
    EXPECT_EQ(e.has_password, 1);
    EXPECT_STREQ(e.host_endpoint, "203.0.113.9:7777");
    ASSERT_EQ(e.lan_count, 2) << "the empty endpoint is skipped";
    EXPECT_STREQ(e.lan_endpoints[1], "10.0.0.9:7777");
    // -1 means no round-trip time is known yet; 0 would read as a measured value.
    EXPECT_EQ(e.rtt_ms, -1);
    EXPECT_EQ(psx_lobby_list_get(4, &e), 0);
    EXPECT_EQ(psx_lobby_list_get(0, nullptr), 0);
    // A list message replaces the rows even when its array is absent, so the four rows from before
    // must be gone.
    server_says("{\"op\":\"lobby_list\"}");
    EXPECT_EQ(psx_lobby_list_count(), 0) << "no array, no rows";
}

// Braces inside a lobby name are text: the rows after it are read as the server wrote them.
TEST_F(LobbyWire, BracesInsideALobbyNameDoNotCorruptOtherRows) {
    // The last name reaches the JSON as \"{ and covers both traps at once: an escaped quote that
    // does not end the string, followed by a brace that is still text. A reader that only counted
    // braces would merge or split rows on any of these.
    const char* names[] = {"{", "}", "a{b}}c", "{{{", "\\\"{"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        server_says("{\"op\":\"lobby_list\",\"lobbies\":[" + lobby_row("a", name, "0.3.17") + "," +
                    lobby_row("b", "B", "0.3.17") + "," + lobby_row("c", "C}", "0.3.17") + "]}");
        ASSERT_EQ(listed_ids(), (std::vector<std::string>{"a@0.3.17", "b@0.3.17", "c@0.3.17"}));
        PsxLobbyListEntry e;
        // Row b follows the troublesome name and row c holds a brace of its own, so reading both
        // shows that the row borders are found correctly on either side.
        psx_lobby_list_get(1, &e);
        EXPECT_STREQ(e.name, "B");
        EXPECT_EQ(e.lan_count, 2);
        psx_lobby_list_get(2, &e);
        EXPECT_STREQ(e.name, "C}");
    }
}

TEST_F(LobbyWire, CreatedAndJoinedFillTheJoinRecordWithTheirDefaults) {
    psx_lobby_set_display_name("Ana");
    // Leaves an error code behind first, so that the empty last_error after "created" proves that
    // entering a lobby clears it.
    server_says("{\"op\":\"error\",\"code\":\"x\"}");
    server_says("{\"op\":\"created\",\"lobby_id\":\"L1\"}");
    // The pointer refers to the client's live record. It is fetched once and shows the effect of
    // every later message in this test.
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    EXPECT_EQ(j->active, 1);
    EXPECT_EQ(j->local_slot, 0);
    EXPECT_EQ(j->session_id, 1u);
    EXPECT_EQ(j->player_count, 1);
    EXPECT_EQ(j->max_slots, 2);
    EXPECT_STREQ(j->last_error, "");
    EXPECT_STREQ(psx_lobby_host_player_id(), "me");
    ASSERT_EQ(psx_lobby_member_count(), 1) << "no slots: a row for this client";
    PsxLobbyMember m;
    ASSERT_EQ(psx_lobby_member_get(0, &m), 1);
    EXPECT_STREQ(m.player_id, "me");
    EXPECT_STREQ(m.display_name, "Ana");
    EXPECT_EQ(psx_lobby_member_is_host(&m), 1);

    // The first row has no slot and takes its array index, 0. The second sits at index 1 but says
    // slot 5, and the stated slot wins. That row carries this client's id, "me", so its slot and
    // ready mark become the local ones, although the message itself names no local_slot.
    server_says("{\"op\":\"joined\",\"lobby_id\":\"L2\",\"host_player_id\":\"h\",\"slots\":["
                "{\"player_id\":\"h\",\"display_name\":\"Host\",\"ready\":true,"
                "\"bios_offer\":{\"v\":1,\"prefer\":\"openbios\",\"can_scph1001\":true}},"
                "{\"slot\":5,\"player_id\":\"me\",\"ready\":true}]}");
    EXPECT_EQ(psx_lobby_is_host(), 0);
    EXPECT_EQ(j->local_slot, 5) << "from the own row";
    EXPECT_EQ(j->player_count, 2);
    EXPECT_EQ(j->max_slots, 2);
    EXPECT_EQ(psx_lobby_local_ready(), 1);
    ASSERT_EQ(psx_lobby_member_get(0, &m), 1);
    EXPECT_EQ(m.slot, 0) << "the element's index";
    EXPECT_EQ(m.offer_present, 1);
    EXPECT_EQ(m.can_openbios, 1) << "default";
    EXPECT_EQ(m.can_scph1001, 1);
    EXPECT_EQ(m.prefer_openbios, 1);
    EXPECT_EQ(psx_lobby_member_is_host(&m), 1);
    EXPECT_EQ(psx_lobby_member_latency_ms(5), -1) << "own seat";

    // Unlike "created", a "joined" without slots adds no row for this client. The local slot falls
    // back to 1, the first seat after the host's.
    server_says("{\"op\":\"joined\",\"lobby_id\":\"L3\"}");
    EXPECT_EQ(j->local_slot, 1) << "a joined without local_slot";
    EXPECT_EQ(psx_lobby_member_count(), 0);

    // An update naming this client as host makes it the host; all ready needs two players.
    server_says("{\"op\":\"lobby_update\",\"host_player_id\":\"me\",\"all_ready\":true,\"player_count\":1}");
    EXPECT_EQ(psx_lobby_is_host(), 1);
    EXPECT_EQ(psx_lobby_all_ready(), 0);
    // An update changes what it names. player_count and session_id keep their last values when
    // absent, here 3 and 77, but all_ready falls back to false, so an old "all ready" cannot
    // survive an update that does not repeat it.
    server_says("{\"op\":\"lobby_update\",\"all_ready\":true,\"player_count\":3,\"session_id\":77}");
    EXPECT_EQ(psx_lobby_all_ready(), 1);
    server_says("{\"op\":\"lobby_update\"}");
    EXPECT_EQ(j->player_count, 3) << "kept when absent";
    EXPECT_EQ(j->session_id, 77u);
    EXPECT_EQ(psx_lobby_all_ready(), 0);
}

// The delay is held to 0..20 and the prediction to 2..16: -3 becomes 0, 25 becomes 20, 40 becomes
// 16 and 1 becomes 2. Absent values default to delay 2, prediction 4, bios_hle on and aspect 4:3.
// Only a known BIOS token is kept, so "scph5501" turns into an empty string.
TEST_F(LobbyWire, MatchCapabilitiesAreClampedAndDefaulted) {
    struct Case {
        const char* caps;
        int delay, prediction, bios_hle;
        const char* session_bios;
    } cases[] = {
        {"{\"input_delay\":-3,\"input_prediction\":40,\"session_bios\":\"scph5501\"}", 0, 16, 1, ""},
        {"{\"input_delay\":25,\"input_prediction\":1,\"session_bios\":\"openbios\"}", 20, 2, 1, "openbios"},
        {"{\"bios_hle\":false,\"session_bios\":\"scph1001\"}", 2, 4, 0, "scph1001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caps);
        server_says(std::string("{\"op\":\"joined\",\"lobby_id\":\"L\",\"match_caps\":") + c.caps + "}");
        const PsxLobbyMatchCaps* m = psx_lobby_match_caps();
        EXPECT_EQ(m->present, 1);
        EXPECT_EQ(m->input_delay, c.delay);
        EXPECT_EQ(m->input_prediction, c.prediction);
        EXPECT_EQ(m->bios_hle, c.bios_hle);
        EXPECT_EQ(m->aspect_num, 4);
        EXPECT_EQ(m->aspect_den, 3);
        EXPECT_STREQ(m->session_bios, c.session_bios);
    }
    // The object opens two braces but closes one, so its end cannot be found. The delay stays at
    // 2, the default from the last case above, and the 7 inside the broken object is not picked
    // up. The op is still read.
    server_says("{\"op\":\"lobby_update\",\"match_caps\":{\"input_delay\":7,\"x\":{}");
    EXPECT_EQ(psx_lobby_match_caps()->input_delay, 2) << "an unbalanced object is absent";
    server_says("{\"op\":\"left\"}");
    EXPECT_EQ(psx_lobby_match_caps()->present, 0);
    EXPECT_EQ(psx_lobby_in_lobby(), 0);
    EXPECT_STREQ(psx_lobby_join_info()->lobby_id, "");
}

// One launch and the state it must leave. pending is the expected value of three marks: launch
// pending, match started and signals accepted. relay says whether the launch ends up going through
// the relay, which also decides force_input_relay.
struct LaunchCase {
    const char* what;
    bool host;
    const char* peer_addr;    // the WebSocket peer address as connected
    const char* server_host;  // the URL's host
    // JSON members spliced in behind "op":"launch", without braces.
    const char* launch;
    const char* host_endpoint, *peer_endpoint, *session_bind, *error;
    int pending, relay;
};

// A relay's port is kept, but its host may be replaced by one this client can reach. A loopback
// relay becomes the WebSocket peer's address when that is private, and the URL's host when the
// peer is public. A public relay seen over a loopback connection becomes loopback. A private relay
// address stays as it is.
TEST_F(LobbyWire, LaunchRelaySubstitutionAndRefusals) {
    const LaunchCase cases[] = {
        {"loopback relay, private WS peer", false, "192.168.1.20", "lobby.example", 
         "\"relay_endpoint\":\"127.0.0.1:9000\"", "192.168.1.20:9000", "192.168.1.20:9000", "0.0.0.0:0", "", 1, 1},
        {"public relay, loopback WS peer", true, "127.0.0.1", "127.0.0.1",
         "\"relay_endpoint\":\"203.0.113.5:9000\"", "127.0.0.1:9000", "127.0.0.1:9000", "0.0.0.0:0", "", 1, 1},
        {"private relay stays", false, "127.0.0.1", "localhost",
         "\"relay_endpoint\":\"10.1.2.3:9000\"", "10.1.2.3:9000", "10.1.2.3:9000", "0.0.0.0:0", "", 1, 1},
        {"loopback relay, public WS peer: the URL host", false, "203.0.113.7", "lobby.example",
         "\"relay_endpoint\":\"127.0.0.1:9000\"", "lobby.example:9000", "lobby.example:9000", "0.0.0.0:0", "", 1, 1},
        {"relay with port 0 is no relay", false, "", "",
         "\"relay_endpoint\":\"127.0.0.1:0\",\"host_endpoint\":\"198.51.100.1:7777\",\"guest_endpoint\":\"198.51.100.2:7778\"",
         "198.51.100.1:7777", "198.51.100.1:7777", "0.0.0.0:7778", "", 1, 0},
        {"guest, direct ICE without relay", false, "", "",
         "\"transport\":\"ice_p2p\",\"host_endpoint\":\"198.51.100.1:7777\"", "198.51.100.1:7777",
         "198.51.100.1:7777", "0.0.0.0:7778", "sfu_required", 0, 0},
        {"direct ICE through the relay is fine", false, "10.0.0.1", "",
         "\"transport\":\"ice_p2p\",\"relay_endpoint\":\"10.0.0.1:9000\"", "10.0.0.1:9000", "10.0.0.1:9000",
         "0.0.0.0:0", "", 1, 1},
        {"guest without a host endpoint", false, "", "", "\"guest_endpoint\":\"198.51.100.2:7778\"", "", "",
         "0.0.0.0:7778", "missing_endpoints", 0, 0},
        {"guest whose peer has no port", false, "", "", "\"host_endpoint\":\"198.51.100.1\"", "198.51.100.1",
         "198.51.100.1", "0.0.0.0:7778", "missing_endpoints", 0, 0},
        {"host of two without a guest endpoint", true, "", "", "\"host_endpoint\":\"198.51.100.1:7777\"",
         "198.51.100.1:7777", "", "0.0.0.0:7777", "missing_endpoints", 0, 0},
        {"host of three needs no guest endpoint", true, "", "",
         "\"host_endpoint\":\"198.51.100.1:7777\",\"player_count\":3", "198.51.100.1:7777", "", "0.0.0.0:7777", "",
         1, 0},
        {"guest of three binds any port", false, "", "",
         "\"host_endpoint\":\"198.51.100.1:7777\",\"player_count\":3", "198.51.100.1:7777", "198.51.100.1:7777",
         "0.0.0.0:0", "", 1, 0},
    };
    for (const LaunchCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Leaves the previous case's lobby, so that endpoints, errors and the pending mark do not
        // carry over into this one.
        server_says("{\"op\":\"left\"}");
        if (c.host) {
            ASSERT_EQ(psx_lobby_create(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
            server_says("{\"op\":\"created\",\"lobby_id\":\"L\"}");
        } else {
            ASSERT_EQ(psx_lobby_join("L", nullptr, nullptr), 0);
            server_says("{\"op\":\"joined\",\"lobby_id\":\"L\",\"host_player_id\":\"h\"}");
        }
        // Written straight into the client's state, because a socket pair has neither a URL nor a
        // peer address of the kind these cases need.
        std::strcpy(g_lc.ws_peer_addr, c.peer_addr);
        std::strcpy(g_lc.server_host, c.server_host);
        // Switched off first, so that finding it on afterwards can only come from the launch.
        psx_lobby_set_ice_signal_accept(0);
        server_says(std::string("{\"op\":\"launch\",") + c.launch + "}");
        const PsxLobbyJoinInfo* j = psx_lobby_join_info();
        EXPECT_STREQ(j->host_endpoint, c.host_endpoint);
        // Through a relay, both sides' endpoints are replaced by the relay's address, and the peer
        // endpoint follows. Whatever endpoints the message itself names no longer matter.
        if (c.relay) {
            EXPECT_STREQ(j->guest_endpoint, c.host_endpoint);
        }
        EXPECT_STREQ(j->peer_endpoint, c.peer_endpoint);
        EXPECT_STREQ(j->session_bind, c.session_bind);
        EXPECT_STREQ(j->last_error, c.error);
        EXPECT_EQ(psx_lobby_launch_pending(), c.pending);
        EXPECT_EQ(g_lc.match_started, c.pending);
        EXPECT_EQ(g_lc.ice_signal_accept, c.pending) << "signals accepted from an accepted launch on";
        // None of these launches carries match_caps, so a present set with force_input_relay on
        // was filled in by the client itself on finding a usable relay.
        EXPECT_EQ(psx_lobby_match_caps()->present && psx_lobby_match_caps()->force_input_relay, c.relay);
    }
    // The launcher takes the launch: the pending mark goes, the match keeps accepting signals.
    psx_lobby_clear_launch_pending();
    EXPECT_EQ(psx_lobby_launch_pending(), 0);
    EXPECT_EQ(g_lc.ice_signal_accept, 1);
    psx_lobby_resume_waiting_room_rtt();
    EXPECT_EQ(g_lc.ice_signal_accept, 0);
}

// The arguments follow the field order of the BIOS offer: present, OpenBIOS, scph1001, prefers
// OpenBIOS. offer = 0 stands for a member who has not said what it can run.
PsxLobbyMember member(const char* id, int offer, int openbios, int retail, int prefer_openbios) {
    PsxLobbyMember m{};
    std::strcpy(m.player_id, id);
    m.offer_present = offer;
    m.can_openbios = openbios;
    m.can_scph1001 = retail;
    m.prefer_openbios = prefer_openbios;
    return m;
}

// These cases settle on scph1001 only if somebody is counted, every counted member can run it,
// this client can too if it made an offer, and the host prefers it. A member without an offer
// counts as unable. A row with an empty player id is not counted at all. When no member is known
// to be the host, the preferences of those present decide, as in the last case.
TEST_F(LobbyWire, SessionBiosSettling) {
    const PsxLobbyMember host_retail = member("h", 1, 1, 1, 0), host_open = member("h", 1, 1, 1, 1);
    const PsxLobbyMember guest_retail = member("g", 1, 1, 1, 0), guest_open = member("g", 1, 1, 1, 1);
    const PsxLobbyMember guest_lacking = member("g", 1, 1, 0, 0), guest_none = member("g", 0, 0, 0, 0);
    const PsxLobbyMember nobody{};
    const PsxLobbyBiosOffer none{0, 0, 0, 0}, open_can_retail{1, 1, 1, 1}, open_only{1, 1, 0, 1};
    const PsxLobbyBiosOffer retail{1, 1, 1, 0}, retail_cannot{1, 1, 0, 0};
    struct Case {
        const char* what;
        PsxLobbyBiosOffer own;
        int is_host;
        std::vector<PsxLobbyMember> members;
        const char* token;
    } cases[] = {
        {"no members, no offer", none, 0, {}, "openbios"},
        {"uncounted rows only", none, 0, {nobody}, "openbios"},
        {"no offer, someone lacking", none, 0, {host_retail, guest_lacking}, "openbios"},
        {"no offer, host prefers retail", none, 0, {host_retail, guest_open}, "scph1001"},
        {"no offer, someone prefers openbios", none, 0, {host_open, guest_retail}, "openbios"},
        {"no offer, all retail", none, 0, {host_retail, guest_retail}, "scph1001"},
        {"prefers openbios, host prefers retail", open_can_retail, 0, {host_retail, guest_retail}, "scph1001"},
        {"prefers openbios, cannot run retail", open_only, 0, {host_retail, guest_retail}, "openbios"},
        {"prefers openbios, someone lacking", open_can_retail, 0, {host_retail, guest_none}, "openbios"},
        {"prefers openbios, host prefers it too", open_can_retail, 0, {host_open, guest_retail}, "openbios"},
        {"prefers retail, cannot run it", retail_cannot, 1, {host_retail, guest_retail}, "openbios"},
        {"host prefers retail, all can", retail, 1, {host_retail, guest_retail}, "scph1001"},
        {"host prefers retail, all can, guest prefers openbios", retail, 1, {host_retail, guest_open}, "scph1001"},
        {"host prefers retail, a guest lacks", retail, 1, {host_retail, guest_lacking}, "openbios"},
        {"guest prefers retail, someone lacking", retail, 0, {host_retail, guest_lacking}, "openbios"},
        {"guest prefers retail, host prefers retail", retail, 0, {host_retail, guest_open}, "scph1001"},
        {"guest prefers retail, host prefers openbios", retail, 0, {host_open, guest_retail}, "openbios"},
        {"guest prefers retail, all retail, no host known", retail, 0, {member("x", 1, 1, 1, 0)}, "scph1001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        psx_lobby_set_bios_offer(&c.own);
        // Lobby state is written directly, since some of these mixtures are awkward to reach
        // through messages. The host id is "h" throughout, so a lobby holding only "x" has no
        // known host.
        g_lc.is_host = c.is_host;
        std::strcpy(g_lc.host_player_id, "h");
        g_lc.member_count = int32_t(c.members.size());
        // Rows beyond member_count still hold the members of earlier cases. The count is the only
        // bound, so settling must not look past it.
        for (size_t i = 0; i < c.members.size(); ++i) g_lc.members[i] = c.members[i];
        char token[16];
        ASSERT_EQ(psx_lobby_settle_session_bios(token, sizeof token), 0);
        EXPECT_STREQ(token, c.token);
    }
    // Both tokens are eight characters long and need nine bytes with the terminator. A buffer of
    // eight is refused with -1 instead of receiving a cut token.
    char small[8];
    EXPECT_EQ(psx_lobby_settle_session_bios(small, sizeof small), -1);
    EXPECT_EQ(psx_lobby_settle_session_bios(nullptr, 16), -1);

    // An offer with neither BIOS reports OpenBIOS.
    PsxLobbyBiosOffer bare{1, 0, 0, 0};
    psx_lobby_set_bios_offer(&bare);
    EXPECT_EQ(psx_lobby_bios_offer()->can_openbios, 1);

    // Starting with capabilities that name no BIOS settles it into them.
    g_lc.member_count = 0;
    enter_as_host();
    psx_lobby_set_bios_offer(nullptr);
    PsxLobbyMatchCaps c = caps();
    ASSERT_EQ(psx_lobby_request_start(&c), 0);
    EXPECT_NE(sent_one().find("\"session_bios\":\"openbios\""), std::string::npos);
    // The settled BIOS must reach the lobby's own capabilities as well as the message; otherwise
    // the host would run with a different idea of the BIOS than the one it sent out.
    EXPECT_STREQ(psx_lobby_match_caps()->session_bios, "openbios");
}

TEST_F(LobbyWire, SignalRingDropsTheOldestAndLatencyReportsOnlyGrow) {
    // Neither row names a slot, so the indices count: "h" sits in seat 0 and this client in seat
    // 1. The latency checks below depend on that.
    server_says("{\"op\":\"joined\",\"lobby_id\":\"L\",\"slots\":[{\"player_id\":\"h\"},{\"player_id\":\"me\"}]}");
    server_says("{\"op\":\"signal\",\"type\":1,\"text\":\"dropped: not accepting\"}");
    psx_lobby_set_ice_signal_accept(1);
    // Odd numbers are sent as type 3 and even ones as type 1, with the number itself as flag. The
    // ring holds 32, so the 33rd signal pushes out number 0, and the first one read is number 1:
    // type 3, text "s1" with its escaped newline decoded.
    for (int i = 0; i < 33; ++i)
        server_says("{\"op\":\"signal\",\"type\":" + std::to_string(i % 2 ? 3 : 1) + ",\"flag\":" +
                    std::to_string(i) + ",\"text\":\"s" + std::to_string(i) + "\\n\"}");
    // Sent while the ring is full: had either of these types been queued, it would have pushed out
    // signal 1 or 2, and the first flag read below would not be 1.
    server_says("{\"op\":\"signal\",\"type\":100,\"text\":\"ignored\"}");
    server_says("{\"op\":\"signal\",\"type\":101,\"text\":\"ignored\"}");
    int type = 0, flag = 0, count = 0;
    char text[64];
    std::vector<int> flags;
    while (psx_lobby_poll_signal(&type, &flag, text, sizeof text)) {
        if (count == 0) {
            EXPECT_EQ(type, 3);
            EXPECT_STREQ(text, "s1\n");
        }
        flags.push_back(flag);
        ++count;
    }
    ASSERT_EQ(count, 32);
    EXPECT_EQ(flags.front(), 1) << "the first of 33 was dropped";
    EXPECT_EQ(flags.back(), 32);
    // On an empty ring, null outputs and a zero size are accepted and the answer is simply 0.
    EXPECT_EQ(psx_lobby_poll_signal(nullptr, nullptr, nullptr, 0), 0);

    // Latency reports: the newest value stands (latency goes down as well as up); out-of-range
    // values and unknown senders are ignored.
    struct Report {
        const char* from;
        const char* text;
        // expect is the latency after each report, so an ignored report shows as the previous
        // value. 50 replaces 80, but 70000, the unknown sender and the text "x" all leave 120
        // standing.
        int expect;
    } reports[] = {{"h", "80", 80}, {"h", "50", 50}, {"h", "120", 120}, {"h", "70000", 120}, {"nobody", "500", 120},
                   {"h", "x", 120}};
    for (const Report& r : reports) {
        server_says(std::string("{\"op\":\"signal\",\"type\":102,\"from_player_id\":\"") + r.from +
                    "\",\"text\":\"" + r.text + "\"}");
        EXPECT_EQ(psx_lobby_member_latency_ms(0), r.expect) << r.from << " " << r.text;
    }
    EXPECT_EQ(psx_lobby_member_latency_ms(1), -1) << "own seat";
    EXPECT_EQ(psx_lobby_member_latency_ms(8), -1);
    // Leaving forgets the measured latencies, so the next occupant of a seat does not inherit
    // them.
    psx_lobby_leave();
    EXPECT_EQ(psx_lobby_member_latency_ms(0), -1);
}

TEST_F(LobbyWire, TurnCredentialsAreRenewedOnlyWithinTheLastMinute) {
    // stun_port is left out and must come back as 3478, while the turn_port that was given is
    // kept. turn_received_at is taken from the client's clock, and the lifetime runs from there.
    server_says("{\"op\":\"turn_credentials\",\"ok\":true,\"stun_host\":\"stun.test\",\"turn_host\":\"turn.test\","
                "\"username\":\"u\",\"password\":\"p\",\"turn_port\":5349,\"ttl_secs\":3600}");
    const PsxLobbyTurnCredentials* t = psx_lobby_turn_credentials();
    ASSERT_EQ(t->ok, 1);
    EXPECT_EQ(t->stun_port, 3478);
    EXPECT_EQ(t->turn_port, 5349);
    EXPECT_EQ(g_lc.turn_received_at, s_now);
    const int64_t received = s_now;
    struct Case {
        int64_t at;
        // The border lies at 60 seconds before the end: with 61 seconds left nothing is requested,
        // with 60 left a renewal goes out. The call returns 0 either way, so only the frames show
        // whether it asked.
        bool requests;
    } cases[] = {{0, false}, {3600 - 120, false}, {3600 - 61, false}, {3600 - 60, true}, {3600 - 30, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        s_now = received + c.at;
        // Clears the mark of an outstanding request. The fourth case leaves it at 1, and without
        // this the fifth could be held back for that reason and not because of the time.
        g_lc.turn_requested = 0;
        ASSERT_EQ(psx_lobby_request_turn_credentials(), 0);
        psx_lobby_pump();
        EXPECT_EQ(sent().size(), c.requests ? 1u : 0u);
        EXPECT_EQ(g_lc.turn_requested, c.requests ? 1 : 0);
        EXPECT_EQ(psx_lobby_turn_credentials()->ok, 1) << "still valid";
    }
    s_now = received + 3600;
    // Reading the credentials is what ends them: this call finds the lifetime over and also resets
    // turn_received_at, with no pump in between. The order of these two checks therefore matters.
    EXPECT_EQ(psx_lobby_turn_credentials()->ok, 0) << "expired at the end of its lifetime";
    EXPECT_EQ(g_lc.turn_received_at, 0);

    // A clock that went back also ends them; incomplete credentials never become valid.
    s_now = received;
    server_says("{\"op\":\"turn_credentials\",\"ok\":true,\"turn_host\":\"t\",\"username\":\"u\",\"password\":\"p\"}");
    // A receive time in the future makes the age negative, which would otherwise look like plenty
    // of lifetime left.
    s_now = received - 1;
    EXPECT_EQ(psx_lobby_turn_credentials()->ok, 0);
    // Claims ok but has no password, so ok is not taken at its word.
    server_says("{\"op\":\"turn_credentials\",\"ok\":true,\"turn_host\":\"t\",\"username\":\"u\"}");
    EXPECT_EQ(psx_lobby_turn_credentials()->ok, 0);
    server_says("{\"op\":\"turn_credentials\",\"ok\":false,\"error\":\"no_coturn\"}");
    EXPECT_EQ(psx_lobby_turn_credentials()->ok, 0);
}

// A refusal such as a bad password ends the join record even when the client counts as inside.
// "not_all_ready" is an answer to a start, so inside a lobby it leaves the record active; the same
// code before entering ends it.
TEST_F(LobbyWire, ErrorsEndAJoinOnlyWhenTheyRefuseIt) {
    struct Case {
        const char* code;
        bool in_lobby;
        int active_after;
    } cases[] = {{"bad_password", true, 0}, {"disc_mismatch", true, 0}, {"not_all_ready", true, 1},
                 {"not_all_ready", false, 0}, {"full", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        server_says("{\"op\":\"joined\",\"lobby_id\":\"L\"}");
        // Gives the state of a join still waiting for its answer: the record is active, but the
        // client is not in the lobby yet.
        if (!c.in_lobby) g_lc.in_lobby = 0;
        server_says(std::string("{\"op\":\"error\",\"code\":\"") + c.code + "\"}");
        EXPECT_STREQ(psx_lobby_join_info()->last_error, c.code);
        EXPECT_EQ(psx_lobby_join_info()->active, c.active_after);
    }
    // The last case left "full" in last_error, so the empty text shows that being kicked clears
    // it.
    server_says("{\"op\":\"kicked\"}");
    EXPECT_STREQ(psx_lobby_join_info()->last_error, "");
    EXPECT_EQ(psx_lobby_in_lobby(), 0);
}

// The match's session id counts only when it comes with the "launch": the capabilities of other
// messages (anything the server passes to the lobby) never set it, and a launch without one
// leaves none, so every seat falls back alike.
TEST_F(LobbyWire, TheMatchSessionIdComesOnlyWithTheLaunch) {
    server_says("{\"op\":\"joined\",\"lobby_id\":\"L\",\"session_id\":5,\"host_player_id\":\"h\","
                "\"host_endpoint\":\"198.51.100.1:7777\",\"match_caps\":{\"v\":1,\"match_session_id\":111}}");
    EXPECT_EQ(psx_lobby_match_caps()->match_session_id, 0u) << "from joined";
    server_says("{\"op\":\"lobby_update\",\"match_caps\":{\"v\":1,\"match_session_id\":222}}");
    EXPECT_EQ(psx_lobby_match_caps()->match_session_id, 0u) << "from lobby_update";
    // caps starts with its own comma, or is empty, so it can follow the host endpoint directly.
    // The first id is above 2^31 and must come through as an unsigned value. 4294967296 is 2^32,
    // one past the largest, and -7 would wrap to a large number; both must give 0 instead.
    struct Case {
        const char* what;
        std::string caps;
        uint32_t id;
    } cases[] = {
        {"the host's id", ",\"match_caps\":{\"v\":1,\"match_session_id\":3735928559}", 3735928559u},
        {"no capabilities", "", 0},
        {"capabilities without an id", ",\"match_caps\":{\"v\":1}", 0},
        {"an id beyond 32 bits", ",\"match_caps\":{\"v\":1,\"match_session_id\":4294967296}", 0},
        {"a negative id", ",\"match_caps\":{\"v\":1,\"match_session_id\":-7}", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Leaves 99 as the current id, so that a launch without a usable id has something to
        // clear. The pending mark is taken away again so that the check below sees the second
        // launch.
        server_says("{\"op\":\"launch\",\"match_caps\":{\"v\":1,\"match_session_id\":99}}");  // an earlier launch
        psx_lobby_clear_launch_pending();
        server_says("{\"op\":\"launch\",\"host_endpoint\":\"198.51.100.1:7777\"" + c.caps + "}");
        EXPECT_EQ(psx_lobby_launch_pending(), 1);
        EXPECT_EQ(psx_lobby_match_caps()->match_session_id, c.id);
        EXPECT_EQ(psx_lobby_join_info()->session_id, 5u) << "the lobby's own id stays as the server said";
        psx_lobby_clear_launch_pending();
    }
}

// The whole exchange over TCP against the stand-in server, which answers as a lobby server would.
TEST(LobbyExchange, CreateReadyStartAndLaunchAgainstTheStandIn) {
    // respond maps each client message to any number of replies, recognised by their op. The
    // create gets two: "created" with this client alone, then an update that adds a second member,
    // who is ready and offers scph1001. Messages without a rule get no reply from it.
    LobbyStandinOptions options;
    options.respond = [](const std::string& text) -> std::vector<std::string> {
        if (text.find("\"op\":\"create\"") != std::string::npos)
            return {"{\"op\":\"created\",\"lobby_id\":\"L7\",\"session_id\":9,\"host_endpoint\":\"127.0.0.1:7777\","
                    "\"slots\":[{\"player_id\":\"p-42\",\"display_name\":\"Ana\"}]}",
                    "{\"op\":\"lobby_update\",\"player_count\":2,\"host_player_id\":\"p-42\",\"slots\":["
                    "{\"player_id\":\"p-42\",\"display_name\":\"Ana\"},{\"player_id\":\"p-9\",\"display_name\":\"Bo\","
                    "\"ready\":true,\"bios_offer\":{\"v\":1,\"prefer\":\"scph1001\",\"can_scph1001\":true}}]}"};
        if (text.find("\"op\":\"set_ready\"") != std::string::npos)
            return {"{\"op\":\"lobby_update\",\"all_ready\":true,\"player_count\":2}"};
        if (text.find("\"op\":\"start\"") != std::string::npos)
            return {"{\"op\":\"launch\",\"relay_endpoint\":\"127.0.0.1:9100\",\"transport\":\"relay\"}"};
        return {};
    };
    LobbyStandin server(options);
    // This test has no fixture, so it resets the parts of the global client it depends on itself.
    psx_lobby_disconnect();
    psx_lobby_set_display_name("Ana");
    psx_lobby_set_game_identity("Grendavor", "0.3.17");
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    // The client makes progress only when pumped, so waiting means pumping. The limit is 1000
    // rounds of 5 ms, about five seconds. The condition is asked once more at the end, so running
    // out of time returns false and fails the ASSERT around it.
    auto pump_until = [](auto cond) {
        for (int i = 0; i < 1000 && !cond(); ++i) {
            psx_lobby_pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return cond();
    };
    // The player id must be known before the create: the replies name the host as "p-42", and the
    // client recognises itself as host by comparing that id with its own.
    ASSERT_TRUE(pump_until([] { return std::strcmp(psx_lobby_player_id(), "p-42") == 0; }));
    PsxLobbyMatchCaps caps{};
    caps.present = 1;
    caps.input_delay = 2;
    caps.input_prediction = 4;
    ASSERT_EQ(psx_lobby_create("Room", nullptr, nullptr, nullptr, nullptr, &caps), 0);
    // "created" brings one row and the update after it the second, so a count of 2 means that both
    // replies have been handled.
    ASSERT_TRUE(pump_until([] { return psx_lobby_member_count() == 2; }));
    EXPECT_EQ(psx_lobby_is_host(), 1);
    EXPECT_STREQ(psx_lobby_join_info()->lobby_id, "L7");
    PsxLobbyBiosOffer offer{1, 1, 1, 0};
    // The server's rows for this client carry no offer, so its share in the settling comes from
    // this call. It must come before the start, and before set_ready, which sends it along.
    psx_lobby_set_bios_offer(&offer);
    ASSERT_EQ(psx_lobby_set_ready(1), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_all_ready() == 1; }));
    // An empty name leaves the BIOS to be settled by the start. With both players able to run
    // scph1001 and the host preferring it, that is what it settles on.
    caps.session_bios[0] = '\0';
    ASSERT_EQ(psx_lobby_request_start(&caps), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_launch_pending() == 1; }));
    // The stand-in's launch carries no capabilities: the drawn id stayed with the start alone.
    EXPECT_EQ(psx_lobby_match_caps()->match_session_id, 0u);
    EXPECT_STREQ(psx_lobby_match_caps()->session_bios, "scph1001") << "everyone can run the retail BIOS";
    EXPECT_STREQ(psx_lobby_join_info()->peer_endpoint, "127.0.0.1:9100");
    EXPECT_EQ(psx_lobby_match_caps()->force_input_relay, 1);
    std::vector<std::string> texts = server.texts();
    // Six messages at least: hello, list and credentials after the welcome, then create, set_ready
    // and start. That is why the create is at index 3.
    ASSERT_GE(texts.size(), 6u);
    EXPECT_EQ(texts[3].rfind("{\"op\":\"create\",\"name\":\"Room\"", 0), 0u) << texts[3];
    psx_lobby_leave();
    psx_lobby_disconnect();
    // Waits until the server has seen the connection end, so that a disconnect which only reset
    // the client's own state would be noticed.
    EXPECT_TRUE(server.wait_for_client_close(5000));
    psx_lobby_set_display_name("");
}

}  // namespace
