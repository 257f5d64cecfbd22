// The HTTP stand-in's thread waits on the listener and a wake pipe, so that the destructor ends it
// at once; each client gets at most two seconds to send its request head.
#include "tests/support/http_reply_standin.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

// Serves one canned reply to each client in turn on a single background thread. The constructor
// opens the sockets and starts serve, which loops until the destructor writes to the wake pipe.
// Only requests_ is shared with callers while the thread runs, and lock_ guards it.
enum : int { REQUEST_WAIT_MS = 2000, HEAD_MAX = 8192 };

HttpReplyStandin::HttpReplyStandin(std::string reply) : reply_(std::move(reply)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // A failure in this chain leaves port_ at 0 and the thread unstarted, a state the destructor
    // handles through joinable and the -1 descriptors.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 4) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0)
        return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

HttpReplyStandin::~HttpReplyStandin() {
    if (thread_.joinable()) {
        (void)!write(wake_[1], "x", 1);
        thread_.join();
    }
    // Closed only after the join, since serve polls these descriptors until it returns.
    for (int fd : {listener_, wake_[0], wake_[1]})
        if (fd >= 0) close(fd);
}

std::string HttpReplyStandin::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> HttpReplyStandin::requests() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
}

void HttpReplyStandin::serve() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 || fds[1].revents) return;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::string head;
        char buf[1024];
        // The whole head is searched after each recv because the blank line may arrive split
        // across two of them.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < HEAD_MAX) {
            pollfd in{client, POLLIN, 0};
            if (poll(&in, 1, REQUEST_WAIT_MS) <= 0) break;
            const ssize_t n = recv(client, buf, sizeof buf, 0);
            if (n <= 0) break;
            head.append(buf, (size_t)n);
        }
        {
            // Recorded before the reply goes out, so a client that has its answer can already find
            // its request in requests().
            std::lock_guard<std::mutex> hold(lock_);
            requests_.push_back(head);
        }
        (void)!send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        close(client);
    }
}
