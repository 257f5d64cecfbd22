// CHD bit reading and Huffman decoding.
//
// Canonical codes are assigned from the longest length down: the codes of the longest length
// start at 0, each shorter length starts at half of where the longer one ended, and within one
// length the symbols take consecutive codes in symbol order.
#include "disc/chd_huffman.h"

#include <algorithm>

namespace PS1 {

// Decodes symbols by table lookup instead of walking a tree bit by bit. chd_huffman_init sets the
// limits and sizes the tables, the tree import fills in the code lengths and builds the lookup,
// and after that chd_huffman_decode may be called. Import and decode advance the same reader, so
// the coded data must directly follow the tree.
uint32_t chd_bits_read(ChdBitReader& r, int count) {
    uint32_t value = 0;
    const uint64_t total = uint64_t(r.size) * 8;
    for (int i = 0; i < count; ++i) {
        uint32_t b = 0;
        if (r.bit < total) b = (r.data[r.bit >> 3] >> (7 - (r.bit & 7))) & 1;
        value = (value << 1) | b;
        ++r.bit;
    }
    return value;
}

void chd_huffman_init(ChdHuffman& h, uint32_t num_codes, int max_bits) {
    h.num_codes = num_codes;
    h.max_bits = max_bits;
    h.code_bits.assign(num_codes, 0);
    h.lookup.assign(size_t(1) << max_bits, 0);
}

namespace {

bool build_lookup(ChdHuffman& h, std::string& error) {
    uint32_t histogram[33] = {};
    for (uint8_t bits : h.code_bits) {
        if (bits > h.max_bits) {
            error = "Huffman code longer than its limit";
            return false;
        }
        ++histogram[bits];
    }
    uint32_t start = 0;
    for (int length = 32; length > 0; --length) {
        uint32_t next = (start + histogram[length]) >> 1;
        // Two codes of one length share a parent, so an odd total is refused, except at length 1,
        // which lets a lone one-bit code pass. Lengths 1, 2, 2 give the codes 1, 00 and 01.
        if (length != 1 && next * 2 != start + histogram[length]) {
            error = "Huffman code lengths do not form a prefix code";
            return false;
        }
        histogram[length] = start;
        start = next;
    }
    std::fill(h.lookup.begin(), h.lookup.end(), uint16_t(0));
    const uint32_t table = uint32_t(h.lookup.size());
    for (uint32_t symbol = 0; symbol < h.num_codes; ++symbol) {
        int bits = h.code_bits[symbol];
        if (bits == 0) continue;
        uint32_t code = histogram[bits]++;
        int shift = h.max_bits - bits;
        uint64_t first = uint64_t(code) << shift, end = uint64_t(code + 1) << shift;
        if (end > table) {
            error = "Huffman code lengths overfill the code space";
            return false;
        }
        // A code fills each slot that begins with its bits: with max_bits 8, code 01 fills 64 to
        // 127. The length is above 0 here, so a used slot is never 0. Symbol 5 with length 3 is
        // stored as 163.
        for (uint64_t i = first; i < end; ++i) h.lookup[i] = uint16_t(symbol << 5 | uint32_t(bits));
    }
    return true;
}

}  // namespace

bool chd_huffman_import_tree_rle(ChdHuffman& h, ChdBitReader& r, std::string& error) {
    const int field = h.max_bits >= 16 ? 5 : h.max_bits >= 8 ? 4 : 3;
    uint32_t node = 0;
    while (node < h.num_codes) {
        uint32_t bits = chd_bits_read(r, field);
        if (bits != 1) {
            h.code_bits[node++] = uint8_t(bits);
            continue;
        }
        // A 1 escapes: 1 again is a literal length of 1, anything else repeats that length.
        bits = chd_bits_read(r, field);
        if (bits == 1) {
            h.code_bits[node++] = 1;
            continue;
        }
        // The fields 1, 0, 2 mean length 0 for 2 + 3 = 5 symbols.
        uint32_t repeat = chd_bits_read(r, field) + 3;
        if (repeat > h.num_codes - node) {
            error = "Huffman tree repeats past its last symbol";
            return false;
        }
        while (repeat--) h.code_bits[node++] = uint8_t(bits);
    }
    if (r.overflowed()) {
        error = "Huffman tree runs past the end of its data";
        return false;
    }
    return build_lookup(h, error);
}

uint32_t chd_huffman_decode(const ChdHuffman& h, ChdBitReader& r) {
    uint64_t at = r.bit;
    uint32_t peek = chd_bits_read(r, h.max_bits);
    uint16_t entry = h.lookup[peek];
    if (entry == 0) return h.num_codes;
    // The peek may run past the end of the data when a short code comes last. Setting the position
    // from the saved start takes back the unused bits, and with them the overflow mark.
    r.bit = at + (entry & 31);
    return entry >> 5;
}

}  // namespace PS1
