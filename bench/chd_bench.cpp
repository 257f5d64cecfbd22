// Sequential reads of CHD disc images, per codec, against `chdman extractcd` on the same file in
// the same iteration. The disc (a Mode 2 data track of part patterned, part random sectors and a
// tone-and-noise audio track) is written once and compressed by chdman once per codec. Counters:
// our MB/s of raw sectors, chdman's MB/s for extracting the whole image to a BIN file, and their
// ratio (above 1 means we read faster than chdman extracts).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "disc/chd_cd_sector.h"
#include "disc/iso_reader.h"

// POSIX has programs declare this themselves. run_quietly passes it on so that chdman runs with
// the benchmark's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Together 9,000 sectors of 2,352 bytes, about 21 MB of raw image.
constexpr uint32_t kDataSectors = 6000;
constexpr uint32_t kAudioSectors = 3000;

// Empty until write_disc has run, which is how chd_for knows whether the disc still has to be
// made.
fs::path g_dir;

// Runs at exit, so it takes the error_code overload: a failed removal is ignored instead of
// throwing.
void remove_bench_dir() {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
}

// Runs argv with stdout and stderr discarded; true on exit status 0.
bool run_quietly(const std::vector<std::string>& argv) {
    // The pointers borrow from argv's strings, which outlive the call, and the list must end in a
    // null pointer.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // posix_spawnp returns its error instead of setting errno. The order of the tests matters: pid
    // is valid only when rc is 0, and status only once waitpid has returned that pid.
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void write_disc() {
    char tmpl[] = "/tmp/psx-chd-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    g_dir = tmpl;
    std::atexit(remove_bench_dir);
    // A fixed seed makes the noise repeatable from run to run. It must not be zero, because
    // xorshift would then yield zeros for ever.
    uint64_t noise = 0x9E3779B97F4A7C15ull;
    auto next = [&noise] {
        noise ^= noise << 13;
        noise ^= noise >> 7;
        noise ^= noise << 17;
        return uint8_t(noise >> 32);
    };
    std::vector<uint8_t> s(2352);
    {
        std::ofstream data(g_dir / "t1.bin", std::ios::binary);
        for (uint32_t lba = 0; lba < kDataSectors; ++lba) {
            PS1::cd_sector_write_header(lba, 2, s.data());
            // Three sectors in ten are random, for example 7, 8 and 9, then 17, 18 and 19.
            bool random = lba % 10 >= 7;
            // Starts after the 16 bytes of sync and header. The pattern holds each value for 24
            // bytes and repeats over three sectors: 0, 1 and 2 are alike, 3 begins one step later.
            for (size_t i = 16; i < 2352; ++i) s[i] = random ? next() : uint8_t((lba / 3 + i / 24) * 7);
            data.write(reinterpret_cast<const char*>(s.data()), 2352);
        }
        std::ofstream audio(g_dir / "t2.bin", std::ios::binary);
        for (uint32_t n = 0; n < kAudioSectors; ++n) {
            for (size_t i = 0; i < 2352; i += 2) {
                // Noise fills the last 50 of every 200 sectors (150 to 199 first). Elsewhere a
                // sawtooth climbs from -29400 to 29000 in 147 samples. A sector holds 1,176
                // samples, exactly 8 periods, so the wave runs on unbroken across sectors.
                int16_t v = (n / 50) % 4 == 3 ? int16_t(next() << 8 | next())
                                              : int16_t(((i / 2 + n * 588) % 147) * 400 - 29400);
                s[i] = uint8_t(v), s[i + 1] = uint8_t(uint16_t(v) >> 8);
            }
            audio.write(reinterpret_cast<const char*>(s.data()), 2352);
        }
    }
    // The temporary stream closes at the end of this statement, so the cue sheet is on disk before
    // chdman is started.
    std::ofstream(g_dir / "disc.cue") << "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                         "FILE \"t2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
}

// The CHD for a codec set ("" = chdman's default), made on first use; empty when chdman fails.
std::string chd_for(const std::string& codecs) {
    static std::map<std::string, std::string> made;
    auto it = made.find(codecs);
    if (it != made.end()) return it->second;
    if (g_dir.empty()) write_disc();
    fs::path out = g_dir / ((codecs.empty() ? std::string("default") : codecs) + ".chd");
    std::vector<std::string> argv = {"chdman", "createcd", "-f", "-i", (g_dir / "disc.cue").string(), "-o", out.string()};
    if (!codecs.empty()) argv.insert(argv.end(), {"-c", codecs});
    std::string path = run_quietly(argv) ? out.string() : std::string();
    // A failure is stored too, as an empty path, so chdman is not run again for that codec set.
    made[codecs] = path;
    return path;
}

void BM_ChdSequentialRead(benchmark::State& state, const std::string& codecs) {
    // Any compression happens here, before the timed loop.
    const std::string path = chd_for(codecs);
    if (path.empty()) {
        state.SkipWithError("chdman createcd failed");
        return;
    }
    const fs::path bin = g_dir / "extract.bin", cue = g_dir / "extract.cue";
    std::vector<uint8_t> buf(2352);
    double ours_s = 0, chdman_s = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Opening the image counts in our time, as chdman's start-up does in its own. The reader
        // is destroyed at the end of the iteration, outside both measured spans.
        PS1::ISOReader reader;
        if (!reader.Open(path)) {
            state.SkipWithError("cannot open the CHD");
            return;
        }
        const uint32_t sectors = reader.GetSectorCount();
        for (uint32_t lba = 0; lba < sectors; ++lba)
            if (!reader.ReadRawSector(lba, buf.data())) {
                state.SkipWithError("sector read failed");
                return;
            }
        auto t1 = Clock::now();
        // The -f flag lets each iteration overwrite the files extracted by the one before.
        bool ok = run_quietly({"chdman", "extractcd", "-f", "-i", path, "-o", cue.string(), "-ob", bin.string()});
        auto t2 = Clock::now();
        if (!ok) {
            state.SkipWithError("chdman extractcd failed");
            return;
        }
        ours_s += std::chrono::duration<double>(t1 - t0).count();
        chdman_s += std::chrono::duration<double>(t2 - t1).count();
        bytes += uint64_t(sectors) * 2352;
    }
    state.counters["MB/s"] = double(bytes) / 1e6 / ours_s;
    state.counters["chdman_MB/s"] = double(bytes) / 1e6 / chdman_s;
    // Both rates share the same byte count, so it cancels out: 0.5 s for us against 1.0 s for
    // chdman gives 2.
    state.counters["ratio"] = chdman_s / ours_s;
}

// The count is fixed because every iteration reads the whole image and runs a chdman process.
BENCHMARK_CAPTURE(BM_ChdSequentialRead, default, std::string())->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ChdSequentialRead, cdzl, std::string("cdzl"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ChdSequentialRead, cdlz, std::string("cdlz"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ChdSequentialRead, cdfl, std::string("cdfl"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ChdSequentialRead, none, std::string("none"))->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
