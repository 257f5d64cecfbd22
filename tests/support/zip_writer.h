// ZIP archives made by the tests: stored or deflated (zlib) entries with a correct central
// directory, and on request the faults an installer must catch (a wrong size or CRC-32, flags,
// bytes after the end record). No ZIP64, one disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ZipFixtureEntry {
    std::string name;  // written as given (backslashes included); a trailing '/' makes a directory
    std::string data;
    uint16_t method = 8;      // 0 stored, 8 deflate (raw, zlib level 6)
    int64_t size_delta = 0;   // added to the uncompressed size the directory declares
    uint32_t crc_xor = 0;     // XORed into the CRC-32 the directory declares
    uint16_t flags = 0;       // general purpose flags of the directory record
};

// The archive bytes; `tail` zero bytes follow the end record (its comment length says
// min(tail, 65535)).
std::vector<uint8_t> zip_fixture_build(const std::vector<ZipFixtureEntry>& entries, size_t tail = 0);

// Raw DEFLATE (no zlib header) of `data` at `level`.
std::string zip_fixture_deflate(const std::string& data, int level = 6);
