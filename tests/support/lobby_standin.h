// A stand-in for the lobby server: one thread on 127.0.0.1 (a port the system picks) that accepts
// one client, answers its WebSocket upgrade, sends "welcome", and records every text frame the
// client sends (its pongs and its close code too). Options shape the answer: the welcome in the
// same segment as the 101 head, another status line, an over-long head, a head of the test's own
// (a hostile server's), a head that stops after its status line and never ends, and a
// responder that answers each client message with server messages (as the lobby server would:
// "created" for "create", "launch" for "start", a refusal for "get_turn_credentials"). A lobby of
// several clients is one stand-in per client, their responders sharing the room (say() may be
// called from another stand-in's thread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct LobbyStandinOptions {
    std::string status_line = "HTTP/1.1 101 Switching Protocols";
    bool welcome_in_head_segment = false;  // head and first frame in one send
    size_t head_padding = 0;               // bytes of an extra header line
    std::string welcome = "{\"op\":\"welcome\",\"player_id\":\"p-42\"}";
    bool hold_answer = false;  // answer only after release_answer()
    bool stall_after_status_line = false;  // send the status line only, then nothing until the end
    // The whole answer head instead of the one made from the options above, "{accept}" replaced
    // by the accept key of the client's key (a hostile server's broken answers).
    std::string head;
    // Called on the server thread with each text the client sent; every text it returns goes
    // back as one frame.
    std::function<std::vector<std::string>(const std::string& client_text)> respond;
};

// A TCP socket listening on 127.0.0.1 at a port the system picks (written to *port).
int loopback_tcp_listener(int backlog, int* port);

class LobbyStandin {
public:
    explicit LobbyStandin(LobbyStandinOptions options = {});
    ~LobbyStandin();
    LobbyStandin(const LobbyStandin&) = delete;
    LobbyStandin& operator=(const LobbyStandin&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "") const;

    // What the client sent: its request head and its text frames, in order.
    std::string request_head();
    std::vector<std::string> texts();
    // Waits (bounded) until the client has sent at least n texts; false on time-out.
    bool wait_for_texts(size_t n, int timeout_ms);
    // Waits (bounded) until the client closed the connection.
    bool wait_for_client_close(int timeout_ms);
    // Lets a held answer go out.
    void release_answer() { hold_ = false; }
    // Sends raw bytes to the client (frames built by the test).
    void send_raw(const std::string& bytes);
    // Ends the TCP connection without a close frame, as a server that goes away.
    void hang_up();
    // Sends one server message as a text frame.
    void say(const std::string& json) { send_raw(text_frame(json)); }
    // The client's texts so far that contain needle, in order.
    std::vector<std::string> texts_with(const std::string& needle);
    // The payloads of the client's pongs so far.
    std::vector<std::string> pongs();
    // Waits (bounded) for the client's close frame: its code, 0 for one without a code, -1 when
    // none came (the connection closed without one, or the wait ran out).
    int wait_for_client_close_code(int timeout_ms);

    // An unmasked server text frame.
    static std::string text_frame(const std::string& text);

private:
    void serve();
    // Reads and drops whatever the client sends until it closes (noted) or the test ends.
    void wait_for_close_or_stop(int fd);
    LobbyStandinOptions options_;
    int listen_fd_ = -1;
    int client_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> hold_{false};
    std::mutex mu_;
    std::mutex send_mu_;
    std::condition_variable cv_;
    std::string head_;
    std::vector<std::string> texts_;
    std::vector<std::string> pongs_;
    int close_code_ = -1;
    bool client_closed_ = false;
    std::thread thread_;
};
