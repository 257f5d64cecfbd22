// Game options: the game_options.toml list with its refusals, and the store armed from it: the
// 32-option cap, the file's version gate, range checks, the mirror lookup, the save at exit (no file
// for a game that never set its options, atomic replacement, an unreadable file left alone) and
// the debug JSON.
#include "config/game_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "tests/config/config_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace KrovanethV4;
namespace fs = std::filesystem;

// --- game_options.toml ---

TEST(GameOptionsList, ReadsRecordsInOrderWithTheirRanges) {
    TempDir dir;
    // The first record has an address with a 0x prefix and a max without a min; the second has a
    // bare hex address and a min without a max.
    const fs::path path = write_text(dir.path() / "game_options.toml", R"(
[[option]]
name = "difficulty"
addr = "0x800A1234"
size = 1
init_store_pc = "80012340"
max = 3

[[option]]
name = "volume"
addr = "800A1236"
size = 2
min = 5   # no max: not a range
)");
    const std::vector<GameOption> options = load_game_options(path);
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].name, "difficulty");
    EXPECT_EQ(options[0].addr, 0x800A1234u);
    EXPECT_EQ(options[0].size, 1u);
    EXPECT_EQ(options[0].init_store_pc, 0x80012340u);
    // A max alone is enough to make a range, and the missing min counts as 0.
    EXPECT_TRUE(options[0].has_range);
    EXPECT_EQ(options[0].min, 0);
    EXPECT_EQ(options[0].max, 3);
    EXPECT_EQ(options[1].size, 2u);
    EXPECT_FALSE(options[1].has_range);
    // The min of 5 in the file is dropped along with the range, so the field reads 0.
    EXPECT_EQ(options[1].min, 0);
    EXPECT_EQ(options[1].init_store_pc, 0u);

    // An empty path, a missing file and a file without any [[option]] all mean a game without
    // options and give an empty list, not an error.
    EXPECT_TRUE(load_game_options("").empty());
    EXPECT_TRUE(load_game_options(dir.path() / "missing.toml").empty());
    EXPECT_TRUE(load_game_options(write_text(dir.path() / "none.toml", "title = 1\n")).empty());
}

TEST(GameOptionsList, RefusesBadRecordsWithTheirMessages) {
    // The name comes first in each record because the messages quote it.
    const std::string head = "[[option]]\nname = \"speed\"\n";
    // The size 4294967297 is 2^32 + 1, which would turn into a valid 1 if it were cut to 32 bits
    // before the check.
    const struct {
        std::string text;
        std::string message;  // "" only checks that the load fails
    } cases[] = {
        {head + "addr = \"10\"\nsize = 4\n", "game_options [[option]] 'speed' size must be 1 or 2: 4"},
        {head + "addr = \"10\"\nsize = 4294967297\n", "game_options [[option]] 'speed' size must be 1 or 2: 4294967297"},
        {head + "addr = \"10\"\nsize = 1\nmax = 1\nmin = 2\n", "game_options 'speed' max (1) < min (2)"},
        {head + "addr = \"zz\"\nsize = 1\n",
         "config field 'game_options [[option]] 'speed' addr': expected hex string, got 'zz'"},
        {head + "addr = \"10\"\nsize = 1\ninit_store_pc = \"q\"\n", "game_options 'speed' init_store_pc"},
        {head + "size = 1\n", ""},                       // no addr
        {head + "addr = \"10\"\nsize = \"1\"\n", ""},    // wrong type
        {"[[option]\n", ""},                             // not TOML
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string failure = thrown_message(
            [&] { load_game_options(write_text(dir.path() / "game_options.toml", c.text)); });
        // This check alone decides the rows with an empty message, since searching for "" succeeds
        // in any string.
        EXPECT_FALSE(failure.empty()) << c.text;
        EXPECT_NE(failure.find(c.message), std::string::npos) << failure;
    }
}

// --- the store ---

constexpr uint32_t kBase = 0x000A0000;  // guest RAM, physical

// The mask keeps the low 21 bits, the 2 MiB of guest RAM, so a mirror address reaches the same
// byte: 0x800A0000 becomes 0x000A0000.
void poke(uint32_t addr, uint8_t value) { memory_get_ram_ptr()[addr & 0x1FFFFF] = value; }

// The store and the guest RAM are global and outlive a test. The constructor therefore clears the
// RAM the options use, and the destructor disarms the store.
class GameOptionsStore : public ::testing::Test {
protected:
    GameOptionsStore() : file_(dir_.path() / "GAME-1.options") {
        std::memset(memory_get_ram_ptr() + kBase, 0, 0x1000);
    }
    // The body runs before the members are destroyed, so the store is reset while the path,
    // addresses and sizes it was given still exist.
    ~GameOptionsStore() override { game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0); }

    // `count` one-byte options "opt0".. at kBase + i, or the given ones.
    void arm(int count, const int32_t* mins = nullptr, const int32_t* maxs = nullptr,
             const std::vector<uint8_t>& sizes = {}) {
        names_.clear();
        addrs_.clear();
        sizes_ = sizes;
        // Options without a size of their own get one byte.
        sizes_.resize(size_t(count), 1);
        for (int i = 0; i < count; i++) {
            names_.push_back("opt" + std::to_string(i));
            // Options lie four bytes apart and are given by their KSEG0 address: opt1 is at
            // 0x800A0004.
            addrs_.push_back(0x80000000u | (kBase + uint32_t(i) * 4));
        }
        // The pointers are taken only after names_ is complete, because a growing vector moves its
        // strings and would leave earlier pointers dangling.
        std::vector<const char*> names;
        for (const std::string& n : names_) names.push_back(n.c_str());
        game_options_configure(file_.c_str(), addrs_.data(), sizes_.data(), names.data(), mins, maxs, count);
    }
    std::string json() {
        char buffer[3072];
        // The tests search this text for counters that stand before the list of fields, so they
        // are found even if a long list is cut off at the end of the buffer.
        game_options_debug_json(buffer, sizeof buffer);
        return buffer;
    }

    TempDir dir_;
    fs::path file_;
    std::vector<std::string> names_;
    std::vector<uint32_t> addrs_;
    std::vector<uint8_t> sizes_;
};

TEST_F(GameOptionsStore, HandsOutSavedValuesUnderAnyMirror) {
    // The file must be there before arm(), which is when its values are read. Comments, blank
    // lines and unknown names are skipped without an error.
    write_text(file_, "# saved\n\nformat_version=1\nopt0=0x10\nopt1 =7\nopt2=-1\nunknown=3\nopt3=012\n");
    arm(4);
    const uint32_t opt0 = kBase;
    EXPECT_EQ(psx_game_option_store(0x80000000u | opt0, 99), 16u);  // 0x10 read as 16
    EXPECT_EQ(psx_game_option_store(0xA0000000u | opt0, 99), 16u);  // KSEG1 mirror
    EXPECT_EQ(psx_game_option_store(opt0, 99), 16u);                // KUSEG
    EXPECT_EQ(psx_game_option_store(kBase + 4, 99), 99u);           // "opt1 " is not "opt1"
    // The value comes back as a full 32-bit word, even though the option is one byte wide.
    EXPECT_EQ(psx_game_option_store(kBase + 8, 99), 0xFFFFFFFFu);
    EXPECT_EQ(psx_game_option_store(kBase + 12, 99), 10u);  // octal
    EXPECT_EQ(psx_game_option_store(kBase + 0x100, 99), 99u);  // not an option
    // Only opt0, opt2 and opt3 count; "opt1 " and "unknown" match no option.
    EXPECT_NE(json().find("\"matched\":3"), std::string::npos) << json();
}

TEST_F(GameOptionsStore, ArmsAtMostThirtyTwoOptions) {
    arm(33);
    EXPECT_NE(json().find("\"count\":32,"), std::string::npos);
    // Each option gets its own value, i + 1, so opt31 must be saved as 32. The 33rd address is
    // filled too, to show that it is not picked up.
    for (int i = 0; i < 33; i++) poke(kBase + uint32_t(i) * 4, uint8_t(i + 1));
    game_options_save_now();
    const std::string saved = read_text(file_);
    EXPECT_NE(saved.find("\nopt31=32\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("opt32"), std::string::npos) << saved;
}

TEST_F(GameOptionsStore, NewerFormatVersionGivesNoValuesAndIsRewrittenAsVersionOne) {
    write_text(file_, "format_version=2\nopt0=5\n");
    arm(1);
    // The value 5 in the file is ignored, so the game's own value comes back.
    EXPECT_EQ(psx_game_option_store(kBase, 1), 1u);
    EXPECT_NE(json().find("\"version_rejected\":1"), std::string::npos);
    poke(kBase, 9);
    game_options_save_now();
    EXPECT_EQ(read_text(file_),
              "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\nopt0=9\n");
}

TEST_F(GameOptionsStore, ValuesOutsideTheRangeAreRejectedOneByOne) {
    // There is no format_version line, and the values are still read.
    write_text(file_, "opt0=4\nopt1=3\nopt2=-6\n");
    const int32_t mins[] = {0, 0, -5};
    const int32_t maxs[] = {3, 3, 5};
    arm(3, mins, maxs);
    EXPECT_EQ(psx_game_option_store(kBase, 2), 2u);  // 4 > 3: the game's own value
    // Both limits are inclusive: 3 is accepted with a max of 3, while -6 falls below the min of
    // -5.
    EXPECT_EQ(psx_game_option_store(kBase + 4, 2), 3u);
    EXPECT_EQ(psx_game_option_store(kBase + 8, 2), 2u);
    EXPECT_NE(json().find("\"rejected\":2"), std::string::npos) << json();
}

TEST_F(GameOptionsStore, NoFileUntilAValueIsSetThenEveryOptionIsWritten) {
    arm(3, nullptr, nullptr, {1, 2, 1});
    // No file exists and all three options are 0 in RAM, so there is nothing to save.
    game_options_save_now();
    EXPECT_FALSE(fs::exists(file_));
    // A two-byte option at an odd address: low byte first.
    addrs_[1] = 0x80000000u | (kBase + 0x101);
    std::vector<const char*> names = {"a", "b", "c"};
    // The store is configured directly because arm() would put the addresses back to their regular
    // places.
    game_options_configure(file_.c_str(), addrs_.data(), sizes_.data(), names.data(), nullptr, nullptr, 3);
    poke(kBase + 0x101, 0x34);
    // With 0x34 first and 0x12 after it, the value is 0x1234, saved in decimal as 4660.
    poke(kBase + 0x102, 0x12);
    game_options_save_now();
    EXPECT_EQ(read_text(file_),
              "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\na=0\nb=4660\nc=0\n");
    // Saved values stay fixed for the run; a file with values is rewritten even when all are 0.
    game_options_configure(file_.c_str(), addrs_.data(), sizes_.data(), names.data(), nullptr, nullptr, 3);
    EXPECT_EQ(psx_game_option_store(kBase + 0x101, 0), 0x1234u);
    poke(kBase + 0x101, 0);
    poke(kBase + 0x102, 0);
    game_options_save_now();
    EXPECT_NE(read_text(file_).find("\nb=0\n"), std::string::npos);
}

TEST_F(GameOptionsStore, SaveReplacesTheFileAtomically) {
    write_text(file_, "opt0=1\n");
    struct stat before {};
    ASSERT_EQ(stat(file_.c_str(), &before), 0);
    arm(1);
    poke(kBase, 2);
    game_options_save_now();
    struct stat after {};
    ASSERT_EQ(stat(file_.c_str(), &after), 0);
    // The old file still exists while the new one is written, so the two cannot share an inode
    // number.
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed over the old one, not rewritten in place
    int entries = 0;
    // The options file counts 1 and anything else 100, so a total of 1 proves that the file is
    // there and alone.
    for (const auto& entry : fs::directory_iterator(dir_.path())) entries += entry.path() == file_ ? 1 : 100;
    EXPECT_EQ(entries, 1);  // no temporary left behind
    // A directory that does not exist: nothing written, nothing crashes.
    file_ = dir_.path() / "no-such-dir" / "x.options";
    arm(1);
    game_options_save_now();
    EXPECT_FALSE(fs::exists(file_.parent_path()));
}

TEST_F(GameOptionsStore, AnUnreadableExistingFileIsNeverReplaced) {
    // A symbolic link loop and a directory exist but cannot be read.
    const fs::path loop = dir_.path() / "loop.options";
    // The link's target is its own name, so opening it never reaches a file.
    fs::create_symlink(loop.filename(), loop);
    const fs::path directory = dir_.path() / "dir.options";
    fs::create_directory(directory);
    std::vector<fs::path> paths = {loop, directory};
    const fs::path locked = dir_.path() / "locked.options";
    if (geteuid() != 0) {  // root reads any file
        write_text(locked, "opt0=3\n");
        fs::permissions(locked, fs::perms::none);
        paths.push_back(locked);
    }
    for (const fs::path& path : paths) {
        file_ = path;
        arm(1);
        EXPECT_EQ(psx_game_option_store(kBase, 7), 7u) << path;
        // A non-zero value gives the save something to write, so a file left untouched shows a
        // refusal and not just an empty save.
        poke(kBase, 5);
        game_options_save_now();
    }
    // A rename onto this path would have put a regular file in place of the link.
    EXPECT_TRUE(fs::is_symlink(loop));
    EXPECT_TRUE(fs::is_directory(directory));
    if (geteuid() != 0) {
        // The read permission has to come back before the test can look at the content.
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(read_text(locked), "opt0=3\n");
    }
}

TEST_F(GameOptionsStore, DebugJsonIsCutToTheBufferAndReportsItsFullLength) {
    write_text(file_, "opt0=2\n");
    const int32_t mins[] = {0, INT32_MIN};
    const int32_t maxs[] = {3, INT32_MAX};
    arm(2, mins, maxs);
    // opt1 is set in RAM but absent from the file, and opt0 the other way round, so "loaded" and
    // "cur" differ in both records.
    poke(kBase + 4, 6);
    const std::string full = json();
    const std::string expected =
        "{\"count\":2,\"have_file\":1,\"fopen\":1,\"matched\":1,\"rejected\":0,\"version_rejected\":0,"
        "\"format_version\":1,\"path\":\"" + file_.string() + "\",\"fields\":["
        "{\"name\":\"opt0\",\"addr\":\"0x800A0000\",\"size\":1,\"min\":0,\"max\":3,\"loaded\":2,\"valid\":1,\"cur\":0},"
        "{\"name\":\"opt1\",\"addr\":\"0x800A0004\",\"size\":1,\"min\":-2147483648,\"max\":2147483647,\"loaded\":0,"
        "\"valid\":0,\"cur\":6}]}";
    EXPECT_EQ(full, expected);
    char small[40];
    // The filler would show up in the comparison if the cut text were not terminated.
    std::memset(small, 'x', sizeof small);
    const int length = game_options_debug_json(small, sizeof small);
    EXPECT_GE(length, int(sizeof small));
    // Of the 40 bytes, 39 hold text and the last holds the NUL.
    EXPECT_EQ(std::string(small), full.substr(0, sizeof small - 1));
    // With no buffer the result covers the text up to and including "fields":[, whose length is
    // the 10 added here, and the closing "]}", but not the records between them.
    EXPECT_EQ(game_options_debug_json(nullptr, 0), int(std::strlen("]}")) + int(full.find("\"fields\":[") + 10));
}

}  // namespace
