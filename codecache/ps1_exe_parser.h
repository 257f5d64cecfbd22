// PS-X EXE reader: the game's main executable, a 2,048-byte header followed by the bytes the BIOS
// copies into RAM. The game configuration takes the load address, entry point, text size and stack
// base from it when game.toml leaves them out, and may bound the text size by its own analysis.
//
// Nothing here keeps state or throws. Every operation answers true or an executable on success,
// and false or nothing with a one-line reason in the caller's error text; a success may still
// leave a warning there (an entry point outside the loaded range).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Krovaneth {

// The header exactly as it lies in the file (little-endian, as is the host).
struct PS1ExeHeader {
    char magic[8];               // "PS-X EXE", no terminator
    uint32_t reserved[2];
    uint32_t initial_pc;         // entry point
    uint32_t initial_gp;
    uint32_t load_address;       // where the payload goes in RAM
    uint32_t payload_size;       // bytes after the header
    uint32_t data_address;
    uint32_t data_size;
    uint32_t bss_address;
    uint32_t bss_size;
    uint32_t stack_base;
    uint32_t stack_offset;
    uint32_t bios_reserved[5];
    char region_marker[1972];    // marker text, then zero fill
};

static_assert(sizeof(PS1ExeHeader) == 2048);
static_assert(offsetof(PS1ExeHeader, reserved) == 0x008);
static_assert(offsetof(PS1ExeHeader, initial_pc) == 0x010);
static_assert(offsetof(PS1ExeHeader, initial_gp) == 0x014);
static_assert(offsetof(PS1ExeHeader, load_address) == 0x018);
static_assert(offsetof(PS1ExeHeader, payload_size) == 0x01C);
static_assert(offsetof(PS1ExeHeader, data_address) == 0x020);
static_assert(offsetof(PS1ExeHeader, data_size) == 0x024);
static_assert(offsetof(PS1ExeHeader, bss_address) == 0x028);
static_assert(offsetof(PS1ExeHeader, bss_size) == 0x02C);
static_assert(offsetof(PS1ExeHeader, stack_base) == 0x030);
static_assert(offsetof(PS1ExeHeader, stack_offset) == 0x034);
static_assert(offsetof(PS1ExeHeader, bios_reserved) == 0x038);
static_assert(offsetof(PS1ExeHeader, region_marker) == 0x04C);

constexpr size_t kPS1ExeHeaderBytes = sizeof(PS1ExeHeader);
// A header and at least one instruction.
constexpr size_t kPS1ExeMinimumBytes = kPS1ExeHeaderBytes + 4;

struct PS1Executable {
    PS1ExeHeader header{};
    std::vector<uint8_t> payload;  // payload_size bytes, loaded at header.load_address

    // The header passes, the payload has the size the header gives, and the BSS does not cover
    // code or data that is not zero.
    bool validate(std::string* error) const;
};

namespace PS1ExeParser {

std::optional<PS1Executable> parse_file(const std::string& path, std::string* error);
// Physical RAM addresses in the header's address words are stored in their KSEG0 form.
std::optional<PS1Executable> parse_buffer(std::span<const uint8_t> bytes, std::string* error);
// True may come with a warning in *error; a clean pass leaves it empty.
bool validate_header(const PS1ExeHeader& header, std::string* error);

}  // namespace PS1ExeParser

// Bounds the executable to the first text_size bytes that the configuration's static analysis
// covers. Accepts the payload's own size or its page-rounded reservation unchanged; a smaller,
// page-aligned size cuts the payload.
bool apply_static_analysis_bound(PS1Executable* executable, uint32_t text_size, std::string* error);

}  // namespace Krovaneth
