// Rollback bookkeeping per tick, as a share of the console's 16.68 ms frame.
//
// NoteConfirm: one tick of a full 8-player match: every seat's frame stored in the input history
// (one predicted by hold-last), then the local and the peer digest noted with a mismatch peek and
// a stale-gap heal, as the front end does after each note. The watermark walks one tick each time.
// SnapStoreRestore: a 3.6 MiB machine-state blob made (malloc + copy out of the machine), stored
// in a depth-40 ring that is full, so every store evicts; then the previous tick's blob is peeked
// and copied back into the machine, as an episode load does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "state/rbe_hash_confirm.h"
#include "state/rbe_input_hist.h"
#include "state/rbe_snap_ring.h"

namespace {

constexpr double kFrameNs = 16.68e6;
constexpr size_t kStateBytes = size_t(3.6 * 1024 * 1024);

using Clock = std::chrono::steady_clock;

// Wall time per iteration as a percentage of a frame.
double frame_share_pct(Clock::time_point start, benchmark::IterationCount iterations) {
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    return iterations ? ns / double(iterations) / kFrameNs * 100.0 : 0.0;
}

void BM_RollbackNoteConfirm8Players(benchmark::State& state) {
    static RbeInputHist hist;
    static RbeHashConfirm hc;
    rbe_ih_reset(&hist, 8);
    rbe_hc_reset(&hc);
    uint32_t tick = 0;
    Clock::time_point start = Clock::now();
    for (auto _ : state) {
        for (int32_t seat = 0; seat < 8; ++seat) {
            if (seat == 7) {
                rbe_ih_invent_hold_last(&hist, seat, tick, nullptr);
                continue;
            }
            RbeInputFrame f{tick, uint16_t(0xFFFF ^ (tick & 0xFF)), int8_t(seat), int8_t(-seat), 0, 1, 1};
            rbe_ih_put(&hist, seat, &f);
        }
        uint32_t digest = tick * 2654435761u;
        rbe_hc_note_local(&hc, tick, digest);
        rbe_hc_heal_stale_gap(&hc);
        rbe_hc_note_peer(&hc, tick, digest);
        rbe_hc_heal_stale_gap(&hc);
        benchmark::DoNotOptimize(rbe_hc_peek_mismatch(&hc, nullptr, nullptr, nullptr));
        ++tick;
    }
    double share = frame_share_pct(start, state.iterations());
    if (rbe_hc_resolved_through(&hc) != tick - 1) state.SkipWithError("watermark did not follow");
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["share_of_frame_pct"] = share;
}
BENCHMARK(BM_RollbackNoteConfirm8Players)->Unit(benchmark::kNanosecond);

void BM_RollbackSnapStoreRestore(benchmark::State& state) {
    std::vector<uint8_t> machine(kStateBytes);
    for (size_t i = 0; i < machine.size(); ++i) machine[i] = uint8_t(i * 131u);
    RbeSnapRing* ring = rbe_snap_ring_create(RBE_SNAP_RING_DEFAULT_DEPTH);
    uint32_t tick = 0;
    for (; tick < RBE_SNAP_RING_DEFAULT_DEPTH; ++tick) {
        void* blob = std::malloc(kStateBytes);
        std::memcpy(blob, machine.data(), kStateBytes);
        rbe_snap_ring_store(ring, tick, blob, kStateBytes);
    }
    Clock::time_point start = Clock::now();
    for (auto _ : state) {
        void* blob = std::malloc(kStateBytes);
        std::memcpy(blob, machine.data(), kStateBytes);
        rbe_snap_ring_store(ring, tick, blob, kStateBytes);
        uint64_t size = 0;
        const void* prev = rbe_snap_ring_peek(ring, tick - 1, &size);
        std::memcpy(machine.data(), prev, size);
        benchmark::ClobberMemory();
        ++tick;
    }
    double share = frame_share_pct(start, state.iterations());
    rbe_snap_ring_destroy(ring);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStateBytes) * 2);
    state.counters["share_of_frame_pct"] = share;
}
BENCHMARK(BM_RollbackSnapStoreRestore)->Unit(benchmark::kMicrosecond);

}  // namespace
