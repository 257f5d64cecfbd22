// The debug server's cost to the machine: debug_server_poll runs at every interrupt check point,
// so with a started, idle server it must stay one atomic load (no lock); and the round trip of one
// request through the main thread (connect, hand-over, command, reply, close) over loopback.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "debug/debug_server.h"
#include "tests/support/free_port.h"

namespace {

int start_server_on_free_port() {
    const int port = free_loopback_tcp_port();
    debug_server_init(port);
    return port;
}

void BM_DebugServerPollIdle(benchmark::State& state) {
    start_server_on_free_port();
    for (auto _ : state) debug_server_poll(nullptr, 0, 0);
    debug_server_shutdown();
}
BENCHMARK(BM_DebugServerPollIdle);

void BM_DebugServerMainThreadRequest(benchmark::State& state) {
    const int port = start_server_on_free_port();
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread client([&] {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(uint16_t(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                send(fd, "ping\n", 5, MSG_NOSIGNAL);
                char buf[256];
                while (recv(fd, buf, sizeof buf, 0) > 0) {
                }
            }
            close(fd);
            done = true;
        });
        // A poll loop as tight as the machine's check points.
        while (!done) debug_server_poll(nullptr, 0, 0);
        client.join();
    }
    debug_server_shutdown();
}
BENCHMARK(BM_DebugServerMainThreadRequest)->UseRealTime();

}  // namespace
