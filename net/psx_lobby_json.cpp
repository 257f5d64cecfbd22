// Lobby message reading by key search, brace-counted objects, and the one escaper for writing.
#include "net/psx_lobby_json.h"

#include <cstdio>
#include <cstring>

// Keyed readers all start from lobby_json_value, which finds the quoted key by plain text search
// and answers a pointer into the message itself. Nothing is allocated and no state is kept between
// calls, so the message must outlive the pointers handed out. Objects and array elements are
// copied out whole, which lets the same readers run on the copy and confines their key search to
// that one object.
static constexpr size_t kQuotedKeyMax = 64;

static const char* skip_space(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    return p;
}

const char* lobby_json_value(const char* text, const char* key) {
    if (!text || !key) return nullptr;
    char quoted[kQuotedKeyMax + 3];
    int n = std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    // A key of 64 characters needs 66 plus the terminator and just fits; a longer one is refused,
    // as its cut form could match another key.
    if (n < 0 || size_t(n) >= sizeof quoted) return nullptr;
    const char* at = std::strstr(text, quoted);
    if (!at) return nullptr;
    // n counts both quotes, so the search starts behind the key and a colon within it is not
    // taken.
    const char* colon = std::strchr(at + n, ':');
    return colon ? colon + 1 : nullptr;
}

const char* lobby_json_scan_string(const char* p, char* dst, size_t capacity, bool* cut) {
    if (cut) *cut = false;
    if (!p || *p != '"' || !dst || capacity == 0) return nullptr;
    ++p;
    size_t o = 0;
    while (*p && *p != '"') {
        char c = *p++;
        // A backslash that ends the text is kept as itself, so the scan never steps past the
        // terminator.
        if (c == '\\' && *p) {
            char e = *p++;
            c = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        }
        // Scanning goes on once dst is full, so the answered position is still behind the whole
        // string.
        if (o + 1 < capacity) dst[o++] = c;
        else if (cut) *cut = true;
    }
    dst[o] = '\0';
    return *p == '"' ? p + 1 : p;
}

int lobby_json_read_string(const char* text, const char* key, char* dst, size_t capacity) {
    if (!dst || capacity == 0) return -1;
    const char* v = lobby_json_value(text, key);
    if (!v) {
        dst[0] = '\0';
        return 0;
    }
    v = skip_space(v);
    if (*v != '"') return -1;
    lobby_json_scan_string(v, dst, capacity, nullptr);
    return 1;
}

int64_t lobby_json_read_i64(const char* text, const char* key, int64_t fallback) {
    const char* v = lobby_json_value(text, key);
    if (!v) return fallback;
    v = skip_space(v);
    bool negative = *v == '-';
    if (*v == '-' || *v == '+') ++v;
    uint64_t magnitude = 0;
    // 2^63, the magnitude of INT64_MIN, which int64_t cannot hold as a positive number; hence the
    // constants answered below.
    constexpr uint64_t kLimit = uint64_t(INT64_MAX) + 1;
    for (; *v >= '0' && *v <= '9'; ++v) {
        magnitude = magnitude * 10 + uint64_t(*v - '0');
        if (magnitude > kLimit) magnitude = kLimit;
    }
    if (negative) return magnitude >= kLimit ? INT64_MIN : -int64_t(magnitude);
    return magnitude >= kLimit ? INT64_MAX : int64_t(magnitude);
}

int32_t lobby_json_read_int(const char* text, const char* key, int32_t fallback) {
    int64_t v = lobby_json_read_i64(text, key, fallback);
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v);
}

int32_t lobby_json_read_bool(const char* text, const char* key, int32_t fallback) {
    const char* v = lobby_json_value(text, key);
    if (!v) return fallback;
    v = skip_space(v);
    // Only the prefix is compared; a quoted "true" or a 1 gives the fallback.
    if (std::strncmp(v, "true", 4) == 0) return 1;
    if (std::strncmp(v, "false", 5) == 0) return 0;
    return fallback;
}

// The position just after the "}" matching the "{" at p, or null when the text ends first.
// Braces inside strings are text, not structure.
static const char* matching_brace_end(const char* p) {
    // p must be at a "{", which brings the depth to 1 before any "}" is seen.
    int depth = 0;
    bool in_string = false;
    for (; *p; ++p) {
        char c = *p;
        if (in_string) {
            // Stepping over the escaped character keeps \" from ending the string early.
            if (c == '\\' && p[1]) ++p;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return p + 1;
        }
    }
    return nullptr;
}

bool lobby_json_read_object(const char* text, const char* key, char* dst, size_t capacity) {
    const char* v = lobby_json_value(text, key);
    if (!v || !dst || capacity == 0) return false;
    v = skip_space(v);
    if (*v != '{') return false;
    const char* end = matching_brace_end(v);
    if (!end || size_t(end - v) > capacity - 1) return false;
    std::memcpy(dst, v, size_t(end - v));
    dst[end - v] = '\0';
    return true;
}

const char* lobby_json_array_begin(const char* text, const char* key) {
    const char* v = lobby_json_value(text, key);
    if (!v) return nullptr;
    const char* open = std::strchr(v, '[');
    return open ? open + 1 : nullptr;
}

const char* lobby_json_array_next(const char* at, char* dst, size_t capacity) {
    if (!at || !dst || capacity == 0) return nullptr;
    while (*at && *at != '{' && *at != ']') ++at;
    if (*at != '{') return nullptr;
    const char* end = matching_brace_end(at);
    if (!end) return nullptr;
    size_t n = size_t(end - at);
    // Only the copy is cut, possibly losing its closing brace; the answered position still follows
    // the full element, so the walk stays aligned.
    if (n > capacity - 1) n = capacity - 1;
    std::memcpy(dst, at, n);
    dst[n] = '\0';
    return end;
}

bool lobby_json_escape(const char* text, char* dst, size_t capacity) {
    if (!dst || capacity == 0) return false;
    size_t o = 0;
    const char* p = text ? text : "";
    for (; *p; ++p) {
        // Unsigned, so UTF-8 bytes from 0x80 up are not taken for control characters.
        unsigned char c = static_cast<unsigned char>(*p);
        char pair = c == '"' ? '"' : c == '\\' ? '\\' : c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : 0;
        if (pair) {
            // With capacity 4, ab" stops at o = 2, since 2 + 2 > 3, leaving "ab" and answering
            // false. A buffer of twice the source array's size always suffices.
            if (o + 2 > capacity - 1) break;
            dst[o++] = '\\';
            dst[o++] = pair;
        } else if (c >= 0x20) {
            if (o + 1 > capacity - 1) break;
            dst[o++] = char(c);
        }
    }
    dst[o] = '\0';
    return *p == '\0';
}
