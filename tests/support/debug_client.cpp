/*
 * Drives the in-process debug server over loopback TCP. An exchange sends raw bytes and collects
 * the reply until the server closes; the polled form runs that exchange on a second thread while
 * the caller polls the server. A session's command goes through its request to the polled form, on
 * the port that start() found. The poller turns this round: it polls on its own thread and leaves
 * the caller free to act as client.
 */
#include "tests/support/debug_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <thread>

#include "debug/debug_server.h"
#include "tests/support/free_port.h"

int debug_client_connect(int port, int receive_buffer) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string debug_client_exchange(int port, const std::string& bytes) {
    int fd = debug_client_connect(port);
    if (fd < 0) return "<no connection>";
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string reply;
    auto start = std::chrono::steady_clock::now();
    // Waiting in 100 ms slices lets the 60 s ceiling be checked even when the server sends
    // nothing; at the ceiling the part received so far is returned.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // 0 means the server closed the connection and a negative value is an error; both end the
        // reply with what has arrived.
        if (n <= 0) break;
        reply.append(buf, size_t(n));
    }
    close(fd);
    return reply;
}

// The free port is only free when probed: under a parallel test run another process can take it
// before the server binds it, so a server that does not listen tries another port.
bool DebugServerSession::start() {
    debug_server_set_waits_for_test(1000, 30, 5000);
    for (int attempt = 0; attempt < 20; attempt++) {
        port = free_loopback_tcp_port();
        debug_server_init(port);
        int listening = 0;
        debug_server_get_status(&listening, nullptr, nullptr);
        if (listening == 1) return true;
        debug_server_shutdown();
    }
    return false;
}

void DebugServerSession::stop() {
    debug_server_shutdown();
    // start() sets the waits again but leaves the send stall alone, so the stall goes back to 0
    // here.
    debug_server_set_waits_for_test(1000, 30, 5000);
    debug_server_set_send_stall_for_test(0);
}

std::string debug_client_request_polled(int port, const std::string& bytes) {
    std::string reply;
    std::atomic<bool> done{false};
    std::thread client([&] {
        reply = debug_client_exchange(port, bytes);
        // Set only after reply is complete; the caller reads reply after the join, so the two
        // threads never touch it at once.
        done = true;
    });
    while (!done) {
        debug_server_poll(nullptr, 0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    client.join();
    return reply;
}

struct DebugServerPoller::State {
    std::atomic<bool> stop{false}, paused{false};
    std::thread thread;
};

DebugServerPoller::DebugServerPoller() : state_(new State) {
    State* s = state_;
    s->thread = std::thread([s] {
        while (!s->stop) {
            if (!s->paused) debug_server_poll(nullptr, 0, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

DebugServerPoller::~DebugServerPoller() {
    // The order matters: the thread reads the state until its loop ends, so it is told to stop,
    // then joined, and only then is the state freed. A paused poller still ends, as its loop keeps
    // checking stop.
    state_->stop = true;
    state_->thread.join();
    delete state_;
}

void DebugServerPoller::pause(bool paused) { state_->paused = paused; }

std::string DebugServerSession::request(const std::string& bytes) { return debug_client_request_polled(port, bytes); }

std::string DebugServerSession::command(const std::string& json_line) {
    std::istringstream lines(request(json_line + "\n"));
    std::string line, joined;
    // A reply of "{", an empty line and "}" comes back as "{}".
    while (std::getline(lines, line))
        if (!line.empty()) joined += line;
    return joined;
}
