// CRC-32 is affine in the message bits: flipping one bit XORs a fixed difference into the result,
// whatever the other bytes are. The 32 differences of the patched bits are found by flipping each
// once, and the patch is the solution of the 32x32 system over GF(2).
#include "tests/support/crc_forge.h"

#include "base/crc32.h"

void crc32_forge(std::vector<uint8_t>& data, size_t offset, uint32_t target) {
    for (int i = 0; i < 4; i++) data[offset + i] = 0;
    const uint32_t base = crc32_compute(data.data(), data.size());
    uint32_t column[32];
    for (int bit = 0; bit < 32; bit++) {
        data[offset + bit / 8] ^= uint8_t(1u << (bit % 8));
        column[bit] = crc32_compute(data.data(), data.size()) ^ base;
        data[offset + bit / 8] ^= uint8_t(1u << (bit % 8));
    }
    // Gaussian elimination: rows are result bits, columns the patch bits.
    uint64_t rows[32];  // low 32 bits: coefficients; bit 32: right-hand side
    const uint32_t want = base ^ target;
    for (int r = 0; r < 32; r++) {
        uint64_t row = uint64_t((want >> r) & 1) << 32;
        for (int c = 0; c < 32; c++) row |= uint64_t((column[c] >> r) & 1) << c;
        rows[r] = row;
    }
    for (int c = 0, r = 0; c < 32 && r < 32; c++) {
        int pivot = r;
        while (pivot < 32 && !((rows[pivot] >> c) & 1)) pivot++;
        if (pivot == 32) continue;
        const uint64_t t = rows[pivot];
        rows[pivot] = rows[r];
        rows[r] = t;
        for (int k = 0; k < 32; k++)
            if (k != r && ((rows[k] >> c) & 1)) rows[k] ^= rows[r];
        r++;
    }
    uint32_t patch = 0;
    for (int r = 0; r < 32; r++) {
        const uint32_t coeffs = uint32_t(rows[r]);
        if (coeffs) patch |= uint32_t((rows[r] >> 32) & 1) << __builtin_ctz(coeffs);
    }
    for (int i = 0; i < 4; i++) data[offset + i] = uint8_t(patch >> (8 * i));
}
