// PNG writer for the debug server's pictures: 8-bit RGB, no filter, the image data in stored
// (uncompressed) deflate blocks inside one zlib stream. No compression library is involved, so a
// picture costs two copies and one Adler-32 pass; the files are larger than compressed PNGs but
// any PNG reader takes them.
//
// Layout: signature, IHDR (width, height, depth 8, colour type 2), one IDAT holding
// 78 01 | blocks of at most 65,535 bytes (header byte 1 on the last, LEN, ~LEN) | Adler-32 (BE),
// then IEND. The raw data are height rows of a filter byte 0 and width x 3 bytes.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

enum : uint32_t { PNG_STORED_BLOCK_MAX = 65535 };

// Writes the whole PNG at the file's position. rgb holds height rows of width x 3 bytes (red,
// green, blue), packed. Returns 1, or 0 when a working buffer cannot be allocated; the signature
// and IHDR are already written then, so the caller treats the file as invalid. Write errors of
// the file are not reported here (callers check ferror/fclose).
int png_write_rgb(FILE* file, const uint8_t* rgb, uint32_t width, uint32_t height);
// One chunk: length (BE), type, data, CRC-32 (BE) over type and data.
void png_chunk(FILE* file, const char type[4], const uint8_t* data, uint32_t length);
// Adler-32 of data, as the zlib trailer holds it.
uint32_t png_adler32(const uint8_t* data, uint64_t length);

}  // extern "C"
