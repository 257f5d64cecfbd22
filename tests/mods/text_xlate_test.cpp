// Game-text translation: table loading, redirection and capture at function entry, RAM and VRAM
// patches, the diagnostics answers, and the function-entry hook that drives it all.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/guest_peek.h"
#include "core/memory.h"
#include "debug/fntrace.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "mods/text_xlate.h"
#include "tests/support/json_value.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kStr = 0x80050000;   // where the tests put the game's strings
constexpr uint32_t kSp = 0x801FF000;    // a usable guest stack pointer
constexpr uint32_t kScratch = 0x801FE700;  // (kSp - 0x900) rounded down to 8
// In Shift-JIS, two bytes each; most tests use this as the string to be translated. The hex text
// below is the same six bytes as a table's src_hex gives them and must change together with them.
const Bytes kTesuto = {0x83, 0x65, 0x83, 0x58, 0x83, 0x67};  // three katakana
const char* kTesutoHex = "836583588367";

// Runs the translation on the process-wide guest RAM with a made-up CPU context. Tests write
// tables, load them, poke strings into RAM, call enter() with pointers in the argument registers,
// and then look at the registers, at RAM and at the diagnostics.
class TextXlateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tables, counters and captured strings live in the module and not in this object, so they
        // must be cleared on both sides of a test. RAM is zeroed too, which puts a nul before and
        // after whatever a test pokes.
        text_xlate_reset_for_test();
        std::memset(ram(), 0, 0x200000);
        std::memset(&ctx_, 0, sizeof ctx_);
        // By MIPS convention register 29 is the stack pointer, from which the scratch address is
        // derived, and 31 the return address, which the capture list shows as "ra".
        ctx_.gpr[29] = kSp;
        ctx_.gpr[31] = 0x80012345;
    }
    void TearDown() override { text_xlate_reset_for_test(); }

    static uint8_t* ram() { return g_guest_peek->ram(); }
    static void poke(uint32_t address, const Bytes& bytes) {
        // The mask turns a guest address into an offset in the 2 MiB of RAM: 0x80050000 becomes
        // 0x50000. Only the start is masked, so the bytes must not run past the end of RAM.
        std::memcpy(ram() + (address & 0x1FFFFF), bytes.data(), bytes.size());
    }
    static Bytes peek(uint32_t address, size_t n) {
        return Bytes(ram() + (address & 0x1FFFFF), ram() + (address & 0x1FFFFF) + n);
    }
    void write_table(const std::string& name, const std::string& text) {
        std::filesystem::create_directories(dir_.path() / "translations");
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before a load reads it.
        std::ofstream(dir_.path() / "translations" / name) << text;
    }
    // Loads the tables for lang and gives what the load wrote to standard error.
    std::string load(const char* lang) {
        testing::internal::CaptureStderr();
        text_xlate_init(dir_.path().c_str(), lang);
        return testing::internal::GetCapturedStderr();
    }
    std::string summary(size_t entries, size_t glyphs, size_t vram, size_t inplace, size_t files, const char* lang,
                        const char* apply) {
        // `entries` counts the rows kept over all files, so it can exceed the table size when two
        // rows share a source. `files` counts parsed files, including those without usable rows.
        char line[1024];
        std::snprintf(line, sizeof line,
                      "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu "
                      "file(s) in %s (lang=%s apply=%s)\n",
                      entries, glyphs, vram, inplace, files, (dir_.path() / "translations").c_str(), lang, apply);
        return line;
    }
    // Plays one function entry: a0 to a3 are registers 4 to 7. Zero stands for an argument that
    // points to no string. Each call also counts towards the 512 entries between two patch passes.
    void enter(uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint32_t pc = 0x80020000) {
        ctx_.gpr[4] = a0;
        ctx_.gpr[5] = a1;
        ctx_.gpr[6] = a2;
        ctx_.gpr[7] = a3;
        text_xlate_on_dispatch(&ctx_, pc);
    }
    static JsonValue diag(const char* command, long size = 1 << 20) {
        std::string buf(size_t(size), '\0');
        // The return value is the length of the answer, so it must be below the buffer size before
        // the buffer is cut to it. The answer then has to parse as JSON, which checks the escaping
        // in every test that uses this helper.
        const int n = text_xlate_debug_json(command, buf.data(), size);
        EXPECT_LT(n, size) << command;
        buf.resize(size_t(n));
        JsonValue v;
        std::string error;
        EXPECT_TRUE(json_parse(buf, &v, &error)) << command << ": " << error << "\n" << buf;
        return v;
    }
    static long long stat(const char* key) {
        const JsonValue v = diag("stats");
        const JsonValue* m = v.get(key);
        // A missing key gives -1, so a renamed counter cannot pass for a zero.
        return m ? std::stoll(m->text) : -1;
    }

    TempDir dir_;
    GuestCpuContext ctx_{};
};

// `fields` is raw TOML, one key per line. A C++ "\\n" in it reaches the file as \n, which TOML
// then reads as a newline.
std::string entry(const std::string& src_hex, const std::string& fields) {
    return "[[entry]]\nsrc_hex = \"" + src_hex + "\"\n" + fields + "\n";
}

/* Loading */

TEST_F(TextXlateTest, SummaryLineCountsWhatWasKeptFromParsedTomlFilesOnly) {
    // Three entries, of which the third has bad hex, so two are kept. The second has ram_addr and
    // is also the one in-place message; the separator appears in no count of the summary.
    write_table("a.toml", entry(kTesutoHex, "fr = \"Hi\"") + entry("8341", "fr = \"X\"\nram_addr = 0x80060000") +
                              entry("zz41", "fr = \"bad hex\"") +
                              "[[glyph_label]]\naddr = 0x80070000\nsrc_hex = \"8341\"\nfr = \"L\"\n"
                              "[[vram_patch]]\nx = 1\ny = 2\nw = 1\nh = 1\nsrc_hex = \"3412\"\nfr_hex = \"7856\"\n"
                              "[[msg_sep]]\naddr = 0x80080000\n");
    write_table("b.toml", "this is not = = toml");
    write_table("C.TOML", entry("8342", "fr = \"upper-case extension\""));
    std::filesystem::create_directories(dir_.path() / "translations" / "sub");
    write_table("sub/d.toml", entry("8343", "fr = \"in a subdirectory\""));
    write_table("e.txt", entry("8344", "fr = \"not toml\""));
    const std::string table = (dir_.path() / "translations").string();
    // Expected in file-name order and then the summary. Only a.toml counts as a file: b.toml fails
    // to parse, and the upper-case extension, the subdirectory and the .txt file are passed over
    // without a word.
    EXPECT_EQ(load("fr"), "[xlate] " + table + "/a.toml: 1 row(s) skipped, the first: entry 3: src_hex is missing or "
                                               "not pairs of hex digits\n" +
                              "[xlate] " + table + "/b.toml: [error] toml::parse_key_value_pair: invalid format for "
                                                   "key (line 1); file skipped\n" +
                              summary(2, 1, 1, 1, 1, "fr", "on"));
    EXPECT_EQ(stat("table_entries"), 2);
    EXPECT_EQ(stat("glyph_pending"), 1);
    EXPECT_EQ(stat("msg_inplace_pending"), 1);
}

TEST_F(TextXlateTest, OffLoadsStringsButNoPatchesAndReplacesNothing) {
    write_table("a.toml", entry(kTesutoHex, "off = \"Hi\"") +
                              "[[glyph_label]]\naddr = 0x80070000\nsrc_hex = \"8341\"\noff = \"L\"\n"
                              "[[vram_patch]]\nx = 1\ny = 2\nw = 1\nh = 1\nsrc_hex = \"3412\"\noff_hex = \"7856\"\n");
    // The rows do have "off" texts, yet the label and the VRAM patch are dropped at load, while
    // the string is counted but never applied.
    EXPECT_EQ(load("off"), summary(1, 0, 0, 0, 1, "off", "off"));
    poke(kStr, kTesuto);
    enter(kStr);
    EXPECT_EQ(ctx_.gpr[4], kStr);
    EXPECT_EQ(stat("hits"), 0);
}

TEST_F(TextXlateTest, ALaterFileWinsForTheSameSourceBytes) {
    write_table("a.toml", entry(kTesutoHex, "en = \"AA\""));
    write_table("b.toml", entry(kTesutoHex, "en = \"B\""));
    // Files are read in name order. Both rows are counted in the summary, but the table holds one
    // entry per source, and b.toml's "B" (0x82 0x61) replaces "AA".
    EXPECT_EQ(load("en"), summary(2, 0, 0, 0, 2, "en", "on"));
    EXPECT_EQ(stat("table_entries"), 1);
    poke(kStr, kTesuto);
    enter(kStr);
    ASSERT_EQ(ctx_.gpr[4], kScratch);
    EXPECT_EQ(peek(kScratch, 3), (Bytes{0x82, 0x61, 0x00}));
}

TEST_F(TextXlateTest, RowRulesDecideWhichRowsAreKept) {
    // A language key that is present decides even when it is empty or not a string; "en" is used
    // only when the key is absent. VRAM pixels take two bytes, so w = 30, h = 1 needs 60 bytes or
    // 120 digits, and 2 by 2 needs 16 digits. The fitting patch ends exactly at 1024 and 512.
    struct Case {
        const char* name;
        std::string toml;
        long long entries, glyphs, vram;
    } cases[] = {
        {"empty language key does not fall back", entry("8341", "fr = \"\"\nen = \"E\""), 0, 0, 0},
        {"non-string language key does not fall back", entry("8341", "fr = 3\nen = \"E\""), 0, 0, 0},
        {"missing language key falls back to en", entry("8341", "en = \"E\""), 1, 0, 0},
        {"three hex digits give one byte", entry("834", "fr = \"E\""), 1, 0, 0},
        {"a non-hex character spoils the row", entry("83g1", "fr = \"E\""), 0, 0, 0},
        {"one hex digit gives nothing", entry("8", "fr = \"E\""), 0, 0, 0},
        {"vram patch past the right edge", "[[vram_patch]]\nx = 1000\ny = 0\nw = 30\nh = 1\nsrc_hex = \"" +
                                               std::string(120, '0') + "\"\nfr_hex = \"" + std::string(120, '1') + "\"\n",
         0, 0, 0},
        {"vram replacement of the wrong size", "[[vram_patch]]\nx = 0\ny = 0\nw = 2\nh = 2\nsrc_hex = \"" +
                                                   std::string(16, '0') + "\"\nfr_hex = \"" + std::string(12, '1') +
                                                   "\"\n",
         0, 0, 0},
        {"vram patch that fits", "[[vram_patch]]\nx = 1022\ny = 510\nw = 2\nh = 2\nsrc_hex = \"" +
                                     std::string(16, '0') + "\"\nen_hex = \"" + std::string(16, '1') + "\"\n",
         0, 0, 1},
        {"glyph width below its source", "[[glyph_label]]\naddr = 16\nwidth = 1\nsrc_hex = \"8341\"\nfr = \"L\"\n", 0,
         0, 0},
        {"glyph at address 0", "[[glyph_label]]\naddr = 0\nsrc_hex = \"8341\"\nfr = \"L\"\n", 0, 0, 0},
        {"glyph with its default width", "[[glyph_label]]\naddr = 16\nsrc_hex = \"8341\"\nfr = \"L\"\n", 0, 1, 0},
        {"inline array of numbers", "entry = [1, 2]\nglyph_label = [3]\n", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the reset and the removal, counts and rows of the previous case would carry
        // over.
        text_xlate_reset_for_test();
        std::filesystem::remove_all(dir_.path() / "translations");
        write_table("a.toml", c.toml);
        load("fr");
        EXPECT_EQ(stat("table_entries"), c.entries);
        EXPECT_EQ(stat("glyph_labels"), c.glyphs);
        EXPECT_EQ(stat("vram_patches"), c.vram);
    }
}

TEST_F(TextXlateTest, NoTranslationsDirectoryLoadsSilentlyAndCaptureStillWorks) {
    ScopedEnv capture("PSX_XLATE_CAPTURE", "1");
    EXPECT_EQ(load("fr"), "");
    // With no tables there is nothing to apply, but capture does not depend on them, so strings
    // can be collected before the first table exists.
    EXPECT_EQ(diag("stats").get("apply")->boolean, false);
    poke(kStr, kTesuto);
    enter(kStr);
    EXPECT_EQ(stat("distinct_captured"), 1);
}

TEST_F(TextXlateTest, LanguageSwitchReloadsOnlyOnChangeAndPsxLangOverrides) {
    write_table("a.toml", entry(kTesutoHex, "fr = \"F\"\nde = \"D\""));
    EXPECT_EQ(load("fr"), summary(1, 0, 0, 0, 1, "fr", "on"));
    testing::internal::CaptureStderr();
    text_xlate_set_language("fr");
    // An unchanged language must not reload: the missing summary line is the evidence.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    text_xlate_set_language("de");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), summary(1, 0, 0, 0, 1, "de", "on"));
    ScopedEnv lang("PSX_LANG", "jp");
    testing::internal::CaptureStderr();
    text_xlate_set_language("de");
    // PSX_LANG wins over the language passed in, here and in the load below. The table has neither
    // a "jp" nor an "en" text, so no row is kept, though the file still counts as parsed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), summary(0, 0, 0, 0, 1, "jp", "off"));
    EXPECT_EQ(load("fr"), summary(0, 0, 0, 0, 1, "jp", "off"));
}

/* Redirection */

TEST_F(TextXlateTest, ATranslatedArgumentIsRedirectedToAScratchCopyBelowTheStack) {
    write_table("a.toml", entry(kTesutoHex, "en = \"Hi\""));
    load("en");
    poke(kStr - 1, {0x41});  // not the start of a record: still redirected
    poke(kStr, kTesuto);
    enter(1234, kStr);
    EXPECT_EQ(ctx_.gpr[4], 1234u);
    ASSERT_EQ(ctx_.gpr[5], kScratch);
    // ASCII letters become full-width Shift-JIS: 'A' is 0x82 0x60 and 'a' is 0x82 0x81, so 'H' is
    // 0x60 + 7 = 0x67 and 'i' is 0x81 + 8 = 0x89. The source is nul-ended, so one zero byte closes
    // the copy.
    EXPECT_EQ(peek(kScratch, 5), (Bytes{0x82, 0x67, 0x82, 0x89, 0x00}));
    EXPECT_EQ(peek(kStr, 6), kTesuto) << "the game's own string is never changed";
    EXPECT_EQ(stat("hits"), 1);

    // Set after the load and effective at once, so the variable is looked at when a string is
    // handled. It swaps the bytes of each pair, for games that read text as little-endian
    // halfwords.
    ScopedEnv le("PSX_XLATE_LE", "1");
    enter(kStr);
    ASSERT_EQ(ctx_.gpr[4], kScratch);
    EXPECT_EQ(peek(kScratch, 5), (Bytes{0x67, 0x82, 0x89, 0x82, 0x00}));
}

TEST_F(TextXlateTest, TerminatorAndControlExpansionFollowTheKind) {
    // The copy ends in 0xFF 0xFF for kind FFFF in either letter case, and for kind nul when the
    // game's own string ended so; otherwise in one zero. Only the first form has control codes
    // (newline 0xFE 0xFF, \f 0x30 0xFC, \r 0x10 0xFC); in the other the newline is dropped. The
    // last row shows a character without a mapping becoming the full-width space 0x81 0x40.
    struct Case {
        const char* term;   // the entry's kind
        Bytes ending;       // how the game's string ends
        const char* text;
        Bytes copy;
    } cases[] = {
        {"nul", {0xFF, 0xFF}, "A\\nB", {0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0xFF, 0xFF}},
        {"nul", {0x00}, "A\\nB", {0x82, 0x60, 0x82, 0x61, 0x00}},
        {"none", {0xFF, 0xFF}, "A\\nB", {0x82, 0x60, 0x82, 0x61, 0x00}},
        {"FFFF", {0x00}, "A\\fB\\r", {0x82, 0x60, 0x30, 0xFC, 0x82, 0x61, 0x10, 0xFC, 0xFF, 0xFF}},
        {"ffff", {0x00}, "a\\nz", {0x82, 0x81, 0xFE, 0xFF, 0x82, 0x9A, 0xFF, 0xFF}},
        {"other", {0x00}, "\xEF\xBC\xA1!?\xE3\x81\x82", {0x82, 0x60, 0x81, 0x49, 0x81, 0x48, 0x81, 0x40, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.term) + " " + c.text);
        text_xlate_reset_for_test();
        std::filesystem::remove_all(dir_.path() / "translations");
        write_table("a.toml", entry(kTesutoHex, std::string("en = \"") + c.text + "\"\nterm = \"" + c.term + "\""));
        load("en");
        Bytes s = kTesuto;
        s.insert(s.end(), c.ending.begin(), c.ending.end());
        poke(kStr, s);
        enter(kStr);
        ASSERT_EQ(ctx_.gpr[4], kScratch);
        EXPECT_EQ(peek(kScratch, c.copy.size()), c.copy);
    }
}

TEST_F(TextXlateTest, FormatControlsAndALowStackLeaveTheRegisterAlone) {
    // The second row translates the very string with the 0x05 in it, so the first refusal is due
    // to the control byte and not to a missing entry.
    write_table("a.toml", entry(kTesutoHex, "en = \"Hi\"") + entry("83650583588367", "en = \"Ok\""));
    load("en");
    poke(kStr, {0x83, 0x65, 0x05, 0x83, 0x58, 0x83, 0x67});
    enter(kStr);
    EXPECT_EQ(ctx_.gpr[4], kStr) << "a control byte in a nul-ended string";

    poke(kStr + 0x100, kTesuto);
    // The lowest stack pointer accepted is 0x80001000, which puts the copy at 0x80001000 - 0x900 =
    // 0x80000700. Eight bytes lower the argument is left alone, so the copy is not written further
    // down into low RAM.
    ctx_.gpr[29] = 0x80000FF8;
    enter(kStr + 0x100);
    EXPECT_EQ(ctx_.gpr[4], kStr + 0x100) << "stack pointer below the floor";
    ctx_.gpr[29] = 0x80001000;
    enter(kStr + 0x100);
    EXPECT_EQ(ctx_.gpr[4], 0x80000700u) << "stack pointer at the floor";
    EXPECT_EQ(stat("hits"), 1);

    ScopedEnv allow("PSX_XLATE_ALLOW_NUL", "1");
    ctx_.gpr[29] = kSp;
    enter(kStr);
    EXPECT_EQ(ctx_.gpr[4], kScratch);
    EXPECT_EQ(peek(kScratch, 5), (Bytes{0x82, 0x6E, 0x82, 0x8B, 0x00}));
}

TEST_F(TextXlateTest, TooLongTranslationsShortStringsAndUnendedStringsAreIgnored) {
    // Each string has a table entry, so only the limits can stop it. 257 letters expand to 514
    // bytes; the last row's 1024 digits are 512 bytes of 0x44, the same as the first 512 of the
    // unended string below.
    write_table("a.toml", entry(kTesutoHex, "en = \"" + std::string(257, 'L') + "\"") + entry("4142", "en = \"x\"") +
                              entry(std::string(1024, '4'), "en = \"x\""));
    load("en");
    poke(kStr, kTesuto);
    enter(kStr);
    EXPECT_EQ(ctx_.gpr[4], kStr) << "514 bytes after expansion";
    poke(kStr + 0x100, {0x41, 0x42, 0x00});
    enter(kStr + 0x100);
    EXPECT_EQ(ctx_.gpr[4], kStr + 0x100) << "two ASCII letters";
    poke(kStr + 0x1000, Bytes(600, 0x44));
    enter(kStr + 0x1000);
    EXPECT_EQ(ctx_.gpr[4], kStr + 0x1000) << "no terminator in 512 bytes";
    EXPECT_EQ(stat("hits"), 0);
}

TEST_F(TextXlateTest, PointersIntoRecentScratchCopiesAreIgnored) {
    ScopedEnv capture("PSX_XLATE_CAPTURE", "1");
    // The copy of the first string ("ab" in full-width) has a translation and looks like text.
    write_table("a.toml", entry(kTesutoHex, "en = \"ab\"") + entry("82818282", "en = \"zz\""));
    load("en");
    poke(kStr, kTesuto);
    enter(kStr);
    ASSERT_EQ(ctx_.gpr[4], kScratch);
    // A game function may hand the copy on to another function. Without this rule the copy, 82 81
    // 82 82, would match the second row and be translated again, or be captured as if it were the
    // game's own text.
    enter(kScratch);
    EXPECT_EQ(ctx_.gpr[4], kScratch);
    EXPECT_EQ(stat("hits"), 1);
    EXPECT_EQ(stat("distinct_captured"), 1);
}

/* Capture */

TEST_F(TextXlateTest, CaptureHeuristics) {
    ScopedEnv capture("PSX_XLATE_CAPTURE", "1");
    load("en");
    struct Case {
        const char* name;
        // The bytes before the text decide whether it starts a string: a nul or a full 0xFF 0xFF
        // does, a letter or a lone 0xFF does not. The text itself needs two kana, and they must
        // fill at least half: 4 of 8 bytes pass, 4 of 9 do not.
        Bytes before;
        Bytes text;
        bool captured;
    } cases[] = {
        {"katakana after a nul", {0x00}, kTesuto, true},
        {"hiragana after 0xFF 0xFF", {0xFF, 0xFF}, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4}, true},
        {"inside a record", {0x41}, kTesuto, false},
        {"after a single 0xFF", {0x41, 0xFF}, kTesuto, false},
        {"ASCII", {0x00}, {'H', 'e', 'l', 'l', 'o'}, false},
        {"kanji without kana", {0x00}, {0x8A, 0xBF, 0x8E, 0x9A, 0x8A, 0xBF}, false},
        {"two kana and half the bytes", {0x00}, {0x83, 0x65, 0x83, 0x58, 'A', 'A', 'A', 'A'}, true},
        {"two kana and less than half", {0x00}, {0x83, 0x65, 0x83, 0x58, 'A', 'A', 'A', 'A', 'A'}, false},
        {"mostly uncommon leads", {0x00}, {0x83, 0x65, 0x83, 0x58, 0x84, 0x9F, 0x84, 0xA0, 0x84, 0xA1}, false},
        {"one kana", {0x00}, {0x83, 0x65, 0x8A, 0xBF, 0x8E, 0x9A}, false},
    };
    // Each case has its own 0x100 bytes, so leftovers of one cannot become the bytes before the
    // next. The count is cumulative and rises by one only for a captured case.
    uint32_t at = kStr;
    long long expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = c.before;
        b.insert(b.end(), c.text.begin(), c.text.end());
        b.push_back(0);
        poke(at, b);
        enter(at + uint32_t(c.before.size()));
        expected += c.captured;
        EXPECT_EQ(stat("distinct_captured"), expected);
        at += 0x100;
    }
}

TEST_F(TextXlateTest, CaptureStoreStopsAtItsCapButKeepsCounting) {
    ScopedEnv capture("PSX_XLATE_CAPTURE", "1");
    load("en");
    // 60,001 distinct katakana strings of four characters, each after a nul.
    auto put = [](uint32_t at, uint32_t i) {
        // `i` is spelled as three base-60 digits, which stays distinct up to 216,000. The last
        // one, 60000, gives 0x40, 0x68 and 0x90, the hex looked for below.
        poke(at, {0x83, uint8_t(0x40 + i % 60), 0x83, uint8_t(0x40 + i / 60 % 60), 0x83,
                  uint8_t(0x80 + i / 3600 % 60), 0x83, 0x65, 0x00});
    };
    for (uint32_t i = 0; i <= 60000; i++) {
        // Slots of 16 bytes for 9-byte strings, so zeros remain before the next one. The highest
        // offset is 960,000, below 0x100000, so no slot is used twice.
        put(kStr + 16 * i % 0x100000, i);
        enter(kStr + 16 * i % 0x100000);
    }
    EXPECT_EQ(stat("distinct_captured"), 60000);
    put(kStr, 0);
    // A string already in the store is still counted when the store is full, hence the one
    // "count":2 in the list. The 60,001st, being new, is not stored.
    enter(kStr);
    EXPECT_EQ(stat("distinct_captured"), 60000);
    std::string buf(16 << 20, '\0');
    const int n = text_xlate_debug_json("all", buf.data(), long(buf.size()));
    ASSERT_LT(size_t(n), buf.size());
    buf.resize(size_t(n));
    EXPECT_NE(buf.find("\"count\":2,"), std::string::npos);
    // Dropped is the string that came last, not the oldest.
    EXPECT_EQ(buf.find("\"hex\":\"8340836883908365\""), std::string::npos);
    size_t listed = 0;
    for (size_t at = buf.find("{\"hash\""); at != std::string::npos; at = buf.find("{\"hash\"", at + 1)) listed++;
    EXPECT_EQ(listed, 60000u);
}

/* RAM and VRAM patches */

TEST_F(TextXlateTest, GlyphLabelsAreWrittenOnceTheirSourceAppears) {
    write_table("a.toml",
                "[[glyph_label]]\naddr = 0x80070000\nwidth = 10\nsrc_hex = \"83658358\"\nen = \"Hi\"\n"
                "[[glyph_label]]\naddr = 0x80070100\nwidth = 7\nsrc_hex = \"836583588367\"\nen = \"Long text\"\n"
                "[[glyph_label]]\naddr = 0x80070200\nwidth = 4\nsrc_hex = \"8365\"\nen = \"\\u0001\"\n");
    // Labels two and three find their source at the first pass, and label one does not. The 0x77
    // is the seventh byte of a width of 7, which holds three full pairs.
    load("en");
    poke(0x80070100, {0x83, 0x65, 0x83, 0x58, 0x83, 0x67, 0x77});
    poke(0x80070200, {0x83, 0x65, 0x00, 0x00});
    enter(0);
    // Labels are written with the bytes of each pair swapped and cut to whole pairs: "Lon" fills
    // six bytes and the odd seventh stays. Below, a character without a mapping becomes a space,
    // and the rest of the width is filled with spaces as well.
    EXPECT_EQ(peek(0x80070100, 7), (Bytes{0x6B, 0x82, 0x8F, 0x82, 0x8E, 0x82, 0x77}));
    EXPECT_EQ(peek(0x80070200, 4), (Bytes{0x40, 0x81, 0x40, 0x81}));
    EXPECT_EQ(stat("glyph_pending"), 1);
    poke(0x80070000, {0x83, 0x65, 0x83, 0x58});
    // The first entry of this test ran a pass and these make 512 in all, so the next pass comes
    // with entry 513. Raising the interval would break this count and the loops in the tests
    // below.
    for (int i = 0; i < 511; i++) enter(0);
    EXPECT_EQ(stat("glyph_pending"), 1) << "passes run every 512 entries";
    enter(0);
    EXPECT_EQ(peek(0x80070000, 10), (Bytes{0x67, 0x82, 0x89, 0x82, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81}));
    EXPECT_EQ(stat("glyph_pending"), 0);
    EXPECT_EQ(stat("glyph_patched"), 3);
}

// A range a table names lies inside the 2 MiB of RAM without wrapping round to its start, and a
// number wider than 32 bits is not cut to its low bits: such a row is refused at load with one
// line naming the file, the row and the field, and nothing of it is ever written.
TEST_F(TextXlateTest, RamRangesOutsideRamAreRefusedAtLoadAndNeverWritten) {
    struct Case {
        const char* name;
        std::string toml;
        uint32_t source;  // where the row's source bytes 83 65 are put (0: nowhere)
        const char* reason;
    } cases[] = {
        {"a label running past the end of RAM",
         "[[glyph_label]]\naddr = 0x801FFFF8\nwidth = 0x100\nsrc_hex = \"8365\"\nen = \"Hi\"\n", 0x801FFFF8,
         "glyph_label 1: addr 0x801FFFF8 and its 256 bytes run past the end of RAM"},
        {"a label as wide as RAM",
         "[[glyph_label]]\naddr = 0x80000010\nwidth = 0x200000\nsrc_hex = \"8365\"\nen = \"Hi\"\n", 0x80000010,
         "glyph_label 1: addr 0x80000010 and its 2097152 bytes run past the end of RAM"},
        {"a label as wide as the address space",
         "[[glyph_label]]\naddr = 0x80070000\nwidth = 0xFFFFFFFF\nsrc_hex = \"8365\"\nen = \"Hi\"\n", 0x80070000,
         "glyph_label 1: addr 0x80070000 and its 4294967295 bytes run past the end of RAM"},
        {"a label in the mirror above 2 MiB",
         "[[glyph_label]]\naddr = 0x80200010\nsrc_hex = \"8365\"\nen = \"Hi\"\n", 0x80000010,
         "glyph_label 1: addr 0x80200010 is not in RAM (0x80000000..0x801FFFFF, or the same 2 MiB at 0x00000000 or "
         "0xA0000000)"},
        {"an address wider than 32 bits",
         "[[glyph_label]]\naddr = 0x180070000\nsrc_hex = \"8365\"\nen = \"Hi\"\n", 0x80070000,
         "glyph_label 1: addr 6442909696 is not a 32-bit value"},
        {"a message whose source runs past the end of RAM", entry("83658358", "en = \"Hi\"\nram_addr = 0x801FFFFE"),
         0x801FFFFE, "entry 1: ram_addr 0x801FFFFE and its 4 bytes run past the end of RAM"},
        {"a separator on RAM's last byte", "[[msg_sep]]\naddr = 0x801FFFFF\n", 0,
         "msg_sep 1: addr 0x801FFFFF and its 2 bytes run past the end of RAM"},
        {"a patch past VRAM's right edge",
         "[[vram_patch]]\nx = 1000\ny = 0\nw = 30\nh = 1\nsrc_hex = \"" + std::string(120, '0') + "\"\nen_hex = \"" +
             std::string(120, '1') + "\"\n",
         0, "vram_patch 1: x 1000 + w 30 runs past VRAM's width 1024"},
        {"a negative coordinate", "[[vram_patch]]\nx = -1\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"1111\"\n",
         0, "vram_patch 1: x -1 is not a 32-bit value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        text_xlate_reset_for_test();
        // A filler other than zero makes a stray write of zeros visible too.
        std::memset(ram(), 0x77, 0x200000);
        std::filesystem::remove_all(dir_.path() / "translations");
        write_table("a.toml", c.toml);
        const std::string said = load("en");
        const std::string path = (dir_.path() / "translations" / "a.toml").string();
        // The first line only; the summary follows it.
        EXPECT_EQ(said.substr(0, said.find('\n') + 1),
                  "[xlate] " + path + ": 1 row(s) skipped, the first: " + c.reason + "\n");
        // The source goes where a cut or wrapped address would find it: 0x80200010 masks to offset
        // 0x10, and 0x180070000 cut to 32 bits is 0x80070000. Had the row been kept, the patch
        // would match and change RAM.
        if (c.source) poke(c.source, {0x83, 0x65});
        // With a pass at the first entry and then every 512, this runs two passes.
        for (int i = 0; i < 1024; i++) enter(0);
        Bytes expected(0x200000, 0x77);
        if (c.source) std::memcpy(expected.data() + (c.source & 0x1FFFFF), "\x83\x65", 2);
        // Compared as one truth value, because EXPECT_EQ would try to print both 2 MiB vectors on
        // a failure.
        EXPECT_TRUE(peek(0x80000000, 0x200000) == expected) << "RAM changed";
        EXPECT_EQ(stat("glyph_labels") + stat("msg_inplace_pending") + stat("vram_patches"), 0);
    }
}

// A table that cannot be used says so in one line naming it and the reason; the others load.
TEST_F(TextXlateTest, TablesThatCannotBeUsedSayWhyInOneLine) {
    const std::filesystem::path dir = dir_.path() / "translations";
    write_table("a.toml", entry(kTesutoHex, "en = \"Hi\""));
    // Opening a FIFO for reading blocks until a writer comes, so the loader has to look at the
    // file type before it opens the file. The link below shows that the type is that of the link's
    // target.
    ASSERT_EQ(mkfifo((dir / "fifo.toml").c_str(), 0600), 0);
    std::filesystem::create_directories(dir / "folder.toml");
    std::filesystem::create_symlink("/dev/null", dir / "device.toml");
    // The length is given because the bytes contain nuls, at which a plain literal would end.
    write_table("garbage.toml", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
    // Two bytes of comment start, 16777216 of filler and a newline: three bytes over the limit,
    // and valid TOML otherwise, so only the size can be the reason.
    write_table("huge.toml", "# " + std::string(size_t(16) << 20, 'x') + "\n");
    write_table("norows.toml", "title = \"nothing here\"\n[[entries]]\nsrc_hex = \"8341\"\n");
    const std::string said = load("en");
    const std::string prefix = "[xlate] " + dir.string() + "/";
    for (const std::string& line : {
             prefix + "device.toml: is a character device, not a file; file skipped\n",
             prefix + "fifo.toml: is a named pipe (FIFO), not a file; file skipped\n",
             prefix + "folder.toml: is a directory, not a file; file skipped\n",
             prefix + "huge.toml: is larger than 16777216 bytes; file skipped\n",
             prefix + "norows.toml: no [[entry]], [[glyph_label]], [[vram_patch]] or [[msg_sep]] rows\n",
         })
        EXPECT_NE(said.find(line), std::string::npos) << line << "in:\n" << said;
    EXPECT_NE(said.find(prefix + "garbage.toml: [error] toml::parse_key: an invalid key appeared (line 1); file skipped\n"),
              std::string::npos)
        << said;
    // Two files count as parsed, a.toml and norows.toml, although the second gives no row.
    EXPECT_NE(said.find(summary(1, 0, 0, 0, 2, "en", "on")), std::string::npos) << said;
    size_t lines = 0;
    for (char ch : said) lines += ch == '\n';
    // One line for each of the six odd tables and one summary, so a table that is reported twice
    // also fails here.
    EXPECT_EQ(lines, 7u) << said;
}

// A label that ends on RAM's last byte is kept and written.
TEST_F(TextXlateTest, ALabelEndingOnTheLastByteOfRamIsWritten) {
    // 0x801FFFFC + 4 is 0x80200000, the first address after RAM, so the range check has to allow
    // an end equal to the limit.
    write_table("a.toml", "[[glyph_label]]\naddr = 0x801FFFFC\nwidth = 4\nsrc_hex = \"8365\"\nen = \"Hi\"\n");
    EXPECT_EQ(load("en"), summary(0, 1, 0, 0, 1, "en", "on"));
    poke(0x801FFFFC, {0x83, 0x65, 0x00, 0x00});
    enter(0);
    EXPECT_EQ(peek(0x801FFFFC, 4), (Bytes{0x67, 0x82, 0x89, 0x82}));
}

TEST_F(TextXlateTest, InPlaceMessagesKeepTheirSizeAndTerminator) {
    struct Case {
        const char* term;
        const char* text;
        // The source is 6 bytes long and limits the text: of "ABCD" three letters fit. The
        // terminator goes right behind those 6 bytes, one zero for nul and 0xFF 0xFF for ffff, and
        // shorter text is padded with spaces. Kind none writes neither padding nor terminator, so
        // the tail of the old text stays.
        Bytes after;  // the 8 bytes from the message on, after the pass
    } cases[] = {
        {"nul", "ABCD", {0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0x00, 0x77}},
        {"none", "A", {0x60, 0x82, 0x83, 0x58, 0x83, 0x67, 0x77, 0x77}},
        {"ffff", "A", {0x60, 0x82, 0x40, 0x81, 0x40, 0x81, 0xFF, 0xFF}},
        {"nul", "A\\nB", {0x60, 0x82, 0xFE, 0xFF, 0x61, 0x82, 0x00, 0x77}},
        {"nul", "\\f\\r", {0x30, 0xFC, 0x10, 0xFC, 0x40, 0x81, 0x00, 0x77}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.term) + " " + c.text);
        text_xlate_reset_for_test();
        std::filesystem::remove_all(dir_.path() / "translations");
        write_table("a.toml", entry(kTesutoHex, std::string("en = \"") + c.text + "\"\nterm = \"" + c.term +
                                                    "\"\nram_addr = 0x80060000"));
        load("en");
        // The two 0x77 bytes show how far the terminator reaches. The reset above also makes the
        // next entry run a pass, so one call is enough.
        poke(0x80060000, {0x83, 0x65, 0x83, 0x58, 0x83, 0x67, 0x77, 0x77});
        enter(0);
        EXPECT_EQ(peek(0x80060000, 8), c.after);
        EXPECT_EQ(stat("msg_inplace_patched"), 1);
    }
}

TEST_F(TextXlateTest, SeparatorsReplaceOnlyAFullWidthSpace) {
    write_table("a.toml", "[[msg_sep]]\naddr = 0x80060000\n[[msg_sep]]\naddr = 0x80060010\n");
    load("en");
    // Only 0x40 0x81, the byte-swapped full-width space, matches. The second address holds the
    // unswapped order and is left until a later pass finds the right bytes there.
    poke(0x80060000, {0x40, 0x81});
    poke(0x80060010, {0x81, 0x40});
    enter(0);
    EXPECT_EQ(peek(0x80060000, 2), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(peek(0x80060010, 2), (Bytes{0x81, 0x40}));
    poke(0x80060010, {0x40, 0x81});
    for (int i = 0; i < 512; i++) enter(0);
    EXPECT_EQ(peek(0x80060010, 2), (Bytes{0xFF, 0xFF}));
}

// A CPU-to-VRAM transfer through the GPU's command port: the GPU calls the translation's upload
// hook at its end.
void upload(int x, int y, int w, int h, const std::vector<uint16_t>& pixels) {
    // GP0 command 0xA0 starts the copy. Position and size follow with y and h in the upper halves,
    // then two pixels per word with the first in the lower half. An odd number of pixels is filled
    // up with a zero.
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(uint32_t(y) << 16 | uint32_t(x));
    gpu_write_gp0(uint32_t(h) << 16 | uint32_t(w));
    for (size_t i = 0; i < pixels.size(); i += 2)
        gpu_write_gp0(uint32_t(pixels[i]) | uint32_t(i + 1 < pixels.size() ? pixels[i + 1] : 0) << 16);
}

TEST_F(TextXlateTest, VramPatchNeedsAnUploadCoveringItWholeOrTheForcedPass) {
    gpu_init();
    // The hex is little-endian, so 0100 is pixel value 1. Pixels run row by row: 1 and 2 at the
    // top, 3 and 4 below.
    write_table("a.toml", "[[vram_patch]]\nx = 10\ny = 20\nw = 2\nh = 2\nsrc_hex = \"0100020003000400\"\n"
                          "en_hex = \"1100120013001400\"\n");
    load("en");
    // Half of the patch: its source is in VRAM afterwards, but this upload did not bring all of it.
    upload(10, 20, 1, 2, {1, 3});
    // Two uploads of one column each. The second completes the source in VRAM, but neither
    // rectangle contains the patch, so nothing is replaced.
    upload(11, 20, 1, 2, {2, 4});
    EXPECT_EQ(gr_vram_read(10, 20), 1);
    EXPECT_EQ(gr_vram_read(11, 21), 4);
    // An upload around the whole patch.
    upload(8, 20, 4, 2, {0, 0, 1, 2, 0, 0, 3, 4});
    // The upload covers x 8 to 11 and y 20 to 21, which contains the patch at x 10 to 11.
    EXPECT_EQ(gr_vram_read(10, 20), 0x11);
    EXPECT_EQ(gr_vram_read(11, 21), 0x14);
    EXPECT_EQ(text_xlate_vram_upload(0, 0, 64, 64), 0) << "its source is gone";
    // The forced pass of the diagnostics applies it without an upload.
    upload(10, 20, 1, 2, {1, 3});
    upload(11, 20, 1, 2, {2, 4});
    EXPECT_EQ(gr_vram_read(10, 20), 1);
    const JsonValue v = diag("vpatch");
    EXPECT_EQ(v.get("applied_now")->text, "1");
    // The counter runs over the life of the patch: once after the covering upload and once now. A
    // patch is not used up and applies again whenever its source returns.
    EXPECT_EQ(v.get("patches")->items.at(0).get("applied")->text, "2");
    EXPECT_EQ(gr_vram_read(10, 20), 0x11);
}

/* Diagnostics */

TEST_F(TextXlateTest, EveryDiagnosticsAnswerParsesEvenWithQuotesInUserText) {
    ScopedEnv capture("PSX_XLATE_CAPTURE", "1");
    // A language name with a quote and a backslash goes into the JSON answers and is also a quoted
    // key in the table. The second row has no text for it and falls back to "en", so one of the
    // two strings has a translation and the other does not.
    ScopedEnv lang("PSX_LANG", "f\"r\\");
    write_table("a.toml", "[[glyph_label]]\naddr = 0x80070000\nsrc_hex = \"8341\"\n\"f\\\"r\\\\\" = \"say \\\"hi\\\"\\n\\\\\"\n" +
                              entry("8358835883588358", "en = \"x\""));
    load("en");
    poke(kStr, kTesuto);
    poke(kStr + 0x100, {0x83, 0x58, 0x83, 0x58, 0x83, 0x58, 0x83, 0x58, 0xFF, 0xFF});
    enter(kStr, kStr + 0x100);
    const JsonValue stats = diag("stats");
    EXPECT_EQ(stats.get("lang")->text, "f\"r\\");
    // Fails when a statistic is added or removed, so that the change is a deliberate one.
    EXPECT_EQ(stats.keys().size(), 15u);
    char by_default[2048];
    text_xlate_debug_json(nullptr, by_default, sizeof by_default);
    EXPECT_EQ(std::string(by_default).rfind("{\"lang\"", 0), 0u);
    EXPECT_EQ(diag("glyph").items.at(0).get("en")->text, "say \"hi\"\n\\");
    EXPECT_EQ(diag("vpatch").get("applied_now")->text, "0");
    const JsonValue all = diag("all");
    ASSERT_EQ(all.items.size(), 2u);
    EXPECT_EQ(diag("todo").items.size(), 1u);
    const JsonValue todo = diag("todo");
    EXPECT_EQ(todo.items.at(0).get("hex")->text, "836583588367");
    EXPECT_EQ(todo.items.at(0).get("term")->text, "nul");
    EXPECT_EQ(todo.items.at(0).get("pc")->text, "80020000");
    EXPECT_EQ(todo.items.at(0).get("ra")->text, "80012345");
    EXPECT_EQ(diag("reload").get("reloaded")->boolean, true);
    EXPECT_EQ(stat("table_entries"), 1);

    // A reload that adds the missing translation takes the string off the to-do list.
    write_table("b.toml", entry(kTesutoHex, "en = \"y\""));
    EXPECT_EQ(diag("reload").get("entries")->text, "2");
    // The captured strings survive the reload and are checked against the new table; otherwise the
    // list would be empty for the wrong reason, or would still hold the string.
    EXPECT_EQ(diag("todo").items.size(), 0u);
}

TEST_F(TextXlateTest, SmallBuffersCutTheAnswerButCountItWhole) {
    write_table("a.toml", "[[glyph_label]]\naddr = 0x80070000\nsrc_hex = \"8341\"\nen = \"L\"\n");
    load("en");
    char small[256];
    // The label's row is left out at this size, but the array is still closed, so the answer stays
    // valid JSON; 2 is the length of "[]".
    EXPECT_EQ(text_xlate_debug_json("glyph", small, sizeof small), 2);
    EXPECT_STREQ(small, "[]");
    char tiny[8];
    // "stats" behaves like snprintf: it writes 7 characters and a nul into the 8 bytes and returns
    // the full length, from which a caller can see that the answer was cut.
    const int n = text_xlate_debug_json("stats", tiny, sizeof tiny);
    EXPECT_GT(n, 100);
    EXPECT_STREQ(tiny, "{\"lang\"");
    EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 100), 0);
    EXPECT_EQ(text_xlate_debug_json("stats", tiny, 0), 0);
}

/* The function-entry hook */

TEST_F(TextXlateTest, TheFunctionEntryTracerRedirectsThroughTranslation) {
    TempDir bios;
    // The tracer test sets up guest memory with a BIOS image of 512 KiB of zeros. RAM is cleared
    // after that and before the string is poked, since the clearing would wipe it.
    memory_init(bios.write_file("bios.bin", Bytes(512 * 1024)).c_str());
    std::memset(ram(), 0, 0x200000);
    write_table("a.toml", entry(kTesutoHex, "en = \"Hi\""));
    load("en");
    poke(kStr, kTesuto);
    ctx_.gpr[6] = kStr;
    // Goes in through the tracer and not through enter(), with the string in register 6, the third
    // argument. Without the tracer's call into the translation the register would stay as it was.
    fntrace_record(&ctx_, 0x80020000);
    EXPECT_EQ(ctx_.gpr[6], kScratch);
    EXPECT_EQ(peek(kScratch, 5), (Bytes{0x82, 0x67, 0x82, 0x89, 0x00}));
}

}  // namespace
