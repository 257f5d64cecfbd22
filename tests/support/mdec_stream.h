// MDEC input built by the tests themselves: the IDCT table in upload form (the orthonormal DCT
// matrix scaled by 2^16), quantisation and IDCT table commands, and pictures encoded the way a
// movie encoder does it: colour conversion to Y, Cb, Cr with 2 x 2 chroma, a floating-point
// forward DCT, quantisation and run-length coding in zigzag order.
#pragma once

#include <cstdint>
#include <vector>

struct MdecTestPicture {
    int width = 0, height = 0;  // multiples of 16
    std::vector<uint8_t> rgb;   // R, G, B per pixel, row by row
};

// A smooth test picture with gradients, a disc and a few hard edges.
MdecTestPicture mdec_test_picture(int width, int height);

// The 64 table halfwords in upload order (row u holds frequency u at the 8 sample positions).
std::vector<uint16_t> mdec_test_idct_table();
// Command word and parameter words for the IDCT table and for both quantisation tables.
std::vector<uint32_t> mdec_test_idct_command();
std::vector<uint32_t> mdec_test_quant_command(const uint8_t* luma, const uint8_t* chroma);

// Run-length coded blocks of the picture's macroblocks, left to right, top to bottom; each
// macroblock Cr, Cb, Y1..Y4, with quantiser scale q. The halfword count is even (the last block
// may end with the input instead of an end word).
std::vector<uint16_t> mdec_test_encode_color(const MdecTestPicture& picture, const uint8_t* luma, const uint8_t* chroma,
                                             int q);
// Run-length coded 8 x 8 blocks of signed pixels (64 per block, row order), with the luma table.
std::vector<uint16_t> mdec_test_encode_mono(const std::vector<int8_t>& pixels, const uint8_t* luma, int q);

// A decode command (depth 0..3) for the halfwords, followed by them packed two to a word.
std::vector<uint32_t> mdec_test_decode_command(const std::vector<uint16_t>& halfwords, int depth, int out_signed,
                                               int bit15);

// The JPEG zigzag order: position -> (row = vertical frequency) x 8 + (column = horizontal).
const uint8_t* mdec_test_jpeg_zigzag();
