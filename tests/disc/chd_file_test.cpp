// The CHD container on files of our own making (tests/support/chd_fixture.h): the zstd CD codec
// that chdman does not offer here, sync and ECC rebuilt from the codec bitmap, copies of earlier
// hunks, unstored pregaps, the Huffman tree reader, and hostile files of every kind, which must be
// refused cleanly and never read out of bounds.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disc/chd_cd_sector.h"
#include "disc/chd_file.h"
#include "disc/chd_huffman.h"
#include "disc/chd_image.h"
#include "disc/iso_reader.h"
#include "tests/support/chd_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// One frame is 2,352 bytes of sector followed by 96 of subcode. Reading LBA 13 finds the damage
// put in hunk 3 below, so a hunk here is four frames, 9,792 bytes.
constexpr uint32_t kHunkBytes = kChdOwnFramesPerHunk * 2448;

// Writes the low `bytes` bytes of v from the last position backwards, dropping higher bits.
// put_be(f, 12, 4, 4) leaves 00 00 00 04 at offsets 12 to 15. The range must already lie inside
// the vector, as nothing is resized.
void put_be(std::vector<uint8_t>& f, size_t at, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) f[at + size_t(i)] = uint8_t(v);
}

// The inverse of put_be, for fields of up to 8 bytes. The damage cases use it to find where hunk
// 0's payload starts.
uint64_t get_be(const std::vector<uint8_t>& f, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | f[at + size_t(i)];
    return v;
}

using OwnDisc = ChdOwnDisc;
OwnDisc make_own_disc() { return make_own_chd_disc(); }
// Turns an index into d.sectors into a disc LBA. Only 22 sectors are stored, so the two part after
// the data track: index 15 is LBA 15, but index 16 is LBA 166, past the 150 pregap frames.
uint32_t own_lba(uint32_t s) { return chd_own_disc_lba(s); }

// A hunk with no payload of its own, only the index of the hunk it repeats. Nothing is checked
// here, so the cases below can build references that must be refused.
ChdHunkSpec copy_of(uint32_t hunk) {
    ChdHunkSpec h;
    h.kind = ChdHunkSpec::self;
    h.self_hunk = hunk;
    return h;
}

TEST(ChdOwnFiles, ZstdHunksCopiesAndUnstoredPregapsReadBack) {
    TempDir dir;
    OwnDisc d = make_own_disc();
    fs::path path = dir.write_file("own.chd", d.file);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(path.string()));
    ASSERT_EQ(r.GetSectorCount(), 16u + 150u + 6u);
    EXPECT_EQ(r.TrackPregapLBA(2), 16u);
    EXPECT_EQ(r.TrackStartLBA(2), 166u);
    EXPECT_TRUE(r.TrackIsAudio(2));

    uint8_t raw[2352];
    for (uint32_t s = 0; s < 22; ++s) {
        ASSERT_TRUE(r.ReadRawSector(own_lba(s), raw)) << "sector " << s;
        ASSERT_EQ(std::memcmp(raw, &d.sectors[s * 2352], 2352), 0) << "sector " << s;
    }
    const PS1::ChdStats& st = PS1::chd_get_stats(*r.GetCHD()->chd);
    EXPECT_EQ(st.frames_ecc_rebuilt, 4u + 4u + 2u);  // hunk 0 read twice (itself and its copy)
    EXPECT_GT(st.codec_hunks[0], 0u);

    // The unstored pregap reads as zeros and decodes nothing.
    const uint64_t decoded = st.hunks_decoded;
    for (uint32_t lba = 16; lba < 166; ++lba) {
        // The fill makes a read that returns true without writing the buffer fail the zero check.
        std::memset(raw, 0xAA, sizeof raw);
        ASSERT_TRUE(r.ReadRawSector(lba, raw));
        // The OR is zero only if the first, the middle and the last byte sampled are all zero.
        ASSERT_EQ(raw[0] | raw[1000] | raw[2351], 0);
    }
    EXPECT_EQ(st.hunks_decoded, decoded);
    // The disc has 172 sectors, LBA 0 to 171, so this is the first address past the end.
    EXPECT_FALSE(r.ReadRawSector(172, raw));
}

TEST(ChdOwnFiles, AudioSamplesAreStoredBigEndian) {
    TempDir dir;
    OwnDisc d = make_own_disc();
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(dir.write_file("own.chd", d.file).string()));
    uint8_t raw[2352];
    ASSERT_TRUE(r.ReadRawSector(own_lba(16), raw));
    // The file holds the samples big-endian; the reader hands them out as the BIN had them.
    std::vector<uint8_t> in_file = chd_frames_hunk(d.sectors, 16, 1, true);
    // If the two bytes were equal, a reader that forgot to swap them would pass the checks below.
    ASSERT_NE(in_file[0], in_file[1]);
    EXPECT_EQ(raw[0], in_file[1]);
    EXPECT_EQ(raw[1], in_file[0]);
    EXPECT_EQ(raw[0], d.sectors[16 * 2352]);
}

// Track metadata the reader must refuse.
struct MetadataCase {
    const char* name;
    std::vector<std::string> tracks;
};

class ChdBadMetadata : public ::testing::TestWithParam<MetadataCase> {};

// The file is written again from the altered spec rather than patched, so the track text is the
// only thing wrong with it.
TEST_P(ChdBadMetadata, OpenFails) {
    TempDir dir;
    OwnDisc d = make_own_disc();
    d.spec.tracks = GetParam().tracks;
    fs::path path = dir.write_file("bad.chd", chd_write_v5(d.spec));
    PS1::ISOReader r;
    EXPECT_FALSE(r.Open(path.string()));
    EXPECT_FALSE(r.IsOpen());
}

// PastTheLbaRange uses frame counts that each fit a signed 32-bit integer, while two of them make
// 4,000,000,000, above 2,147,483,647. The sum has to be checked, not just each track.
INSTANTIATE_TEST_SUITE_P(
    Own, ChdBadMetadata,
    ::testing::Values(MetadataCase{"FirstTrackIsTwo", {chd_track_text(2, "MODE1_RAW", 16)}},
                      MetadataCase{"LowerCaseType", {chd_track_text(1, "mode1_raw", 16)}},
                      MetadataCase{"NoTracks", {}},
                      MetadataCase{"ZeroFrames", {chd_track_text(1, "MODE1_RAW", 0)}},
                      MetadataCase{"FieldsMissing", {"TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:16"}},
                      MetadataCase{"PastTheLbaRange",
                                   {chd_track_text(1, "MODE1_RAW", 2000000000),
                                    chd_track_text(2, "MODE1_RAW", 2000000000, 2000000000)}}),
    [](const auto& info) { return std::string(info.param.name); });

// Damage to a valid file: each case either makes chd_open refuse it with a reason, or leaves the
// damage to be found when the hunk is read.
struct DamageCase {
    const char* name;
    // May patch d.file directly, or change d.spec and write d.file again. Only d.file goes to
    // disk, so a change to the spec alone would have no effect.
    std::function<void(OwnDisc&)> damage;
    const char* open_error;  // null: opens, and reading LBA bad_lba fails with read_error
    uint32_t bad_lba = 0;
    // Must be set whenever open_error is null, because the test then searches for this text in the
    // state's last error.
    const char* read_error = nullptr;
};

class ChdDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ChdDamage, IsRefusedCleanly) {
    const DamageCase& c = GetParam();
    TempDir dir;
    OwnDisc d = make_own_disc();
    c.damage(d);
    fs::path path = dir.write_file("damaged.chd", d.file);
    std::unique_ptr<PS1::CHDState> state;
    std::vector<PS1::CDTrack> tracks;
    std::string error;
    bool opened = PS1::chd_image_open(path.string(), state, tracks, error);
    if (c.open_error != nullptr) {
        EXPECT_FALSE(opened);
        EXPECT_NE(error.find(c.open_error), std::string::npos) << "error: " << error;
        // A refused open must leave both outputs empty, so a caller can't go on with a half-built
        // state or track list.
        EXPECT_FALSE(state);
        EXPECT_TRUE(tracks.empty());
        return;
    }
    ASSERT_TRUE(opened) << error;
    uint8_t raw[2352];
    EXPECT_FALSE(PS1::read_chd_raw(*state, c.bad_lba, raw, nullptr));
    EXPECT_NE(state->last_error.find(c.read_error), std::string::npos) << "error: " << state->last_error;
    // The failed hunk must not be remembered as cached, or the next read would be served from a
    // buffer that holds bad data.
    EXPECT_EQ(state->cached_hunk, -1);
    // The next read of the same hunk tries again, and other hunks still read.
    const uint64_t decoded = PS1::chd_get_stats(*state->chd).hunks_decoded;
    EXPECT_FALSE(PS1::read_chd_raw(*state, c.bad_lba, raw, nullptr));
    // The counter goes up for a failed attempt too, which proves the second read really decoded
    // again.
    EXPECT_EQ(PS1::chd_get_stats(*state->chd).hunks_decoded, decoded + 1);
    // Picks an LBA in a different hunk from the damaged one: LBA 0 and 4 lie in hunks 0 and 1, so
    // 12 in hunk 3 is read; for 13, in hunk 3, LBA 0 is read.
    EXPECT_TRUE(PS1::read_chd_raw(*state, c.bad_lba < 8 ? 12 : 0, raw, nullptr));
}

// 244,800,000 bytes is a whole number of frames, so the size limit has to refuse it and not the
// frame check that HunkSizeNotFrames exercises.
constexpr uint32_t kHugeHunk = 2448u * 100000u;

// Most cases overwrite one field at its fixed place in the header, in the first metadata entry at
// 124, or in the map header at map_at. MetadataLoop points that entry's next link at itself, so
// track 1 turns up again where track 2 is due. Each case expects words particular to its check, so
// being refused for another reason doesn't pass.
INSTANTIATE_TEST_SUITE_P(
    Own, ChdDamage,
    ::testing::Values(
        DamageCase{"WrongMagic", [](OwnDisc& d) { d.file[0] = 'X'; }, "not a CHD"},
        DamageCase{"Version4", [](OwnDisc& d) { put_be(d.file, 12, 4, 4); }, "version 4"},
        DamageCase{"HeaderLength", [](OwnDisc& d) { put_be(d.file, 8, 88, 4); }, "header"},
        DamageCase{"Truncated", [](OwnDisc& d) { d.file.resize(20); }, "header"},
        DamageCase{"NeedsParent", [](OwnDisc& d) { d.file[110] = 1; }, "parent"},
        DamageCase{"HunkSizeZero", [](OwnDisc& d) { put_be(d.file, 56, 0, 4); }, "hunk size"},
        DamageCase{"HunkSizeAbsurd", [](OwnDisc& d) { put_be(d.file, 56, kHugeHunk, 4); }, "hunk size"},
        DamageCase{"HunkSizeNotFrames", [](OwnDisc& d) { put_be(d.file, 56, kHunkBytes + 1, 4); }, "frames"},
        DamageCase{"LogicalSizeAbsurd", [](OwnDisc& d) { put_be(d.file, 32, uint64_t(1) << 40, 8); }, "logical"},
        DamageCase{"UnknownCodec", [](OwnDisc& d) { put_be(d.file, 16, PS1::chd_tag("huff"), 4); }, "codec 'huff'"},
        DamageCase{"MapOffsetPastEnd", [](OwnDisc& d) { put_be(d.file, 40, d.file.size() + 8, 8); }, "map"},
        DamageCase{"MapLengthPastEnd", [](OwnDisc& d) { put_be(d.file, d.map_at, 0x7FFFFFFF, 4); }, "map"},
        DamageCase{"FirstHunkOffsetAbsurd", [](OwnDisc& d) { put_be(d.file, d.map_at + 4, uint64_t(1) << 46, 6); },
                   "past the end"},
        DamageCase{"MapCrc", [](OwnDisc& d) { d.file[d.map_at + 10] ^= 0x40; }, "CRC"},
        DamageCase{"MapFieldWidth", [](OwnDisc& d) { d.file[d.map_at + 12] = 40; }, "widths"},
        DamageCase{"MetadataPastEnd", [](OwnDisc& d) { put_be(d.file, 48, d.file.size() + 100, 8); }, "metadata"},
        DamageCase{"MetadataLoop", [](OwnDisc& d) { put_be(d.file, 124 + 8, 124, 8); }, "track 2"},
        DamageCase{"MetadataLengthPastEnd", [](OwnDisc& d) { put_be(d.file, 124 + 5, 0xFFFFFF, 3); }, "metadata"},
        DamageCase{"CopyOfALaterHunk",
                   [](OwnDisc& d) {
                       // Writing the file again keeps the map's checksum valid, so the reference
                       // itself is what gets refused.
                       d.spec.hunks[2] = copy_of(3);
                       d.file = chd_write_v5(d.spec);
                   },
                   "does not precede"},
        DamageCase{"CopyOfItself",
                   [](OwnDisc& d) {
                       // The boundary of the same rule: the source index must be strictly lower,
                       // so equal is refused as well.
                       d.spec.hunks[2] = copy_of(2);
                       d.file = chd_write_v5(d.spec);
                   },
                   "does not precede"},
        DamageCase{"StoredHunkCrc", [](OwnDisc& d) { d.file[size_t(d.spec.hunks[0].payload.size()) + 400] ^= 1; },
                   nullptr, 4, "CRC"},
        DamageCase{"CodecHunkBytes",
                   [](OwnDisc& d) {
                       // The map header holds the first hunk's offset in 6 bytes at +4. Ten bytes
                       // into the payload is past the 3-byte prefix, so the flips hit compressed
                       // data.
                       size_t at = size_t(get_be(d.file, d.map_at + 4, 6)) + 10;
                       for (int i = 0; i < 8; ++i) d.file[at + size_t(i)] ^= 0x5A;
                   },
                   nullptr, 0, "hunk 0"},
        DamageCase{"CodecHunkLengthField",
                   [](OwnDisc& d) {
                       // Skips the one-byte ECC bitmap to reach the 2-byte compressed length,
                       // which becomes 65,535, more than the payload holds.
                       size_t at = size_t(get_be(d.file, d.map_at + 4, 6)) + 1;
                       d.file[at] = 0xFF;
                       d.file[at + 1] = 0xFF;
                   },
                   nullptr, 0, "runs past"},
        DamageCase{"ZstdFrameOneFrameShort",
                   [](OwnDisc& d) {
                       // A hunk whose zstd frame decodes to one frame too few.
                       std::vector<uint8_t> short_hunk(kHunkBytes - 2448, 7);
                       ChdHunkSpec h;
                       h.kind = ChdHunkSpec::codec;
                       // Only the size of short_hunk is used: 3 x 2,448 = 7,344 zero bytes, fewer
                       // than the 4 x 2,352 = 9,408 sector bytes of a full hunk. The frame is
                       // valid zstd, so only a check of the decoded size can catch it.
                       std::vector<uint8_t> plane(short_hunk.size());
                       // An empty ECC bitmap, then two bytes for the compressed length, filled in
                       // big-endian once it is known.
                       h.payload = {0, 0, 0};
                       std::vector<uint8_t> z(ZSTD_compressBound(plane.size()));
                       z.resize(ZSTD_compress(z.data(), z.size(), plane.data(), plane.size(), 1));
                       h.payload[1] = uint8_t(z.size() >> 8);
                       h.payload[2] = uint8_t(z.size());
                       h.payload.insert(h.payload.end(), z.begin(), z.end());
                       // The second copy takes the place of the subcode stream, which starts where
                       // the length field says the first ends.
                       h.payload.insert(h.payload.end(), z.begin(), z.end());
                       d.spec.hunks[3] = h;
                       d.file = chd_write_v5(d.spec);
                   },
                   nullptr, 13, "expected size"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChdOwnFiles, EveryTruncationIsRefusedAtOpen) {
    // The map sits at the end of the file, so every shorter file has lost some of it.
    TempDir dir;
    OwnDisc d = make_own_disc();
    // Tries every length below 200 and beyond the start of the map, where the parsed structures
    // lie, and steps by 97 between them to keep the run short.
    for (size_t cut = 0; cut < d.file.size(); cut += (cut < 200 || cut > d.map_at ? 1 : 97)) {
        std::vector<uint8_t> part(d.file.begin(), d.file.begin() + ptrdiff_t(cut));
        std::string error;
        PS1::ChdFile* f = PS1::chd_open(dir.write_file("cut.chd", part).string(), error);
        EXPECT_EQ(f, nullptr) << "cut at " << cut;
        // The string is new for each cut, so a message from an earlier one can't satisfy this.
        EXPECT_FALSE(error.empty());
        PS1::chd_close(f);
    }
}

TEST(ChdOwnFiles, FlippedMapBitsAreCaughtOrHarmless) {
    TempDir dir;
    OwnDisc d = make_own_disc();
    int refused = 0;
    for (size_t at = d.map_at; at < d.file.size(); ++at) {
        // The lowest, a middle and the highest bit of each byte, up to the end of the file, where
        // the map ends.
        for (int bit : {0, 3, 7}) {
            std::vector<uint8_t> bad = d.file;
            bad[at] ^= uint8_t(1 << bit);
            PS1::ISOReader r;
            if (!r.Open(dir.write_file("flip.chd", bad).string())) {
                ++refused;
                continue;
            }
            // A flip the checks let through must not change a single byte read.
            uint8_t raw[2352];
            for (uint32_t s = 0; s < 22; ++s) {
                ASSERT_TRUE(r.ReadRawSector(own_lba(s), raw)) << "byte " << at << " bit " << bit;
                ASSERT_EQ(std::memcmp(raw, &d.sectors[s * 2352], 2352), 0) << "byte " << at << " bit " << bit;
            }
        }
    }
    // Without this the test would also pass if no flip were ever noticed.
    EXPECT_GT(refused, 0);
}

// Huffman trees as bit strings ('0'/'1'), for the 16-symbol, 8-bit code of the hunk map.
struct TreeCase {
    const char* name;
    std::string bits;
    const char* error;  // null: valid
};

// Fills each byte from its top bit down, the order the bit reader takes them, and pads the last
// byte with zeros: "000101001101" becomes 14 D0. The 40 bits of RunsOutOfBits fill five bytes
// exactly, so no padding adds to them.
std::vector<uint8_t> pack_bits(const std::string& bits) {
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') out[i / 8] |= uint8_t(0x80 >> (i % 8));
    return out;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    while (n-- > 0) out += s;
    return out;
}

class ChdHuffmanTrees : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ChdHuffmanTrees, ImportOrRefuse) {
    const TreeCase& c = GetParam();
    std::vector<uint8_t> bytes = pack_bits(c.bits);
    PS1::ChdBitReader r{bytes.data(), bytes.size(), 0};
    PS1::ChdHuffman h;
    // 16 symbols with codes of at most 8 bits, the limits that the cases below run up against.
    PS1::chd_huffman_init(h, 16, 8);
    std::string error;
    bool ok = PS1::chd_huffman_import_tree_rle(h, r, error);
    if (c.error == nullptr) {
        EXPECT_TRUE(ok) << error;
    } else {
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// Run repeats a length 13 + 3 = 16 times, exactly all symbols, and RunPastLastSymbol 14 + 3 = 17
// times. LengthAboveLimit asks for 9 bits where 8 are allowed. Overfull has three 1-bit codes
// where only two exist. Incomplete has a single 2-bit code, leaving three quarters of the code
// space without a symbol.
INSTANTIATE_TEST_SUITE_P(
    Map, ChdHuffmanTrees,
    ::testing::Values(
        // Sixteen 4-bit codes: the flat tree our writer uses.
        TreeCase{"Flat", repeat("0100", 16), nullptr},
        // Two 1-bit codes (the escape 0001 0001 is a literal 1), the rest unused.
        TreeCase{"TwoSymbols", "00010001" "00010001" + repeat("0000", 14), nullptr},
        // 0001 <len> <count-3>: a run of 4-bit lengths for all 16 symbols at once.
        TreeCase{"Run", "0001" "0100" "1101", nullptr},
        TreeCase{"RunPastLastSymbol", "0001" "0100" "1110", "repeats past"},
        TreeCase{"LengthAboveLimit", "1001" + repeat("0000", 15), "longer"},
        TreeCase{"Overfull", "00010001" "00010001" "00010001" + repeat("0000", 13), "overfill"},
        TreeCase{"Incomplete", "0010" + repeat("0000", 15), "prefix"},
        TreeCase{"RunsOutOfBits", repeat("0100", 10), "past the end"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChdHuffman, DecodesLongestCodesFromZero) {
    // Lengths 1, 2, 3, 3 for symbols 0 to 3: the 3-bit codes are 000 and 001, then 01, then 1.
    std::string tree = "00010001" "0010" "0011" "0011" + repeat("0000", 12);
    // One code for each of symbols 0 to 3, then symbol 0 again, which decodes correctly only if
    // the 3-bit code before it used up exactly three bits.
    std::string data = "1" "01" "000" "001" "1";
    std::vector<uint8_t> bytes = pack_bits(tree + data);
    PS1::ChdBitReader r{bytes.data(), bytes.size(), 0};
    PS1::ChdHuffman h;
    PS1::chd_huffman_init(h, 16, 8);
    std::string error;
    // The import must leave the reader on the first bit after the tree, since decoding goes on
    // from there.
    ASSERT_TRUE(PS1::chd_huffman_import_tree_rle(h, r, error)) << error;
    for (uint32_t want : {0u, 1u, 2u, 3u, 0u}) EXPECT_EQ(PS1::chd_huffman_decode(h, r), want);
    // Tree and data take 78 bits of the 80 packed, so the last code starts with only 3 bits left.
    // Looking ahead by the full 8 bits must not count as an overflow; only bits actually used do.
    EXPECT_FALSE(r.overflowed());
}

}  // namespace
