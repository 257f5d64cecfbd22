// Builds small ISO 9660 images for the disc tests: sectors 0-15 of system area, the primary
// volume descriptor at 16, the set terminator at 17, then the root directory, subdirectories (one
// level) and file data. Directory records never cross a sector; a sector's tail after its last
// record is zero. The cooked image (2,048-byte sectors) can be wrapped into raw Mode 2 Form 1
// sectors (sync, header, subheader, user data at byte 24).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct IsoFileSpec {
    std::string path;                // "SYSTEM.CNF" or "DATA/MOVIE.STR"
    std::vector<uint8_t> data;
};

struct IsoImageSpec {
    std::string volume_id = "TEST_DISC";
    std::vector<IsoFileSpec> files;
};

struct IsoImage {
    std::vector<uint8_t> cooked;                 // 2,048-byte sectors
    std::map<std::string, uint32_t> extent_lba;  // by path as given; "" is the root directory
    std::map<std::string, uint32_t> extent_size;
};

IsoImage build_iso9660(const IsoImageSpec& spec);

// The same sectors as 2,352-byte Mode 2 Form 1 frames (EDC/ECC left zero).
std::vector<uint8_t> iso_cooked_to_raw(const std::vector<uint8_t>& cooked);

// A raw Mode 2 frame for lba whose every user byte is fill, for segment and geometry tests.
std::vector<uint8_t> raw_frames(uint32_t first_lba, uint32_t count, uint8_t fill);

std::vector<uint8_t> bytes_of(const std::string& text);
