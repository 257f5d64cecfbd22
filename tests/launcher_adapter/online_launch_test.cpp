// The launch record of an online lobby match, from the lobby client's messages over a socket
// pair: its session id is the one the host drew for the start, which the server hands the
// members in their "launch"; a launch that does not carry one leaves every seat on the lobby's id.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "launcher/launcher_api_records.h"
#include "launcher_adapter/yb_netplay_table.h"
#include "net/psx_lobby_client.h"
#include "tests/support/lobby_socket_pair.h"

namespace {

const MirvekLauncherCNetplayCallbacks& T = g_lnch_netplay_callbacks;

TEST(OnlineLaunch, TheSessionIdIsTheOneTheLaunchCarries) {
    struct Case {
        const char* what;
        std::string caps;
        uint32_t session;
    } cases[] = {
        {"the host's drawn id", ",\"match_session_id\":2882400001", 2882400001u},
        {"a server that does not pass it on", "", 5u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto pair = std::make_unique<LobbySocketPair>();
        lobby_server_says("{\"op\":\"joined\",\"lobby_id\":\"L\",\"session_id\":5,\"local_slot\":1,\"host_player_id\":\"h\","
                          "\"host_endpoint\":\"198.51.100.1:7777\",\"guest_endpoint\":\"198.51.100.2:7778\"}");
        lobby_server_says("{\"op\":\"launch\",\"host_endpoint\":\"198.51.100.1:7777\",\"guest_endpoint\":"
                          "\"198.51.100.2:7778\",\"match_caps\":{\"v\":1,\"input_delay\":3" + c.caps + "}}");
        ASSERT_EQ(T.launch_pending(nullptr), 1);
        MirvekLauncherCNetplayLaunch l{};
        ASSERT_EQ(T.fill_launch(nullptr, &l), 1);
        EXPECT_EQ(uint32_t(l.session_id), c.session);
        EXPECT_EQ(l.local_slot, 1);
        T.clear_launch_pending(nullptr);
    }
}

}  // namespace
