// Disc path resolution: what is mounted for each shape of user choice, and the exact sentence
// the user is told.
#include "disc/disc_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/iso9660_writer.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using KrovanethV4::DiscPathResolution;

// One file that the test writes into its temporary directory before resolving. A cue sheet is
// written byte for byte, while null text gives two raw 2352-byte frames, enough for the file to
// exist and not be empty.
struct FileSpec {
    const char* name;
    const char* cue_text;  // null: a small BIN payload
};

// One row holds the files on disk, the user's choice and the complete expected answer. The test
// joins the path columns to its temporary directory, so a row holds bare names. The message is
// compared whole, and an empty one means the user is told nothing.
struct PathCase {
    const char* test;
    std::vector<FileSpec> files;
    const char* requested;
    const char* mount;  // file names relative to the directory
    // For a mounted cue this differs from mount: it names the BIN with the first data track, while
    // mount names the sheet. Where no cue is mounted, the rows expect both to be the same file.
    const char* data;
    // A chosen BIN that gives way to its sheet sets the first two flags together, and a chosen
    // sheet that gives way to a BIN sets just the third. With all three false the rows expect the
    // choice itself back.
    bool cue_mounted, cue_substituted, bin_fallback;
    const char* message;
};

// INDEX 01 of track 2 lies 2 * 75 = 150 frames into its file, while the payloads written by the
// test have two frames. The rows still expect this sheet to be mounted, so being usable does not
// depend on the index lying inside the file.
const char kTwoTrackCue[] =
    "FILE \"game (Track 1).bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
    "FILE \"game (Track 2).bin\" BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n";

// The rows run from choices that pass through, over sheets that are mounted, replaced or refused,
// to BIN choices that may bring in a sheet. With game.iso and game.img both present the .img is
// expected, although the .iso is written first. A chosen BIN gives way when a sheet names it and
// all payloads of that sheet are usable; the user hears of it for 2 tracks but not for 1.
const PathCase kPathCases[] = {
    {"ChdUnchanged", {{"disc.chd", nullptr}}, "disc.chd", "disc.chd", "disc.chd", false, false, false, ""},
    {"MissingChdUnchanged", {}, "gone.CHD", "gone.CHD", "gone.CHD", false, false, false, ""},
    {"UnknownExtensionUnchanged", {{"disc.cue", kTwoTrackCue}}, "disc.xyz", "disc.xyz", "disc.xyz", false, false, false, ""},
    {"UsableCueMounted",
     {{"game (Track 1).bin", nullptr}, {"game (Track 2).bin", nullptr}, {"game.cue", kTwoTrackCue}},
     "game.cue", "game.cue", "game (Track 1).bin", true, false, false, ""},
    {"UsableCueDataFileIsFirstDataTrack",
     {{"a.bin", nullptr}, {"d.bin", nullptr},
      {"x.cue", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE d.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n"}},
     "x.cue", "x.cue", "d.bin", true, false, false, ""},
    {"WaveTracksFallBackToDataBin",
     {{"data.bin", nullptr}, {"t2.wav", nullptr},
      {"mix.cue", "FILE data.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE t2.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"}},
     "mix.cue", "data.bin", "data.bin", false, false, true,
     "The cue sheet \"mix.cue\" does not resolve to a usable BINARY payload; falling back to \"data.bin\". CD audio "
     "tracks described by the cue will not be available."},
    {"MissingFilesFallBackToUpperCaseSibling",
     {{"game.BIN", nullptr}, {"game.cue", "FILE \"other name.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"}},
     "game.cue", "game.BIN", "game.BIN", false, false, true,
     "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to \"game.BIN\". CD audio "
     "tracks described by the cue will not be available."},
    {"SiblingByExtensionOrder",
     {{"game.iso", nullptr}, {"game.img", nullptr}, {"game.cue", "FILE gone.bin BINARY\n"}},
     "game.cue", "game.img", "game.img", false, false, true,
     "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to \"game.img\". CD audio "
     "tracks described by the cue will not be available."},
    {"FirstExistingBinaryWhenDataFileMissing",
     {{"b.bin", nullptr},
      {"x.cue", "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE b.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"}},
     "x.cue", "b.bin", "b.bin", false, false, true,
     "The cue sheet \"x.cue\" does not resolve to a usable BINARY payload; falling back to \"b.bin\". CD audio tracks "
     "described by the cue will not be available."},
    {"NoFileNoSibling", {{"empty.cue", "REM nothing\n"}}, "empty.cue", "empty.cue", "empty.cue", false, false, false,
     "The cue sheet \"empty.cue\" names no FILE."},
    {"UnreadableCue", {}, "missing.cue", "missing.cue", "missing.cue", false, false, false,
     "The cue sheet \"missing.cue\" could not be read."},
    {"NonBinaryOnly",
     {{"t1.wav", nullptr}, {"w.cue", "FILE t1.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"}},
     "w.cue", "w.cue", "w.cue", false, false, false,
     "The cue sheet \"w.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and "
     "cannot be mounted."},
    {"MissingFilesListed",
     {{"m.cue", "FILE \"Track 1.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE sub\\t2.bin BINARY\n"}},
     "m.cue", "m.cue", "m.cue", false, false, false,
     "The cue sheet \"m.cue\" references files that are not next to it: \"Track 1.bin\", \"sub\\t2.bin\"."},
    {"DataBinOfTwoTrackDumpMountsItsCue",
     {{"game (Track 1).bin", nullptr}, {"game (Track 2).bin", nullptr}, {"game (Track 1).cue", kTwoTrackCue}},
     "game (Track 1).bin", "game (Track 1).cue", "game (Track 1).bin", true, true, false,
     "Mounting \"game (Track 1).cue\" instead of \"game (Track 1).bin\" so the disc's 2 tracks (including CD audio) are "
     "available."},
    {"OneTrackCueSubstitutedSilently",
     {{"solo.bin", nullptr}, {"solo.cue", "FILE solo.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"}},
     "solo.bin", "solo.cue", "solo.bin", true, true, false, ""},
    {"CueOfAnotherStemFoundByWalk",
     {{"game (Track 1).bin", nullptr}, {"game (Track 2).bin", nullptr}, {"My Game.cue", kTwoTrackCue}},
     "game (Track 2).bin", "My Game.cue", "game (Track 1).bin", true, true, false,
     "Mounting \"My Game.cue\" instead of \"game (Track 2).bin\" so the disc's 2 tracks (including CD audio) are "
     "available."},
    {"CueOfOtherBinChangesNothing",
     {{"mine.bin", nullptr}, {"theirs.bin", nullptr}, {"mine.cue", "FILE theirs.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"}},
     "mine.bin", "mine.bin", "mine.bin", false, false, false, ""},
    {"UnusableCueNextToBinChangesNothing",
     {{"x.iso", nullptr}, {"x.cue", "FILE x.iso BINARY\nFILE t.wav WAVE\n"}, {"t.wav", nullptr}},
     "x.iso", "x.iso", "x.iso", false, false, false, ""},
};

class ResolveDiscPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ResolveDiscPath, MountsAndTells) {
    const PathCase& c = GetParam();
    TempDir dir;
    // The files have to be on disk before the call, because the answer depends on which sheets and
    // payloads lie beside the choice. An empty list leaves the directory empty, which gives the
    // rows for a missing CHD and an unreadable cue.
    for (const FileSpec& f : c.files)
        dir.write_file(f.name, f.cue_text ? bytes_of(f.cue_text) : raw_frames(0, 2, 0));
    DiscPathResolution r = KrovanethV4::resolve_disc_path(dir.path() / c.requested);
    // The user's own choice has to survive even when something else is mounted: for "game (Track
    // 2).bin" the mount path ends in "My Game.cue" and the data path in "game (Track 1).bin".
    EXPECT_EQ(r.requested, dir.path() / c.requested);
    EXPECT_EQ(r.mount_path, dir.path() / c.mount);
    EXPECT_EQ(r.data_path, dir.path() / c.data);
    EXPECT_EQ(r.cue_mounted, c.cue_mounted);
    EXPECT_EQ(r.cue_substituted, c.cue_substituted);
    EXPECT_EQ(r.bin_fallback, c.bin_fallback);
    EXPECT_EQ(r.message, c.message);
}

// GoogleTest builds the test name from this text, so the names in the table must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Choices, ResolveDiscPath, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.test); });

TEST(ResolveDiscPathEdges, RelativePathBecomesAbsolute) {
    TempDir dir;
    dir.write_file("rel.iso", raw_frames(0, 1, 0));
    // The working directory belongs to the whole process. It is put back straight after the call
    // and before the checks, so that tests running later do not inherit it.
    fs::path old = fs::current_path();
    fs::current_path(dir.path());
    DiscPathResolution r = KrovanethV4::resolve_disc_path("rel.iso");
    fs::current_path(old);
    EXPECT_EQ(r.requested, dir.path() / "rel.iso");
    EXPECT_EQ(r.mount_path, r.requested);
}

TEST(ResolveDiscPathEdges, EmptyPathComesBackUnchanged) {
    DiscPathResolution r = KrovanethV4::resolve_disc_path("");
    // Compared with the returned request rather than with a literal, so the test asks just that
    // all three paths agree and that no search turned the empty choice into some file.
    EXPECT_EQ(r.mount_path, r.requested);
    EXPECT_EQ(r.data_path, r.requested);
    EXPECT_TRUE(r.message.empty());
    EXPECT_FALSE(r.cue_mounted || r.cue_substituted || r.bin_fallback);
}

// File-system errors only make the searches find nothing.
TEST(ResolveDiscPathEdges, UnreachableDirectoriesFindNothing) {
    TempDir dir;
    // A regular file used as a parent directory makes every lookup below it fail with an error
    // instead of a plain "not found". The cue choice then reports an unreadable sheet, and the BIN
    // choice ends without a substitute.
    fs::path plain = dir.write_file("plain", {1});
    DiscPathResolution under_file = KrovanethV4::resolve_disc_path(plain / "x.cue");
    EXPECT_EQ(under_file.message, "The cue sheet \"x.cue\" could not be read.");
    EXPECT_FALSE(KrovanethV4::resolve_disc_path(plain / "x.bin").cue_substituted);

    fs::create_directory(dir.path() / "locked");
    // This pair would normally lead to g.cue being mounted for g.bin, so a missing substitution
    // can come only from the directory's mode. Both files are written first because mode 0 would
    // stop the writing too.
    dir.write_file("locked/g.bin", {1});
    dir.write_file("locked/g.cue", bytes_of("FILE g.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"));
    ::chmod((dir.path() / "locked").c_str(), 0);
    // Resolved while the directory is closed. The mode goes back to 0700 right afterwards, since a
    // process other than root could not empty a directory of mode 0.
    DiscPathResolution locked = KrovanethV4::resolve_disc_path(dir.path() / "locked" / "g.bin");
    ::chmod((dir.path() / "locked").c_str(), 0700);
    // Root still sees inside; anyone else finds no sheet.
    EXPECT_EQ(locked.cue_substituted, ::geteuid() == 0);
}

}  // namespace
