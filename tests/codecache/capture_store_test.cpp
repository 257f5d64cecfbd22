// The overlay capture store: the capture file's layout and bytes, content copies, the
// latest-sequence rule, the durable history and the DMA block table.
#include <unistd.h>

#include <algorithm>

#include "base/crc32.h"
#include "tests/codecache/capture_fixture.h"

namespace {

using CaptureStore = CaptureTest;

// Tests compare this result with the names of content copies and with the fnv64 field, so the
// start value and multiplier must match the store's own signature. Each byte is mixed in by xor
// before the multiply, and the product wraps modulo 2^64. Reading the characters as unsigned char
// keeps bytes from 0x80 up from being sign-extended into the high bits.
uint64_t fnv1a(const std::string& bytes) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (const unsigned char c : bytes) h = (h ^ c) * 0x100000001B3ull;
    return h;
}

std::string hex16(uint64_t v) {
    // Sixteen digits plus the terminator. Zero padding keeps small values at full width, so 0xAB
    // becomes 00000000000000AB, and the digits are upper case because the result is compared with
    // file names as text.
    char text[17];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(v));
    return text;
}

// Keeps the array's order, so comparing the result with a vector checks the order of the addresses
// as well as their values.
std::vector<std::string> texts(const JsonValue& array) {
    std::vector<std::string> out;
    for (const JsonValue& item : array.items) out.push_back(item.text);
    return out;
}

// Three separate groups of executed pages must give three objects in ascending address order. Each
// size is the run's pages plus one extra word: one page gives 0x1000 + 4 = 0x1004, two pages give
// 0x2004.
TEST_F(CaptureStore, CaptureFileHoldsEachExecutedRunWithItsBytesAndAddresses) {
    activate();
    fill_ram(0, 0x200000, 3);
    mark_executed(0x2010);           // a kernel-window page
    mark_executed(0x40000);          // the game's text below the floor
    mark_executed(0x40004);
    mark_dispatched(0x40000);
    // The last word of page 0x100 and the first word of page 0x101. The two pages are neighbours,
    // so they must join into one object instead of giving two.
    mark_executed(0x100FFC);         // an overlay run of two pages
    mark_executed(0x101000);
    mark_dispatched(0x101000);
    // Page 0x102 has no executed word and so adds no page to the run, but its first word is the
    // run's extra word. A dispatch mark there must therefore still be listed.
    mark_dispatched(0x102000);       // the extra word after the run
    overlay_capture_write_json();

    const std::string text = read_file(path_);
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test. The layout is compared as raw text because parsing would hide changes in blanks
    // and line breaks.
    ASSERT_EQ(text.rfind("[\n  {\n    \"schema\": \"krovaneth overlay capture v2\",\n    \"load_addr\": ", 0), 0u)
        << text.substr(0, 120);
    ASSERT_EQ(text.substr(text.size() - 7), "\n  }\n]\n");
    const JsonValue doc = parse(text);
    ASSERT_EQ(doc.kind, JsonValue::Kind::Array);
    ASSERT_EQ(doc.items.size(), 3u);

    // start is the offset into RAM used to compare the bytes, while load_addr is the same place as
    // the file prints it, with 0x80000000 added. size includes the extra word.
    struct Want {
        const char* load_addr;
        uint32_t start, size;
        std::vector<std::string> executed, dispatched;
    };
    const Want want[] = {
        {"0x80002000", 0x2000, 0x1004, {"0x80002010"}, {}},
        {"0x80040000", 0x40000, 0x1004, {"0x80040000", "0x80040004"}, {"0x80040000"}},
        {"0x80100000", 0x100000, 0x2004, {"0x80100FFC", "0x80101000"}, {"0x80101000", "0x80102000"}},
    };
    for (size_t i = 0; i < 3; i++) {
        const JsonValue& o = doc.items[i];
        SCOPED_TRACE(want[i].load_addr);
        // The keys are compared as an ordered list, so moving a field in the writer fails here
        // even though the JSON would still mean the same.
        EXPECT_EQ(o.keys(), (std::vector<std::string>{"schema", "load_addr", "size", "bytes_b64", "executed_pcs",
                                                       "dispatch_entry_pcs", "function_entry_pcs", "seeds"}));
        EXPECT_EQ(o.get("load_addr")->text, want[i].load_addr);
        EXPECT_EQ(o.get("size")->text, std::to_string(want[i].size));
        const std::vector<uint8_t> bytes = base64_decode(o.get("bytes_b64")->text);
        // Must stop the test on a mismatch, because the memcmp below reads want[i].size bytes from
        // the decoded vector.
        ASSERT_EQ(bytes.size(), want[i].size);
        EXPECT_EQ(std::memcmp(bytes.data(), ram() + want[i].start, want[i].size), 0);
        EXPECT_EQ(texts(*o.get("executed_pcs")), want[i].executed);
        EXPECT_EQ(texts(*o.get("dispatch_entry_pcs")), want[i].dispatched);
        EXPECT_TRUE(o.get("function_entry_pcs")->items.empty());
        // No function entries were marked in this test, so the seeds are exactly the dispatched
        // addresses.
        EXPECT_EQ(texts(*o.get("seeds")), want[i].dispatched);
    }

    // The immutable copy is named by the file's signature and holds the same bytes.
    const auto copies = content_copies();
    ASSERT_EQ(copies.size(), 1u);
    // The signature covers the complete text of the file, layout included. Any change to the
    // format therefore renames the copies, even when the captured bytes are equal.
    EXPECT_EQ(copies[0].filename().string(), hex16(fnv1a(text)) + ".json");
    EXPECT_EQ(read_file(copies[0]), text);
}

TEST_F(CaptureStore, RunLengthsAtTheFloorAndTheEndOfRamAndBase64Padding) {
    activate();
    fill_ram(0, 0x200000, 9);
    g_overlay_region_floor = 0x181000;  // splits a run of pages 0x180 and 0x181
    // Without the floor these would be two runs, pages 0x180 to 0x181 and 0x1FE to 0x1FF. The
    // floor falls between the first two pages, which makes three.
    for (uint32_t a : {0x180000u, 0x181000u, 0x1FE000u, 0x1FF000u}) mark_executed(a);
    overlay_capture_write_json();
    const JsonValue doc = parse(read_file(path_));
    ASSERT_EQ(doc.items.size(), 3u);
    EXPECT_EQ(doc.items[0].get("load_addr")->text, "0x80180000");
    EXPECT_EQ(doc.items[0].get("size")->text, "4100") << "a run cut by the floor still takes one more word";
    EXPECT_EQ(doc.items[1].get("load_addr")->text, "0x80181000");
    EXPECT_EQ(doc.items[2].get("load_addr")->text, "0x801FE000");
    // Two pages are 8192 bytes and end at 0x200000, where RAM ends, so there is no further word to
    // take.
    EXPECT_EQ(doc.items[2].get("size")->text, "8192") << "a run ending at the last page is not widened";
    const std::vector<uint8_t> last = base64_decode(doc.items[2].get("bytes_b64")->text);
    ASSERT_EQ(last.size(), 8192u);
    EXPECT_EQ(std::memcmp(last.data(), ram() + 0x1FE000, 8192), 0);
    // 4100 bytes leave a remainder of 2: one "=" of padding.
    const std::string b64 = doc.items[0].get("bytes_b64")->text;
    // 4100 bytes are 1366 groups of three and 2 left over. The 1367 groups of four characters give
    // 5468, and the last group holds three characters and one padding sign.
    EXPECT_EQ(b64.size(), 5468u);
    EXPECT_EQ(b64.back(), '=');
    EXPECT_NE(b64[b64.size() - 2], '=');
}

TEST_F(CaptureStore, NoEvidenceMakesAnEmptyArrayAndAnInactiveStoreWritesNothing) {
    // This call has to come before activate(): it shows that an inactive store creates no file at
    // all, while an active one without evidence writes an empty array.
    overlay_capture_write_json();
    EXPECT_FALSE(std::filesystem::exists(path_)) << "nothing is captured before the game started";
    activate();
    overlay_capture_write_json();
    EXPECT_EQ(read_file(path_), "[\n\n]\n");
}

TEST_F(CaptureStore, IdenticalCapturesShareOneCopyAndOneHistoryLine) {
    // With no history directory given, each line carries the captures themselves under schema v1.
    // The blank and the slash in the game name come out as underscores in the line.
    overlay_capture_configure_history(1, nullptr, "SLUS_123 45/6");
    activate();
    mark_executed(0x120000);
    overlay_capture_write_json();
    overlay_capture_write_json();
    EXPECT_EQ(content_copies().size(), 1u);
    const auto addendum = store_dir_ / "overlay_captures.addendum.jsonl";
    ASSERT_EQ(lines_of(addendum).size(), 1u);

    // Flipping all bits changes the byte whatever it held before. The address lies in the executed
    // page, so the captured bytes, and with them the signature, must differ.
    ram()[0x120000] ^= 0xFF;  // new bytes: a new capture, a new line
    overlay_capture_write_json();
    EXPECT_EQ(content_copies().size(), 2u);
    const auto lines = lines_of(addendum);
    ASSERT_EQ(lines.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        const JsonValue line = parse(lines[i]);
        EXPECT_EQ(line.keys(), (std::vector<std::string>{"schema", "game", "session", "sequence", "reason", "fnv64",
                                                          "captures"}));
        EXPECT_EQ(line.get("schema")->text, "krovaneth overlay capture addendum v1");
        EXPECT_EQ(line.get("game")->text, "SLUS_123_45_6");
        // Three writes have happened by now but the lines are numbered 1 and 2, so the repeated
        // identical capture used up no sequence number.
        EXPECT_EQ(line.get("sequence")->text, std::to_string(i + 1));
        EXPECT_EQ(line.get("reason")->text, "shutdown-or-manual");
        // The process id follows a part of exactly 16 characters at the front of the session name.
        // Changing the length of that part breaks this check.
        EXPECT_EQ(line.get("session")->text.find("-p" + std::to_string(getpid())), 16u);
        EXPECT_EQ(line.get("captures")->items.size(), 1u);
    }
    // The line carries the capture compacted: no blank outside strings.
    EXPECT_EQ(lines[1].find(", "), std::string::npos);
    EXPECT_EQ(parse(lines[1]).get("fnv64")->text, hex16(fnv1a(read_file(path_))));
}

TEST_F(CaptureStore, PersistedHistoryPointsAtItsImmutableCopy) {
    const auto persist = dir_.path() / "history";
    std::filesystem::create_directories(persist);
    // Giving a directory switches the history to schema v2: the line names a snapshot file inside
    // that directory in place of carrying the captures.
    overlay_capture_configure_history(1, persist.c_str(), "");
    activate();
    mark_executed(0x130000);
    // An addendum left without its final newline gets one before the next line.
    std::ofstream(store_dir_ / "overlay_captures.addendum.jsonl") << "{\"old\":1}";
    overlay_capture_write_json();
    const auto lines = lines_of(store_dir_ / "overlay_captures.addendum.jsonl");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{\"old\":1}");
    const JsonValue line = parse(lines[1]);
    EXPECT_EQ(line.get("schema")->text, "krovaneth overlay capture addendum v2");
    EXPECT_EQ(line.get("game")->text, "UNKNOWN");
    const std::filesystem::path snapshot = line.get("snapshot")->text;
    EXPECT_EQ(snapshot.parent_path(), persist);
    const std::string name = snapshot.filename().string();
    // The sequence is padded to four digits and starts at 0001 although the addendum already held
    // a line, so existing lines are not counted.
    EXPECT_EQ(name.rfind("UNKNOWN_" + line.get("session")->text + "_0001_", 0), 0u) << name;
    EXPECT_EQ(read_file(snapshot), read_file(path_));
}

TEST_F(CaptureStore, SameSignatureWithOtherBytesTakesTheNextSuffix) {
    activate();
    mark_executed(0x140000);
    // The probe is written outside the copy directory with the same pages and bitmaps as the real
    // capture. It reveals the signature in advance, so a file with other contents can be planted
    // under that name.
    const auto probe = dir_.path() / "probe.json";
    uint32_t pages[CAPTURE_PAGE_SET_WORDS];
    capture_executed_pages(pages, CAPTURE_PAGE_SET_WORDS, g_dirty_ram_exec_pc_bitmap, 0, CAPTURE_RAM_BYTES, 0);
    ASSERT_EQ(write_json_snapshot(probe.c_str(), CAPTURE_PAGE_SET_WORDS, pages, g_dirty_ram_dispatch_pc_bitmap,
                                  g_dirty_ram_exec_pc_bitmap, ram()),
              1);
    const std::string sig = hex16(capture_file_sig(probe.c_str()));
    std::filesystem::create_directories(path_.string() + ".d");
    std::ofstream(path_.string() + ".d/" + sig + ".json") << "another capture";

    overlay_capture_write_json();
    const std::string d = path_.string() + ".d/";
    EXPECT_EQ(content_copies().size(), 2u);
    EXPECT_EQ(read_file(d + sig + ".json"), "another capture") << "an existing copy is never replaced";
    EXPECT_EQ(read_file(d + sig + "-1.json"), read_file(probe));
    // The lookup must compare contents and go on past the planted file to the -1 copy. Stopping at
    // the first name that is taken would add a third file here.
    overlay_capture_write_json();
    EXPECT_EQ(content_copies().size(), 2u) << "the same bytes find their copy again";
}

// Sequence 10 is committed before 9, as can happen when a delayed writer finishes late. The late
// one must still get its content copy but leave the main file alone.
TEST_F(CaptureStore, AnOlderSequenceNeverReplacesTheLatestCapture) {
    activate();
    uint32_t pages[CAPTURE_PAGE_SET_WORDS];
    mark_executed(0x150000);
    capture_executed_pages(pages, CAPTURE_PAGE_SET_WORDS, g_dirty_ram_exec_pc_bitmap, 0, CAPTURE_RAM_BYTES, 0);
    const uint64_t newer = write_and_commit_snapshot(CAPTURE_PAGE_SET_WORDS, pages, g_dirty_ram_dispatch_pc_bitmap,
                                                     g_dirty_ram_exec_pc_bitmap, ram(), "test", 10);
    ASSERT_NE(newer, 0u);
    const std::string latest = read_file(path_);
    // A second executed page makes the older capture differ from the newer one. With equal
    // contents both would share one copy and the checks below would prove nothing.
    mark_executed(0x160000);
    capture_executed_pages(pages, CAPTURE_PAGE_SET_WORDS, g_dirty_ram_exec_pc_bitmap, 0, CAPTURE_RAM_BYTES, 0);
    const uint64_t older = write_and_commit_snapshot(CAPTURE_PAGE_SET_WORDS, pages, g_dirty_ram_dispatch_pc_bitmap,
                                                     g_dirty_ram_exec_pc_bitmap, ram(), "test", 9);
    EXPECT_NE(older, 0u) << "the older capture is still stored";
    EXPECT_NE(older, newer);
    EXPECT_EQ(read_file(path_), latest);
    EXPECT_EQ(content_copies().size(), 2u);
    // Looks only at entries directly in the store directory, and expects neither commit to leave a
    // temporary file there.
    for (const auto& e : std::filesystem::directory_iterator(store_dir_))
        EXPECT_EQ(e.path().extension() == ".tmp", false) << e.path();
}

TEST_F(CaptureStore, PathLimitsAndTheDefaultName) {
    // CAPTURE_PATH_CAP counts the terminator: 768 characters are one too many, while the 767 left
    // by substr(1) below just fit.
    const std::string long_path(CAPTURE_PATH_CAP, 'x');
    testing::internal::CaptureStderr();
    EXPECT_EQ(overlay_capture_set_path(long_path.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "krovaneth: overlay capture path is too long (768 bytes)\n");
    char path[CAPTURE_PATH_CAP];
    capture_path_copy(path, sizeof path);
    EXPECT_EQ(std::string(path), path_.string()) << "the old path stays";
    EXPECT_EQ(overlay_capture_set_path(long_path.substr(1).c_str()), 1);
    EXPECT_EQ(overlay_capture_set_path(nullptr), 1);
    capture_path_copy(path, sizeof path);
    EXPECT_STREQ(path, "overlay_captures.json");
    overlay_capture_set_out_dir(nullptr);
    capture_path_copy(path, sizeof path);
    EXPECT_STREQ(path, "./overlay_captures.json");
}

TEST_F(CaptureStore, DmaBlocksAreKeptOnceTheGameStartedAndFeedRegionChecksums) {
    std::vector<uint8_t> a = {1, 2, 3, 4, 5, 6, 7, 8};
    overlay_capture_on_dma(0x80000, 8, a.data());
    EXPECT_EQ(overlay_capture_count(), 0) << "before the game started";
    activate();
    // Activation records a block of its own, so the counts that follow are one higher than the
    // number of blocks this test adds.
    ASSERT_EQ(overlay_capture_count(), 1);
    overlay_capture_on_dma(0x80000, 8, a.data());
    // A block of length 0 is ignored: the count rises by one for these two calls, not by two.
    overlay_capture_on_dma(0x80010, 0, a.data());
    EXPECT_EQ(overlay_capture_count(), 2);
    overlay_capture_on_dma(0x80000, 8, a.data());
    EXPECT_EQ(overlay_capture_count(), 2) << "the same block again changes nothing";

    std::vector<uint8_t> b = {9, 9, 9, 9, 9, 9};
    // The block covers 0x80006 to 0x8000B and the region ends after 0x80009, so only its first
    // four bytes count. They also overwrite the last two bytes of the first block, since later
    // blocks win.
    overlay_capture_on_dma(0x80006, 6, b.data());  // runs past the region's end
    std::vector<uint8_t> region(10, 0);
    std::memcpy(region.data(), a.data(), 8);
    std::memcpy(region.data() + 6, b.data(), 4);
    EXPECT_EQ(overlay_capture_get_region_crc(0x80000, 10), crc32_compute(region.data(), region.size()));

    // The reloaded block keeps its place in the table and the count stays at 3. The second block
    // therefore still lies on top at bytes 6 and 7, which is why the expected region is rebuilt in
    // the same order.
    a[0] = 0x42;  // reloaded with new bytes: replaced in place
    overlay_capture_on_dma(0x80000, 8, a.data());
    EXPECT_EQ(overlay_capture_count(), 3);
    std::memcpy(region.data(), a.data(), 8);
    std::memcpy(region.data() + 6, b.data(), 4);
    EXPECT_EQ(overlay_capture_get_region_crc(0x80000, 10), crc32_compute(region.data(), region.size()));
    // No block touches this region, and bytes without a block count as zero in the checksum.
    EXPECT_EQ(overlay_capture_get_region_crc(0x70000, 16), crc32_compute(std::vector<uint8_t>(16).data(), 16));

    overlay_capture_set_enabled(0);
    overlay_capture_on_dma(0x90000, 8, a.data());
    EXPECT_EQ(overlay_capture_count(), 3) << "disabled";
}

}  // namespace
