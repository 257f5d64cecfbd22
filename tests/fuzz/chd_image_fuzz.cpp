// Fuzz target: a CHD disc image opened and read as the disc reader does (header, map, metadata,
// every hunk through its codec, sector rebuilding). An input that starts with the CHD signature
// is the file itself. Any other input damages one of the built-in seed files, so that mutation
// reaches past the header: byte 0 picks the seed, byte 1 cuts the file to byte1/256 of its size
// (0 keeps it whole), and each following group of 4 bytes XORs its last byte into the file at the
// offset its first three give (modulo the size).
//
// The seeds: our own zstd CHD, and chdman's default codecs (cdlz, cdzl, cdfl) over a small Mode 2
// + audio disc and a Mode 1 disc whose sync and ECC it drops, from the CHD fixture set.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "disc/chd_image.h"
#include "tests/support/chd_fixture.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::vector<std::vector<uint8_t>>& seeds() {
    static const std::vector<std::vector<uint8_t>> all = [] {
        std::vector<std::vector<uint8_t>> s = {make_own_chd_disc().file};
        for (const char* name : {"seed.chd", "mode1.chd"}) {
            const fs::path path = chd_fixture_set_file(name);
            if (!path.empty()) s.push_back(file_bytes(path));
        }
        return s;
    }();
    return all;
}

std::vector<uint8_t> file_for_input(const uint8_t* data, size_t size) {
    if (size >= 8 && std::memcmp(data, "MComprHD", 8) == 0) return std::vector<uint8_t>(data, data + size);
    const auto& all = seeds();
    std::vector<uint8_t> f = all[size > 0 ? data[0] % all.size() : 0];
    if (size > 1 && data[1] != 0) f.resize(f.size() * data[1] / 256);
    for (size_t at = 2; at + 4 <= size && !f.empty(); at += 4) {
        size_t offset = (size_t(data[at]) << 16 | size_t(data[at + 1]) << 8 | data[at + 2]) % f.size();
        f[offset] ^= data[at + 3];
    }
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file = file_for_input(data, size);
    int fd = memfd_create("chd-fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (!file.empty() && write(fd, file.data(), file.size()) != ssize_t(file.size())) {
        close(fd);
        return 0;
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);

    std::unique_ptr<PS1::CHDState> state;
    std::vector<PS1::CDTrack> tracks;
    std::string error;
    if (PS1::chd_image_open(path, state, tracks, error)) {
        if (tracks.empty() || state->frame_count == 0 || state->spans.empty()) __builtin_trap();
        // One sector a hunk along the whole image, then the last sector and one past it.
        uint8_t frame[2352];
        const uint32_t count = state->frame_count;
        for (uint64_t lba = 0; lba < count && lba < 4096; lba += state->frames_per_hunk) {
            PS1::CHDTrackMode mode;
            if (PS1::read_chd_raw(*state, uint32_t(lba), frame, &mode)) {
                if (PS1::chd_user_data_offset(mode) + 2048 > sizeof frame) __builtin_trap();
                PS1::chd_frame_to_raw_sector(mode, uint32_t(lba), frame);
            }
        }
        PS1::read_chd_raw(*state, count - 1, frame, nullptr);
        if (PS1::read_chd_raw(*state, count, frame, nullptr)) __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();  // every refusal says why
    }
    state.reset();
    close(fd);
    return 0;
}

// Starting points for the fixed-seed replay driver: the seed files themselves, and damage scripts.
std::vector<std::string> fuzz_seeds() {
    std::vector<std::string> out;
    for (const auto& f : seeds()) out.emplace_back(f.begin(), f.end());
    for (uint8_t seed = 0; seed < 3; ++seed) {
        out.push_back(std::string{char(seed), 0});
        out.push_back(std::string{char(seed), char(200)});
        out.push_back(std::string{char(seed), 0, 0, 0, 0x40, 0x01});
    }
    return out;
}
