// The online lobby client as if connected and upgraded, its socket one end of a socket pair whose
// other end the test holds: the test reads the frames the client writes (byte-exact message
// texts) and feeds it server frames through the client's own frame cutter. For the lobby tests
// that need no server round trip; the stand-in lobby server in tests/net runs the real exchange.
#pragma once

#include <string>
#include <vector>

class LobbySocketPair {
public:
    // Attaches g_lc to a fresh pair with the player id "me".
    LobbySocketPair();
    // Disconnects the client (which closes its end) and closes the test's end.
    ~LobbySocketPair();
    LobbySocketPair(const LobbySocketPair&) = delete;
    LobbySocketPair& operator=(const LobbySocketPair&) = delete;

    // Every text the client has written since the last call, in order.
    std::vector<std::string> sent();
    // The one text written since the last call (a test failure when there was not exactly one).
    std::string sent_one();
};

// An unmasked server text frame carrying text (in the 64-bit length form above 65,535 bytes).
std::string lobby_server_frame(const std::string& text);
// Hands the client one server message as if read from its socket (a test failure when the
// client disconnected over it).
void lobby_server_says(const std::string& json);
