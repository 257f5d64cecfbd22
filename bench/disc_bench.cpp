// Sequential sector reads through the disc image facade against a plain pread loop over the same
// raw image, in the same iteration, so both see the same page cache and clock. Counters: the
// facade's MB/s of user data, the pread loop's MB/s, and their ratio (1 means no overhead).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "disc/iso_reader_c.h"

namespace {

constexpr uint32_t kSectors = 8192;  // 19 MB of raw image, 16 MiB of user data

std::string g_image_path;

void remove_bench_image() { unlink(g_image_path.c_str()); }

// A raw image of kSectors sectors in the temp directory, made once and removed at exit.
const std::string& bench_image() {
    if (!g_image_path.empty()) return g_image_path;
    char tmpl[] = "/tmp/psx-disc-bench-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) std::abort();
    std::vector<uint8_t> frame(2352);
    for (uint32_t lba = 0; lba < kSectors; ++lba) {
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(lba * 31 + i);
        if (write(fd, frame.data(), frame.size()) != ssize_t(frame.size())) std::abort();
    }
    close(fd);
    g_image_path = tmpl;
    std::atexit(remove_bench_image);
    return g_image_path;
}

using Clock = std::chrono::steady_clock;

void BM_DiscSequentialReadSector(benchmark::State& state) {
    const std::string& path = bench_image();
    IsoHandle* handle = iso_open(path.c_str());
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle == nullptr || fd < 0) {
        state.SkipWithError("cannot open the bench image");
        return;
    }
    std::vector<uint8_t> buf(2048);
    double facade_s = 0, pread_s = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (uint32_t lba = 0; lba < kSectors; ++lba) benchmark::DoNotOptimize(iso_read_sector(handle, int(lba), buf.data()));
        auto t1 = Clock::now();
        for (uint32_t lba = 0; lba < kSectors; ++lba)
            benchmark::DoNotOptimize(pread(fd, buf.data(), 2048, off_t(lba) * 2352 + 24));
        auto t2 = Clock::now();
        facade_s += std::chrono::duration<double>(t1 - t0).count();
        pread_s += std::chrono::duration<double>(t2 - t1).count();
    }
    double mb = double(state.iterations()) * kSectors * 2048 / 1e6;
    state.counters["MB/s"] = mb / facade_s;
    state.counters["pread_MB/s"] = mb / pread_s;
    state.counters["ratio"] = pread_s / facade_s;
    iso_close(handle);
    close(fd);
}
BENCHMARK(BM_DiscSequentialReadSector)->Unit(benchmark::kMillisecond);

}  // namespace
