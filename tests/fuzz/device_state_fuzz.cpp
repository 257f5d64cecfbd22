// Fuzz target: the CD-ROM, SIO and SPU state sections a machine state hands back. The first byte
// picks the device; the rest is laid over a section the device wrote itself (so every input
// reaches the field checks, not only the length check) and is also offered at its own length.
// After every accepted section the device runs for a while (register reads, DMA words, byte
// exchanges, rendered frames), so a field that slipped through and indexes past a buffer shows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio_input/sio.h"
#include "audio_input/spu.h"
#include "audio_input/spu_state.h"
#include "disc/cdrom.h"

namespace {

struct Baselines {
    std::vector<uint8_t> cdrom, sio, spu;
};

// Sections of devices in the middle of work: a command answered, a pad exchange, voices playing.
const Baselines& baselines() {
    static const Baselines b = [] {
        Baselines out;
        cdrom_init(nullptr);
        cdrom_write(0x1F801800, 0);
        cdrom_write(0x1F801802, 0x00);
        cdrom_write(0x1F801801, 0x01);
        out.cdrom.resize(cdrom_snapshot_bytes());
        cdrom_snapshot_write(out.cdrom.data());

        sio_init();
        sio_connect_pad(0);
        sio_write(0x1F80104A, 0x1013);
        sio_write(0x1F801040, 0x01);
        sio_advance(1088);
        out.sio.resize(sio_snapshot_bytes());
        sio_snapshot_write(out.sio.data());

        spu_init();
        for (uint32_t a = 0x1000; a < 0x3000; a++) spu_get_ram_ptr()[a] = uint8_t(a * 37);
        spu_write(SPU_REG_BASE + 2 * 3, 0x1000 / 8);    // voice 0 start
        spu_write(SPU_REG_BASE + 2 * 2, 0x1000);        // pitch
        spu_write(SPU_REG_BASE + 2 * 0, 0x3FFF);        // volume
        spu_write(SPU_REG_BASE + 2 * SPU_R_CTRL, 0xC0C0);
        spu_write(SPU_REG_BASE + 2 * SPU_R_KON_LO, 1);
        int16_t frames[2 * 64];
        spu_render(frames, 64);
        out.spu.resize(spu_snapshot_bytes());
        spu_snapshot_write(out.spu.data());
        return out;
    }();
    return b;
}

void run_cdrom(void) {
    for (int i = 0; i < 8; i++) {
        for (uint32_t r = 0; r < 4; r++) cdrom_read(0x1F801800 + r);
        for (int w = 0; w < 4 && cdrom_dma_ready(); w++) cdrom_dma_read();
        cdrom_write(0x1F801800, 1);
        cdrom_write(0x1F801803, 0x1F);  // acknowledge: a queued command runs
        cdrom_write(0x1F801800, 0);
        cdrom_write(0x1F801802, uint8_t(i));
        cdrom_write(0x1F801803, 0x80);  // want data
        cdrom_advance(60000);
    }
    (void)cdrom_cycles_to_irq(0xFFFFFFFFu);
}

void run_sio(void) {
    for (uint8_t b : {0x01, 0x42, 0x00, 0x81, 0x52, 0x00, 0x00, 0x00}) {
        sio_write(0x1F801040, b);
        for (int i = 0; i < 4; i++) {
            sio_advance(400);
            (void)sio_read(0x1F801044);
        }
        (void)sio_read(0x1F801040);
        (void)sio_cycles_to_irq(0xFFFFFFFFu);
    }
    sio_write(0x1F80104A, 0x0040);  // reset: cuts any exchange
}

void run_spu(void) {
    int16_t frames[2 * 256];
    spu_render(frames, 256);
    spu_dma_write(0x12345678);
    (void)spu_dma_read();
    spu_write(SPU_REG_BASE + 2 * SPU_R_TRANSFER_FIFO, 0xBEEF);
    for (uint32_t a = SPU_VOLUME_MIRROR_BASE; a < SPU_VOLUME_MIRROR_BASE + 0x60; a += 2) (void)spu_read(a);
}

void offer(const std::vector<uint8_t>& base, const uint8_t* data, size_t size,
           int (*read)(const void*, uint32_t), void (*run)(void)) {
    std::vector<uint8_t> blob = base;
    std::memcpy(blob.data(), data, size < blob.size() ? size : blob.size());
    if (read(blob.data(), uint32_t(blob.size()))) run();
    if (read(data, uint32_t(size))) run();  // the body at its own length
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Baselines& b = baselines();
    if (size < 1) return 0;
    const uint8_t* body = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 3) {
    case 0: offer(b.cdrom, body, n, cdrom_snapshot_read, run_cdrom); break;
    case 1: offer(b.sio, body, n, sio_snapshot_read, run_sio); break;
    default: offer(b.spu, body, n, spu_snapshot_read, run_spu); break;
    }
    return 0;
}

// Starting points for the fixed-seed replay driver: each device's own section, whole.
std::vector<std::string> fuzz_seeds() {
    const Baselines& b = baselines();
    std::vector<std::string> seeds;
    const std::vector<uint8_t>* all[] = {&b.cdrom, &b.sio, &b.spu};
    for (int i = 0; i < 3; i++)
        seeds.push_back(std::string(1, char(i)) + std::string(all[i]->begin(), all[i]->end()));
    return seeds;
}
