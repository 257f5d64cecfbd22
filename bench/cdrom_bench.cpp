// One data sector through the CD-ROM controller as a driver takes it: the read step at the end of
// the sector period (raw read through the facade, ring slot, INT1), the acknowledge, and 512 DMA
// words out of the read slot. Counter: sectors per second of host time, against the drive's 150
// at double speed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "disc/cdrom.h"

namespace {

constexpr uint32_t kSectors = 4096;

std::string g_image_path;

void remove_cdrom_bench_image() { unlink(g_image_path.c_str()); }

const std::string& cdrom_bench_image() {
    if (!g_image_path.empty()) return g_image_path;
    char tmpl[] = "/tmp/psx-cdrom-bench-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) std::abort();
    std::vector<uint8_t> frame(2352);
    for (uint32_t lba = 0; lba < kSectors; ++lba) {
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(lba * 29 + i);
        frame[15] = 2;
        if (write(fd, frame.data(), frame.size()) != ssize_t(frame.size())) std::abort();
    }
    close(fd);
    g_image_path = tmpl;
    std::atexit(remove_cdrom_bench_image);
    return g_image_path;
}

void cd_command(uint8_t cmd, std::initializer_list<uint8_t> params) {
    cdrom_write(0x1F801800, 0);
    for (uint8_t p : params) cdrom_write(0x1F801802, p);
    cdrom_write(0x1F801801, cmd);
}

void cd_ack(void) {
    cdrom_write(0x1F801800, 1);
    cdrom_write(0x1F801803, 0x1F);
}

// Moves the clock and the controller to its next event.
void cd_step(void) {
    const uint32_t n = cdrom_cycles_to_irq(0xFFFFFFFFu);
    const uint32_t step = n == 0 ? 1 : n;
    psx_cycle_count += step;
    cdrom_advance(step);
}

void BM_CdromSectorToRam(benchmark::State& state) {
    psx_cycles_reset_for_boot();
    interrupts_init();
    cdrom_init(cdrom_bench_image().c_str());
    if (!cdrom_has_disc()) {
        state.SkipWithError("cannot open the bench image");
        return;
    }
    cd_command(0x0E, {0x80});
    cd_ack();
    cd_command(0x02, {0x00, 0x02, 0x00});
    cd_ack();
    cd_command(0x06, {});
    cd_ack();
    uint32_t sink = 0;
    uint32_t sectors = 0;
    for (auto _ : state) {
        // Sectors arrive until the disc's end, then the read starts again at its beginning.
        if (++sectors == kSectors - 1) {
            sectors = 0;
            cd_command(0x02, {0x00, 0x02, 0x00});
            cd_ack();
            cd_command(0x06, {});
            cd_ack();
        }
        while (cdrom_get_delivered_lba() != int32_t(sectors)) cd_step();
        cd_ack();
        cdrom_write(0x1F801800, 0);
        cdrom_write(0x1F801803, 0x80);
        while (cdrom_dma_ready()) sink += cdrom_dma_read();
        cdrom_write(0x1F801803, 0x00);
    }
    benchmark::DoNotOptimize(sink);
    state.counters["sectors_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CdromSectorToRam);

}  // namespace
