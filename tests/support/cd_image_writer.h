// Disc images for the CD-ROM controller tests: every user byte is a known function of its LBA and
// offset, so a test can tell which sector, and which byte of it, reached the guest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

enum : uint32_t { CD_COOKED_SECTOR = 2048, CD_RAW_SECTOR = 2352 };

// The user byte at offset (0..2,047) of sector lba.
uint8_t cd_fixture_byte(uint32_t lba, uint32_t offset);
// The user data of sector lba.
std::vector<uint8_t> cd_fixture_user_data(uint32_t lba);

// sectors 2,048-byte sectors of fixture data.
std::vector<uint8_t> cd_cooked_image(uint32_t sectors);
// sectors raw Mode 2 Form 1 frames: sync, BCD header of LBA + 150, a data subheader (file 1,
// channel 0, submode 0x08) twice, fixture user data at byte 24; EDC and ECC are left zero.
std::vector<uint8_t> cd_raw_image(uint32_t sectors);
// Rewrites both copies of one raw frame's subheader.
void cd_raw_set_subheader(std::vector<uint8_t>& image, uint32_t lba, uint8_t file, uint8_t channel, uint8_t submode,
                          uint8_t coding);
// A 2,048-byte-sector image of sectors zero sectors, made as a sparse file.
void cd_write_sparse_image(const std::filesystem::path& path, uint32_t sectors);
