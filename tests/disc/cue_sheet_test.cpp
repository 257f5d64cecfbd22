// Cue sheet parsing: which lines make files and tracks, how FILE names resolve next to the sheet,
// and the sheet queries that the reader and path resolution rely on.
#include "disc/cue_sheet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using KrovanethV4::CueSheet;

// One line per sheet: files as name:B(inary)/-:E(xists)/-, tracks as number:A/D:file:index0?:index1.
std::string summary(const CueSheet& s) {
    // The summary always begins with ok or unreadable, so a sheet that opens but yields nothing is
    // plain "ok". Comparing one string checks the count, the order and the printed fields of files
    // and tracks together, so an extra file or track fails a case just as a missing one does.
    std::string out = s.ok ? "ok" : "unreadable";
    for (const auto& f : s.files)
        out += " F(" + f.name + ":" + (f.binary ? "B" : "-") + (f.exists ? "E" : "-") + ")";
    // A track carries the index of its file in the list printed before it, not a name. An audio
    // track 2 in the first file, with INDEX 00 at 00:00:00 and INDEX 01 at 00:02:00, prints as
    // T(2A:0:0/150), since two seconds are 150 frames.
    for (const auto& t : s.tracks) {
        out += " T(" + std::to_string(t.number) + (t.audio ? "A" : "D") + ":" + std::to_string(t.file_index) + ":";
        // An INDEX 00 at position 0 is a real position, so has_index0 and not the number decides
        // whether it is printed.
        if (t.has_index0) out += std::to_string(t.index0) + "/";
        out += std::to_string(t.index1) + ")";
    }
    return out;
}

// The name becomes part of the gtest name, so it must be unique and hold only letters, digits and
// underscores. The text is measured with strlen, so a sheet with a zero byte inside would be cut
// short there.
struct CueCase {
    const char* name;
    const char* text;
    const char* expected;
};

class CueSheetParse : public ::testing::TestWithParam<CueCase> {};

TEST_P(CueSheetParse, GivesFilesAndTracks) {
    TempDir dir;
    dir.write_file("a.bin", {1});
    dir.write_file("Track 02 (Audio).bin", {1});
    dir.write_file("lower.bin", {1});
    // The directory has to exist before the file in it, which the case with a backslash in its
    // FILE name looks for.
    fs::create_directories(dir.path() / "sub");
    dir.write_file("sub/inner.bin", {1});
    // The text goes out byte for byte without its terminating zero, so carriage returns, a
    // byte-order mark and control bytes reach the parser as the case wrote them.
    fs::path cue = dir.write_file("disc.cue", std::vector<uint8_t>(GetParam().text, GetParam().text + std::strlen(GetParam().text)));
    EXPECT_EQ(summary(KrovanethV4::parse_cue_sheet(cue)), GetParam().expected);
}

// Positions are expected in frames, 75 to the second: 01:02:03 is (1 * 60 + 2) * 75 + 3 = 4653.
// Names are expected as the sheet spells them, even when the file found on disk differs in case or
// separator. A track shows up only once its INDEX 01 is read, which is why a TRACK line followed
// by a new FILE line leaves none.
const CueCase kCueCases[] = {
    {"SingleDataTrack", "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n",
     "ok F(a.bin:BE) T(1D:0:0)"},
    {"CrLfAndLowerCaseCommands", "file \"a.bin\" binary\r\n track 1 mode2/2352\r\n index 1 00:00:05\r\n",
     "ok F(a.bin:BE) T(1D:0:5)"},
    {"QuotedNameKeepsSpacesAndParens", "FILE \"Track 02 (Audio).bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
     "ok F(Track 02 (Audio).bin:BE) T(2A:0:0)"},
    {"QuoteRightAfterFile", "FILE\"a.bin\" BINARY\n", "ok F(a.bin:BE)"},
    {"FileOnlyAsAPrefix", "FILES a.bin BINARY\nFILENAME a.bin\n", "ok"},
    {"UnquotedNameLowerCaseType", "FILE a.bin binary\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n", "ok F(a.bin:BE) T(1D:0:0)"},
    {"UpperCaseNameFindsLowerCaseFile", "FILE \"LOWER.BIN\" BINARY\n", "ok F(LOWER.BIN:BE)"},
    {"BackslashesResolveAsSlashes", "FILE \"sub\\inner.bin\" BINARY\n", "ok F(sub\\inner.bin:BE)"},
    {"MissingFile", "FILE \"gone.bin\" BINARY\n", "ok F(gone.bin:B-)"},
    {"NoTypeWordIsNotBinary", "FILE a.bin\n", "ok F(a.bin:-E)"},
    {"WaveIsNotBinary", "FILE \"a.bin\" WAVE\n", "ok F(a.bin:-E)"},
    {"UnclosedQuoteRecordsNothing", "FILE \"a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", "ok"},
    {"EmptyQuotedNameRecordsNothing", "FILE \"\" BINARY\n", "ok"},
    {"AudioTrackWithIndex00",
     "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n",
     "ok F(a.bin:BE) T(1D:0:0) T(2A:0:0/150)"},
    {"PositionsAreMinuteSecondFrame", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 01:02:03\n", "ok F(a.bin:BE) T(1A:0:4653)"},
    {"TrackBeforeFileMakesNoTrack", "TRACK 01 MODE2/2352\nFILE a.bin BINARY\nINDEX 01 00:00:00\n", "ok F(a.bin:BE)"},
    {"IndexWithoutTrackMakesNoTrack", "FILE a.bin BINARY\nINDEX 01 00:00:00\n", "ok F(a.bin:BE)"},
    {"SecondIndex01AndIndex02Ignored",
     "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nINDEX 02 00:01:00\nINDEX 01 00:03:00\n",
     "ok F(a.bin:BE) T(1D:0:0)"},
    {"FileLineDropsPendingTrack", "FILE a.bin BINARY\nTRACK 01 AUDIO\nFILE lower.bin BINARY\nINDEX 01 00:00:00\n",
     "ok F(a.bin:BE) F(lower.bin:BE)"},
    {"TracksFollowTheirFile",
     "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE lower.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:10\n",
     "ok F(a.bin:BE) F(lower.bin:BE) T(1D:0:0) T(2A:1:10)"},
    // The word FILE inside a comment, a title or another word does not start a file.
    {"RemMentioningFileChangesNothing",
     "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nREM made with filer, see FILE list\nINDEX 01 00:00:00\n",
     "ok F(a.bin:BE) T(1D:0:0)"},
    {"TitleMentioningFileChangesNothing",
     "TITLE \"Profile\"\nFILE a.bin BINARY\nTRACK 01 MODE2/2352\n  TITLE \"My FILE game\"\nINDEX 01 00:00:00\n",
     "ok F(a.bin:BE) T(1D:0:0)"},
    {"OtherCommandsIgnored",
     "CATALOG 0000000000000\nFILE a.bin BINARY\nTRACK 01 MODE2/2352\nFLAGS DCP\nPREGAP 00:02:00\nINDEX 01 00:00:00\nPOSTGAP "
     "00:02:00\n",
     "ok F(a.bin:BE) T(1D:0:0)"},
    // Some editors save a UTF-8 byte-order mark before the first line; only at the very start is it one.
    {"ByteOrderMarkBeforeFirstLine", "\xEF\xBB\xBF" "FILE \"a.bin\" BINARY\r\nTRACK 01 MODE2/2352\r\nINDEX 01 00:00:00\r\n",
     "ok F(a.bin:BE) T(1D:0:0)"},
    {"ByteOrderMarkBeforeRemLine", "\xEF\xBB\xBF" "REM made with filer\nFILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
     "ok F(a.bin:BE) T(1A:0:0)"},
    {"ByteOrderMarkOnALaterLineIsText", "REM\n\xEF\xBB\xBF" "FILE a.bin BINARY\n", "ok"},
    {"GarbageLinesIgnored", "\x01\x02\xff\nTRACK x y\nINDEX 1 aa:bb:cc\nFILE\n", "ok"},
};

// Takes the gtest name from the case, so a failure shows the case by name and not by its position
// in the table.
INSTANTIATE_TEST_SUITE_P(Lines, CueSheetParse, ::testing::ValuesIn(kCueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only ok tells a sheet that could not be opened from one that opened and named no file, as both
// have an empty file list.
TEST(CueSheet, UnopenableFileIsNotOk) {
    TempDir dir;
    CueSheet sheet = KrovanethV4::parse_cue_sheet(dir.path() / "missing.cue");
    EXPECT_FALSE(sheet.ok);
    EXPECT_TRUE(sheet.files.empty());
    EXPECT_FALSE(sheet.usable());
}

TEST(CueSheet, Queries) {
    TempDir dir;
    dir.write_file("d.bin", {1});
    dir.write_file("a.bin", {1});
    // Parses from memory, with the temporary directory standing in for the sheet's own, so FILE
    // names still resolve against the two files written above.
    auto parse = [&](const std::string& text) {
        return KrovanethV4::parse_cue_sheet_text(text, dir.path());
    };
    // The data track is the second one and lies in the second file, so the expected answer is the
    // file index 1, counted from 0, and not the track number 2.
    CueSheet audio_first = parse("FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                 "FILE d.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n");
    EXPECT_TRUE(audio_first.usable());
    EXPECT_EQ(audio_first.data_file_index(), 1u);

    // With no data track to point at, the index falls back to the first file.
    CueSheet audio_only = parse("FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    EXPECT_EQ(audio_only.data_file_index(), 0u);

    // The file a.bin exists, so it is its WAVE type that makes it count as non-binary here.
    CueSheet mixed = parse("FILE d.bin BINARY\nFILE a.bin WAVE\nFILE x.mp3 MP3\n");
    EXPECT_TRUE(mixed.has_non_binary_file());
    EXPECT_FALSE(mixed.usable());

    // The opposite case: a file that is absent but declared BINARY does not count as non-binary,
    // so the two conditions stay apart.
    CueSheet missing = parse("FILE d.bin BINARY\nFILE gone.bin BINARY\n");
    EXPECT_FALSE(missing.has_non_binary_file());
    EXPECT_FALSE(missing.usable());

    EXPECT_FALSE(parse("REM nothing\n").usable());
}

// Two directories are used so that the absolute name lies outside the sheet's directory; joining
// or searching there could not give the expected path. A relative name that matches nothing still
// comes back joined to the directory, not empty.
TEST(CueSheet, AbsoluteNameIsNotJoined) {
    TempDir dir, other;
    fs::path bin = other.write_file("x.bin", {1});
    fs::path resolved = KrovanethV4::resolve_cue_relative_file(dir.path(), bin.string());
    EXPECT_EQ(resolved, bin);
    EXPECT_EQ(KrovanethV4::resolve_cue_relative_file(dir.path(), "none.bin"), dir.path() / "none.bin");
}

// Only the last path component counts, so dir.cue/game.bin has the extension .bin. A name that is
// nothing but .cue has no extension, as in std::filesystem, and an empty extension matches a name
// without one.
TEST(CueSheet, ExtensionTest) {
    const struct {
        const char* path;
        const char* ext;
        bool match;
    } cases[] = {
        {"game.cue", ".cue", true},   {"GAME.CUE", ".cue", true},  {"game.Cue", ".CUE", true},
        {"game.cue.bak", ".cue", false}, {".cue", ".cue", false}, {"game", "", true},
        {"game", ".cue", false},      {"game.cues", ".cue", false}, {"dir.cue/game.bin", ".cue", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KrovanethV4::path_has_extension_ci(c.path, c.ext), c.match) << c.path << " vs " << c.ext;
}

}  // namespace
