// What the machine-state section fuzz targets share. A section is a device's fixed-size blob in a
// machine state. The input goes to the reader as it is (only the exact size may be accepted),
// then laid over a fresh device's own section from byte 0, so that mutation reaches the field
// checks past the length. An accepted section must leave a device that answers (exercise), and
// whose section, written and read again, is accepted and written back unchanged. The fresh
// section is read back last, so every input starts from the same device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct SectionCodec {
    void (*init)(void);                            // brings a fresh device up
    uint32_t (*bytes)(void);
    void (*write)(uint8_t* out);
    int (*read)(const uint8_t* in, size_t length);  // 1 when applied
    void (*exercise)(void);                         // queries a device made from an accepted section
};

inline std::vector<uint8_t> section_written(const SectionCodec& codec) {
    std::vector<uint8_t> s(codec.bytes());
    codec.write(s.data());
    return s;
}

// The fresh device's section; made by the first call (which brings the device up). A fuzz program
// serves one section.
inline const std::vector<uint8_t>& section_fresh(const SectionCodec& codec) {
    static const SectionCodec* const served = &codec;
    if (served != &codec) __builtin_trap();
    static const std::vector<uint8_t> fresh = [&codec] {
        codec.init();
        return section_written(codec);
    }();
    return fresh;
}

inline void section_fuzz_one(const SectionCodec& codec, const uint8_t* data, size_t size) {
    const std::vector<uint8_t>& fresh = section_fresh(codec);
    if (codec.read(data, size) && size != fresh.size()) __builtin_trap();
    std::vector<uint8_t> section = fresh;
    std::memcpy(section.data(), data, size < section.size() ? size : section.size());
    if (codec.read(section.data(), section.size())) {
        codec.exercise();
        const std::vector<uint8_t> once = section_written(codec);
        if (!codec.read(once.data(), once.size())) __builtin_trap();
        if (section_written(codec) != once) __builtin_trap();
    }
    if (!codec.read(fresh.data(), fresh.size())) __builtin_trap();
}

// Replay seeds: the fresh section, and the same with the first `busy` bytes set to a pattern.
inline std::vector<std::string> section_seeds(const SectionCodec& codec, size_t busy) {
    const std::vector<uint8_t>& fresh = section_fresh(codec);
    std::vector<std::string> seeds = {std::string(fresh.begin(), fresh.end())};
    std::string patterned = seeds[0];
    for (size_t i = 0; i < busy && i < patterned.size(); ++i) patterned[i] = char(0xFF - i);
    seeds.push_back(patterned);
    return seeds;
}
