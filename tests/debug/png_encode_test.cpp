// The debug server's PNG writer: its block and checksum layout byte by byte, and pictures read
// back exactly by stb_image and by ImageMagick (which also checks every chunk CRC).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "debug/png_encode.h"
#include "tests/support/child_output.h"
#include "tests/support/png_picture.h"
#include "tests/support/temp_dir.h"

namespace {

std::vector<uint8_t> encode(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h) {
    FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(png_write_rgb(file, rgb.empty() ? nullptr : rgb.data(), w, h), 1);
    std::vector<uint8_t> bytes(size_t(std::ftell(file)));
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    return bytes;
}

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
    uint32_t crc;
};

std::vector<Chunk> chunks(const std::vector<uint8_t>& png) {
    std::vector<Chunk> out;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t len = be32(png, at);
        Chunk c{std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8),
                std::vector<uint8_t>(png.begin() + long(at) + 8, png.begin() + long(at) + 8 + len), be32(png, at + 8 + len)};
        out.push_back(c);
        at += 12 + len;
    }
    return out;
}

std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    uint32_t x = 0x12345678;
    for (auto& b : rgb) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return rgb;
}

TEST(PngEncode, OnePixelHasTheSignatureIhdrOneStoredBlockAndTheFixedIend) {
    const std::vector<uint8_t> png = encode({0x11, 0x22, 0x33}, 1, 1);
    const std::vector<uint8_t> signature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    ASSERT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
    const auto c = chunks(png);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].type, "IHDR");
    EXPECT_EQ(c[0].data, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
    EXPECT_EQ(c[0].crc, 0x907753DEu);  // the well-known CRC of a 1 x 1 RGB header
    EXPECT_EQ(c[1].type, "IDAT");
    // 78 01 | final stored block, LEN 4, NLEN | 00 R G B | Adler-32
    const uint32_t a = 1 + 0 + 0x11 + 0x22 + 0x33, b = 1 + (1 + 0x11) + (1 + 0x11 + 0x22) + a;
    EXPECT_EQ(c[1].data, (std::vector<uint8_t>{0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00, 0x11, 0x22, 0x33,
                                               uint8_t(b >> 8), uint8_t(b), uint8_t(a >> 8), uint8_t(a)}));
    EXPECT_EQ(c[2].type, "IEND");
    EXPECT_EQ(c[2].data.size(), 0u);
    EXPECT_EQ(c[2].crc, 0xAE426082u);
    // Signature, IHDR, IDAT and IEND frames, zlib header and checksum: 63 bytes around S + 5 per block.
    EXPECT_EQ(png.size(), 63u + 4u + 5u);
}

TEST(PngEncode, BlocksSplitAt65535BytesAndAnEmptyPictureIsOneEmptyFinalBlock) {
    // One row of 21,845 pixels: S = 65,536, so one full block and a final one of a single byte.
    const auto c = chunks(encode(pattern(21845, 1), 21845, 1));
    ASSERT_EQ(c.size(), 3u);
    const std::vector<uint8_t>& z = c[1].data;
    ASSERT_EQ(z.size(), 2u + 5u * 2u + 65536u + 4u);
    EXPECT_EQ(z[2], 0);  // not final
    EXPECT_EQ(z[3] | z[4] << 8, 65535);
    EXPECT_EQ(z[5] | z[6] << 8, 0);  // NLEN
    const size_t second = 2 + 5 + 65535;
    EXPECT_EQ(z[second], 1);
    EXPECT_EQ(z[second + 1] | z[second + 2] << 8, 1);
    EXPECT_EQ(z[second + 3] | z[second + 4] << 8, 0xFFFE);

    const auto empty = chunks(encode({}, 7, 0));
    ASSERT_EQ(empty.size(), 3u);
    EXPECT_EQ(be32(empty[0].data, 0), 7u);
    EXPECT_EQ(be32(empty[0].data, 4), 0u);
    EXPECT_EQ(empty[1].data, (std::vector<uint8_t>{0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01}));
}

TEST(PngEncode, AdlerReducesOverLongRuns) {
    // 0xFF bytes overflow 32-bit sums well before 5,552 x 4 bytes unless reduced in runs.
    std::vector<uint8_t> ones(100000, 0xFF);
    uint64_t a = 1, b = 0;
    for (uint8_t v : ones) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(png_adler32(ones.data(), ones.size()), uint32_t(b << 16 | a));
}

TEST(PngEncode, StbImageAndImageMagickReadPicturesBackExactly) {
    TempDir dir;
    struct Size {
        uint32_t w, h;
    } sizes[] = {{1, 1}, {97, 61}, {640, 256}, {300, 300}};  // the last spans several blocks
    for (const Size& s : sizes) {
        const std::vector<uint8_t> rgb = pattern(s.w, s.h);
        const std::string path = (dir.path() / ("p" + std::to_string(s.w) + ".png")).string();
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(png_write_rgb(file, rgb.data(), s.w, s.h), 1);
        std::fclose(file);

        Picture picture;
        ASSERT_TRUE(load_png(path, &picture)) << path;
        EXPECT_EQ(picture.w, int(s.w));
        EXPECT_EQ(picture.h, int(s.h));
        EXPECT_TRUE(picture.rgb == rgb) << s.w << "x" << s.h;

        // -regard-warnings turns a bad CRC or a short stream into a failure.
        std::string shape;
        ASSERT_TRUE(run_and_capture_stdout({"identify", "-regard-warnings", "-format", "%m %w %h %z", path}, &shape))
            << path;
        EXPECT_EQ(shape, "PNG " + std::to_string(s.w) + " " + std::to_string(s.h) + " 8");
        std::string pixels;
        ASSERT_TRUE(run_and_capture_stdout({"convert", "-regard-warnings", path, "-depth", "8", "rgb:-"}, &pixels));
        EXPECT_TRUE(std::vector<uint8_t>(pixels.begin(), pixels.end()) == rgb) << s.w << "x" << s.h;
    }
}

}  // namespace
