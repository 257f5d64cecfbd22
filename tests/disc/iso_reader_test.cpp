// The disc image reader and its facade: BIN geometry, cue sheet layouts, the track table and
// sub-channel Q, the mod sector hook on every facade read, and bad images that must fail quietly.
#include "disc/iso_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/iso_reader_c.h"
#include "tests/support/iso9660_writer.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using PS1::ISOReader;

// A cooked ISO image padded with zero sectors to `sectors`.
std::vector<uint8_t> cooked_iso(uint32_t sectors) {
    IsoImageSpec spec;
    spec.files.push_back({"SYSTEM.CNF", bytes_of("BOOT = cdrom:\\ABCD_123.45;1\r\n")});
    std::vector<uint8_t> img = build_iso9660(spec).cooked;
    // Sets the exact size that the geometry tests rely on. It would also cut the image if the
    // count were smaller than what the writer produced, so callers must ask for enough sectors.
    img.resize(size_t(sectors) * 2048, 0);
    return img;
}

// ---- geometry of a single image file ----

struct GeometryCase {
    // The image is built by a function, so its bytes are made when the row runs and not when the
    // table is set up. The raw flag is the expected result of a raw read of the last sector.
    const char* name;
    std::vector<uint8_t> (*make)();
    bool opens;
    uint32_t sectors;
    bool raw;
};

// Sizes that fit just one format decide by themselves: 3 * 2352 = 7056 is no multiple of 2048, and
// 5 * 2048 = 10240 is none of 2352. The smallest size that fits both is 301056, where a sync
// pattern or a volume descriptor has to settle it; all zeros count as raw. A file of 1000 bytes
// opens with no sector, but an empty one does not open.
const GeometryCase kGeometry[] = {
    {"RawFrames", [] { return raw_frames(0, 3, 0x11); }, true, 3, true},
    {"CookedSectors", [] { return std::vector<uint8_t>(5 * 2048, 0x22); }, true, 5, false},
    {"TrailingPartialSectorDropped", [] { return std::vector<uint8_t>(2048 + 100, 0x22); }, true, 1, false},
    {"TinyFileHasNoSector", [] { return std::vector<uint8_t>(1000, 0x22); }, true, 0, false},
    {"EmptyFileFails", [] { return std::vector<uint8_t>(); }, false, 0, false},
    // 301,056 bytes is 147 cooked and 128 raw sectors: the content decides.
    {"AmbiguousSizeRawWithSync", [] { return raw_frames(0, 128, 0x33); }, true, 128, true},
    {"AmbiguousSizeCookedIso", [] { return cooked_iso(147); }, true, 147, false},
    {"AmbiguousSizeNoClues", [] { return std::vector<uint8_t>(301056, 0); }, true, 128, true},
};

class ReaderGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(ReaderGeometry, SectorCountAndFormat) {
    const GeometryCase& c = GetParam();
    TempDir dir;
    fs::path img = dir.write_file("disc.img", c.make());
    ISOReader reader;
    ASSERT_EQ(reader.Open(img.string()), c.opens);
    if (!c.opens) {
        EXPECT_FALSE(reader.IsOpen());
        EXPECT_EQ(reader.GetSectorCount(), 0u);
        // The remaining checks need an open reader.
        return;
    }
    EXPECT_EQ(reader.GetSectorCount(), c.sectors);
    // A single image file has no track list, so the reader supplies one data track that starts at
    // sector 0.
    ASSERT_EQ(reader.TrackCount(), 1u);
    EXPECT_EQ(reader.TrackStartLBA(1), 0u);
    EXPECT_FALSE(reader.TrackIsAudio(1));
    EXPECT_EQ(reader.GetBinPath(), img.string());
    uint8_t raw[2352];
    uint8_t user[2048];
    // For an image without sectors, c.sectors - 1 would wrap around to the largest 32-bit number.
    if (c.sectors > 0) {
        EXPECT_TRUE(reader.ReadSector(c.sectors - 1, user));
        EXPECT_EQ(reader.ReadRawSector(c.sectors - 1, raw), c.raw);
    }
    // The count itself is the first invalid sector number, so both kinds of read have to fail
    // there.
    EXPECT_FALSE(reader.ReadSector(c.sectors, user));
    EXPECT_FALSE(reader.ReadRawSector(c.sectors, raw));
}

INSTANTIATE_TEST_SUITE_P(Images, ReaderGeometry, ::testing::ValuesIn(kGeometry),
                         [](const auto& info) { return std::string(info.param.name); });

// A raw image whose size is also a whole number of cooked sectors: 128 raw frames carrying an ISO.
TEST(ReaderGeometry, RawIsoOfAmbiguousSize) {
    TempDir dir;
    std::vector<uint8_t> raw = iso_cooked_to_raw(cooked_iso(128));
    // Makes sure the image really is ambiguous, as 128 * 2352 = 147 * 2048. Taken as cooked it
    // would report 147 sectors and no volume name.
    ASSERT_EQ(raw.size(), 301056u);
    fs::path img = dir.write_file("disc.bin", raw);
    ISOReader reader;
    ASSERT_TRUE(reader.Open(img.string()));
    EXPECT_EQ(reader.GetSectorCount(), 128u);
    EXPECT_EQ(reader.GetVolumeID(), "TEST_DISC");
}

TEST(ReaderGeometry, CookedIsoOfAmbiguousSizeReadsItsFiles) {
    TempDir dir;
    fs::path img = dir.write_file("disc.iso", cooked_iso(147));
    ISOReader reader;
    ASSERT_TRUE(reader.Open(img.string()));
    EXPECT_EQ(reader.GetVolumeID(), "TEST_DISC");
    uint8_t buf[64] = {};
    // The size is that of the single BOOT line: 27 visible characters plus carriage return and
    // line feed. Reaching it takes the descriptor, the root directory and the file itself, so a
    // wrong sector size would break the read.
    EXPECT_EQ(reader.ReadFile("SYSTEM.CNF", buf, sizeof buf), 29u);
    EXPECT_EQ(std::memcmp(buf, "BOOT = cdrom:", 13), 0);
}

// ---- cue sheets with several BIN files ----

class TwoBinDisc : public ::testing::Test {
protected:
    // Builds a disc from two files of 1000 and 500 frames with different fill values, so that a
    // sector taken from the wrong file is noticed. The bytes stay in memory for comparison with
    // what the reader returns.
    void SetUp() override {
        first = raw_frames(0, 1000, 0xA1);
        second = raw_frames(1000, 500, 0xB2);
        dir.write_file("game (Track 1).bin", first);
        dir.write_file("game (Track 2).bin", second);
        // Index times count from the start of their own file. Track 2 therefore has its INDEX 00
        // at sector 1000 + 0 and its INDEX 01, ten frames later, at 1010.
        cue = dir.write_file("game.cue", bytes_of("FILE \"game (Track 1).bin\" BINARY\n"
                                                    "  TRACK 01 MODE2/2352\n"
                                                    "    INDEX 01 00:00:00\n"
                                                    "FILE \"game (Track 2).bin\" BINARY\n"
                                                    "  TRACK 02 AUDIO\n"
                                                    "    INDEX 00 00:00:00\n"
                                                    "    INDEX 01 00:00:10\n"));
        ASSERT_TRUE(reader.Open(cue.string()));
    }
    TempDir dir;
    fs::path cue;
    std::vector<uint8_t> first, second;
    ISOReader reader;
};

TEST_F(TwoBinDisc, SegmentsTileTheLbaSpace) {
    EXPECT_EQ(reader.GetSectorCount(), 1500u);
    // With several payload files, the path reported is that of the first.
    EXPECT_EQ(reader.GetBinPath(), (dir.path() / "game (Track 1).bin").string());
    ASSERT_EQ(reader.TrackCount(), 2u);
    EXPECT_EQ(reader.TrackStartLBA(1), 0u);
    EXPECT_EQ(reader.TrackStartLBA(2), 1010u);
    EXPECT_EQ(reader.TrackPregapLBA(2), 1000u);
    EXPECT_TRUE(reader.TrackIsAudio(2));
    EXPECT_FALSE(reader.TrackIsAudio(1));
    // A track number that does not exist gives 0 and false, not an error. Sector 0 is also the
    // valid start of track 1, so callers have to check the number against the track count.
    EXPECT_EQ(reader.TrackStartLBA(7), 0u);
    EXPECT_EQ(reader.TrackPregapLBA(7), 0u);
    EXPECT_FALSE(reader.TrackIsAudio(7));

    uint8_t raw[2352];
    // Sectors 999 and 1000 are the two sides of the file boundary. Sector 1000 must come from
    // offset 0 of the second file, and 1499 from its frame 1499 - 1000 = 499.
    ASSERT_TRUE(reader.ReadRawSector(1000, raw));
    EXPECT_EQ(std::memcmp(raw, second.data(), 2352), 0);
    ASSERT_TRUE(reader.ReadRawSector(999, raw));
    EXPECT_EQ(std::memcmp(raw, first.data() + 999 * 2352, 2352), 0);
    ASSERT_TRUE(reader.ReadRawSector(1499, raw));
    EXPECT_EQ(std::memcmp(raw, second.data() + 499 * 2352, 2352), 0);
    EXPECT_FALSE(reader.ReadRawSector(1500, raw));

    uint8_t user[2048];
    // This sector belongs to the area before an audio track, yet the call still returns the 2048
    // bytes from offset 24 of the raw frame. A user read does not look at the track type.
    ASSERT_TRUE(reader.ReadSector(1000, user));
    EXPECT_EQ(std::memcmp(user, second.data() + 24, 2048), 0);

    // Sector 1200 lies in the second file, whose segment covers 1000 to 1499. The first sector
    // behind the last segment gives null.
    const PS1::BinSegment* seg = reader.SegmentForLBA(1200);
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(seg->first_lba, 1000u);
    EXPECT_EQ(seg->sector_count, 500u);
    EXPECT_EQ(reader.SegmentForLBA(1500), nullptr);
}

std::vector<uint8_t> subq(ISOReader& reader, uint32_t lba) {
    // Filled with a marker value so that a byte the reader leaves unwritten shows up in the
    // comparison. The flag starts as false for the same reason.
    std::vector<uint8_t> q(12, 0xEE);
    bool flag = false;
    EXPECT_TRUE(reader.ReadSubChannelQ(lba, q.data(), &flag));
    EXPECT_TRUE(flag);
    return q;
}

// Bytes 0..9 of the Q record, and that 10..11 hold the complemented CRC low byte first.
struct SubqCase {
    uint32_t lba;
    std::vector<uint8_t> head;
};

TEST_F(TwoBinDisc, SubChannelQ) {
    // Each record holds control and address, track, index, the time within the track, a zero byte
    // and the absolute time, with times in BCD. The absolute time is 150 frames ahead of the
    // sector number: sector 303 is 4 s 3 frames into track 1, and 303 + 150 = 453 gives 6 s 3
    // frames. The last two rows lie beyond the disc's 1500 sectors, and the position is still
    // computed from the last track.
    const SubqCase cases[] = {
        {0, {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}},
        {75 * 4 + 3, {0x41, 0x01, 0x01, 0x00, 0x04, 0x03, 0x00, 0x06, 0x03, 0x00}},
        // Two frames before track 2's INDEX 01, inside its INDEX 00 area: still track 1, index 1.
        {1008, {0x41, 0x01, 0x01, 0x00, 0x13, 0x33, 0x00, 0x15, 0x33, 0x00}},
        {1010, {0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x15, 0x35, 0x00}},
        {1010 + 4500, {0x01, 0x02, 0x01, 0x01, 0x00, 0x00, 0x01, 0x15, 0x35, 0x00}},
        // Absolute minute 100 does not fit in BCD and is cut to 8 bits: 10 * 16 = 0xA0.
        {100 * 4500 - 150, {0x01, 0x02, 0x01, 0x99, 0x44, 0x40, 0xA0, 0x00, 0x00, 0x00}},
    };
    for (const SubqCase& c : cases) {
        std::vector<uint8_t> q = subq(reader, c.lba);
        std::vector<uint8_t> head(q.begin(), q.begin() + 10);
        EXPECT_EQ(head, c.head) << "lba " << c.lba;
        // Computed over the ten bytes just returned, so this checks that the sum belongs to the
        // record and is stored in the right byte order.
        uint16_t crc = uint16_t(~PS1::subq_crc16(q.data(), 10));
        EXPECT_EQ(q[10], uint8_t(crc)) << "lba " << c.lba;
        EXPECT_EQ(q[11], uint8_t(crc >> 8)) << "lba " << c.lba;
    }
    // A complete record with fixed checksum bytes. The loop above uses the same CRC function as
    // its reference and would not notice an error in it.
    EXPECT_EQ(subq(reader, 0), (std::vector<uint8_t>{0x41, 0x01, 0x01, 0, 0, 0, 0, 0x02, 0, 0, 0x30, 0x20}));
}

TEST(SubChannelQ, CrcIsTheGsmParameterSet) {
    // CRC-16/GSM check value 0xCE3C is the complement of the register after "123456789".
    const char* check = "123456789";
    EXPECT_EQ(uint16_t(~PS1::subq_crc16(reinterpret_cast<const uint8_t*>(check), 9)), 0xCE3C);
}

TEST(SubChannelQ, NullArgumentsAndClosedReaderFail) {
    ISOReader closed;
    uint8_t q[12];
    bool flag = false;
    EXPECT_FALSE(closed.ReadSubChannelQ(0, q, &flag));
    // A failed call leaves the caller's flag as it was.
    EXPECT_FALSE(flag);
    TempDir dir;
    ISOReader reader;
    // Two cooked sectors of zeros make a valid image, so the next two failures can come only from
    // the null arguments.
    ASSERT_TRUE(reader.Open(dir.write_file("a.iso", std::vector<uint8_t>(4096, 0)).string()));
    EXPECT_FALSE(reader.ReadSubChannelQ(0, nullptr, &flag));
    EXPECT_FALSE(reader.ReadSubChannelQ(0, q, nullptr));
    // A cooked image still answers from its one default data track.
    EXPECT_TRUE(reader.ReadSubChannelQ(0, q, &flag));
    // The upper four bits are 4 for a data track; an audio track gives 0x01.
    EXPECT_EQ(q[0], 0x41);
}

TEST(CueLayout, Index00AtStartOfFile) {
    TempDir dir;
    dir.write_file("d.bin", raw_frames(0, 20, 0));
    dir.write_file("a.bin", raw_frames(0, 400, 0));
    fs::path cue = dir.write_file("x.cue", bytes_of("FILE d.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                                                       "FILE a.bin BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\n"
                                                       "INDEX 01 00:02:00\n"));
    ISOReader reader;
    ASSERT_TRUE(reader.Open(cue.string()));
    // The first file has 20 frames, so INDEX 00 of track 2 falls on 20 + 0 and INDEX 01 on 20 +
    // 150 = 170. Track 1 has no INDEX 00 and answers with 0.
    EXPECT_EQ(reader.TrackPregapLBA(2), 20u);
    EXPECT_EQ(reader.TrackStartLBA(2), 170u);
    EXPECT_EQ(reader.TrackPregapLBA(1), 0u);
}

TEST(CueLayout, SheetWithoutCompleteTrackGetsDefaultTrack) {
    TempDir dir;
    dir.write_file("d.bin", raw_frames(0, 20, 0));
    // Track 1 has no INDEX 01 and so no start position. The sheet still opens because its payload
    // is usable, and the incomplete track is replaced by a default one at sector 0.
    fs::path cue = dir.write_file("x.cue", bytes_of("FILE d.bin BINARY\nTRACK 01 MODE2/2352\n"));
    ISOReader reader;
    ASSERT_TRUE(reader.Open(cue.string()));
    ASSERT_EQ(reader.TrackCount(), 1u);
    EXPECT_EQ(reader.TrackStartLBA(1), 0u);
    EXPECT_EQ(reader.GetSectorCount(), 20u);
}

// ---- images that must not open, and never throw ----

struct BadImageCase {
    const char* name;
    // Lays out the directory and returns the path to open.
    std::string (*setup)(const TempDir& dir);
};

// DISC.CHD contains four raw frames that would open under another extension, so the name alone has
// to decide, whatever its case. For a cue sheet a single unusable payload is enough to refuse the
// whole disc, even when the first BIN is fine.
const BadImageCase kBadImages[] = {
    {"MissingPath", [](const TempDir& d) { return (d.path() / "none.bin").string(); }},
    {"EmptyPath", [](const TempDir&) { return std::string(); }},
    {"Directory", [](const TempDir& d) { return d.path().string(); }},
    {"ParentIsAFile",
     [](const TempDir& d) { return (d.write_file("plain.bin", raw_frames(0, 1, 0)) / "x.bin").string(); }},
    {"ChdNotAvailable", [](const TempDir& d) { return d.write_file("disc.chd", bytes_of("MComprHD")).string(); }},
    {"ChdUpperCase", [](const TempDir& d) { return d.write_file("DISC.CHD", raw_frames(0, 4, 0)).string(); }},
    {"CueWithMissingBin",
     [](const TempDir& d) { return d.write_file("a.cue", bytes_of("FILE gone.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n")).string(); }},
    {"CueWithZeroByteBin",
     [](const TempDir& d) {
         // The file exists, so a mere existence check would let it through; it has to be refused
         // for having no data.
         d.write_file("zero.bin", {});
         return d.write_file("a.cue", bytes_of("FILE zero.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n")).string();
     }},
    {"CueWithWave",
     [](const TempDir& d) {
         d.write_file("d.bin", raw_frames(0, 4, 0));
         d.write_file("t2.wav", std::vector<uint8_t>(4096, 0));
         return d.write_file("a.cue", bytes_of("FILE d.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                                                "FILE t2.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"))
             .string();
     }},
    {"CueWithoutFile", [](const TempDir& d) { return d.write_file("a.cue", bytes_of("REM nothing here\n")).string(); }},
    {"CueIsADirectory",
     [](const TempDir& d) {
         // The extension sends this path to the cue parser, which then cannot read any text from a
         // directory.
         fs::create_directory(d.path() / "dir.cue");
         return (d.path() / "dir.cue").string();
     }},
    {"CueNamesADirectory",
     [](const TempDir& d) {
         fs::create_directory(d.path() / "sub.bin");
         return d.write_file("a.cue", bytes_of("FILE sub.bin BINARY\n")).string();
     }},
};

class ReaderRejects : public ::testing::TestWithParam<BadImageCase> {};

TEST_P(ReaderRejects, OpenFailsQuietly) {
    TempDir dir;
    std::string path = GetParam().setup(dir);
    ISOReader reader;
    EXPECT_FALSE(reader.Open(path));
    EXPECT_FALSE(reader.IsOpen());
    // An open reader has at least its default track, so a count of 0 shows that nothing of the
    // failed attempt was kept.
    EXPECT_EQ(reader.TrackCount(), 0u);
    EXPECT_EQ(reader.GetSectorCount(), 0u);
    EXPECT_TRUE(reader.GetBinPath().empty());
    // The facade has to refuse the same path with a null handle, which leaves the caller nothing
    // to close.
    EXPECT_EQ(iso_open(path.c_str()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Images, ReaderRejects, ::testing::ValuesIn(kBadImages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReaderRejects, UnreadableDirectory) {
    TempDir dir;
    fs::create_directory(dir.path() / "locked");
    std::vector<uint8_t> img = raw_frames(0, 2, 0);
    // Written before the mode changes, since a closed directory would refuse the new file as well.
    dir.write_file("locked/d.bin", img);
    ::chmod((dir.path() / "locked").c_str(), 0);
    ISOReader reader;
    // Root may still enter the directory; anyone else must get a quiet failure.
    bool opened = reader.Open((dir.path() / "locked" / "d.bin").string());
    // An EXPECT and not an ASSERT, because the test must go on and restore the directory's mode
    // even when this check fails.
    EXPECT_EQ(opened, ::geteuid() == 0);
    ::chmod((dir.path() / "locked").c_str(), 0700);
}

// A descriptor cut short, or one with the wrong type, leaves an image without a file system.
TEST(ReaderVolume, TruncatedOrWrongDescriptorIsNoFileSystem) {
    TempDir dir;
    std::vector<uint8_t> cooked = cooked_iso(24);
    // Ends 1000 bytes into sector 16. The volume name lies within those bytes, but a partial
    // sector is not readable, so the descriptor must count as absent. The raw variant stops 2000
    // bytes into the same sector.
    std::vector<uint8_t> truncated(cooked.begin(), cooked.begin() + 16 * 2048 + 1000);
    std::vector<uint8_t> raw_truncated = iso_cooked_to_raw(cooked);
    raw_truncated.resize(16 * 2352 + 2000);
    std::vector<uint8_t> wrong_type = cooked;
    wrong_type[16 * 2048] = 2;
    std::vector<uint8_t> wrong_magic = cooked;
    // Byte 3 of the sector is the first zero of "CD001", as the text starts at byte 1 behind the
    // type.
    wrong_magic[16 * 2048 + 3] = 'X';
    for (const auto& img : {truncated, raw_truncated, wrong_type, wrong_magic}) {
        ISOReader reader;
        // Opening succeeds in all four cases, because a missing file system is no reason to refuse
        // an image. Lookups and listings then come back empty.
        ASSERT_TRUE(reader.Open(dir.write_file("v.img", img).string()));
        EXPECT_TRUE(reader.GetVolumeID().empty());
        EXPECT_EQ(reader.GetRootDirectory(), (std::pair<uint32_t, uint32_t>{0, 0}));
        PS1::ISOFileEntry e;
        EXPECT_FALSE(reader.FindFile("SYSTEM.CNF", e));
        EXPECT_TRUE(reader.ListFiles("").empty());
    }
}

TEST(ReaderVolume, VolumeIdDropsSpacesAndNuls) {
    IsoImageSpec spec;
    spec.volume_id = "MY GAME DISC";
    TempDir dir;
    ISOReader reader;
    ASSERT_TRUE(reader.Open(dir.write_file("v.iso", build_iso9660(spec).cooked).string()));
    // The spaces between the words go as well, not just the padding at the end of the field.
    EXPECT_EQ(reader.GetVolumeID(), "MYGAMEDISC");
    EXPECT_TRUE(reader.ParseVolumeDescriptor());
}

TEST(ReaderLifecycle, ReopenDropsFirstAndCloseClearsEverything) {
    TempDir dir;
    fs::path a = dir.write_file("a.bin", raw_frames(0, 10, 1));
    fs::path b = dir.write_file("b.iso", cooked_iso(30));
    ISOReader reader;
    ASSERT_TRUE(reader.Open(a.string()));
    // Opened again without closing first. The count and the volume name must both come from the
    // second image, as the first one has neither 30 sectors nor a file system.
    ASSERT_TRUE(reader.Open(b.string()));
    EXPECT_EQ(reader.GetSectorCount(), 30u);
    EXPECT_EQ(reader.GetVolumeID(), "TEST_DISC");
    // A failed open does not bring back the disc that was open before: the reader ends up closed
    // and its volume name is gone.
    EXPECT_FALSE(reader.Open((dir.path() / "none.bin").string()));
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_TRUE(reader.GetVolumeID().empty());
    ASSERT_TRUE(reader.Open(b.string()));
    reader.Close();
    uint8_t buf[2352];
    // After closing, reads fail and the counts and the root directory are back at zero, as for a
    // reader that was never opened.
    EXPECT_FALSE(reader.ReadSector(0, buf));
    EXPECT_EQ(reader.GetSectorCount(), 0u);
    EXPECT_EQ(reader.TrackCount(), 0u);
    EXPECT_EQ(reader.GetRootDirectory(), (std::pair<uint32_t, uint32_t>{0, 0}));
}

TEST(ReaderReads, NullBufferFails) {
    TempDir dir;
    ISOReader reader;
    ASSERT_TRUE(reader.Open(dir.write_file("a.bin", raw_frames(0, 4, 1)).string()));
    // Sector 0 exists in both forms here, so the null buffer is the only possible cause of
    // failure.
    EXPECT_FALSE(reader.ReadSector(0, nullptr));
    EXPECT_FALSE(reader.ReadRawSector(0, nullptr));
}

// ---- the facade ----

struct HookCall {
    unsigned lba;
    int raw;
    int length;
};
// The hook is a plain function without a context argument, so its calls have to be collected in a
// global. Tests must clear it before the calls they want to count.
std::vector<HookCall> g_hook_calls;

void recording_hook(unsigned lba, int raw, uint8_t* buffer, int length) {
    g_hook_calls.push_back({lba, raw, length});
    // Finding this value in the buffer after a read proves that the hook was given the caller's
    // memory and that its change was kept.
    buffer[0] = 0x5A;  // the hook patches the caller's own buffer
}

// Installs the recording hook for each test and provides the same 20 sectors as a raw and as a
// cooked image.
class Facade : public ::testing::Test {
protected:
    void SetUp() override {
        g_hook_calls.clear();
        iso_set_sector_hook_for_tests(recording_hook);
        raw_path = dir.write_file("raw.bin", iso_cooked_to_raw(cooked_iso(20)));
        cooked_path = dir.write_file("cooked.iso", cooked_iso(20));
    }
    // The hook is shared by the whole process, so it has to be removed or tests outside this
    // fixture would have their sectors patched as well.
    void TearDown() override { iso_set_sector_hook_for_tests(nullptr); }
    TempDir dir;
    fs::path raw_path, cooked_path;
};

struct FacadeRead {
    const char* what;
    bool raw_image;
    // The lambdas bring calls with different arguments into one shape. The buffer passed in always
    // has 4000 bytes, even where the call is told of fewer.
    int (*read)(IsoHandle* h, uint8_t* buf);
    int result;
    std::vector<HookCall> hook;
};

TEST_F(Facade, EveryReadPassesTheSectorHookOnce) {
    // A successful sector read is reported once, with the bytes delivered as its length: 2352 even
    // for a buffer of 4000. Failed reads must not reach the hook, since they leave no sector to
    // patch. A buffer of 2351 bytes is one short and is refused, and the position record is not
    // sector data and bypasses the hook.
    const FacadeRead reads[] = {
        {"user sector, raw image", true, [](IsoHandle* h, uint8_t* b) { return iso_read_sector(h, 16, b); }, 1, {{16, 0, 2048}}},
        {"user sector, cooked image", false, [](IsoHandle* h, uint8_t* b) { return iso_read_sector(h, 3, b); }, 1, {{3, 0, 2048}}},
        {"raw sector", true, [](IsoHandle* h, uint8_t* b) { return iso_read_raw_sector(h, 19, b, 2352); }, 1, {{19, 1, 2352}}},
        {"raw sector, larger buffer", true, [](IsoHandle* h, uint8_t* b) { return iso_read_raw_sector(h, 0, b, 4000); }, 1, {{0, 1, 2352}}},
        {"raw sector of a cooked image", false, [](IsoHandle* h, uint8_t* b) { return iso_read_raw_sector(h, 0, b, 2352); }, 0, {}},
        {"raw sector, short buffer", true, [](IsoHandle* h, uint8_t* b) { return iso_read_raw_sector(h, 0, b, 2351); }, 0, {}},
        {"past the end", true, [](IsoHandle* h, uint8_t* b) { return iso_read_sector(h, 20, b); }, 0, {}},
        {"negative lba", true, [](IsoHandle* h, uint8_t* b) { return iso_read_sector(h, -1, b); }, 0, {}},
        {"negative lba raw", true, [](IsoHandle* h, uint8_t* b) { return iso_read_raw_sector(h, -5, b, 2352); }, 0, {}},
        {"null buffer", true, [](IsoHandle* h, uint8_t*) { return iso_read_sector(h, 0, nullptr); }, 0, {}},
        {"sub-channel Q", true,
         [](IsoHandle* h, uint8_t* b) -> int {
             // The call and the flag are folded into one result, so 1 means that both were right.
             int flag = 0;
             return iso_read_subq(h, 0, b, 12, &flag) && flag == 1;
         },
         1, {}},
    };
    for (const FacadeRead& r : reads) {
        IsoHandle* h = iso_open((r.raw_image ? raw_path : cooked_path).c_str());
        ASSERT_NE(h, nullptr);
        // Drops whatever was recorded while the image was being opened, so that just the read
        // under test is counted.
        g_hook_calls.clear();
        std::vector<uint8_t> buf(4000, 0);
        EXPECT_EQ(r.read(h, buf.data()), r.result) << r.what;
        // Fatal, because the loop below indexes the recorded calls by the number expected. For
        // reads without a hook call the loop does nothing, and the buffer is not looked at.
        ASSERT_EQ(g_hook_calls.size(), r.hook.size()) << r.what;
        for (size_t i = 0; i < r.hook.size(); ++i) {
            EXPECT_EQ(g_hook_calls[i].lba, r.hook[i].lba) << r.what;
            EXPECT_EQ(g_hook_calls[i].raw, r.hook[i].raw) << r.what;
            EXPECT_EQ(g_hook_calls[i].length, r.hook[i].length) << r.what;
            EXPECT_EQ(buf[0], 0x5A) << r.what;
        }
        iso_close(h);
    }
}

TEST_F(Facade, ReadsTheReadersBytes) {
    IsoHandle* h = iso_open(raw_path.c_str());
    ASSERT_NE(h, nullptr);
    iso_set_sector_hook_for_tests(nullptr);  // the mod runtime leaves sectors untouched
    uint8_t user[2048];
    ASSERT_EQ(iso_read_sector(h, 16, user), 1);
    // The literal is split because a hexadecimal escape takes in every hex digit that follows, and
    // the C and D of the text would become part of it.
    EXPECT_EQ(std::memcmp(user, "\x01" "CD001", 6), 0);
    uint8_t raw[2352];
    ASSERT_EQ(iso_read_raw_sector(h, 16, raw, 2352), 1);
    // In a raw frame the user data starts behind 12 sync bytes, 4 header bytes and 8 subheader
    // bytes, hence 24.
    EXPECT_EQ(std::memcmp(raw + 24, user, 2048), 0);
    EXPECT_EQ(iso_sector_count(h), 20u);
    EXPECT_EQ(iso_track_count(h), 1);
    EXPECT_EQ(iso_track_start_lba(h, 1), 0u);
    EXPECT_EQ(iso_track_is_audio(h, 1), 0);
    iso_close(h);
}

TEST_F(Facade, SubqFailuresLeaveTheFlag) {
    IsoHandle* h = iso_open(raw_path.c_str());
    ASSERT_NE(h, nullptr);
    uint8_t q[12];
    // Neither 0 nor 1, so any write to the flag by a failing call would be seen.
    int flag = 7;
    // One byte less than a whole record, which must be refused rather than filled in part.
    EXPECT_EQ(iso_read_subq(h, 0, q, 11, &flag), 0);
    EXPECT_EQ(iso_read_subq(h, 0, nullptr, 12, &flag), 0);
    EXPECT_EQ(iso_read_subq(h, 0, q, 12, nullptr), 0);
    EXPECT_EQ(iso_read_subq(nullptr, 0, q, 12, &flag), 0);
    EXPECT_EQ(flag, 7);
    iso_close(h);
}

TEST(FacadeNullHandle, NeutralAnswers) {
    uint8_t buf[2352];
    int flag = 0;
    EXPECT_EQ(iso_read_sector(nullptr, 0, buf), 0);
    EXPECT_EQ(iso_read_raw_sector(nullptr, 0, buf, 2352), 0);
    EXPECT_EQ(iso_read_subq(nullptr, 0, buf, 12, &flag), 0);
    EXPECT_EQ(iso_sector_count(nullptr), 0u);
    // A missing handle counts as a disc with one data track, whereas a closed reader reports no
    // tracks at all. The other queries answer 0.
    EXPECT_EQ(iso_track_count(nullptr), 1);
    EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_pregap_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_is_audio(nullptr, 1), 0);
    // Closing nothing is allowed, so callers can pass on the result of a failed open.
    iso_close(nullptr);
}

}  // namespace
