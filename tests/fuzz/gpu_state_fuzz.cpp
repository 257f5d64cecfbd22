// Fuzz target: the GPU section of a machine state, as a savestate file or a netplay peer hands it
// over. The bytes themselves go to the reader first (only the exact section size is accepted).
// Then they are laid over a fresh GPU's own section from byte 0, so that mutation reaches the
// field checks past the length: an accepted section must leave a GPU whose status and read port
// answer, and whose section, written and read again, is accepted and written back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"

namespace {

const std::vector<uint8_t>& fresh_section() {
    static const std::vector<uint8_t> section = [] {
        gpu_init();
        std::vector<uint8_t> s(gpu_snapshot_bytes());
        gpu_snapshot_write(s.data());
        return s;
    }();
    return section;
}

std::vector<uint8_t> written(void) {
    std::vector<uint8_t> s(gpu_snapshot_bytes());
    gpu_snapshot_write(s.data());
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t>& fresh = fresh_section();
    if (gpu_snapshot_read(data, uint32_t(size)) && size != fresh.size()) __builtin_trap();

    std::vector<uint8_t> section = fresh;
    std::memcpy(section.data(), data, size < section.size() ? size : section.size());
    if (gpu_snapshot_read(section.data(), uint32_t(section.size()))) {
        (void)gpu_read_gpustat();
        for (int i = 0; i < 4; ++i) (void)gpu_read_gpuread();
        const std::vector<uint8_t> once = written();
        if (!gpu_snapshot_read(once.data(), uint32_t(once.size()))) __builtin_trap();
        if (written() != once) __builtin_trap();
    }
    if (!gpu_snapshot_read(fresh.data(), uint32_t(fresh.size()))) __builtin_trap();
    return 0;
}

// Starting points for the fixed-seed replay driver: a fresh GPU's section, and the same with the
// display and drawing words set.
std::vector<std::string> fuzz_seeds() {
    const std::vector<uint8_t>& fresh = fresh_section();
    std::vector<std::string> seeds = {std::string(fresh.begin(), fresh.end())};
    std::string busy = seeds[0];
    for (size_t i = 0; i + 4 <= busy.size(); i += 16) busy[i] = char(0x3F);
    seeds.push_back(busy);
    return seeds;
}
