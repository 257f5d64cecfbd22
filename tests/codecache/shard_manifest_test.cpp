// Shard manifests and cache names: the grammar and its limits, the structural rule, the
// delay-slot rule, the resident marker and the cache paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "codecache/shard_cache_layout.h"
#include "codecache/shard_manifest.h"
#include "core/memory.h"
#include "tests/support/temp_dir.h"

namespace {

// Feeds hand-written inputs to the manifest parser, the structural and delay-slot rules and the
// cache path functions, and compares what comes back. Manifest text goes through parse_text, which
// writes it to a file, parses that file and copies the result into a Parsed. The table-driven
// tests loop over named cases and print the name when a check fails. The delay-slot test has to
// set up guest memory and write instruction words there first, because that rule gets only
// addresses and sizes and reads the words itself. Tests that need files make their own TempDir, so
// they share none.
struct Parsed {
    bool ok;
    int32_t count;
    uint64_t pair;
    int32_t has_pair;
    int32_t provenance;
    std::vector<OverlayManifestFunc> recs;
};

// Each call overwrites the same m.ranges, so one TempDir serves a whole table of cases. The parser
// hands back an array that the caller releases with free; the records are copied into the vector
// first, and on refusal, a null result, the vector stays empty.
Parsed parse_text(const TempDir& dir, const std::string& text) {
    // Building the bytes from iterators keeps a NUL inside the text, which a C string would cut
    // short.
    const auto path = dir.write_file("m.ranges", std::vector<uint8_t>(text.begin(), text.end()));
    Parsed p{};
    OverlayManifestFunc* recs = parse_manifest(path.c_str(), &p.count, &p.pair, &p.has_pair, &p.provenance);
    p.ok = recs != nullptr;
    if (recs) p.recs.assign(recs, recs + p.count);
    std::free(recs);
    return p;
}

// Makes one record with n ranges of 0x10 bytes laid end to end, so they touch but do not overlap.
// With n = 16 the last line is "R 801000F0 10"; the entry 80100000 lies in the first range, which
// leaves the number of ranges as the only thing that varies.
std::string sixteen_ranges(int n) {
    std::string text = "F 80100000 0\n";
    char line[40];
    for (int i = 0; i < n; i++) {
        std::snprintf(line, sizeof line, "R %08X 10\n", 0x80100000 + 0x10 * i);
        text += line;
    }
    return text;
}

// A minimal valid record: the entry is the first word of its one range of 0x30 bytes. Cases join
// other lines to it, so the outcome depends on those lines alone.
const std::string kF = "F 80100000 DEADBEEF\nR 80100000 30\n";

// A manifest is refused whole: one bad record, before or after a good one, discards both. An odd
// provenance line is different, as it only changes the reported provenance and the records still
// load.
TEST(ShardManifest, GrammarLimitsAndErrors) {
    TempDir dir;
    // The '#' and 127 more characters make 128, the longest line accepted. One further x makes 129
    // and is refused, while a carriage return before the line feed does not count towards the
    // limit.
    const std::string line128 = "#" + std::string(127, 'x');
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        int32_t count;
        // 0 means no provenance line (or a refused manifest), 1 hosted, 2 orphan, and -1 an
        // unknown or repeated line.
        int32_t provenance;
    };
    // The NUL case gives its length of 6 explicitly, since the string constructor would otherwise
    // stop at the NUL. The case of entries differing in the top bits pairs 80100000 with A0100000:
    // both become 80100000 in KSEG0 form, so the second repeats the first.
    const Case cases[] = {
        {"one record", kF, true, 1, 0},
        {"last line without a line feed", "F 80100000 DEADBEEF\nR 80100000 30", true, 1, 0},
        {"hex digits of either case", "F 80100000 deadBEEF\nR 80100000 3c\n", true, 1, 0},
        {"R before the first F is ignored", "R 80200000 0\n" + kF, true, 1, 0},
        {"other letters and comments are ignored", "X 1 2\n# note\n\n" + kF, true, 1, 0},
        {"an F glued to its field is no record", "F80100000 1\n" + kF, true, 1, 0},
        {"F with a third token", "F 80100000 DEADBEEF 1\nR 80100000 30\n", false, 0, 0},
        {"F with one field", "F 80100000\nR 80100000 30\n", false, 0, 0},
        {"a field of nine digits", "F 080100000 DEADBEEF\nR 80100000 30\n", false, 0, 0},
        {"a field with a glued letter", "F 80100000 DEADBEEFx\nR 80100000 30\n", false, 0, 0},
        {"sixteen ranges", sixteen_ranges(16), true, 1, 0},
        {"a seventeenth range", sixteen_ranges(17), false, 0, 0},
        {"a range of size 0", "F 80100000 1\nR 80100000 0\nR 80100000 30\n", false, 0, 0},
        {"128 characters", line128 + "\n" + kF, true, 1, 0},
        {"128 characters and a carriage return", line128 + "\r\n" + kF, true, 1, 0},
        {"129 characters", line128 + "x\n" + kF, false, 0, 0},
        {"a line longer than the buffer", std::string(200, '#') + "\n" + kF, false, 0, 0},
        {"a NUL byte", std::string("# a\0b\n", 6) + kF, false, 0, 0},
        {"a byte of 0x80 or above", "# caf\xC3\xA9\n" + kF, false, 0, 0},
        {"no F record", "# nothing\n", false, 0, 0},
        {"empty file", "", false, 0, 0},
        {"two P records", "P 1\nP 2\n" + kF, false, 0, 0},
        {"a P of 17 digits", "P 11223344556677889\n" + kF, false, 0, 0},
        {"hosted provenance", "# krovaneth overlay provenance hosted-v1\n" + kF, true, 1, 1},
        {"orphan provenance after a record", kF + "# krovaneth overlay provenance orphan-v1\n", true, 1, 2},
        {"provenance with a carriage return", "# krovaneth overlay provenance hosted-v1\r\n" + kF, true, 1, 1},
        {"unknown provenance", "# krovaneth overlay provenance hosted-v2x\n" + kF, true, 1, -1},
        {"two provenance lines", "# krovaneth overlay provenance hosted-v1\n# krovaneth overlay provenance hosted-v1\n" + kF,
         true, 1, -1},
        {"entries differing in the top address bits", kF + "F A0100000 1\nR 80100000 30\n", false, 0, 0},
        {"last record's entry outside its ranges", kF + "F 80100100 1\nR 80100000 30\n", false, 0, 0},
        {"an earlier record's entry outside its ranges", "F 80100100 1\nR 80100000 30\n" + kF, false, 0, 0},
        {"a range past the end of RAM", "F 80100000 1\nR 80100000 30\nF 801FFFF0 1\nR 801FFFF0 20\n", false, 0, 0},
        {"a record without ranges", "F 80100100 1\n" + kF, false, 0, 0},
    };
    for (const Case& c : cases) {
        const Parsed p = parse_text(dir, c.text);
        // EXPECT rather than ASSERT, so that one failing case does not hide those after it.
        EXPECT_EQ(p.ok, c.ok) << c.name;
        EXPECT_EQ(p.count, c.count) << c.name;
        EXPECT_EQ(p.provenance, c.provenance) << c.name;
    }
}

// The two records both list the range 80100040 of 8 bytes and are accepted together. Overlap is
// refused within a record, not between records.
TEST(ShardManifest, RecordsKeepTheirFieldsAndTheEntryTakesKseg0Form) {
    TempDir dir;
    const Parsed p = parse_text(dir, "P 00000000DEADBEEF\nF 00100000 12345678\nR 80100000 30\nR 80100040 8\n"
                                     "F A0100040 9\nR 80100040 8\n");
    ASSERT_TRUE(p.ok);
    // Has to stop the test on failure, because the lines below index recs[0] and recs[1].
    ASSERT_EQ(p.count, 2);
    EXPECT_EQ(p.has_pair, 1);
    EXPECT_EQ(p.pair, 0xDEADBEEFull);
    EXPECT_EQ(p.recs[0].entry_pc, 0x80100000u);
    EXPECT_EQ(p.recs[0].crc, 0x12345678u);
    ASSERT_EQ(p.recs[0].nranges, 2);
    EXPECT_EQ(p.recs[0].start[1], 0x80100040u);
    EXPECT_EQ(p.recs[0].size[1], 8u);
    EXPECT_EQ(p.recs[1].entry_pc, 0x80100040u) << "KSEG1 entry stored in KSEG0 form";

    // Starts at 7 so that the 0 expected below proves the parser stored it, even though the file
    // could not be opened. The call also shows that the other three outputs may be null.
    int32_t count = 7;
    EXPECT_EQ(parse_manifest((dir.path() / "absent.ranges").c_str(), &count, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(count, 0);
}

TEST(ShardManifest, StructuralRule) {
    // Builds a record directly, without the parser. The parser turns an entry such as 00100000
    // into 80100000 before storing it, whereas the rule itself refuses the physical form. The
    // arrays are filled without a bound check, so keep the range lists short.
    auto rec = [](uint32_t entry, std::vector<std::pair<uint32_t, uint32_t>> ranges) {
        OverlayManifestFunc r{};
        r.entry_pc = entry;
        for (auto [s, n] : ranges) {
            r.start[r.nranges] = s;
            r.size[r.nranges] = n;
            r.nranges++;
        }
        return r;
    };
    struct Case {
        const char* name;
        OverlayManifestFunc r;
        int valid;
    };
    // With a range of 0x30 bytes at 80100000 the last word is at 8010002C, which is a valid entry,
    // and 80100030 is already outside. RAM ends at 80200000: 801FFFF0 + 0x10 reaches exactly that
    // and passes, + 0x20 goes beyond and fails. In the overlap case the second range starts on the
    // first one's last word.
    const Case cases[] = {
        {"plain", rec(0x80100000, {{0x80100000, 0x30}}), 1},
        {"entry at the last word", rec(0x8010002C, {{0x80100000, 0x30}}), 1},
        {"entry past the last word", rec(0x80100030, {{0x80100000, 0x30}}), 0},
        {"entry in the second range", rec(0x80100104, {{0x80100000, 0x30}, {0x80100100, 8}}), 1},
        {"misaligned entry", rec(0x80100002, {{0x80100000, 0x30}}), 0},
        {"physical entry", rec(0x00100000, {{0x80100000, 0x30}}), 0},
        {"physical range", rec(0x80100000, {{0x00100000, 0x30}}), 0},
        {"misaligned size", rec(0x80100000, {{0x80100000, 0x2E}}), 0},
        {"size below 4", rec(0x80100000, {{0x80100000, 0}}), 0},
        {"range past RAM", rec(0x801FFFF0, {{0x801FFFF0, 0x20}}), 0},
        {"range up to the end of RAM", rec(0x801FFFF0, {{0x801FFFF0, 0x10}}), 1},
        {"overlapping ranges", rec(0x80100000, {{0x80100000, 0x30}, {0x8010002C, 8}}), 0},
        {"no ranges", rec(0x80100000, {}), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(man_structurally_valid(&c.r), c.valid) << c.name;
}

// Each case writes words at 0x100000 and asks about the one range [0x80100000, +size).
TEST(ShardManifest, DelaySlotRule) {
    TempDir bios_dir;
    // A full-size image of zeros is enough, since the words under test are written to RAM below.
    // This must come before the first psx_write_word_raw.
    memory_init(bios_dir.write_file("bios.bin", std::vector<uint8_t>(PSX_BIOS_SIZE)).c_str());
    constexpr uint32_t kNop = 0, kJr = 0x03E00008, kBeq = 0x10000003, kJal = 0x0C000000, kAddiu = 0x24020001;
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        uint32_t size;
        int ok;
    };
    // In "jr as the last word" the slot would be at 80100008, just outside the 8 bytes, so the
    // range fails. In "branch in a branch's slot" the jal at 80100004 is itself the slot of the
    // beq. The two REGIMM words differ in their rt field: 16 is bltzal and accepted, 5 is not a
    // known form.
    const Case cases[] = {
        {"straight code", {kAddiu, kAddiu}, 8, 1},
        {"jr with its slot", {kJr, kNop}, 8, 1},
        {"jr as the last word", {kAddiu, kJr}, 8, 0},
        {"branch in a branch's slot", {kBeq, kJal, kNop}, 12, 0},
        {"REGIMM bltzal", {0x04100001, kNop}, 8, 1},
        {"unknown REGIMM form", {0x04050001, kNop}, 8, 0},
        {"coprocessor branch", {0x45000001, kNop}, 8, 0},
        {"coprocessor move", {0x48020000, kNop}, 8, 1},
        {"opcode 20", {0x50000000, kNop}, 8, 0},
        {"load in a slot", {kJr, 0x8C820000}, 8, 1},
    };
    for (const Case& c : cases) {
        // Four words are written whatever the case's length, padded with zeros, so nothing left by
        // a longer case before it stays behind the range.
        for (size_t i = 0; i < 4; i++) psx_write_word_raw(0x80100000 + 4 * uint32_t(i), i < c.words.size() ? c.words[i] : 0);
        const uint32_t start = 0x80100000, size = c.size;
        EXPECT_EQ(ranges_delay_slots_hashed(&start, &size, 1), c.ok) << c.name;
    }
    // A slot in a second range counts; a range that does not start word-aligned fails.
    psx_write_word_raw(0x80100000, kAddiu);
    psx_write_word_raw(0x80100004, kJr);
    psx_write_word_raw(0x80100008, kNop);
    // The jr at 80100004 ends the first range and its slot at 80100008 is the whole second range.
    // The same first range alone would fail, as in the table above.
    const uint32_t starts[] = {0x80100000, 0x80100008}, sizes[] = {8, 4};
    EXPECT_EQ(ranges_delay_slots_hashed(starts, sizes, 2), 1);
    const uint32_t odd = 0x80100002, four = 4;
    EXPECT_EQ(ranges_delay_slots_hashed(&odd, &four, 1), 0);
    EXPECT_EQ(ranges_delay_slots_hashed(starts, sizes, 0), 0);
}

TEST(ShardCacheNames, FileNames) {
    struct Case {
        const char* name;
        int ok;
        uint32_t region, key;
    };
    // Hex digits may be of either case but the suffix must be lower-case. A third field of eight
    // hex digits is checked for form and then not reported.
    const Case cases[] = {
        {"00100000_CAFE0001.so", 1, 0x00100000, 0xCAFE0001},
        {"00100000_cafe0001.so", 1, 0x00100000, 0xCAFE0001},
        {"00100000_CAFE0001_0000000A.so", 1, 0x00100000, 0xCAFE0001},
        {"00100000-CAFE0001.so", 0, 0, 0},
        {"00100000_CAFE0001.SO", 0, 0, 0},
        {"00100000_CAFE0001.ranges", 0, 0, 0},
        {"0010000G_CAFE0001.so", 0, 0, 0},
        {"00100000_CAFE0001-0000000A.so", 0, 0, 0},
        {"00100000_CAFE0001_0000000Z.so", 0, 0, 0},
        {"00100000_CAFE001.so", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Reset for each case, so a refused name is seen to leave both at 0 even where its first
        // fields are well formed, as in 00100000_CAFE0001.SO.
        uint32_t region = 0, key = 0;
        EXPECT_EQ(psx_overlay_cache_name_parse(c.name, &region, &key), c.ok) << c.name;
        EXPECT_EQ(region, c.region) << c.name;
        EXPECT_EQ(key, c.key) << c.name;
    }
}

TEST(ShardCacheNames, TagDirectoriesAndMarkers) {
    char text[SHARD_PATH_CAP];
    overlay_cache_key_format(0x00ABCDEF, text, sizeof text);
    EXPECT_STREQ(text, "cg10_c5974900_gc00abcdef_f0");
    ASSERT_EQ(overlay_shard_dir_format("/c", "GAME", "tcc", 0x12, text, sizeof text), 1);
    EXPECT_STREQ(text, "/c/GAME/tcc/linux-x64/cg10_c5974900_gc00000012_f0");
    // A root of 800 characters does not fit the buffer, and the result is 0 rather than a
    // shortened path.
    EXPECT_EQ(overlay_shard_dir_format(std::string(800, 'r').c_str(), "G", "gcc", 0, text, sizeof text), 0);
    ASSERT_EQ(overlay_abi_marker_path("/c/d", text, sizeof text), 1);
    // The number is the ABI in eight hex digits: 0x15 is 21, which the fixture shard reports by
    // default.
    EXPECT_STREQ(text, "/c/d/.abi_00000015.ok");
    EXPECT_STREQ(overlay_loader_arch_abi(), "linux-x64");
    // The flavor comes from a whole directory name, compared without regard to case and with
    // either slash as separator, so gccx does not count as gcc.
    EXPECT_EQ(overlay_path_flavor("/x/GCC/linux-x64/a.so"), SHARD_FLAVOR_GCC);
    EXPECT_EQ(overlay_path_flavor("C:\\x\\tcc\\a.so"), SHARD_FLAVOR_TCC);
    EXPECT_EQ(overlay_path_flavor("/x/gccx/a.so"), SHARD_FLAVOR_OTHER);
}

TEST(ShardCacheNames, ResidentMarker) {
    TempDir dir;
    // The shard file is not created: only its path matters, with .so replaced by .resident to find
    // the marker.
    const std::string shard = (dir.path() / "00100000_CAFE0001.so").string();
    auto marker = [&](const std::string& text) {
        // Opening truncates the previous marker, and the temporary stream closes at the end of the
        // statement, so the text is on disk before the next query.
        std::ofstream(dir.path() / "00100000_CAFE0001.resident", std::ios::binary) << text;
    };
    EXPECT_EQ(cache_path_is_bios_resident(shard.c_str()), 0) << "no marker";
    marker("header\nkrovaneth bios resident shard v1\n");
    EXPECT_EQ(cache_path_is_bios_resident(shard.c_str()), 1);
    // The text starts at offset 250 and is 32 characters long, so only its first 5 fall within the
    // 255 bytes looked at.
    marker(std::string(250, ' ') + "krovaneth bios resident shard v1");
    EXPECT_EQ(cache_path_is_bios_resident(shard.c_str()), 0) << "beyond the first 255 bytes";
    marker(std::string("x\0", 2) + "krovaneth bios resident shard v1");
    EXPECT_EQ(cache_path_is_bios_resident(shard.c_str()), 0) << "after a NUL byte";
    EXPECT_EQ(cache_path_is_bios_resident((dir.path() / "00100000_CAFE0001.dll").c_str()), 0);
}

TEST(ShardCacheNames, Canonicalize) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "a" / "b");
    std::filesystem::create_symlink(dir.path() / "a", dir.path() / "link");
    // The temporary directory may itself be reached through a symbolic link, so the expected path
    // is built from its canonical form.
    const std::string canonical_dir = std::filesystem::canonical(dir.path()).string();
    char out[SHARD_CANONICAL_CAP];
    ASSERT_EQ(overlay_path_canonicalize((dir.path() / "link" / "b" / ".." / "b").c_str(), out, sizeof out), 1);
    EXPECT_EQ(std::string(out), canonical_dir + "/a/b");
    EXPECT_EQ(overlay_path_canonicalize("", out, sizeof out), 0);
    EXPECT_EQ(overlay_path_canonicalize(nullptr, out, sizeof out), 0);
    EXPECT_EQ(overlay_path_canonicalize((dir.path() / "absent").c_str(), out, sizeof out), 0);
    EXPECT_EQ(overlay_path_canonicalize(dir.path().c_str(), out, 1), 0);
    EXPECT_EQ(overlay_path_canonicalize(dir.path().c_str(), out, 4), 0) << "result does not fit";
}

}  // namespace
