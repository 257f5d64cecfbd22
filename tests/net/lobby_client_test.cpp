// The lobby connection against a stand-in lobby server on 127.0.0.1: connect, upgrade, the
// welcome and the client's first messages, a 101 head carrying the first frame, refused and
// broken upgrades, a disconnect during a slow connect, what survives a disconnect, and the frame
// cutting over bytes fed straight to the receive steps.
#include "net/psx_lobby_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "base/env_switch.h"
#include "net/qnet_platform.h"
#include "tests/support/lobby_standin.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWaitMs = 5000;

// Pumps until the condition holds or the wait runs out.
template <typename Cond>
bool pump_until(Cond cond, int timeout_ms = kWaitMs) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
        psx_lobby_pump();
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Leaves the client idle with a known identity, and waits out any worker of an earlier test.
class LobbyClient : public ::testing::Test {
protected:
    void SetUp() override { reset_client(); }
    void TearDown() override { reset_client(); }
    static void reset_client() {
        qnet_os_set_monotonic_clock_for_test(nullptr);
        psx_lobby_disconnect();
        pump_until([] { return !psx_lobby_connecting(); }, 8000);
        psx_lobby_set_display_name("");
        psx_lobby_set_game_identity("", "");
        psx_lobby_set_disc_fp("");
    }
};

TEST_F(LobbyClient, ConnectsUpgradesAndSendsItsFirstMessagesOnTheNextPump) {
    LobbyStandin server;
    psx_lobby_set_display_name("Ana");
    psx_lobby_set_game_identity("Grendavor", "0.3.17");
    ASSERT_EQ(psx_lobby_connect(server.url("/lobby").c_str()), 0);
    EXPECT_EQ(psx_lobby_connecting(), 1);
    EXPECT_EQ(psx_lobby_connect(server.url("/other").c_str()), 0) << "already connecting: nothing changes";
    ASSERT_TRUE(pump_until([] { return psx_lobby_connected() == 1; }));
    EXPECT_EQ(psx_lobby_connecting(), 0);
    EXPECT_EQ(g_lc.server_port, server.port());
    EXPECT_STREQ(g_lc.server_path, "/lobby");
    EXPECT_STREQ(g_lc.ws_peer_addr, "127.0.0.1");

    ASSERT_TRUE(pump_until([] { return std::strcmp(psx_lobby_player_id(), "p-42") == 0; }));
    EXPECT_EQ(g_lc.ws_open, 1);
    std::string head = server.request_head();
    EXPECT_EQ(head.rfind("GET /lobby HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "), std::string::npos);
    size_t key_at = head.find("Sec-WebSocket-Key: ") + 19;
    std::string key = head.substr(key_at, head.find("\r\n", key_at) - key_at);
    EXPECT_EQ(key.size(), 24u);
    EXPECT_EQ(key.substr(22), "==");
    EXPECT_TRUE(head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0);

    EXPECT_TRUE(server.texts().empty()) << "queued by the welcome, written by the next pump";
    psx_lobby_pump();
    ASSERT_TRUE(server.wait_for_texts(3, kWaitMs));
    std::vector<std::string> texts = server.texts();
    EXPECT_EQ(texts[0], "{\"op\":\"hello\",\"display_name\":\"Ana\"}");
    EXPECT_EQ(texts[1], "{\"op\":\"list\",\"game_name\":\"Grendavor\",\"game_version\":\"0.3.17\"}");
    EXPECT_EQ(texts[2], "{\"op\":\"get_turn_credentials\"}");
    EXPECT_EQ(g_lc.turn_requested, 1);
    EXPECT_EQ(psx_lobby_connect(server.url().c_str()), 0) << "already connected: nothing changes";
    EXPECT_EQ(psx_lobby_connected(), 1);

    // A second welcome from a client without a display name and a "dev" build.
    psx_lobby_set_display_name("");
    psx_lobby_set_game_identity("", "dev");
    server.send_raw(LobbyStandin::text_frame("{\"op\":\"welcome\",\"player_id\":\"p-43\"}"));
    ASSERT_TRUE(pump_until([] { return std::strcmp(psx_lobby_player_id(), "p-43") == 0; }));
    psx_lobby_pump();
    ASSERT_TRUE(server.wait_for_texts(5, kWaitMs));
    texts = server.texts();
    EXPECT_EQ(texts[3], "{\"op\":\"list\"}");
    EXPECT_EQ(texts[4], "{\"op\":\"get_turn_credentials\"}");

    // The server closes: the client goes back to idle.
    server.send_raw(std::string("\x88\x00", 2));
    ASSERT_TRUE(pump_until([] { return psx_lobby_connected() == 0; }));
    EXPECT_TRUE(server.wait_for_client_close(kWaitMs));
}

TEST_F(LobbyClient, HeadAndFirstFrameInOneSegmentAreHandledInOnePump) {
    LobbyStandinOptions options;
    options.welcome_in_head_segment = true;
    options.hold_answer = true;
    LobbyStandin server(options);
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_connected() == 1; }));
    EXPECT_STREQ(g_lc.server_path, "/");
    // Wait until the whole answer has arrived, then one pump must open and handle the welcome.
    server.release_answer();
    pollfd p{g_lc.fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kWaitMs), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(g_lc.ws_open, 0);
    psx_lobby_pump();
    EXPECT_EQ(g_lc.ws_open, 1);
    EXPECT_STREQ(psx_lobby_player_id(), "p-42");
}

TEST_F(LobbyClient, BrokenUpgradesDisconnect) {
    struct Case {
        const char* what;
        LobbyStandinOptions options;
    } cases[] = {
        {"no 101", {.status_line = "HTTP/1.1 403 Forbidden", .hold_answer = true, .respond = {}}},
        {"head longer than 4,095 bytes", {.head_padding = 4200, .hold_answer = true, .respond = {}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        LobbyStandin server(c.options);
        ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
        ASSERT_TRUE(pump_until([] { return psx_lobby_connected() == 1; }));
        server.release_answer();
        ASSERT_TRUE(pump_until([] { return psx_lobby_connected() == 0; }));
        EXPECT_EQ(g_lc.ws_open, 0);
        EXPECT_EQ(psx_lobby_player_id()[0], '\0');
        EXPECT_TRUE(server.wait_for_client_close(kWaitMs));
    }
}

TEST_F(LobbyClient, UrlsAndRefusals) {
    EXPECT_EQ(psx_lobby_connect("wss://127.0.0.1:9/"), -1);
    EXPECT_EQ(psx_lobby_connecting(), 0) << "left idle";
    EXPECT_EQ(psx_lobby_connected(), 0);

    // Nothing listens on a port this test held and released: the attempt fails back to idle.
    int closed_port = 0;
    close(loopback_tcp_listener(1, &closed_port));
    std::string url = "127.0.0.1:" + std::to_string(closed_port) + "/x/y";
    ASSERT_EQ(psx_lobby_connect(url.c_str()), 0);
    EXPECT_STREQ(g_lc.server_host, "127.0.0.1");
    EXPECT_STREQ(g_lc.server_path, "/x/y");
    ASSERT_TRUE(pump_until([] { return psx_lobby_connecting() == 0; }));
    EXPECT_EQ(psx_lobby_connected(), 0);

    // An empty URL is not replaced by the default; it names no host and fails to resolve.
    psx_lobby_disconnect();
    ASSERT_EQ(psx_lobby_connect(""), 0);
    EXPECT_EQ(g_lc.server_port, 8765);
    EXPECT_STREQ(g_lc.server_path, "/");
    ASSERT_TRUE(pump_until([] { return psx_lobby_connecting() == 0; }));
    EXPECT_EQ(psx_lobby_connected(), 0);

    setenv("PSX_NET_LOBBY_URL", "ws://example.test:1234", 1);
    EXPECT_STREQ(psx_lobby_default_url(), "ws://example.test:1234");
    unsetenv("PSX_NET_LOBBY_URL");
    EXPECT_EQ(std::string(psx_lobby_default_url()).rfind("ws://", 0), 0u);
    EXPECT_NE(std::string(psx_lobby_default_url()).find(":8765"), std::string::npos);
}

// A listening socket whose accept queue is full, so a further connect hangs in its handshake
// until the queue is drained.
struct FullBacklogListener {
    int listen_fd = -1, filler = -1;
    int port = 0;
    FullBacklogListener() {
        listen_fd = loopback_tcp_listener(0, &port);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~FullBacklogListener() {
        close(filler);
        close(listen_fd);
    }
    // Accepts one connection within the wait; -1 when none came.
    int accept_within(int ms) {
        pollfd p{listen_fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return -1;
        return accept(listen_fd, nullptr, nullptr);
    }
};

TEST_F(LobbyClient, DisconnectDuringASlowConnectReturnsAtOnceAndNeverAdoptsTheLateSocket) {
    FullBacklogListener slow;
    std::string slow_url = "ws://127.0.0.1:" + std::to_string(slow.port) + "/";
    ASSERT_EQ(psx_lobby_connect(slow_url.c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    psx_lobby_pump();
    ASSERT_EQ(psx_lobby_connected(), 0) << "the handshake must still be hanging";

    auto before = Clock::now();
    psx_lobby_disconnect();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
    EXPECT_LT(took, 200) << "the disconnect does not wait for the worker";
    EXPECT_EQ(psx_lobby_connected(), 0);
    EXPECT_EQ(psx_lobby_connecting(), 1) << "the worker is still out there";

    // Let the hanging handshake complete late, then start a new connection elsewhere meanwhile.
    int filler_side = slow.accept_within(kWaitMs);
    ASSERT_GE(filler_side, 0);
    LobbyStandin server;
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return std::strcmp(psx_lobby_player_id(), "p-42") == 0; }));
    EXPECT_EQ(g_lc.server_port, server.port()) << "the new connection is not disturbed";

    // With room in the backlog the late handshake completes (the client's SYN is sent again well
    // inside its connect timeout); the worker, outdated, closes it without a request.
    int late = slow.accept_within(kWaitMs);
    ASSERT_GE(late, 0) << "the late handshake completed";
    pollfd p{late, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, kWaitMs), 1);
    char c;
    EXPECT_EQ(recv(late, &c, 1, 0), 0) << "closed without an upgrade request";
    close(late);
    close(filler_side);
}

TEST_F(LobbyClient, DisconnectKeepsIdentityAndDropsThePlayerId) {
    LobbyStandin server;
    std::string fp(64, 'A');
    psx_lobby_set_display_name("Bea");
    psx_lobby_set_game_identity("Grendavor", "0.4.1");
    psx_lobby_set_disc_fp(fp.c_str());
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return std::strcmp(psx_lobby_player_id(), "p-42") == 0; }));
    psx_lobby_disconnect();
    EXPECT_EQ(psx_lobby_connected(), 0);
    EXPECT_STREQ(psx_lobby_display_name(), "Bea");
    EXPECT_STREQ(g_lc.game_name, "Grendavor");
    EXPECT_STREQ(psx_lobby_game_version(), "0.4.1");
    EXPECT_EQ(std::string(psx_lobby_disc_fp()), std::string(64, 'a')) << "stored lower-cased";
    EXPECT_STREQ(psx_lobby_player_id(), "");
    EXPECT_STREQ(g_lc.server_host, "");
    EXPECT_EQ(g_lc.fd, -1);
    EXPECT_EQ(g_lc.turn_requested, 0);
    for (int32_t rtt : g_lc.member_rtt_ms) EXPECT_EQ(rtt, -1);
    EXPECT_TRUE(server.wait_for_client_close(kWaitMs));

    psx_lobby_set_disc_fp("not hex");
    EXPECT_STREQ(psx_lobby_disc_fp(), "");
    psx_lobby_set_game_identity(nullptr, nullptr);
    EXPECT_STREQ(psx_lobby_game_version(), "0.3.17");
}

// A text of n characters: the tag, then filler.
std::string at_limit(const std::string& tag, size_t n, char fill = 'f') { return tag + std::string(n - tag.size(), fill); }

// A port of zeros that reads as port 0, so no row is probed.
std::string endpoint_at_limit(const std::string& tag) { return tag + ".0.0.1:" + std::string(63 - tag.size() - 7, '0'); }

// A lobby row with every field at its limit.
std::string full_row(int r) {
    const std::string n = std::to_string(r);
    std::string row = "{\"lobby_id\":\"" + at_limit("L" + n + "-", 39) + "\",\"name\":\"" + at_limit("N" + n + "-", 63) +
                      "\",\"game_name\":\"\",\"game_version\":\"" + at_limit("v", 31, '9') +
                      "\",\"player_count\":8,\"max_slots\":8,\"has_password\":true,\"host_endpoint\":\"" +
                      endpoint_at_limit("127") + "\",\"lan_endpoints\":[";
    for (int k = 0; k < 4; ++k) row += std::string(k ? "," : "") + "\"" + endpoint_at_limit(std::to_string(10 + k)) + "\"";
    return row + "]}";
}

std::string list_text(int rows, int first = 0) {
    std::string text = "{\"op\":\"lobby_list\",\"lobbies\":[";
    for (int r = first; r < first + rows; ++r) text += (r > first ? "," : "") + full_row(r);
    return text + "]}";
}

// A list of 32 rows with every field at its limit is read whole over the socket; a longer list
// shows its first 32 rows with one line; a message beyond the longest a frame of the 16-bit form
// can carry is skipped with one line, the connection stays, and the next list is read.
TEST_F(LobbyClient, AFullListOf32RowsIsReadWholeAndAnOverLongOneIsSkippedWithOneLine) {
    LobbyStandin server;
    psx_lobby_set_game_identity("", at_limit("v", 31, '9').c_str());
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return std::strcmp(psx_lobby_player_id(), "p-42") == 0; }));

    const std::string full = list_text(32);
    ASSERT_GT(full.size(), 4u * PSX_LOBBY_BUFFER_BYTES);
    testing::internal::CaptureStderr();
    server.say(full);
    const bool full_read = pump_until([] { return psx_lobby_list_count() == 32; });
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("psx_lobby: lobby_list"), std::string::npos)
        << "32 rows are all listed";
    ASSERT_TRUE(full_read);
    for (int r = 0; r < 32; ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        PsxLobbyListEntry e{};
        ASSERT_EQ(psx_lobby_list_get(r, &e), 1);
        const std::string n = std::to_string(r);
        EXPECT_EQ(e.lobby_id, at_limit("L" + n + "-", 39));
        EXPECT_EQ(e.name, at_limit("N" + n + "-", 63));
        EXPECT_EQ(e.host_endpoint, endpoint_at_limit("127"));
        ASSERT_EQ(e.lan_count, 4);
        EXPECT_EQ(e.lan_endpoints[3], endpoint_at_limit("13"));
        EXPECT_EQ(e.has_password, 1);
    }

    // A list of more rows than are kept shows the first 32 and says so in one line.
    testing::internal::CaptureStderr();
    server.say(list_text(40, 300));
    const bool more_read = pump_until([] {
        PsxLobbyListEntry e{};
        return psx_lobby_list_get(0, &e) == 1 && std::string(e.lobby_id).rfind("L300-", 0) == 0;
    });
    const std::string more_err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(more_read);
    EXPECT_EQ(psx_lobby_list_count(), 32);
    const std::string more_line = "psx_lobby: lobby_list holds more lobbies than the 32 listed\n";
    const size_t more_at = more_err.find(more_line);
    EXPECT_NE(more_at, std::string::npos) << more_err;
    EXPECT_EQ(more_err.find(more_line, more_at + 1), std::string::npos) << "one line";

    std::string over = list_text(120, 100);
    ASSERT_GT(over.size(), size_t(PSX_LOBBY_MESSAGE_MAX));
    testing::internal::CaptureStderr();
    server.say(over);
    server.say(list_text(3, 200));
    const bool next_read = pump_until([] {
        PsxLobbyListEntry e{};
        return psx_lobby_list_get(0, &e) == 1 && std::string(e.lobby_id).rfind("L200-", 0) == 0;
    });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(next_read) << "the list after the over-long one";
    EXPECT_EQ(psx_lobby_list_count(), 3);
    EXPECT_EQ(psx_lobby_connected(), 1);
    size_t lines = 0;
    for (size_t at = err.find("psx_lobby: server message of"); at != std::string::npos;
         at = err.find("psx_lobby: server message of", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << err;
    EXPECT_NE(err.find(std::to_string(over.size()) + " bytes skipped"), std::string::npos) << err;
    EXPECT_FALSE(server.wait_for_client_close(100));
}

// A server that accepts the connection and starts its answer but never ends the head: the
// attempt ends with a line once the upgrade time-out has passed on the (scripted) clock.
std::atomic<uint64_t> s_upgrade_clock{5000000};
uint64_t upgrade_clock() { return s_upgrade_clock.load(); }

TEST_F(LobbyClient, AnUpgradeThatNeverEndsIsGivenUpAfterItsTimeOut) {
    LobbyStandinOptions options;
    options.stall_after_status_line = true;
    LobbyStandin server(options);
    qnet_os_set_monotonic_clock_for_test(upgrade_clock);
    const uint32_t limit = env_time_limit_ms(PSX_LOBBY_UPGRADE_TIMEOUT_MS);
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_connected() == 1; }));
    ASSERT_TRUE(pump_until([] { return g_lc.resp_head_len > 0; })) << "the status line arrived";
    s_upgrade_clock += limit - 1;
    psx_lobby_pump();
    EXPECT_EQ(psx_lobby_connected(), 1) << "still inside the time-out";
    s_upgrade_clock += 1;
    testing::internal::CaptureStderr();
    psx_lobby_pump();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_lobby_connected(), 0);
    EXPECT_EQ(psx_lobby_connecting(), 0);
    EXPECT_EQ(err, "psx_lobby: no WebSocket upgrade answer from 127.0.0.1:" + std::to_string(server.port()) + " within " +
                       std::to_string(limit) + " ms — disconnecting\n");
    EXPECT_TRUE(server.wait_for_client_close(kWaitMs));
}

// The receive steps over bytes fed directly, as if read from an open connection.
class LobbyFrames : public LobbyClient {
protected:
    void SetUp() override {
        LobbyClient::SetUp();
        g_lc.connected = 1;
        g_lc.ws_open = 1;
    }
    static int feed(const std::string& bytes) { return lobby_ingest_frame_bytes(bytes.data(), bytes.size()); }
};

TEST_F(LobbyFrames, HalfAFrameWaitsForTheRest) {
    std::string welcome = LobbyStandin::text_frame("{\"op\":\"welcome\",\"player_id\":\"p-7\"}");
    std::string second = LobbyStandin::text_frame("{\"op\":\"welcome\",\"player_id\":\"p-8\"}");
    ASSERT_EQ(feed(welcome + second.substr(0, 10)), 0);
    EXPECT_STREQ(psx_lobby_player_id(), "p-7");
    EXPECT_EQ(g_lc.rx_len, 10u);
    ASSERT_EQ(feed(second.substr(10)), 0);
    EXPECT_STREQ(psx_lobby_player_id(), "p-8");
    EXPECT_EQ(g_lc.rx_len, 0u);
}

TEST_F(LobbyFrames, SixteenBitLengthsOtherOpcodesAndProtocolViolations) {
    std::string big = "{\"op\":\"welcome\",\"player_id\":\"p-9\",\"pad\":\"" + std::string(300, 'x') + "\"}";
    std::string frame = LobbyStandin::text_frame(big);
    ASSERT_EQ(uint8_t(frame[1]), 126);
    std::string ping = std::string("\x89\x02hi", 4), binary = std::string("\x82\x01z", 3);
    ASSERT_EQ(feed(ping + binary + frame), 0);
    EXPECT_STREQ(psx_lobby_player_id(), "p-9");
    ASSERT_EQ(feed(std::string("\x81\x7F", 2) + std::string(8, '\0')), 0);
    EXPECT_EQ(g_lc.rx_len, 0u);

    // A masked server frame is a protocol error: the connection ends with one line, and the
    // frames after it are never handled.
    testing::internal::CaptureStderr();
    EXPECT_EQ(feed(std::string("\x81\x85", 2) + "abcdXXXXX" + LobbyStandin::text_frame("{\"op\":\"welcome\",\"player_id\":\"x\"}")), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_lc.connected, 0);
    EXPECT_STREQ(psx_lobby_player_id(), "");
    EXPECT_NE(err.find("masked server frame"), std::string::npos) << err;
}

// A text of the given length whose "error" code names it, so the test sees whether it was handled.
std::string error_text(size_t length, const std::string& code) {
    std::string text = "{\"op\":\"error\",\"code\":\"" + code + "\",\"pad\":\"";
    text += std::string(length - text.size() - 2, 'x');
    return text + "\"}";
}

// The receive buffer grows for every message up to the longest 16-bit frame, whichever form
// carries it and however the bytes are cut into receives; a longer message is skipped with one
// line, and the connection stays for the message after it.
TEST_F(LobbyFrames, LongMessagesAreReadUpToTheLimitAndSkippedWithOneLineBeyondIt) {
    struct Case {
        size_t length;
        bool sixty_four_bit_form;
        bool read;
    };
    const Case cases[] = {
        {126, false, true},   {127, false, true},    {128, false, true},
        {4092, false, true},  {4093, false, true},   {4096, false, true},  {40000, false, true},
        {65535, false, true}, {300, true, true},     {65535, true, true},  {65536, true, false},
        {200000, true, false},
    };
    const size_t pieces[] = {1, 1000, 4096, 1 << 20};
    for (const Case& c : cases) {
        for (size_t piece : pieces) {
            if (piece == 1 && c.length > 5000) continue;
            SCOPED_TRACE("length " + std::to_string(c.length) + (c.sixty_four_bit_form ? " (64-bit form)" : "") +
                         " in pieces of " + std::to_string(piece));
            reset_client();
            g_lc.connected = 1;
            g_lc.ws_open = 1;
            const std::string text = error_text(c.length, "long");
            std::string frame = LobbyStandin::text_frame(text);
            if (c.sixty_four_bit_form && c.length <= 65535) {
                frame = {char(0x81), char(127)};
                for (int shift = 56; shift >= 0; shift -= 8) frame += char(uint64_t(c.length) >> shift);
                frame += text;
            }
            const std::string bytes = frame + LobbyStandin::text_frame("{\"op\":\"welcome\",\"player_id\":\"after\"}");
            testing::internal::CaptureStderr();
            int rc = 0;
            for (size_t at = 0; at < bytes.size() && rc == 0; at += piece) rc = feed(bytes.substr(at, piece));
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(g_lc.connected, 1) << "the connection stays";
            EXPECT_STREQ(psx_lobby_player_id(), "after") << "the message after it is found";
            EXPECT_EQ(g_lc.rx_len, 0u);
            EXPECT_STREQ(g_lc.join.last_error, c.read ? "long" : "");
            const size_t lines = std::count(err.begin(), err.end(), '\n');
            EXPECT_EQ(lines, c.read ? 0u : 1u) << err;
            if (!c.read) {
                EXPECT_NE(err.find("psx_lobby: server message of " + std::to_string(c.length) + " bytes skipped"),
                          std::string::npos)
                    << err;
            }
        }
    }
}

// A 64-bit length no server sends (its top bit set, or far beyond any message) would be skipped
// for good, the client connected but deaf: the connection is dropped with one line instead.
TEST_F(LobbyFrames, AnAbsurdFrameLengthEndsTheConnectionWithOneLine) {
    for (const uint64_t length : {uint64_t(1) << 63, ~uint64_t(0), uint64_t(PSX_LOBBY_SKIP_MAX) + 1}) {
        SCOPED_TRACE(length);
        reset_client();
        g_lc.connected = 1;
        g_lc.ws_open = 1;
        std::string frame = {char(0x81), char(127)};
        for (int shift = 56; shift >= 0; shift -= 8) frame += char(length >> shift);
        frame += "{\"op\":\"welcome\",\"player_id\":\"after\"}";
        testing::internal::CaptureStderr();
        EXPECT_EQ(feed(frame), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_lc.connected, 0) << "not left connected and deaf";
        EXPECT_EQ(err, "psx_lobby: server frame of " + std::to_string(length) +
                           " bytes is not a lobby message \xE2\x80\x94 disconnecting\n");
        EXPECT_STREQ(psx_lobby_player_id(), "");
    }
}

TEST_F(LobbyFrames, CloseFrameDisconnectsAfterTheFramesBeforeIt) {
    // The frame before the close queues the welcome's replies; the close then drops the client
    // back to idle, so nothing of that connection survives.
    std::string welcome = LobbyStandin::text_frame("{\"op\":\"welcome\",\"player_id\":\"p-1\"}");
    EXPECT_EQ(feed(welcome + std::string("\x88\x00", 2) + welcome), -1);
    EXPECT_EQ(g_lc.connected, 0);
    EXPECT_STREQ(psx_lobby_player_id(), "") << "the frame after the close is never handled";
    EXPECT_EQ(g_lc.send_count, 0);
}

// The accept key of the RFC 6455 worked example's client key.
constexpr char kSampleKey[] = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr char kSampleAccept[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
const std::string kGoodHeaders = std::string("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ") +
                                 kSampleAccept + "\r\n";

// The status line decides first: 101 there, and only there. Then the headers: "Upgrade:
// websocket", a "Connection" that holds "Upgrade", the accept key of the request's key, and no
// extension or subprotocol (the client asked for none); names and tokens in any case.
TEST_F(LobbyFrames, TheUpgradeAnswerIsCheckedAsTheProtocolSays) {
    struct Case {
        std::string head;
        int open;
        const char* line;  // in the one line of a refusal
    };
    const Case cases[] = {
        {"HTTP/1.1 101 Switching Protocols\r\n" + kGoodHeaders + "\r\n", 1, ""},
        {"HTTP/1.0 101\r\n" + kGoodHeaders + "\r\n", 1, ""},
        {std::string("HTTP/1.1 101 Switching Protocols\r\nupgrade:WebSocket \r\nCONNECTION: keep-alive, upgrade\r\n"
                     "sec-websocket-accept:  ") + kSampleAccept + "\r\n\r\n", 1, ""},
        {"HTTP/1.1 200 OK\r\nX-Request: 101\r\n" + kGoodHeaders + "\r\n", 0, "answered \"HTTP/1.1 200 OK\" instead of 101"},
        {"HTTP/1.1 403 Forbidden 101\r\n\r\n", 0, "answered \"HTTP/1.1 403 Forbidden 101\" instead of 101"},
        {"HTTP/1.1 1010 Odd\r\n" + kGoodHeaders + "\r\n", 0, "instead of 101"},
        {"HTTP/1.1 2101 Odd\r\n\r\n", 0, "instead of 101"},
        {"101 HTTP/1.1\r\n\r\n", 0, "instead of 101"},
        {"XTTP/1.1 101 Switching Protocols\r\n\r\n", 0, "instead of 101"},
        {std::string("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ") + kSampleAccept +
             "\r\n\r\n", 0, "without \"Upgrade: websocket\""},
        {std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ") +
             kSampleAccept + "\r\n\r\n", 0, "without \"Upgrade: websocket\""},
        {std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: keep-alive\r\n"
                     "Sec-WebSocket-Accept: ") + kSampleAccept + "\r\n\r\n", 0, "without \"Connection: Upgrade\""},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", 0,
         "Sec-WebSocket-Accept that is not its key's"},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
         "s3pPLMBiTxaQ9kYGzzhZRbK+xOp=\r\n\r\n", 0, "Sec-WebSocket-Accept that is not its key's"},
        {"HTTP/1.1 101 Switching Protocols\r\n" + kGoodHeaders + "Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n",
         0, "an extension the client did not ask for"},
        {"HTTP/1.1 101 Switching Protocols\r\n" + kGoodHeaders + "Sec-WebSocket-Protocol: chat\r\n\r\n", 0,
         "a subprotocol the client did not ask for"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        reset_client();
        g_lc.connected = 1;
        g_lc.ws_open = 0;
        std::strcpy(g_lc.ws_key, kSampleKey);
        testing::internal::CaptureStderr();
        EXPECT_EQ(lobby_ingest_upgrade_bytes(c.head.data(), c.head.size()), c.open ? 0 : -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_lc.ws_open, c.open);
        EXPECT_EQ(g_lc.connected, c.open);
        if (c.open) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(err.find(c.line), std::string::npos) << err;
        }
    }
}

TEST_F(LobbyFrames, UpgradeHeadFollowedByFrameBytes) {
    g_lc.ws_open = 0;
    std::strcpy(g_lc.ws_key, kSampleKey);
    std::string head = "HTTP/1.1 101 Switching Protocols\r\n" + kGoodHeaders + "\r\n";
    std::string frame = LobbyStandin::text_frame("{\"op\":\"welcome\",\"player_id\":\"p-5\"}");
    ASSERT_EQ(lobby_ingest_upgrade_bytes(head.data(), 20), 0);
    EXPECT_EQ(g_lc.ws_open, 0);
    std::string rest = head.substr(20) + frame.substr(0, 7);
    ASSERT_EQ(lobby_ingest_upgrade_bytes(rest.data(), rest.size()), 0);
    EXPECT_EQ(g_lc.ws_open, 1);
    EXPECT_EQ(g_lc.rx_len, 7u) << "bytes after the head are the first frame bytes";
    ASSERT_EQ(feed(frame.substr(7)), 0);
    EXPECT_STREQ(psx_lobby_player_id(), "p-5");
}

}  // namespace
