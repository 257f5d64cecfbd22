// Bit reading and the Huffman decoder of CHD files. The compressed hunk map of a CHD codes its
// per-hunk compression types with a small Huffman code whose tree travels in front of the data as
// run-length coded code lengths.
//
// Reading past the end of the data yields zero bits and marks the reader overflowed, so a decoder
// can run to the end of a record and check once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PS1 {

struct ChdBitReader {
    const uint8_t* data = nullptr;
    size_t size = 0;     // bytes
    uint64_t bit = 0;    // next bit to read, most significant bit of each byte first
    bool overflowed() const { return bit > uint64_t(size) * 8; }
};

// Up to 32 bits, most significant first.
uint32_t chd_bits_read(ChdBitReader& r, int count);

struct ChdHuffman {
    uint32_t num_codes = 0;
    int max_bits = 0;
    std::vector<uint8_t> code_bits;  // per symbol, 0 = unused
    std::vector<uint16_t> lookup;    // by the next max_bits bits: symbol << 5 | length; 0 = no code
};

void chd_huffman_init(ChdHuffman& h, uint32_t num_codes, int max_bits);
// Reads the run-length coded code lengths and builds the lookup table. False with a reason for a
// tree that overruns its symbols, uses lengths above max_bits, or is not a prefix code.
bool chd_huffman_import_tree_rle(ChdHuffman& h, ChdBitReader& r, std::string& error);
// The next symbol; num_codes when the bits name no code.
uint32_t chd_huffman_decode(const ChdHuffman& h, ChdBitReader& r);

}  // namespace PS1
