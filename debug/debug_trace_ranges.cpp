// Parser of trace address ranges.
#include "debug/debug_trace_ranges.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

// Turns a text list of address pairs into physical half-open ranges with one cursor moving left to
// right. Blanks around a bound are consumed with it, so the list loop finds a separator or the
// end.
static const char* skip_blanks(const char* p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) p++;
    return p;
}

// One bound in prefix notation; null on anything that is not a non-negative 32-bit number.
static const char* read_bound(const char* p, uint32_t* out) {
    p = skip_blanks(p);
    if (!std::isdigit(static_cast<unsigned char>(*p))) return nullptr;  // no sign, no junk
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(p, &end, 0);
    if (end == p || errno == ERANGE || value > 0xFFFFFFFFul) return nullptr;
    *out = uint32_t(value) & 0x1FFFFFFFu;
    return skip_blanks(end);
}

int psx_debug_parse_trace_ranges(const char* text, PsxTraceRange* out, int capacity) {
    if (text == nullptr || out == nullptr || capacity < 0) return -1;
    const char* p = skip_blanks(text);
    if (*p == '\0') return 0;
    int count = 0;
    for (;;) {
        PsxTraceRange range{};
        p = read_bound(p, &range.lo);
        if (p == nullptr || *p != ',') return -1;
        p = read_bound(p + 1, &range.hi);
        // Order is checked after masking: 0x80000000,0x80001000 becomes 0..0x1000, while
        // 0x1FFFFFFF,0x20000000 is refused because its end masks to 0.
        if (p == nullptr || range.lo >= range.hi) return -1;
        // Tested after a further range has parsed, so exactly capacity ranges still succeed.
        if (count == capacity) return -2;
        out[count++] = range;
        if (*p == '\0') return count;
        if (*p != ';') return -1;
        p++;
    }
}
