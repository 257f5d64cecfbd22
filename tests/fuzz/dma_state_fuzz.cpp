// Fuzz target: the DMA controller's section of a machine state, as a savestate file or a netplay
// peer hands it over. The bytes go to the reader as they are (only the exact section size is
// accepted), then laid over a fresh controller's section from byte 0. An accepted section must
// leave a controller that answers its registers and its next-event questions, and whose section,
// written and read again, is written back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/dma.h"

namespace {

const std::vector<uint8_t>& fresh_section() {
    static const std::vector<uint8_t> section = [] {
        dma_init();
        std::vector<uint8_t> s(dma_snapshot_bytes());
        dma_snapshot_write(s.data());
        return s;
    }();
    return section;
}

std::vector<uint8_t> written(void) {
    std::vector<uint8_t> s(dma_snapshot_bytes());
    dma_snapshot_write(s.data());
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t>& fresh = fresh_section();
    if (dma_snapshot_read(data, size) && size != fresh.size()) __builtin_trap();

    std::vector<uint8_t> section = fresh;
    std::memcpy(section.data(), data, size < section.size() ? size : section.size());
    if (dma_snapshot_read(section.data(), section.size())) {
        for (uint32_t reg = 0x1F801080; reg < 0x1F801100; reg += 4) (void)dma_read(reg);
        (void)dma_cycles_to_internal_event();
        (void)dma_cycles_to_irq(0x7FF);
        (void)dma_cycles_to_deliverable_irq(0x7FF);
        (void)dma_cdrom_transfer_active();
        const std::vector<uint8_t> once = written();
        if (!dma_snapshot_read(once.data(), once.size())) __builtin_trap();
        if (written() != once) __builtin_trap();
    }
    if (!dma_snapshot_read(fresh.data(), fresh.size())) __builtin_trap();
    return 0;
}

// Starting points for the fixed-seed replay driver: a fresh controller's section, and one with
// every channel's registers and the interrupt register set.
std::vector<std::string> fuzz_seeds() {
    const std::vector<uint8_t>& fresh = fresh_section();
    std::vector<std::string> seeds = {std::string(fresh.begin(), fresh.end())};
    std::string busy = seeds[0];
    for (size_t i = 0; i < 7 * 12 + 8 && i < busy.size(); ++i) busy[i] = char(0xFF - i);
    seeds.push_back(busy);
    return seeds;
}
