// Package files: which archive names are safe, and the whole-file reader's limits and messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>

#include "mods/mod_archive.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace KrovanethV4;

TEST(ModArchive, SafeNames) {
    struct Case {
        std::string name;
        bool safe;
    };
    // A name is judged by where its path leads, not by banning dots: a/../b enters a, leaves it
    // and enters b, so it stays inside, while a/../../b climbs one level above the start. The two
    // long names sit on either side of the limit of 512 characters.
    const Case cases[] = {
        {"", false},
        {"/etc", false},
        {"\\evil", false},
        {"C:evil", false},
        {"z:/x", false},
        {"..", false},
        {"../a", false},
        {"a/..", false},
        {".", false},
        {"a/b/", false},
        {"a/../../b", false},
        {std::string(513, 'a'), false},
        {std::string(512, 'a'), true},
        {"a/b.txt", true},
        {"./a", true},
        {"a/../b", true},
        {"a//b", true},
        {"dir\\file", true},  // a backslash inside is an ordinary character
        {"1:x", true},        // only a letter makes a drive prefix
    };
    for (const Case& c : cases) EXPECT_EQ(safe_archive_name(c.name), c.safe) << c.name.substr(0, 40);
}

TEST(ModArchive, ReadFileWholeAndItsMessages) {
    TempDir dir;
    // Old contents show that a successful read replaces the vector: appending would leave 9, 9, 1,
    // 2, 3.
    ModBytes out = {9, 9};
    std::string error;
    const auto file = dir.write_file("data.bin", {1, 2, 3});
    ASSERT_TRUE(read_file(file, &out, &error));
    EXPECT_EQ(out, (ModBytes{1, 2, 3}));
    ASSERT_TRUE(read_file(dir.write_file("empty", {}), &out, nullptr));
    EXPECT_TRUE(out.empty());

    // A failed open must leave the caller's bytes alone, and the null error pointer is accepted on
    // failure as it was on success above.
    out = {7};
    EXPECT_FALSE(read_file(dir.path() / "missing", &out, &error));
    EXPECT_EQ(error, "cannot open " + (dir.path() / "missing").string());
    EXPECT_EQ(out, ModBytes{7});
    EXPECT_FALSE(read_file(dir.path() / "missing", &out, nullptr));
}

TEST(ModArchive, AnOverLimitSparseFileIsRefusedUnread) {
    TempDir dir;
    const auto path = dir.path() / "huge.zip";
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Sets the length to one byte past the limit without writing data, so the refusal has to come
    // from the size.
    ASSERT_EQ(ftruncate(fd, off_t(kModFileMaxBytes) + 1), 0);  // no blocks on disk
    close(fd);
    ModBytes out = {5, 6};
    std::string error;
    EXPECT_FALSE(read_file(path, &out, &error));
    EXPECT_EQ(error, "archive is too large");
    EXPECT_EQ(out, (ModBytes{5, 6}));  // never resized, so never read
}

}  // namespace
