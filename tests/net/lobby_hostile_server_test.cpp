// The lobby client against hostile servers of the test's own on 127.0.0.1: the stand-in lobby
// server with broken upgrade answers and frames built by hand after its welcome, and the
// one-answer HTTP stand-in for servers that are no WebSocket server at all. Each row says what
// the client must end up as (open or gone), the one line it says, and the close code it sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "net/psx_lobby_client.h"
#include "net/qnet_platform.h"
#include "tests/support/http_reply_standin.h"
#include "tests/support/lobby_standin.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWaitMs = 5000;

// Runs the client on the test's own thread: each turn pumps once and then asks the condition, so
// the condition sees whatever that pump handled. False means the deadline passed first. With a
// wait of zero the body never runs, and a condition that already holds still gives false.
template <typename Cond>
bool pump_until(Cond cond, int timeout_ms = kWaitMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
        psx_lobby_pump();
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// One unmasked server frame: FIN and opcode in the first byte, the payload as given.
std::string frame(uint8_t first, const std::string& payload) {
    std::string f(1, char(first));
    // Lengths up to 125 go straight into the second byte. A 126 there announces a two-byte length,
    // high byte first: the 166 bytes of kList give 126, 0, 166. The 64-bit form is not built, so a
    // payload must stay within 65,535 bytes or its length would be cut.
    if (payload.size() < 126) {
        f += char(payload.size());
    } else {
        f += char(126);
        f += char(payload.size() >> 8);
        f += char(payload.size() & 0xFF);
    }
    return f + payload;
}
// The body of a close frame: the code in two bytes, high byte first, then the reason. 1001 is
// 0x03E9 and gives the bytes 03 E9; without a reason those two bytes are the whole payload.
std::string close_payload(int code, const std::string& reason = "") {
    return std::string{char(code >> 8), char(code & 0xFF)} + reason;
}

// Two lobbies, so that a count of 2 and the name in the second row together show that the whole
// text was read, its end included.
const std::string kList = "{\"op\":\"lobby_list\",\"lobbies\":[{\"lobby_id\":\"L1\",\"name\":\"Den\",\"host_endpoint\":"
                          "\"198.51.100.7:7777\"},{\"lobby_id\":\"L2\",\"name\":\"Hall\",\"host_endpoint\":\"198.51.100.8:7777\"}]}";
// An end marker: its code shows up in g_lc.join.last_error. Sent as the last message, it tells the
// test that the frames before it have been dealt with.
const std::string kAfter = "{\"op\":\"error\",\"code\":\"after\"}";
// Has no blank line at its end, so a row can add further headers; the row must bring the closing
// \r\n\r\n itself.
const std::string kHead101 = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";

struct Row {
    const char* what;
    std::string head;        // the stand-in's whole answer head ("" its good one)
    size_t head_padding;     // or a good one this much longer
    std::string http_reply;  // not a WebSocket server: this one answer, then the end
    std::string after;       // raw bytes the server sends once the client has its welcome
    bool hang_up;            // the server then ends the connection without a close frame
    // A row that stays open must send kList and then kAfter: the test waits for the marker and
    // afterwards looks up both lobbies.
    bool stays_open;
    const char* line;        // the one line said ("" none)
    int close_code;          // what the client's close frame carries (-1 none, 0 no code)
};

class LobbyHostileServer : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // The client is one global state shared by all tests. A disconnect can return while a connect
    // worker is still running, so the wait lets that worker finish first. The game identity
    // outlives a disconnect and has to be cleared separately.
    static void reset() {
        psx_lobby_disconnect();
        pump_until([] { return !psx_lobby_connecting(); }, 8000);
        psx_lobby_set_game_identity("", "");
    }
};

TEST_F(LobbyHostileServer, EachRowEndsAsTheProtocolSaysWithItsLine) {
    // The first byte of a frame is FIN (0x80) plus the opcode: 0x01 starts a fragmented text, 0x00
    // continues it, 0x80 ends it, and 0x81 is a whole text. 0xC1 is 0x81 with a reserved bit,
    // 0x40, added. The first row cuts kList into 40, 60 and 66 bytes; both cuts fall inside a
    // "lobby_id" key, so no piece is valid JSON alone.
    const Row rows[] = {
        {"a list in fragments, a ping between them",
         "", 0, "",
         frame(0x01, kList.substr(0, 40)) + frame(0x89, "hb") + frame(0x00, kList.substr(40, 60)) +
             frame(0x8A, "unasked pong") + frame(0x80, kList.substr(100)) + frame(0x81, kAfter),
         false, true, "", -1},
        {"a fragmented binary message is dropped whole",
         "", 0, "", frame(0x02, "bin") + frame(0x80, "ary") + frame(0x81, kList) + frame(0x81, kAfter), false, true, "",
         -1},
        {"masked text frame", "", 0, "", std::string("\x81\x84", 2) + "abcd" + "XXXX" + frame(0x81, kList), false,
         false, "masked server frame", 1002},
        {"continuation without a message", "", 0, "", frame(0x80, "orphan") + frame(0x81, kList), false, false,
         "continuation frame without a message", 1002},
        {"a new message inside a fragmented one", "", 0, "", frame(0x01, "{\"op\":") + frame(0x81, kList), false, false,
         "new message before the fragmented one ended", 1002},
        {"fragmented ping", "", 0, "", frame(0x09, "hb"), false, false, "fragmented control frame", 1002},
        {"ping longer than 125 bytes", "", 0, "", frame(0x89, std::string(126, 'p')), false, false,
         "control frame longer than 125 bytes", 1002},
        {"reserved bit", "", 0, "", frame(0xC1, kList), false, false, "reserved bits set", 1002},
        {"unknown opcode", "", 0, "", frame(0x83, "x"), false, false, "unknown data opcode", 1002},
        {"text that is not UTF-8", "", 0, "", frame(0x81, "{\"op\":\"error\",\"code\":\"\xC0\xAF\"}"), false, false,
         "text message is not UTF-8", 1007},
        {"close 1001 with a reason", "", 0, "", frame(0x88, close_payload(1001, "server restarting")), false, false,
         "closed the connection with code 1001 (going away): \"server restarting\"", 1001},
        {"close 4000", "", 0, "", frame(0x88, close_payload(4000)), false, false,
         "closed the connection with code 4000 (application code)", 4000},
        {"close without a code", "", 0, "", frame(0x88, ""), false, false, "closed the connection (no close code)", 0},
        {"close with a code no server may send", "", 0, "", frame(0x88, close_payload(1005)), false, false,
         "close code 1005 is not one a server may send", 1002},
        {"close with a one-byte body", "", 0, "", frame(0x88, "x"), false, false, "close frame with a one-byte body",
         1002},
        {"the server goes without a close", "", 0, "", "", true, false, "ended the connection", -1},
        {"wrong accept key", kHead101 + "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n", 0, "", "", false,
         false, "answered 101 with a Sec-WebSocket-Accept that is not its key's", -1},
        {"no Upgrade header",
         "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: {accept}\r\n\r\n", 0, "", "",
         false, false, "answered 101 without \"Upgrade: websocket\"", -1},
        {"no Connection upgrade",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: {accept}\r\n\r\n", 0, "", "",
         false, false, "answered 101 without \"Connection: Upgrade\"", -1},
        {"an extension nobody asked for",
         kHead101 + "Sec-WebSocket-Accept: {accept}\r\nSec-WebSocket-Extensions: permessage-deflate\r\n\r\n", 0, "", "",
         false, false, "an extension the client did not ask for", -1},
        {"a 9 kB upgrade head", "", 9000, "", "", false, false, "sent an upgrade answer longer than 4095 bytes", -1},
        {"200 OK", "", 0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", "", false, false,
         "answered \"HTTP/1.1 200 OK\" instead of 101", -1},
        {"404", "", 0, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "", false, false,
         "answered \"HTTP/1.1 404 Not Found\" instead of 101", -1},
        {"an HTTP answer cut before its blank line", "", 0, "HTTP/1.1 503 Service Unavailable\r\n", "", false, false,
         "ended the connection", -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Without this, the previous row's player id or last_error could satisfy the waits below
        // before the new server has said anything.
        reset();
        // Exactly one of the two is set for a row, and it lives until the row's checks are done.
        std::unique_ptr<LobbyStandin> ws;
        std::unique_ptr<HttpReplyStandin> http;
        std::string url;
        if (!r.http_reply.empty()) {
            http = std::make_unique<HttpReplyStandin>(r.http_reply);
            url = "ws://" + http->address() + "/";
        } else {
            LobbyStandinOptions options;
            options.head = r.head;
            options.head_padding = r.head_padding;
            ws = std::make_unique<LobbyStandin>(options);
            url = ws->url();
        }
        testing::internal::CaptureStderr();
        ASSERT_EQ(psx_lobby_connect(url.c_str()), 0);
        // Ends on either outcome: the welcome arrived, or the attempt fell back to idle. Without
        // the second half, each refused upgrade would use up the full five seconds. Both flags are
        // needed there, since connected is also 0 while the connect is still under way.
        const bool welcomed = pump_until([] {
            return std::strcmp(psx_lobby_player_id(), "p-42") == 0 || (!psx_lobby_connecting() && !psx_lobby_connected());
        });
        const bool opened = welcomed && g_lc.ws_open;
        // ws is null for an HTTP row, so such a row must leave after empty and hang_up false.
        if (opened && !r.after.empty()) ws->send_raw(r.after);
        if (opened && r.hang_up) ws->hang_up();
        // The result of the wait is not looked at here. An opened row that should have been
        // dropped but was not shows up as open_after below.
        if (r.stays_open)
            pump_until([] { return std::strcmp(g_lc.join.last_error, "after") == 0; });
        else
            pump_until([] { return !psx_lobby_connected(); });
        // connected alone is not enough: it is already 1 while the upgrade answer is still
        // awaited.
        const bool open_after = psx_lobby_connected() && g_lc.ws_open;
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(open_after, r.stays_open) << err;
        // Counting newlines also catches a second message, such as a general disconnect line after
        // the specific one.
        const size_t lines = size_t(std::count(err.begin(), err.end(), '\n'));
        if (*r.line) {
            EXPECT_EQ(lines, 1u) << err;
            EXPECT_NE(err.find(r.line), std::string::npos) << err;
            EXPECT_NE(err.find("127.0.0.1:"), std::string::npos) << "the line names the server: " << err;
        } else {
            EXPECT_EQ(lines, 0u) << err;
        }
        // A row that expects no close frame waits at most 200 ms, as there is nothing to arrive;
        // the others get the full wait. A result of 0 is a close frame without a code, which
        // differs from -1.
        if (ws) EXPECT_EQ(ws->wait_for_client_close_code(r.close_code < 0 ? 200 : kWaitMs), r.close_code);
        if (r.stays_open) {
            EXPECT_EQ(psx_lobby_list_count(), 2);
            PsxLobbyListEntry e{};
            EXPECT_EQ(psx_lobby_list_get(1, &e), 1);
            EXPECT_STREQ(e.name, "Hall") << "the message put together from its fragments";
        }
    }
}

// A ping is answered with a pong carrying its payload, between a message's fragments too.
TEST_F(LobbyHostileServer, PingsAreAnsweredWithTheirPayload) {
    LobbyStandin server;
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return std::strcmp(psx_lobby_player_id(), "p-42") == 0; }));
    // The first ping stands before any message, the second between the two fragments of the list.
    // The last fragment holds 156 bytes and so takes the two-byte length.
    server.send_raw(frame(0x89, "one") + frame(0x01, kList.substr(0, 10)) + frame(0x89, "two") + frame(0x80, kList.substr(10)));
    ASSERT_TRUE(pump_until([&] { return server.pongs().size() == 2 && psx_lobby_list_count() == 2; }));
    EXPECT_EQ(server.pongs()[0], "one");
    EXPECT_EQ(server.pongs()[1], "two");
    EXPECT_EQ(psx_lobby_connected(), 1);
}

// A client that leaves says so: its disconnect sends a close frame with 1000 (normal closure), and
// no line, since nothing went wrong.
TEST_F(LobbyHostileServer, ADisconnectClosesWithNormalClosure) {
    LobbyStandin server;
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return std::strcmp(psx_lobby_player_id(), "p-42") == 0; }));
    // Captured only around the disconnect, so the expected silence covers that call alone.
    testing::internal::CaptureStderr();
    psx_lobby_disconnect();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(server.wait_for_client_close_code(kWaitMs), 1000);
}

}  // namespace
