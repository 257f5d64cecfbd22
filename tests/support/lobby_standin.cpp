// The lobby stand-in's server thread: accept, read the upgrade request up to its blank line,
// answer with the configured head (the accept key computed from the client's key), send the
// welcome, then read the client's frames until it closes or the test ends. Every wait is bounded.
#include "tests/support/lobby_standin.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "net/qnet_ws.h"
#include "tests/support/lobby_socket_pair.h"

namespace {

// Plays the server for a single client on its own thread. serve accepts, answers the upgrade and
// then files each text, pong and close under mu_, waking the test's wait methods through cv_.
// Accessors return copies made under the same lock. send_raw takes send_mu_ before mu_, and new
// code that needs both must keep that order. The client's descriptor stays open until the
// destructor has joined the thread, so serve never uses a number that was closed under it.
constexpr int kPollSliceMs = 20;
constexpr size_t kMaxRequestHead = 8192;

// Matches the name exactly as spelled, case included, and returns an empty string when it is
// absent. If no line end follows, the value runs to the end of head.
std::string header_value(const std::string& head, const std::string& name) {
    size_t at = head.find(name + ": ");
    if (at == std::string::npos) return {};
    size_t start = at + name.size() + 2;
    return head.substr(start, head.find("\r\n", start) - start);
}

bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    // A hang-up or error also counts as readable; the read that follows then reports the end.
    return poll(&p, 1, ms) > 0;
}

}  // namespace

int loopback_tcp_listener(int backlog, int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the system picks a free one and getsockname reads it
    // back. The caller owns the returned descriptor.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, backlog);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

LobbyStandin::LobbyStandin(LobbyStandinOptions options) : options_(std::move(options)) {
    hold_ = options_.hold_answer;
    listen_fd_ = loopback_tcp_listener(4, &port_);
    // Started last, because serve reads the options, hold_ and the listener at once.
    thread_ = std::thread([this] { serve(); });
}

LobbyStandin::~LobbyStandin() {
    stop_ = true;
    // serve waits in short slices and checks stop_ between them, so the join returns soon. The
    // descriptors are closed only afterwards.
    thread_.join();
    if (client_fd_ >= 0) close(client_fd_);
    close(listen_fd_);
}

std::string LobbyStandin::url(const std::string& path) const {
    return "ws://127.0.0.1:" + std::to_string(port_) + path;
}

std::string LobbyStandin::text_frame(const std::string& text) { return lobby_server_frame(text); }

void LobbyStandin::serve() {
    while (!stop_ && !readable(listen_fd_, kPollSliceMs)) {
    }
    if (stop_) return;
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    {
        std::lock_guard<std::mutex> lock(mu_);
        client_fd_ = fd;
    }
    std::string head;
    while (!stop_ && head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
        if (!readable(fd, kPollSliceMs)) continue;
        char buf[1024];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        head.append(buf, size_t(n));
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Published before the hold below, so a test can inspect the request while the answer is
        // still kept back.
        head_ = head;
    }
    while (hold_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (options_.stall_after_status_line) {
        // Sends no blank line, so the client is left with an unfinished head.
        send_raw(options_.status_line + "\r\n");
        wait_for_close_or_stop(fd);
        return;
    }
    char accept_key[QNET_WS_ACCEPT_KEY_BYTES] = {};
    qnet_ws_accept_key(header_value(head, "Sec-WebSocket-Key").c_str(), accept_key);
    std::string answer = options_.status_line + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                         accept_key + "\r\n";
    if (options_.head_padding) answer += "X-Padding: " + std::string(options_.head_padding, 'p') + "\r\n";
    answer += "\r\n";
    if (!options_.head.empty()) {
        // A custom head replaces the whole answer, status line and padding included. The 8 below
        // is the length of "{accept}".
        answer = options_.head;
        const size_t at = answer.find("{accept}");
        if (at != std::string::npos) answer.replace(at, 8, accept_key);
    }
    if (options_.welcome_in_head_segment) {
        // A single send lets the client receive the welcome along with the head, so it must keep
        // the bytes after the blank line.
        send_raw(answer + text_frame(options_.welcome));
    } else {
        send_raw(answer);
        // The pause makes it likely that the client reads the head before the welcome arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        send_raw(text_frame(options_.welcome));
    }
    while (!stop_) {
        if (!readable(fd, kPollSliceMs)) continue;
        uint8_t payload[65536];
        int opcode = -1;
        const int n = qnet_ws_read_frame(fd, payload, sizeof payload, &opcode);
        const std::string bytes(reinterpret_cast<const char*>(payload), size_t(n > 0 ? n : 0));
        if (n < 0 || opcode == 8) {
            std::lock_guard<std::mutex> lock(mu_);
            // The code is the first two payload bytes, high byte first: 03 E8 gives 1000. A
            // shorter payload counts as 0.
            if (opcode == 8) close_code_ = n >= 2 ? payload[0] << 8 | payload[1] : 0;
            client_closed_ = true;
            cv_.notify_all();
            return;
        }
        if (opcode == 10) {
            std::lock_guard<std::mutex> lock(mu_);
            pongs_.push_back(bytes);
            cv_.notify_all();
        }
        if (opcode != 1 || n == 0) continue;
        {
            std::lock_guard<std::mutex> lock(mu_);
            texts_.push_back(bytes);
            cv_.notify_all();
        }
        if (options_.respond) {
            // Runs without mu_, which send_raw locks itself. The text is already recorded by now,
            // so a test woken by wait_for_texts may continue before these replies are sent.
            for (const std::string& reply : options_.respond(bytes)) send_raw(text_frame(reply));
        }
    }
}

void LobbyStandin::wait_for_close_or_stop(int fd) {
    while (!stop_) {
        if (!readable(fd, kPollSliceMs)) continue;
        char buf[256];
        if (recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
    std::lock_guard<std::mutex> lock(mu_);
    // Leaving the loop because of stop_ does not count as a close by the client.
    client_closed_ = client_closed_ || !stop_;
    cv_.notify_all();
}

std::vector<std::string> LobbyStandin::pongs() {
    std::lock_guard<std::mutex> lock(mu_);
    return pongs_;
}

int LobbyStandin::wait_for_client_close_code(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mu_);
    // The wait's outcome is dropped, so after a timeout the caller gets whatever close_code_ holds
    // at that moment.
    cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return client_closed_; });
    return close_code_;
}

void LobbyStandin::send_raw(const std::string& bytes) {
    // One frame at a time: another stand-in's thread may be speaking to this client too.
    std::lock_guard<std::mutex> sending(send_mu_);
    int fd;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Copied so that mu_ is free during the send; a slow client then does not block the
        // accessors.
        fd = client_fd_;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test program.
    if (fd >= 0) (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void LobbyStandin::hang_up() {
    std::lock_guard<std::mutex> lock(mu_);
    // shutdown wakes serve's poll but keeps the descriptor number reserved; the destructor closes
    // it later.
    if (client_fd_ >= 0) shutdown(client_fd_, SHUT_RDWR);
}

std::string LobbyStandin::request_head() {
    std::lock_guard<std::mutex> lock(mu_);
    return head_;
}

std::vector<std::string> LobbyStandin::texts() {
    std::lock_guard<std::mutex> lock(mu_);
    return texts_;
}

std::vector<std::string> LobbyStandin::texts_with(const std::string& needle) {
    std::vector<std::string> found;
    // Searches a copy, so mu_ is not held during the scan.
    for (const std::string& t : texts())
        if (t.find(needle) != std::string::npos) found.push_back(t);
    return found;
}

bool LobbyStandin::wait_for_texts(size_t n, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mu_);
    // Counts all texts since the start, not since the last call, and returns false if n are not
    // reached in time.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return texts_.size() >= n; });
}

bool LobbyStandin::wait_for_client_close(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return client_closed_; });
}
