// Remembered disc digests: an unchanged image is fingerprinted once across starts, and any change
// to a file the digest is read through (the sheet, the data file, their size or time) computes it
// afresh. A cache that is damaged or cannot be written never yields a wrong digest.
#include "disc/disc_digest_cache.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using KrovanethV4::disc_digest_remembered;

int g_digest_computations = 0;
bool g_digest_fails = false;

std::string digest_naming(uintmax_t size) {
    const std::string hex = std::to_string(size);
    return std::string(64 - hex.size(), 'a') + hex;
}

// Stands for the real fingerprint: the digest names the size of the file holding the data, so a
// file that grew gives a different one.
bool counting_digest(const fs::path& image, std::string* out_hex, std::string* error) {
    g_digest_computations++;
    if (g_digest_fails) {
        if (error) *error = "cannot read";
        return false;
    }
    fs::path data = image;
    if (data.extension() == ".cue") data.replace_extension(".bin");
    *out_hex = digest_naming(fs::file_size(data));
    return true;
}

void set_mtime(const fs::path& p, long seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

struct DigestCacheFixture {
    DigestCacheFixture() {
        g_digest_computations = 0;
        g_digest_fails = false;
        bin = dir.write_file("game.bin", std::vector<uint8_t>(2352 * 4, 0));
        cue = dir.write_file("game.cue", {});
        std::ofstream(cue) << "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
        set_mtime(bin, 1000);
        set_mtime(cue, 1000);
        cache = dir.path() / "mods" / "cache" / "disc_sha256.tsv";
    }
    std::string digest_of(const fs::path& image, bool* ok = nullptr) {
        std::string hex, error;
        const bool done = disc_digest_remembered(cache, image, counting_digest, &hex, &error);
        if (ok) *ok = done;
        return hex;
    }
    TempDir dir;
    fs::path bin, cue, cache;
};

TEST(DiscDigestCache, ChangesToAFileTheDigestReadsComputeAfresh) {
    struct Case {
        const char* name;
        bool through_cue;
        void (*change)(const DigestCacheFixture&);
    };
    const Case cases[] = {
        {"nothing changed", true, [](const DigestCacheFixture&) {}},
        {"data file touched", true, [](const DigestCacheFixture& f) { set_mtime(f.bin, 2000); }},
        {"sheet touched", true, [](const DigestCacheFixture& f) { set_mtime(f.cue, 2000); }},
        {"data file grew, same time",
         true,
         [](const DigestCacheFixture& f) {
             fs::resize_file(f.bin, 2352 * 5);
             set_mtime(f.bin, 1000);
         }},
        {"raw image touched", false, [](const DigestCacheFixture& f) { set_mtime(f.bin, 3000); }},
        {"one byte changed, its time set back", false,
         [](const DigestCacheFixture& f) {
             struct stat before;
             ASSERT_EQ(stat(f.bin.c_str(), &before), 0);
             // The change time has the kernel's coarse clock: write until it has moved on.
             for (int tries = 0; tries < 500; tries++) {
                 std::fstream(f.bin, std::ios::in | std::ios::out | std::ios::binary).put(char(tries + 1));
                 set_mtime(f.bin, 1000);
                 struct stat after;
                 ASSERT_EQ(stat(f.bin.c_str(), &after), 0);
                 if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
                     return;
                 usleep(2000);
             }
             FAIL() << "the change time never moved";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DigestCacheFixture f;
        const fs::path image = c.through_cue ? f.cue : f.bin;
        const std::string first = f.digest_of(image);
        EXPECT_EQ(f.digest_of(image), first) << "a second start reads the remembered digest";
        EXPECT_EQ(g_digest_computations, 1);
        c.change(f);
        const bool changed = std::string(c.name) != "nothing changed";
        const std::string expected = digest_naming(fs::file_size(f.bin));
        EXPECT_EQ(f.digest_of(image), expected);
        EXPECT_EQ(g_digest_computations, changed ? 2 : 1);
        EXPECT_EQ(f.digest_of(image), expected);
        EXPECT_EQ(g_digest_computations, changed ? 2 : 1) << "the new digest is remembered in turn";
    }
}

TEST(DiscDigestCache, DamagedOrUnwritableCacheNeverGivesAWrongDigest) {
    DigestCacheFixture f;
    fs::create_directories(f.cache.parent_path());
    // A line for this very image with a digest that is not one, and plain garbage.
    std::ofstream(f.cache) << "zz" << std::string(62, '0') << "\t9408\t1000000000000\t" << f.bin.string() << "\n"
                           << "garbage\n\t\t\n";
    EXPECT_EQ(f.digest_of(f.bin), digest_naming(9408));
    EXPECT_EQ(g_digest_computations, 1);
    EXPECT_EQ(f.digest_of(f.bin), digest_naming(9408));
    EXPECT_EQ(g_digest_computations, 1) << "the damaged file was rewritten with the good line";

    // A cache path that is a directory: every start computes, and gets the right digest.
    DigestCacheFixture g;
    fs::create_directories(g.cache);
    EXPECT_EQ(g.digest_of(g.bin), digest_naming(9408));
    EXPECT_EQ(g.digest_of(g.bin), digest_naming(9408));
    EXPECT_EQ(g_digest_computations, 2);
    EXPECT_TRUE(fs::is_directory(g.cache));

    // A failed computation is reported and not remembered.
    DigestCacheFixture h;
    g_digest_fails = true;
    bool ok = true;
    h.digest_of(h.bin, &ok);
    EXPECT_FALSE(ok);
    g_digest_fails = false;
    EXPECT_EQ(h.digest_of(h.bin, &ok), digest_naming(9408));
    EXPECT_TRUE(ok);
    EXPECT_EQ(g_digest_computations, 2);
}

TEST(DiscDigestCache, KeepsTheNewestImagesOnly) {
    DigestCacheFixture f;
    std::vector<fs::path> images;
    for (int i = 0; i < KrovanethV4::DISC_DIGEST_CACHE_LINES + 1; i++)
        images.push_back(f.dir.write_file("disc" + std::to_string(i) + ".iso", std::vector<uint8_t>(2048 + i, 0)));
    for (const fs::path& image : images) f.digest_of(image);
    EXPECT_EQ(g_digest_computations, KrovanethV4::DISC_DIGEST_CACHE_LINES + 1);
    f.digest_of(images.back());
    EXPECT_EQ(g_digest_computations, KrovanethV4::DISC_DIGEST_CACHE_LINES + 1) << "the newest is remembered";
    f.digest_of(images.front());
    EXPECT_EQ(g_digest_computations, KrovanethV4::DISC_DIGEST_CACHE_LINES + 2) << "the oldest was dropped";
}

// A large image says what start-up is doing before the seconds it takes, and only the first time.
TEST(DiscDigestCache, LargeImageAnnouncesItsFirstFingerprint) {
    DigestCacheFixture f;
    const fs::path big = f.dir.path() / "big.iso";
    std::ofstream(big).close();
    fs::resize_file(big, KrovanethV4::DISC_DIGEST_ANNOUNCE_BYTES);  // sparse
    testing::internal::CaptureStdout();
    f.digest_of(big);
    f.digest_of(big);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "krovaneth: fingerprinting the disc image " + big.string() +
                       " (64 MiB) for the mods; once per image, later starts reuse it\n");
}

}  // namespace
