// The CD codecs of CHD files. A CD hunk holds whole frames of 2,448 bytes (2,352 of sector, 96 of
// sub-channel); a codec compresses the sectors and the sub-channel data as two separate planes
// and the decoder interleaves them again:
//   cdzl  deflate + deflate     cdlz  LZMA + deflate     cdzs  zstd + zstd
//   (each: a bitmap of frames whose sync and ECC were dropped, the sector plane's compressed
//    length in 2 bytes, or 3 for hunks of 64 KiB and more, then both planes)
//   cdfl  FLAC (sectors as 16-bit big-endian stereo samples) + deflate, no bitmap or length
// Deflate is raw (no zlib header), LZMA is raw LZMA1 (lc 3, lp 0, pb 2, no end marker), zstd is a
// plain frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace PS1 {

constexpr uint32_t kChdFrameBytes = 2448;
constexpr uint32_t kChdSectorBytes = 2352;
constexpr uint32_t kChdSubcodeBytes = 96;

constexpr uint32_t chd_tag(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}
constexpr uint32_t kChdCodecCdZlib = chd_tag("cdzl");
constexpr uint32_t kChdCodecCdLzma = chd_tag("cdlz");
constexpr uint32_t kChdCodecCdZstd = chd_tag("cdzs");
constexpr uint32_t kChdCodecCdFlac = chd_tag("cdfl");

bool chd_cd_codec_known(uint32_t tag);

// Decoder state kept across hunks so that each hunk does not allocate afresh.
struct ChdDecoders;
ChdDecoders* chd_decoders_create();
void chd_decoders_destroy(ChdDecoders* d);

// Decodes one compressed CD hunk of hunk_bytes (a whole number of frames) into out. Counts the
// frames whose sync and ECC were rebuilt into *ecc_rebuilt. False with a reason when the data is
// malformed or does not decode to exactly the hunk's size.
bool chd_decode_cd_hunk(ChdDecoders& d, uint32_t codec, const uint8_t* src, size_t src_bytes, uint8_t* out,
                        uint32_t hunk_bytes, uint32_t* ecc_rebuilt, std::string& error);

}  // namespace PS1
