// SHA-1 in one call: the standard initial values, 64-byte blocks through the 80-round block
// function, padding with 0x80, zeros and the 64-bit big-endian bit length. The tail of the input
// and the padding are assembled in one or two final blocks.
#include "net/qnet_sha1.h"

#include <cstring>

namespace {

constexpr size_t kBlock = 64;
constexpr size_t kLengthBytes = 8;

uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

uint32_t load_be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void sha1_process(uint32_t h[5], const uint8_t block[kBlock]) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
        else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
        else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
        else f = b ^ c ^ d, k = 0xCA62C1D6;
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

}  // namespace

void qnet_sha1(const void* data, size_t length, uint8_t out[QNET_SHA1_BYTES]) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t whole = length - length % kBlock;
    for (size_t at = 0; at < whole; at += kBlock) sha1_process(h, p + at);

    uint8_t tail[2 * kBlock] = {};
    size_t rest = length - whole;
    if (rest) std::memcpy(tail, p + whole, rest);
    tail[rest] = 0x80;
    size_t tail_len = rest + 1 + kLengthBytes <= kBlock ? kBlock : 2 * kBlock;
    uint64_t bits = uint64_t(length) * 8;
    for (size_t i = 0; i < kLengthBytes; ++i) tail[tail_len - 1 - i] = uint8_t(bits >> (8 * i));
    for (size_t at = 0; at < tail_len; at += kBlock) sha1_process(h, tail + at);

    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(h[i] >> (24 - 8 * j));
}
