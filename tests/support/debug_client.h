// A client of the debug server as tests meet it: connect to a loopback port, send raw bytes and
// read until the server closes; and a session that starts the server on a free port and polls it
// on the test's own thread (standing in for the main loop) while a client thread waits.
#pragma once

#include <string>

// A connected loopback socket, or -1. A receive_buffer above 0 sets SO_RCVBUF before connecting (a
// small window makes a client that stops reading fill up quickly).
int debug_client_connect(int port, int receive_buffer = 0);
// Sends bytes and reads until the server closes (bounded by a generous ceiling);
// "<no connection>" when nothing listens.
std::string debug_client_exchange(int port, const std::string& bytes);
// The same from a client thread while this thread polls the in-process server as the main loop
// would, so that the request runs here.
std::string debug_client_request_polled(int port, const std::string& bytes);

// The main loop's side on a thread of its own: polls the in-process server until stopped, so that
// clients on the test's thread are served while they do what they like.
struct DebugServerPoller {
    DebugServerPoller();
    ~DebugServerPoller();
    // Stops polling (requests then wait, as with a frozen main thread) and starts again.
    void pause(bool paused);

private:
    struct State;
    State* state_;
};

struct DebugServerSession {
    int port = 0;
    // Starts the server on a free port with the default waits; false when it does not listen.
    bool start();
    void stop();
    // Sends one request and returns the raw reply, polling the server meanwhile.
    std::string request(const std::string& bytes);
    // The same for one command line: the reply's non-empty lines joined, as clients read it.
    std::string command(const std::string& json_line);
};
