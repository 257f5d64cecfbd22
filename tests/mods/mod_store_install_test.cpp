// ZIP installer: unsafe names refused before anything is written, a valid archive installed byte
// for byte, every damaged archive refused with its message and without a trace on disk, and an
// installed version never replaced.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "mods/mod_packages.h"
#include "mods/mod_zip.h"
#include "tests/mods/mod_store_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace {

using namespace KrovanethV4;
using namespace mod_store_fixtures;
namespace fs = std::filesystem;

// Shared by most archives here. The text is 101 bytes and the name 13; the size-limit and
// broken-container tests below do arithmetic with these two lengths, so another id or version
// changes the first and another name the second.
const ZipFixtureEntry kManifest{"manifest.toml", manifest_text("alpha", "1.0.0")};

// Bytes that do not compress away, with a long repeat in the middle for back references.
std::string sample_bytes(size_t size, uint32_t seed) {
    // Everything follows from size and seed, so a test can rebuild the same bytes to compare with.
    // The repeat copies the first 97 bytes over the range from size/3 to size/2: with 5000 bytes,
    // positions 1666 to 2499. Sizes of 291 and up keep those first 97 bytes outside the
    // overwritten range; the smallest used is 300.
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition, and the top byte is taken because
        // the low bits of such a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        out[i] = char(seed >> 24);
    }
    for (size_t i = size / 3; i < size / 2; ++i) out[i] = out[i % 97];
    return out;
}

// One temporary directory per case. The archive is written beside the store root, not in it, so a
// test can tell whether the installer created the root at all.
struct Store {
    TempDir dir;
    fs::path root() const { return dir.path() / "mods"; }
    fs::path staging(const std::vector<uint8_t>& archive) const {
        // Must match the installer's own naming, the decimal CRC-32 of the whole archive file. If
        // the two differ, the checks that this directory is gone would pass without proving
        // anything.
        return root() / ".staging" / ("install-" + std::to_string(crc32_compute(archive.data(), archive.size())));
    }
    fs::path write_archive(const std::vector<uint8_t>& bytes, const std::string& name = "pack.zip") const {
        return dir.write_file(name, bytes);
    }
};

// Every path below `top`, as text, sorted.
std::vector<std::string> tree(const fs::path& top) {
    std::vector<std::string> out;
    // A missing `top` sets the error and gives an empty list, so an empty result means either no
    // entries or no directory. Listing order is unspecified, hence the sort.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(fs::relative(it->path(), top).string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ModStoreInstall, UnsafeNamesAreRefusedBeforeAnythingIsWritten) {
    // `stored` is the name put in the archive, `reported` the name in the message, where
    // backslashes have become slashes. That conversion comes before the check, otherwise
    // "..\..\evil" would count as one harmless name. The NUL case passes its length, 10, because a
    // plain literal would end at the NUL.
    const struct {
        std::string stored;
        std::string reported;
    } cases[] = {
        {"../../evil", "../../evil"},
        {"/abs", "/abs"},
        {"C:evil", "C:evil"},
        {"..\\..\\evil", "../../evil"},
        {"sub\\..\\..\\evil", "sub/../../evil"},
        {"\\abs", "/abs"},
        {"../", "../"},
        {"a/../../evil/", "a/../../evil/"},
        {"", ""},
        {std::string(513, 'a'), std::string(513, 'a')},
        // A NUL would cut the path the system sees short of the name that was checked.
        {std::string("a/../..\0/x", 10), std::string("a/../..\0/x", 10)},
    };
    for (const auto& c : cases) {
        Store store;
        // The bad name follows a valid manifest, so an installer that wrote entries while still
        // checking names would leave files behind and fail the checks below.
        const std::vector<uint8_t> archive = zip_fixture_build({kManifest, {c.stored, "evil", 0}});
        const fs::path path = store.write_archive(archive);
        ModPackageManager manager(store.root());
        // The sentinel shows that a refused install leaves the caller's id as it was.
        std::string id = "untouched", error;
        EXPECT_FALSE(manager.install_archive(path, &id, nullptr, &error));
        EXPECT_EQ(error, "unsafe ZIP path: " + c.reported);
        EXPECT_EQ(id, "untouched");
        EXPECT_FALSE(fs::exists(store.root()));  // not even the staging root
        EXPECT_EQ(tree(store.dir.path()), std::vector<std::string>{"pack.zip"});
    }
}

TEST(ModStoreInstall, ValidArchiveInstallsByteForByteOnce) {
    Store store;
    const std::string blob = sample_bytes(200000, 7);
    const std::string small = sample_bytes(300, 9);
    // The mix covers directory entries, backslash names, stored (0) and deflated (8) data, empty
    // files and a manifest that is neither first nor last. "dup.txt" occurs twice and the later
    // entry decides the content.
    const std::vector<uint8_t> archive = zip_fixture_build({
        {"data\\", "", 0},
        {"data\\level\\a.bin", small, 0},
        kManifest,
        {"big.bin", blob, 8},
        {"empty.bin", "", 0},
        {"empty/dir/", "", 0},
        {"dup.txt", "first", 8},
        {"dup.txt", "second", 0},
    });
    const fs::path path = store.write_archive(archive, "whatever-name.zip");
    ModPackageManager manager(store.root());
    std::string id, version, error;
    ASSERT_TRUE(manager.install_archive(path, &id, &version, &error)) << error;
    EXPECT_EQ(id, "alpha");
    EXPECT_EQ(version, "1.0.0");
    const fs::path installed = store.root() / "packages" / "alpha" / "1.0.0";
    EXPECT_EQ(read_text(installed / "data" / "level" / "a.bin"), small);
    EXPECT_EQ(read_text(installed / "big.bin"), blob);
    EXPECT_EQ(read_text(installed / "manifest.toml"), kManifest.data);
    EXPECT_EQ(read_text(installed / "dup.txt"), "second");
    EXPECT_TRUE(fs::is_regular_file(installed / "empty.bin"));
    EXPECT_EQ(fs::file_size(installed / "empty.bin"), 0u);
    EXPECT_TRUE(fs::is_directory(installed / "empty" / "dir"));
    // The installer adds the record itself; no scan has run on this manager yet.
    ASSERT_EQ(manager.packages.count("alpha"), 1u);
    EXPECT_EQ(manager.packages.at("alpha").at("1.0.0").directory, installed);
    // Installing does not select: a new package has no selection until something else makes one.
    EXPECT_TRUE(manager.selections.empty());
    EXPECT_TRUE(tree(store.root() / ".staging").empty());

    // The same archive again, and another archive naming the same version: refused, the
    // installed files as they were, no staging directory left.
    const std::vector<uint8_t> other = zip_fixture_build({kManifest, {"big.bin", "replaced", 0}});
    // Both archives carry alpha 1.0.0. The second has a different checksum and so a different
    // staging name, which shows that the refusal depends on id and version and not on the
    // archive's bytes.
    for (const fs::path& again : {path, store.write_archive(other, "other.zip")}) {
        error.clear();
        EXPECT_FALSE(manager.install_archive(again, &id, &version, &error));
        EXPECT_EQ(error, "package version is already installed");
        EXPECT_TRUE(tree(store.root() / ".staging").empty());
        EXPECT_EQ(read_text(installed / "big.bin"), blob);
    }

    // What the scan reads back is what was installed.
    ModPackageManager rescan(store.root());
    ASSERT_TRUE(rescan.scan(&error)) << error;
    EXPECT_EQ(rescan.packages.at("alpha").at("1.0.0").directory, installed);
}

TEST(ModStoreInstall, DamagedArchivesAreRefusedWithoutATrace) {
    const std::string blob = sample_bytes(5000, 3);
    // After name, data and method, an entry's numbers shift the declared size, alter the checksum
    // and set the flags, where bit 0 marks encryption. Each row spoils one thing, so the message
    // points to one check.
    const struct {
        std::vector<ZipFixtureEntry> entries;
        std::string message;
        bool staged;  // the failure comes after the staging directory was made
    } cases[] = {
        {{kManifest, {"big.bin", blob, 8, +1}}, "cannot inflate ZIP entry: big.bin", true},
        {{kManifest, {"big.bin", blob, 8, -1}}, "cannot inflate ZIP entry: big.bin", true},
        {{kManifest, {"d\\big.bin", blob, 8, 0, 1}}, "ZIP entry checksum failed: d/big.bin", true},
        {{kManifest, {"raw.bin", blob, 0, 0, 0x80}}, "ZIP entry checksum failed: raw.bin", true},
        {{kManifest, {"raw.bin", blob, 0, 1}}, "stored ZIP entry has inconsistent size", true},
        {{{"manifest.toml", "format_version = 5\nid = \"Bad\"\n", 0}}, "", true},  // the reader's message
        {{kManifest, {"x.bin", "x", 0, 0, 0, 1}}, "encrypted ZIP entries are not supported", false},
        {{{"mymod/manifest.toml", kManifest.data, 0}}, "archive root does not contain manifest.toml", false},
        {{{"manifest.toml/", "", 0}}, "archive root does not contain manifest.toml", false},
        {{}, "archive root does not contain manifest.toml", false},
        // A file entry under a name a file already took.
        {{kManifest, {"f", "1", 0}, {"f/g", "2", 0}}, "cannot create archive parent directory: ", true},
        {{kManifest, {"d/", "", 0}, {"d", "2", 0}}, "cannot extract archive entry: d", true},
    };
    for (const auto& c : cases) {
        Store store;
        const std::vector<uint8_t> archive = zip_fixture_build(c.entries);
        ModPackageManager manager(store.root());
        std::string error;
        EXPECT_FALSE(manager.install_archive(store.write_archive(archive), nullptr, nullptr, &error));
        // An empty message stands for a manifest the reader rejects. Its text starts with the
        // manifest's path inside staging, which depends on the archive's checksum and is therefore
        // built here.
        const std::string expected =
            c.message.empty() ? (store.staging(archive) / "manifest.toml").string() + ": " : c.message;
        // Only the beginning is compared, because some messages go on with a path or with the
        // reader's own text.
        EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
        EXPECT_FALSE(fs::exists(store.staging(archive))) << c.message;
        EXPECT_FALSE(fs::exists(store.root() / "packages")) << c.message;
        // Faults visible in the ZIP directory are found before the first write, so the root does
        // not exist. Faults that show only while unpacking leave the root but neither staging nor
        // packages.
        EXPECT_EQ(fs::exists(store.root()), c.staged) << c.message;
        EXPECT_TRUE(manager.packages.empty());
    }
}

TEST(ModStoreInstall, EndRecordSearchReachesTheLongestComment) {
    // A ZIP comment's length is a 16-bit field, so the end record starts at most 65535 + 22 bytes
    // before the end of the file. One byte more puts it out of reach.
    for (const size_t tail : {size_t(0), size_t(65535), size_t(65536)}) {
        Store store;
        const std::vector<uint8_t> archive = zip_fixture_build({kManifest}, tail);
        ModPackageManager manager(store.root());
        std::string error;
        const bool ok = manager.install_archive(store.write_archive(archive), nullptr, nullptr, &error);
        EXPECT_EQ(ok, tail <= 65535) << tail;
        if (!ok) {
            EXPECT_EQ(error, "ZIP end record is missing");
        }
    }
}

TEST(ModStoreInstall, BrokenContainersNameTheirFault) {
    const std::vector<uint8_t> good = zip_fixture_build({kManifest});
    // The end record is 22 bytes when it has no comment, so this is its offset. The one directory
    // record before it takes 46 bytes plus the 13 of "manifest.toml", which gives the 59 used
    // below.
    const size_t end = good.size() - 22;
    // Changes bytes in a copy and keeps the length, so the other offsets stay valid. There is no
    // bounds check: `at` plus the number of bytes must stay within the archive.
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> out = good;
        for (size_t i = 0; i < bytes.size(); ++i) out[at + i] = bytes[i];
        return out;
    };
    // In the end record, offset 10 is the record count and 16 the directory's position. In the
    // directory record, 10 is the method and 28 the name length; in the local header, 26 is the
    // name length. A count of 2 makes the reader take the end record for a second entry.
    const struct {
        std::vector<uint8_t> archive;
        std::string message;
    } cases[] = {
        {std::vector<uint8_t>(21, 0), "not a ZIP archive"},
        {std::vector<uint8_t>(good.begin(), good.begin() + long(end)), "ZIP end record is missing"},
        {patched(end + 10, {0x01, 0x10}), "ZIP central directory is invalid"},  // 4097 records
        {patched(end + 16, {0xFF, 0xFF}), "ZIP central directory is invalid"},
        {patched(end + 10, {0x02, 0x00}), "ZIP entry record is invalid"},
        {patched(end - 59 + 10, {0x0C}), "ZIP compression method is not supported"},
        {patched(end - 59 + 28, {0xFF}), "ZIP entry name is truncated"},
        {patched(0, {0x50, 0x4B, 0x05}), "ZIP local entry is invalid"},
        {patched(26, {0xFF, 0xFF}), "ZIP entry payload is invalid"},
    };
    for (const auto& c : cases) {
        Store store;
        ModPackageManager manager(store.root());
        std::string error;
        EXPECT_FALSE(manager.install_archive(store.write_archive(c.archive), nullptr, nullptr, &error)) << c.message;
        EXPECT_EQ(error, c.message);
        EXPECT_FALSE(fs::exists(store.root() / "packages"));
    }
    // The smallest archive: an end record and nothing else.
    std::vector<uint8_t> empty = zip_fixture_build({});
    ASSERT_EQ(empty.size(), 22u);
    std::vector<ArchiveEntry> entries;
    std::string error;
    // Called directly, since the reader itself accepts the container here and objects only to the
    // absent manifest.
    EXPECT_FALSE(zip_read_directory(empty.data(), empty.size(), &entries, &error));
    EXPECT_EQ(error, "archive root does not contain manifest.toml");
    Store store;
    EXPECT_FALSE(ModPackageManager(store.root()).install_archive(store.dir.path() / "none.zip", nullptr, nullptr, &error));
    EXPECT_EQ(error, "cannot open " + (store.dir.path() / "none.zip").string());
}

TEST(ModStoreInstall, ExpandedSizeLimitIsInclusive) {
    // Directory entries declare sizes without data, so the limit is reached cheaply.
    for (const int64_t extra : {0, 1}) {
        Store store;
        // The three declared sizes add up to 0x10000000 + extra: 101 for the manifest, 0x08000000,
        // and 0x08000000 - 101 + extra. So 268435456 bytes pass and 268435457 are refused.
        const std::vector<uint8_t> archive = zip_fixture_build(
            {kManifest, {"a/", "", 0, 0x08000000}, {"b/", "", 0, 0x08000000 - int64_t(kManifest.data.size()) + extra}});
        ModPackageManager manager(store.root());
        std::string error;
        EXPECT_EQ(manager.install_archive(store.write_archive(archive), nullptr, nullptr, &error), extra == 0) << error;
        if (extra) {
            EXPECT_EQ(error, "expanded archive exceeds the size limit");
        }
    }
}

// An install that was stopped half-way leaves its staging directory; the next install removes it
// (and any other no installer holds) and goes on. A live installer's directory, whose lock is
// held, is left alone and blocks the same archive with its reason.
TEST(ModStoreInstall, AStoppedInstallsStagingGoesAtTheNextInstall) {
    Store store;
    const std::vector<uint8_t> archive = zip_fixture_build({kManifest});
    const fs::path path = store.write_archive(archive);
    // Leftovers with content and no lock: one under this archive's own staging name, one under a
    // name that belongs to another archive.
    fs::create_directories(store.staging(archive) / "half");
    fs::create_directories(store.root() / ".staging" / "install-12345" / "other");
    ModPackageManager manager(store.root());
    std::string error;
    EXPECT_TRUE(manager.install_archive(path, nullptr, nullptr, &error)) << error;
    EXPECT_TRUE(tree(store.root() / ".staging").empty());

    // A second store with the same archive, so its staging directory has the same name, this time
    // held by a lock.
    Store live;
    const fs::path held = live.staging(archive);
    fs::create_directories(held / "half");
    // flock belongs to the open file description, so a lock taken here also conflicts with the
    // installer's own open of the directory, though both run in one process. The installer must
    // not wait for it, or this test would hang.
    const int lock = open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    ModPackageManager second(live.root());
    EXPECT_FALSE(second.install_archive(live.write_archive(archive), nullptr, nullptr, &error));
    EXPECT_EQ(error, "the same archive is being installed now (" + held.string() + ")");
    EXPECT_TRUE(fs::exists(held / "half"));
    close(lock);
}

TEST(ModStoreInstall, AnEmptyDirectoryAtTheFinalPlaceIsNotReplaced) {
    Store store;
    const fs::path final_dir = store.root() / "packages" / "alpha" / "1.0.0";
    // POSIX rename replaces an empty directory without an error, so the installer cannot rely on
    // the final move failing. The manager has not scanned either, so only the disk shows that the
    // place is taken.
    fs::create_directories(final_dir);
    const std::vector<uint8_t> archive = zip_fixture_build({kManifest});
    ModPackageManager manager(store.root());
    std::string error;
    EXPECT_FALSE(manager.install_archive(store.write_archive(archive), nullptr, nullptr, &error));
    EXPECT_EQ(error, "package version is already installed");
    EXPECT_TRUE(fs::is_empty(final_dir));
    EXPECT_FALSE(fs::exists(store.staging(archive)));
}

}  // namespace
