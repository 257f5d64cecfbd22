// Patch writes: which patches apply, their order, and each conversion (literal, replace_from,
// LUI/ORI immediates, sparse fields), with the omit-when-default rules and the encoding failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/mod_canonical.h"
#include "mods/mod_patch_writes.h"
#include "tests/mods/mod_fixtures.h"

namespace {

using namespace KrovanethV4;
using namespace mod_fixtures;

// The writes as their canonical lines, which show every member that matters.
std::string write_lines(const std::vector<ModResolution::Write>& writes) {
    // Only the writes are filled in, so the text holds nothing but the source_disc line and the
    // write lines. Expected strings can therefore be whole texts, and a stray or missing write
    // shows up as well as a wrong one.
    const std::string text = canonical_resolution({}, {}, writes, {}, {}, {}, {}, "");
    // The header is cut by its length, 13 characters, without looking at what they are. Anything
    // else printed ahead of the writes would shift each expected string in the table.
    return text.substr(std::string("source_disc=\n").size());
}

// A LUI r8 / ORI r8,r8 pair with immediates 0x1234 and 0x5678.
const char kLuiOri[] = "3412083c 78560835";

// The literal replacement is left empty, so the new bytes come from the option: its value plus the
// addend, encoded and laid over the guard at the offset, which counts from the start of the patch.
// The address 0x100 appears as @100 in the expected lines because canonical addresses are hex
// without a prefix.
ModPatch replace_from(const std::string& option, ModValueEncoding encoding, const std::string& expected,
                      int64_t offset = 0, int64_t addend = 0, bool omit_when_default = false) {
    ModPatch p = literal_patch("legacy", 0x100, expected, "");
    p.replace_from_option = option;
    p.replace_from_encoding = encoding;
    p.replace_from_offset = offset;
    p.replace_from_addend = addend;
    p.omit_when_default = omit_when_default;
    return p;
}

// The replacement stays empty because the fields carry the new bytes, while the guard still covers
// the whole span. Address 0x200 tells these writes apart from the replace_from ones at 0x100.
ModPatch sparse(const std::string& expected, const std::vector<ModPatchField>& fields) {
    ModPatch p = literal_patch("legacy", 0x200, expected, "");
    p.fields = fields;
    return p;
}

// The offset counts from the start of the patch, and the bytes are hex text, so "11" is one byte
// and must match the guard byte at that offset to count as a restatement.
ModPatchField literal_field(int64_t offset, const std::string& bytes) {
    ModPatchField f;
    f.offset = offset;
    f.replace = hex(bytes);
    return f;
}

// No replacement bytes are set. The width comes from the encoding instead: u8 covers one byte,
// u16le two, and the LUI/ORI form spans the eight bytes of the instruction pair.
ModPatchField option_field(int64_t offset, const std::string& option, ModValueEncoding encoding, int64_t addend = 0) {
    ModPatchField f;
    f.offset = offset;
    f.option = option;
    f.encoding = encoding;
    f.addend = addend;
    return f;
}

// Takes the patch by value and hands back the changed copy, so it can wrap another builder inside
// the table. The condition is tied to the option speed, which is why the rows using it store a
// value for speed.
ModPatch when_integer(ModPatch p, ModIntegerPredicateOp op, int64_t value) {
    p.has_when_integer = true;
    p.when_integer_option = "speed";
    p.when_integer_op = op;
    p.when_integer_value = value;
    return p;
}

// One row of the table. The patches must name the feature legacy, since that is where the test
// defines its options. An empty writes or errors member is a real expectation of no output, not a
// value left unchecked.
struct PatchCase {
    const char* name;
    std::vector<ModPatch> patches;
    ModValueMap values;  // the legacy package's stored option values
    std::string writes;  // canonical lines
    std::vector<std::string> errors;
};

TEST(ModPatchWrites, ConvertsEachFormAsTheTableSays) {
    // Worked rows: speed 41 with addend 1 is 42, or 0x002a, stored as 2a00 in bytes 2 and 3. For
    // LUI/ORI, 131075 is 0x00020003, so the little-endian low halves of the two words become 0200
    // and 0300 and the opcode halves stay. With speed 3 the upper half is 0000 as in the guard,
    // which leaves one owned span at offset 4. In the last row 1 + 300 is 301, too large for u8.
    const PatchCase cases[] = {
        {"equal orders keep manifest order",
         {literal_patch("legacy", 1, "aa", "a1", 2), literal_patch("legacy", 2, "bb", "b1", 0),
          literal_patch("legacy", 3, "cc", "c1", 2)},
         {},
         "main_exe@2:bb>b1:p:legacy\nmain_exe@1:aa>a1:p:legacy\nmain_exe@3:cc>c1:p:legacy\n",
         {}},
        {"a patch whose when fails yields nothing",
         {[] {
             ModPatch p = literal_patch("legacy", 1, "aa", "a1");
             // This row stores no value for mode, so the option stands at its default, slow, and
             // the condition fails.
             p.when["mode"] = "fast";
             return p;
         }()},
         {},
         "",
         {}},
        {"when_integer ge 3 holds for 3",
         {when_integer(literal_patch("legacy", 1, "aa", "a1"), ModIntegerPredicateOp::ge, 3)},
         {{"speed", "3"}},
         "main_exe@1:aa>a1:p:legacy\n",
         {}},
        {"when_integer ge 3 fails for 2",
         {when_integer(literal_patch("legacy", 1, "aa", "a1"), ModIntegerPredicateOp::ge, 3)},
         {{"speed", "2"}},
         "",
         {}},
        {"when_integer on a non-canonical value drops the patch silently",
         {when_integer(literal_patch("legacy", 1, "aa", "a1"), ModIntegerPredicateOp::ge, 3)},
         {{"speed", "07"}},
         "",
         {}},
        {"replace_from u16le at offset 2 with addend 1",
         {replace_from("speed", ModValueEncoding::u16le, "aabbccdd", 2, 1)},
         {{"speed", "41"}},
         "main_exe@100:aabbccdd>aabb2a00:p:legacy\n",
         {}},
        {"replace_from LUI/ORI sets both immediates only",
         {replace_from("speed", ModValueEncoding::mips_lui_ori_u32, kLuiOri)},
         {{"speed", "131075"}},  // 0x00020003
         "main_exe@100:3412083c78560835>0200083c03000835:p:legacy\n",
         {}},
        {"replace_from LUI/ORI refuses -1",
         {replace_from("speed", ModValueEncoding::mips_lui_ori_u32, kLuiOri),
          literal_patch("legacy", 1, "aa", "a1", 1)},
         {{"speed", "-1"}},
         "main_exe@1:aa>a1:p:legacy\n",
         {"p/legacy: could not encode replace_from option speed"}},
        {"replace_from LUI/ORI refuses 2^32",
         {replace_from("speed", ModValueEncoding::mips_lui_ori_u32, kLuiOri)},
         {{"speed", "4294967296"}},
         "",
         {"p/legacy: could not encode replace_from option speed"}},
        {"replace_from refuses an addend that overflows",
         {replace_from("speed", ModValueEncoding::u32le, "00000000", 0, INT64_MAX)},
         {{"speed", "1"}},
         "",
         {"p/legacy: could not encode replace_from option speed"}},
        {"replace_from refuses a value too large for u8",
         {replace_from("speed", ModValueEncoding::u8, "00")},
         {{"speed", "256"}},
         "",
         {"p/legacy: could not encode replace_from option speed"}},
        {"omit_when_default: the option at its default gives no write",
         {replace_from("speed", ModValueEncoding::u8, "00", 0, 0, true)},
         {{"speed", "5"}},
         "",
         {}},
        {"without omit_when_default a value equal to the guard gives no write",
         {replace_from("speed", ModValueEncoding::u8, "07")},
         {{"speed", "7"}},
         "",
         {}},
        {"omit_when_default, not at the default, equal to the guard: the write is emitted",
         {replace_from("speed", ModValueEncoding::u8, "07", 0, 0, true)},
         {{"speed", "7"}},
         "main_exe@100:07>07:p:legacy\n",
         {}},
        {"sparse fields that only restate the guard give no write",
         {sparse("00112233", {literal_field(1, "11"), option_field(2, "speed", ModValueEncoding::u8)})},
         {{"speed", "34"}},  // 0x22
         "",
         {}},
        {"sparse LUI/ORI with the upper half as guarded keeps the lower span",
         {sparse("0000083c78560835", {option_field(0, "speed", ModValueEncoding::mips_lui_ori_u32)})},
         {{"speed", "3"}},
         "sparse_main_exe@200:guard=0000083c78560835:owned=4=0300,:p:legacy\n",
         {}},
        {"sparse fields come out sorted by offset",
         {sparse("0011223344556677", {literal_field(6, "ff"), option_field(0, "speed", ModValueEncoding::u16le)})},
         {{"speed", "258"}},
         "sparse_main_exe@200:guard=0011223344556677:owned=0=0201,6=ff,:p:legacy\n",
         {}},
        {"a failing sparse option stops that patch only",
         {sparse("00112233", {literal_field(0, "ee"), option_field(1, "speed", ModValueEncoding::u8, 300)}),
          literal_patch("legacy", 1, "aa", "a1", 1)},
         {{"speed", "1"}},
         "main_exe@1:aa>a1:p:legacy\n",
         {"p/legacy: could not encode sparse field option speed"}},
    };
    // Package, selection and both output vectors are built anew for each row, because
    // append_patch_writes adds to the vectors and would otherwise carry results into the next row.
    for (const PatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        ModPackage p = legacy_package("p", "1.0.0");
        // The default of 5 is what the omit_when_default rows compare against: 5 gives no write,
        // while 7 gives one even though it equals the guard. Rows storing 131075 or 4294967296 go
        // past the limit of 1000 given here on purpose, so that the encoder gets to see them.
        p.options = {integer_option("legacy", "speed", -10, 1000, 1, 5), choice_option("legacy", "mode", {"slow", "fast"}, "slow")};
        p.patches = c.patches;
        ModSelection selection;
        // A legacy package is switched by the selection itself. Without this flag each row would
        // give no writes, as the end of the next test shows.
        selection.enabled = true;
        selection.values = c.values;
        std::vector<ModResolution::Write> writes;
        std::vector<std::string> errors;
        append_patch_writes(p, selection, &writes, &errors);
        EXPECT_EQ(write_lines(writes), c.writes);
        // Compared as a whole, so an unexpected extra error fails the row too. Patches dropped by
        // a condition must leave this list empty; only encoding failures add to it.
        EXPECT_EQ(errors, c.errors);
    }
}

TEST(ModPatchWrites, PatchesOfAFeatureThatIsOffYieldNothing) {
    ModPackage p = feature_package("p", "1.0.0", {feature("on", true), feature("off")});
    // The third patch names a feature the package does not have. It is skipped like the one that
    // is off, and without an error.
    p.patches = {literal_patch("off", 1, "aa", "a1"), literal_patch("on", 2, "bb", "b1"),
                 literal_patch("missing", 3, "cc", "c1")};
    std::vector<ModResolution::Write> writes;
    std::vector<std::string> errors;
    // The selection is empty, so the flag passed to feature() decides: on was given true, off was
    // not.
    append_patch_writes(p, ModSelection{}, &writes, &errors);
    EXPECT_EQ(write_lines(writes), "main_exe@2:bb>b1:p:on\n");
    EXPECT_TRUE(errors.empty());

    ModPackage legacy = legacy_package("q", "1.0.0");
    legacy.patches = {literal_patch("legacy", 1, "aa", "a1")};
    // The vector still holds the write from the first package, so a size of 1 below means this
    // call added nothing and also kept what was there.
    append_patch_writes(legacy, ModSelection{}, &writes, &errors);  // switched off
    EXPECT_EQ(writes.size(), 1u);
}

}  // namespace
