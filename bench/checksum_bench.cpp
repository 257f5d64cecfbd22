// Checksum throughput against the references a reader would compare with: CRC-32 against zlib's
// crc32 and SHA-256 against OpenSSL, each over the same 64 MiB buffer in the same iteration, so
// both sides see the same cache and clock conditions. Counters: our MB/s, the reference's MB/s,
// and their ratio (above 1 means we are faster). Argument 1 forces our portable path.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "base/crc32.h"
#include "base/psx_sha256.h"

namespace {

constexpr size_t kBenchBytes = 64u << 20;

const std::vector<uint8_t>& bench_buffer() {
    static const std::vector<uint8_t> buf = [] {
        std::vector<uint8_t> b(kBenchBytes);
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (auto& byte : b) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            byte = uint8_t(x >> 32);
        }
        return b;
    }();
    return buf;
}

using Clock = std::chrono::steady_clock;

template <typename Fn>
double seconds_of(Fn&& fn) {
    auto start = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times ours and the reference once per iteration; the benchmark's own time is ours.
template <typename Ours, typename Reference>
void run_against_reference(benchmark::State& state, Ours&& ours, Reference&& reference) {
    double ours_s = 0, ref_s = 0;
    for (auto _ : state) {
        double t = seconds_of(ours);
        ref_s += seconds_of(reference);
        ours_s += t;
        state.SetIterationTime(t);
    }
    double mb = double(kBenchBytes) * double(state.iterations()) / 1e6;
    state.SetBytesProcessed(int64_t(kBenchBytes) * state.iterations());
    state.counters["ours_MBps"] = mb / ours_s;
    state.counters["ref_MBps"] = mb / ref_s;
    state.counters["ratio"] = ref_s / ours_s;
}

void BM_Crc32VsZlib(benchmark::State& state) {
    const auto& buf = bench_buffer();
    crc32_force_portable(state.range(0) != 0);
    uint32_t ours = 0;
    uLong ref = 0;
    run_against_reference(
        state, [&] { ours = crc32_compute(buf.data(), buf.size()); benchmark::DoNotOptimize(ours); },
        [&] { ref = crc32_z(0, buf.data(), buf.size()); benchmark::DoNotOptimize(ref); });
    crc32_force_portable(false);
    if (ours != ref) state.SkipWithError("CRC-32 differs from zlib");
}
BENCHMARK(BM_Crc32VsZlib)->Arg(0)->Arg(1)->ArgName("portable")->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Sha256VsOpenSsl(benchmark::State& state) {
    const auto& buf = bench_buffer();
    psx_sha256_force_portable(state.range(0) != 0);
    uint8_t ours[32], ref[32];
    run_against_reference(
        state, [&] { psx_sha256_compute(buf.data(), buf.size(), ours); benchmark::ClobberMemory(); },
        [&] { SHA256(buf.data(), buf.size(), ref); benchmark::ClobberMemory(); });
    psx_sha256_force_portable(false);
    if (std::memcmp(ours, ref, 32) != 0) state.SkipWithError("SHA-256 differs from OpenSSL");
}
BENCHMARK(BM_Sha256VsOpenSsl)->Arg(0)->Arg(1)->ArgName("portable")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
