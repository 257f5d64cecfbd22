// Mod package installation: one 8 MiB archive of 64 deflated text-like files, read and verified in
// memory (directory walk, inflate, CRC-32 of every entry), and installed whole through the staging
// directory (extraction, syncs, the rename), which is removed again outside the timed part.
// Counter: MB/s of extracted output.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "mods/mod_zip.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace {

constexpr int kBenchFiles = 64;
constexpr size_t kBenchFileBytes = 128u << 10;

// Built once, on the first call, and shared by both benchmarks, so generating and compressing the
// data stays outside their timed loops. The fixed seed gives the same file contents on every run,
// which keeps results comparable.
const std::vector<uint8_t>& bench_archive() {
    static const std::vector<uint8_t> archive = [] {
        static const char* kWords[] = {"sector ", "patch ", "overlay\n", "feature = true\n", "0x8001a2b4 ", "id = "};
        std::mt19937 rng(11);
        std::vector<ZipFixtureEntry> entries{
            {"manifest.toml",
             "format_version = 5\nid = \"bench\"\nversion = \"1.0.0\"\nname = \"B\"\n[[target]]\ngame_id = \"G\"\n"}};
        for (int i = 0; i < kBenchFiles; ++i) {
            std::string data;
            while (data.size() < kBenchFileBytes) data += kWords[rng() % 6];
            // The loop above stops at or just past the limit, by less than one word. Cutting back
            // to exactly 128 KiB keeps the byte counters true: 64 files * 131072 bytes = 8388608
            // bytes, or 8 MiB.
            data.resize(kBenchFileBytes);
            // The 8 is ZIP's method number for deflate, so reading these entries includes
            // inflating them.
            entries.push_back({"data/file" + std::to_string(i) + ".bin", data, 8});
        }
        return zip_fixture_build(entries);
    }();
    return archive;
}

void BM_ModZipVerifyInMemory(benchmark::State& state) {
    const std::vector<uint8_t>& archive = bench_archive();
    // Declared outside the loop so that one buffer serves every entry in every iteration.
    KrovanethV4::ModBytes scratch;
    for (auto _ : state) {
        std::vector<KrovanethV4::ArchiveEntry> entries;
        if (!KrovanethV4::zip_read_directory(archive.data(), archive.size(), &entries, nullptr)) state.SkipWithError("read");
        for (const KrovanethV4::ArchiveEntry& entry : entries) {
            const uint8_t* data = nullptr;
            size_t length = 0;
            if (!KrovanethV4::zip_entry_bytes(archive.data(), archive.size(), entry, &scratch, &data, &length, nullptr))
                state.SkipWithError("entry");
            benchmark::DoNotOptimize(data);
        }
    }
    // Counts the uncompressed size of the data files only; the manifest's few bytes are left out.
    state.SetBytesProcessed(int64_t(state.iterations()) * kBenchFiles * int64_t(kBenchFileBytes));
}
BENCHMARK(BM_ModZipVerifyInMemory)->Unit(benchmark::kMillisecond);

void BM_ModStoreInstallArchive(benchmark::State& state) {
    TempDir dir;
    const std::filesystem::path path = dir.write_file("bench.zip", bench_archive());
    const std::filesystem::path root = dir.path() / "mods";
    for (auto _ : state) {
        // Constructed anew for each iteration, so its set-up is part of the measured time.
        KrovanethV4::ModPackageManager manager(root);
        if (!manager.install_archive(path, nullptr, nullptr, nullptr)) state.SkipWithError("install");
        state.PauseTiming();
        // Each install must start without the package from the previous iteration, since the
        // archive carries the same id every time.
        std::filesystem::remove_all(root / "packages");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBenchFiles * int64_t(kBenchFileBytes));
}
BENCHMARK(BM_ModStoreInstallArchive)->Unit(benchmark::kMillisecond);

}  // namespace
