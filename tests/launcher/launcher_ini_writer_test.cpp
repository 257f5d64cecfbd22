// The INI key writer: one line changes, everything else keeps its text, line ends become "\n",
// a missing file becomes exactly the section header and the key line, and the file is replaced
// atomically.
#include "launcher/launcher_ini_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/fake_toolchain.h"
#include "tests/support/temp_dir.h"

namespace {

// Binary mode keeps "\r\n" and embedded zero bytes as given. The stream is a temporary, so the
// file is flushed and closed before the writer under test opens it.
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Four near misses sit in one file. "FullscreenMode" only begins with the key and must stay, the
// commented-out "Fullscreen" line becomes the live one, the section matches in another case, and
// the same key under [Other] is not touched.
TEST(LauncherIniWriter, CrlfFileWithCasedSectionCommentAndLongerKey) {
    TempDir dir;
    const auto path = dir.path() / "config.ini";
    write_text(path,
               "; launcher settings\r\n"
               "[keymap]\r\n"
               "FullscreenMode = 1\r\n"
               "  #  Fullscreen = Alt+Return\r\n"
               "Reset = Ctrl+R\r\n"
               "\r\n"
               "[Other]\r\n"
               "Fullscreen = X\r\n");
    launcher_ini_kv_write(path.c_str(), "KeyMap", "Fullscreen", "F11");
    EXPECT_EQ(read_text(path),
              "; launcher settings\n"
              "[keymap]\n"
              "FullscreenMode = 1\n"
              "Fullscreen = F11\n"
              "Reset = Ctrl+R\n"
              "\n"
              "[Other]\n"
              "Fullscreen = X\n");
    // A live line is replaced in place the next time.
    launcher_ini_kv_write(path.c_str(), "KEYMAP", "fullscreen", "F10");
    // The section header keeps the file's spelling, while the key line takes the caller's:
    // "Fullscreen" has become "fullscreen".
    EXPECT_NE(read_text(path).find("[keymap]\nFullscreenMode = 1\nfullscreen = F10\nReset"), std::string::npos);
}

TEST(LauncherIniWriter, MissingFileBecomesTheHeaderAndTheKeyLine) {
    TempDir dir;
    const auto path = dir.path() / "config.ini";
    launcher_ini_kv_write(path.c_str(), "KeyMap", "Rewind", "F8");
    EXPECT_EQ(read_text(path), "[KeyMap]\nRewind = F8\n");
    const auto empty = dir.path() / "empty.ini";
    write_text(empty, "");
    // An existing empty file is treated like a missing one. A null value is written as an empty
    // one, and the space after "=" stays.
    launcher_ini_kv_write(empty.c_str(), "KeyMap", "Rewind", nullptr);
    EXPECT_EQ(read_text(empty), "[KeyMap]\nRewind = \n");
}

TEST(LauncherIniWriter, WhereANewKeyGoes) {
    const struct {
        const char* what;
        const char* before;
        const char* section;
        const char* after;
    } kCases[] = {
        {"after the last entry, before the blank lines", "[A]\nx = 1\n\n\n[B]\ny = 2\n", "A",
         "[A]\nx = 1\nk = v\n\n\n[B]\ny = 2\n"},
        {"an empty body: right after the header", "[A]\n\n[B]\ny = 2\n", "A", "[A]\nk = v\n\n[B]\ny = 2\n"},
        {"the key only in another section", "[B]\nk = 1\n", "A", "[B]\nk = 1\n\n[A]\nk = v\n"},
        {"no final line end", "[B]\nk = 1", "A", "[B]\nk = 1\n\n[A]\nk = v\n"},
        {"after a blank last line no second blank", "[B]\nk = 1\n\n", "A", "[B]\nk = 1\n\n[A]\nk = v\n"},
        {"only the first of two sections", "[A]\nk = 1\n[A]\nk = 2\n", "A", "[A]\nk = v\n[A]\nk = 2\n"},
        {"a section name must have the same length", "[AB]\nk = 1\n", "A", "[AB]\nk = 1\n\n[A]\nk = v\n"},
        {"a header without a closing bracket", "[A\nk = 1\n", "A", "[A\nk = v\n"},
        {"blank and tabbed key", "[A]\n\t k\t= 1\n", "A", "[A]\nk = v\n"},
        {"a comment of another key stays", "[A]\n# kk = 1\n", "A", "[A]\n# kk = 1\nk = v\n"},
    };
    // Each row gets its own folder and sets the same pair, k = v. For "[B]\nk = 1" the writer
    // first ends the open line, then adds one blank line and the new section; where the file
    // already ends in a blank line, no second one is added.
    for (const auto& c : kCases) {
        TempDir dir;
        const auto path = dir.path() / "f.ini";
        write_text(path, c.before);
        launcher_ini_kv_write(path.c_str(), c.section, "k", "v");
        EXPECT_EQ(read_text(path), c.after) << c.what;
    }
}

TEST(LauncherIniWriter, TheFileIsReplacedNotWrittenInPlace) {
    TempDir dir;
    const auto path = dir.path() / "config.ini";
    const auto link = dir.path() / "old.ini";
    write_text(path, "[KeyMap]\nReset = Ctrl+R\n");
    // A hard link names the same inode as config.ini. Writing in place would change the text seen
    // through both names, while a rename over the path leaves the link with the old text.
    std::filesystem::create_hard_link(path, link);
    launcher_ini_kv_write(path.c_str(), "KeyMap", "Reset", "F1");
    EXPECT_EQ(read_text(path), "[KeyMap]\nReset = F1\n");
    EXPECT_EQ(read_text(link), "[KeyMap]\nReset = Ctrl+R\n");  // the old inode was never touched
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) entries += entry.is_regular_file();
    // The two are config.ini and the link; a leftover temporary file would be a third.
    EXPECT_EQ(entries, 2u);  // no temporary file left behind
}

TEST(LauncherIniWriter, ReadWhole) {
    TempDir dir;
    // Starts at 99 so that the 0 below proves a failed read sets the length too.
    size_t length = 99;
    EXPECT_EQ(read_whole((dir.path() / "missing").c_str(), &length), nullptr);
    EXPECT_EQ(length, 0u);
    const auto path = dir.path() / "f";
    // The explicit length 3 is needed: built from the literal alone, the string would stop at the
    // zero byte and hold just "a".
    write_text(path, std::string("a\0b", 3));
    char* data = read_whole(path.c_str(), &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 3u);
    // Reads one byte past the length on purpose: the buffer carries a closing zero that the length
    // does not count.
    EXPECT_EQ(std::string(data, 4), std::string("a\0b\0", 4));
    // The caller owns the buffer and releases it with free, not delete.
    std::free(data);
}

}  // namespace
