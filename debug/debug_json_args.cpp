/*
 * Pulls single arguments out of a request by searching its text, without building a JSON tree, and
 * formats pieces of replies. The readers share one lookup that returns a pointer into the request,
 * and each then interprets the value in its own way: as a lenient integer, a strictly checked one,
 * or text. The two writers work within fixed limits and cut what does not fit. Nothing is kept
 * between calls.
 */
#include "debug/debug_json_args.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

enum : int { JSON_ESCAPE_BUFFER = 1024, KEY_PATTERN_MAX = 128 };

// Start of the value after the first occurrence of "key": blanks and colons skipped.
static const char* json_value_after(const char* json, const char* key) {
    if (json == nullptr || key == nullptr) return nullptr;
    char pattern[KEY_PATTERN_MAX];
    // The quotes are part of the pattern, so addr does not match inside "base_addr". A key longer
    // than 125 characters does not fit and counts as absent.
    int n = std::snprintf(pattern, sizeof pattern, "\"%s\"", key);
    if (n <= 0 || n >= int(sizeof pattern)) return nullptr;
    const char* p = std::strstr(json, pattern);
    if (p == nullptr) return nullptr;
    p += n;
    while (*p == ' ' || *p == ':' || *p == '\t') p++;
    return p;
}

int json_get_int(const char* json, const char* key, int def) {
    const char* p = json_value_after(json, key);
    if (p == nullptr) return def;
    // A number may be quoted or bare. Text after the digits is ignored, so "12abc" reads as 12.
    if (*p == '"') p++;
    if (!((*p >= '0' && *p <= '9') || *p == '-')) return def;
    const long long value = std::strtoll(p, nullptr, 0);
    // Values up to 0xFFFFFFFF keep their 32 bits and may turn negative, so 0x80000000 gives
    // INT_MIN and 4294967295 gives -1. Anything larger saturates.
    if (value > 0xFFFFFFFFll) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return int(uint32_t(uint64_t(value)));
}

int json_get_ranged(const char* json, const char* key, long long lo, long long hi, long long* out) {
    const char* p = json_value_after(json, key);
    if (p == nullptr) return JSON_NUMBER_MISSING;
    const bool quoted = *p == '"';
    if (quoted) p++;
    if (!((*p >= '0' && *p <= '9') || *p == '-')) return JSON_NUMBER_NOT_A_NUMBER;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise be taken for this number's.
    errno = 0;
    long long value = std::strtoll(p, &end, 0);
    if (end == p) return JSON_NUMBER_NOT_A_NUMBER;
    // The number must fill the whole value, unlike in json_get_int: 12abc is refused.
    const bool ends = quoted ? *end == '"' : (*end == '\0' || *end == ',' || *end == '}' || *end == ' ' || *end == '\t');
    if (!ends) return JSON_NUMBER_NOT_A_NUMBER;
    if (errno == ERANGE || value < lo || value > hi) {
        // The rejected value is handed back too, saturated if it overflowed; the other failures
        // leave out untouched.
        if (out) *out = value;
        return JSON_NUMBER_OUT_OF_RANGE;
    }
    if (out) *out = value;
    return JSON_NUMBER_OK;
}

int hex_text_value(const char* text, uint32_t* out) {
    if (text == nullptr) return 0;
    const char* digits = text;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
    // strtoull alone would accept leading blanks or a sign, and would answer 0 for text without
    // digits.
    if (!std::isxdigit(static_cast<unsigned char>(digits[0]))) return 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(digits, &end, 16);  // ULLONG_MAX when wider
    *out = value > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(value);
    return 1;
}

const char* json_get_str(const char* json, const char* key, char* out, int capacity) {
    if (out == nullptr || capacity <= 0) return nullptr;
    const char* p = json_value_after(json, key);
    if (p == nullptr) return nullptr;
    int n = 0;
    if (*p == '"') {
        p++;
        // The text is copied as it stands, with escapes left undecoded, and cut to capacity - 1
        // characters.
        while (p[n] != '\0' && p[n] != '"' && n < capacity - 1) {
            out[n] = p[n];
            n++;
        }
        out[n] = '\0';
        return out;
    }
    if (*p == ',' || *p == '}' || *p == '\0' || *p == ' ' || *p == '\t') {
        out[0] = '\0';
        return out;
    }
    int len = 0;
    bool digits = true;
    while (p[len] != '\0' && p[len] != ',' && p[len] != '}' && p[len] != ' ' && p[len] != '\t') {
        if (p[len] < '0' || p[len] > '9') digits = false;
        len++;
    }
    // A bare decimal becomes hexadecimal text, 16 giving 0x10, so a later hexadecimal read yields
    // the same number. Other bare text, such as true or -5, is copied unchanged.
    if (digits) {
        // Too many digits for 64 bits saturate, as strtoull does.
        std::snprintf(out, size_t(capacity), "0x%llX", std::strtoull(p, nullptr, 10));
        return out;
    }
    n = len < capacity - 1 ? len : capacity - 1;
    std::memcpy(out, p, size_t(n));
    out[n] = '\0';
    return out;
}

// The output must hold JSON_ESCAPE_BUFFER bytes, since no size is passed.
void json_escape_string(char* out, const char* text) {
    int n = 0;
    out[0] = '\0';
    if (text == nullptr) return;
    // Bytes are read unsigned so that those from 0x80 up pass through instead of looking like
    // control characters.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        char piece[8];
        int len;
        if (*p == '"' || *p == '\\') {
            piece[0] = '\\';
            piece[1] = char(*p);
            len = 2;
        } else if (*p < 0x20) {
            len = std::snprintf(piece, sizeof piece, "\\u00%02X", *p);
        } else {
            piece[0] = char(*p);
            len = 1;
        }
        // A piece is added whole or not at all, so the cut never splits an escape.
        if (n + len > JSON_ESCAPE_BUFFER - 1) break;
        std::memcpy(out + n, piece, size_t(len));
        n += len;
    }
    out[n] = '\0';
}

void append_word_array(char* buffer, int size, int* position, const uint32_t* words, uint32_t count) {
    int pos = *position;
    auto put = [&](const char* format, uint32_t value) {
        // The position stops at size - 1, the terminator's place, so later calls add nothing.
        if (pos >= size - 1) return;
        int n = std::snprintf(buffer + pos, size_t(size - pos), format, value);
        if (n > 0) pos = pos + n < size - 1 ? pos + n : size - 1;
    };
    put("[", 0);
    // An element takes at most 13 characters, so the 16 held back leave room for the closing
    // bracket. With size 64 from position 0, four words fit and the rest are dropped.
    for (uint32_t i = 0; i < count && pos < size - 16; i++) put(i ? ",\"0x%08X\"" : "\"0x%08X\"", words[i]);
    put("]", 0);
    *position = pos;
}
