// A one-answer HTTP stand-in on 127.0.0.1 (a port the system picks), for clients that ask a web
// service one question: a thread accepts each connection, reads the request head, records it, sends
// the canned reply in a single write and closes. Nothing outside loopback is ever contacted.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HttpReplyStandin {
public:
    explicit HttpReplyStandin(std::string reply);
    ~HttpReplyStandin();
    HttpReplyStandin(const HttpReplyStandin&) = delete;
    HttpReplyStandin& operator=(const HttpReplyStandin&) = delete;

    int port() const { return port_; }
    // "127.0.0.1:<port>".
    std::string address() const;
    // The request heads received so far, in order.
    std::vector<std::string> requests();

private:
    void serve();
    std::string reply_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::mutex lock_;
    std::vector<std::string> requests_;
    std::thread thread_;
};
