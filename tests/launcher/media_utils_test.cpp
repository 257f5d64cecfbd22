// The launcher's checksums on published vectors (and SHA-1 across its padding boundaries), and
// the blank memory card it writes, checked byte for byte against the card format.
#include "launcher/media_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Two lowercase digits per byte, high nibble first, so 0xBA gives "ba". It shares nothing with
// mirvekui_sha1_hex, which lets sha1_text check that function against it.
std::string hex(const uint8_t* digest, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += kDigits[digest[i] >> 4];
        out += kDigits[digest[i] & 15];
    }
    return out;
}

std::string sha1_text(const std::string& message) {
    uint8_t digest[20];
    mirvekui_sha1_compute(message.data(), message.size(), digest);
    // 40 digits and the terminating NUL.
    char text[41];
    mirvekui_sha1_hex(digest, text);
    // EXPECT rather than ASSERT, so the text still goes back to the caller for its own comparison
    // with the vector.
    EXPECT_EQ(hex(digest, 20), text);
    return text;
}

TEST(LauncherChecksums, Crc32Vectors) {
    EXPECT_EQ(mirvekui_crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(mirvekui_crc32_compute("", 0), 0u);
    // With a length of zero the pointer may be null, and the result is still 0.
    EXPECT_EQ(mirvekui_crc32_compute(nullptr, 0), 0u);
    EXPECT_EQ(mirvekui_crc32_compute("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
}

TEST(LauncherChecksums, Sha256Vectors) {
    uint8_t digest[32];
    mirvekui_sha256_compute("abc", 3, digest);
    EXPECT_EQ(hex(digest, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    mirvekui_sha256_compute("", 0, digest);
    EXPECT_EQ(hex(digest, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(LauncherChecksums, Sha1Vectors) {
    EXPECT_EQ(sha1_text(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1_text("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1_text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // 1000000 bytes are exactly 15625 blocks of 64, so the padding needs a block of its own.
    EXPECT_EQ(sha1_text(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Lengths around the point where the length field no longer fits in the last block.
TEST(LauncherChecksums, Sha1PaddingBoundaries) {
    // Padding adds a marker byte and an 8-byte length: 55 + 1 + 8 = 64 just fills one block, while
    // 56 spills into a second. 119 is 64 + 55, the same exact fit one block later.
    const struct {
        size_t length;
        const char* digest;
    } kCases[] = {
        {55, "c1c8bbdc22796e28c0e15163d20899b65621d65a"}, {56, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {63, "03f09f5b158a7a8cdad920bddc29b81c18a551f5"}, {64, "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {119, "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
    };
    for (const auto& c : kCases) EXPECT_EQ(sha1_text(std::string(c.length, 'a')), c.digest) << c.length;
}

TEST(LauncherChecksums, Sha1HexMayOverwriteItsDigest) {
    // The buffer holds the 20-byte digest first, then 40 digits and a NUL. The digits of byte i
    // land on bytes 2i and 2i + 1, so a plain front-to-back conversion would destroy byte 1 while
    // writing byte 0.
    uint8_t buffer[41];
    mirvekui_sha1_compute("abc", 3, buffer);
    mirvekui_sha1_hex(buffer, reinterpret_cast<char*>(buffer));
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators copy raw bytes without skipping whitespace. A file that did not open
    // gives an empty result.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The blank card as the format describes it, frame by frame.
Bytes expected_blank_card() {
    // 131072 bytes are 1024 frames of 128. The first 64 frames (8192 bytes) are then cleared and
    // the rest stays 0xFF.
    Bytes card(131072, 0xFF);
    std::fill(card.begin(), card.begin() + 8192, 0x00);
    uint8_t* frame = card.data();
    frame[0] = 'M';
    frame[1] = 'C';
    // The frame's XOR checksum: 'M' ^ 'C' is 0x4D ^ 0x43 = 0x0E.
    frame[127] = 0x0E;
    for (int f = 1; f <= 15; f++) {
        uint8_t* dir = card.data() + 128 * f;
        dir[0] = 0xA0;
        dir[8] = dir[9] = 0xFF;
        // The two 0xFF bytes cancel out, which leaves 0xA0 as the checksum.
        dir[127] = 0xA0;
    }
    // Six 0xFF bytes cancel in pairs, so the checksum of these frames is the 0 already there.
    for (int f = 16; f < 36; f++) {
        uint8_t* list = card.data() + 128 * f;
        list[0] = list[1] = list[2] = list[3] = 0xFF;
        list[8] = list[9] = 0xFF;
    }
    // Offset 8064 is frame 63, the last of the cleared area. The copy has to come after the header
    // frame is filled in.
    std::copy(card.begin(), card.begin() + 128, card.begin() + 8064);
    return card;
}

TEST(LauncherMemcard, BlankCardLayout) {
    TempDir dir;
    const fs::path path = dir.path() / "new.mcd";
    ASSERT_EQ(mirvekui_memcard_format_file(path.c_str()), 0);
    const Bytes card = read_file(path);
    // Must stop the test on a short file, since the loops below index the card directly.
    ASSERT_EQ(card.size(), 131072u);
    EXPECT_TRUE(card == expected_blank_card());
    // Every header, directory and sector-list frame carries the XOR of its first 127 bytes.
    for (int f = 0; f < 36; f++) {
        uint8_t x = 0;
        for (int i = 0; i < 127; i++) x ^= card[128 * f + i];
        EXPECT_EQ(card[128 * f + 127], x) << "frame " << f;
    }
    EXPECT_TRUE(std::equal(card.begin(), card.begin() + 128, card.begin() + 8064));
}

TEST(LauncherMemcard, ReplacesAnExistingFileWhole) {
    TempDir dir;
    // Longer than a card and filled with a byte that no blank card contains, so a missing
    // truncation would leave a visible tail.
    const fs::path path = dir.write_file("old.mcd", Bytes(200000, 0x5A));
    ASSERT_EQ(mirvekui_memcard_format_file(path.c_str()), 0);
    EXPECT_TRUE(read_file(path) == expected_blank_card());
}

TEST(LauncherMemcard, BadPathsFailAndWriteNothing) {
    TempDir dir;
    EXPECT_EQ(mirvekui_memcard_format_file(nullptr), -1);
    EXPECT_EQ(mirvekui_memcard_format_file(""), -1);
    const fs::path missing = dir.path() / "no such dir" / "card.mcd";
    EXPECT_EQ(mirvekui_memcard_format_file(missing.c_str()), -1);
    // The missing parent directory must not be created on the way to the failure.
    EXPECT_FALSE(fs::exists(missing.parent_path()));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
