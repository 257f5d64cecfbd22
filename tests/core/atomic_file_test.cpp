// The one way out: what each thing at the target gives, that a failed write leaves the old file
// whole, that a link or a hard link is never written through, and that only a dead writer's
// temporaries are swept.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/atomic_file.h"
#include "base/user_file.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The entries of a folder that are none of ours by name (temporaries are ".<name>.part-XXXXXX").
int temporaries_in(const fs::path& folder) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".part-") != std::string::npos) n++;
    return n;
}

// What a writer meets at its target.
enum class Planted { NOTHING, FILE, LINK_TO_VICTIM, HARD_LINK_TO_VICTIM, FOLDER, FIFO, SOCKET, DANGLING_LINK };

struct Row {
    const char* name;
    Planted planted;
    unsigned flags;
    bool written;              // the call succeeds and the target holds the new bytes
    bool victim_changed;       // the file the link leads to holds the new bytes
    const char* stream_says;   // the stream's refusal names this ("" when it opens)
};

void plant(const fs::path& dir, const Row& row) {
    const fs::path target = dir / "target", victim = dir / "victim";
    put(victim, "victim");
    switch (row.planted) {
    case Planted::NOTHING: break;
    case Planted::FILE: put(target, "old"); break;
    case Planted::LINK_TO_VICTIM: fs::create_symlink("victim", target); break;
    case Planted::HARD_LINK_TO_VICTIM: fs::create_hard_link(victim, target); break;
    case Planted::FOLDER: fs::create_directory(target); break;
    case Planted::FIFO: mkfifo(target.c_str(), 0644); break;
    case Planted::DANGLING_LINK: fs::create_symlink("missing/nowhere", target); break;
    case Planted::SOCKET: {
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", target.c_str());
        bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        close(s);
        break;
    }
    }
}

const Row kRows[] = {
    {"a new file", Planted::NOTHING, 0, true, false, ""},
    {"an old file is replaced", Planted::FILE, 0, true, false, ""},
    {"a user's link is followed", Planted::LINK_TO_VICTIM, 0, false, true, ""},
    {"an own name's link is replaced, not followed", Planted::LINK_TO_VICTIM, ATOMIC_FILE_OWN_NAME, true, false, ""},
    {"a hard link gets a new file, the other name keeps its bytes", Planted::HARD_LINK_TO_VICTIM, 0, true, false, ""},
    {"a folder is refused", Planted::FOLDER, 0, false, false, "is a folder"},
    {"a socket is never unlinked", Planted::SOCKET, 0, false, false, "socket"},
    {"a fifo with no reader fails at once", Planted::FIFO, 0, false, false, "No such device"},
    {"a fifo is refused for regular files only", Planted::FIFO, ATOMIC_FILE_REGULAR_ONLY, false, false, "named pipe"},
    {"a dangling link of an own name is replaced", Planted::DANGLING_LINK, ATOMIC_FILE_OWN_NAME, true, false, ""},
};

}

TEST(AtomicFile, EachThingAtTheTargetGivesItsOutcome) {
    for (const Row& row : kRows) {
        for (const bool stream : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (stream ? " (stream)" : " (whole)"));
            TempDir dir;
            plant(dir.path(), row);
            const fs::path target = dir.path() / "target";
            const fs::file_status before = fs::symlink_status(target);
            int rc = 0;
            std::string why;
            if (stream) {
                FILE* f = atomic_file_stream(target.c_str(), row.flags, &why);
                rc = f ? 0 : -1;
                if (f) {
                    std::fputs("new", f);
                    rc = std::fclose(f) == 0 ? 0 : -1;
                } else {
                    EXPECT_NE(why.find(row.stream_says), std::string::npos) << why;
                }
            } else {
                rc = atomic_file_write(target.c_str(), "new", 3, nullptr, row.flags);
            }
            EXPECT_EQ(rc == 0, row.written || row.victim_changed) << rc;
            if (row.written) {
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
                EXPECT_EQ(file_text(target), "new");
            } else if (!row.victim_changed) {
                EXPECT_EQ(fs::symlink_status(target).type(), before.type()) << "what was there stays";
            }
            EXPECT_EQ(file_text(dir.path() / "victim"), row.victim_changed ? "new" : "victim");
            if (row.victim_changed) EXPECT_TRUE(fs::is_symlink(target)) << "the user's link stays a link";
            EXPECT_EQ(temporaries_in(dir.path()), 0);
        }
    }
}

// A disk that takes fewer bytes than the file (the file size limit stands in for a full disk, and
// a small tmpfs for a real one where this process may mount): every failure is said and the old
// file is whole.
TEST(AtomicFile, AFullDiskLeavesTheOldFileWhole) {
    TempDir dir;
    const std::string old_bytes(200 * 1024, 'o');
    const std::string new_bytes(300 * 1024, 'n');
    const fs::path target = dir.path() / "photo.png";
    put(target, old_bytes);
    {
        FileSizeLimit disk(64 * 1024);
        AtomicFileFailure failure{};
        const int rc = atomic_file_write(target.c_str(), new_bytes.data(), new_bytes.size(), &failure);
        EXPECT_EQ(rc, -EFBIG);
        EXPECT_EQ(failure.step, ATOMIC_FILE_WRITE);
        char why[128];
        EXPECT_STREQ(atomic_file_describe(rc, failure, why, sizeof why), "write failed: File too large");

        FILE* f = atomic_file_stream(target.c_str());
        ASSERT_NE(f, nullptr);
        std::fwrite(new_bytes.data(), 1, new_bytes.size(), f);
        errno = 0;
        EXPECT_NE(std::fclose(f), 0) << "the stream's close says the write failed";
        EXPECT_EQ(errno, EFBIG);
    }
    EXPECT_EQ(file_text(target), old_bytes);
    EXPECT_EQ(temporaries_in(dir.path()), 0);

    // A real full disk, where a tmpfs can be mounted (root in CI): ENOSPC, the old file whole.
    const fs::path small = dir.path() / "small";
    fs::create_directory(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "no tmpfs here: " << std::strerror(errno);
    put(small / "photo.png", old_bytes);
    AtomicFileFailure failure{};
    const int rc = atomic_file_write((small / "photo.png").c_str(), new_bytes.data(), new_bytes.size(), &failure);
    EXPECT_EQ(rc, -ENOSPC);
    EXPECT_EQ(file_text(small / "photo.png"), old_bytes);
    EXPECT_EQ(temporaries_in(small), 0);
    umount2(small.c_str(), MNT_DETACH);
}

// A folder the writer may not write to: a read-only file system (a tmpfs remounted read-only,
// where this process may mount: root, who writes into any folder of mode 0555), else a folder of
// mode 0555.
TEST(AtomicFile, AReadOnlyFolderIsSaidAndNothingChanges) {
    TempDir dir;
    const fs::path folder = dir.path() / "cards";
    fs::create_directory(folder);
    const bool mounted = mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
    put(folder / "card.mcd", "old");
    if (mounted) ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0) << std::strerror(errno);
    else if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders and cannot mount here";
    else fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    AtomicFileFailure failure{};
    const int rc = atomic_file_write((folder / "card.mcd").c_str(), "new", 3, &failure);
    std::string why;
    FILE* stream = atomic_file_stream((folder / "card.mcd").c_str(), 0, &why);
    if (mounted) umount2(folder.c_str(), MNT_DETACH);
    else fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(rc, mounted ? -EROFS : -EACCES);
    EXPECT_EQ(failure.step, ATOMIC_FILE_OPEN);
    EXPECT_EQ(stream, nullptr);
    EXPECT_NE(why.find("card.mcd: "), std::string::npos) << why;
    if (!mounted) EXPECT_EQ(file_text(folder / "card.mcd"), "old");
}

TEST(AtomicFile, CreatingNeverReplacesAndDiscardingLeavesTheOldFile) {
    TempDir dir;
    put(dir.path() / "kept", "old");
    EXPECT_EQ(atomic_file_create((dir.path() / "kept").c_str(), "new", 3), -EEXIST);
    EXPECT_EQ(atomic_file_create((dir.path() / "made").c_str(), "new", 3), 0);
    EXPECT_EQ(file_text(dir.path() / "kept"), "old");
    EXPECT_EQ(file_text(dir.path() / "made"), "new");

    FILE* f = atomic_file_stream((dir.path() / "kept").c_str());
    ASSERT_NE(f, nullptr);
    std::fputs("half", f);
    atomic_file_discard(f);
    EXPECT_EQ(file_text(dir.path() / "kept"), "old");

    // A log shown at once is in place before its first line, and grows there.
    f = atomic_file_stream((dir.path() / "kept").c_str(), ATOMIC_FILE_SHOW_AT_ONCE | ATOMIC_FILE_OWN_NAME);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_text(dir.path() / "kept"), "");
    std::fputs("line\n", f);
    std::fflush(f);
    EXPECT_EQ(file_text(dir.path() / "kept"), "line\n");
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_EQ(temporaries_in(dir.path()), 0);
}

// A killed writer's temporary goes at the next sweep; a live writer's (its lock held) stays.
TEST(AtomicFile, TheSweepTakesOnlyDeadWritersTemporaries) {
    TempDir dir;
    put(dir.path() / ".state_slot03.pst.part-Ab3dE9", "whole state");
    put(dir.path() / ".card1.mcd.part-zzzzzz", "live");
    put(dir.path() / "card1.mcd.backup", "the user's own");
    put(dir.path() / ".part-x", "too short to be ours");
    const int live = open((dir.path() / ".card1.mcd.part-zzzzzz").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    EXPECT_EQ(atomic_file_sweep(dir.path().c_str()), 1);
    close(live);
    EXPECT_FALSE(fs::exists(dir.path() / ".state_slot03.pst.part-Ab3dE9"));
    EXPECT_TRUE(fs::exists(dir.path() / ".card1.mcd.part-zzzzzz"));
    EXPECT_TRUE(fs::exists(dir.path() / "card1.mcd.backup"));
    EXPECT_TRUE(fs::exists(dir.path() / ".part-x"));
    EXPECT_EQ(atomic_file_sweep(dir.path().c_str()), 1) << "once its writer is gone";
}

// A writer inside a held folder never leaves it, whatever is swapped at the path meanwhile.
TEST(AtomicFile, AHeldFolderIsWrittenWhateverTheNameLeadsToLater) {
    TempDir dir;
    fs::create_directory(dir.path() / "a");
    put(dir.path() / "victim", "victim");
    const int folder = open((dir.path() / "a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    fs::rename(dir.path() / "a", dir.path() / "b");
    fs::create_directory_symlink(dir.path(), dir.path() / "a");
    EXPECT_EQ(atomic_file_write_at(folder, "victim", "new", 3), 0);
    close(folder);
    EXPECT_EQ(file_text(dir.path() / "victim"), "victim");
    EXPECT_EQ(file_text(dir.path() / "b" / "victim"), "new");
}
