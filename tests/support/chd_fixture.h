// CHD fixtures for the disc tests, fuzz targets and benchmarks. Source discs are cue sheets with
// BIN files written here; CHD files are made from them by Debian's chdman (started with an
// argument vector, never a shell), or, for what chdman cannot write (the zstd codec, damaged
// files), by chd_write_v5, a small writer of our own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct ChdSourceDisc {
    std::filesystem::path cue;
    std::vector<uint8_t> image;  // every sector of every BIN file in LBA order, 2,352 bytes each
    uint32_t data_sectors = 0;   // sectors of track 1
};

// Track 1: Mode 2 Form 1 (an ISO 9660 file system whose SYSTEM.CNF boots ABCD_123.45, then
// `data_sectors` in all, alternating runs of patterned and random user data). Track 2: audio in
// its own BIN whose first 150 sectors are the INDEX 00 pregap, then `audio_sectors` more, quiet,
// tone and noise runs. Both compressible and incompressible hunks occur, so every codec is used.
ChdSourceDisc write_mode2_audio_disc(const std::filesystem::path& dir, const std::string& stem,
                                     uint32_t data_sectors = 81, uint32_t audio_sectors = 250);
// One Mode 1 track of whole sectors with valid EDC and ECC (an ISO 9660 file system, then
// patterned sectors), which the CD codecs store without sync and ECC.
// (chdman 0.251 writes a map that fails its own CRC check for some small Mode 1 discs, 40 or 64
// of these sectors among them; 128 is not one of them.)
ChdSourceDisc write_mode1_disc(const std::filesystem::path& dir, const std::string& stem, uint32_t sectors = 128);

// Runs chdman createcd on a cue sheet. codecs: "" for chdman's default set, else its -c value
// ("cdzl", "cdlz,cdfl", "none"). False when chdman cannot be started or fails, or when the CHD
// it wrote fails `chdman verify`.
bool chdman_createcd(const std::filesystem::path& cue, const std::filesystem::path& chd, const std::string& codecs);

// A cooked track: only the payload of each sector is in the BIN.
struct ChdCookedLayout {
    const char* cue_type;  // "MODE1/2048", "MODE2/2336", ...
    uint32_t payload;      // bytes per sector in the BIN
};
constexpr ChdCookedLayout kChdCookedLayouts[] = {
    {"MODE1/2048", 2048}, {"MODE2/2336", 2336}, {"MODE2/2048", 2048}, {"MODE2/2324", 2324}};
constexpr uint32_t kChdCookedSectors = 128;
// One cooked track of kChdCookedSectors sectors; image holds the BIN (payload bytes per sector).
ChdSourceDisc write_cooked_disc(const std::filesystem::path& dir, const std::string& stem,
                                const ChdCookedLayout& layout);

// The codec sets the disc tests read the Mode 2 + audio disc in ("" is chdman's default set).
constexpr const char* kChdFixtureCodecs[] = {"", "cdzl", "cdlz", "cdfl", "none"};

// The CHD files chdman makes for the tests, made once: the build runs psx-chd-fixtures, which
// writes them into PSX_CHD_FIXTURE_DIR before any test program runs. A program that finds that
// set missing (run outside the build tree, or the fuzz targets) makes its own, once per process.
//   game-<codecs>.chd   write_mode2_audio_disc(dir, "game") in each of kChdFixtureCodecs ("default" for "")
//   mode1.chd           write_mode1_disc(dir, "mode1")
//   seed.chd            write_mode2_audio_disc(dir, "seed", 72, 40), a small fuzz seed
//   cooked-<type>.chd   write_cooked_disc for each kChdCookedLayouts entry, '/' written as '_'
// False (with the failing file in *error) when chdman cannot be run or one of its files fails.
bool chd_fixture_set_make(const std::filesystem::path& dir, std::string* error);
// The set's file of that name; the path is empty when the set could not be made.
std::filesystem::path chd_fixture_set_file(const std::string& name);
std::string chd_fixture_codec_file(const std::string& codecs);
std::string chd_fixture_cooked_file(const ChdCookedLayout& layout);

// One hunk of a CHD written by chd_write_v5.
struct ChdHunkSpec {
    enum Kind { codec, none, self } kind = none;
    uint8_t codec_index = 0;       // codec: which of the four compressors
    std::vector<uint8_t> payload;  // codec: the compressed bytes; none: the hunk itself
    uint16_t crc = 0;              // CRC-16 of the decoded hunk
    uint32_t self_hunk = 0;        // self: the hunk copied
};

struct ChdWriteSpec {
    uint32_t compressors[4] = {};
    uint32_t hunk_bytes = 8 * 2448;
    uint32_t unit_bytes = 2448;
    uint64_t logical_bytes = 0;       // 0: hunks × hunk_bytes
    std::vector<std::string> tracks;  // CHT2 metadata texts, in order
    std::vector<ChdHunkSpec> hunks;
};

// A version 5 CHD file: header, metadata chain, hunk data, then the compressed map (a Huffman
// code of 4 bits for every storage type, lengths in 24 bits, copies in 24 bits).
std::vector<uint8_t> chd_write_v5(const ChdWriteSpec& spec);
// "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:80 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"
std::string chd_track_text(int track, const std::string& type, int frames, int pregap = 0,
                           const std::string& pregap_type = "MODE1");
// Hunk number k of a CHD frame stream made from the given 2,352-byte sectors (frames padded with
// zeros, sub-channel zero), as a CHD holds it: audio samples big-endian.
std::vector<uint8_t> chd_frames_hunk(const std::vector<uint8_t>& sectors, uint32_t first_sector, uint32_t frames,
                                     bool audio);

// A cdzs hunk of a hunk of `frames` frames: codec bitmap, sector plane length, zstd sector plane,
// zstd sub-channel plane. Frames whose bit is set in drop_ecc are stored without sync and ECC, as
// a CD compressor does when both can be recomputed.
std::vector<uint8_t> chd_cd_zstd_hunk(const std::vector<uint8_t>& hunk, uint32_t frames, uint8_t drop_ecc);

// A small CHD of our own making, 4 frames a hunk, zstd: track 1 is 16 Mode 1 sectors (LBAs 8 to
// 11 repeat 0 to 3, so hunk 2 is a copy of hunk 0; hunks 0 and 3 drop sync and ECC); track 2 is
// audio with 150 unstored pregap LBAs, then 6 stored frames from CHD frame 16. Hunks: 0 zstd, 1
// stored, 2 copy of 0, 3 zstd, 4 zstd, 5 stored.
constexpr uint32_t kChdOwnFramesPerHunk = 4;
struct ChdOwnDisc {
    std::vector<uint8_t> sectors;  // the 22 stored sectors, 2,352 bytes each, audio little-endian
    ChdWriteSpec spec;
    std::vector<uint8_t> file;
    size_t map_at = 0;             // file offset of the map header
};
ChdOwnDisc make_own_chd_disc();
// LBA of stored sector s of that disc.
inline uint32_t chd_own_disc_lba(uint32_t s) { return s < 16 ? s : s + 150; }
