// Value rules of the mod packages: ids, hashes, hex bytes, versions, canonical integers, option
// values and integer encodings.
#include "mods/mod_packages_values.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/mods/mod_fixtures.h"

namespace {

using namespace KrovanethV4;
using namespace mod_fixtures;

// A dot may not open or close an id, though two may stand together inside one, while a dash or
// underscore may stand at either end. The length limit counts bytes: 96 pass and 97 fail. The
// texts are std::string rather than C strings because the last row holds a NUL; built from a plain
// literal it would end at "a" and pass as a valid id.
TEST(ModValues, IdsAllowLowerCaseDigitsAndThreeMarksUpTo96Bytes) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"a", true},          {"a.b-c_9", true},   {"a..b", true},        {"-a_", true},
        {std::string(96, 'x'), true},              {std::string(97, 'x'), false},
        {"", false},          {".a", false},       {"a.", false},         {".", false},
        {"Abc", false},       {"a b", false},      {"a/b", false},        {"a\\b", false},
        {"caf\xc3\xa9", false}, {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_id(c.text), c.valid) << '"' << c.text << '"';
}

TEST(ModValues, Sha256TextsAre64LowerCaseHexDigits) {
    const std::string good = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(valid_sha256(good));
    std::string upper = good;
    // Index 10 holds 'a', so this changes only the case of a digit and not its value: a hash in
    // upper case is refused rather than folded.
    upper[10] = 'A';
    EXPECT_FALSE(valid_sha256(upper));
    EXPECT_FALSE(valid_sha256(good.substr(1)));
    EXPECT_FALSE(valid_sha256(good + "0"));
    std::string non_hex = good;
    // Index 63 is the last character, so a check that stops one short of the end would miss it.
    non_hex[63] = 'g';
    EXPECT_FALSE(valid_sha256(non_hex));
    EXPECT_FALSE(valid_sha256(""));
}

// Spaces, tabs, line breaks, vertical tabs, form feeds and underscores are skipped; a dash is not.
// Digits pair up after the skipping, so "d_e" is the one byte 0xDE, and " _ " has no digits left
// and succeeds with no bytes. "0x10" has an even count of four characters and is still refused,
// because 'x' is not a hex digit.
TEST(ModValues, HexBytesIgnoreSeparatorsAndRefusePrefixesAndOddCounts) {
    const struct {
        const char* text;
        bool ok;
        ModBytes bytes;
    } cases[] = {
        {"de ad_BE\tef", true, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"0a\n0B\r\v\f0c", true, {0x0A, 0x0B, 0x0C}},
        {"d_e", true, {0xDE}},  // separators may split a pair
        {"", true, {}},
        {" _ ", true, {}},
        {"FfFf", true, {0xFF, 0xFF}},
        {"abc", false, {}},
        {"0x10", false, {}},
        {"$10", false, {}},
        {"de-ad", false, {}},
        {"gg", false, {}},
    };
    for (const auto& c : cases) {
        ModBytes bytes;
        EXPECT_EQ(parse_hex_bytes(c.text, &bytes), c.ok) << c.text;
        // The bytes are compared only on success; what a refused text leaves behind depends on how
        // it failed, which the next test pins down.
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

TEST(ModValues, HexBytesFailureLeavesWhatCallersMayObserve) {
    // An odd count touches nothing; a bad pair keeps the bytes decoded before it.
    ModBytes bytes = {1, 2, 3};
    EXPECT_FALSE(parse_hex_bytes("abc", &bytes));
    EXPECT_EQ(bytes, (ModBytes{1, 2, 3}));
    // The earlier 1, 2, 3 are gone although the call fails: decoding replaces the old contents,
    // stores A1 and B2, then stops at "zz". A caller must therefore not treat the output as
    // unchanged after a failure.
    EXPECT_FALSE(parse_hex_bytes("a1b2zz", &bytes));
    EXPECT_EQ(bytes, (ModBytes{0xA1, 0xB2}));
}

// Everything after the first dash is the pre-release, kept as it stands, so later dashes and a
// plus sign survive in "a-b+c.d". Without a dash the plus is refused, as in "1.2.3+b". In "1.2.-3"
// the dash leaves the third number empty, so it fails. Leading zeros are accepted, and each number
// must fit int64.
TEST(ModValues, SemverParsesThreeNumbersAndAPrerelease) {
    const struct {
        const char* text;
        bool ok;
        int64_t major, minor, patch;
        const char* prerelease;
    } cases[] = {
        {"1.2.3", true, 1, 2, 3, ""},
        {"1.2.3-rc.1", true, 1, 2, 3, "rc.1"},
        {"1.2.3-", true, 1, 2, 3, ""},
        {"1.2.3-a-b+c.d", true, 1, 2, 3, "a-b+c.d"},
        {"01.002.0", true, 1, 2, 0, ""},
        {"0.0.9223372036854775807", true, 0, 0, 9223372036854775807, ""},
        {"0.0.9223372036854775808", false, 0, 0, 0, ""},
        {"1.2.99999999999999999999", false, 0, 0, 0, ""},
        {"1.2", false, 0, 0, 0, ""},
        {"1.2.3.4", false, 0, 0, 0, ""},
        {"1.2.3.", false, 0, 0, 0, ""},
        {".1.2.3", false, 0, 0, 0, ""},
        {"1..3", false, 0, 0, 0, ""},
        {"1.2.x", false, 0, 0, 0, ""},
        {"1.2.3+b", false, 0, 0, 0, ""},
        {"v1.2.3", false, 0, 0, 0, ""},
        {" 1.2.3", false, 0, 0, 0, ""},
        {"1.2.-3", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        const Semver v = parse_semver(c.text);
        EXPECT_EQ(v.ok, c.ok) << c.text;
        // The zeros in the refused rows are fillers; nothing is asserted about the fields when ok
        // is false.
        if (!c.ok) continue;
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
        EXPECT_EQ(v.prerelease, c.prerelease) << c.text;
    }
}

// Reduces a comparison result to -1, 0 or 1, so the table below depends only on the sign and not
// on the size of what compare_semver returns.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// "rc.10" sorts before "rc.2" because the texts first differ at '1' against '2'; the digits are
// not read as numbers. Once one side fails to parse, numbers stop counting on both sides: "10.0.0"
// comes before "9.x" since '1' is below '9'. A result of 0 does not mean equal texts, as "1.0.0"
// and "01.0.0" show.
TEST(ModValues, SemverOrderByNumbersThenPrereleaseThenBytes) {
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"1.10.0", "1.9.0", 1},
        {"2.0.0", "1.99.99", 1},
        {"1.0.1", "1.0.0", 1},
        {"1.0.0", "1.0.0-rc", 1},          // a release follows its pre-releases
        {"1.0.0-rc", "1.0.0", -1},
        {"1.0.0-rc.10", "1.0.0-rc.2", -1},  // pre-releases compare as whole texts
        {"1.0.0-alpha", "1.0.0-beta", -1},
        {"1.0.0-rc", "1.0.0-rc.1", -1},     // shorter first on a common prefix
        {"1.0.0-", "1.0.0", 0},             // an empty pre-release is none
        {"1.0.0", "01.0.0", 0},
        {"1.0.0-rc", "1.0.0-rc", 0},
        {"0.9.0-rc", "0.10.0", -1},
        {"abc", "abd", -1},                  // neither parses: bytewise
        {"1.0.0", "1.0", 1},                 // one side unparsable: bytewise over the whole texts
        {"10.0.0", "9.x", -1},
        {"\xff", "a", 1},                    // bytes compare unsigned
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(compare_semver(c.a, c.b)), c.order) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, and equal pairs must stay 0; an ordering
        // without this symmetry could not be used for sorting.
        EXPECT_EQ(sign(compare_semver(c.b, c.a)), -c.order) << c.b << " vs " << c.a;
    }
}

// Each number has exactly one accepted text, so equal values also compare equal as strings.
// INT64_MIN needs its own row: its magnitude is one above INT64_MAX, so reading the digits as a
// positive int64 and negating afterwards would overflow.
TEST(ModValues, CanonicalInt64AcceptsOneSpellingUpToBothLimits) {
    const struct {
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"0", true, 0},
        {"-5", true, -5},
        {"42", true, 42},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"+5", false, 0},
        {"05", false, 0},
        {"-0", false, 0},
        {"00", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"5x", false, 0},
        {"0x10", false, 0},
        {"", false, 0},
        {"-", false, 0},
    };
    for (const auto& c : cases) {
        // 77 is not the value of any row, so finding it afterwards proves that a refused text
        // leaves the output alone.
        int64_t value = 77;
        EXPECT_EQ(parse_canonical_int64(c.text, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 77) << c.text;
    }
}

TEST(ModValues, OptionValuesByType) {
    const ModOption flag = boolean_option("f", "flag", "false");
    const ModOption mode = choice_option("f", "mode", {"fast", "slow"}, "fast");
    // The range -5 to 5 in steps of 5 allows just -5, 0 and 5. The text "1" is 6 above the
    // minimum, which is not a multiple of 5, while "10" lies on the grid but beyond the maximum.
    // "+5" and "05" name an allowed number and fail on spelling alone.
    const ModOption level = integer_option("f", "level", -5, 5, 5, 0);
    const struct {
        const ModOption* option;
        const char* text;
        bool valid;
    } cases[] = {
        {&flag, "true", true},   {&flag, "false", true}, {&flag, "TRUE", false}, {&flag, "1", false},
        {&mode, "fast", true},   {&mode, "slow", true},  {&mode, "Fast", false}, {&mode, "", false},
        {&level, "-5", true},    {&level, "0", true},    {&level, "5", true},    {&level, "1", false},
        {&level, "+5", false},   {&level, "05", false},  {&level, "10", false},  {&level, "-10", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_option_value(*c.option, c.text), c.valid) << c.option->id << "=" << c.text;
}

TEST(ModValues, IntegerOptionStepGridSpansTheWholeRange) {
    // The distance from min is taken unsigned, so a range across all of int64 does not overflow.
    const ModOption wide = integer_option("f", "wide", INT64_MIN, INT64_MAX, 1, 0);
    EXPECT_TRUE(valid_option_value(wide, "-9223372036854775808"));
    EXPECT_TRUE(valid_option_value(wide, "9223372036854775807"));
    // The first grid point after the minimum is -2^63 + (2^63 - 1) = -1. Zero is 2^63 above the
    // minimum, one more than the step, so it falls off the grid. That distance does not fit a
    // signed int64.
    const ModOption coarse = integer_option("f", "coarse", INT64_MIN, INT64_MAX, INT64_MAX, 0);
    EXPECT_TRUE(valid_option_value(coarse, "-1"));  // min + step
    EXPECT_FALSE(valid_option_value(coarse, "0"));
    ModOption stepless = integer_option("f", "stepless", 0, 10, 1, 0);
    stepless.step = 0;
    // With a step of 0 there is no grid, so even the minimum, at distance 0, is refused. Taking a
    // remainder by that step would be undefined behaviour.
    EXPECT_FALSE(valid_option_value(stepless, "0"));
}

// The addend shifts both ends of the option's range, and both shifted ends must fit. For u8, -1 to
// 254 with addend 1 becomes 0 to 255 and fits exactly, while 0 to 255 with addend 1 reaches 256
// and does not.
TEST(ModValues, OptionRangeFitsEncoding) {
    const ModOption byte = integer_option("f", "b", 0, 255, 1, 0);
    const ModOption from_minus_one = integer_option("f", "m", -1, 254, 1, 0);
    const ModOption huge = integer_option("f", "h", 0, INT64_MAX, 1, 0);
    const ModOption tiny = integer_option("f", "t", INT64_MIN, 0, 1, 0);
    const ModOption zero = integer_option("f", "z", 0, 0, 1, 0);
    const struct {
        const ModOption* option;
        ModValueEncoding encoding;
        int64_t addend;
        bool fits;
    } cases[] = {
        {&byte, ModValueEncoding::u8, 0, true},
        {&byte, ModValueEncoding::u8, 1, false},
        {&byte, ModValueEncoding::u16le, 1, true},
        {&from_minus_one, ModValueEncoding::u8, 1, true},
        {&from_minus_one, ModValueEncoding::u8, 0, false},  // -1 cannot be encoded
        {&from_minus_one, ModValueEncoding::u8, 2, false},  // 256 does not fit
        {&huge, ModValueEncoding::u32le, 0, false},
        {&huge, ModValueEncoding::u32le, 1, false},         // would pass the int64 maximum
        {&tiny, ModValueEncoding::u8, -1, false},           // would pass the int64 minimum
        {&byte, ModValueEncoding::mips_lui_ori_u32, 0, true},
        {&zero, ModValueEncoding(9), 0, true},              // unknown encoding: only 0 fits
        {&byte, ModValueEncoding(9), 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(option_range_fits_encoding(*c.option, c.encoding, c.addend), c.fits)
            << c.option->id << " encoding " << int(c.encoding) << " addend " << c.addend;
}

// One buffer serves all the calls, so each success must replace its contents: after four bytes of
// u32le, the u8 call has to leave one byte. A value too wide for its encoding is refused, not
// truncated.
TEST(ModValues, EncodeUnsignedValueLittleEndianWithinWidth) {
    ModBytes out;
    EXPECT_TRUE(encode_unsigned_value(ModValueEncoding::u16le, 0x1234, &out));
    EXPECT_EQ(out, (ModBytes{0x34, 0x12}));
    EXPECT_FALSE(encode_unsigned_value(ModValueEncoding::u8, 0x1234, &out));
    EXPECT_TRUE(encode_unsigned_value(ModValueEncoding::u32le, 0x1234, &out));
    EXPECT_EQ(out, (ModBytes{0x34, 0x12, 0x00, 0x00}));
    EXPECT_TRUE(encode_unsigned_value(ModValueEncoding::u32le, 0xFFFFFFFF, &out));
    EXPECT_EQ(out, (ModBytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_FALSE(encode_unsigned_value(ModValueEncoding::u32le, 0x100000000, &out));
    EXPECT_TRUE(encode_unsigned_value(ModValueEncoding::u8, 255, &out));
    EXPECT_EQ(out, (ModBytes{0xFF}));
    EXPECT_FALSE(encode_unsigned_value(ModValueEncoding::u8, -1, &out));
    // The instruction pair is the resolver's to write.
    EXPECT_FALSE(encode_unsigned_value(ModValueEncoding::mips_lui_ori_u32, 1, &out));
    // Although the call is refused, the buffer now has the length of the instruction pair, two
    // words of four bytes. Only the size is checked, so its contents should not be relied on.
    EXPECT_EQ(out.size(), 8u);
    // Outside the four encodings only zero encodes, as nothing.
    out = {1};
    // The byte placed in the buffer beforehand shows that this success empties it rather than
    // leaving it untouched.
    EXPECT_TRUE(encode_unsigned_value(ModValueEncoding(7), 0, &out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(encode_unsigned_value(ModValueEncoding(7), 1, &out));
}

// The words are stored little endian, so the first four bytes read 0x3C088001 and the next four
// 0x35082345. Together they load 0x80012345: lui sets the upper half and ori fills in the lower.
// The pair counts as linked only if ori both reads and writes the register that lui wrote.
TEST(ModValues, LinkedLuiOriPairUsesOneNonZeroRegister) {
    // lui t0,0x8001 ; ori t0,t0,0x2345
    const uint8_t linked[8] = {0x01, 0x80, 0x08, 0x3C, 0x45, 0x23, 0x08, 0x35};
    EXPECT_TRUE(is_linked_lui_ori_pair(linked));
    uint8_t zero_register[8] = {0x01, 0x80, 0x00, 0x3C, 0x45, 0x23, 0x00, 0x34};  // lui zero ; ori zero,zero
    // Register zero discards writes, so this pair matches in its registers but cannot hold a
    // value.
    EXPECT_FALSE(is_linked_lui_ori_pair(zero_register));
    uint8_t other_source[8] = {0x01, 0x80, 0x08, 0x3C, 0x45, 0x23, 0x08, 0x35};
    other_source[6] = 0x28;  // ori t0,at,imm
    other_source[7] = 0x34;
    // Here ori takes its upper half from another register, so the half loaded by lui would be
    // lost.
    EXPECT_FALSE(is_linked_lui_ori_pair(other_source));
    uint8_t addiu[8] = {0x01, 0x80, 0x08, 0x3C, 0x45, 0x23, 0x08, 0x25};  // addiu t0,t0,imm
    // addiu sign-extends its immediate where ori does not, so a lower half of 0x8000 or more would
    // give a different sum; the two cannot be treated alike.
    EXPECT_FALSE(is_linked_lui_ori_pair(addiu));
    uint8_t lui_with_rs[8] = {0x01, 0x80, 0x28, 0x3C, 0x45, 0x23, 0x08, 0x35};  // rs field not 0
    EXPECT_FALSE(is_linked_lui_ori_pair(lui_with_rs));
}

TEST(ModValues, EncodingAndPredicateNamesAndLimits) {
    const struct {
        const char* name;
        ModValueEncoding encoding;
        uint64_t max;
        int width;
    } encodings[] = {
        {"u8", ModValueEncoding::u8, 255, 1},
        {"u16le", ModValueEncoding::u16le, 65535, 2},
        {"u32le", ModValueEncoding::u32le, 4294967295u, 4},
        {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32, 4294967295u, 8},
    };
    for (const auto& e : encodings) {
        // Starts from a value that no row names, so a lookup that reports success without storing
        // a result is caught.
        ModValueEncoding found = ModValueEncoding(99);
        EXPECT_TRUE(find_value_encoding(e.name, &found)) << e.name;
        EXPECT_EQ(found, e.encoding);
        EXPECT_EQ(value_encoding_max(e.encoding), e.max);
        // For the instruction pair, width and maximum do not go together: it occupies 8 bytes but
        // carries a 32-bit value.
        EXPECT_EQ(value_encoding_width(e.encoding), e.width);
    }
    ModValueEncoding untouched = ModValueEncoding::u16le;
    EXPECT_FALSE(find_value_encoding("U8", &untouched));
    EXPECT_FALSE(find_value_encoding("u32be", &untouched));
    EXPECT_EQ(untouched, ModValueEncoding::u16le);

    const char* ops[] = {"eq", "ne", "lt", "le", "gt", "ge"};
    for (int i = 0; i < 6; ++i) {
        ModIntegerPredicateOp op = ModIntegerPredicateOp::eq;
        EXPECT_TRUE(find_integer_predicate_op(ops[i], &op));
        // The position in the list must equal the enum's number, from eq as 0 to ge as 5, so
        // reordering the enumerators breaks this test.
        EXPECT_EQ(int(op), i);
    }
    ModIntegerPredicateOp op = ModIntegerPredicateOp::ge;
    EXPECT_FALSE(find_integer_predicate_op("==", &op));
    // As with the encodings, an unknown name leaves the output as it was.
    EXPECT_EQ(op, ModIntegerPredicateOp::ge);
}

}  // namespace
