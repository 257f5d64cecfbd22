// The lobby client over a socket pair: frames out are read with the WebSocket reader, frames in go
// through the client's receive step.
#include "tests/support/lobby_socket_pair.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "net/psx_lobby_client.h"
#include "net/qnet_ws.h"

// Stands in for the server side of the lobby client by pointing the global g_lc at one end of a
// socket pair. Client output is read from s_test_end, while server messages go straight to
// lobby_ingest_frame_bytes and never cross the socket. Both globals are process-wide, so only one
// LobbySocketPair may exist at a time.
static int s_test_end = -1;

LobbySocketPair::LobbySocketPair() {
    // Ends any connection still in g_lc before its descriptor is overwritten.
    psx_lobby_disconnect();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        ADD_FAILURE() << "socketpair failed";
        return;
    }
    g_lc.fd = pair[0];
    s_test_end = pair[1];
    g_lc.connected = 1;
    g_lc.ws_open = 1;
    std::strcpy(g_lc.player_id, "me");
}

LobbySocketPair::~LobbySocketPair() {
    psx_lobby_disconnect();
    if (s_test_end >= 0) close(s_test_end);
    s_test_end = -1;
}

std::vector<std::string> LobbySocketPair::sent() {
    std::vector<std::string> out;
    static char text[QNET_WS_MAX_TEXT + 1];
    pollfd p{s_test_end, POLLIN, 0};
    // The zero timeout collects only what is already waiting, so the client must have written
    // before this call.
    while (s_test_end >= 0 && poll(&p, 1, 0) == 1) {
        int closed = 0;
        int n = qnet_ws_read_text(s_test_end, text, sizeof text, &closed);
        if (n <= 0) break;
        out.emplace_back(text, size_t(n));
    }
    return out;
}

std::string LobbySocketPair::sent_one() {
    std::vector<std::string> texts = sent();
    EXPECT_EQ(texts.size(), 1u);
    return texts.empty() ? std::string() : texts.back();
}

std::string lobby_server_frame(const std::string& text) {
    if (text.size() > QNET_WS_MAX_TEXT) {  // the 64-bit length form, which our writer never makes
        std::string frame = {char(0x81), char(127)};
        // The length goes out in eight bytes, highest first: 70,000 becomes 00 00 00 00 00 01 11
        // 70.
        for (int shift = 56; shift >= 0; shift -= 8) frame += char(uint64_t(text.size()) >> shift);
        return frame + text;
    }
    uint8_t header[8];
    int n = qnet_ws_frame_header(header, text.size(), 0, nullptr);
    return std::string(reinterpret_cast<char*>(header), size_t(n < 0 ? 0 : n)) + text;
}

void lobby_server_says(const std::string& json) {
    std::string frame = lobby_server_frame(json);
    EXPECT_EQ(lobby_ingest_frame_bytes(frame.data(), frame.size()), 0) << json;
}
