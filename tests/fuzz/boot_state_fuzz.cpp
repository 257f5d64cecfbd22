// Fuzz target: a whole machine state as a savestate file hands it over, through
// boot_state_load_buffer. Each input is tried twice: as it is (header check, record framing), and
// laid over a real compressed blob of a fresh machine at an offset its first two bytes choose, so
// that mutation reaches the records, inflation, the length checks and the devices' own readers.
// A rejected blob must leave the machine as it was; an accepted one must leave a machine that
// writes a state again. The fresh blob is loaded back after every accepted input, so every input
// starts from the same machine.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_input/sio.h"
#include "audio_input/spu.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "disc/mdec.h"
#include "gpu/gpu.h"
#include "state/boot_state.h"
#include "state/netplay_state_digest.h"

namespace {

constexpr uint32_t kBios = 0x0B105C0D;
constexpr uint32_t kEntry = 0x80010000;

GuestCpuContext s_ctx;

// A machine with an all-zero BIOS image (written to a scratch file and removed again) and its
// compressed state.
const std::vector<uint8_t>& fresh_blob() {
    static const std::vector<uint8_t> blob = [] {
        char path[] = "/tmp/boot_state_fuzz_bios_XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) __builtin_trap();
        FILE* f = fdopen(fd, "wb");
        std::vector<uint8_t> zeros(PSX_BIOS_SIZE, 0);
        if (!f || std::fwrite(zeros.data(), 1, zeros.size(), f) != zeros.size()) __builtin_trap();
        std::fclose(f);
        memory_init(path);
        std::remove(path);
        psx_cycles_reset_for_boot();
        interrupts_init();
        timers_init();
        dma_init();
        mdec_init();
        sio_init();
        spu_init();
        cdrom_init(nullptr);
        gpu_init();
        void* out = nullptr;
        uint64_t size = 0;
        if (!boot_state_save_buffer(&s_ctx, kBios, kEntry, &out, &size)) __builtin_trap();
        std::vector<uint8_t> bytes(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
        std::free(out);
        return bytes;
    }();
    return blob;
}

uint32_t machine_digest() {
    const uint32_t parts[3] = {netplay_master_digest(&s_ctx), netplay_av_digest(), netplay_baseline_ext_digest()};
    return parts[0] ^ (parts[1] * 3) ^ (parts[2] * 7);
}

void try_blob(const uint8_t* data, size_t size) {
    const std::vector<uint8_t>& fresh = fresh_blob();
    const uint32_t before = machine_digest();
    if (!boot_state_load_buffer(data, size, kBios, kEntry, &s_ctx)) {
        if (machine_digest() != before) __builtin_trap();  // a rejected blob changed the machine
        return;
    }
    void* again = nullptr;
    uint64_t again_size = 0;
    if (!boot_state_save_buffer_raw(&s_ctx, kBios, kEntry, &again, &again_size)) __builtin_trap();
    std::free(again);
    if (!boot_state_load_buffer(fresh.data(), fresh.size(), kBios, kEntry, &s_ctx)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t>& fresh = fresh_blob();
    try_blob(data, size);
    if (size < 2) return 0;
    std::vector<uint8_t> laid = fresh;
    const size_t at = (size_t(data[0]) | size_t(data[1]) << 8) % laid.size();
    const size_t length = size - 2;
    if (at + length > laid.size()) laid.resize(at + length);
    std::copy(data + 2, data + size, laid.begin() + long(at));
    try_blob(laid.data(), laid.size());
    return 0;
}

// Replay seeds: the fresh blob itself, and short patches at the start of each record.
std::vector<std::string> fuzz_seeds() {
    const std::vector<uint8_t>& fresh = fresh_blob();
    std::vector<std::string> seeds = {std::string(fresh.begin(), fresh.end())};
    for (uint32_t at : {0u, 36u, 52u, 60u}) seeds.push_back(std::string{char(at & 0xFF), char(at >> 8), '\x07', '\0', '\0', '\0'});
    return seeds;
}
