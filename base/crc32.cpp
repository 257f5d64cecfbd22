// CRC-32 (reflected 0xEDB88320) in two ways that give identical results.
//
// Portable: table driven, one byte per step through the byte table, or eight bytes per step
// through eight tables, where table k is the byte table followed by k zero bytes, so the eight
// lookups of one step can be XORed together.
//
// Accelerated (CPUs with PCLMULQDQ, chosen at run time): the CRC only depends on the message
// modulo the polynomial, so four 128-bit lanes are folded forward over the input with
// carry-less multiplies by x^n mod P, then onto one lane; that lane, standing in for everything
// before it, finishes through the portable code together with the tail.
#include "base/crc32.h"

#include <immintrin.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "eight-byte steps load words little-endian");

namespace {

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables crc32_build_tables() {
    CrcTables t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = b;
        for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0u);
        t[0][b] = r;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t b = 0; b < 256; ++b)
            t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    return t;
}

// Built by the compiler: nothing to initialise, nothing to race on.
constexpr CrcTables s_crc_tables = crc32_build_tables();

std::atomic<bool> s_force_portable{false};

uint32_t crc32_update_portable(uint32_t reg, const uint8_t* p, uint64_t length) {
    const auto& t = s_crc_tables;
    for (; length >= 8; p += 8, length -= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= reg;
        reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; length > 0; ++p, --length) reg = (reg >> 8) ^ t[0][(reg ^ *p) & 0xFF];
    return reg;
}

// x^n mod P, bit-reflected and shifted left by one: as the operand of a reflected carry-less
// multiply it moves a 64-bit half of a lane n + 32 bit positions further on in the message.
constexpr uint64_t crc32_fold_constant(int n) {
    uint32_t r = 0x80000000u;  // x^0
    for (int i = 0; i < n; ++i) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0u);
    return uint64_t(r) << 1;
}

// Moving a lane `bits` bits on: its first 64-bit half (the low quadword, which holds the higher
// powers) travels bits + 64 positions, its second half bits.
alignas(16) constexpr uint64_t s_fold_by_512[2] = {crc32_fold_constant(512 + 32), crc32_fold_constant(512 - 32)};
alignas(16) constexpr uint64_t s_fold_by_128[2] = {crc32_fold_constant(128 + 32), crc32_fold_constant(128 - 32)};

// The four lanes need 64 bytes to start; from there on folding already beats the tables.
constexpr uint64_t kClmulMinBytes = 64;

#define CRC32_CLMUL __attribute__((target("pclmul,sse4.1")))

CRC32_CLMUL inline __m128i crc32_load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

CRC32_CLMUL inline __m128i crc32_fold(__m128i lane, __m128i by, __m128i next) {
    __m128i first = _mm_clmulepi64_si128(lane, by, 0x00);
    __m128i second = _mm_clmulepi64_si128(lane, by, 0x11);
    return _mm_xor_si128(_mm_xor_si128(first, second), next);
}

// Needs length >= kClmulMinBytes.
CRC32_CLMUL uint32_t crc32_update_clmul(uint32_t reg, const uint8_t* p, uint64_t length) {
    // The register joins the message by XOR into its first four bytes.
    __m128i x0 = _mm_xor_si128(crc32_load(p), _mm_cvtsi32_si128(int(reg)));
    __m128i x1 = crc32_load(p + 16), x2 = crc32_load(p + 32), x3 = crc32_load(p + 48);
    p += 64;
    length -= 64;
    const __m128i by512 = crc32_load(s_fold_by_512);
    for (; length >= 64; p += 64, length -= 64) {
        x0 = crc32_fold(x0, by512, crc32_load(p));
        x1 = crc32_fold(x1, by512, crc32_load(p + 16));
        x2 = crc32_fold(x2, by512, crc32_load(p + 32));
        x3 = crc32_fold(x3, by512, crc32_load(p + 48));
    }
    const __m128i by128 = crc32_load(s_fold_by_128);
    x3 = crc32_fold(crc32_fold(crc32_fold(x0, by128, x1), by128, x2), by128, x3);
    for (; length >= 16; p += 16, length -= 16) x3 = crc32_fold(x3, by128, crc32_load(p));
    // x3 is congruent to all input so far, so its CRC from a zero register is the register.
    uint8_t folded[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x3);
    return crc32_update_portable(crc32_update_portable(0, folded, 16), p, length);
}

#undef CRC32_CLMUL

// Read during static initialisation; a call made before then sees false and takes the portable
// path, which gives the same result.
const bool s_clmul_available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}();

}  // namespace

uint32_t crc32_update(uint32_t reg, const void* data, uint64_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (length >= kClmulMinBytes && s_clmul_available && !s_force_portable.load(std::memory_order_relaxed))
        return crc32_update_clmul(reg, p, length);
    return crc32_update_portable(reg, p, length);
}

uint32_t crc32_compute(const void* data, uint64_t length) {
    return ~crc32_update(0xFFFFFFFFu, data, length);
}

void crc32_force_portable(bool on) { s_force_portable.store(on, std::memory_order_relaxed); }

bool crc32_accelerated_available() { return s_clmul_available; }
