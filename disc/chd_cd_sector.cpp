// CD sector reconstruction. The parity is the CD-ROM RSPC code over GF(2^8) with the field
// polynomial x^8+x^4+x^3+x^2+1: the 2,064 bytes from the header on (plus P for Q) are taken as two
// planes, the even and the odd bytes, each coded in 43 columns (P, 24 data bytes each) and 26
// diagonals (Q, 43 data bytes each). Each code word of n data bytes gets two parity bytes p0, p1
// such that the sum of the word and its alpha-weighted sum both vanish.
#include "disc/chd_cd_sector.h"

#include <array>
#include <cstring>

#include "disc/cd_bcd.h"

namespace PS1 {

const uint8_t kCdSyncPattern[kCdSyncBytes] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

struct GaloisTables {
    std::array<uint8_t, 256> times_alpha{};  // x * alpha
    std::array<uint8_t, 256> div_alpha_plus_1{};  // x / (alpha + 1)
    std::array<uint32_t, 256> edc{};
};

GaloisTables make_tables() {
    GaloisTables t;
    for (int i = 0; i < 256; ++i) t.times_alpha[i] = uint8_t((i << 1) ^ ((i & 0x80) ? 0x11D : 0));
    // (alpha + 1) * y = x  <=>  y = x / (alpha + 1); multiplication by alpha + 1 is a bijection.
    for (int y = 0; y < 256; ++y) t.div_alpha_plus_1[t.times_alpha[y] ^ y] = uint8_t(y);
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xD8018001u : c >> 1;
        t.edc[i] = c;
    }
    return t;
}

const GaloisTables& tables() {
    static const GaloisTables t = make_tables();
    return t;
}

// One parity set: `words` code words of `length` data bytes; word w of plane (w & 1) starts at
// plane index (w >> 1) * start_step and steps by `step` plane indices, wrapping at words / 2 *
// length (the area the code covers). Parity bytes go to parity[w] and parity[w + words].
void rspc_parity(const uint8_t* area, int words, int length, int start_step, int step, uint8_t* parity) {
    const GaloisTables& t = tables();
    const int plane_size = words / 2 * length;
    for (int w = 0; w < words; ++w) {
        int plane = w & 1;
        int index = (w >> 1) * start_step;
        uint8_t sum = 0, weighted = 0;
        for (int i = 0; i < length; ++i) {
            uint8_t v = area[2 * index + plane];
            sum ^= v;
            weighted = uint8_t(t.times_alpha[weighted] ^ v);
            index += step;
            if (index >= plane_size) index -= plane_size;
        }
        // weighted now holds sum(d_i * alpha^(n-1-i)); the parity positions add two more powers.
        weighted = t.times_alpha[t.times_alpha[weighted]];
        // weighted + p0 * alpha + p1 = 0 and sum + p0 + p1 = 0  =>  p0 = (weighted + sum) / (alpha + 1)
        uint8_t p0 = t.div_alpha_plus_1[uint8_t(weighted ^ sum)];
        parity[w] = p0;
        parity[w + words] = uint8_t(p0 ^ sum);
    }
}

}  // namespace

void cd_sector_generate_ecc(uint8_t* sector) {
    // P: 43 columns of 24 plane bytes, column c at plane index c, rows 43 apart.
    rspc_parity(sector + 12, 86, 24, 1, 43, sector + 2076);
    // Q: 26 diagonals of 43 plane bytes over the 1,118 plane bytes of header, data and P; diagonal
    // d starts at 43 * d and steps by 44.
    rspc_parity(sector + 12, 52, 43, 43, 44, sector + 2248);
}

uint32_t cd_sector_edc(const uint8_t* data, size_t length) {
    const GaloisTables& t = tables();
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ t.edc[(crc ^ data[i]) & 0xFF];
    return crc;
}

void cd_sector_write_header(uint32_t lba, uint8_t mode, uint8_t* sector) {
    std::memcpy(sector, kCdSyncPattern, kCdSyncBytes);
    uint32_t a = lba + 150;
    cdrom_put_bcd_msf(a, sector + 12);
    sector[15] = mode;
}

void cd_sector_build_mode1(uint32_t lba, const uint8_t* user, uint8_t* sector) {
    cd_sector_write_header(lba, 1, sector);
    std::memcpy(sector + 16, user, 2048);
    uint32_t edc = cd_sector_edc(sector, 2064);
    for (int i = 0; i < 4; ++i) sector[2064 + i] = uint8_t(edc >> (8 * i));
    std::memset(sector + 2068, 0, 8);
    cd_sector_generate_ecc(sector);
}

}  // namespace PS1
