// The shared value rules: hex texts, aspect ratios, output stems and the project root search.
#include "config/config_values.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/config/config_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace KrovanethV4;

// Runs tables of texts through the hex, aspect ratio and stem rules, and builds small directory
// trees for the project root search. Accepted hex texts show that reading skips leading blanks and
// stops at the first character that is no hex digit, so "8001000g" gives 0x8001000. Refusals are
// checked by their exact message or by outputs left unchanged.
TEST(ParseHex, AcceptsTheFormsFilesUse) {
    const struct {
        const char* text;
        uint64_t value;
    } cases[] = {
        {"80010000", 0x80010000},    {"0x80010000", 0x80010000}, {"0X80010000", 0x80010000},
        {"  0x80010000", 0x80010000}, {"80010000 ; main", 0x80010000}, {"8001000g", 0x8001000},
        {"abcDEF", 0xABCDEF},        {"-1", 0xFFFFFFFFFFFFFFFFull}, {"FFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFFull},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hex(c.text, "f"), c.value) << c.text;
    // "-1" wraps to 64 one bits, and narrowing to a 32-bit address keeps the low half.
    EXPECT_EQ(uint32_t(parse_hex("-1", "f")), 0xFFFFFFFFu);
}

TEST(ParseHex, RefusesTextWithoutDigitsOrTooWide) {
    // The last text has 17 digits and equals 2 to the power 64, one more than the type can hold.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "config field 'game.entry_pc': expected hex string, got '' (stoull)"},
        {"zz", "config field 'game.entry_pc': expected hex string, got 'zz' (stoull)"},
        {"   ", "config field 'game.entry_pc': expected hex string, got '   ' (stoull)"},
        {"10000000000000000", "config field 'game.entry_pc': expected hex string, got '10000000000000000' (stoull)"},
    };
    for (const auto& c : cases) {
        try {
            parse_hex(c.text, "game.entry_pc");
            ADD_FAILURE() << "accepted '" << c.text << "'";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(ParseAspectRatio, BoundsAndSyntax) {
    const struct {
        const char* text;
        bool ok;
        int num, den;
    } cases[] = {
        {"4:3", true, 4, 3},    {"16:9", true, 16, 9}, {"21:9", true, 21, 9},  {"32:9", true, 32, 9},
        {" 16:9", true, 16, 9}, {"+16:9", true, 16, 9}, {"99:99", false, 0, 0}, {"5:4", false, 0, 0},
        {"33:9", false, 0, 0},  {"100:75", false, 0, 0}, {"0:1", false, 0, 0},  {"16:", false, 0, 0},
        {":9", false, 0, 0},    {"16 :9", false, 0, 0},  {"16:9 ", false, 0, 0}, {"16/9", false, 0, 0},
        {"16:9:1", false, 0, 0}, {"", false, 0, 0},      {"-16:9", false, 0, 0}, {"99999999999:9", false, 0, 0},
    };
    for (const auto& c : cases) {
        // -7 is not a possible result, so finding it afterwards shows that a refusal writes
        // neither output.
        int num = -7;
        int den = -7;
        EXPECT_EQ(parse_aspect_ratio(c.text, &num, &den), c.ok) << c.text;
        EXPECT_EQ(num, c.ok ? c.num : -7) << c.text;
        EXPECT_EQ(den, c.ok ? c.den : -7) << c.text;
    }
}

TEST(DeriveOutStem, DropsOnlyExecutableSuffixes) {
    const struct {
        const char* name;
        const char* stem;
    } cases[] = {
        {"SLUS_012.34.exe", "SLUS_012.34"}, {"MAIN.EXE", "MAIN"}, {"game.Bin", "game"}, {".bin", ""},
        {"main.elf", "main.elf"}, {"exe", "exe"}, {"bin", "bin"}, {"a.exe.txt", "a.exe.txt"},
    };
    // Only a final .exe or .bin is dropped, in either case. The dot is required, so "bin" stays,
    // while ".bin" leaves an empty stem.
    for (const auto& c : cases) EXPECT_EQ(derive_out_stem(c.name), c.stem) << c.name;
}

TEST(FindProjectRoot, NearestMarkedAncestorWithinEightLevels) {
    TempDir dir;
    const std::filesystem::path root = dir.path() / "project";
    std::filesystem::create_directories(root / ".git");
    const std::filesystem::path file = write_text(root / "a" / "b" / "c" / "game.toml", "");
    EXPECT_EQ(find_project_root(file), root);

    // A marker of any kind counts: here a dangling symbolic link named CMakeLists.txt.
    std::filesystem::create_symlink("nowhere", root / "a" / "CMakeLists.txt");
    // The nearer marker wins over the .git directory above it. The link has no target, so the
    // search must test for the name itself and not follow it.
    EXPECT_EQ(find_project_root(file), root / "a");
}

TEST(FindProjectRoot, FallsBackToTheFileDirectory) {
    TempDir dir;
    // The marker sits eight levels above the file's directory: one level too far.
    write_text(dir.path() / "top" / ".gitignore", "");
    std::filesystem::path deep = dir.path() / "top";
    // Makes top/1/2/3/4/5/6/7/8. The search covers the file's own directory and seven above it,
    // from 8 up to 1, and so ends just below top.
    for (const char* part : {"1", "2", "3", "4", "5", "6", "7", "8"}) deep /= part;
    const std::filesystem::path file = write_text(deep / "game.toml", "");
    // With no marker in reach the result is the file's own directory, not an error.
    EXPECT_EQ(find_project_root(file), deep);
    // Seven levels above is still found.
    EXPECT_EQ(find_project_root(write_text(deep.parent_path() / "game.toml", "")), dir.path() / "top");
}

}  // namespace
