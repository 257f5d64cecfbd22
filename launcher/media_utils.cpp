// Checksums and the blank memory card of the launcher's media checks. CRC-32, SHA-256 and the card
// format come from the runtime (core and the memory-card module), so that the launcher and the
// runtime can never disagree about a digest or a card; SHA-1 is written out here after FIPS 180-4.
#include "launcher/media_utils.h"

#include <cstring>

#include "audio_input/memcard.h"
#include "core/crc32.h"
#include "core/psx_sha256.h"

static_assert(uint32_t(MIRVEKUI_MEMCARD_BYTES) == uint32_t(MEMCARD_SIZE), "one card size");

uint32_t mirvekui_crc32_compute(const void* data, size_t length) {
    return length ? crc32_compute(data, length) : 0;
}

void mirvekui_sha256_compute(const void* data, size_t length, uint8_t out[32]) {
    psx_sha256_compute(data, length, out);
}

/* ---------------------------------------------------------------------------------------------
 * SHA-1: 64-byte blocks, 80 rounds, five chaining words; the message is padded with 0x80, zeros
 * and its big-endian bit length.
 * ------------------------------------------------------------------------------------------- */

static uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

static void sha1_block(uint32_t h[5], const uint8_t* block) {
    uint32_t w[80];
    for (int t = 0; t < 16; t++)
        w[t] = (uint32_t(block[4 * t]) << 24) | (uint32_t(block[4 * t + 1]) << 16) |
               (uint32_t(block[4 * t + 2]) << 8) | block[4 * t + 3];
    for (int t = 16; t < 80; t++) w[t] = rotl32(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; t++) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t next = rotl32(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = rotl32(b, 30);
        b = a;
        a = next;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

void mirvekui_sha1_compute(const void* data, size_t length, uint8_t out[20]) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t left = length;
    for (; left >= 64; left -= 64, p += 64) sha1_block(h, p);
    uint8_t tail[128] = {};
    if (left) std::memcpy(tail, p, left);
    tail[left] = 0x80;
    const size_t tail_bytes = left < 56 ? 64 : 128;
    const uint64_t bits = uint64_t(length) * 8;
    for (int i = 0; i < 8; i++) tail[tail_bytes - 1 - i] = uint8_t(bits >> (8 * i));
    sha1_block(h, tail);
    if (tail_bytes == 128) sha1_block(h, tail + 64);
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 4; j++) out[4 * i + j] = uint8_t(h[i] >> (24 - 8 * j));
}

void mirvekui_sha1_hex(const uint8_t digest[20], char out[41]) {
    static const char kDigits[] = "0123456789abcdef";
    uint8_t copy[20];
    std::memcpy(copy, digest, sizeof copy);  // out may overlap the digest
    for (int i = 0; i < 20; i++) {
        out[2 * i] = kDigits[copy[i] >> 4];
        out[2 * i + 1] = kDigits[copy[i] & 15];
    }
    out[40] = 0;
}

int mirvekui_memcard_format_file(const char* path) { return memcard_format_file(path) == 0 ? 0 : -1; }
