// Raw DEFLATE decoder. The flow: a bit reader over the input (least significant bit first), a
// canonical Huffman table per code (counts per length and symbols in canonical order, plus a
// lookup table for codes of up to 10 bits), and the block loop that copies stored blocks and
// decodes literal/length and distance symbols into a buffer of the announced size.
//
// The buffer is reserved at the announced size but only sized as far as output has come: stored
// blocks are appended straight from the input, and compressed blocks size it ahead in steps small
// enough to stay in cache, so no byte is written twice (zero-filling the whole output first cost
// as much as copying an incompressible archive).
#include "mods/mod_deflate.h"

#include <array>
#include <cstring>

namespace KrovanethV4 {

namespace {

constexpr int kMaxCodeBits = 15;
constexpr int kFastBits = 10;
constexpr int kLiteralCodes = 288;
constexpr int kDistanceCodes = 32;
constexpr int kCodeLengthCodes = 19;

const uint8_t kCodeLengthOrder[kCodeLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Tops a bit buffer up to at least 56 bits while input lasts. Inlined into the symbol loop, whose
// reader state lives in locals.
__attribute__((always_inline)) inline void refill_bits(uint64_t& buffer, int& count, const uint8_t*& in,
                                                       const uint8_t* end) {
    if (end - in >= 8) {
        uint64_t word;
        std::memcpy(&word, in, 8);
        buffer |= word << count;
        in += (63 - count) >> 3;
        count |= 56;
        return;
    }
    while (count <= 56 && in < end) {
        buffer |= uint64_t(*in++) << count;
        count += 8;
    }
}

struct DeflateBits {
    const uint8_t* in;
    const uint8_t* end;
    uint64_t buffer = 0;
    int count = 0;

    void refill() { refill_bits(buffer, count, in, end); }

    // The next n (0..32) bits; false, with nothing consumed, when the input ends first.
    bool read(int n, uint32_t* out) {
        if (count < n) refill();
        if (count < n) return false;
        *out = uint32_t(buffer & ((uint64_t(1) << n) - 1));
        buffer >>= n;
        count -= n;
        return true;
    }

    // Drops the bits up to the next byte boundary of the input.
    void align() {
        const int drop = count & 7;
        buffer >>= drop;
        count -= drop;
    }
};

struct DeflateHuffman {
    uint16_t count[kMaxCodeBits + 1];
    std::vector<uint16_t> symbols;
    // Indexed by the next kFastBits input bits: symbol << 4 | code length, or 0 for a pattern
    // whose code is longer or unused.
    uint16_t fast[1 << kFastBits];
    // For the longer codes, per length: the codes of that length, left-justified to kMaxCodeBits,
    // end below limit; the first of them is first, its symbol symbols[index].
    uint32_t limit[kMaxCodeBits + 1];
    uint16_t first[kMaxCodeBits + 1];
    uint16_t index[kMaxCodeBits + 1];
};

// Bit order reversed within a byte.
constexpr auto kReversedBytes = [] {
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; b++)
        for (int i = 0; i < 8; i++) table[size_t(b)] |= uint8_t(((b >> i) & 1) << (7 - i));
    return table;
}();

bool build_huffman(const uint8_t* lengths, int n, DeflateHuffman* table) {
    std::memset(table->count, 0, sizeof table->count);
    table->symbols.clear();
    for (int s = 0; s < n; s++) {
        if (lengths[s] > kMaxCodeBits) return false;
        table->count[lengths[s]]++;
    }
    if (table->count[0] == n) return false;  // no empty code
    int left = 1;
    for (int len = 1; len <= kMaxCodeBits; len++) {
        left = left * 2 - table->count[len];
        if (left < 0) return false;  // over-subscribed
    }
    uint16_t offsets[kMaxCodeBits + 2];
    offsets[1] = 0;
    for (int len = 1; len <= kMaxCodeBits; len++) offsets[len + 1] = uint16_t(offsets[len] + table->count[len]);
    table->symbols.resize(size_t(n - table->count[0]));
    for (int s = 0; s < n; s++) {
        if (lengths[s]) table->symbols[offsets[lengths[s]]++] = uint16_t(s);
    }

    uint32_t first = 0;
    for (int len = 1, at = 0; len <= kMaxCodeBits; len++) {
        table->first[len] = uint16_t(first);
        table->index[len] = uint16_t(at);
        table->limit[len] = (first + table->count[len]) << (kMaxCodeBits - len);
        at += table->count[len];
        first = (first + table->count[len]) << 1;
    }

    // The lookup table: canonical codes are handed out in symbol order per length; the input
    // delivers a code's bits first-bit-first from the low end, so the index is the reversed code.
    std::memset(table->fast, 0, sizeof table->fast);
    uint32_t code = 0;
    size_t index = 0;
    for (int len = 1; len <= kFastBits; len++) {
        for (int i = 0; i < table->count[len]; i++, code++) {
            uint32_t reversed = 0;
            for (int b = 0; b < len; b++) reversed |= ((code >> b) & 1) << (len - 1 - b);
            const uint16_t entry = uint16_t(table->symbols[index + size_t(i)] << 4 | len);
            for (uint32_t fill = reversed; fill < (1u << kFastBits); fill += 1u << len) table->fast[fill] = entry;
        }
        index += table->count[len];
        code <<= 1;
    }
    return true;
}

// A code the lookup table does not resolve (entry is its entry): longer than kFastBits, unused,
// or longer than the bits left at the end of the input. The next kMaxCodeBits bits, first bit
// on top, are compared with each length's limit in turn; bits past the end of the input read as
// 0 and fail once the code found needs them.
__attribute__((always_inline)) inline bool decode_long_symbol(uint64_t& buffer, int& count, const DeflateHuffman& table,
                                                              uint16_t entry, uint16_t* out) {
    if (entry) return false;  // a short code, but the input ends inside it
    const uint32_t low = uint32_t(buffer) & ((1u << kMaxCodeBits) - 1);
    const uint32_t code = (uint32_t(kReversedBytes[low & 0xFF]) << 8 | kReversedBytes[low >> 8]) >> (16 - kMaxCodeBits);
    for (int len = kFastBits + 1; len <= kMaxCodeBits; len++) {
        if (code >= table.limit[len]) continue;
        if (len > count) return false;
        const uint32_t at = table.index[len] + (code >> (kMaxCodeBits - len)) - table.first[len];
        *out = table.symbols[at];
        buffer >>= len;
        count -= len;
        return true;
    }
    return false;  // a pattern no code uses
}

inline bool decode_symbol(DeflateBits* bits, const DeflateHuffman& table, uint16_t* out) {
    if (bits->count < kMaxCodeBits) bits->refill();
    const uint16_t entry = table.fast[bits->buffer & ((1u << kFastBits) - 1)];
    const int len = entry & 15;
    if (entry && len <= bits->count) {
        bits->buffer >>= len;
        bits->count -= len;
        *out = uint16_t(entry >> 4);
        return true;
    }
    return decode_long_symbol(bits->buffer, bits->count, table, entry, out);
}

// How far ahead of the output a compressed block sizes the buffer: the zero-fill of a step is
// overwritten while it is still in cache.
constexpr size_t kSizeAheadBytes = 64 << 10;

struct Inflater {
    DeflateBits bits;
    std::vector<uint8_t>* buffer;  // reserved at limit, so its data never moves
    uint8_t* out;
    size_t size;   // bytes produced
    size_t room;   // bytes the buffer is sized to, size or more
    size_t limit;  // expected size
    DeflateHuffman literal;
    DeflateHuffman distance;
};

// Sizes the buffer for n more bytes of output; false when that passes the expected size.
bool make_room(Inflater* z, size_t n) {
    if (n > z->limit - z->size) return false;
    size_t target = z->room + kSizeAheadBytes;
    if (target < z->size + n) target = z->size + n;
    if (target > z->limit) target = z->limit;
    z->buffer->resize(target);
    z->room = target;
    return true;
}

bool stored_block(Inflater* z) {
    // After the alignment the bit buffer holds whole bytes, the last ones read before bits.in:
    // stepping back over them reads the block straight from the input, header and all.
    z->bits.align();
    DeflateBits& bits = z->bits;
    bits.in -= bits.count / 8;
    bits.buffer = 0;
    bits.count = 0;
    if (bits.end - bits.in < 4) return false;
    const uint32_t len = uint32_t(bits.in[0]) | uint32_t(bits.in[1]) << 8;
    const uint32_t nlen = uint32_t(bits.in[2]) | uint32_t(bits.in[3]) << 8;
    bits.in += 4;
    if (nlen != (len ^ 0xFFFF) || len > z->limit - z->size || size_t(bits.end - bits.in) < len) return false;
    // Appended, not copied over a sized buffer: the bytes are written once.
    z->buffer->resize(z->size);
    z->buffer->insert(z->buffer->end(), bits.in, bits.in + len);
    bits.in += len;
    z->size += len;
    z->room = z->size;
    return true;
}

bool fixed_tables(Inflater* z) {
    uint8_t lengths[kLiteralCodes + kDistanceCodes];
    int s = 0;
    for (; s < 144; s++) lengths[s] = 8;
    for (; s < 256; s++) lengths[s] = 9;
    for (; s < 280; s++) lengths[s] = 7;
    for (; s < kLiteralCodes; s++) lengths[s] = 8;
    for (; s < kLiteralCodes + kDistanceCodes; s++) lengths[s] = 5;
    return build_huffman(lengths, kLiteralCodes, &z->literal) &&
           build_huffman(lengths + kLiteralCodes, kDistanceCodes, &z->distance);
}

bool dynamic_tables(Inflater* z) {
    uint32_t hlit, hdist, hclen;
    if (!z->bits.read(5, &hlit) || !z->bits.read(5, &hdist) || !z->bits.read(4, &hclen)) return false;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    uint8_t code_lengths[kCodeLengthCodes] = {};
    for (uint32_t i = 0; i < hclen; i++) {
        uint32_t len;
        if (!z->bits.read(3, &len)) return false;
        code_lengths[kCodeLengthOrder[i]] = uint8_t(len);
    }
    DeflateHuffman& lengths_code = z->distance;  // free until the real distance code is built
    if (!build_huffman(code_lengths, kCodeLengthCodes, &lengths_code)) return false;

    uint8_t lengths[kLiteralCodes + kDistanceCodes];
    const uint32_t total = hlit + hdist;
    uint32_t n = 0;
    while (n < total) {
        uint16_t symbol;
        if (!decode_symbol(&z->bits, lengths_code, &symbol)) return false;
        if (symbol < 16) {
            lengths[n++] = uint8_t(symbol);
            continue;
        }
        uint32_t extra, repeat;
        uint8_t value = 0;
        if (symbol == 16) {
            if (n == 0 || !z->bits.read(2, &extra)) return false;
            value = lengths[n - 1];
            repeat = 3 + extra;
        } else if (symbol == 17) {
            if (!z->bits.read(3, &extra)) return false;
            repeat = 3 + extra;
        } else if (symbol == 18) {
            if (!z->bits.read(7, &extra)) return false;
            repeat = 11 + extra;
        } else {
            return false;
        }
        if (repeat > total - n) return false;
        std::memset(lengths + n, value, repeat);
        n += repeat;
    }
    return build_huffman(lengths, int(hlit), &z->literal) &&
           build_huffman(lengths + hlit, int(hdist), &z->distance);
}

// The symbol loop keeps the bit reader and the output position in locals: every output byte is a
// char store, which could alias the Inflater's fields, so with them in memory each symbol would
// reload all of them. They go back to the Inflater around the rare calls that use it.
bool compressed_block(Inflater* z) {
    uint64_t buffer = z->bits.buffer;
    int count = z->bits.count;
    const uint8_t* in = z->bits.in;
    const uint8_t* const end = z->bits.end;
    uint8_t* const out = z->out;
    size_t size = z->size, room = z->room;
    const uint16_t* const literal_fast = z->literal.fast;
    const uint16_t* const distance_fast = z->distance.fast;
    const auto store = [&]() __attribute__((always_inline)) {
        z->bits.buffer = buffer;
        z->bits.count = count;
        z->bits.in = in;
        z->size = size;  // room only changes through make_room, which keeps z->room
    };
    const auto refill = [&]() __attribute__((always_inline)) { refill_bits(buffer, count, in, end); };
    // A symbol through the lookup table, else through the per-length limits.
    const auto symbol_of = [&](const uint16_t* fast, const DeflateHuffman& table, uint16_t* symbol) __attribute__((always_inline)) {
        if (count < kMaxCodeBits) refill();
        const uint16_t entry = fast[buffer & ((1u << kFastBits) - 1)];
        const int len = entry & 15;
        if (entry && len <= count) {
            buffer >>= len;
            count -= len;
            *symbol = uint16_t(entry >> 4);
            return true;
        }
        return decode_long_symbol(buffer, count, table, entry, symbol);
    };
    const auto extra_bits = [&](int n, uint32_t* value) __attribute__((always_inline)) {
        if (count < n) refill();
        if (count < n) return false;
        *value = uint32_t(buffer & ((uint64_t(1) << n) - 1));
        buffer >>= n;
        count -= n;
        return true;
    };
    for (;;) {
        uint16_t symbol;
        if (!symbol_of(literal_fast, z->literal, &symbol)) break;
        if (symbol < 256) {
            if (size == room) {
                store();
                if (!make_room(z, 1)) break;
                room = z->room;
            }
            out[size++] = uint8_t(symbol);
            continue;
        }
        if (symbol == 256) {
            store();
            return true;
        }
        symbol = uint16_t(symbol - 257);
        if (symbol >= 29) break;
        uint32_t extra, distance_extra;
        if (!extra_bits(kLengthExtra[symbol], &extra)) break;
        const size_t length = kLengthBase[symbol] + extra;
        uint16_t dist_symbol;
        if (!symbol_of(distance_fast, z->distance, &dist_symbol)) break;
        if (dist_symbol >= 30) break;
        if (!extra_bits(kDistanceExtra[dist_symbol], &distance_extra)) break;
        const size_t distance = kDistanceBase[dist_symbol] + distance_extra;
        if (distance > size) break;
        if (length > room - size) {
            store();
            if (!make_room(z, length)) break;
            room = z->room;
        }
        uint8_t* to = out + size;
        const uint8_t* from = to - distance;
        if (distance >= length) {
            std::memcpy(to, from, length);
        } else {
            for (size_t i = 0; i < length; i++) to[i] = from[i];  // overlapping: repeats recent bytes
        }
        size += length;
    }
    store();
    return false;
}

}  // namespace

bool inflate_deflate(const uint8_t* data, size_t size, size_t expected_size, std::vector<uint8_t>* out) {
    out->clear();
    out->reserve(expected_size);
    Inflater z{{data, data + size}, out, out->data(), 0, 0, expected_size, {}, {}};
    bool ok = false;
    for (;;) {
        uint32_t final_block, type;
        if (!z.bits.read(1, &final_block) || !z.bits.read(2, &type)) break;
        bool block_ok = false;
        if (type == 0)
            block_ok = stored_block(&z);
        else if (type == 1)
            block_ok = fixed_tables(&z) && compressed_block(&z);
        else if (type == 2)
            block_ok = dynamic_tables(&z) && compressed_block(&z);
        if (!block_ok) break;
        if (final_block) {
            ok = z.size == expected_size;
            break;
        }
    }
    out->resize(z.size);
    return ok;
}

}  // namespace KrovanethV4
