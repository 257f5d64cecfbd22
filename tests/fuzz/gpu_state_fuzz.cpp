// Fuzz target: the GPU section of a machine state, as a savestate file or a netplay peer hands it
// over (see section_fuzz.h). An accepted section must leave a GPU whose status and read port
// answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"
#include "tests/fuzz/section_fuzz.h"

namespace {

const SectionCodec kGpuSection = {
    gpu_init,
    gpu_snapshot_bytes,
    [](uint8_t* out) { gpu_snapshot_write(out); },
    [](const uint8_t* in, size_t length) { return gpu_snapshot_read(in, uint32_t(length)); },
    [] {
        (void)gpu_read_gpustat();
        for (int i = 0; i < 4; ++i) (void)gpu_read_gpuread();
    },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    section_fuzz_one(kGpuSection, data, size);
    return 0;
}

std::vector<std::string> fuzz_seeds() { return section_seeds(kGpuSection, 64); }
