// Fuzz target: a PS-X EXE as a disc or a user hands it over. The bytes go to the reader as they
// are; then laid over a small well-formed executable from byte 0 (an input shorter than the
// header still changes its fields), with the header's payload size set to what follows the
// header, so that mutation reaches the checks past the size test. An accepted executable holds
// exactly the payload the header announces, passes its own validation, and a text bound never
// makes it larger.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "codecache/ps1_exe_parser.h"

namespace {

constexpr size_t kHeaderBytes = sizeof(Krovaneth::PS1ExeHeader);

void check(std::span<const uint8_t> bytes) {
    std::string error;
    const auto exe = Krovaneth::PS1ExeParser::parse_buffer(bytes, &error);
    if (!exe) {
        if (error.empty()) __builtin_trap();  // every refusal says why
        return;
    }
    if (bytes.size() != kHeaderBytes + exe->payload.size()) __builtin_trap();
    if (exe->payload.size() != exe->header.payload_size) __builtin_trap();
    if (std::memcmp(exe->payload.data(), bytes.data() + kHeaderBytes, exe->payload.size()) != 0) __builtin_trap();
    std::string why;
    if (!exe->validate(&why)) __builtin_trap();
    const uint32_t size = exe->header.payload_size;
    for (uint32_t text : {size, (size + 0x7FFu) & ~0x7FFu, size / 2, 0x800u, 0u, 0xFFFFF800u}) {
        Krovaneth::PS1Executable bounded = *exe;
        std::string bound_error;
        if (Krovaneth::apply_static_analysis_bound(&bounded, text, &bound_error) &&
            bounded.payload.size() > exe->payload.size())
            __builtin_trap();
    }
}

}  // namespace

std::string well_formed_exe(uint32_t pc, uint32_t payload, uint32_t bss_address, uint32_t bss_size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check(std::span<const uint8_t>(data, size));
    static const std::string base = well_formed_exe(0x80010000, 0x800, 0, 0);
    std::vector<uint8_t> laid(base.begin(), base.end());
    if (size > laid.size()) laid.resize(size);
    std::memcpy(laid.data(), data, size);
    const uint32_t payload = uint32_t(laid.size() - kHeaderBytes);
    std::memcpy(laid.data() + offsetof(Krovaneth::PS1ExeHeader, payload_size), &payload, 4);
    check(laid);
    return 0;
}

// A well-formed executable loaded at 0x80010000 with a patterned payload.
std::string well_formed_exe(uint32_t pc, uint32_t payload, uint32_t bss_address, uint32_t bss_size) {
    Krovaneth::PS1ExeHeader h{};
    std::memcpy(h.magic, "PS-X EXE", 8);
    h.initial_pc = pc;
    h.load_address = 0x80010000;
    h.payload_size = payload;
    h.bss_address = bss_address;
    h.bss_size = bss_size;
    h.stack_base = 0x801FFF00;
    std::strcpy(h.region_marker, "Sony Computer Entertainment Inc. for North America area");
    std::string out(reinterpret_cast<const char*>(&h), sizeof h);
    for (uint32_t i = 0; i < payload; ++i) out.push_back(char(i * 7 + 1));
    return out;
}

// Starting points for the fixed-seed replay driver: a small executable, one with a BSS area, and
// one whose entry point lies outside its payload (accepted with a warning).
std::vector<std::string> fuzz_seeds() {
    return {well_formed_exe(0x80010000, 0x800, 0, 0), well_formed_exe(0x80010100, 0x1000, 0x80011000, 0x400),
            well_formed_exe(0x80030000, 0x800, 0, 0)};
}
