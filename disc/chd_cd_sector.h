// CD sector reconstruction for CHD images: the sync pattern, the header, the EDC and the P and Q
// parity (ECC) of a 2,352-byte sector. The CD codecs of a CHD store a Mode 1 frame without its
// sync and ECC when both can be recomputed; cooked tracks store only the user data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace PS1 {

constexpr size_t kCdSyncBytes = 12;
extern const uint8_t kCdSyncPattern[kCdSyncBytes];

// P parity (172 bytes at 2,076) and Q parity (104 bytes at 2,248) over bytes 12 to 2,247 as the
// sector holds them, header included.
void cd_sector_generate_ecc(uint8_t* sector);
// EDC: CRC-32 (polynomial 0xD8018001, reflected, initial 0) of `length` bytes.
uint32_t cd_sector_edc(const uint8_t* data, size_t length);
// Sync and the 4-byte header (MSF of lba + 150 in BCD, then the mode) at the start of sector.
void cd_sector_write_header(uint32_t lba, uint8_t mode, uint8_t* sector);
// A whole Mode 1 sector from 2,048 user bytes: sync, header (MSF of lba + 150, mode 1), data,
// EDC at 2,064, eight zero bytes, ECC.
void cd_sector_build_mode1(uint32_t lba, const uint8_t* user, uint8_t* sector);

}  // namespace PS1
