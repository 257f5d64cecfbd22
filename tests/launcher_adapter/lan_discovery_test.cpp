// LAN lobby discovery: the beacon reader and the table as tables of cases, and passes on loopback
// with the browse address pointed at 127.0.0.x: a host in another process (psx-lan-lobby-host, on a
// lobby port) is listed with its id and its answer time and forgotten exactly when its row is
// older than 8000 ms; a lobby of this directory's state file is listed when no beacon comes; a
// host's refresh lists its own lobby. Discovery's clock is the test's, so ages are exact.
#include "launcher_adapter/yb_lan_discovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "launcher/launcher_udp_port.h"
#include "launcher_adapter/yb_lan_lobby.h"
#include "launcher_adapter/yb_lan_protocol.h"
#include "launcher_adapter/yb_lobby_ops.h"
#include "launcher_adapter/yb_netplay_table.h"
#include "net/psx_lobby_client.h"
#include "tests/support/background_child.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
const MirvekLauncherCNetplayCallbacks& T = g_lnch_netplay_callbacks;

// Discovery's time moves only when a test assigns it. Real waiting, such as pause_ms, does not age
// a row or bring a deadline closer.
uint32_t s_now = 0;
uint32_t test_clock() { return s_now; }

// The sender's port is 50000, which no expected endpoint contains: an endpoint takes its host from
// the sender but its port from the beacon text.
sockaddr_in source(const char* address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    a.sin_port = htons(50000);
    return a;
}

// Takes the text by value, so the parser works on a writable copy and not on the case table. The
// defaults of 12 and 5000 come back as the row's latency and last-seen time.
bool parse(std::string text, const char* from, YbLanDiscovered* row, uint32_t elapsed = 12, uint32_t now = 5000) {
    return yb_np_lan_parse_beacon(text.data(), text.size(), source(from), elapsed, now, row);
}

YbLanDiscovered row_at(const char* endpoint, uint32_t seen) {
    YbLanDiscovered r{};
    std::snprintf(r.endpoint, sizeof r.endpoint, "%s", endpoint);
    r.last_seen_ms = seen;
    return r;
}

// Works for less than a second only, since nanosleep refuses a nanosecond part of 1000000000 or
// more. The 5 ms used below give 5000000.
void pause_ms(int ms) {
    timespec t{0, ms * 1000000L};
    nanosleep(&t, nullptr);
}

class LanDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = fs::current_path();
        // The lobby state file belongs to the current directory, so each test moves to a temporary
        // one and cannot pick up a lobby left by another.
        fs::current_path(dir_.path());
        yb_np_lan_discovery_set_clock(test_clock);
        s_now = 100000;
        g_lnch_lan_discovered_n = 0;
        g_lnch_lan_latency_ms = -1;
        g_lnch_lan_broadcast.clear();  // other suites aim their beacons elsewhere
        psx_lobby_set_display_name("");
    }
    void TearDown() override {
        T.leave(nullptr);
        // Far beyond the 300 ms a pass lasts, so the single pump that follows is enough to end it.
        s_now += 100000;  // any running pass ends at its next pump
        yb_np_lan_browse_pump();
        // Cleared after the pump, because a pass that ends may itself add the lobby of the state
        // file as a row.
        g_lan_browse_file_pending = 0;
        g_lnch_lan_discovered_n = 0;
        g_lnch_hosting_lan = g_lnch_joined_lan = g_lnch_remote_lan = 0;
        g_lnch_lan_broadcast.clear();
        yb_np_lan_confine_to_loopback(0);
        // The test clock has to stay in place until the pump above has run, since the jump in
        // s_now is what ends the pass.
        yb_np_lan_discovery_set_clock(nullptr);
        fs::current_path(old_cwd_);
    }
    // The list row whose id is "lan:" + endpoint, or false.
    bool listed(const std::string& endpoint, MirvekLauncherCNetplayLobby* out) {
        // A row past its age is not counted, so the indexes below run over live rows only.
        const int n = T.list_count(nullptr);
        for (int i = 0; i < n; ++i)
            if (T.list_get(nullptr, i, out) && std::string(out->id) == "lan:" + endpoint) return true;
        return false;
    }
    TempDir dir_;
    fs::path old_cwd_;
};

TEST(LanBeacon, ParserTable) {
    // Three lines shared by the accepted cases. Each case then adds, one per line, the advertised
    // endpoint, members, seats, password flag, session, input delay, prediction and rollback.
    const std::string head = "ZELK1 BEACON\nDen\nGAME\n";
    // The expected columns show the limits. Seats are held to 2..8, so 12 becomes 8 and 1 becomes
    // 2; a delay of 30 becomes 20 and one of 0 becomes 2. Missing match settings read as 2, 4 and
    // 1, and a missing or zero session as 1. The text is refused unless the password line is
    // ended, while the session line may be cut short or absent.
    const struct {
        const char* name;
        std::string text;
        const char* from;
        bool ok;
        const char* endpoint;
        int members, seats, password;
        uint32_t session;
        int delay, prediction, rollback;
    } cases[] = {
        {"full", head + "192.168.1.5:7790\n2\n4\n1\n77\n6\n9\n0\n", "10.0.0.7", true, "10.0.0.7:7790", 2, 4, 1, 77, 6, 9, 0},
        {"advertised port 0", head + "192.168.1.5:0\n1\n2\n0\n5\n", "10.0.0.7", true, "10.0.0.7:7777", 1, 2, 0, 5, 2, 4, 1},
        {"no port", head + "myhost\n1\n2\n0\n5\n", "10.0.0.7", true, "10.0.0.7:7777", 1, 2, 0, 5, 2, 4, 1},
        {"seven lines", head + "h:7781\n1\n3\n0\n42", "127.0.0.1", true, "127.0.0.1:7781", 1, 3, 0, 42, 2, 4, 1},
        {"seven lines ended", head + "h:7781\n1\n3\n0\n42\n", "127.0.0.1", true, "127.0.0.1:7781", 1, 3, 0, 42, 2, 4, 1},
        {"delay only", head + "h:7781\n1\n3\n0\n42\n30\n", "127.0.0.1", true, "127.0.0.1:7781", 1, 3, 0, 42, 20, 4, 1},
        {"twelve seats", head + "h:7781\n1\n12\n0\n1\n", "127.0.0.1", true, "127.0.0.1:7781", 1, 8, 0, 1, 2, 4, 1},
        {"one seat", head + "h:7781\n1\n1\n0\n1\n", "127.0.0.1", true, "127.0.0.1:7781", 1, 2, 0, 1, 2, 4, 1},
        {"session 0", head + "h:7781\n1\n2\nx\n0\n1\n1\n7\n", "127.0.0.1", true, "127.0.0.1:7781", 1, 2, 0, 1, 2, 2, 1},
        {"clamped low", head + "h:7781\n1\n2\n0\n9\n0\n0\n", "127.0.0.1", true, "127.0.0.1:7781", 1, 2, 0, 9, 2, 2, 1},
        {"no session line", head + "h:7781\n1\n2\n0\n", "127.0.0.1", true, "127.0.0.1:7781", 1, 2, 0, 1, 2, 4, 1},
        {"password unended", head + "h:7781\n1\n2\n0", "127.0.0.1", false, "", 0, 0, 0, 0, 0, 0, 0},
        {"seats unended", head + "h:7781\n1\n2", "127.0.0.1", false, "", 0, 0, 0, 0, 0, 0, 0},
        {"wrong header", "ZELK1 BEACOn\nDen\nGAME\nh:1\n1\n2\n0\n1\n", "127.0.0.1", false, "", 0, 0, 0, 0, 0, 0, 0},
        {"browse", "ZELK1 BROWSE\n", "127.0.0.1", false, "", 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        YbLanDiscovered row{};
        ASSERT_EQ(parse(c.text, c.from, &row), c.ok) << c.name;
        // A refused text has no row to compare, so the zeros in those cases are only filler.
        if (!c.ok) continue;
        EXPECT_STREQ(row.endpoint, c.endpoint) << c.name;
        EXPECT_STREQ(row.lobby_name, "Den") << c.name;
        EXPECT_STREQ(row.game_id, "GAME") << c.name;
        EXPECT_EQ(row.member_count, c.members) << c.name;
        EXPECT_EQ(row.seats, c.seats) << c.name;
        EXPECT_EQ(row.has_password, c.password) << c.name;
        EXPECT_EQ(row.session_id, c.session) << c.name;
        EXPECT_EQ(row.input_delay, c.delay) << c.name;
        EXPECT_EQ(row.input_prediction, c.prediction) << c.name;
        EXPECT_EQ(row.rollback, c.rollback) << c.name;
        EXPECT_EQ(row.latency_ms, 12) << c.name;
        EXPECT_EQ(row.last_seen_ms, 5000u) << c.name;
    }
    // Names are cut to 63 characters.
    YbLanDiscovered row{};
    ASSERT_TRUE(parse("ZELK1 BEACON\n" + std::string(80, 'n') + "\nG\nh:1\n1\n2\n0\n1\n", "127.0.0.1", &row));
    EXPECT_EQ(std::string(row.lobby_name), std::string(63, 'n'));
}

TEST_F(LanDiscovery, TheTableKeepsSixteenRowsAndUpdatesAHostInPlace) {
    for (int i = 0; i < YB_LAN_DISCOVERED_CAP; ++i) {
        const std::string ep = "10.0.0." + std::to_string(i) + ":7777";
        // Row 5 and row 9 are the oldest, equally: the lower index goes first.
        yb_np_lan_discovered_put(row_at(ep.c_str(), i == 5 || i == 9 ? 100 : 1000 + (uint32_t)i));
    }
    ASSERT_EQ(g_lnch_lan_discovered_n, 16);
    // The endpoint is the key of a row. Putting a known one replaces its contents without adding
    // to the count or moving it.
    YbLanDiscovered again = row_at("10.0.0.3:7777", 4000);
    again.member_count = 3;
    yb_np_lan_discovered_put(again);
    EXPECT_EQ(g_lnch_lan_discovered_n, 16);
    EXPECT_EQ(g_lnch_lan_discovered[3].member_count, 3) << "the same host answering again keeps its position";
    // The table is full, so the row with the smallest last-seen time gives way. Rows 5 and 9 tie
    // at 100 and 5 goes first; it now holds 5000, which leaves row 9 as the oldest for the next
    // put.
    yb_np_lan_discovered_put(row_at("10.0.1.1:7777", 5000));
    EXPECT_STREQ(g_lnch_lan_discovered[5].endpoint, "10.0.1.1:7777") << "the seventeenth replaces the oldest";
    yb_np_lan_discovered_put(row_at("10.0.1.2:7777", 5000));
    EXPECT_STREQ(g_lnch_lan_discovered[9].endpoint, "10.0.1.2:7777");
    yb_np_lan_discovered_put(row_at("", 6000));
    EXPECT_EQ(yb_np_lan_discovered_find(""), nullptr) << "a row without an endpoint is dropped";

    // Ages at the list: 8000 ms is kept, 8001 ms is not; the rest keep their order.
    g_lnch_lan_discovered_n = 0;
    yb_np_lan_discovered_put(row_at("10.0.0.1:7777", 1000));
    yb_np_lan_discovered_put(row_at("10.0.0.2:7777", 2000));
    yb_np_lan_discovered_put(row_at("10.0.0.3:7777", 1000));
    // The rows are now 8000, 7000 and 8000 ms old, and all three stay.
    s_now = 9000;
    EXPECT_EQ(T.list_count(nullptr), 3);
    // One millisecond later the two rows stamped 1000 are 8001 ms old and drop out. The middle
    // row, at 7001 ms, moves up to index 0.
    s_now = 9001;
    EXPECT_EQ(T.list_count(nullptr), 1);
    MirvekLauncherCNetplayLobby out{};
    ASSERT_EQ(T.list_get(nullptr, 0, &out), 1);
    EXPECT_STREQ(out.id, "lan:10.0.0.2:7777");
    EXPECT_EQ(T.list_get(nullptr, 1, &out), 0);
}

TEST_F(LanDiscovery, TheBroadcastAddressIsASetting) {
    EXPECT_EQ(yb_np_lan_broadcast_address(), htonl(INADDR_BROADCAST));
    g_lnch_lan_broadcast = "127.0.0.9";
    EXPECT_EQ(ntohl(yb_np_lan_broadcast_address()), 0x7f000009u);
    // A setting that does not parse falls back to the general broadcast address, the same as an
    // empty one.
    g_lnch_lan_broadcast = "not an address";
    EXPECT_EQ(yb_np_lan_broadcast_address(), htonl(INADDR_BROADCAST));
}

TEST_F(LanDiscovery, AHostOnALobbyPortIsListedThenForgottenAtItsAge) {
    const int port = launcher_udp_find_free_port(YB_LAN_DEFAULT_PORT, YB_LAN_BROWSE_PORTS);
    if (port < 0) GTEST_SKIP() << "every lobby port 7777..7808 is taken on this machine";
    TempDir host_dir;
    // Held by pointer so that the test can stop the host halfway through. The password and the 3
    // come back later as the listed lobby's password flag and seat count.
    auto host = std::make_unique<BackgroundChild>(std::vector<std::string>{
        PSX_LAN_LOBBY_HOST, host_dir.path().string(), std::to_string(port), "pw", "3", "0"});
    ASSERT_TRUE(host->wait_for_output("hosting ", CHILD_EVENT_CEILING_MS)) << host->err();
    // Another process can take the port between the search and the host's own bind. That says
    // nothing about discovery, so the test is skipped.
    if (host->out().find("hosting 0") == std::string::npos) GTEST_SKIP() << "the lobby port was taken meanwhile";
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);

    g_lnch_lan_broadcast = "127.0.0.1";
    const uint32_t t0 = s_now;
    ASSERT_EQ(T.request_list(nullptr), 0);
    ASSERT_GE(g_lan_browse_sock, 0);
    EXPECT_EQ(g_lan_browse_t0, t0);
    // A pass lasts 300 ms on discovery's clock, counted from the request.
    EXPECT_EQ(g_lan_browse_deadline, t0 + 300);
    // The pass reads once as it starts; a host that answered that fast is seen at t0 itself.
    const uint32_t seen = yb_np_lan_discovered_find(endpoint.c_str()) ? t0 : t0 + 7;
    s_now = seen;  // the beacon's answer time, as discovery measures it
    // The clock stands still at seen while real time passes, so the measured latency is exactly 0
    // or 7 however slow the machine is. The loop count puts a limit on the real wait, and the pass
    // stays open because seen lies before its deadline.
    for (int i = 0; i < CHILD_EVENT_CEILING_MS / 5 && !yb_np_lan_discovered_find(endpoint.c_str()); ++i) {
        T.pump(nullptr);
        pause_ms(5);
    }
    const YbLanDiscovered* row = yb_np_lan_discovered_find(endpoint.c_str());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->latency_ms, int(seen - t0));
    EXPECT_EQ(row->last_seen_ms, seen);
    MirvekLauncherCNetplayLobby out{};
    ASSERT_TRUE(listed(endpoint, &out));
    EXPECT_STREQ(out.name, "LAN - Den");
    EXPECT_STREQ(out.game, "PSX");
    // The host itself fills one of the three seats.
    EXPECT_EQ(out.players, 1);
    EXPECT_EQ(out.max_players, 3);
    EXPECT_EQ(out.has_password, 1);
    EXPECT_EQ(out.latency_ms, int(seen - t0));

    s_now = t0 + 300;
    T.pump(nullptr);
    EXPECT_EQ(g_lan_browse_sock, -1) << "the pass ends at its deadline";
    host.reset();  // the host stops; no beacon refreshes the row any more

    // A pass ending when the row is exactly 8000 ms old keeps it; one ending a millisecond later
    // drops it.
    s_now = seen + 8000 - 300;
    // Started when the row is 7700 ms old, so that the deadline 300 ms later falls exactly on its
    // 8000 ms limit.
    T.request_list(nullptr);
    s_now = seen + 8000;
    T.pump(nullptr);
    EXPECT_EQ(g_lan_browse_sock, -1);
    EXPECT_NE(yb_np_lan_discovered_find(endpoint.c_str()), nullptr);
    // Steps the clock back to 7701 ms after the beacon. The first pass has already ended, so this
    // one starts afresh and its deadline falls at 8001 ms.
    s_now = seen + 8001 - 300;
    T.request_list(nullptr);
    s_now = seen + 8001;
    T.pump(nullptr);
    // Looked up in the table before the list is asked, which shows that the end of the pass
    // removes the row and not the call for the list.
    EXPECT_EQ(yb_np_lan_discovered_find(endpoint.c_str()), nullptr);
    EXPECT_FALSE(listed(endpoint, &out));
}

TEST_F(LanDiscovery, WithoutABeaconTheLobbyOfThisDirectoryIsListedAfterThePass) {
    YbLanLobbyState r;
    r.lobby_name = "Den";
    r.game_id = "";
    r.host_endpoint = "127.0.0.1:7790";
    r.password = "pw";
    r.max_slots = 3;
    r.session_id = 0;
    r.slot_names[0] = "Alice";
    r.slot_names[2] = "Carl";
    ASSERT_TRUE(yb_np_write_lan_state(r));
    // The state written above sets none of these three values. The row must take them from the
    // process-wide settings, so they are given values that differ from the usual 2, 4 and 1.
    g_lnch_lobby_input_delay = 5;
    g_lnch_lobby_input_prediction = 7;
    g_lnch_rollback = 0;
    g_lnch_lan_broadcast = "127.0.0.3";  // no host listens there: no beacon comes

    const uint32_t t0 = s_now;
    T.request_list(nullptr);
    ASSERT_GE(g_lan_browse_sock, 0);
    // The lobby in the file is only noted at the start. It waits for the end of the pass, which
    // gives a beacon the chance to come first.
    EXPECT_EQ(g_lan_browse_file_pending, 1);
    EXPECT_EQ(g_lnch_lan_discovered_n, 0);
    // One millisecond before the deadline the pass is still open and the table still empty.
    s_now = t0 + 299;
    T.pump(nullptr);
    EXPECT_GE(g_lan_browse_sock, 0);
    EXPECT_EQ(g_lnch_lan_discovered_n, 0);
    s_now = t0 + 300;
    T.pump(nullptr);
    EXPECT_EQ(g_lan_browse_sock, -1);
    EXPECT_EQ(g_lan_browse_file_pending, 0);
    const YbLanDiscovered* row = yb_np_lan_discovered_find("127.0.0.1:7790");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->lobby_name, "Den");
    EXPECT_STREQ(row->game_id, "PSX");
    // Slots 0 and 2 have names and slot 1 has none, so the count goes by named slots and a gap
    // does not end it.
    EXPECT_EQ(row->member_count, 2);
    EXPECT_EQ(row->seats, 3);
    EXPECT_EQ(row->has_password, 1);
    // No reply was timed, and -1 says so; 0 is what a host gets for its own lobby.
    EXPECT_EQ(row->latency_ms, -1);
    EXPECT_EQ(row->input_delay, 5);
    EXPECT_EQ(row->input_prediction, 7);
    EXPECT_EQ(row->rollback, 0);
    // The session 0 of the file becomes 1, just as it does in a beacon.
    EXPECT_EQ(row->session_id, 1u);
    // Stamped with the end of the pass, so the 8000 ms of the row run from there.
    EXPECT_EQ(row->last_seen_ms, t0 + 300);
    EXPECT_EQ(g_lnch_lan_latency_ms, -1);
    EXPECT_EQ(yb_np_lan_list_visible(), 1);
    MirvekLauncherCNetplayLobby out{};
    ASSERT_EQ(T.list_count(nullptr), 1);
    ASSERT_EQ(T.list_get(nullptr, 0, &out), 1);
    EXPECT_STREQ(out.id, "lan:127.0.0.1:7790");
    EXPECT_STREQ(out.name, "LAN - Den");
    EXPECT_EQ(out.latency_ms, -1);

    // A started lobby is neither visible nor added.
    g_lnch_lan_discovered_n = 0;
    r.started = true;
    ASSERT_TRUE(yb_np_write_lan_state(r));
    EXPECT_EQ(yb_np_lan_list_visible(), 0);
    // Called directly, without a pass, to show that this step itself turns a started lobby away.
    yb_np_lan_file_promote_without_rtt();
    EXPECT_EQ(g_lnch_lan_discovered_n, 0);
    EXPECT_EQ(T.list_count(nullptr), 0);
    // The fixture does not reset the match settings, so each test that changes them puts them back
    // at its end.
    g_lnch_lobby_input_delay = 2;
    g_lnch_lobby_input_prediction = 4;
    g_lnch_rollback = 1;
}

TEST_F(LanDiscovery, AHostsRefreshListsItsOwnLobbyAtLatencyZero) {
    yb_np_lan_confine_to_loopback(1);
    // Differs from the 2 used when a beacon names no delay, so finding 6 in the row shows that the
    // host's own setting was used.
    g_lnch_lobby_input_delay = 6;
    const int port = free_loopback_udp_port();
    ASSERT_GT(port, 0);
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "127.0.0.1:%d", port);
    ASSERT_EQ(T.create(nullptr, "Mine", endpoint, "", nullptr, 1, 2), 0);
    // Neither the clock nor the pump runs between this call and the lookup, so the host's own row
    // has to be there as soon as the request returns.
    T.request_list(nullptr);
    EXPECT_EQ(g_lnch_lan_latency_ms, 0);
    EXPECT_GE(g_lan_browse_sock, 0) << "a host browses too";
    const YbLanDiscovered* row = yb_np_lan_discovered_find(endpoint);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->latency_ms, 0);
    EXPECT_EQ(row->input_delay, 6);
    EXPECT_STREQ(row->lobby_name, "Mine");
    MirvekLauncherCNetplayLobby out{};
    ASSERT_TRUE(listed(endpoint, &out));
    EXPECT_EQ(out.latency_ms, 0);
    g_lnch_lobby_input_delay = 2;
}

TEST_F(LanDiscovery, JoiningADiscoveredLobbyAdoptsItsMatchSettings) {
    YbLanDiscovered row = row_at("127.0.0.1:1", s_now);
    // All three values differ from the current settings, so a join that took over only some of
    // them would fail below.
    row.input_delay = 9;
    row.input_prediction = 11;
    row.rollback = 0;
    yb_np_lan_discovered_put(row);
    char bind[64] = "";
    // Nobody answers on port 1: the join fails, but the settings were taken first.
    EXPECT_EQ(T.join(nullptr, "lan:127.0.0.1:1", "", bind), YB_JOIN_NO_ANSWER);
    // The settings come from the row whose endpoint follows "lan:" in the id, and they stay in
    // place even though the join itself failed.
    EXPECT_EQ(g_lnch_lobby_input_delay, 9);
    EXPECT_EQ(g_lnch_lobby_input_prediction, 11);
    EXPECT_EQ(g_lnch_rollback, 0);
    g_lnch_lobby_input_delay = 2;
    g_lnch_lobby_input_prediction = 4;
    g_lnch_rollback = 1;
}

}  // namespace
