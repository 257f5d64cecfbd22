// Disc identity over images built by the tests: boot serial and region, the TOC fingerprint
// (checked against sha256sum of the text it stands for), the CRC-32 of the data file (checked
// against zlib), and the netplay expectation rules with their exact messages.
#include "disc/disc_identity.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_output.h"
#include "tests/support/iso9660_writer.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using KrovanethV4::DiscIdentity;
using KrovanethV4::NetplayDiscExpect;

// Builds a cooked image, 2048 bytes to a sector, whose only listed file is SYSTEM.CNF. min_sectors
// pads the end with zeros to fix the lead-out a test expects; an image that is already longer is
// never cut.
std::vector<uint8_t> iso_with_system_cnf(const std::string& cnf, uint32_t min_sectors = 0) {
    IsoImageSpec spec;
    // The trailing spaces and tab are there to be trimmed: the identity must report "GAME DISC".
    spec.volume_id = "GAME DISC  \t ";
    spec.files.push_back({"SYSTEM.CNF", bytes_of(cnf)});
    std::vector<uint8_t> img = build_iso9660(spec).cooked;
    if (img.size() < size_t(min_sectors) * 2048) img.resize(size_t(min_sectors) * 2048, 0);
    return img;
}

// An independent reference for the CRC under test. The inner crc32 call with Z_NULL only returns
// zlib's starting value; the outer one runs over the whole file, read into memory at once.
uint32_t zlib_crc_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return uint32_t(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

// Hashes the text with the system's sha256sum, so the expected fingerprint does not come from the
// code being tested. The tool prints 64 hex digits and then the file name, which substr cuts off.
std::string sha256sum_of_text(const TempDir& dir, const std::string& text) {
    fs::path file = dir.write_file("toc.txt", bytes_of(text));
    std::string out;
    EXPECT_TRUE(run_and_capture_stdout({"sha256sum", file.string()}, &out));
    return out.substr(0, 64);
}

// The short form for tests that are not about the CRC: with both flags false, none is computed. An
// empty expected serial means that no serial is expected.
DiscIdentity identify(const fs::path& p, const std::string& expected = "", const NetplayDiscExpect* expect = nullptr) {
    return KrovanethV4::identify_disc(p, expected, 0, false, false, expect);
}

// A two-file dump: 40 data sectors, then 300 audio frames whose first 150 are the pregap. On the
// disc the pregap therefore starts at LBA 40, track 2 at 40 + 150 = 190, and the lead-out lies at
// 40 + 300 = 340.
class TwoTrackDisc : public ::testing::Test {
protected:
    // Runs before each test, in a new directory, so no test sees files left by another.
    void SetUp() override {
        data = dir.write_file("game (Track 1).bin",
                              iso_cooked_to_raw(iso_with_system_cnf("BOOT = cdrom:\\ABCD_123.45;1\r\nTCB = 4\r\n", 40)));
        dir.write_file("game (Track 2).bin", raw_frames(0, 300, 0x10));
        // INDEX positions count from the start of their own file, so track 2 is written at
        // 00:00:00 and 00:02:00 although it follows 40 sectors of data on the disc.
        cue = dir.write_file("game.cue", bytes_of("FILE \"game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                                  "FILE \"game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
                                                  "    INDEX 01 00:02:00\n"));
    }
    TempDir dir;
    fs::path data, cue;
};

TEST_F(TwoTrackDisc, IdentifiesTheCueSheetDump) {
    uint32_t zlib_crc = zlib_crc_of(data);
    // Passing zlib's value as the expected CRC tests two things at once: the computed value itself
    // and the comparison behind crc_match.
    DiscIdentity id = KrovanethV4::identify_disc(cue, "", zlib_crc, true, true, nullptr);
    EXPECT_TRUE(id.readable);
    EXPECT_TRUE(id.iso9660);
    EXPECT_EQ(id.volume_id, "GAME DISC");
    // The boot file ABCD_123.45 becomes the serial by turning the underscore into a dash and
    // dropping the dot. The prefix ABCD belongs to no known region, so the region stays empty
    // while the serial is still reported.
    EXPECT_EQ(id.serial, "ABCD-12345");
    EXPECT_EQ(id.region, "");
    EXPECT_TRUE(id.cue_mounted);
    EXPECT_FALSE(id.bin_fallback || id.cue_substituted);
    EXPECT_TRUE(id.toc_opened);
    EXPECT_EQ(id.track_count, 2);
    EXPECT_EQ(id.leadout_lba, 340u);
    EXPECT_TRUE(id.crc_computed);
    EXPECT_EQ(id.crc32, zlib_crc);  // the data file only, not the audio track
    EXPECT_TRUE(id.crc_check);
    EXPECT_TRUE(id.crc_match);
    EXPECT_TRUE(id.netplay_ok);
    EXPECT_TRUE(id.error.empty()) << id.error;

    // The exact text the fingerprint stands for, newline at the end included. Changing a single
    // byte of this layout changes every fingerprint, and with it any fingerprint that a netplay
    // expectation requires.
    std::string text = "krovaneth-toc-v1\ntracks=2\nleadout=340\nt=1,a=0,start=0,pregap=0\nt=2,a=1,start=190,pregap=40\n";
    EXPECT_EQ(id.toc_fingerprint, sha256sum_of_text(dir, text));
}

// Opening the data BIN by itself must still find the cue sheet beside it; otherwise the audio
// track would be lost and the track count would be 1.
TEST_F(TwoTrackDisc, DataBinAloneSubstitutesTheCue) {
    DiscIdentity id = identify(data);
    EXPECT_TRUE(id.cue_substituted);
    EXPECT_TRUE(id.cue_mounted);
    EXPECT_EQ(id.track_count, 2);
    EXPECT_EQ(id.serial, "ABCD-12345");
    EXPECT_FALSE(id.crc_computed);
}

// Without a sheet the whole image is one data track from LBA 0, with the lead-out at its sector
// count, here the 1000 sectors it is padded to.
TEST(DiscIdentityToc, SingleTrackFingerprint) {
    TempDir dir;
    fs::path iso = dir.write_file("one.iso", iso_with_system_cnf("BOOT=cdrom:\\SLUS_000.01;1\n", 1000));
    DiscIdentity id = identify(iso);
    EXPECT_EQ(id.track_count, 1);
    EXPECT_EQ(id.leadout_lba, 1000u);
    EXPECT_EQ(id.toc_fingerprint,
              sha256sum_of_text(dir, "krovaneth-toc-v1\ntracks=1\nleadout=1000\nt=1,a=0,start=0,pregap=0\n"));
    EXPECT_EQ(id.serial, "SLUS-00001");
    EXPECT_EQ(id.region, "NTSC-U");
}

// An empty serial or region means that none may be reported, and the test compares that as
// strictly as a value.
struct SerialCase {
    const char* name;
    const char* system_cnf;
    const char* serial;
    const char* region;
};

// Serials are expected in upper case with a dash, whatever the boot line uses. A boot name that is
// not a serial does not end the search: after MAIN.EXE the next cdrom: path is tried, even on a
// REM line. A directory name long enough to push the boot file past the length limit yields no
// serial, and neither does a prefix with a digit in it.
const SerialCase kSerials[] = {
    {"BackslashBootLine", "BOOT = cdrom:\\ABCD_123.45;1\r\n", "ABCD-12345", ""},
    {"SlashUpperCaseTag", "BOOT=CDROM:/abcd_123.45;1\n", "ABCD-12345", ""},
    {"NestedDirectory", "BOOT = cdrom:\\GAME\\WXYZ_123.45;1\n", "WXYZ-12345", ""},
    {"NonSerialNameSearchGoesOn", "BOOT = cdrom:\\MAIN.EXE;1\nREM cdrom:\\SCES_000.01;1\n", "SCES-00001", "PAL"},
    {"PathCutAt33Characters", "BOOT = cdrom:\\AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\\SLUS_000.01;1\n", "", ""},
    {"NoBootLine", "TCB = 4\n", "", ""},
    {"LowerCaseUsPrefix", "BOOT = cdrom:\\slus_012.34;1\n", "SLUS-01234", "NTSC-U"},
    {"JapanesePrefix", "BOOT = cdrom:\\SLPM_860.01;1\n", "SLPM-86001", "NTSC-J"},
    {"DemoPrefix", "BOOT = cdrom:\\SCED_123.45;1\n", "SCED-12345", "PAL"},
    {"DigitInPrefixIsNoSerial", "BOOT = cdrom:\\LSP9_123.45;1\n", "", ""},
    {"EspmPrefix", "BOOT = cdrom:\\ESPM_700.01;1\n", "ESPM-70001", "NTSC-J"},
};

class BootSerial : public ::testing::TestWithParam<SerialCase> {};

TEST_P(BootSerial, FromSystemCnf) {
    TempDir dir;
    // Both image formats carry the boot line in the scanned bytes.
    for (bool raw : {false, true}) {
        // The same cooked image serves both rounds; only the second wraps it into raw 2352-byte
        // sectors, so a difference in the results comes from the format.
        std::vector<uint8_t> cooked = iso_with_system_cnf(GetParam().system_cnf, 30);
        fs::path p = dir.write_file(raw ? "d.bin" : "d.iso", raw ? iso_cooked_to_raw(cooked) : cooked);
        DiscIdentity id = identify(p);
        EXPECT_TRUE(id.iso9660);
        EXPECT_EQ(id.serial, GetParam().serial);
        EXPECT_EQ(id.region, GetParam().region);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, BootSerial, ::testing::ValuesIn(kSerials),
                         [](const auto& info) { return std::string(info.param.name); });

// A match means that the expected text, or its boot-file form, occurs in the scanned bytes, not
// that it equals the serial found. The lower-case abcd-12345 is therefore accepted, and so is the
// volume identifier.
TEST(DiscIdentitySerial, ExpectedSerialMatching) {
    TempDir dir;
    fs::path p = dir.write_file("d.iso", iso_with_system_cnf("BOOT = cdrom:\\ABCD_123.45;1\n", 30));
    const struct {
        const char* expected;
        bool match;
        const char* region;
    } cases[] = {
        {"abcd-12345", true, ""},       // through its boot-file form ABCD_123.45
        {"ABCD_123.45", true, ""},      // its own text
        {"ZZZZ-99999", false, ""},
        {"GAME DISC", true, ""},        // any text in the scanned bytes, here the volume identifier
    };
    for (const auto& c : cases) {
        DiscIdentity id = identify(p, c.expected);
        // Set whenever a serial was passed in, also when it does not match, so that a mismatch can
        // be told from having nothing to compare.
        EXPECT_TRUE(id.serial_expected);
        EXPECT_EQ(id.serial_match, c.match) << c.expected;
        EXPECT_EQ(id.region, c.region);
    }
    EXPECT_FALSE(identify(p).serial_expected);
}

TEST(DiscIdentityFailures, SmallCookedImageHasNoProbe) {
    TempDir dir;
    std::vector<uint8_t> img = iso_with_system_cnf("BOOT = cdrom:\\SLUS_000.01;1\n");
    // The volume descriptor fills sector 16, bytes 32768 to 34815, so a full one needs 17 * 2048 =
    // 34816 bytes. This image is one byte short: it can be read, but the descriptor is not probed.
    img.resize(34815);
    DiscIdentity id = identify(dir.write_file("small.iso", img), "slus-00001");
    EXPECT_TRUE(id.readable);
    EXPECT_FALSE(id.iso9660);
    EXPECT_EQ(id.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
    EXPECT_EQ(id.region, "NTSC-U");  // from the expected serial
    // The expected serial gives the region but never counts as found: the boot line is not
    // reported from an image without a recognised descriptor.
    EXPECT_FALSE(id.serial_match);
    EXPECT_TRUE(id.serial.empty());
}

TEST(DiscIdentityFailures, MissingDataFile) {
    TempDir dir;
    // Only the sheet is written, so g.bin is missing and the message has to name both files.
    fs::path cue = dir.write_file("g.cue", bytes_of("FILE g.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"));
    // A default expectation requires nothing, yet netplay is still refused, because without a TOC
    // there is nothing to compare.
    NetplayDiscExpect expect;
    DiscIdentity id = identify(cue, "", &expect);
    EXPECT_FALSE(id.readable);
    EXPECT_FALSE(id.toc_opened);
    EXPECT_EQ(id.error, "The cue sheet \"g.cue\" references files that are not next to it: \"g.bin\".");
    EXPECT_FALSE(id.netplay_ok);
    EXPECT_EQ(id.netplay_message, "Disc TOC could not be opened for netplay.");

    DiscIdentity plain = identify(dir.path() / "none.iso");
    EXPECT_EQ(plain.error, "Could not open the disc image or its CUE-referenced BIN file.");
    EXPECT_FALSE(plain.netplay_ok);  // no expectation, but no TOC either
    EXPECT_EQ(plain.track_count, 0);
    EXPECT_TRUE(plain.toc_fingerprint.empty());
}

TEST(DiscIdentityFailures, ChdIsReportedThroughTheReader) {
    TempDir dir;
    // Only the eight-byte tag that starts a CHD file, with no header after it, so opening it has
    // to fail.
    fs::path chd = dir.write_file("disc.chd", bytes_of("MComprHD"));
    NetplayDiscExpect expect;
    // Either requirement would refuse an ordinary single-track image. Setting both shows that a
    // CHD that does not open skips these rules, unlike the missing BIN above, which is refused.
    expect.require_cue = true;
    expect.required_tracks = 3;
    DiscIdentity id = identify(chd, "SCES-00001", &expect);
    EXPECT_FALSE(id.readable);
    EXPECT_FALSE(id.toc_opened);
    EXPECT_EQ(id.error, "Could not open or decode the CHD disc image.");
    EXPECT_TRUE(id.netplay_ok);  // never held against the expectation
    EXPECT_TRUE(id.netplay_message.empty());
}

struct ExpectCase {
    const char* name;
    // Filled by position in the table: cue required, track count, whether the lead-out is checked,
    // the lead-out, the fingerprint. A track count of 0 and an empty fingerprint require nothing;
    // the lead-out has its own flag, and its number is ignored while that is false.
    NetplayDiscExpect expect;
    bool ok;
    const char* message;
};

class NetplayExpect : public ::testing::TestWithParam<ExpectCase> {};

TEST_P(NetplayExpect, OnSingleTrackBin) {
    TempDir dir;
    // One bare BIN for all cases: one track, lead-out 25 and no cue sheet. The expected messages
    // quote these numbers.
    fs::path bin = dir.write_file("d.bin", iso_cooked_to_raw(iso_with_system_cnf("BOOT = cdrom:\\SLES_000.01;1\n", 25)));
    NetplayDiscExpect e = GetParam().expect;
    // The table cannot know the fingerprint of an image built at run time, so "*" is replaced by
    // the one from a first pass without an expectation.
    if (e.required_disc_fp == "*") e.required_disc_fp = identify(bin).toc_fingerprint;
    DiscIdentity id = identify(bin, "", &e);
    EXPECT_EQ(id.netplay_ok, GetParam().ok);
    EXPECT_EQ(id.netplay_message, GetParam().message);
}

// Messages are compared whole, so rewording one means changing it here too. Only the first broken
// rule is reported: the case that requires both a cue and three tracks gets the cue message.
const ExpectCase kExpectations[] = {
    {"NothingRequired", {}, true, ""},
    {"TrackCount", {false, 3, false, 0, ""}, false,
     "Disc has 1 track(s); netplay requires 3 (use the supported multi-track .cue dump)."},
    {"RequireCueComesFirst", {true, 3, false, 0, ""}, false,
     "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
    {"MatchingTrackCount", {false, 1, false, 0, ""}, true, ""},
    {"LeadOut", {false, 0, true, 99, ""}, false, "Disc lead-out LBA 25 != required 99."},
    {"MatchingLeadOut", {false, 0, true, 25, ""}, true, ""},
    {"Fingerprint", {false, 0, false, 0, "00"}, false, "Disc TOC fingerprint does not match this build's required dump."},
    {"MatchingFingerprint", {false, 1, true, 25, "*"}, true, ""},
};

INSTANTIATE_TEST_SUITE_P(Rules, NetplayExpect, ::testing::ValuesIn(kExpectations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NetplayExpectRules, CueWithFallbackIsNotACompleteCue) {
    TempDir dir;
    dir.write_file("d.bin", iso_cooked_to_raw(iso_with_system_cnf("x", 25)));
    // The file exists, so it is its WAVE type and not its absence that makes the reader fall back
    // to the BIN.
    dir.write_file("t.wav", {1, 2});
    fs::path cue = dir.write_file("d.cue", bytes_of("FILE d.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                                                    "FILE t.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"));
    NetplayDiscExpect e;
    e.require_cue = true;
    // The path given ends in .cue, and that alone must not satisfy require_cue: after the fallback
    // the audio track is not mounted, so the result is the same refusal a bare BIN gets.
    DiscIdentity id = identify(cue, "", &e);
    EXPECT_TRUE(id.bin_fallback);
    EXPECT_TRUE(id.toc_opened);  // the fallback BIN opens
    EXPECT_FALSE(id.netplay_ok);
    EXPECT_EQ(id.netplay_message, "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
}

}  // namespace
