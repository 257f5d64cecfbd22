// Lobby message reading by key search.
#include "net/psx_lobby_json.h"

#include <cstdio>
#include <cstring>

static constexpr size_t kQuotedKeyMax = 64;

static const char* skip_space(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    return p;
}

const char* lobby_json_value(const char* text, const char* key) {
    if (!text || !key) return nullptr;
    char quoted[kQuotedKeyMax + 3];
    int n = std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    if (n < 0 || size_t(n) >= sizeof quoted) return nullptr;
    const char* at = std::strstr(text, quoted);
    if (!at) return nullptr;
    const char* colon = std::strchr(at + n, ':');
    return colon ? colon + 1 : nullptr;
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
    ++v;
    size_t o = 0;
    while (*v && *v != '"') {
        char c = *v++;
        if (c == '\\' && *v) {
            char e = *v++;
            c = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        }
        if (o + 1 < capacity) dst[o++] = c;
    }
    dst[o] = '\0';
    return 1;
}
