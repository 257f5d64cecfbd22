// Netplay state transfer over plain loopback: seat 0 pushes an 8 MiB blob to seat 1 of a running
// two-seat LAN session, each side pumped by its own thread on the real clock, until the receiver holds
// the checked blob and the sender has every acknowledgement. bytes_per_second is the transfer
// rate, so this measures the LAN window's rules (how fast it opens on a path that loses nothing)
// and the pump's per-datagram cost together. Every match start (the card sync) and every
// coordinated load pays it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "net/qnet_protocol.h"
#include "net/qnet_session.h"
#include "net/qnet_session_state.h"

namespace {

constexpr uint32_t kBlobBytes = 8u << 20;
constexpr int kMaxPumps = 10000000;

void idle_sample(uint32_t, QNetInputFrame*, void*) {}
void ignore_publish(uint32_t, const QNetInputFrame*, int, void*) {}

QNetSession* make_session(uint8_t slot) {
    QNetSessionConfig config{};
    config.players = 2;
    config.local_slot = slot;
    config.input_delay = 2;
    config.resend_depth = 3;
    config.session_id = 0xBE7C;
    config.magic = QNET_PROTO_MAGIC;
    QNetSessionCallbacks cb{};
    cb.sample_local = idle_sample;
    cb.publish = ignore_publish;
    return qnet_session_create(&config, &cb);
}

int bound_port(const QNetSession* s) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(s->transport.socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    return ntohs(addr.sin_port);
}

// Pumps until the session's transfer is complete on its side, then finishes it.
bool pump_until_taken(QNetSession* s) {
    for (int i = 0; i < kMaxPumps; ++i) {
        qnet_session_pump(s);
        if (qnet_session_state_take_ready(s, nullptr, nullptr, nullptr, nullptr)) {
            qnet_session_state_finish(s, 0);
            return true;
        }
    }
    return false;
}

void BM_QnetStateTransferLoopback(benchmark::State& state) {
    QNetSession* host = make_session(0);
    QNetSession* peer = make_session(1);
    bool ok = host && peer && qnet_session_start_lan(peer, "127.0.0.1:0", nullptr) == 0;
    const std::string peer_end = "127.0.0.1:" + std::to_string(ok ? bound_port(peer) : 0);
    ok = ok && qnet_session_start_lan(host, "127.0.0.1:0", peer_end.c_str()) == 0;
    for (int i = 0; ok && i < kMaxPumps && !(qnet_session_is_running(host) && qnet_session_is_running(peer)); ++i) {
        qnet_session_pump(host);
        qnet_session_pump(peer);
    }
    if (!ok || !qnet_session_is_running(peer)) {
        state.SkipWithError("the two sessions did not start");
        qnet_session_destroy(host);
        qnet_session_destroy(peer);
        return;
    }
    std::vector<uint8_t> blob(kBlobBytes);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& b : blob) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        b = uint8_t(x >> 32);
    }
    // The sender's progress lines would fill the report; they go to /dev/null meanwhile.
    std::fflush(stdout);
    const int saved_stdout = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 1);
    int64_t moved = 0;
    for (auto _ : state) {
        if (qnet_session_state_begin(host, 1, 0, blob.data(), kBlobBytes) != 0) {
            state.SkipWithError("begin refused");
            break;
        }
        // Each side on its own thread, as two runtimes would be: the receiver drains its socket
        // while the sender fills it.
        bool peer_done = false, host_done = false;
        std::thread receiver([&] { peer_done = pump_until_taken(peer); });
        host_done = pump_until_taken(host);
        receiver.join();
        if (!(host_done && peer_done)) {
            state.SkipWithError("the transfer did not finish");
            break;
        }
        moved += kBlobBytes;
    }
    std::fflush(stdout);
    if (saved_stdout >= 0) dup2(saved_stdout, 1);
    if (saved_stdout >= 0) close(saved_stdout);
    if (null_fd >= 0) close(null_fd);
    state.SetBytesProcessed(moved);
    qnet_session_destroy(host);
    qnet_session_destroy(peer);
}
BENCHMARK(BM_QnetStateTransferLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
