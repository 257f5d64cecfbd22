// Fuzz target: the DMA controller's section of a machine state, as a savestate file or a netplay
// peer hands it over (see section_fuzz.h). An accepted section must leave a controller that
// answers its registers and its next-event questions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/dma.h"
#include "tests/fuzz/section_fuzz.h"

namespace {

const SectionCodec kDmaSection = {
    dma_init,
    dma_snapshot_bytes,
    dma_snapshot_write,
    dma_snapshot_read,
    [] {
        for (uint32_t reg = 0x1F801080; reg < 0x1F801100; reg += 4) (void)dma_read(reg);
        (void)dma_cycles_to_internal_event();
        (void)dma_cycles_to_irq(0x7FF);
        (void)dma_cycles_to_deliverable_irq(0x7FF);
        (void)dma_cdrom_transfer_active();
    },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    section_fuzz_one(kDmaSection, data, size);
    return 0;
}

// The patterned seed sets every channel's registers and the interrupt register.
std::vector<std::string> fuzz_seeds() { return section_seeds(kDmaSection, 7 * 12 + 8); }
