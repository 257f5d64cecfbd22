// Stored-deflate PNG writer (see png_encode.h).
#include "debug/png_encode.h"

#include <cstdlib>
#include <cstring>

#include "base/crc32.h"

// Frames pixel rows as a PNG without compressing them: png_write_rgb puts a filter byte before
// every row, cuts the result into stored deflate blocks and hands the finished stream to
// png_chunk. png_chunk adds length and CRC around each part, and png_adler32 supplies the checksum
// that closes the zlib stream. The chunks must go out in this order, because each one is written
// straight at the file's position.
enum : uint32_t {
    ADLER_MOD = 65521,
    ADLER_RUN = 5552,  // bytes after which the sums must be reduced to stay within 32 bits
};

static void put_be32(uint8_t* out, uint32_t v) {
    out[0] = uint8_t(v >> 24);
    out[1] = uint8_t(v >> 16);
    out[2] = uint8_t(v >> 8);
    out[3] = uint8_t(v);
}

uint32_t png_adler32(const uint8_t* data, uint64_t length) {
    uint32_t a = 1, b = 0;
    while (length > 0) {
        const uint32_t run = length < ADLER_RUN ? uint32_t(length) : ADLER_RUN;
        for (uint32_t i = 0; i < run; i++) {
            a += data[i];
            b += a;
        }
        a %= ADLER_MOD;
        b %= ADLER_MOD;
        data += run;
        length -= run;
    }
    return (b << 16) | a;
}

void png_chunk(FILE* file, const char type[4], const uint8_t* data, uint32_t length) {
    uint8_t head[8];
    put_be32(head, length);
    std::memcpy(head + 4, type, 4);
    // The type and the data run through one CRC state, so they need not be joined in memory; it
    // starts as all ones and is inverted when stored.
    uint32_t crc = crc32_update(0xFFFFFFFFu, type, 4);
    if (length > 0) crc = crc32_update(crc, data, length);
    uint8_t tail[4];
    put_be32(tail, crc ^ 0xFFFFFFFFu);
    std::fwrite(head, 1, sizeof head, file);
    if (length > 0) std::fwrite(data, 1, length, file);
    std::fwrite(tail, 1, sizeof tail, file);
}

int png_write_rgb(FILE* file, const uint8_t* rgb, uint32_t width, uint32_t height) {
    static const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::fwrite(kSignature, 1, sizeof kSignature, file);
    uint8_t ihdr[13];
    put_be32(ihdr, width);
    put_be32(ihdr + 4, height);
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 2;   // truecolour RGB
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering (each row says "none")
    ihdr[12] = 0;  // not interlaced
    png_chunk(file, "IHDR", ihdr, sizeof ihdr);

    const uint64_t row = uint64_t(width) * 3;
    const uint64_t raw_size = uint64_t(height) * (row + 1);
    // An empty picture still gets one block, because a deflate stream has to carry a final block.
    // For 65,536 raw bytes this gives (65536 + 65534) / 65535 = 2 blocks and a stream of 2 + 10 +
    // 65536 + 4 = 65,552 bytes.
    const uint64_t blocks = raw_size == 0 ? 1 : (raw_size + PNG_STORED_BLOCK_MAX - 1) / PNG_STORED_BLOCK_MAX;
    const uint64_t stream_size = 2 + 5 * blocks + raw_size + 4;
    // One chunk's length is a u32; a picture too large for it cannot be written.
    if (stream_size > 0x7FFFFFFFull) return 0;

    uint8_t* raw = static_cast<uint8_t*>(std::malloc(raw_size ? raw_size : 1));
    if (raw == nullptr) return 0;
    for (uint32_t y = 0; y < height; y++) {
        uint8_t* out = raw + y * (row + 1);
        out[0] = 0;
        if (row > 0) std::memcpy(out + 1, rgb + y * row, row);
    }
    uint8_t* stream = static_cast<uint8_t*>(std::malloc(stream_size));
    if (stream == nullptr) {
        std::free(raw);
        return 0;
    }
    uint8_t* p = stream;
    *p++ = 0x78;
    *p++ = 0x01;
    uint64_t left = raw_size;
    const uint8_t* from = raw;
    // The body runs once even with nothing left, which writes the empty final block counted above.
    do {
        const uint32_t len = left > PNG_STORED_BLOCK_MAX ? PNG_STORED_BLOCK_MAX : uint32_t(left);
        left -= len;
        *p++ = left == 0 ? 1 : 0;
        *p++ = uint8_t(len);
        *p++ = uint8_t(len >> 8);
        *p++ = uint8_t(~len);
        *p++ = uint8_t(~len >> 8);
        if (len > 0) std::memcpy(p, from, len);
        p += len;
        from += len;
    } while (left > 0);
    // The checksum covers the rows with their filter bytes but not the block headers, so raw must
    // live until here.
    put_be32(p, png_adler32(raw, raw_size));
    std::free(raw);
    png_chunk(file, "IDAT", stream, uint32_t(stream_size));
    std::free(stream);
    png_chunk(file, "IEND", nullptr, 0);
    return 1;
}
