// The nesting check follows TOML's lexical rules closely enough to agree with the library on every
// bracket it will parse: brackets inside strings and comments do not count. Where the two could
// disagree the text is invalid and the library stops at that point anyway.
#include "config/toml_document.h"

#include <cstdint>
#include <new>
#include <sstream>

#include <fmt/format.h>

namespace KrovanethV4 {

namespace {

// Index just past a string that opens at text[i] with `quote`. Multi-line strings close on the
// last three quotes of a run of three to five (the extra ones belong to the content); single-line
// ones close on the quote or, unterminated, at the end of the line.
size_t toml_skip_string(const std::string& text, size_t i, char quote) {
    const bool escapes = quote == '"';
    const size_t n = text.size();
    if (text.compare(i, 3, std::string(3, quote)) == 0) {
        for (size_t j = i + 3; j < n; ++j) {
            if (escapes && text[j] == '\\') {
                ++j;
                continue;
            }
            if (text[j] != quote) continue;
            size_t run = 0;
            while (j + run < n && text[j + run] == quote) ++run;
            if (run >= 3) return j + run;
            j += run - 1;
        }
        return n;
    }
    for (size_t j = i + 1; j < n; ++j) {
        if (escapes && text[j] == '\\') {
            ++j;
            continue;
        }
        if (text[j] == quote || text[j] == '\n') return j + 1;
    }
    return n;
}

// Characters that keep a dotted key (or a number) going; anything else ends it.
bool toml_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '+' || c == ' ' || c == '\t';
}

// Arrays and inline tables are counted by their open brackets; dotted keys by the dots of one
// key, since the library also recurses once per key segment.
bool toml_nesting_within(const std::string& text, int limit) {
    int depth = 0;
    int key_dots = 0;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '#') {
            size_t end = text.find('\n', i);
            i = end == std::string::npos ? text.size() : end + 1;
            key_dots = 0;
        } else if (c == '"' || c == '\'') {
            i = toml_skip_string(text, i, c);
        } else {
            if (c == '.') {
                if (++key_dots > limit) return false;
            } else if (!toml_key_char(c)) {
                key_dots = 0;
            }
            if (c == '[' || c == '{') {
                if (++depth > limit) return false;
            } else if ((c == ']' || c == '}') && depth > 0) {
                --depth;
            }
            ++i;
        }
    }
    return true;
}

// Offset of the first byte that breaks UTF-8 (overlong forms, surrogates and values above
// U+10FFFF included), or npos.
size_t utf8_first_invalid(const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = bytes[i];
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > n) return i;
        uint32_t code = length == 1 ? c : c & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return i;
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
        i += length;
    }
    return std::string::npos;
}

}  // namespace

bool parse_toml_text(const std::string& text, const std::string& source_name, toml::value* document,
                     std::string* error) {
    // TOML text is UTF-8 by definition, and the library reads past its buffer on some invalid
    // sequences while describing them, so they never reach it.
    if (size_t bad = utf8_first_invalid(text); bad != std::string::npos) {
        *error = fmt::format("not valid UTF-8 (byte 0x{:02X} at offset {})", uint8_t(text[bad]), bad);
        return false;
    }
    if (!toml_nesting_within(text, kTomlNestingLimit)) {
        *error = fmt::format("arrays, inline tables or dotted keys nested deeper than {} levels", kTomlNestingLimit);
        return false;
    }
    try {
        std::istringstream stream(text);
        *document = toml::parse(stream, source_name);
        return true;
    } catch (const toml::syntax_error& e) {
        *error = e.what();
        return false;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // The library trips over some malformed texts while building its own message (a string
        // made from reversed bounds); the text is still malformed, so report it as such.
        *error = fmt::format("malformed TOML the parser could not describe ({})", e.what());
        return false;
    }
}

}  // namespace KrovanethV4
