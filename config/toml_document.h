// TOML text to a document for the configuration readers. Two kinds of text are refused before
// the TOML library sees them, because it crashes on them instead of reporting an error: text that
// is not UTF-8 (its error path reads past its buffer), and nesting a few hundred levels deep
// (arrays, inline tables or a key of many dotted segments; it recurses until the stack runs out).
#pragma once

#include <string>

#include <toml.hpp>

namespace KrovanethV4 {

// Far deeper than any configuration file nests, far shallower than the library's stack allows
// (it fails near a thousand levels under AddressSanitizer).
constexpr int kTomlNestingLimit = 64;

// Parses text read from `source_name`. False with the library's syntax message (or the nesting
// refusal) in *error. Only running out of memory throws.
bool parse_toml_text(const std::string& text, const std::string& source_name, toml::value* document,
                     std::string* error);

}  // namespace KrovanethV4
