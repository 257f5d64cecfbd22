// DEFLATE decoding against zlib's inflate on the same raw streams, both in the same iteration (each
// first in turn) so both see the same cache and clock conditions, into output buffers both sized
// before the timing starts: 8 MiB of text-like data (long matches, skewed literals), of random
// bytes (stored blocks, as already-compressed files give) and of bytes with a skewed distribution
// but no repeats (literal codes only), packed by zlib at level 6.
// Counters: our MB/s and zlib's (of output), and their ratio (above 1 means we are faster).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "mods/mod_deflate.h"

namespace {

constexpr size_t kBenchBytes = 8u << 20;

using Bytes = std::vector<uint8_t>;

enum Kind { kRandom, kText, kLiterals };

Bytes sample(int kind) {
    static const char* kWords[] = {"the ", "mod ", "package ", "manifest ", "overlay\n", "disc ", "sector ",
                                   "patch ", "feature = true\n", "[[option]]\n", "id = \"speed\"\n", "0x8001a2b4 "};
    std::mt19937 rng(7);
    Bytes b;
    b.reserve(kBenchBytes + 32);
    while (b.size() < kBenchBytes) {
        if (kind == kText) {
            const char* w = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
            b.insert(b.end(), w, w + std::strlen(w));
        } else if (kind == kLiterals) {
            const uint32_t r = rng();  // a sum of four bytes: a bell-shaped spread, few repeats
            b.push_back(uint8_t(((r & 0xFF) + (r >> 8 & 0xFF) + (r >> 16 & 0xFF) + (r >> 24)) >> 2));
        } else {
            b.push_back(uint8_t(rng()));
        }
    }
    b.resize(kBenchBytes);
    return b;
}

Bytes pack(const Bytes& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bool zlib_inflate(const Bytes& packed, Bytes* out) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = uInt(packed.size());
    z.next_out = out->data();
    z.avail_out = uInt(out->size());
    const int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

template <typename Fn>
double seconds_of(Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_InflateVsZlib(benchmark::State& state) {
    const Bytes data = sample(int(state.range(0)));
    const Bytes packed = pack(data);
    Bytes ours, theirs(data.size());
    double ours_s = 0, ref_s = 0;
    bool ok = true;
    const auto run_ours = [&] { ok &= KrovanethV4::inflate_deflate(packed.data(), packed.size(), data.size(), &ours); };
    const auto run_zlib = [&] { ok &= zlib_inflate(packed, &theirs); };
    // One untimed round each first: zlib's output buffer is sized (and its pages touched) before
    // the loop, and ours must be too, or its first round carries faulting in 8 MiB of fresh pages
    // (tens of milliseconds on a virtual machine, several percent of the whole run).
    run_ours();
    run_zlib();
    bool ours_first = true;
    for (auto _ : state) {
        // Each goes first every other iteration: the one that follows the other finds the input in
        // cache warmer.
        double t, r;
        if (ours_first) {
            t = seconds_of(run_ours);
            r = seconds_of(run_zlib);
        } else {
            r = seconds_of(run_zlib);
            t = seconds_of(run_ours);
        }
        ours_first = !ours_first;
        ref_s += r;
        ours_s += t;
        state.SetIterationTime(t);
    }
    const double mb = double(kBenchBytes) * double(state.iterations()) / 1e6;
    state.SetBytesProcessed(int64_t(kBenchBytes) * state.iterations());
    state.counters["ours_MBps"] = mb / ours_s;
    state.counters["zlib_MBps"] = mb / ref_s;
    state.counters["ratio"] = ref_s / ours_s;
    if (!ok || ours != data || theirs != data) state.SkipWithError("inflated bytes differ from the input");
}
// Named kind 1 text, 0 random (already-compressed), 2 literals (skewed bytes, no repeats).
BENCHMARK(BM_InflateVsZlib)->Arg(kText)->Arg(kRandom)->Arg(kLiterals)->ArgName("kind")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
