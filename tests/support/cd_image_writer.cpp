// Cooked and raw disc images whose every user byte is a function of its LBA and offset.
#include "tests/support/cd_image_writer.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "disc/chd_cd_sector.h"

uint8_t cd_fixture_byte(uint32_t lba, uint32_t offset) {
    // Since offset * 13 repeats every 256 bytes, the offset >> 8 term tells the 256-byte blocks of
    // a sector apart. LBA 1, offset 256 gives 7 + 3328 + 1 + 1 = 3337, cut to 0x09. The pattern
    // repeats after 256 sectors.
    return uint8_t(lba * 7 + offset * 13 + (offset >> 8) + 1);
}

std::vector<uint8_t> cd_fixture_user_data(uint32_t lba) {
    std::vector<uint8_t> data(CD_COOKED_SECTOR);
    for (uint32_t i = 0; i < CD_COOKED_SECTOR; i++) data[i] = cd_fixture_byte(lba, i);
    return data;
}

std::vector<uint8_t> cd_cooked_image(uint32_t sectors) {
    std::vector<uint8_t> image;
    image.reserve(size_t(sectors) * CD_COOKED_SECTOR);
    for (uint32_t lba = 0; lba < sectors; lba++) {
        const std::vector<uint8_t> data = cd_fixture_user_data(lba);
        image.insert(image.end(), data.begin(), data.end());
    }
    return image;
}


std::vector<uint8_t> cd_raw_image(uint32_t sectors) {
    std::vector<uint8_t> image(size_t(sectors) * CD_RAW_SECTOR, 0);
    for (uint32_t lba = 0; lba < sectors; lba++) {
        uint8_t* f = image.data() + size_t(lba) * CD_RAW_SECTOR;
        PS1::cd_sector_write_header(lba, 2, f);
        const std::vector<uint8_t> data = cd_fixture_user_data(lba);
        // User data fills bytes 24 to 2071; the 280 bytes after it keep the zeros the image was
        // created with.
        std::memcpy(f + 24, data.data(), data.size());
    }
    for (uint32_t lba = 0; lba < sectors; lba++) cd_raw_set_subheader(image, lba, 1, 0, 0x08, 0);
    return image;
}

void cd_raw_set_subheader(std::vector<uint8_t>& image, uint32_t lba, uint8_t file, uint8_t channel, uint8_t submode,
                          uint8_t coding) {
    // The image must already hold frame lba, as nothing here grows it.
    uint8_t* f = image.data() + size_t(lba) * CD_RAW_SECTOR;
    const uint8_t sub[4] = {file, channel, submode, coding};
    std::memcpy(f + 16, sub, 4);
    std::memcpy(f + 20, sub, 4);
}

void cd_write_sparse_image(const std::filesystem::path& path, uint32_t sectors) {
    { std::ofstream out(path, std::ios::binary); if (!out) throw std::runtime_error("cannot create " + path.string()); }
    // Growing the empty file makes it read as zeros without writing them. The product is taken in
    // 64 bits because 2,097,152 sectors already reach 4 GiB.
    std::filesystem::resize_file(path, uint64_t(sectors) * CD_COOKED_SECTOR);
}
