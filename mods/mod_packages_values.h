// Value rules shared by the manifest reader, the queries, the selection mutators and the resolver:
// ids, SHA-256 texts, hex byte strings, semantic versions, canonical integers, option values and
// the fitting and encoding of an integer option value into a byte field.
//
// Every rule is a stateless function that answers false (or null) for bad input and never throws.
// Semantic versions compare by number and then by pre-release text as a whole (so rc.10 sorts
// before rc.2); a text that is no semantic version still has a place in the order, bytewise,
// so version lists of any content sort and pick a newest without failing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mods/mod_packages.h"

namespace KrovanethV4 {

// Longest package, feature, option or resource id.
constexpr size_t kModIdMaxBytes = 96;

// 1 to 96 bytes of a-z, 0-9, "-", "_" or ".", neither first nor last byte ".".
bool valid_id(const std::string& text);
// Exactly 64 lower-case hexadecimal digits.
bool valid_sha256(const std::string& text);

// Hex digits in pairs, high nibble first, either case, with "_" and whitespace ignored anywhere.
// An odd digit count is false with *out untouched; a non-digit is false with the bytes before it
// in *out. No digits at all is true with no bytes. No "0x" prefix.
bool parse_hex_bytes(const std::string& text, ModBytes* out);

// The result of parse_semver: `ok` only when the whole text parsed.
struct Semver {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    std::string prerelease;
    bool ok = false;
};

// "MAJOR.MINOR.PATCH" of decimal runs (leading zeros allowed), optionally followed by "-" and a
// pre-release text taken unchanged (it may be empty). No "v", blanks or "+build" in the numbers.
Semver parse_semver(const std::string& text);
// Negative, zero or positive as a sorts before, with or after b. A release sorts after its
// pre-releases. When either text is no semantic version, the whole texts compare bytewise.
int compare_semver(const std::string& a, const std::string& b);
// Whether a version text may name a directory of the store on its own: a semantic version whose
// pre-release text holds no "/", "\\", "..", NUL or other control byte, so that joined to a path
// it is always exactly one element below its package.
bool valid_store_version(const std::string& text);

// A decimal signed 64-bit integer in its one canonical spelling: no "+", no leading zeros, no
// blanks, no "-0".
bool parse_canonical_int64(const std::string& text, int64_t* out);

// The first option with this feature and id, or null.
const ModOption* find_option(const std::vector<ModOption>& options, const std::string& feature_id,
                             const std::string& option_id);
const ModOption* find_option(const ModPackage& package, const std::string& feature_id, const std::string& option_id);

// Whether the option accepts the text: "true"/"false" for booleans, a declared value for
// choices, a canonical integer in range and on the step grid for integers.
bool valid_option_value(const ModOption& option, const std::string& text);

// Whether every value of the integer option, plus addend, can be encoded: the sums stay inside
// 64 bits, are not negative and do not exceed the encoding's largest value.
bool option_range_fits_encoding(const ModOption& option, ModValueEncoding encoding, int64_t addend);

// The value's bytes, least significant first, over the encoding's width. False for a negative or
// too large value, and for mips_lui_ori_u32, whose instruction pair the resolver writes itself
// (*out is then sized to the pair).
bool encode_unsigned_value(ModValueEncoding encoding, int64_t value, ModBytes* out);

// Whether the 8 bytes at `bytes` are a LUI of a non-zero register r followed by an ORI of r
// with itself: the pair that mips_lui_ori_u32 writes its value into.
bool is_linked_lui_ori_pair(const uint8_t* bytes);

}  // namespace KrovanethV4
