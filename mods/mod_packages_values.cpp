// Value rules of the mod packages: ids, hashes, hex bytes, semantic versions, canonical integers,
// option values and integer encodings. Stateless; nothing here throws for bad input.
#include "mods/mod_packages_values.h"

#include <charconv>
#include <limits>

namespace KrovanethV4 {

namespace {

// Both limits serve the overflow tests below, which compare before they add or multiply, because
// signed overflow is undefined in C++.
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

bool is_lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// 0 to 15, or -1 for a byte that is no hex digit.
int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The list is spelled out, so the answer does not depend on the locale and bytes above 0x7F are
// plain non-separators.
bool is_hex_separator(char c) {
    return c == '_' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One non-empty run of decimal digits that fits a signed 64-bit value.
bool parse_decimal_run(const std::string& run, int64_t* out) {
    if (run.empty()) return false;
    int64_t value = 0;
    for (char c : run) {
        if (c < '0' || c > '9') return false;
        const int digit = c - '0';
        // Tested before the multiplication: value * 10 + digit fits exactly when value is at most
        // this quotient. For digit 8 the quotient is 922337203685477579, so 9223372036854775808 is
        // refused, while for digit 7 it is one more and 9223372036854775807 passes.
        if (value > (kInt64Max - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

// Bytewise order of two texts, the shorter first on a common prefix.
int compare_bytewise(const std::string& a, const std::string& b) {
    const int c = a.compare(b);  // char_traits<char> compares as unsigned bytes
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_numbers(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

bool valid_id(const std::string& text) {
    // The empty test has to come first, since front() and back() are undefined on an empty string.
    if (text.empty() || text.size() > kModIdMaxBytes) return false;
    if (text.front() == '.' || text.back() == '.') return false;
    for (char c : text) {
        // Upper-case letters fail here, so two accepted ids never differ by case alone.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

bool valid_sha256(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!is_lower_hex_digit(c)) return false;
    }
    return true;
}

bool parse_hex_bytes(const std::string& text, ModBytes* out) {
    std::string digits;
    digits.reserve(text.size());
    // Separators go before the digits are paired, so one may even split a pair: "a b" is the
    // single byte 0xAB.
    for (char c : text) {
        if (!is_hex_separator(c)) digits.push_back(c);
    }
    if (digits.size() % 2 != 0) return false;
    out->clear();
    out->reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = hex_digit_value(digits[i]);
        const int low = hex_digit_value(digits[i + 1]);
        // Both nibbles are tested before they are joined, as a -1 would otherwise be merged into a
        // wrong byte.
        if (high < 0 || low < 0) return false;
        out->push_back(uint8_t(high << 4 | low));
    }
    return true;
}

Semver parse_semver(const std::string& text) {
    Semver result;
    // The first hyphen ends the numbers, so "1.2.0-rc-1" has the pre-release "rc-1", and full
    // stops after the hyphen do not count as separators of the core.
    const size_t dash = text.find('-');
    const std::string core = dash == std::string::npos ? text : text.substr(0, dash);
    if (dash != std::string::npos) result.prerelease = text.substr(dash + 1);

    // Exactly three runs separated by single full stops; empty runs are refused by the run parser.
    const size_t first_dot = core.find('.');
    if (first_dot == std::string::npos) return result;
    const size_t second_dot = core.find('.', first_dot + 1);
    if (second_dot == std::string::npos) return result;
    if (core.find('.', second_dot + 1) != std::string::npos) return result;
    // The fields are filled as the parts parse, so a refused text can leave a pre-release or some
    // numbers behind. Callers have to test ok before they read them.
    if (!parse_decimal_run(core.substr(0, first_dot), &result.major)) return result;
    if (!parse_decimal_run(core.substr(first_dot + 1, second_dot - first_dot - 1), &result.minor)) return result;
    if (!parse_decimal_run(core.substr(second_dot + 1), &result.patch)) return result;
    result.ok = true;
    return result;
}

bool valid_store_version(const std::string& text) {
    // An empty number already fails the parse, so the ".." test matters only for the pre-release
    // text, which parse_semver takes unchecked.
    if (!parse_semver(text).ok || text.find("..") != std::string::npos) return false;
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as below
        // 0x20 without this cast.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

int compare_semver(const std::string& a, const std::string& b) {
    const Semver va = parse_semver(a);
    const Semver vb = parse_semver(b);
    if (!va.ok || !vb.ok) return compare_bytewise(a, b);
    // The first number that differs decides, so 1.10.0 sorts after 1.9.0, which a bytewise
    // comparison would reverse.
    if (int c = compare_numbers(va.major, vb.major)) return c;
    if (int c = compare_numbers(va.minor, vb.minor)) return c;
    if (int c = compare_numbers(va.patch, vb.patch)) return c;
    const bool a_pre = !va.prerelease.empty();
    const bool b_pre = !vb.prerelease.empty();
    if (a_pre != b_pre) return a_pre ? -1 : 1;  // a pre-release sorts before its release
    // Zero here does not mean equal texts: "1.0.0", "1.00.0" and "1.0.0-" all compare as the same
    // version.
    return compare_bytewise(va.prerelease, vb.prerelease);
}

bool parse_canonical_int64(const std::string& text, int64_t* out) {
    int64_t value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto [stop, error] = std::from_chars(begin, end, value, 10);
    // from_chars stops without an error at the first byte it cannot use, so "12x" is caught only
    // by the stop test. A text without leading digits or a value beyond 64 bits arrives as an
    // error.
    if (error != std::errc() || stop != end) return false;
    if (std::to_string(value) != text) return false;  // "+", leading zeros, "-0"
    *out = value;
    return true;
}

const ModOption* find_option(const std::vector<ModOption>& options, const std::string& feature_id,
                             const std::string& option_id) {
    for (const ModOption& option : options) {
        // An option id counts only together with its feature, so two features may each have an
        // option of the same id.
        if (option.feature == feature_id && option.id == option_id) return &option;
    }
    return nullptr;
}

const ModOption* find_option(const ModPackage& package, const std::string& feature_id, const std::string& option_id) {
    return find_option(package.options, feature_id, option_id);
}

bool valid_option_value(const ModOption& option, const std::string& text) {
    switch (option.type) {
    case ModOptionType::boolean: return text == "true" || text == "false";
    case ModOptionType::choice:
        for (const ModChoice& choice : option.choices) {
            if (choice.value == text) return true;
        }
        return false;
    case ModOptionType::integer: break;
    }
    // Integers, and any option type number outside the three.
    int64_t value = 0;
    if (!parse_canonical_int64(text, &value)) return false;
    // The step is checked here because it divides below: zero would be undefined, and a negative
    // one would turn into a huge unsigned number.
    if (value < option.min || value > option.max || option.step <= 0) return false;
    // The grid starts at min, not at zero: with min 10 and step 5, 25 is 15 away and passes, 27 is
    // 17 away and fails. Unsigned subtraction gives the true distance even when it exceeds the
    // signed range, as from the smallest int64 to 1.
    const uint64_t distance = uint64_t(value) - uint64_t(option.min);
    return distance % uint64_t(option.step) == 0;
}

bool option_range_fits_encoding(const ModOption& option, ModValueEncoding encoding, int64_t addend) {
    // Only the two ends are tested, since the other values lie between them. Each limit is moved
    // by the addend toward zero, so the test itself cannot overflow, and the additions below are
    // reached only when they fit.
    if (addend > 0 && (option.min > kInt64Max - addend || option.max > kInt64Max - addend)) return false;
    if (addend < 0 && (option.min < kInt64Min - addend || option.max < kInt64Min - addend)) return false;
    const int64_t low = option.min + addend;
    const int64_t high = option.max + addend;
    // With min not above max, a non-negative low means that high is not negative either, so the
    // unsigned cast below keeps its value.
    if (low < 0) return false;
    if (value_encoding_width(encoding) == 0) return high == 0;  // outside the four encodings
    return uint64_t(high) <= value_encoding_max(encoding);
}

bool encode_unsigned_value(ModValueEncoding encoding, int64_t value, ModBytes* out) {
    if (value < 0) return false;
    const int width = value_encoding_width(encoding);
    if (width == 0) {
        if (value != 0) return false;
        out->clear();
        return true;
    }
    if (uint64_t(value) > value_encoding_max(encoding)) return false;
    out->resize(size_t(width));
    // A plain run of value bytes would overwrite the opcode and register bits of the two
    // instructions, so this encoding must not reach the loop.
    if (encoding == ModValueEncoding::mips_lui_ori_u32) return false;
    // The value 0x1234 over two bytes becomes 34 12, whatever the byte order of the host.
    for (int i = 0; i < width; ++i) (*out)[size_t(i)] = uint8_t(uint64_t(value) >> (8 * i));
    return true;
}

bool is_linked_lui_ori_pair(const uint8_t* bytes) {
    // Eight bytes are read without a length to check, so the caller must provide them. Assembling
    // the words bytewise needs no alignment: 34 12 01 3C reads as 0x3C011234, a LUI of register 1.
    const uint32_t w0 = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    const uint32_t w1 = uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24;
    constexpr uint32_t kOpLui = 0x0F;
    constexpr uint32_t kOpOri = 0x0D;
    const uint32_t reg = (w0 >> 16) & 31;
    // Register 0 is refused because on MIPS it stays zero whatever is written to it, so it could
    // not carry the upper half to the ORI.
    if ((w0 >> 26) != kOpLui || ((w0 >> 21) & 31) != 0 || reg == 0) return false;
    // For register 1 the second word must be 0x3421 followed by any immediate: opcode 0x0D with
    // source and destination both 1.
    return (w1 >> 26) == kOpOri && ((w1 >> 21) & 31) == reg && ((w1 >> 16) & 31) == reg;
}

}  // namespace KrovanethV4
