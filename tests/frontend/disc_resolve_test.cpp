// Disc path rules: normalisation, lookups near the executable, the identity check and its two
// messages, the session-start order and the region label.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "disc/disc_identity.h"
#include "frontend/disc_resolve.h"
#include "frontend/frontend_state.h"
#include "tests/frontend/frontend_fixtures.h"
#include "tests/support/fifo_unblocker.h"
#include "tests/support/iso9660_writer.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Builds small disc images and folder trees in a temporary directory, then checks which path the
// disc lookup returns and what it prints to stderr. The fixture plays an executable in a "game"
// subfolder, so lookups can hit beside it, one level up or not at all. Disc choice runs from an
// explicit path through a configured one to the one remembered in disc.cfg, and ends in a prompt,
// which headless mode turns into a message. Tests that set frontend globals rely on the fixture to
// reset them.
std::vector<uint8_t> game_iso(const std::string& boot_line) {
    IsoImageSpec spec;
    spec.files.push_back({"SYSTEM.CNF", bytes_of(boot_line)});
    std::vector<uint8_t> image = build_iso9660(spec).cooked;
    // Pads the image with zeros to 40 sectors, 81920 bytes. A larger image would be cut here, so
    // the count has to grow if the files do.
    image.resize(40 * 2048, 0);
    return image;
}

// Gives each test its own tree with argv0_ pointing at game/psx-runtime. That program is not
// created; the path only tells the lookups where to start.
class DiscResolveTest : public testing::Test {
protected:
    void SetUp() override {
        frontend_state_reset();
        fs::create_directories(dir_.path() / "game");
        argv0_ = (dir_.path() / "game" / "psx-runtime").string();
    }
    // Tests here set g_headless and g_picker_name, which are globals and would otherwise carry
    // over into whatever runs next in the process.
    void TearDown() override { frontend_state_reset(); }
    fs::path exe_dir() const { return dir_.path() / "game"; }

    TempDir dir_;
    // As a member it is in force before SetUp and until after TearDown, so it covers the whole
    // test body.
    ScopedEnv no_appimage_{"APPIMAGE", nullptr};
    std::string argv0_;
};

// Files are added from least to most preferred: with no BIN the sheet itself comes back, then
// game.BIN is taken, then game.bin wins over it. This needs a file system that tells upper from
// lower case.
TEST_F(DiscResolveTest, CueSheetsNormaliseToTheirSiblingBin) {
    const fs::path cue = write_text(dir_.path() / "game.cue", "FILE \"game.bin\" BINARY\n");
    EXPECT_EQ(normalize_disc_path_for_launch(cue), cue);
    write_text(dir_.path() / "game.BIN", "x");
    EXPECT_EQ(normalize_disc_path_for_launch(cue), dir_.path() / "game.BIN");
    write_text(dir_.path() / "game.bin", "x");
    EXPECT_EQ(normalize_disc_path_for_launch(cue), dir_.path() / "game.bin");
    write_text(dir_.path() / "track.bin", "x");
    // track.Cue does not exist on disk, so the match rests on the file name alone: the extension
    // is compared without regard to case, and the BIN is the one with the same stem. In the next
    // check .cue2 is not taken for a sheet.
    EXPECT_EQ(normalize_disc_path_for_launch(dir_.path() / "track.Cue"), dir_.path() / "track.bin");
    EXPECT_EQ(normalize_disc_path_for_launch(dir_.path() / "track.cue2"), dir_.path() / "track.cue2");
    const fs::path cwd = fs::current_path();
    // A relative path is made absolute against the working directory even though no such file
    // exists.
    EXPECT_EQ(normalize_disc_path_for_launch("rel/game.iso"), cwd / "rel/game.iso");
}

TEST_F(DiscResolveTest, LookupsNearTheExecutable) {
    write_text(dir_.path() / "game.toml", "x");
    // The result is the folder that holds the file, not the file's own path.
    EXPECT_EQ(find_upward(exe_dir() / "psx-runtime", "game.toml"), dir_.path());
    EXPECT_TRUE(find_upward(exe_dir(), "no-such-file-anywhere.toml").empty());
    EXPECT_EQ(resolve_existing_runtime_path("game.toml", argv0_.c_str()), dir_.path() / "game.toml");
    // With a copy in both folders the one beside the executable wins over the one a level up.
    write_text(exe_dir() / "game.toml", "x");
    EXPECT_EQ(resolve_existing_runtime_path("game.toml", argv0_.c_str()), exe_dir() / "game.toml");
    // An absolute path that is missing stays missing: the lookup does not fall back to the
    // game.toml of the same name near the executable.
    EXPECT_TRUE(resolve_existing_runtime_path("/no/where/game.toml", argv0_.c_str()).empty());
    EXPECT_TRUE(resolve_existing_runtime_path(nullptr, argv0_.c_str()).empty());
}

TEST_F(DiscResolveTest, RegionLabels) {
    // Letter case and the separator don't matter, so "scus_945.03" is still (USA). An unlisted
    // prefix such as SCED, or a serial too short to hold one, gives an empty label instead of a
    // guess.
    const std::pair<const char*, const char*> cases[] = {
        {"SLUS-01234", "(USA)"}, {"scus_945.03", "(USA)"}, {"LSP-12345", "(USA)"},  {"SLES-00001", "(Europe)"},
        {"slps-01234", "(Japan)"}, {"SLPM-86000", "(Japan)"}, {"SCED-01234", ""},   {"SC", ""}, {"", ""}};
    for (const auto& [serial, label] : cases) EXPECT_EQ(region_label_from_serial(serial), label) << serial;
}

TEST_F(DiscResolveTest, SerialWarningNamesTheExpectedIdInUpperCase) {
    const fs::path iso = write_text(dir_.path() / "disc.iso", "");
    {
        // The inner block closes the stream, which flushes the image to disk before
        // validate_disc_image reads it.
        std::ofstream out(iso, std::ios::binary);
        const std::vector<uint8_t> image = game_iso("BOOT = cdrom:\\SLUS_012.34;1\r\n");
        out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    DiscCheck check = validate_disc_image(iso, "slus-99999");
    // A wrong serial leaves ok true and clears only serial_ok, which lets a caller warn and still
    // run the disc.
    EXPECT_TRUE(check.ok && check.iso_found);
    EXPECT_FALSE(check.serial_ok);
    EXPECT_EQ(check.message, "The disc header is readable, but it does not contain the expected game ID SLUS-99999 "
                             "in the early disc metadata.");
    // With no expected ID there is nothing to compare, so the serial counts as matching.
    check = validate_disc_image(iso, "");
    EXPECT_TRUE(check.serial_ok);
    // The disc spells its ID SLUS_012.34, so the comparison has to look past the differing
    // punctuation.
    check = validate_disc_image(iso, "SLUS-01234");
    EXPECT_TRUE(check.serial_ok);

    testing::internal::CaptureStderr();
    EXPECT_TRUE(validate_disc_for_launch(iso, "SLUS-01234"));
    EXPECT_TRUE(validate_disc_for_launch(iso, ""));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DiscResolveTest, ExplicitDiscIsTheOnlySourceWhenGiven) {
    const fs::path good = dir_.path() / "good.iso";
    {
        std::ofstream out(good, std::ios::binary);
        const std::vector<uint8_t> image = game_iso("BOOT = cdrom:\\SLUS_012.34;1\r\n");
        out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    // Plants a usable remembered disc, so the empty result below proves that a missing explicit
    // disc does not fall back to it.
    write_text(exe_dir() / "disc.cfg", good.string() + "\n");
    const fs::path missing = dir_.path() / "missing.bin";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(resolve_disc_for_runtime("", missing.c_str(), "SLUS-01234", argv0_.c_str()).empty());
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 can match only at the start, so this is a "starts with" check.
    EXPECT_EQ(err.rfind("Disc Image Not Found: ", 0), 0u) << err;
    EXPECT_NE(err.find("\n\nSelected path:\n" + missing.string() + "\n"), std::string::npos) << err;

    // Without --disc the remembered image is used, after the warning when its serial differs.
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_disc_for_runtime("", nullptr, "SCES-00001", argv0_.c_str()), good);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Disc Image Warning: The disc header is readable, but it does not contain the expected game ID "
              "SCES-00001 in the early disc metadata.\n\nThis may be the wrong game or a corrupt image. The runtime "
              "will try to run it anyway.\n");
}

// A FIFO or a device in a disc's place, or named by a cue sheet, is refused in one line before
// anything opens it: the first read would wait for a writer for ever, or never reach an end.
TEST_F(DiscResolveTest, SpecialFilesAreRefusedInOneLineWithoutBeingOpened) {
    struct Case {
        const char* name;
        const char* disc;  // in the test's folder
        void (*make)(const fs::path& folder);
        const char* says;  // %1$s the disc, %2$s the folder
    };
    const Case cases[] = {
        {"a FIFO as the image", "game.bin", [](const fs::path& d) { mkfifo((d / "game.bin").c_str(), 0644); },
         "the disc image %1$s is a named pipe (FIFO), not a file; refused"},
        {"a FIFO as the cue sheet", "game.cue", [](const fs::path& d) { mkfifo((d / "game.cue").c_str(), 0644); },
         "the disc image %1$s is a named pipe (FIFO), not a file; refused"},
        {"a link to /dev/zero as the image", "game.iso",
         [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "game.iso"); },
         "the disc image %1$s is a character device, not a file; refused"},
        {"a cue sheet naming /dev/zero", "zero.cue",
         [](const fs::path& d) {
             write_text(d / "zero.cue", "FILE \"/dev/zero\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
         },
         "the cue sheet %1$s names /dev/zero, which is a character device, not a file; refused"},
        {"a cue sheet naming a FIFO", "pipe.cue",
         [](const fs::path& d) {
             // The sheet names its track by a bare file name, so the expected message shows it
             // joined to the sheet's folder; the /dev/zero row keeps its absolute name.
             mkfifo((d / "track.bin").c_str(), 0644);
             write_text(d / "pipe.cue", "FILE \"track.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
         },
         "the cue sheet %1$s names %2$s/track.bin, which is a named pipe (FIFO), not a file; refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row index comes from pointer arithmetic, which works only while c is a reference
        // into cases. A folder per row keeps one row's game.bin or track.bin from affecting
        // another.
        const fs::path folder = dir_.path() / ("case" + std::to_string(&c - cases));
        fs::create_directories(folder);
        c.make(folder);
        const fs::path disc = folder / c.disc;
        char line[1024];
        // Numbered arguments, a POSIX extension of printf, let a row use the disc alone or the
        // disc and the folder with the same call.
        std::snprintf(line, sizeof line, c.says, disc.c_str(), folder.c_str());
        {
            // Both watchers are set up before anything looks at the disc and cover the two places
            // where a row may put a FIFO. A true finish() below counts as the file having been
            // opened.
            FifoUnblocker image(disc.string()), track((folder / "track.bin").string());
            testing::internal::CaptureStderr();
            EXPECT_TRUE(resolve_disc_for_runtime("", disc.c_str(), "", argv0_.c_str()).empty());
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "krovaneth: " + std::string(line) + "\n");
            // The launcher's disc check and the session's identity read nothing either.
            const KrovanethV4::DiscIdentity id = KrovanethV4::identify_disc(disc, "", 0, false, true, nullptr);
            EXPECT_FALSE(id.readable);
            // The identity check reports the same sentence as stderr, without the program prefix
            // and the newline.
            EXPECT_EQ(id.error, line);
            EXPECT_FALSE(image.finish() || track.finish()) << "a special file was opened";
        }
    }
}

TEST_F(DiscResolveTest, ConfiguredRelativeDiscIsFoundNearTheExecutable) {
    const fs::path bin = dir_.path() / "discs" / "game.bin";
    fs::create_directories(bin.parent_path());
    {
        std::ofstream out(bin, std::ios::binary);
        // The sheet declares MODE2/2352, so the 2048-byte sectors of the cooked image are
        // converted to raw ones first.
        const std::vector<uint8_t> image = iso_cooked_to_raw(game_iso("BOOT = cdrom:\\SLUS_012.34;1\r\n"));
        out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    write_text(dir_.path() / "discs" / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // "discs" lies one level above the executable's folder. The configured sheet is found there
    // and then normalised, so the BIN is returned and not the .cue.
    EXPECT_EQ(resolve_disc_for_runtime("discs/game.cue", nullptr, "SLUS-01234", argv0_.c_str()), bin);
}

TEST_F(DiscResolveTest, NothingUsablePromptsWithThePickerName) {
    // Headless mode makes the prompt print how to supply a disc instead of opening a picker, which
    // would stall the test.
    g_headless = 1;
    g_picker_name = "Grendavor";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(resolve_disc_for_runtime(dir_.path() / "gone.cue", nullptr, "SLUS-01234", argv0_.c_str()).empty());
    std::string err = testing::internal::GetCapturedStderr();
    const std::string not_found = "krovaneth: disc image not found: " + (dir_.path() / "gone.cue").string() + "\n";
    // An assertion and not an expectation, because the erase below would cut the wrong text if
    // this prefix were missing.
    ASSERT_EQ(err.rfind(not_found, 0), 0u) << "the configured path is named first\n" << err;
    err.erase(0, not_found.size());
    EXPECT_EQ(err.rfind("Grendavor \xE2\x80\x94 game disc image needed: Step 2 of 2 \xE2\x80\x94 game disc image\n\nIn "
                        "the next window, select your Grendavor (SLUS-01234) disc image ripped from your own disc.",
                        0),
              0u)
        << err;
    // Searched for anywhere in the text, since the instructions checked above come before it.
    EXPECT_NE(err.find("krovaneth: headless \xE2\x80\x94 cannot prompt for 'Grendavor \xE2\x80\x94 Step 2 of 2: select "
                       "Grendavor disc image (.cue / .bin / .img / .iso / .car / .chd)'.\n  Supply it on the command "
                       "line:  --disc <path>"),
              std::string::npos)
        << err;
}

// Each path that is not there is named with the file that set it: game.toml's or settings.toml's
// disc, and the remembered one in disc.cfg.
TEST_F(DiscResolveTest, MissingConfiguredAndRememberedDiscsAreNamed) {
    g_headless = 1;
    const fs::path toml = dir_.path() / "game.toml";
    write_text(exe_dir() / "disc.cfg", (dir_.path() / "old.bin").string() + "\n");
    testing::internal::CaptureStderr();
    // The last argument is only quoted in the message as the place the path was set; game.toml is
    // not created here. The previous test omits it and gets the same line without "(set in ...)".
    EXPECT_TRUE(resolve_disc_for_runtime(dir_.path() / "gone.iso", nullptr, "", argv0_.c_str(), toml).empty());
    const std::string err = testing::internal::GetCapturedStderr();
    // Pins the order too: the configured path is reported before the remembered one. Only the
    // start is compared, so prompt text may follow.
    EXPECT_EQ(err.rfind("krovaneth: disc image not found: " + (dir_.path() / "gone.iso").string() + " (set in " +
                            toml.string() + ")\nkrovaneth: disc image not found: " + (dir_.path() / "old.bin").string() +
                            " (set in " + (exe_dir() / "disc.cfg").string() + ")\n",
                        0),
              0u)
        << err;
}

}  // namespace
