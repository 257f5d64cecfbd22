// CHD version 5 files, read-only and without a parent: the header, the metadata list and hunk
// reads. A CHD stores a logical byte range in hunks of equal size; the hunk map says how each is
// stored (compressed by one of up to four codecs, uncompressed, a copy of an earlier hunk) and
// where, with a CRC-16 of its decoded bytes. Only the CD codecs are decoded (disc/chd_codecs.h);
// a file that names another codec is refused at open.
//
// Every offset and length taken from the file is checked against the file's size before use,
// and the sizes a file may ask for are capped (kChdMaxHunkBytes, kChdMaxLogicalBytes), so a
// hostile file costs a bounded amount of memory.
#pragma once

#include <cstdint>
#include <string>

#include "disc/chd_codecs.h"

namespace PS1 {

constexpr uint32_t kChdMetaCdTrack = chd_tag("CHTR");
constexpr uint32_t kChdMetaCdTrack2 = chd_tag("CHT2");
// A CD hunk of more than 256 frames is beyond anything a CD tool writes.
constexpr uint32_t kChdMaxHunkBytes = 256 * kChdFrameBytes;
// Twice the frames of the longest CD.
constexpr uint64_t kChdMaxLogicalBytes = uint64_t(900000) * kChdFrameBytes;

struct ChdHeader {
    uint32_t version = 0;
    uint32_t compressors[4] = {};  // codec tags; 0 = none (all 0: an uncompressed file)
    uint64_t logical_bytes = 0;
    uint64_t map_offset = 0;
    uint64_t meta_offset = 0;
    uint32_t hunk_bytes = 0;
    uint32_t unit_bytes = 0;
    uint32_t hunk_count = 0;
};

// Counters for tests and benchmarks.
struct ChdStats {
    uint64_t hunks_decoded = 0;     // chd_read calls for a hunk in range, failed ones included
    uint64_t codec_hunks[4] = {};   // of those, decoded by compressors[i]
    uint64_t stored_hunks = 0;      // of those, stored uncompressed
    uint64_t frames_ecc_rebuilt = 0;
};

struct ChdFile;

// Opens path read-only. Null with a reason for a file that is not a version 5 CHD, needs a
// parent, names an unknown codec, or whose header or map is damaged.
ChdFile* chd_open(const std::string& path, std::string& error);
void chd_close(ChdFile* file);
const ChdHeader& chd_get_header(const ChdFile& file);
const ChdStats& chd_get_stats(const ChdFile& file);

enum class ChdMetadataResult { found, not_found, failed };
// The index-th metadata entry with this tag (0 = the first), its bytes as stored into `data`.
ChdMetadataResult chd_get_metadata(ChdFile& file, uint32_t tag, uint32_t index, std::string& data, std::string& error);

// Decodes hunk into out (hunk_bytes long). False with a reason for a hunk number out of range, a
// hunk that does not decode, or one whose CRC-16 does not match the map.
bool chd_read(ChdFile& file, uint32_t hunk, uint8_t* out, std::string& error);

// CRC-16/CCITT-FALSE (polynomial 0x1021, initial 0xFFFF), the check of the map and of each hunk.
uint16_t chd_crc16(const uint8_t* data, size_t length);

}  // namespace PS1
