// Datagram round trips through two ICE agents connected over loopback: A sends, B's session side
// reads it out of B's receive ring and sends it back, A reads the echo. Each iteration is one round
// trip, so the time per iteration is the path's latency through both libnice threads and both
// rings, and items_per_second counts datagrams moved (two per round trip).
#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <thread>

#include "net/qnet_ice_state.h"

namespace {

constexpr int kSpinCeiling = 50000000;  // busy reads before a round trip counts as lost

struct Outbox {
    std::deque<QNetIceSignal> records;
};

void queue_signal(const QNetIceSignal* signal, void* user) {
    QNetIceSignal peer = *signal;
    if (peer.kind == QNET_ICE_SIGNAL_LOCAL_DESCRIPTION) peer.kind = QNET_ICE_SIGNAL_REMOTE_DESCRIPTION;
    if (peer.kind == QNET_ICE_SIGNAL_LOCAL_CANDIDATE) peer.kind = QNET_ICE_SIGNAL_REMOTE_CANDIDATE;
    static_cast<Outbox*>(user)->records.push_back(peer);
}

void deliver(Outbox* from, QNetIceAgent* to) {
    while (!from->records.empty()) {
        qnet_ice_agent_push_signal(to, &from->records.front());
        from->records.pop_front();
    }
}

bool connect_pair(QNetIceAgent* a, QNetIceAgent* b, Outbox* a_out, Outbox* b_out) {
    qnet_ice_agent_start_gathering(a);
    qnet_ice_agent_start_gathering(b);
    for (int i = 0; i < 20000; ++i) {
        qnet_ice_agent_poll(a);
        qnet_ice_agent_poll(b);
        deliver(a_out, b);
        deliver(b_out, a);
        if (qnet_ice_agent_state(a) == QNET_ICE_COMPLETED && qnet_ice_agent_state(b) == QNET_ICE_COMPLETED) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool read_one(QNetIceAgent* agent, uint8_t* buffer, int* length) {
    for (int i = 0; i < kSpinCeiling; ++i)
        if (qnet_ice_agent_recv(agent, buffer, QNET_ICE_DATAGRAM_MAX, length) == 0) return true;
    return false;
}

void BM_IceLoopbackRoundTrip(benchmark::State& state) {
    Outbox a_out, b_out;
    QNetIceConfig ca{}, cb{};
    ca.bind_address = cb.bind_address = "127.0.0.1";
    ca.offerer = 1;
    QNetIceAgent* a = qnet_ice_agent_create(&ca, queue_signal, &a_out);
    QNetIceAgent* b = qnet_ice_agent_create(&cb, queue_signal, &b_out);
    if (!a || !b || !connect_pair(a, b, &a_out, &b_out)) {
        state.SkipWithError("the loopback ICE pair did not connect");
    } else {
        uint8_t payload[QNET_ICE_DATAGRAM_MAX] = {};
        const int size = int(state.range(0));
        int length = 0;
        for (auto _ : state) {
            qnet_ice_agent_send(a, payload, size);
            if (!read_one(b, payload, &length)) {
                state.SkipWithError("a datagram was lost");
                break;
            }
            qnet_ice_agent_send(b, payload, length);
            if (!read_one(a, payload, &length)) {
                state.SkipWithError("an echo was lost");
                break;
            }
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * 2);
        state.SetBytesProcessed(int64_t(state.iterations()) * 2 * size);
    }
    qnet_ice_agent_destroy(a);
    qnet_ice_agent_destroy(b);
}
BENCHMARK(BM_IceLoopbackRoundTrip)->Arg(64)->Arg(1200)->UseRealTime();

}  // namespace
