// ISO 9660 file access over cooked and raw images built by the tests: lookups by path, directory
// extents spanning sectors, partial reads, and malformed records and sizes read from the disc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/iso_reader.h"
#include "disc/iso_reader_c.h"
#include "tests/support/iso9660_writer.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using PS1::ISOFileEntry;
using PS1::ISOReader;

// The text is 68 bytes long, far less than a sector, so a read has to stop at the size in the
// directory record and not at the sector's end.
const std::string kSystemCnf = "BOOT = cdrom:\\ABCD_123.45;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";

// Without the i / 251 term the bytes would repeat every 256, and all 2048-byte sectors of a file
// would look alike. With it, seed 1 gives 1 at offset 0 and 1 + 8 = 9 at offset 2048, so a read of
// the wrong sector shows up in the comparison.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7 + i / 251);
    return v;
}

// SYSTEM.CNF and a boot file in the root; DATA holds 60 filler files and then MOVIE.STR, so its
// extent spans two sectors with the first padded by zeros after its last record.
IsoImage disc_layout() {
    IsoImageSpec spec;
    spec.files.push_back({"SYSTEM.CNF", bytes_of(kSystemCnf)});
    // 4000 bytes are one full sector and 1952 bytes of a second, so reading the file whole covers
    // a sector boundary and a partial last sector.
    spec.files.push_back({"ABCD_123.45", pattern(4000, 1)});
    // A directory record takes 33 bytes plus its identifier, here at least 45 in all, so no more
    // than 45 records fit in one 2048-byte sector. Sixty of them force the directory into a second
    // one.
    for (int i = 0; i < 60; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "DATA/FILLER%02d.DAT", i);
        spec.files.push_back({name, pattern(10, uint8_t(i))});
    }
    // Added last so that its record falls in the second sector of DATA. A lookup finds it only by
    // going on past the zero padding of the first sector.
    spec.files.push_back({"DATA/MOVIE.STR", pattern(5000, 9)});
    return build_iso9660(spec);
}

enum class Format { Cooked, Raw };

// Runs each test on the same file system stored in both sector formats. Sector numbers are the
// same in either one and only the byte stride differs, so the positions in layout serve as
// expected values for both.
class IsoFiles : public ::testing::TestWithParam<Format> {
protected:
    void SetUp() override {
        layout = disc_layout();
        // Guards the premise of the listing tests. If DATA fitted in one sector they would pass
        // without ever crossing a boundary; a fatal failure in SetUp keeps the test body from
        // running.
        ASSERT_EQ(layout.extent_size["DATA"], 4096u);
        std::vector<uint8_t> bytes = GetParam() == Format::Raw ? iso_cooked_to_raw(layout.cooked) : layout.cooked;
        path = dir.write_file(GetParam() == Format::Raw ? "disc.bin" : "disc.iso", bytes);
        ASSERT_TRUE(reader.Open(path.string()));
    }
    TempDir dir;
    IsoImage layout;
    fs::path path;
    ISOReader reader;
};

TEST_P(IsoFiles, VolumeDescriptorAndRoot) {
    uint8_t sector[2048];
    // ISO 9660 puts its volume descriptors at sector 16, after the system area. Type 1 marks the
    // primary one, which carries the volume name and the root directory record.
    ASSERT_TRUE(reader.ReadSector(16, sector));
    EXPECT_EQ(sector[0], 1);
    EXPECT_EQ(std::memcmp(sector + 1, "CD001", 5), 0);
    // disc_layout sets no volume name, so this is the image writer's default.
    EXPECT_EQ(reader.GetVolumeID(), "TEST_DISC");
    EXPECT_EQ(reader.GetRootDirectory(), std::make_pair(layout.extent_lba[""], layout.extent_size[""]));
    uint8_t raw[2352];
    // A cooked image stores just the 2048 user bytes of a sector, so there is no full 2352-byte
    // frame to return and the call has to fail.
    EXPECT_EQ(reader.ReadRawSector(16, raw), GetParam() == Format::Raw);
}

TEST_P(IsoFiles, ReadFileReturnsTheBytes) {
    std::vector<uint8_t> buf(2047, 0);
    // The limit is larger than the file, so the result must be the file's 68 bytes. The lower-case
    // name also has to match the upper-case record.
    size_t n = reader.ReadFile("system.cnf", buf.data(), 2047);
    ASSERT_EQ(n, kSystemCnf.size());
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + long(n)), kSystemCnf);

    std::vector<uint8_t> big(10000, 0);
    // The limit ends one byte before the sector does, so the reader must cut within a sector. The
    // next call has room for 10000 bytes and must stop at the file's 4000.
    EXPECT_EQ(reader.ReadFile("ABCD_123.45", big.data(), 2047), 2047u);
    EXPECT_EQ(reader.ReadFile("ABCD_123.45", big.data(), 10000), 4000u);
    EXPECT_TRUE(std::equal(big.begin(), big.begin() + 4000, pattern(4000, 1).begin()));
    EXPECT_EQ(reader.ReadFile("DATA\\MOVIE.STR", big.data(), 10000), 5000u);
    EXPECT_TRUE(std::equal(big.begin(), big.begin() + 5000, pattern(5000, 9).begin()));
    // A missing file and a null buffer both answer 0, so a caller cannot tell the two apart by the
    // result.
    EXPECT_EQ(reader.ReadFile("NOPE.BIN", big.data(), 10000), 0u);
    EXPECT_EQ(reader.ReadFile("SYSTEM.CNF", nullptr, 10000), 0u);
    EXPECT_EQ(reader.GetFileSize("DATA/MOVIE.STR"), 5000u);
    EXPECT_EQ(reader.GetFileSize("DATA/NONE.STR"), 0u);
}

TEST_P(IsoFiles, FindFileByPath) {
    // The name column is the last path component as spelled on the disc, whatever case or
    // separator the lookup used. A single leading separator is accepted for a root file, while
    // "DATA/" fails because nothing follows the separator.
    const struct {
        const char* path;
        bool found;
        const char* name;
    } cases[] = {
        {"SYSTEM.CNF", true, "SYSTEM.CNF"},
        {"system.cnf", true, "SYSTEM.CNF"},
        {"/SYSTEM.CNF", true, "SYSTEM.CNF"},
        {"\\SYSTEM.CNF", true, "SYSTEM.CNF"},
        {"SYSTEM.CNF;1", false, ""},  // the version is not part of the name
        {"DATA/MOVIE.STR", true, "MOVIE.STR"},
        {"DATA\\MOVIE.STR", true, "MOVIE.STR"},
        {"data/movie.str", true, "MOVIE.STR"},
        {"DATA/FILLER00.DAT", true, "FILLER00.DAT"},
        {"DATA", true, "DATA"},
        {"DATA/", false, ""},
        {"A/B/C.DAT", false, ""},      // only one directory level
        {"\\DATA/MOVIE.STR", false, ""},  // split at the slash: directory "\DATA" does not exist
        {"MOVIE.STR", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        ISOFileEntry e;
        // Fatal on a wrong result, because the name check below has meaning only for an entry the
        // lookup filled.
        ASSERT_EQ(reader.FindFile(c.path, e), c.found) << c.path;
        if (c.found) {
            EXPECT_EQ(e.name, c.name) << c.path;
        }
    }
    ISOFileEntry dir_entry;
    ASSERT_TRUE(reader.FindFile("DATA", dir_entry));
    EXPECT_TRUE(dir_entry.is_directory);
    EXPECT_EQ(dir_entry.lba, layout.extent_lba["DATA"]);
    ISOFileEntry movie;
    ASSERT_TRUE(reader.FindFile("DATA\\MOVIE.STR", movie));
    EXPECT_FALSE(movie.is_directory);
    EXPECT_EQ(movie.lba, layout.extent_lba["DATA/MOVIE.STR"]);
    EXPECT_EQ(movie.size, 5000u);
}

TEST_P(IsoFiles, ListingsSpanSectorsAndSkipDotEntries) {
    std::vector<ISOFileEntry> data = reader.ListFiles("data");
    // Sixty fillers plus the movie; the records for the directory itself and its parent would make
    // it 63 if they were not skipped.
    ASSERT_EQ(data.size(), 61u);
    EXPECT_EQ(data.front().name, "FILLER00.DAT");
    EXPECT_EQ(data.back().name, "MOVIE.STR");
    std::vector<ISOFileEntry> root = reader.ListFiles("");
    std::vector<std::string> names;
    for (const auto& e : root) names.push_back(e.name);
    // The names come back in the order of their records on the disc, not sorted.
    EXPECT_EQ(names, (std::vector<std::string>{"SYSTEM.CNF", "ABCD_123.45", "DATA"}));
    EXPECT_TRUE(reader.ListFiles("SYSTEM.CNF").empty());  // not a directory
    EXPECT_TRUE(reader.ListFiles("NONE").empty());
    EXPECT_TRUE(reader.ListFilesByLBA(0, 2048).empty());
    // A size of 0 passed in directly lists nothing. This differs from a subdirectory record whose
    // size field is 0, for which the damage table expects one sector to be searched.
    EXPECT_TRUE(reader.ListFilesByLBA(layout.extent_lba[""], 0).empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, IsoFiles, ::testing::Values(Format::Cooked, Format::Raw),
                         [](const auto& info) { return info.param == Format::Raw ? std::string("Raw") : std::string("Cooked"); });

// ---- damaged file systems ----

// Offset in the image of the directory record whose identifier starts with `id`, inside the
// extent at `lba`.
size_t record_offset(const std::vector<uint8_t>& img, uint32_t lba, uint32_t size, const std::string& id) {
    // Walks byte by byte instead of following record lengths, and accepts a position where the
    // identifier matches and both length fields are plausible. The loop bound keeps the compared
    // bytes inside the extent.
    size_t start = size_t(lba) * 2048;
    for (size_t p = start; p + 33 + id.size() <= start + size; ++p)
        if (img[p + 32] >= id.size() && std::memcmp(&img[p + 33], id.data(), id.size()) == 0 && img[p] > 33) return p;
    // Not fatal, since a function returning a value cannot use the ASSERT macros. The test is
    // already marked as failed when the caller goes on with offset 0.
    ADD_FAILURE() << "no record " << id;
    return 0;
}

// ISO 9660 stores these numbers twice, little-endian and then big-endian. Only the first copy is
// changed here, and that is the one the expected results depend on. For example 0xFFFFF800 is
// written as 00 F8 FF FF.
void put_le32(std::vector<uint8_t>& img, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) img[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Damage is done to the cooked bytes by a lambda without captures, so that it fits a plain
// function pointer. The lookups then state what must still be found and what must be lost.
struct DamageCase {
    const char* name;
    void (*damage)(IsoImage& image);
    // Lookups after the damage: path and whether it is still found.
    std::vector<std::pair<const char*, bool>> lookups;
};

// Offsets inside a directory record are 2 for the extent's sector, 10 for its size and 32 for the
// identifier length. The root record sits at byte 156 of the descriptor in sector 16, which gives
// 156 + 2 = 158 and 156 + 10 = 166.
const DamageCase kDamage[] = {
    {"SubdirectorySizeZeroListsOneSector",
     [](IsoImage& im) {
         // One sector is still searched, so the first filler is found while the movie, in the
         // second sector, is lost.
         put_le32(im.cooked, record_offset(im.cooked, im.extent_lba[""], im.extent_size[""], "DATA") + 10, 0);
     },
     {{"DATA/FILLER00.DAT", true}, {"DATA/MOVIE.STR", false}, {"SYSTEM.CNF", true}}},
    {"HugeDirectorySizeIsBoundedByTheImage",
     [](IsoImage& im) {
         // The value stands for 2097151 sectors. The walk has to end where the image does and
         // still find the entries of the two real sectors.
         put_le32(im.cooked, record_offset(im.cooked, im.extent_lba[""], im.extent_size[""], "DATA") + 10, 0xFFFFF800u);
     },
     {{"DATA/MOVIE.STR", true}, {"DATA/FILLER59.DAT", true}}},
    {"HugeRootSizeIsBoundedByTheImage",
     [](IsoImage& im) { put_le32(im.cooked, 16 * 2048 + 166, 0xFFFFFFFFu); },
     {{"SYSTEM.CNF", true}, {"DATA/MOVIE.STR", true}}},
    {"DirectoryExtentBeyondTheImage",
     [](IsoImage& im) {
         put_le32(im.cooked, record_offset(im.cooked, im.extent_lba[""], im.extent_size[""], "DATA") + 2, 0x7FFFFFF0u);
     },
     {{"DATA/MOVIE.STR", false}, {"SYSTEM.CNF", true}}},
    {"RootExtentBeyondTheImage",
     [](IsoImage& im) { put_le32(im.cooked, 16 * 2048 + 158, 100000); },
     {{"SYSTEM.CNF", false}, {"DATA/MOVIE.STR", false}}},
    {"IdentifierLongerThanItsRecordIsSkipped",
     [](IsoImage& im) {
         // The record's own length stays intact, so the walk can step over it and reach the
         // entries behind it.
         im.cooked[record_offset(im.cooked, im.extent_lba[""], im.extent_size[""], "SYSTEM.CNF") + 32] = 250;
     },
     {{"SYSTEM.CNF", false}, {"ABCD_123.45", true}, {"DATA/MOVIE.STR", true}}},
    {"ZeroIdentifierLengthIsSkipped",
     [](IsoImage& im) {
         im.cooked[record_offset(im.cooked, im.extent_lba[""], im.extent_size[""], "SYSTEM.CNF") + 32] = 0;
     },
     {{"SYSTEM.CNF", false}, {"ABCD_123.45", true}}},
    {"ShortRecordLengthIsSkipped",
     [](IsoImage& im) {
         size_t at = record_offset(im.cooked, im.extent_lba[""], im.extent_size[""], "SYSTEM.CNF");
         // 32 bytes or less is no record; the walk moves on by that length into garbage.
         im.cooked[at] = 32;
     },
     {{"SYSTEM.CNF", false}}},
    {"RecordRunningPastTheExtentEndsTheWalk",
     [](IsoImage& im) {
         put_le32(im.cooked, 16 * 2048 + 166, 1);  // root of 1 byte: one sector read, walk stops at byte 1
     },
     {{"SYSTEM.CNF", false}}},
};

// Only the parameterised tests use this class; they are registered with the prefix "Records/". The
// plain tests that share its name do not go through it.
class IsoDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(IsoDamage, LookupsStayInBounds) {
    IsoImage image = disc_layout();
    // Applied once, before the raw conversion, so that both formats carry the same damage.
    GetParam().damage(image);
    TempDir dir;
    for (Format f : {Format::Cooked, Format::Raw}) {
        ISOReader reader;
        std::vector<uint8_t> bytes = f == Format::Raw ? iso_cooked_to_raw(image.cooked) : image.cooked;
        ASSERT_TRUE(reader.Open(dir.write_file("d.img", bytes).string()));
        for (const auto& [path, found] : GetParam().lookups) {
            ISOFileEntry e;
            EXPECT_EQ(reader.FindFile(path, e), found) << path;
        }
        // The results are dropped on purpose: on a damaged image it is enough that a listing
        // returns.
        reader.ListFiles("");
        reader.ListFiles("DATA");
    }
}

INSTANTIATE_TEST_SUITE_P(Records, IsoDamage, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IsoDamage, FailedSecondSectorGivesShortRead) {
    IsoImageSpec spec;
    spec.files.push_back({"BIG.DAT", pattern(4000, 3)});
    IsoImage image = build_iso9660(spec);
    image.cooked.resize(image.cooked.size() - 2048);  // the file's second sector is gone
    TempDir dir;
    ISOReader reader;
    ASSERT_TRUE(reader.Open(dir.write_file("d.iso", image.cooked).string()));
    std::vector<uint8_t> buf(4000);
    // The sector read before the failure still counts, so the result is 2048 and neither 0 nor the
    // 4000 in the directory record.
    EXPECT_EQ(reader.ReadFile("BIG.DAT", buf.data(), 4000), 2048u);
}

TEST(IsoDamage, ImageWithoutFileSystem) {
    TempDir dir;
    ISOReader reader;
    // Forty frames are enough for sector 16 to exist, so it is the content that rules out a file
    // system. Opening still succeeds, as a disc need not have one.
    ASSERT_TRUE(reader.Open(dir.write_file("audio.bin", raw_frames(0, 40, 0)).string()));
    ISOFileEntry e;
    EXPECT_FALSE(reader.FindFile("SYSTEM.CNF", e));
    EXPECT_TRUE(reader.ListFiles("").empty());
    EXPECT_TRUE(reader.ListFiles("DATA").empty());
    uint8_t buf[16];
    EXPECT_EQ(reader.ReadFile("SYSTEM.CNF", buf, sizeof buf), 0u);
}

TEST(IsoRecords, ParseDirectoryRecord) {
    auto record = [](std::vector<uint8_t> id, uint8_t flags) {
        // The 33 fixed bytes and the identifier are padded to an even length: one identifier byte
        // gives 34 without padding, and "Readme.Txt;1" with 12 gives 33 + 12 + 1 = 46.
        std::vector<uint8_t> r(33 + id.size() + (id.size() % 2 ? 0 : 1), 0);
        r[0] = uint8_t(r.size());
        // Little-endian values for the sector, 0x1234, and the size, 0x0800. Just the low bytes
        // are set, as the rest of the record starts out as zero.
        r[2] = 0x34, r[3] = 0x12;
        r[10] = 0x00, r[11] = 0x08;
        r[25] = flags;
        r[32] = uint8_t(id.size());
        std::copy(id.begin(), id.end(), r.begin() + 33);
        return r;
    };
    // The identifiers 0 and 1 stand for the directory itself and its parent and come back as "."
    // and "..". The parser accepts them, and leaving them out is up to the listing. A name is cut
    // at the semicolon, keeps its case and a trailing dot, and may end up empty.
    const struct {
        std::vector<uint8_t> rec;
        bool ok;
        const char* name;
        bool dir;
    } cases[] = {
        {record({0x00}, 2), true, ".", true},
        {record({0x01}, 2), true, "..", true},
        {record(bytes_of("Readme.Txt;1"), 0), true, "Readme.Txt", false},
        {record(bytes_of("NOVERSION."), 0), true, "NOVERSION.", false},
        {record(bytes_of(";1"), 0), true, "", false},
    };
    for (const auto& c : cases) {
        ISOFileEntry e;
        ASSERT_EQ(ISOReader::ParseDirectoryRecord(c.rec.data(), c.rec.size(), e), c.ok);
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.is_directory, c.dir);
        EXPECT_EQ(e.lba, 0x1234u);
        EXPECT_EQ(e.size, 0x800u);
    }
    std::vector<uint8_t> r = record(bytes_of("A.B;1"), 0);
    ISOFileEntry e;
    // The record states 38 bytes and 37 are offered, so parsing has to refuse it instead of
    // reading past the buffer.
    EXPECT_FALSE(ISOReader::ParseDirectoryRecord(r.data(), r.size() - 1, e));  // longer than what is there
    EXPECT_FALSE(ISOReader::ParseDirectoryRecord(nullptr, 100, e));
    // One less than the 33 bytes of the fixed part, so the record cannot even hold its identifier
    // length.
    r[0] = 32;
    EXPECT_FALSE(ISOReader::ParseDirectoryRecord(r.data(), r.size(), e));
    EXPECT_EQ(ISOReader::Read733(r.data() + 2), 0x1234u);
}

}  // namespace
