// Binary-coded decimal, as CD sector headers, the table of contents and the CD-ROM controller's
// parameters and responses write numbers, and the minute:second:sector address of a sector.
//
// A CD address counts sectors from the start of the lead-in gap: LBA 0 is 00:02:00, 75 sectors
// to a second. Header-only: the controller, the image readers, the test image writers and the
// benchmarks all build sector headers the same way.
#pragma once

#include <cstdint>

// 0..99 as two BCD digits.
inline uint8_t cdrom_to_bcd(uint32_t v) { return uint8_t(((v / 10) << 4) | (v % 10)); }
// Two BCD digits as a number; nibbles above 9 are not checked (the controller takes them as given).
inline uint8_t cdrom_from_bcd(uint8_t p) { return uint8_t((p >> 4) * 10 + (p & 0xF)); }

// Writes the BCD minute, second and sector of an absolute sector count (LBA + 150) to out[0..2].
inline void cdrom_put_bcd_msf(uint32_t absolute, uint8_t* out) {
    out[0] = cdrom_to_bcd(absolute / 4500);
    out[1] = cdrom_to_bcd((absolute / 75) % 60);
    out[2] = cdrom_to_bcd(absolute % 75);
}
