// Code-write tracking: dirty pages, range marks, the text check against the reference image,
// overlay page generations, restore hooks and kernel bless against the ROM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/ram_written.h"
#include "core/bios_backend.h"
#include "core/dirty_ram.h"
#include "core/dirty_ram_interp.h"
#include "core/memory.h"
#include "tests/support/death_test_style.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_backends.h"

namespace {

// The image covers pages 0x40 to 0x42, which are bits 0 to 2 of bitmap word 2, and lies wholly
// below the floor that SetUp puts at 0x98000.
constexpr uint32_t kTextLo = 0x40000, kTextSize = 0x3000;

// Gives repeatable bytes whose neighbours differ, so a comparison made at the wrong offset is
// noticed: with an odd multiplier, 256 bytes in a row are all different. Entry 0x10 of the text
// pattern is 0x10 * 13 + 5 = 0xD5.
std::vector<uint8_t> byte_pattern(size_t size, uint32_t mul, uint32_t add) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = uint8_t(i * mul + add);
    return bytes;
}

// Writes through this pointer reach RAM without passing the bus, so nothing is marked as written.
// The tests rely on that difference: a psx_write call changes the bytes and the bookkeeping, a
// write here the bytes alone.
uint8_t* ram() { return memory_get_ram_ptr(); }

class DirtyRamTest : public ::testing::Test {
protected:
    void SetUp() override {
        memory_init(dir_.write_file("bios.bin", byte_pattern(PSX_BIOS_SIZE, 7, 3)).c_str());
        saved_text_lo_ = g_text_image_lo;
        saved_floor_ = g_overlay_region_floor;
        g_text_image_lo = kTextLo;
        g_overlay_region_floor = 0x98000;
        text_ = byte_pattern(kTextSize, 13, 5);
        // The copy goes straight into RAM before the image is registered, so each test begins with
        // RAM equal to the reference and no text page stored to.
        std::memcpy(ram() + kTextLo, text_.data(), kTextSize);
        dirty_ram_register_text_image(kTextLo, text_.data(), kTextSize);
    }
    void TearDown() override {
        g_text_image_lo = saved_text_lo_;
        g_overlay_region_floor = saved_floor_;
    }

    TempDir dir_;
    std::vector<uint8_t> text_;
    uint32_t saved_text_lo_ = 0, saved_floor_ = 0;
};

// No page is marked here, so the answers come from the areas alone: from 0x10000 up to the text
// start, and from the floor at 0x98000 up to the end of RAM. With the text at 0x10000 the first
// area is empty, which is why 0x12000 turns clean. Addresses are taken as physical offsets;
// 0x80098000 is not reduced to 0x98000.
TEST_F(DirtyRamTest, InterpretedAreasFollowTheFloorAndTheTextStart) {
    const struct {
        uint32_t text_lo;
        uint32_t address;
        int dirty;
    } cases[] = {
        {0x20000, 0x0FFFC, 0},  {0x20000, 0x10000, 1}, {0x20000, 0x12000, 1}, {0x20000, 0x1FFFC, 1},
        {0x20000, 0x20000, 0},  {0x10000, 0x12000, 0}, {0x20000, 0x97FFC, 0}, {0x20000, 0x98000, 1},
        {0x10000, 0x98000, 1},  {0x20000, 0x1FFFFF, 1}, {0x20000, 0x200000, 0}, {0x20000, 0x80098000, 0},
    };
    for (const auto& c : cases) {
        g_text_image_lo = c.text_lo;
        EXPECT_EQ(dirty_ram_is_dirty(c.address), c.dirty) << std::hex << "text at 0x" << c.text_lo << ", 0x" << c.address;
    }
}

TEST_F(DirtyRamTest, MarkExecutableRangeSetsCoveredPagesOnly) {
    // Pages are 4 KiB and the end is exclusive: 0x1FFF with length 2 touches pages 1 and 2, while
    // 0x3000 with length 0x2000 stops short of page 5. In the overflow case 0x1FF800 + 0xFFFFFFFF
    // wraps to 0x1FF7FF in 32 bits, below the start, so the end cannot be taken from that sum.
    const struct {
        const char* what;
        uint32_t address, length;
        std::vector<uint32_t> pages;
    } cases[] = {
        {"runs past the end of RAM: only the last page", 0x1FF000, 0x3000, {511}},
        {"end overflows 32 bits", 0x1FF800, 0xFFFFFFFF, {511}},
        {"straddles a page boundary", 0x1FFF, 2, {1, 2}},
        {"ends exactly on a page boundary", 0x3000, 0x2000, {3, 4}},
        {"empty", 0x5000, 0, {}},
        {"above RAM", 0x200000, 0x1000, {}},
        {"KSEG0 address is not RAM", 0x80005000, 0x1000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t zero[DIRTY_RAM_BITMAP_WORDS] = {};
        dirty_ram_set_bitmap_words(zero, DIRTY_RAM_BITMAP_WORDS);
        uint32_t want[DIRTY_RAM_BITMAP_WORDS] = {};
        for (uint32_t page : c.pages) want[page >> 5] |= 1u << (page & 31);
        const uint32_t gen = g_dirty_ram_code_gen;
        dirty_ram_mark_executable_range(c.address, c.length);
        for (uint32_t i = 0; i < DIRTY_RAM_BITMAP_WORDS; i++) EXPECT_EQ(dirty_ram_get_bitmap_word(i), want[i]) << i;
        // One call moves the code generation once, however many pages it covers, and a call that
        // covers none leaves it alone.
        EXPECT_EQ(g_dirty_ram_code_gen, gen + (c.pages.empty() ? 0 : 1));
    }
}

TEST_F(DirtyRamTest, BitmapWordsRoundTripAsMachineState) {
    uint32_t words[20];
    for (uint32_t i = 0; i < 20; i++) words[i] = 0x1000 + i;
    uint32_t gen = g_dirty_ram_code_gen;
    dirty_ram_set_bitmap_words(words, 20);  // only 16 words exist
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u);
    EXPECT_EQ(dirty_ram_get_bitmap(), 0x1000u);
    for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(dirty_ram_get_bitmap_word(i), 0x1000 + i);
    EXPECT_EQ(dirty_ram_get_bitmap_word(16), 0u);

    const uint32_t two[2] = {7, 9};
    dirty_ram_set_bitmap_words(two, 2);  // a short restore leaves the rest
    EXPECT_EQ(dirty_ram_get_bitmap_word(1), 9u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(2), 0x1002u);
    EXPECT_EQ(dirty_ram_is_dirty(0x2000), 1);  // word 0 = 7: pages 0..2
    EXPECT_EQ(dirty_ram_is_dirty(0x3000), 0);
    gen = g_dirty_ram_code_gen;
    dirty_ram_set_bitmap_words(nullptr, 16);
    EXPECT_EQ(dirty_ram_get_bitmap_word(1), 9u);
    EXPECT_GT(g_dirty_ram_code_gen, gen);
}

TEST_F(DirtyRamTest, TextCheckComparesOnlyWrittenPagesAndStaysRefusedOnceDiverged) {
    const uint32_t a = kTextLo + 0x1100;  // page 0x41
    const uint32_t page_word = 0x41 >> 5, page_bit = 1u << (0x41 & 31);

    // Identical bytes through the bus: trusted, not compared into divergence.
    psx_write_word(0x80000000 | a, psx_read_word(a));
    EXPECT_EQ(dirty_ram_text_native_ok(a), 1);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(page_word), 0u);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);

    // A page nobody stored to is not compared at all.
    ram()[kTextLo + 0x10] ^= 0xFF;
    EXPECT_EQ(dirty_ram_text_native_ok(kTextLo + 0x10), 1);
    ram()[kTextLo + 0x10] ^= 0xFF;

    // Differing bytes within the first 256 compared refuse and mark the page for good.
    const uint64_t blocked = dirty_ram_text_native_blocked();
    const uint8_t original = ram()[a + 0x40];
    psx_write_byte(0x80000000 | (a + 0x40), original ^ 1);
    // The check compares 256 bytes from the address it is given. The change sits at 0x41140: a
    // start at 0x41240 is past it, and a start at 0x41040 ends just before it. These two calls
    // must come before the refusal at a, which marks the whole page.
    EXPECT_EQ(dirty_ram_text_native_ok(a + 0x140), 1) << "difference lies before the compared bytes";
    EXPECT_EQ(dirty_ram_text_native_ok(a - 0xC0), 1) << "difference lies past the 256 compared bytes";
    EXPECT_EQ(dirty_ram_text_native_ok(a), 0);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(page_word), page_bit);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
    ram()[a + 0x40] = original;
    EXPECT_EQ(dirty_ram_text_native_ok(a + 0x140), 0) << "diverged is sticky";
    EXPECT_EQ(dirty_ram_text_native_blocked(), blocked + 2);

    // Blessing the bytes the reference already holds changes nothing; new bytes clear the mark.
    dirty_ram_text_bless(a + 0x40, &original, 1);
    // The bless above passed the byte the reference already has, so the divergence mark survives,
    // although RAM equals the reference again.
    EXPECT_EQ(dirty_ram_text_native_ok(a), 0);
    const uint8_t translated = original ^ 0x80;
    ram()[a + 0x40] = translated;
    // The bless makes the new byte part of the reference and clears the page's mark. RAM was given
    // that byte first, so the next comparison finds both equal.
    dirty_ram_text_bless(a + 0x40, &translated, 1);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(page_word), 0u);
    EXPECT_EQ(dirty_ram_text_native_ok(a), 1);
    ram()[a + 0x40] = original;  // the page is still written, so it is compared again
    EXPECT_EQ(dirty_ram_text_native_ok(a), 0);
}

TEST_F(DirtyRamTest, TextCheckAtTheEdgesOfTheImage) {
    // The last bytes of the image compare fewer than 256 bytes; RAM past the end is not text.
    const uint32_t end = kTextLo + kTextSize;
    // This store goes through the bus to mark page 0x42 as written; the next line restores the
    // byte, leaving a page that is compared but equal.
    psx_write_byte(0x80000000 | (end - 0x200), ram()[end - 0x200] ^ 2);
    ram()[end - 0x200] = text_[kTextSize - 0x200];  // written, yet equal again
    ram()[end] ^= 0xFF;
    EXPECT_EQ(dirty_ram_text_native_ok(end - 0x10), 1);
    ram()[end - 4] ^= 0xFF;
    // From end - 0x200 the comparison stops at end - 0x100 and misses the change at end - 4. It
    // has to be asked before the start at end - 8, whose refusal marks the page for later calls.
    EXPECT_EQ(dirty_ram_text_native_ok(end - 0x200), 1) << "the difference lies past 256 bytes";
    EXPECT_EQ(dirty_ram_text_native_ok(end - 8), 0);

    // A page inside the image but above the floor counts as written, so it is compared.
    g_overlay_region_floor = kTextLo + 0x1000;
    // Page 0x41 was not stored to, yet with the floor at 0x41000 it counts as written, so the
    // direct change below is found without a bus store.
    EXPECT_EQ(dirty_ram_text_native_ok(kTextLo + 0x1000), 1);
    ram()[kTextLo + 0x1008] ^= 0xFF;
    EXPECT_EQ(dirty_ram_text_native_ok(kTextLo + 0x1000), 0);

    // Outside the image the dirty rules answer, negated; beyond RAM native code may run.
    g_text_image_lo = 0x20000;
    // With the text start at 0x20000, 0x12000 lies in the interpreted gap below it and 0x98000
    // above the floor, so both refuse. 0x30000 lies between the text start and the image and
    // passes.
    const struct {
        uint32_t address;
        int ok;
    } outside[] = {{0x12000, 0}, {0x30000, 1}, {0x98000, 0}, {0x200000, 1}, {0x80030000, 1}};
    for (const auto& c : outside) EXPECT_EQ(dirty_ram_text_native_ok(c.address), c.ok) << std::hex << c.address;
}

TEST_F(DirtyRamTest, RangeChecksCompareFromTheResumePointAndRecordTheMismatch) {
    const uint32_t bad = kTextLo + 0x2010;
    // The byte at 0x42010 is changed directly, with no page marked: the range checks compare the
    // bytes whether or not a store was seen.
    ram()[bad] ^= 0x5A;
    // Refusals are of two kinds: bytes that differ count as a mismatch and are recorded, while a
    // range that is empty, leaves the image or lies wholly before the resume point refuses without
    // a record. With the resume point at 0x42011, the range from 0x42000 is compared from 0x42011
    // on and so misses the change at 0x42010.
    const struct {
        const char* what;
        std::vector<uint32_t> ranges;  // start, length pairs
        uint32_t from;
        int ok;
        bool mismatch;
    } cases[] = {
        {"equal range", {kTextLo, 0x100}, 0, 1, false},
        {"KSEG0 start is the same range", {0x80000000 | kTextLo, 0x100}, 0, 1, false},
        {"whole image", {kTextLo, kTextSize}, 0, 0, true},
        {"second range differs", {kTextLo, 0x10, kTextLo + 0x2000, 0x20}, 0, 0, true},
        {"zero length", {kTextLo, 0}, 0, 0, false},
        {"starts before the image", {kTextLo - 4, 0x10}, 0, 0, false},
        {"runs past the image", {kTextLo + kTextSize - 4, 8}, 0, 0, false},
        {"outside range refuses even after an equal one", {kTextLo, 0x10, 0x10000, 4}, 0, 0, false},
        {"differing range ends before the resume point", {kTextLo + 0x2000, 0x20, kTextLo + 0x2100, 0x10}, kTextLo + 0x2100, 1, false},
        {"difference before the resume point inside the range", {kTextLo + 0x2000, 0x40}, kTextLo + 0x2011, 1, false},
        {"resume point in KSEG0", {kTextLo + 0x2000, 0x40}, 0x80000000 | (kTextLo + 0x2011), 1, false},
        {"resume point at the difference", {kTextLo + 0x2000, 0x40}, bad, 0, true},
        {"every range before the resume point", {kTextLo, 0x10}, kTextLo + 0x10, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t mismatches = 0;
        dirty_ram_text_exact_mismatch_stats(&mismatches, nullptr, nullptr, nullptr, nullptr, nullptr);
        const uint64_t blocked = dirty_ram_text_native_blocked();
        const uint32_t count = uint32_t(c.ranges.size() / 2);
        int got = c.from ? dirty_ram_text_native_ok_ranges_from(c.ranges.data(), count, c.from)
                         : dirty_ram_text_native_ok_ranges(c.ranges.data(), count);
        EXPECT_EQ(got, c.ok);
        EXPECT_EQ(dirty_ram_text_native_blocked(), blocked + (c.ok ? 0 : 1));
        uint64_t after = 0;
        uint32_t lo = 0, len = 0, at = 0, live = 0, ref = 0;
        dirty_ram_text_exact_mismatch_stats(&after, &lo, &len, &at, &live, &ref);
        EXPECT_EQ(after, mismatches + (c.mismatch ? 1 : 0));
        if (c.mismatch) {
            // In each mismatch case of the table the differing range is the last pair, so the
            // record must hold that pair. A new case with the difference in an earlier range would
            // need another expectation.
            EXPECT_EQ(lo, c.ranges[c.ranges.size() - 2] & 0x1FFFFFFF);
            EXPECT_EQ(len, c.ranges.back());
            EXPECT_EQ(at, bad);
            EXPECT_EQ(live, uint32_t(ram()[bad]));
            EXPECT_EQ(ref, uint32_t(text_[bad - kTextLo]));
        }
    }
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(nullptr, 1), 0);
    const uint32_t one[2] = {kTextLo, 4};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(one, 0), 0);

    // Registering again starts the statistics over.
    dirty_ram_register_text_image(kTextLo, text_.data(), kTextSize);
    uint64_t mismatches = 1;
    dirty_ram_text_exact_mismatch_stats(&mismatches, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(dirty_ram_text_native_blocked(), 0u);
}

// In a fresh process (the child of a death test) nothing is registered yet.
TEST(DirtyRamTextImage, RegistrationRulesAndChecksWithoutAnImage) {
    ScopedDeathTestStyle death_style("threadsafe");
    // The lambda runs in the child and returns the exit status. A failed check sets bad and goes
    // on, so one run names every check that failed.
    auto checks = [] {
        const uint32_t range[2] = {0x40000, 4};
        uint8_t byte = 1;
        int bad = 0;
        // Each failed check is named on stderr, which the parent shows with the exit status.
        auto check = [&bad](bool ok, const char* what) {
            if (!ok) std::fprintf(stderr, "failed: %s\n", what), bad = 1;
        };
        check(dirty_ram_text_image_registered() == 0, "nothing registered");
        check(dirty_ram_text_native_ok_ranges(range, 1) == 0, "no image: no range is native");
        // The refused range query just above is what raises this count to 1, so the order of the
        // two checks matters.
        check(dirty_ram_text_native_blocked() == 1, "no image: native text blocked");
        dirty_ram_text_bless(0x40000, &byte, 1);  // no image: nothing to bless
        dirty_ram_register_text_image(0x40000, nullptr, 4);
        dirty_ram_register_text_image(0x40000, &byte, 0);
        dirty_ram_register_text_image(0x200000, &byte, 1);
        check(dirty_ram_text_image_registered() == 0, "null, empty or out-of-RAM images are refused");
        // A reference running past RAM is cut at its end; the caller's bytes may go away.
        std::vector<uint8_t>* image = new std::vector<uint8_t>(0x2000, 0);
        // Of the 0x2000 bytes, 0x1000 fit between 0x1FF000 and the end of RAM at 0x200000. The
        // vector is deleted before the checks, so registration must have made its own copy. The
        // equal result also needs the RAM of the new process to be zero like the image.
        dirty_ram_register_text_image(0x1FF000, image->data(), 0x2000);
        delete image;
        const uint32_t tail[2] = {0x1FF000, 0x1000}, past[2] = {0x1FF000, 0x1001};
        check(dirty_ram_text_native_ok_ranges(tail, 1) == 1, "the image up to the end of RAM");
        check(dirty_ram_text_native_ok_ranges(past, 1) == 0, "nothing past the end of RAM");
        return bad;
    };
    EXPECT_EXIT(std::_Exit(checks()), ::testing::ExitedWithCode(0), "");
}

TEST_F(DirtyRamTest, BlessClipsToTheImage) {
    const uint32_t a = kTextLo + 0x800;
    psx_write_byte(0x80000000 | a, ram()[a] ^ 1);
    psx_write_byte(0x80000000 | (kTextLo + 0x2800), ram()[kTextLo + 0x2800] ^ 1);
    ASSERT_EQ(dirty_ram_text_native_ok(a), 0);
    ASSERT_EQ(dirty_ram_text_native_ok(kTextLo + 0x2800), 0);
    ASSERT_EQ(dirty_ram_text_diverged_bitmap_word(2), (1u << 0) | (1u << 2));

    // New bytes for [kTextLo - 0x100, kTextLo + 0x900): only the part inside the image counts.
    std::vector<uint8_t> bytes(0xA00, 0);
    // The buffer begins 0x100 bytes below the image. Those leading zeros are to be clipped; the
    // other 0x900 bytes are what RAM holds now, including the changed byte at 0x40800.
    std::memcpy(bytes.data() + 0x100, ram() + kTextLo, 0x900);
    dirty_ram_text_bless(kTextLo - 0x100, bytes.data(), uint32_t(bytes.size()));
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(2), 1u << 2) << "the page beyond the blessed range stays";
    EXPECT_EQ(dirty_ram_text_native_ok(a), 1);

    const uint32_t range[2] = {kTextLo, 0x900};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(range, 1), 1);
    uint8_t byte = 0;
    // Three calls follow that must change nothing. The reference byte at 0x40800 is now 4 (0x800 *
    // 13 + 5 ends in 05, then ^ 1), so a zero blessed there by mistake would make the last range
    // check fail.
    dirty_ram_text_bless(kTextLo + kTextSize, &byte, 1);  // wholly outside: nothing
    dirty_ram_text_bless(a, nullptr, 1);
    dirty_ram_text_bless(a, &byte, 0);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(range, 1), 1);
}

TEST_F(DirtyRamTest, PageGenerationsMoveOnlyForStoresToWatchedPages) {
    overlay_watch_set_range(0x50000, 0x2000);  // pages 0x50, 0x51
    // The sum covers pages 0x50 to 0x52, though 0x52 is not watched; a store there must leave it
    // unchanged. A watched store counts once whatever its width, and 0xA0051000 is page 0x51 seen
    // through KSEG1.
    const struct {
        const char* what;
        uint32_t store_at;
        uint32_t width;
        uint32_t delta;
    } cases[] = {
        {"word in the first watched page", 0x80050000, 4, 1},
        {"byte at the end of the second", 0x80051FFF, 1, 1},
        {"half through KSEG1", 0xA0051000, 2, 1},
        {"unwatched page inside the summed range", 0x80052000, 4, 0},
        {"unwatched page outside it", 0x80060000, 4, 0},
        {"scratchpad", 0x1F800000, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t sum = overlay_watch_pagegen_sum(0x50000, 0x3000);
        if (c.width == 4) psx_write_word(c.store_at, 1);
        if (c.width == 2) psx_write_half(c.store_at, 1);
        if (c.width == 1) psx_write_byte(c.store_at, 1);
        EXPECT_EQ(overlay_watch_pagegen_sum(0x50000, 0x3000), sum + c.delta);
    }
    // A length of 1 takes the watch off the whole page 0x51, so the later store at its start no
    // longer moves the sum.
    overlay_watch_clear_range(0x51000, 1);
    const uint32_t sum = overlay_watch_pagegen_sum(0x50000, 0x3000);
    psx_write_word(0x80051000, 2);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x50000, 0x3000), sum) << "watch cleared";
    EXPECT_EQ(overlay_watch_pagegen_sum(0x50000, 0), 0u);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x200000, 0x1000), 0u);
}

// What the bus's bookkeeping shows after a run of word stores.
struct StoreTrace {
    std::vector<uint8_t> ram;
    std::vector<uint32_t> dirty, modified, exec_pages, exec_slice;
    std::vector<uint64_t> written;  // the pages the snapshots and digests revisit
    uint32_t watch_gens = 0;
    uint64_t stores = 0;
    bool operator==(const StoreTrace&) const = default;
};

// A device's run of words into RAM leaves what the same words stored one by one leave: in plain
// RAM, an executed page, the kernel area, the text image, a watched overlay page and the watched
// word; the written pages too, or the next snapshot would keep their old bytes.
TEST_F(DirtyRamTest, RamWordRunsLeaveWhatWordStoresLeave) {
    // Several runs begin in one page and end in the next, so that the special page is met partway
    // through: 200 words from 0x60F00 end at 0x61220, inside the executed page 0x61, and 16 words
    // from 0x50FF0 end at 0x51030, inside the watched page.
    const struct {
        const char* what;
        uint32_t at, words;
    } cases[] = {
        {"plain RAM", 0x80000, 300},       {"an executed page", 0x60F00, 200},
        {"the kernel area", 0xFF00, 128},  {"into the text image", 0x3FF00, 100},
        {"a watched overlay page", 0x50FF0, 16}, {"over the watched word", 0x79D00, 64},
        {"the end of RAM", PSX_RAM_SIZE - 64, 16},
    };
    std::vector<uint32_t> words(300);
    for (uint32_t i = 0; i < words.size(); i++) words[i] = 0x9E3779B9u * (i + 1);
    auto run = [&](uint32_t at, uint32_t count, bool as_run) {
        // Set-up is run again for every trace, so both ways of storing start from the same memory
        // and marks.
        SetUp();
        overlay_watch_set_range(0x51000, 0x1000);
        // Page 0x61 is recorded as executed by hand, in the page bitmap and in the page's slice of
        // the PC bitmap, so that a store into it has something to clear.
        g_dirty_ram_exec_page_bitmap[0x61 >> 5] |= 1u << (0x61 & 31);
        g_dirty_ram_exec_pc_bitmap[0x61 * DIRTY_RAM_PC_SLICE_WORDS] = 0xFF;
        const uint64_t stores_before = g_guest_store_count;
        uint64_t written[RAM_WRITTEN_WORDS];
        ram_written_take(written);
        if (as_run) {
            psx_write_ram_words(at, words.data(), count);
        } else {
            for (uint32_t i = 0; i < count; i++) psx_write_word(at + 4 * i, words[i]);
        }
        StoreTrace t;
        // The compared bytes run from the start of the first page to 0x1000 bytes past the last
        // word, so a run that writes too far or too early shows. At the end of RAM the bound is
        // clipped.
        t.ram.assign(ram() + (at & ~0xFFFu), ram() + std::min<uint32_t>(PSX_RAM_SIZE, at + 4 * count + 0x1000));
        for (uint32_t i = 0; i < dirty_ram_get_bitmap_word_count(); i++) t.dirty.push_back(dirty_ram_get_bitmap_word(i));
        for (uint32_t i = 0; i < 16; i++) t.modified.push_back(dirty_ram_text_modified_bitmap_word(i));
        t.exec_pages.assign(g_dirty_ram_exec_page_bitmap, g_dirty_ram_exec_page_bitmap + 16);
        t.exec_slice.assign(&g_dirty_ram_exec_pc_bitmap[0x61 * DIRTY_RAM_PC_SLICE_WORDS],
                            &g_dirty_ram_exec_pc_bitmap[0x62 * DIRTY_RAM_PC_SLICE_WORDS]);
        t.watch_gens = overlay_watch_pagegen_sum(0x50000, 0x3000);
        t.stores = g_guest_store_count - stores_before;
        ram_written_take(written);
        t.written.assign(written, written + RAM_WRITTEN_WORDS);
        return t;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StoreTrace one_by_one = run(c.at, c.words, false);
        EXPECT_EQ(one_by_one.stores, c.words);
        EXPECT_TRUE(run(c.at, c.words, true) == one_by_one);
    }
    EXPECT_EQ(run(0x61000, 4, true).exec_pages[0x61 >> 5] & (1u << (0x61 & 31)), 0u) << "the executed page is cleared";
}

TEST_F(DirtyRamTest, RestoreHooksDropVerdictsAndMoveEveryGeneration) {
    psx_write_byte(0x80000000 | (kTextLo + 0x10), ram()[kTextLo + 0x10] ^ 1);
    ASSERT_EQ(dirty_ram_text_native_ok(kTextLo + 0x10), 0);
    ASSERT_NE(dirty_ram_text_modified_bitmap_word(2), 0u);

    // RAM comes back as it was before the store.
    ram()[kTextLo + 0x10] = text_[0x10];
    // The 0x200000 bytes of RAM are 512 pages, so a step of 512 for the whole and of 1 for page 7
    // fits every page moving once, unwatched pages included.
    const uint32_t whole = overlay_watch_pagegen_sum(0, 0x200000);
    const uint32_t one = overlay_watch_pagegen_sum(0x7000, 1);
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(overlay_watch_pagegen_sum(0, 0x200000), whole + 512);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x7000, 1), one + 1);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(2), 0u);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(2), 0u);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);
    EXPECT_EQ(dirty_ram_text_native_ok(kTextLo + 0x10), 1);

    psx_write_byte(0x80000000 | (kTextLo + 0x10), ram()[kTextLo + 0x10] ^ 1);
    ASSERT_EQ(dirty_ram_text_native_ok(kTextLo + 0x10), 0);
    dirty_ram_text_guard_resync_after_restore();
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(2), 0u);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(2), 0u);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);
}

/* Kernel bless: a window [0x500, 0x900) of RAM copied from ROM offset 0x20000. */

constexpr uint32_t kWinLo = 0x500, kWinHi = 0x900, kRomOff = 0x20000;

// Each entry holds the PC at which the body is entered, then its first address and its exclusive
// end. The entry PC need not lie among the bytes: 0x800 enters a body whose bytes are 0x560 to
// 0x600.
const PsxKernelBody kBodies[] = {
    {0x500, 0x500, 0x580},
    {0x580, 0x580, 0x600},
    {0x600, 0x400, 0x640},  // starts below the window
    {0x700, 0x880, 0x950},  // runs past it
    {0x780, 0x7A0, 0x790},  // reversed
    {0x800, 0x560, 0x600},  // overlaps the first two
};
constexpr uint32_t kBodyCount = sizeof kBodies / sizeof kBodies[0];

PsxBiosImage window_image(uint32_t lo, uint32_t hi, uint32_t rom_off) {
    PsxBiosImage image{};
    image.kbless_ram_lo = lo;
    image.kbless_ram_hi = hi;
    image.kbless_rom_off = rom_off;
    image.size = PSX_BIOS_SIZE;
    image.image_id = "kbless-test";
    return image;
}

// Every test begins with an activated backend whose ROM window has been copied to RAM, so
// well-formed bodies compare equal until a test changes RAM. A verdict is formed when a body is
// first asked for, is kept for later questions, and is dropped by stores into the body, range
// writes or restores.
class DirtyRamKernelBlessTest : public DirtyRamTest {
protected:
    // Activates a backend over a copy of image and bodies that outlives the test (the active
    // backend stays installed after it), then boots memory as start-up does.
    void activate(const PsxBiosImage& image, const PsxKernelBody* bodies, uint32_t count) {
        // Static storage, because the registry and the backend hold pointers to these objects
        // after activate returns.
        static PsxBiosImage s_image;
        static PsxBiosBackend s_backend;
        static const PsxBiosBackend* s_registry[1];
        s_image = image;
        s_backend = test_backend_recording(&s_image, bodies, count);
        s_registry[0] = &s_backend;
        psx_bios_registry_set(s_registry, 1);
        ASSERT_EQ(psx_bios_activate(&s_backend), 1);
        psx_kernel_bless_reset_for_boot();
        std::memcpy(ram() + kWinLo, memory_get_bios_ptr() + kRomOff, kWinHi - kWinLo);
    }
    void SetUp() override {
        DirtyRamTest::SetUp();
        activate(window_image(kWinLo, kWinHi, kRomOff), kBodies, kBodyCount);
    }
    void TearDown() override {
        psx_bios_registry_set(nullptr, 0);
        DirtyRamTest::TearDown();
    }
    static PsxKernelBlessStats stats() {
        PsxKernelBlessStats s;
        psx_kernel_bless_stats(&s);
        return s;
    }
};

TEST_F(DirtyRamKernelBlessTest, BodiesEqualToRomRunNatively) {
    const struct {
        const char* what;
        uint32_t pc;
        int ok;
    } cases[] = {
        {"first body", 0x500, 1},
        {"second body", 0x580, 1},
        {"body starting below the window", 0x600, 0},
        {"body running past the window", 0x700, 0},
        {"reversed body", 0x780, 0},
        {"overlapping body", 0x800, 1},
        {"no body entered here", 0x504, 0},
        {"below the window", 0x400, 0},
        {"at the window's end", 0x900, 0},
        {"KSEG0 pc is outside the window", 0x80000500, 0},
    };
    const PsxKernelBlessStats base = stats();
    for (int pass = 0; pass < 2; pass++) {  // the second pass answers from the verdicts
        for (const auto& c : cases) EXPECT_EQ(psx_kernel_bless_dispatchable(c.pc), c.ok) << c.what << ", pass " << pass;
    }
    const PsxKernelBlessStats s = stats();
    EXPECT_EQ(s.bodies, kBodyCount);
    // Clean are the bodies entered at 0x500, 0x580 and 0x800; the other three count as mismatches.
    // Six comparisons over two passes mean one per body, and the six native hits are three bodies
    // in two passes. PCs without a body add nothing.
    EXPECT_EQ(s.clean, 3u);
    EXPECT_EQ(s.mismatch, 3u);
    EXPECT_EQ(s.verifies, base.verifies + 6);
    EXPECT_EQ(s.native_hits, base.native_hits + 6);
    EXPECT_EQ(s.invalidations, base.invalidations);
}

TEST_F(DirtyRamKernelBlessTest, DifferingBodyWaitsForAStoreInsideIt) {
    const PsxKernelBlessStats base = stats();
    const uint8_t rom_byte = memory_get_bios_ptr()[kRomOff + 0x90];
    ram()[0x590] = rom_byte ^ 0xFF;  // not through the bus: nothing is told
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x580), 0);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    ram()[0x590] = rom_byte;
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x580), 0) << "the verdict stands until a store";
    EXPECT_EQ(stats().verifies, base.verifies + 2);

    // A store outside every body leaves the verdicts; one inside the second body forgets its
    // verdict and that of the body overlapping it, not the first body's.
    psx_write_byte(0x80000880, ram()[0x880]);
    EXPECT_EQ(stats().invalidations, base.invalidations);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x800), 1);
    psx_write_byte(0x80000590, rom_byte);
    // 0x590 lies in 0x580 to 0x600 and in 0x560 to 0x600, so two verdicts go and the first body's
    // remains as the one clean verdict.
    EXPECT_EQ(stats().invalidations, base.invalidations + 2);
    EXPECT_EQ(stats().clean, 1u);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x580), 1);
    EXPECT_EQ(stats().verifies, base.verifies + 4);

    // A store that changes the bytes is found by the comparison that follows it.
    psx_write_word(0x80000584, 0xDEADBEEF);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x580), 0);
    EXPECT_EQ(stats().mismatch, 1u);
}

TEST_F(DirtyRamKernelBlessTest, RangeWritesMeetingTheWindowForgetEveryVerdict) {
    const struct {
        const char* what;
        bool mark;  // through dirty_ram_mark_executable_range, else psx_kernel_bless_note_range
        uint32_t address, length;
        bool forgets;
    } cases[] = {
        {"range ending at the window's start", true, 0x400, 0x100, false},
        {"range reaching one byte into it", true, 0x400, 0x101, true},
        {"range at the window's end", false, kWinHi, 0x10, false},
        {"range covering its last byte", false, kWinHi - 1, 1, true},
        {"empty range inside it", false, 0x600, 0, false},
        {"range wrapping past 4 GiB", false, 0xFFFFFF00, 0x200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no verdicts and then forms two, one clean and one mismatch, so
        // forgetting them all counts as two invalidations.
        psx_kernel_bless_resync_after_restore();
        ASSERT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
        ASSERT_EQ(psx_kernel_bless_dispatchable(0x600), 0);
        const uint64_t before = stats().invalidations;
        if (c.mark) dirty_ram_mark_executable_range(c.address, c.length);
        else psx_kernel_bless_note_range(c.address, c.length);
        // Range writes are tested against the window and not against single bodies: the byte at
        // 0x8FF belongs to neither body asked for here, yet both verdicts go.
        EXPECT_EQ(stats().invalidations, before + (c.forgets ? 2 : 0));
        EXPECT_EQ(stats().clean, c.forgets ? 0u : 1u);
    }

    // Restores drop the verdicts without counting invalidations.
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    const uint64_t before = stats().invalidations;
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_EQ(stats().clean + stats().mismatch, 0u);
    EXPECT_EQ(stats().invalidations, before);
}

TEST_F(DirtyRamKernelBlessTest, BlessTurnsOffForAnEmptyWindowOrTooManyBodies) {
    static std::vector<PsxKernelBody> s_many;
    s_many.clear();
    // The loop makes one entry more than the cap, each with its own entry PC from 0x600 upward.
    // The first is then moved to 0x500, the PC the cases ask for.
    for (uint32_t i = 0; i <= KERNEL_BLESS_BODY_CAP; i++) s_many.push_back({kWinLo + 0x100 + i, 0x500, 0x580});
    s_many[0] = {kWinLo, 0x500, 0x580};
    const struct {
        const char* what;
        PsxBiosImage image;
        const PsxKernelBody* bodies;
        uint32_t count;
        int ok;
    } cases[] = {
        {"normal window", window_image(kWinLo, kWinHi, kRomOff), kBodies, kBodyCount, 1},
        {"empty window", window_image(kWinLo, kWinLo, kRomOff), kBodies, kBodyCount, 0},
        {"exactly the cap", window_image(kWinLo, kWinHi, kRomOff), s_many.data(), KERNEL_BLESS_BODY_CAP, 1},
        {"one body over the cap", window_image(kWinLo, kWinHi, kRomOff), s_many.data(), KERNEL_BLESS_BODY_CAP + 1, 0},
        {"no bodies", window_image(kWinLo, kWinHi, kRomOff), nullptr, 0, 0},
        {"window ending at the ROM's end", window_image(kWinLo, kWinHi, PSX_BIOS_SIZE - 0x400), kBodies, kBodyCount, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        activate(c.image, c.bodies, c.count);
        // The copy follows the case's own ROM offset. In the last case the window of 0x400 bytes
        // begins 0x400 before the ROM's end and so just fits.
        std::memcpy(ram() + kWinLo, memory_get_bios_ptr() + c.image.kbless_rom_off, kWinHi - kWinLo);
        EXPECT_EQ(psx_kernel_bless_dispatchable(kWinLo), c.ok);
        EXPECT_EQ(stats().clean, uint64_t(c.ok));
        // A store inside the body forgets its verdict even when it rewrites the same byte.
        const uint64_t invalidations = stats().invalidations;
        psx_write_byte(0x80000500, ram()[0x500]);
        EXPECT_EQ(stats().clean, 0u);
        EXPECT_EQ(stats().invalidations, invalidations + uint64_t(c.ok));
    }
}

// Bodies are read from RAM at their physical address, and never past its end.
TEST_F(DirtyRamKernelBlessTest, BodiesAreReadPhysicallyAndWithinRam) {
    static const PsxKernelBody kTop[] = {
        {0x1FFF00, 0x1FFF00, 0x1FFF80},
        {0x1FFF80, 0x1FFF80, 0x200080},  // inside the window, past the end of RAM
    };
    // A PC is matched in the form the window is given in: with a window at 0x80000500, the PC
    // 0x500 finds no body, although the bytes are read from physical 0x500.
    static const PsxKernelBody kKseg0[] = {{0x80000500, 0x80000500, 0x80000580}};
    const struct {
        const char* what;
        PsxBiosImage image;
        const PsxKernelBody* bodies;
        uint32_t count;
        std::vector<std::pair<uint32_t, int>> answers;
    } cases[] = {
        {"window at the top of RAM", window_image(0x1FFF00, 0x200100, 0x1000), kTop, 2, {{0x1FFF00, 1}, {0x1FFF80, 0}}},
        {"window given in KSEG0", window_image(0x80000500, 0x80000900, kRomOff), kKseg0, 1, {{0x80000500, 1}, {0x500, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        activate(c.image, c.bodies, c.count);
        const uint32_t phys = c.image.kbless_ram_lo & 0x1FFFFFFF;
        // At 0x1FFF00 just 0x100 bytes of RAM remain, so the copy is cut to that; a full 0x400
        // would run past the end of RAM.
        std::memcpy(ram() + phys, memory_get_bios_ptr() + c.image.kbless_rom_off, std::min(0x400u, PSX_RAM_SIZE - phys));
        for (const auto& [pc, ok] : c.answers) EXPECT_EQ(psx_kernel_bless_dispatchable(pc), ok) << std::hex << pc;
    }
}

TEST_F(DirtyRamKernelBlessTest, WindowBeyondTheRomIsFatal) {
    ScopedDeathTestStyle death_style("threadsafe");
    // The window is 0x400 bytes and the ROM 0x80000: offset 0x7FC01 ends one byte too far. The
    // reversed window has length 0x500 - 0x900, which wraps to 0xFFFFFC00. For the last case a
    // 32-bit sum, 0xFFFFFF00 + 0x400, would wrap to 0x300 and seem to fit.
    const struct {
        const char* what;
        PsxBiosImage image;
        const char* message;
    } cases[] = {
        {"window runs past the ROM", window_image(kWinLo, kWinHi, PSX_BIOS_SIZE - 0x3FF),
         "FATAL: psx_bios_image kbless window \\[0x7FC01,\\+0x400\\) exceeds the 524288-byte ROM"},
        {"reversed window", window_image(kWinHi, kWinLo, 0),
         "kbless window \\[0x0,\\+0xFFFFFC00\\) exceeds the 524288-byte ROM"},
        {"offset near 4 GiB", window_image(kWinLo, kWinHi, 0xFFFFFF00),
         "kbless window \\[0xFFFFFF00,\\+0x400\\) exceeds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        activate(c.image, kBodies, kBodyCount);
        EXPECT_EXIT(psx_kernel_bless_dispatchable(kWinLo), ::testing::ExitedWithCode(1), c.message);
    }
}

TEST_F(DirtyRamKernelBlessTest, SwitchTurnsBlessOff) {
    // The switch is set before activation, and the window is the first fatal one of the test
    // above: an answer of 0 without an exit shows that the window was not examined.
    ScopedEnv off("PSX_KERNEL_BLESS", "0");
    // A window past the ROM would be fatal if it were looked at.
    activate(window_image(kWinLo, kWinHi, PSX_BIOS_SIZE - 0x3FF), kBodies, kBodyCount);
    EXPECT_EQ(psx_kernel_bless_dispatchable(kWinLo), 0);
}

}  // namespace
