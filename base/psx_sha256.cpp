// SHA-256 after FIPS 180-4. Input flows through a 64-byte block buffer: update tops up a partly
// filled buffer first, compresses whole blocks straight from the caller's memory and keeps the
// rest; final pads the last block (or two) with 0x80, zeros and the big-endian bit length.
//
// Blocks are compressed by portable code or, on CPUs with the SHA extensions (chosen at run
// time), by the SHA256RNDS2/MSG1/MSG2 instructions; both give identical chaining values.
#include "base/psx_sha256.h"

#include <immintrin.h>

#include <atomic>
#include <cstring>

namespace {

constexpr uint32_t s_initial_state[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr uint32_t s_round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

std::atomic<bool> s_force_portable{false};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t load_be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void store_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void sha256_blocks_portable(uint32_t state[8], const uint8_t* p, uint64_t blocks) {
    for (; blocks > 0; --blocks, p += 64) {
        uint32_t w[64];
        for (int t = 0; t < 16; ++t) w[t] = load_be32(p + 4 * t);
        for (int t = 16; t < 64; ++t) {
            uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                          s_round_constants[t] + w[t];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a, state[1] += b, state[2] += c, state[3] += d;
        state[4] += e, state[5] += f, state[6] += g, state[7] += h;
    }
}

#define SHA256_NI __attribute__((target("sha,sse4.1")))

// The instructions keep the state as two registers, ABEF and CDGH (A in the top lane), and run
// two rounds per SHA256RNDS2 on the K + W values in the low half of its third operand.
SHA256_NI void sha256_blocks_ni(uint32_t state[8], const uint8_t* p, uint64_t blocks) {
    const __m128i byteswap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
    __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    abcd = _mm_shuffle_epi32(abcd, 0xB1);                 // B A D C
    efgh = _mm_shuffle_epi32(efgh, 0x1B);                 // H G F E
    __m128i abef = _mm_alignr_epi8(abcd, efgh, 8);        // F E B A
    __m128i cdgh = _mm_blend_epi16(efgh, abcd, 0xF0);     // H G D C

    for (; blocks > 0; --blocks, p += 64) {
        const __m128i abef_in = abef, cdgh_in = cdgh;
        __m128i w[4];  // the schedule's last sixteen words, four per register, reused in a ring
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
            __m128i& wi = w[i & 3];
            if (i < 4) {
                wi = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), byteswap);
            } else {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16] for four t at once.
                __m128i t7 = _mm_alignr_epi8(w[(i + 3) & 3], w[(i + 2) & 3], 4);
                wi = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(wi, w[(i + 1) & 3]), t7), w[(i + 3) & 3]);
            }
            __m128i wk = _mm_add_epi32(wi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_round_constants + 4 * i)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
        }
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }

    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);         // A B E F
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);         // G H C D
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#undef SHA256_NI

// Read during static initialisation; a call made before then sees false and takes the portable
// path, which gives the same result.
const bool s_sha_ni_available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1");
}();

void sha256_blocks(uint32_t state[8], const uint8_t* p, uint64_t blocks) {
    if (s_sha_ni_available && !s_force_portable.load(std::memory_order_relaxed))
        sha256_blocks_ni(state, p, blocks);
    else
        sha256_blocks_portable(state, p, blocks);
}

}  // namespace

void psx_sha256_init(PsxSha256Context* ctx) {
    std::memcpy(ctx->state, s_initial_state, sizeof ctx->state);
    ctx->length = 0;
    ctx->buffered = 0;
}

void psx_sha256_update(PsxSha256Context* ctx, const void* data, uint64_t length) {
    if (length == 0) return;  // data may then be null, which memcpy must never see
    const uint8_t* p = static_cast<const uint8_t*>(data);
    ctx->length += length;
    if (ctx->buffered > 0) {
        uint64_t take = 64 - ctx->buffered;
        if (take > length) take = length;
        std::memcpy(ctx->buffer + ctx->buffered, p, take);
        ctx->buffered += take;
        p += take;
        length -= take;
        if (ctx->buffered < 64) return;
        sha256_blocks(ctx->state, ctx->buffer, 1);
        ctx->buffered = 0;
    }
    uint64_t whole = length / 64;
    if (whole > 0) sha256_blocks(ctx->state, p, whole);
    p += whole * 64;
    length -= whole * 64;
    if (length > 0) std::memcpy(ctx->buffer, p, length);
    ctx->buffered = length;
}

void psx_sha256_final(PsxSha256Context* ctx, uint8_t out[32]) {
    uint64_t bits = ctx->length * 8;
    uint8_t* buf = ctx->buffer;
    buf[ctx->buffered++] = 0x80;
    // The bit length needs the last 8 bytes of a block; without room, pad out a block first.
    if (ctx->buffered > 56) {
        std::memset(buf + ctx->buffered, 0, 64 - ctx->buffered);
        sha256_blocks(ctx->state, buf, 1);
        ctx->buffered = 0;
    }
    std::memset(buf + ctx->buffered, 0, 56 - ctx->buffered);
    store_be32(buf + 56, uint32_t(bits >> 32));
    store_be32(buf + 60, uint32_t(bits));
    sha256_blocks(ctx->state, buf, 1);
    for (int i = 0; i < 8; ++i) store_be32(out + 4 * i, ctx->state[i]);
}

void psx_sha256_compute(const void* data, uint64_t length, uint8_t out[32]) {
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, data, length);
    psx_sha256_final(&ctx, out);
}

void psx_sha256_force_portable(bool on) { s_force_portable.store(on, std::memory_order_relaxed); }

bool psx_sha256_accelerated_available() { return s_sha_ni_available; }
