// Fuzz target: a whole machine state as a savestate file or a netplay peer hands it over, through
// boot_state_load_buffer (both go through it). Each input is tried three times: as it is (header
// check, record framing); laid over a real compressed blob of a fresh machine at an offset its
// first two bytes choose (records, inflation, the length checks); and laid over the same machine's
// raw blob inside the section its first byte picks, at an offset in it the next two choose, so that
// mutation reaches every section's fields: the core sections (CPU, interrupts, timers, cycles,
// dirty RAM, instruction cache) and each device's reader.
// A rejected blob must leave the machine as it was; an accepted one must leave a machine that runs
// a frame's worth of device time and writes a state again. The fresh blob is loaded back after
// every accepted input, so every input starts from the same machine.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <utility>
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

struct Blobs {
    std::vector<uint8_t> packed, raw;
    std::vector<std::pair<size_t, size_t>> sections;  // payload offset and length in raw
    std::vector<uint32_t> ids;                         // each one's section id
};

// A machine with an all-zero BIOS image (written to a scratch file and removed again) and its
// compressed and raw states.
const Blobs& fresh_blobs() {
    static const Blobs blob = [] {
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
        Blobs b;
        void* out = nullptr;
        uint64_t size = 0;
        if (!boot_state_save_buffer(&s_ctx, kBios, kEntry, &out, &size)) __builtin_trap();
        b.packed.assign(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
        std::free(out);
        if (!boot_state_save_buffer_raw(&s_ctx, kBios, kEntry, &out, &size)) __builtin_trap();
        b.raw.assign(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
        std::free(out);
        BootStateHeader h;
        std::memcpy(&h, b.raw.data(), sizeof h);
        size_t at = BOOT_STATE_HEADER_BYTES;
        for (uint32_t n = 0; n < h.section_count; n++) {
            BootStateSection record;
            std::memcpy(&record, b.raw.data() + at, sizeof record);
            at += BOOT_STATE_RECORD_BYTES;
            if (record.length) {
                b.sections.emplace_back(at, size_t(record.length));
                b.ids.push_back(record.id);
            }
            at += size_t(record.length);
        }
        return b;
    }();
    return blob;
}

const std::vector<uint8_t>& fresh_blob() { return fresh_blobs().packed; }

// A frame of device time after the resync every loader does: what a loaded state meets first.
void run_devices() {
    psx_cycles_resync_after_restore(&s_ctx);
    interrupts_resync_after_restore();
    timers_advance(VBLANK_PERIOD_CYCLES);
    interrupts_advance_cycles(VBLANK_PERIOD_CYCLES);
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
    run_devices();
    void* again = nullptr;
    uint64_t again_size = 0;
    if (!boot_state_save_buffer_raw(&s_ctx, kBios, kEntry, &again, &again_size)) __builtin_trap();
    std::free(again);
    if (!boot_state_load_buffer(fresh.data(), fresh.size(), kBios, kEntry, &s_ctx)) __builtin_trap();
    psx_cycles_resync_after_restore(&s_ctx);
    interrupts_resync_after_restore();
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
    if (size < 4) return 0;
    const Blobs& blobs = fresh_blobs();
    std::vector<uint8_t> raw = blobs.raw;
    const auto [start, length_in] = blobs.sections[data[0] % blobs.sections.size()];
    const size_t inside = start + (size_t(data[1]) | size_t(data[2]) << 8) % length_in;
    const size_t n = std::min(size - 3, raw.size() - inside);
    std::copy(data + 3, data + 3 + n, raw.begin() + long(inside));
    try_blob(raw.data(), raw.size());
    return 0;
}

// Replay seeds: the fresh blob itself, and short patches at the start of each record.
std::vector<std::string> fuzz_seeds() {
    const std::vector<uint8_t>& fresh = fresh_blob();
    std::vector<std::string> seeds = {std::string(fresh.begin(), fresh.end())};
    for (uint32_t at : {0u, 36u, 52u, 60u}) seeds.push_back(std::string{char(at & 0xFF), char(at >> 8), '\x07', '\0', '\0', '\0'});
    // Each raw section from its first byte, all ones over the first word.
    for (size_t k = 0; k < fresh_blobs().sections.size(); k++)
        seeds.push_back(std::string{char(k), '\0', '\0', '\xFF', '\xFF', '\xFF', '\xFF'});
    // The timers section from counter 2's mode (offset 14): reset and a repeated interrupt at
    // target 1, and a fraction (offset 44) of 2e8 cycles, far past its divider.
    const std::vector<uint32_t>& ids = fresh_blobs().ids;
    for (size_t k = 0; k < ids.size(); k++) {
        if (ids[k] != BOOT_STATE_TIMERS) continue;
        std::string seed = {char(k), '\x0E', '\0', '\x58', '\x04', '\0', '\0', '\0', '\0', '\0', '\0', '\x01', '\0'};
        seed.append(20, '\0');
        seed += std::string{'\0', '\xC2', '\xEB', '\x0B'};
        seeds.push_back(seed);
    }
    return seeds;
}
