// Card image files: creation and format of missing cards, files that must never be replaced,
// atomic write-back, failed flushes, long paths, netplay import and export, the summary.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio_input/memcard.h"
#include "tests/support/fifo_unblocker.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Returns the whole file as raw bytes. A file that is missing or cannot be opened gives an empty
// vector instead of an error, so a comparison with an expected image simply fails.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take each byte as it is, where formatted extraction would skip bytes
    // that look like whitespace.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The console's empty card, built frame by frame from the format's description.
Bytes formatted_card() {
    // Start with 0xFF in every byte. Only the first 64 frames are overwritten below, so everything
    // from byte 8192 on keeps this fill.
    Bytes image(MEMCARD_SIZE, 0xFF);
    // Frame n starts at byte n * 128, so frame 63 covers bytes 8064 to 8191.
    auto frame = [&](int n) { return image.begin() + n * 128; };
    for (int f = 0; f < 64; f++) std::fill(frame(f), frame(f) + 128, 0x00);
    frame(0)[0] = 'M';
    frame(0)[1] = 'C';
    // The last byte of a frame is the XOR of the 127 before it: 'M' (0x4D) ^ 'C' (0x43) = 0x0E.
    frame(0)[127] = 0x0E;
    for (int f = 1; f <= 15; f++) {
        // Directory frames, one per save block. 0xA0 marks the entry as free;
        // SummaryCountsUsedDirectoryEntries changes this byte to make an entry count as used.
        frame(f)[0] = 0xA0;
        frame(f)[8] = frame(f)[9] = 0xFF;
        // The two 0xFF bytes cancel out in the XOR, which leaves 0xA0 as the checksum.
        frame(f)[127] = 0xA0;
    }
    // These frames hold an even number of 0xFF bytes, four and then two, so their checksum is 0
    // and the zero fill already supplies it.
    for (int f = 16; f <= 35; f++) {
        std::fill(frame(f), frame(f) + 4, 0xFF);
        frame(f)[8] = frame(f)[9] = 0xFF;
    }
    // Frame 63 repeats frame 0, so the copy has to come after the header bytes and their checksum
    // are set.
    std::copy(frame(0), frame(1), frame(63));
    return image;
}

// Lists every name in the directory except the two default card files. An empty result shows that
// no temporary file from a write, and no card under another name, was left behind.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name != "card1.mcd" && name != "card2.mcd") names.push_back(name);
    }
    return names;
}

TEST(MemcardFiles, EmptyDirectoryGetsTwoFormattedCards) {
    TempDir dir;
    // Neither folder exists yet, so initialisation has to create both levels before it can place
    // the cards.
    const fs::path cards = dir.path() / "saves" / "cards";
    memcard_init_slots(cards.c_str(), nullptr);
    for (int slot = 0; slot < 2; slot++) {
        SCOPED_TRACE(slot);
        // Slots count from 0 while file names and messages count from 1: slot 0 is card1.mcd and
        // "card 1".
        const fs::path file = cards / ("card" + std::to_string(slot + 1) + ".mcd");
        EXPECT_EQ(fs::file_size(file), size_t(MEMCARD_SIZE));
        EXPECT_TRUE(read_file(file) == formatted_card());
        EXPECT_EQ(memcard_is_present(slot), 1);
    }
    EXPECT_TRUE(leftovers(cards).empty());
    uint8_t out[128];
    // 131072 / 128 gives 1024 sectors, numbered 0 to 1023, so 1024 is the first one out of range.
    // Slot 2 is likewise the first slot that does not exist.
    EXPECT_EQ(memcard_read_sector(0, 1024, out), -1);
    EXPECT_EQ(memcard_read_sector(2, 0, out), -1);
    EXPECT_EQ(memcard_is_present(2), 0);
}

// Whatever sits at a card's path and cannot be used as a card stays exactly as it was.
TEST(MemcardFiles, UnusableCardFilesAreLeftAlone) {
    // Each case supplies one function that puts the obstacle in place and one that checks it is
    // still there. The lambdas capture nothing, which is what lets them convert to plain function
    // pointers.
    struct Case {
        const char* name;
        void (*make)(const fs::path& card);
        bool (*unchanged)(const fs::path& card);
    };
    const Case cases[] = {
        {"100-byte file", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << std::string(100, 'x'); },
         [](const fs::path& p) { return fs::file_size(p) == 100 && read_file(p) == Bytes(100, 'x'); }},
        {"a directory", [](const fs::path& p) { fs::create_directory(p); },
         [](const fs::path& p) { return fs::is_directory(p); }},
        {"a symlink loop", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
         [](const fs::path& p) { return fs::is_symlink(p) && fs::read_symlink(p) == p.filename(); }},
        {"a file nobody may read",
         [](const fs::path& p) {
             std::ofstream(p, std::ios::binary) << std::string(MEMCARD_SIZE, 's');
             // With no permission bits the content cannot be read back either, so this case's
             // check can compare only the size.
             chmod(p.c_str(), 0);
         },
         [](const fs::path& p) { return fs::file_size(p) == MEMCARD_SIZE; }},
    };
    // Every case gets its own directory with the obstacle at card 2 and nothing at card 1, so each
    // pass also shows that one bad path does not stop the other card from being created.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "a file nobody may read" && geteuid() == 0) continue;  // root reads anything
        TempDir dir;
        c.make(dir.path() / "card2.mcd");
        testing::internal::CaptureStderr();
        memcard_init_slots(dir.path().c_str(), nullptr);
        const std::string log = testing::internal::GetCapturedStderr();
        // One newline means one report: the unusable card is named once and the newly created card
        // 1 adds no line.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_EQ(memcard_is_present(0), 1);
        EXPECT_EQ(memcard_is_present(1), 0);
        EXPECT_TRUE(c.unchanged(dir.path() / "card2.mcd"));
        EXPECT_NE(log.find("card 2"), std::string::npos) << log;
        // A flush is the later moment at which a blank image could land on the path, so the check
        // is repeated after it.
        memcard_flush_all();
        EXPECT_TRUE(c.unchanged(dir.path() / "card2.mcd"));
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
}

// A FIFO or a device at a card's path is never opened (a FIFO would block the start for ever), and
// a link whose file is gone (a drive not mounted) is not replaced by a blank card: each is named in
// one line, the card is left out and the path stays as it was.
TEST(MemcardFiles, SpecialFilesAndDanglingLinksAreNamedNotReplaced) {
    struct Case {
        const char* name;
        void (*make)(const fs::path& card);
        const char* says;
        bool (*unchanged)(const fs::path& card);
    };
    const Case cases[] = {
        {"a dangling link", [](const fs::path& p) { fs::create_symlink("gone/real.mcd", p); },
         "is a link to gone/real.mcd, which does not exist; card left out, link kept",
         [](const fs::path& p) { return fs::is_symlink(p) && !fs::exists(p.parent_path() / "gone"); }},
        {"a FIFO", [](const fs::path& p) { mkfifo(p.c_str(), 0644); },
         "is a named pipe (FIFO), not a card image; card left out", [](const fs::path& p) { return fs::is_fifo(p); }},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "is a character device, not a card image; card left out", [](const fs::path& p) { return fs::is_symlink(p); }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "is a folder, not a card image; card left out",
         [](const fs::path& p) { return fs::is_directory(p) && fs::is_empty(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path card = dir.path() / "card1.mcd";
        c.make(card);
        testing::internal::CaptureStderr();
        {
            // The guard has to exist before initialisation looks at the path and be finished after
            // it. A false result from finish() means the card was not opened.
            FifoUnblocker unblocker(card.string());
            memcard_init_slots(dir.path().c_str(), nullptr);
            EXPECT_FALSE(unblocker.finish()) << "the card was opened";
        }
        const std::string log = testing::internal::GetCapturedStderr();
        // The whole log is compared, so a second line or a message about card 2 would fail as
        // well.
        EXPECT_EQ(log, "krovaneth: memcard: card 1 file " + card.string() + " " + c.says + "\n");
        EXPECT_EQ(memcard_is_present(0), 0);
        EXPECT_EQ(memcard_is_present(1), 1);
        memcard_flush_all();
        EXPECT_TRUE(c.unchanged(card));
    }
}

// A file longer than a card is not a card this reader knows: taking its first 131,072 bytes would
// cut the rest off at the first save. It is left out and kept, like a short one.
TEST(MemcardFiles, LongerFileIsLeftOutNotCutAtTheFirstWrite) {
    TempDir dir;
    Bytes longer = formatted_card();
    // 3904 + 131072 = 134976 bytes, the size the message below has to name.
    longer.insert(longer.begin(), 3904, 0x42);  // a foreign header in front of the card
    const fs::path card = dir.write_file("card2.mcd", longer);
    testing::internal::CaptureStderr();
    memcard_init_slots(dir.path().c_str(), nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "krovaneth: memcard: card 2 file " + card.string() + " holds 134976 bytes, more than a card's 131072; "
                   "card left out, file kept\n");
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(memcard_is_present(1), 0);
    uint8_t frame[MEMCARD_SECTOR_SIZE] = {1, 2, 3};
    // A slot whose file was left out refuses writes, so no changed image exists that the following
    // flush could put over the longer file.
    EXPECT_EQ(memcard_write_sector(1, 5, frame), -1);
    memcard_flush_all();
    EXPECT_TRUE(read_file(card) == longer);
    // The reload itself returns 0 although card 2 is left out again; only the presence flag tells
    // the two cards apart.
    EXPECT_EQ(memcard_reload_bound(), 0);
    EXPECT_EQ(memcard_is_present(1), 0) << "a reload judges the file the same way";
    memcard_flush_all();
    EXPECT_TRUE(read_file(card) == longer);
}

TEST(MemcardFiles, ConfigurationChoosesPathsAndDisabledCardsAreNotTouched) {
    TempDir dir;
    // The configuration holds a bare pointer into this path, so the path object must stay alive
    // across the initialisation call.
    const fs::path own = dir.path() / "mine.mcd";
    // The fields are path and enabled flag for slot 0, then the same pair for slot 1. A null path
    // with the flag set selects the default file name in the directory, as the symlink test below
    // uses it.
    const MemcardSlotConfig config{own.c_str(), 1, nullptr, 0};
    memcard_init_slots(dir.path().c_str(), &config);
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(memcard_is_present(1), 0);
    EXPECT_TRUE(fs::exists(own));
    EXPECT_FALSE(fs::exists(dir.path() / "card1.mcd"));
    EXPECT_FALSE(fs::exists(dir.path() / "card2.mcd"));
}

TEST(MemcardFiles, PathsLongerThanTheBufferAreRefusedNotCut) {
    TempDir dir;
    // The name alone fills the limit, so with the directory in front the path is too long however
    // short the temporary directory's own path is.
    const std::string long_name(MEMCARD_PATH_MAX, 'n');
    const fs::path long_path = dir.path() / long_name;
    const MemcardSlotConfig config{long_path.c_str(), 1, nullptr, 0};
    testing::internal::CaptureStderr();
    memcard_init_slots(dir.path().c_str(), &config);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_NE(log.find("longer than"), std::string::npos) << log;
    EXPECT_TRUE(leftovers(dir.path()).empty()) << "no file under a shortened name";

    // Here the directory is too long rather than a configured file. Each component is only 200
    // characters, but together with the slashes they pass 600 before a card name is added.
    const std::string deep =
        (dir.path() / std::string(200, 'd') / std::string(200, 'e') / std::string(200, 'f')).string();
    testing::internal::CaptureStderr();
    memcard_init_slots(deep.c_str(), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("longer than"), std::string::npos);
    EXPECT_EQ(memcard_is_present(0), 0);
    // Not even the first folder exists, so the length is judged before any directory is created.
    EXPECT_FALSE(fs::exists(dir.path() / std::string(200, 'd')));
}

TEST(MemcardFiles, WriteBackReplacesTheFileAtomically) {
    TempDir dir;
    memcard_init_slots(dir.path().c_str(), nullptr);
    const fs::path card = dir.path() / "card1.mcd";
    const fs::path old_link = dir.path() / "before";
    // The hard link is a second name for the original file. Renaming a new file over card1.mcd
    // leaves the old content under this name, while writing in place would change what both names
    // show.
    fs::create_hard_link(card, old_link);

    Bytes sector(128, 0x5A);
    ASSERT_EQ(memcard_write_sector(0, 70, sector.data()), 0);
    EXPECT_EQ(memcard_flush(0), 0);

    Bytes expected = formatted_card();
    // Sector 70 starts at byte 8960, past the 64 formatted frames, so the new bytes replace plain
    // 0xFF fill.
    std::copy(sector.begin(), sector.end(), expected.begin() + 70 * 128);
    EXPECT_TRUE(read_file(card) == expected);
    EXPECT_TRUE(read_file(old_link) == formatted_card()) << "the old file was replaced, not rewritten in place";
    // The link would itself count as a leftover, so it goes before the check for stray temporary
    // files.
    fs::remove(old_link);
    EXPECT_TRUE(leftovers(dir.path()).empty());
    // Starts at the opposite of the expected value, so a call that never stored the flag would
    // fail the test.
    int dirty = 1;
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 0);
}

TEST(MemcardFiles, SymlinkedCardStaysALink) {
    TempDir dir;
    const fs::path elsewhere = dir.path() / "synced";
    fs::create_directory(elsewhere);
    // The target must be a real card before initialisation runs, because a link to a missing file
    // is left out instead of being filled.
    ASSERT_EQ(memcard_format_file((elsewhere / "real.mcd").c_str()), 0);
    fs::create_symlink(elsewhere / "real.mcd", dir.path() / "card1.mcd");
    const MemcardSlotConfig config{nullptr, 1, nullptr, 0};
    memcard_init_slots(dir.path().c_str(), &config);
    ASSERT_EQ(memcard_is_present(0), 1);
    Bytes sector(128, 0x77);
    memcard_write_sector(0, 64, sector.data());
    EXPECT_EQ(memcard_flush(0), 0);
    // A rename onto card1.mcd itself would have swapped the link for a regular file. The link must
    // survive and the new sector must show up in its target.
    EXPECT_TRUE(fs::is_symlink(dir.path() / "card1.mcd"));
    const Bytes real = read_file(elsewhere / "real.mcd");
    ASSERT_EQ(real.size(), size_t(MEMCARD_SIZE));
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), real.begin() + 64 * 128));
    // Counts the entries in the target's folder: only real.mcd may remain, with no temporary file
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
}

TEST(MemcardFiles, FailedFlushIsReportedSparinglyAndRetried) {
    TempDir dir;
    const fs::path cards = dir.path() / "cards";
    memcard_init_slots(cards.c_str(), nullptr);
    Bytes sector(128, 0x33);
    fs::remove_all(cards);  // the directory vanished under the runtime
    // The write still succeeds because it changes only the image in memory; the missing directory
    // matters first at the flush.
    ASSERT_EQ(memcard_write_sector(0, 100, sector.data()), 0);

    testing::internal::CaptureStderr();
    for (int attempt = 1; attempt <= 5; attempt++) EXPECT_LT(memcard_flush(0), 0);
    std::string log = testing::internal::GetCapturedStderr();
    size_t reports = 0;
    // Each search resumes one character past the last hit, so every report is counted once.
    for (size_t at = log.find("cannot write card 1"); at != std::string::npos; at = log.find("cannot write card 1", at + 1))
        reports++;
    EXPECT_EQ(reports, 3u) << "attempts 1, 2 and 4:\n" << log;
    int dirty = 0;
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    // The failed image stays dirty, and that is what makes the flush after the folder returns
    // write it.
    EXPECT_EQ(dirty, 1);

    fs::create_directories(cards);
    testing::internal::CaptureStderr();
    memcard_flush_all();
    log = testing::internal::GetCapturedStderr();
    // The success line gives the full count of 5, including the two attempts that printed nothing.
    EXPECT_NE(log.find("after 5 failed attempts"), std::string::npos) << log;
    const Bytes file = read_file(cards / "card1.mcd");
    ASSERT_EQ(file.size(), size_t(MEMCARD_SIZE));
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), file.begin() + 100 * 128));
}

// The end of a session: a card that still cannot be written says so once, in a line that always
// prints, and is not tried again after it; a card that can be written is, silently.
TEST(MemcardFiles, FinalFlushNamesTheCardWhoseSaveIsLostOnce) {
    TempDir dir;
    const fs::path cards = dir.path() / "cards";
    memcard_init_slots(cards.c_str(), nullptr);
    Bytes sector(128, 0x44);
    ASSERT_EQ(memcard_write_sector(1, 7, sector.data()), 0);
    testing::internal::CaptureStderr();
    // The return value is the number of cards left unsaved: 0 here, and 1 once the folder is gone.
    EXPECT_EQ(memcard_flush_final(), 0) << "card 2 is written";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), read_file(cards / "card2.mcd").begin() + 7 * 128));

    fs::remove_all(cards);  // the folder went away under the runtime
    ASSERT_EQ(memcard_write_sector(0, 9, sector.data()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(memcard_flush_final(), 1);
    // The second call still counts the card as unsaved but must not print the lost line again.
    EXPECT_EQ(memcard_flush_final(), 1) << "still unsaved";
    memcard_flush_all();
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string lost = "krovaneth: memcard: card 1 could not be saved to " + (cards / "card1.mcd").string() +
                             " (open failed: No such file or directory); its last save is lost\n";
    // The distance from the last match to the end of the log equals the line's own length only
    // when nothing follows it.
    EXPECT_EQ(log.size() - log.rfind(lost), lost.size()) << "the lost line comes last:\n" << log;
    // First and last match at the same position means there is a single match.
    EXPECT_EQ(log.find(lost), log.rfind(lost)) << "once:\n" << log;
    fs::create_directories(cards);
    memcard_flush_all();
    EXPECT_FALSE(fs::exists(cards / "card1.mcd")) << "no attempt after the last line, which would then have written";
}

TEST(MemcardFiles, ExportImportRoundTripAndFailedImportWrite) {
    TempDir dir;
    memcard_init_slots(dir.path().c_str(), nullptr);
    Bytes host(MEMCARD_SIZE);
    // i * 7 alone repeats every 256 bytes. The second term grows by one every 512 bytes, so byte 0
    // holds 0 and byte 512 holds 1, and blocks stored in the wrong place would show.
    for (size_t i = 0; i < host.size(); i++) host[i] = uint8_t(i * 7 + (i >> 9));

    ASSERT_EQ(memcard_import_raw(1, host.data()), 0);
    Bytes out(MEMCARD_SIZE);
    ASSERT_EQ(memcard_export_raw(1, out.data()), 0);
    EXPECT_TRUE(out == host);
    // No flush comes before this check, so the import has to write the file itself.
    EXPECT_TRUE(read_file(dir.path() / "card2.mcd") == host);

    EXPECT_EQ(memcard_import_raw(2, host.data()), -1);
    EXPECT_EQ(memcard_import_raw(0, nullptr), -1);
    EXPECT_EQ(memcard_export_raw(0, nullptr), -1);

    const fs::path gone = dir.path() / "gone";
    fs::create_directory(gone);
    // The rebind needs the folder to exist; removing it afterwards leaves slot 0 with a path that
    // can no longer be written.
    ASSERT_EQ(memcard_rebind_dir(gone.c_str()), 0);
    fs::remove_all(gone);
    testing::internal::CaptureStderr();
    // -1 means the import was refused and nothing was taken over; -2 means the image was accepted
    // but could not be saved, so callers must tell them apart.
    EXPECT_EQ(memcard_import_raw(0, host.data()), -2) << "the write failed";
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot write card 1"), std::string::npos);
    ASSERT_EQ(memcard_export_raw(0, out.data()), 0);
    EXPECT_TRUE(out == host) << "the image is in place for the session";
    memcard_init_slots(nullptr, nullptr);  // nothing left dirty for the exit flush
}

// Slot 1 is disabled and has no path. The import must be refused and must not make a card appear
// there.
TEST(MemcardFiles, ImportWithoutPathLeavesTheImage) {
    TempDir dir;
    const MemcardSlotConfig config{nullptr, 1, nullptr, 0};
    memcard_init_slots(dir.path().c_str(), &config);
    Bytes host(MEMCARD_SIZE, 0x11);
    EXPECT_EQ(memcard_import_raw(1, host.data()), -1);
    EXPECT_EQ(memcard_is_present(1), 0);
}

TEST(MemcardFiles, SummaryCountsUsedDirectoryEntries) {
    TempDir dir;
    const fs::path fresh = dir.path() / "fresh.mcd";
    ASSERT_EQ(memcard_format_file(fresh.c_str()), 0);
    Bytes used = formatted_card();
    // Byte 128 is the first byte of frame 1, the first directory entry. Its checksum is left at
    // 0xA0 and no longer matches, yet the file must still count as formatted with one used entry.
    used[128] = 0x51;
    const fs::path saved = dir.write_file("saved.mcd", used);
    const fs::path short_file = dir.write_file("short.mcd", Bytes(100, 0));
    const struct {
        fs::path path;
        int exists, formatted, used;
        uint64_t bytes;
    } cases[] = {
        {fresh, 1, 1, 0, MEMCARD_SIZE},
        {saved, 1, 1, 1, MEMCARD_SIZE},
        {short_file, 1, 0, 0, 100},
        {dir.path() / "missing.mcd", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        // Left uninitialised, so the call has to fill in every field checked below, even for a
        // missing file.
        MemcardSummary s;
        // A missing or short file is a valid answer, not an error: the call returns 0 and the
        // fields describe what was found. Only a null result pointer gives -1.
        ASSERT_EQ(memcard_summary_path(c.path.c_str(), &s), 0);
        EXPECT_EQ(s.exists, c.exists);
        EXPECT_EQ(s.formatted, c.formatted);
        EXPECT_EQ(s.used_entries, c.used);
        // The total stays 15 in all four cases, whether or not there was a directory to read.
        EXPECT_EQ(s.total_entries, 15);
        EXPECT_EQ(s.bytes_read, c.bytes);
        EXPECT_EQ(s.mtime != 0, c.exists == 1);
    }
    EXPECT_EQ(memcard_summary_path(fresh.c_str(), nullptr), -1);
}

}  // namespace
